#pragma once
// The board link: one per process. Everything sent to the board and
// everything read from it goes through the primitives below, from the GUI
// thread and from worker threads alike.
//
// Threads: one mutex keeps the bytes of one send together (ATTiny85 pacing
// included); buffers belong to each call; exactly one thread reads at a time.
// A worker that reads the link (upload, XMODEM) claims the reader for its
// whole run; while it holds the claim, a send-and-wait of another thread only
// sends, and the receive pump leaves the link alone. A send-and-print of the
// GUI thread keeps the reply for itself the same way while it waits for it,
// but gives way to a worker that claims the reader meanwhile.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "link/codec.h"
#include "link/link_ids.h"
#include "link/link_owner.h"
#include "link/link_settings.h"
#include "link/transport.h"

// What the link needs from the rest of the program, filled once at start-up.
// Every hook may be left empty. Hooks marked "any thread" are also called
// from worker threads and must be safe there.
struct LinkHooks {
    // Text through the terminal's escape parser, no new line (status colours,
    // received data).
    std::function<void(const QString&)> WriteToTerminal;
    // One line through the terminal's escape parser, then a new line.
    std::function<void(const QString&)> PrintTerminalLine;
    // Any thread: one debug-log entry.
    std::function<void(const QString&)> AppendDebugLog;

    // Router: the companion editor's data-port client and the monitors.
    std::function<bool()> DataClientConnected;
    std::function<void(const QByteArray&)> SendToDataClient;
    std::function<void(const char*, int)> ShowMonitorBytes;
    std::function<void(const char*, int)> ShowHexMonitorBytes;

    // Pump: the listing hand-over step at the end of each tick.
    std::function<void()> ListingHandOver;

    // Connect and Disconnect.
    std::function<void()> ApplyDeviceSpec;        // apply the device-specification line, controls untouched
    std::function<QString()> DeviceSpecText;      // text of the device-specification box
    std::function<QString()> IpAddressText;       // text of the "IPaddress : Port" combo
    std::function<void()> ArmTelnetWindow;        // (re)start the one-shot TimerTelnetWindow
    // A transport was put in place: the receive pump must run (it stops by
    // itself once no link is open and it has nothing left; see PumpIdle).
    std::function<void()> LinkOpened;
    // A transport is about to be closed or replaced (GUI thread): whoever
    // watches its descriptor lets go of it first.
    std::function<void()> TransportClosing;
    // Any thread: the pump has something to act on that no byte announces (a
    // hang-up a sender saw, bytes a send could not get out); it ticks once
    // soon even while it waits for the link's descriptor.
    std::function<void()> WakePump;
    std::function<void(int state)> ShowConnectionState;  // LinkUiConnected / Disconnected / Failed
    // The link changed (connected, a connect failed, disconnected, a port
    // came or went): the terminal lines that said so, as one line, for a
    // window that covers the terminal.
    std::function<void(const QString&)> LinkChanged;
    std::function<void(const QStringList&)> RecentTcpipChanged;  // rebuild the address combo
    // Port combo: items in order and the text to select ("" selects nothing).
    std::function<void(const QStringList& items, const QString& selection)> PortListChanged;
    // ApplyPortSpeed: select these texts in the port and speed combos.
    std::function<void(const QString& port, const QString& speed)> PortSpeedChanged;
    std::function<void()> MouseReportingOff;

    // Pauses that must not hold the window: runs `step` on the GUI thread
    // `ms` later (a one-shot timer). Empty: the pause is slept and the step
    // runs at once.
    std::function<void(int ms, std::function<void()> step)> RunLater;
    // Work on a file that may stall (a copy onto a plugged-in drive): runs
    // `work` on a worker, then `done` on the GUI thread. Empty: both at once.
    std::function<void(std::function<void()> work, std::function<void()> done)> RunInWorker;
};

// What the link is set up with besides its settings.
struct LinkConfig {
    // Where the serial ports are listed (a seam for tests).
    QString TtyRoot = QString::fromLatin1(SysClassTtyRoot);
    // How long a TCP connect may take, the name look-up included.
    int ConnectTimeoutMs = TcpConnectTimeoutMs;
};

struct ConnectAttempt;

// The receive pump's queue and buffers (GUI thread only), sized by LinkInit.
struct ReceivePump {
    std::vector<char> PendingReceive;
    int64_t PendingReceiveCount = 0;
    std::vector<char> ReceiveBuffer;
    std::vector<char> HandOver;
    int ReadChunkSize = 0;
    // The last tick read the link itself and found nothing, with nothing
    // queued and nothing to report: the pump may wait for the descriptor.
    bool QuietTick = false;
    // Telnet commands read so far in Telnet mode (a command may span two
    // chunks); begun afresh at every connect.
    TelnetScan TelnetIn;
};

// A send-and-print waiting its turn: the command, and what follows once its
// reply is printed. Or keys typed behind it (`typed`): sent as they are, with
// no reply of their own.
struct LinkPrintStep {
    QString command;
    std::function<void()> then;
    bool typed = false;
    QByteArray keys;
};

constexpr int LinkSlotSerial = 0;
constexpr int LinkSlotTcp = 1;

struct Link {
    LinkHooks hooks;
    // Who may talk to the board now (see link_owner.h). It takes the send
    // and read locks to give a hold back from a worker given up on.
    LinkOwner owner{&send_mutex, &read_mutex};
    LinkConfig config;
    // The settings, read live on the GUI thread. The program points this at
    // its own settings; a link on its own uses own_settings.
    LinkSettings own_settings = DefaultLinkSettings();
    LinkSettings* settings = &own_settings;

    // Copies of settings for worker threads, published by LinkSettingsChanged.
    std::atomic<int> CommsBufferSize{16384};
    std::atomic<int> LineDelay{120};
    std::atomic<int> Attiny85CharDelay{2};
    std::atomic<int> DebugMode{0};
    std::atomic<int> LinkIsTcp{0};
    std::atomic<int> VtMode{VtModeTerminal};
    // The current family is "attiny85": a copy the GUI thread keeps up to
    // date (LinkSetDeviceFamily), so that workers never ask the GUI.
    std::atomic<int> Attiny85{0};

    // Link state.
    std::atomic<int> Connected{0};
    std::atomic<int> LinkState{0};
    std::atomic<int> TelnetMode{0};
    std::atomic<int> TelnetCheckPending{0};
    std::atomic<int> AwaitingBootDrive{0};
    // Pause of the pump, set by uploads and listings (it also leaves the link
    // alone while a job holds it: see owner).
    std::atomic<int> PumpPaused{0};

    // GUI thread only.
    QString CurrentLinkId;
    QString LastArrivedPort;
    QString ManualSetting;
    QString FirmwarePath;  // the file the bootloader volume receives
    QStringList PortNames;
    ReceivePump pump;
    // Send-and-print steps in order; the first waits for its reply while
    // print_waiting is set. A reply's timer from before the last LinkInit
    // (another generation) finds nothing to do.
    std::deque<LinkPrintStep> print_steps;
    bool print_waiting = false;
    int print_generation = 0;
    // The hold the steps go out under while there are any: a job's own when
    // its step asked (a queue's prompt step), else the reply keys' own
    // (print_hold_console), so a job asked for meanwhile waits or is refused.
    LinkHold print_hold;
    bool print_hold_console = false;
    // The hold the last "not sent" line was about: one line per hold.
    int refused_turn = 0;
    // The TCP connect under way on a worker, if any (see Connect).
    std::shared_ptr<ConnectAttempt> connecting;

    // Bytes that sends could not get out since the last report (the board
    // stopped taking data); the GUI thread reports them in red.
    std::atomic<int64_t> unsent{0};
    // A send timed out and none has got all its bytes out since: further
    // sends do not wait (typed keys queue up behind a stalled board).
    std::atomic<bool> stalled{false};

    // Internals: use the functions below.
    std::mutex send_mutex;
    std::mutex read_mutex;
    std::unique_ptr<LinkTransport> serial;  // replaced only holding both mutexes
    std::unique_ptr<LinkTransport> tcp;
    std::atomic<bool> serial_open{false};
    std::atomic<bool> tcp_open{false};
    std::atomic<bool> closing{false};  // a close is waiting: pending writes give up
    std::atomic<bool> lost{false};     // the device hung up; the GUI thread disconnects
    // GUI thread: the link was ended by its device hanging up and nothing
    // connected since, so the port's removal that follows says nothing more.
    bool endedByHangUp = false;
    std::mutex misc_mutex;
    QByteArray tx_line_ending = QByteArray("\r\n");
    std::mutex reader_mutex;
    std::thread::id reader_owner;
    int reader_depth = 0;
    // The hold the claimer was bound to (LinkSendsFor; 0 for none): once it
    // is not the link's any more, the claim keeps nobody from the reader.
    int reader_hold = 0;
    // The reader is kept for the reply of a send-and-print (reader_mutex):
    // nobody reads, and the first claim takes the reader over.
    bool reply_hold = false;
};

// Sizes the pump and the buffers from "Comms buffer size" (once, at start);
// drops send-and-print steps left from an earlier start.
void LinkInit(Link& link, int comms_buffer_size);
// Publishes the settings worker threads read (line delays, debug mode, TCP,
// VT mode, Tx line ending) from *link.settings. Call after any of them changed.
void LinkSettingsChanged(Link& link);
void LinkSetTxLineEnding(Link& link, const QByteArray& characters);
QByteArray LinkTxLineEnding(Link& link);
// Call whenever the "Connected device" text changes.
void LinkSetDeviceFamily(Link& link, const QString& family);

// Puts a transport into a slot (closing what was there); nullptr closes it.
void LinkInstallTransport(Link& link, int slot, std::unique_ptr<LinkTransport> transport);
// Closes both slots; a write still waiting gives up first.
void LinkCloseTransports(Link& link);
bool LinkSerialIsOpen(const Link& link);
bool LinkTcpIsOpen(const Link& link);
// The current link's descriptor (see LinkTransport::Descriptor), -1 when none.
int LinkReadDescriptor(Link& link);
void LinkRaiseDtr(Link& link);
// Changes the speed of the open serial line in place; false without one or
// when the driver refuses the speed.
bool LinkSetSerialSpeed(Link& link, int speed);

// Reader ownership. A thread claims the reader for a run of reads; claims
// nest. False when another thread holds it, or when the caller is a worker
// given up on (LinkRevoked); the claim of such a worker holds nobody off. A
// claim while a send-and-print waits for its reply takes the reader over:
// that reply is then the claimer's, and nothing is printed for it.
bool LinkClaimReader(Link& link);
void LinkReleaseReader(Link& link);
// True when a thread other than the caller holds the reader, or a
// send-and-print keeps it for its reply.
bool LinkReaderIsOther(Link& link);

class LinkReaderClaim {
public:
    explicit LinkReaderClaim(Link& link) : link_(link), owned_(LinkClaimReader(link)) {}
    ~LinkReaderClaim() {
        if (owned_) LinkReleaseReader(link_);
    }
    bool owned() const { return owned_; }
    LinkReaderClaim(const LinkReaderClaim&) = delete;
    LinkReaderClaim& operator=(const LinkReaderClaim&) = delete;

private:
    Link& link_;
    bool owned_;
};

// Waits up to ms (at most 20 per call) until a byte is waiting on the link.
void LinkWaitReadable(Link& link, int ms);

// Sleeps in slices of at most 100 ms; stops early on a close or *abort.
void LinkSleep(Link& link, int ms, const std::atomic<int>* abort = nullptr);
// A pause on the GUI thread that leaves the window going: `step` runs `ms`
// later through the RunLater hook (without it: after LinkSleep, at once).
void LinkRunLater(Link& link, int ms, std::function<void()> step);

// The primitives. A send waits at most timeout_ms in all (the send lock
// included) for the board to take its bytes and stops at the first time-out,
// so the board never gets a stream with a hole. Each returns the number of
// bytes that really went out. Bytes a time-out kept back are noted for the
// red "not taking data" line; bytes for a closed link are dropped silently.
// While the board is not taking data, these sends do not wait at all.
int WriteToDevice(Link& link, const char* bytes, int count, int timeout_ms = LinkWriteBoundMs);
int SendByte(Link& link, int value);
int SendString(Link& link, const QString& text, int timeout_ms = LinkWriteBoundMs);
// The same as WriteToDevice without noting what was kept back: for senders
// that go on with the rest themselves.
int WriteToDeviceSome(Link& link, const char* bytes, int count, int timeout_ms);
// True while the current link (serial or TCP) is open and has not hung up.
bool LinkIsUp(Link& link);
// Notes bytes that could not be sent; any thread.
void LinkNoteUnsent(Link& link, int64_t count);
// GUI thread: one red line for the bytes noted since the last report.
void LinkReportUnsent(Link& link);
// ReadNoLink (-1), ReadNothing (0) or the number of bytes stored. A worker
// given up on (LinkRevoked) reads ReadNoLink and takes nothing off the link.
int ReadFromDevice(Link& link, char* buffer, int max);
// Sends the command (an empty one sends the Tx line ending) and collects the
// reply by `wait`: > 0 ms then one read, 0 LineDelay, WaitForLineFeed,
// WaitForPrompt ("***TIMEOUT***" when no ">" came). Gives up early on *abort.
QString SendCommand(Link& link, const QString& command, int wait, const std::atomic<int>* abort = nullptr);
// GUI thread: sends, and LineDelay later (a timer through the RunLater hook:
// the window goes on meanwhile) reads and prints the reply with at most two
// line ends cut; then `then` runs. Steps go one after another: a command
// asked for while one waits is sent once that one's reply is printed.
// While a worker owns the reader the command is only sent and nothing is
// printed. The steps hold the link (LinkJob::ReplyKey, or the job whose step
// it is) until the last one's reply is printed, and each asks the owner
// before its bytes go out. While another job holds the link nothing is sent
// (LinkRefuseConsole), and `then` still runs.
void SendCommandAndPrint(Link& link, const QString& command, std::function<void()> then = {});
// GUI thread: keys typed into the terminal. They go out at once, also while a
// send-and-print waits for its reply; behind one asked for before them and
// not sent yet they go out right after it, so the board gets the bytes in
// the order the keys were pressed. While another job holds the link they
// are dropped (LinkRefuseConsole) and false comes back. Never waits.
bool SendTypedKeys(Link& link, const QByteArray& keys);
// GUI thread: drops the send-and-print steps not done yet, their follow-ups
// unrun, and gives their hold back (shutdown).
void LinkDropPrintSteps(Link& link);
// GUI thread: what the user gives the console (keys, key buttons, macros, a
// paste) while a job other than `mine` or the one acted for holds the link:
// true, and nothing may be sent; the first refusal of each hold prints one
// red line naming the job ("A program upload is using the link: not sent").
bool LinkRefuseConsole(Link& link, const LinkHold& mine = {});

// For a worker that owns the reader: waits up to timeout_ms until input is
// waiting (true), the link closed or went away, *abort is set or the worker
// was given up on (true too: the next read tells). False when the time
// passed with nothing.
bool WaitForDeviceInput(Link& link, int timeout_ms, const std::atomic<int>* abort = nullptr);
// Waits (bounded) until what was written to the serial port has left; a TCP
// link returns at once.
void DrainToDevice(Link& link, int timeout_ms);

// A coloured status line: the colour, the line, normal colours again.
void PrintStatusLine(Link& link, const char* sgr, const QString& text);
// The link changed: `text` says how in one line (LinkHooks::LinkChanged).
void ReportLinkChange(Link& link, const QString& text);
