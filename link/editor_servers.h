#pragma once
// The two loopback servers for the companion editor: on the control port it
// asks VELK to load a file ("/load PATH"), on the data port it exchanges raw
// bytes with the board. Each server runs on a worker of its own and hands
// what it receives to the GUI thread in posted events.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/loopback_server.h"
#include "platform/threads.h"

// Posted events; their type is the server's kind. A data event's text is
// the line to print for it ("Control" for a control message that starts a
// burst of them, else empty).
constexpr int EventServerStatus = 65537;
constexpr int EventServerData = 65538;

constexpr int DataPortKind = 0x40000;
constexpr int ControlPortKind = 0x40001;

constexpr int DataPortStartDelayMs = 50;
constexpr int ControlPortStartDelayMs = 100;

// How a control-port message is framed: it ends at CR or LF, after this much
// silence, or when the client closes; a longer one is thrown away.
constexpr int ControlSilenceMs = 50;
constexpr int ControlMessageMax = 4096;
// The largest file "/load" accepts.
constexpr qint64 LoadFileMax = 16 * 1024 * 1024;
// How long a send to an editor client may wait for room.
constexpr int ClientSendTimeoutMs = 20;

struct PortServer {
    int kind = DataPortKind;
    int port = 0;
    QString label;  // "   Data" or "Control"
    int startDelayMs = 0;
    int thread = 0;
    std::shared_ptr<Semaphore> semaphore;
    std::shared_ptr<std::atomic<int>> stop;
    // Raised with `stop`: the worker sleeps until a socket or this wakes it.
    std::shared_ptr<WakeSignal> wake;

    // The client of the latest server event (none when null). Written by the
    // server's thread, read by the GUI thread at any time.
    ConnectionPtr currentClient() const;
    void setClient(ConnectionPtr c);
    // Clears the client only when it is still `c`.
    void clearClientIf(const ConnectionPtr& c);

    // The link's VT mode, read live: clients are greeted only in VT Terminal
    // mode (0). It lives for the whole run.
    const std::atomic<int>* vtMode = nullptr;
    bool announceStart = false;  // full menus: say that the server started
    QString welcome;

private:
    mutable std::mutex client_mutex_;
    ConnectionPtr client_;
};

// Frames one control-port client's bytes into messages.
class ControlFramer {
public:
    // Bytes read at now_ms; returns the messages they complete (CR and LF
    // removed, empty ones skipped). `dropped` counts messages over the cap.
    QList<QByteArray> feed(const QByteArray& bytes, int64_t now_ms);
    // Called when nothing came: a message silent for ControlSilenceMs ends.
    QList<QByteArray> idle(int64_t now_ms);
    // The client closed: what is pending is a message.
    QList<QByteArray> close();
    bool pending() const { return !buffer_.isEmpty() || overflow_; }
    // When idle() ends the pending message at the latest; -1: nothing pending.
    int64_t idle_due() const { return pending() ? last_ms_ + ControlSilenceMs : -1; }
    int dropped() const { return dropped_; }

private:
    QList<QByteArray> finish();
    QByteArray buffer_;
    int64_t last_ms_ = 0;
    bool overflow_ = false;
    int dropped_ = 0;
};

// What the start of a connection's stream says: a web page must not type
// into the board, so a stream that starts with an HTTP request line or
// header is refused. Until its first bytes decide, they are held back, so a
// request split over several reads is caught as well.
enum class StreamStart { Undecided, WebRequest, Other };
StreamStart CheckStreamStart(const QByteArray& start);
// A start still undecided at this size counts as a web request.
constexpr int StreamStartMax = 256;

// Lines a flood would repeat (refused connections, "Control") are printed
// once per burst: the first one at once; when the burst has ended (no such
// line for BurstQuietMs) or BurstReportMs after its last report, one line
// says how many more came.
constexpr int BurstQuietMs = 1000;
constexpr int BurstReportMs = 10000;
class BurstLines {
public:
    // The line when it starts a burst, else empty (it is counted).
    QString add(const QString& line, int64_t now_ms);
    // The count lines due at now_ms, in the order their bursts began.
    QStringList due(int64_t now_ms);
    // When due() has the next count line to give; -1: none will come
    // without another add().
    int64_t next_due() const;

private:
    struct Burst {
        QString line;
        int64_t last_ms = 0;
        int64_t reported_ms = 0;
        int64_t more = 0;
    };
    std::vector<Burst> bursts_;
};

struct ControlCommand {
    enum Kind { None, Cmd, Load } kind = None;
    QString path;
};
// "/load PATH" (any case; the path trimmed of blanks), "/cmd ..." or other.
ControlCommand ParseControlMessage(const QString& message);

// Whether a "/load" path may be loaded: absolute, no control characters, an
// existing regular file of at most LoadFileMax bytes. `why` says otherwise.
bool CheckLoadPath(const QString& path, QString* why);

// The server's worker. It sleeps until a connection, a client's bytes, a
// message's silence or a burst's count line is due, or a stop request.
// Ends when *stop becomes non-zero, or at once when its port cannot be
// opened (after posting the failure line).
void PortServerThread(std::shared_ptr<PortServer> server);

// Starts the worker of a prepared server (fresh semaphore, stop flag and
// wake-up).
void StartPortServer(const std::shared_ptr<PortServer>& server);
// Tells the worker to end (it wakes at once) without waiting for it.
void RequestPortServerStop(const std::shared_ptr<PortServer>& server);
// Asks the worker to end and waits up to wait_ms; a worker that does not end
// is left (detached), never killed.
void StopPortServer(const std::shared_ptr<PortServer>& server, int wait_ms);

// Sends to the server's current client without blocking for long; what does
// not fit is dropped (false, with the reason in *why).
bool SendToClient(const PortServer& server, const QByteArray& bytes, QString* why = nullptr);
