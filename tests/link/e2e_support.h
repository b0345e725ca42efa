#pragma once
// Shared by the end-to-end link tests and the link benchmarks: the board
// simulator as a separate process with its control socket, the running
// program connected to it, and a tap on what the link hands the terminal.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/events.h"
#include "sim_harness.h"

namespace e2e {

// One line of the simulator's record.
struct RecordEntry {
    int64_t us = 0;
    std::string kind;   // "in", "out" or "ev"
    std::string bytes;  // the raw bytes of "in" and "out", the text of "ev"
};

std::vector<RecordEntry> ParseRecord(const std::vector<std::string>& lines);

// velk-boardsim with a control socket. A pty gets a stable symlink in the
// board's scratch folder, named `link_name` ("port" when not given), or none
// with kRawPty (for a test of choosing the pty itself; never one that
// unplugs the board while the program runs).
class Board {
public:
    static constexpr const char* kRawPty = "<the pty itself>";
    explicit Board(std::vector<std::string> args, std::string link_name = {});
    // The port to choose in the program: the symlink (or nothing, over TCP).
    QString port() const { return port_; }
    int tcp_port() const;
    std::string call(const std::string& command);
    std::vector<RecordEntry> record();
    // The reads of the record, and every byte they got, in order.
    std::vector<RecordEntry> reads();
    std::string received();

private:
    simtest::TempDir dir_;
    std::unique_ptr<simtest::SimProcess> sim_;
    std::unique_ptr<simtest::Control> control_;
    QString port_;
};

// A test's own file: its folders are made; a failure fails the test.
void WriteFile(const QString& path, const QByteArray& data);
// A file's bytes, or "<missing>" when it cannot be read.
QByteArray ReadFile(const QString& path);

// "[Device]" settings for a ProgramRun, with more lines of that group.
QString DeviceInf(const QString& extra = {});

// Chooses the port in the port box (a device path or "TCPIP" with the
// address box) and presses Connect; true once the link is connected.
bool ConnectSerial(const QString& port);
bool ConnectTcp(int port);

// A file handed over by a second start, as the running program gets it
// (post it on event_queue()).
ShellEvent HandOverEvent(const QString& path);

// Wraps the link's terminal hooks of the running program: everything the
// router and the status lines hand the terminal goes on to it and is kept
// here with the time and the link state of the moment. GUI thread only.
class TerminalTap {
public:
    struct Event {
        int64_t ms = 0;
        QString text;
        bool line = false;  // PrintTerminalLine, else WriteToTerminal
        int link_state = 0;
    };
    TerminalTap();
    ~TerminalTap();
    QString text() const;  // the WriteToTerminal texts joined
    QStringList lines() const;
    const std::vector<Event>& events() const { return events_; }
    int64_t written_chars() const { return written_chars_; }
    // Seen first when set; the tap keeps nothing of WriteToTerminal then
    // (a flood would fill the memory).
    std::function<void(const QString&)> on_write;

private:
    std::function<void(const QString&)> write_;
    std::function<void(const QString&)> print_;
    std::vector<Event> events_;
    int64_t written_chars_ = 0;
};

// The program's writes to the board, each timed where it is made: how soon
// the board reads them does not matter. TimeSerialWrites opens the link's
// port again behind a transport that keeps this record (GUI thread, while
// no worker uses the link).
class WriteRecord {
public:
    struct Write {
        QByteArray bytes;
        int64_t start_us = 0;
        int64_t end_us = 0;
    };
    void add(Write w);
    std::vector<Write> writes() const;
    // The first write that holds the start of `text` in the bytes of all writes, or -1.
    int find(const QByteArray& text) const;

private:
    mutable std::mutex mutex_;
    std::vector<Write> writes_;
};
std::shared_ptr<WriteRecord> TimeSerialWrites(const QString& port);

// Follows the numbered lines of the simulator's flood as they reach the
// terminal: every line "NNNNNNNN The quick brown fox jumps over the lazy dog".
struct FloodCheck {
    void feed(const QString& text);
    int64_t count = 0;         // flood lines seen
    int64_t last = 0;          // the last sequence number
    int64_t out_of_order = 0;  // a number that was not last + 1
    int64_t damaged = 0;       // flood text that is not a whole line
    QString partial;
};

constexpr int kFloodLineBytes = 54;  // 8 digits, blank, 43 characters, CR LF

}  // namespace e2e
