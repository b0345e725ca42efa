/*
 * Runs the board simulator as a child process with a control socket, connects the running program
 * to it, and records what the link hands the terminal and what it writes to the board. Board
 * starts the simulator, fixes the port the program should choose, and reads back the simulator's
 * record through control calls that ParseRecord turns into entries. ConnectSerial and ConnectTcp
 * fill the port boxes, press Connect and wait on the link's ShowConnectionState hook. TerminalTap
 * and TimeSerialWrites wrap the terminal hooks and the serial transport, and the tap puts the
 * saved hooks back when it is destroyed. FloodCheck follows numbered flood lines across any chunk
 * breaks.
 */
#include "e2e_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <sstream>

#include <gtest/gtest.h>

#include "link/link.h"
#include "link/link_ids.h"
#include "link/transport.h"
#include "platform/clock.h"
#include "platform/gui/controls.h"
#include "platform/serial_port.h"
#include "program_harness.h"
#include "shell/link_gui.h"
#include "shell/main_window_ids.h"
#include "shell/shell_ids.h"

namespace e2e {

namespace {
// Only a guard against a hang: the wait ends when the connect reports its end.
constexpr int kConnectWaitMs = 30000;
}

// Each record line is "<us> <kind> <payload>". The payload of "ev" is kept as text, and the
// payload of "in" or "out" is hex that is decoded to raw bytes.
std::vector<RecordEntry> ParseRecord(const std::vector<std::string>& lines) {
    std::vector<RecordEntry> out;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        RecordEntry e;
        in >> e.us >> e.kind;
        std::string rest;
        std::getline(in, rest);
        // Only the one blank left after the kind is dropped, so a payload's own leading blanks
        // survive.
        if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
        e.bytes = e.kind == "ev" ? rest : simtest::unhex(rest);
        out.push_back(std::move(e));
    }
    return out;
}

Board::Board(std::vector<std::string> args, std::string link_name) {
    // A serial board is always chosen by a symlink of its own: a pty number
    // freed by one test is soon reused by another, and a program still
    // waiting for its unplugged board would take the other test's board
    // for its own coming back.
    const bool tcp = std::find(args.begin(), args.end(), "--tcp") != args.end();
    // kRawPty clears the name, so no --pty symlink is requested and the port becomes the
    // simulator's first output line. An empty name gets "port" unless the board runs over TCP,
    // where there is no pty.
    if (link_name == kRawPty) link_name.clear();
    else if (link_name.empty() && !tcp) link_name = "port";
    if (!link_name.empty()) {
        args.push_back("--pty");
        args.push_back(dir_.path + "/" + link_name);
    }
    args.push_back("--control");
    args.push_back(dir_.path + "/ctl");
    // The process is given the ctl path before control_ connects to that same path.
    sim_ = std::make_unique<simtest::SimProcess>(args);
    control_ = std::make_unique<simtest::Control>(dir_.path + "/ctl");
    // With no link name, the simulator's first output line is used as the port. tcp_port parses
    // that same line.
    port_ = QString::fromStdString(link_name.empty() ? sim_->first_line() : dir_.path + "/" + link_name);
}

// atoi yields 0 when the first line is not a number.
int Board::tcp_port() const { return std::atoi(sim_->first_line().c_str()); }

std::string Board::call(const std::string& command) { return control_->call(command); }

std::vector<RecordEntry> Board::record() { return ParseRecord(simtest::json_list(call("record"), "lines")); }

// Only "in" entries are kept, in record order, and received() joins their bytes.
std::vector<RecordEntry> Board::reads() {
    std::vector<RecordEntry> r;
    for (RecordEntry& e : record())
        if (e.kind == "in") r.push_back(std::move(e));
    return r;
}

std::string Board::received() {
    std::string all;
    for (const RecordEntry& e : reads()) all += e.bytes;
    return all;
}

QString DeviceInf(const QString& extra) {
    return QStringLiteral("[Device]\nSerialSpeed = 115200\nTx Line ending = CR\n") + extra;
}

namespace {
// Waits for the connect's own end (connected or failed), so that a busy
// machine only makes it slower and a failure says why at once.
bool press_connect() {
    LinkHooks& h = AppLink().hooks;
    const auto shown = h.ShowConnectionState;
    int ended = -1;
    // The previous hook is saved and still called, so the window keeps showing the state. It is
    // restored after the wait because this lambda holds the local `ended` by reference.
    h.ShowConnectionState = [&ended, shown](int state) {
        if (state == LinkUiConnected || state == LinkUiFailed) ended = state;
        if (shown) shown(state);
    };
    ProgramRun::click(ControlRowConnect);
    const bool reported = ProgramRun::pump_until([&ended] { return ended >= 0; }, kConnectWaitMs);
    h.ShowConnectionState = shown;
    // Success is judged by Connected and not by the reported state, so a wait that ran out still
    // passes if the link did connect.
    const bool connected = AppLink().Connected.load() == 1;
    if (!connected)
        ADD_FAILURE() << (reported ? "the connect failed" : "the connect did not end") << "; the terminal shows:\n"
                      << ProgramRun::terminal_text().toStdString();
    return connected;
}
}  // namespace

ShellEvent HandOverEvent(const QString& path) {
    ShellEvent e;
    e.window = WindowMain;
    e.code = EventOpenFile;
    e.object = ObjectHandOver;
    e.text = path;
    return e;
}

bool ConnectSerial(const QString& port) {
    control_set_text(ControlSerialPort, port);
    ProgramRun::change(ControlSerialPort);
    return press_connect();
}

bool ConnectTcp(int port) {
    control_set_text(ControlIpAddress, QStringLiteral("127.0.0.1:") + QString::number(port));
    ProgramRun::change(ControlIpAddress);
    control_set_text(ControlSerialPort, QString::fromLatin1(PortTcpip));
    ProgramRun::change(ControlSerialPort);
    return press_connect();
}

TerminalTap::TerminalTap() {
    LinkHooks& h = AppLink().hooks;
    write_ = h.WriteToTerminal;
    print_ = h.PrintTerminalLine;
    // When on_write is set it takes the text instead of events_. written_chars_ still counts that
    // text, and the previous hook still gets it.
    h.WriteToTerminal = [this](const QString& t) {
        written_chars_ += t.size();
        if (on_write) {
            on_write(t);
        } else {
            events_.push_back({clock_ms(), t, false, AppLink().LinkState.load()});
        }
        if (write_) write_(t);
    };
    h.PrintTerminalLine = [this](const QString& t) {
        events_.push_back({clock_ms(), t, true, AppLink().LinkState.load()});
        if (print_) print_(t);
    };
}

TerminalTap::~TerminalTap() {
    LinkHooks& h = AppLink().hooks;
    h.WriteToTerminal = write_;
    h.PrintTerminalLine = print_;
}

QString TerminalTap::text() const {
    QString all;
    for (const Event& e : events_)
        if (!e.line) all += e.text;
    return all;
}

QStringList TerminalTap::lines() const {
    QStringList all;
    for (const Event& e : events_)
        if (e.line) all << e.text;
    return all;
}

void WriteRecord::add(Write w) {
    std::lock_guard lock(mutex_);
    writes_.push_back(std::move(w));
}

std::vector<WriteRecord::Write> WriteRecord::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

// All writes are joined and the start offset of each is noted, then the match offset is mapped
// back to a write. For example, writes "AB", "CD" and "EF" with text "DE" give starts 0, 2, 4 and
// a match at 3. The index moves to 1 because 2 ≤ 3 and stops because 4 > 3, so the result is 1.
int WriteRecord::find(const QByteArray& text) const {
    std::lock_guard lock(mutex_);
    QByteArray all;
    std::vector<qsizetype> starts;
    for (const Write& w : writes_) {
        starts.push_back(all.size());
        all += w.bytes;
    }
    const qsizetype at = all.indexOf(text);
    if (at < 0) return -1;
    int i = 0;
    while (i + 1 < static_cast<int>(starts.size()) && starts[i + 1] <= at) ++i;
    return i;
}

namespace {
int64_t now_us() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

class TimedTransport : public LinkTransport {
public:
    TimedTransport(std::unique_ptr<LinkTransport> inner, std::shared_ptr<WriteRecord> record)
        : inner_(std::move(inner)), record_(std::move(record)) {}
    int Poll() override { return inner_->Poll(); }
    int Read(char* buffer, int max) override { return inner_->Read(buffer, max); }
    // The clock is read on both sides of the inner write. Only the count it reports as written is
    // kept, and a negative result records an empty write.
    int Write(const char* data, int count, int timeout_ms, const std::atomic<bool>* abort) override {
        const int64_t start = now_us();
        const int r = inner_->Write(data, count, timeout_ms, abort);
        record_->add({QByteArray(data, std::max(r, 0)), start, now_us()});
        return r;
    }
    void Drain(int timeout_ms) override { inner_->Drain(timeout_ms); }
    void WaitReadable(int timeout_ms) override { inner_->WaitReadable(timeout_ms); }
    void RaiseDtr() override { inner_->RaiseDtr(); }
    int Descriptor() const override { return inner_->Descriptor(); }

private:
    std::unique_ptr<LinkTransport> inner_;
    std::shared_ptr<WriteRecord> record_;
};
}  // namespace

std::shared_ptr<WriteRecord> TimeSerialWrites(const QString& port) {
    // The link's serial slot is emptied before the port is opened again. On a failed open it stays
    // empty and nullptr is returned.
    LinkInstallTransport(AppLink(), LinkSlotSerial, nullptr);
    SerialPort serial;
    QString error;
    if (!serial_open(serial, port, AppLink().settings->SerialSpeed.toInt(), &error)) {
        ADD_FAILURE() << "cannot open " << port.toStdString() << " again: " << error.toStdString();
        return nullptr;
    }
    auto record = std::make_shared<WriteRecord>();
    LinkInstallTransport(AppLink(), LinkSlotSerial, std::make_unique<TimedTransport>(MakeSerialTransport(serial), record));
    return record;
}

void FloodCheck::feed(const QString& text) {
    // The pattern is static, so it is compiled once for all feeds.
    static const QRegularExpression whole(QStringLiteral("^(\\d{8}) The quick brown fox jumps over the lazy dog$"));
    partial += text;
    qsizetype start = 0;
    // Only complete lines are handled here. For example, feeding "00000001 The quick brown fox
    // jumps over the lazy dog\r\n0000" counts one line, and "0000" stays in partial for the next
    // feed.
    for (qsizetype nl = partial.indexOf(u'\n'); nl >= 0; nl = partial.indexOf(u'\n', start)) {
        QString line = partial.mid(start, nl - start);
        start = nl + 1;
        if (line.endsWith(u'\r')) line.chop(1);
        const QRegularExpressionMatch m = whole.match(line);
        if (m.hasMatch()) {
            const int64_t n = m.captured(1).toLongLong();
            // last starts at 0, so a first line numbered 00000001 is in order, while a first line
            // numbered 5 counts as out of order.
            if (n != last + 1) ++out_of_order;
            last = n;
            ++count;
        } else if (line.contains(QStringLiteral("quick brown")) || line.contains(QStringLiteral("lazy dog"))) {
            ++damaged;
        }
    }
    partial.remove(0, start);
}

void WriteFile(const QString& path, const QByteArray& data) {
    // The parent folders are made first so that open can create the file.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    // An unreadable file yields the literal "<missing>" rather than empty bytes, so it cannot pass
    // for an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

}  // namespace e2e
