#pragma once
// XMODEM as two pure state machines, one for each direction: bytes read from
// the board and the clock go in; bytes to write, texts for the user, file
// data and how long to wait for more input come out. No I/O, no threads, no
// sleeping; the worker threads around them stay thin.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QByteArrayView>

#include <cstdint>
#include <utility>
#include <vector>

namespace xmodem {

constexpr char SOH = 0x01;
constexpr char STX = 0x02;
constexpr char EOT = 0x04;
constexpr char ACK = 0x06;
constexpr char BS = 0x08;
constexpr char NAK = 0x15;
constexpr char CAN = 0x18;
constexpr char CRC_REQUEST = 'C';
constexpr char SUB = 0x1A;

constexpr int BlockSize = 128;
constexpr int LongBlockSize = 1024;
constexpr int ChecksumPacketSize = 132;
constexpr int CrcPacketSize = 133;
constexpr int LongPacketSize = 1028;

// Sender timing.
// A board's receiver may take up to 15 s to send its first NAK and repeats it
// every 2 s: the sender waits for one that long and one repeat more.
constexpr int StartWaitMs = 17000;
constexpr int BlockDeadlineMs = 90000;  // a block not acknowledged by then fails
// A board answers a block once it has stored it (flash or SD: up to seconds)
// and NAKs a damaged one after 1.5 s of silence; the sender waits this long
// for the one reply of each packet before it sends the packet again.
constexpr int ReplyWaitMs = 6000;
// After the ACK of a block that went out more than once, the replies owed to
// the other copies are awaited (and dropped) before the next block: up to as
// long after the last copy as the first copy took to be answered, and this
// much more.
constexpr int SettleMarginMs = 1500;
constexpr int RetryPauseMs = 30;
constexpr int MaxFailedAttempts = 10;
constexpr int EotPasses = 4;
constexpr int EotPassMs = 5000;
// After the EOT's ACK: the board's words end with its prompt, or with this
// much silence (a peer that prints nothing), at most BoardWordsMaxMs on.
constexpr int BoardQuietMs = 1000;
constexpr int BoardWordsMaxMs = 5000;
constexpr int CancelRun = 3;            // this many CAN bytes in a row give up
constexpr int CancelBytes = 5;          // CAN bytes we send to give up

// Receiver timing.
constexpr int AttemptMs = 10000;        // a packet not complete by then is short
constexpr int MaxTimeouts = 5;          // the sixth time-out of a transfer ends it
constexpr int MaxHeaderNuls = 9;        // the tenth NUL of one attempt ends it
constexpr int QuietMs = 1000;           // a gap this long ends a broken packet; a NAK waits for this much silence
constexpr int EotQuietMs = 250;         // an EOT counts only when nothing follows it this long

// Texts of the user's end and status messages.
inline const QString UploadOk = QStringLiteral("Transfer completed OK!");
inline const QString UploadFailed = QStringLiteral("Transfer failed!");
inline const QString UploadNoStart = QStringLiteral("Transfer failed to start!");
// The board came back to its prompt with no line of its own mid-transfer.
inline const QString BoardAtPrompt = QStringLiteral("The board left XMODEM and is back at its prompt");
inline const QString DownloadOk = QStringLiteral("\x1b[42m Completed OK\x1b[0m");
inline const QString DownloadFailed = QStringLiteral("\x1b[41m File transfer failed\x1b[0m");
// A download that ended before the listed size: "Only 128 of 5000 bytes arrived".
QString ShortFileText(int64_t received, int64_t listed);
// A download that brought more than the listing's size and its last block's
// fill: the file changed on the board after the list was read.
QString StaleListText(int64_t listed);

// Text the board prints where the protocol should start: a line after the
// echo of our command, other than the prompt, is the board's answer (its
// error, as a rule); what came before the echo is older output. Without a
// command nothing is an answer. Once a protocol byte has come, nothing is
// text any more.
class StartText {
public:
    explicit StartText(QByteArray command = {}) : command_(std::move(command)) {}
    // One byte; true when it ended a line that is the board's answer.
    bool feed(char c);
    bool active() const { return active_; }
    // Nothing of a line is pending (a start byte here is no text's first letter).
    bool at_line_start() const { return line_.isEmpty(); }
    // The board's line, control characters left out.
    QString line() const { return answer_; }

private:
    QByteArray command_;
    QByteArray line_;
    QString answer_;
    bool echoed_ = false;
    bool active_ = true;
};

// Words of the board where only protocol bytes are due: a whole line of text
// (its error, as "Error : Disk full") or its prompt "> " at a line's start.
// Protocol bytes and noise between them break a line; escape sequences are
// left out of it.
class BoardWords {
public:
    // One byte; true when it ended a line of text or was the prompt's blank.
    bool feed(char c);
    // The board's line (empty for the prompt alone).
    QString line() const { return line_text_; }
    bool prompt() const { return prompt_; }
    // The line starts with "Error" (the board's error report).
    bool error() const;

private:
    QByteArray line_;
    QString line_text_;
    bool prompt_ = false;
    int escape_ = 0;  // 1 after ESC, 2 inside a CSI sequence
};

// Error codes of the receiver's reports.
constexpr int ErrShortBlock = 1;
constexpr int ErrLongBlock = 2;
constexpr int ErrChecksum = 3;
constexpr int ErrCrc = 4;
constexpr int ErrBlockNumber = 5;
constexpr int ErrComplement = 6;
constexpr int ErrRepeated = 7;
constexpr int ErrUnexpected = 8;
constexpr int ErrCancelled = 10;
constexpr int ErrUserAbort = 11;
constexpr int ErrSenderAbort = 12;
constexpr int ErrNoCarrier = 13;
constexpr int ErrMaximum = 14;

// The report text of an error code ("Checksum Error in #7").
QString ErrorText(int code, int64_t block);
// The answer that goes with it: one NAK or ACK for codes up to 9, five CAN
// and five BS from 10 on.
QByteArray ErrorAnswer(int code);

uint8_t Checksum(const char* data, int count);
// XMODEM-CRC: polynomial 0x1021, start 0, most significant bit first.
uint16_t Crc16(const char* data, int count);

// Packet n (from 1) of a file image: 128 bytes from (n-1)*128, the bytes
// past the end of the file being SUB when pad_sub, else 0x00.
QByteArray BuildPacket(const QByteArray& file, int64_t n, bool crc, bool pad_sub);
// Blocks a file of this size takes (at least one: an empty file sends one
// block of fill bytes).
int64_t BlockCount(int64_t size);

// Transfer time of count bytes at baud (10 bits a byte), rounded up; 0 when
// the speed is unknown (TCP).
int WireMs(int64_t count, int baud);

// Telnet: CR goes as CR NUL, FF as FF FF.
QByteArray TelnetEscape(const QByteArray& bytes);

// The reverse, across reads: a NUL right after a CR is dropped, and of FF FF
// the second FF.
class TelnetUnescaper {
public:
    QByteArray feed(const char* bytes, int count);

private:
    bool after_cr_ = false;
    bool after_ff_ = false;
};

// True when ext is one of the blank-separated words of list (whole words
// only; "s" is not in "bas txt"). An empty extension never matches.
bool ExtensionInList(const QString& ext, const QString& list, Qt::CaseSensitivity cs);
// The text after the last "." of a path's file name ("" when none).
QString PathExtension(const QString& path);

// A line for the debug log; `timed` lines begin with the local time's
// minutes and seconds, which the thread adds.
struct DebugLine {
    bool timed = false;
    QString text;
    bool operator==(const DebugLine&) const = default;
};

// What a machine asks of the thread that drives it, in this order: hand the
// messages over one by one, drop what waits on the link, write `write` (then
// report it with sent()), append `data` to the file, then wait up to wait_ms
// for input and call poll() again. With its debug option on, a machine also
// fills `debug`, and `log_wire` asks the thread to log the bytes as they go
// on the wire (after Telnet escaping).
struct Step {
    QStringList messages;
    std::vector<DebugLine> debug;
    bool log_wire = false;
    bool drop_input = false;
    QByteArray write;
    QByteArray data;
    int wait_ms = 0;
    bool finished = false;
    bool ok = false;
};

// A read result for poll(): -1 the link is gone, 0 nothing came.
constexpr int PollLinkLost = -1;

// Sends a file image; the receiver chooses checksum (NAK) or CRC ("C"); a
// line of text in place of the start byte is the board refusing the command.
// A line of text or the board's prompt where a reply is due means the board
// has left XMODEM (a write that failed): the line is shown and nothing more
// is sent, since the board would read it as typed lines. After the EOT's
// ACK the board closes the file: its words are read until its prompt or
// BoardQuietMs of silence, and an error line there fails the transfer.
// Each packet gets one reply: the first ACK, NAK or CAN after it (other
// bytes are noise). A block resent after a silent reply window owes a reply
// for each copy: a board that stores a block slowly ACKs every copy, and
// only once all of them are answered (or can no longer be) does the next
// block go, so one ACK never counts for two blocks. What waits from earlier
// is dropped before each new block and the EOT.
class Sender {
public:
    struct Options {
        int baud = 0;        // port speed (the drain of each packet); 0 unknown
        bool pad_sub = false;
        bool debug = false;  // fill Step::debug
        QByteArray command = {};  // the board command that starts the receiver (its echo is no answer)
    };
    // start_ms: when the thread started (the first rate report counts from it).
    Sender(QByteArray file, Options options, int64_t start_ms);

    // The start command went out: the handshake begins.
    Step begin(int64_t now);
    // A read: count bytes (0 none, PollLinkLost). abort: the user stops it.
    Step poll(int64_t now, const char* bytes, int count, bool abort);
    // The last write has left the PC (drained): the reply window opens.
    void sent(int64_t now, int wire_bytes);
    // What was dropped before a new block or EOT (drop_input): a board line
    // there ends the transfer (a finished step) before anything is written.
    Step dropped(int64_t now, const char* bytes, int count);

    int64_t blocks() const { return blocks_; }
    bool crc() const { return crc_; }
    int64_t block() const { return block_; }

private:
    enum class Phase { Idle, Start, Reply, RetryPause, Settle, EotWait, Closing, Done };
    Step send_block(int64_t now, bool fresh);
    Step next_block(int64_t now);
    Step replies(int64_t now, const char* reply, int after, bool abort);
    Step settle(int64_t now, const char* bytes, int count, bool abort);
    Step no_start(const QString& first_message = {});
    Step send_eot(int64_t now);
    Step cancel(const QString& first_message = {});
    Step finish(bool ok, const QString& message);
    Step choose(int64_t now, char start);
    Step fail_attempt(int64_t now);
    Step poll_phase(int64_t now, const char* bytes, int count, bool abort);
    Step board_left();
    bool words(const char* bytes, int count);
    Step closing(int64_t now, const char* bytes, int count);
    Step with_debug(Step s);
    void note(bool timed, const QString& text);

    QByteArray file_;
    Options options_;
    int64_t blocks_ = 1;
    int64_t last_report_ms_ = 0;
    Phase phase_ = Phase::Idle;
    int64_t phase_start_ = 0;
    StartText text_;
    bool crc_ = false;
    int64_t block_ = 0;
    QByteArray packet_;
    int64_t block_deadline_ = 0;
    int failed_ = 0;
    int cans_ = 0;
    int owed_ = 0;               // copies of the block sent whose reply has not come
    bool first_copy_ = false;    // the copy being drained is the block's first
    int64_t first_sent_ = 0;     // the first copy of the block left the PC
    int64_t last_sent_ = 0;      // the newest copy left the PC
    int64_t settle_end_ = 0;
    int64_t window_end_ = 0;
    bool awaiting_sent_ = false;
    int eot_pass_ = 0;
    int64_t pause_end_ = 0;
    char last_first_ = 0;  // first byte of the newest read that brought any
    BoardWords words_;
    int64_t closing_start_ = 0;  // the EOT's ACK came
    int64_t last_word_ = 0;      // the newest byte after it
    std::vector<DebugLine> notes_;
};

// Receives 128 and 1024-byte blocks in checksum mode and decides the file's
// final length at EOT. Every answer goes to a sender that waits for one: a
// damaged packet or stray bytes are NAKed only once the line has been quiet
// for QuietMs. An EOT before the listing's size has come (or with no size)
// is NAKed once, when nothing followed it, and taken when it comes again;
// fewer bytes than the listing's size fail the transfer.
class Receiver {
public:
    struct Options {
        int64_t size = -1;   // from the board's listing; below 1 unknown
        bool trim = false;   // the last block loses its trailing 0x00/0x1A run
        bool debug = false;  // fill Step::debug
        QByteArray command = {};  // the board command that starts the sender (its echo is no answer)
    };
    Receiver(Options options, int64_t start_ms);

    // Asks the sender to start (NAK: checksum mode). `before`: what the board
    // said after the command, already read; a line of its own there (an
    // error) ends the transfer at once.
    Step begin(int64_t now, QByteArrayView before = {});
    // `raw`: the read before Telnet un-escaping, for the debug log only
    // (empty: the bytes themselves).
    Step poll(int64_t now, const char* bytes, int count, bool abort, QByteArrayView raw = {});

    int64_t received() const { return total_; }
    int64_t block() const { return block_; }

private:
    enum class Phase { Idle, Header, Collect, Purge, EotCheck, Done };
    enum class Answer { Now, WhenQuiet };
    Step report(Step step, int code);
    Step failed_attempt(Step step, int64_t now, int code, Answer answer);
    Step check_packet(int64_t now);
    Step header_byte(int64_t now, char c);
    Step quiet_line(int64_t now);
    Step end_eot(Step step);
    Step end_ok(Step step);
    Step end_failed(Step step);
    Step board_text(Step step);
    bool stale_block(const char* data, int len) const;
    void new_attempt(int64_t now);
    void purge(int64_t now);
    int wait_ms(int64_t now) const;
    Step poll_bytes(int64_t now, const char* bytes, int count, bool abort);
    Step with_debug(Step s);
    void note(bool timed, const QString& text);

    Options options_;
    Phase phase_ = Phase::Idle;
    int64_t block_ = 1;          // expected block number
    bool accepted_ = false;
    int64_t attempt_start_ = 0;
    int nuls_ = 0;
    int cans_ = 0;
    int timeouts_ = 0;
    int failed_ = 0;
    int64_t last_rx_ = 0;        // when the newest bytes came
    int64_t eot_at_ = 0;         // when the EOT being checked came
    bool eot_nakked_ = false;    // the first EOT was NAKed: the next one ends the transfer
    int purge_cans_ = 0;         // CAN bytes at the end of what was purged
    int64_t last_report_ms_ = 0;
    QByteArray packet_;
    int need_ = 0;
    QByteArray held_;            // the newest block, held until the next one or EOT
    int64_t total_ = 0;          // data bytes accepted
    int64_t written_ = 0;        // data bytes handed out for the file
    StartText text_;
    std::vector<DebugLine> notes_;
};

}  // namespace xmodem
