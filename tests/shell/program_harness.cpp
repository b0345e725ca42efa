/*
 * Runs the program inside the test process and drives it. ProgramRun resets the settings, writes a
 * settings file into a temporary folder, starts the program, and shuts it down on stop or
 * destruction. Its static helpers post events and pump Qt's loop. FakeEditor is a nonblocking
 * loopback listener that is read from within that loop, and SpawnProgram starts a separate
 * process.
 */
#include "program_harness.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <spawn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "private_ports.h"

#include "platform/clock.h"
#include "platform/events.h"
#include "platform/gui/dialogs.h"
#include "shell/lifecycle.h"
#include "shell/settings.h"
#include "shell/shell_ids.h"
#include "terminal/terminal.h"
#include "terminal/terminal_state.h"

// QApplication keeps references to argc and argv, so both are static; a second call reuses the
// existing instance.
void EnsureApplication() {
    static int argc = 1;
    static char name[] = "velk-test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
}

ProgramRun::ProgramRun(const QString& inf) : ProgramRun(inf, {}) {}

ProgramRun::ProgramRun(const QString& inf, const std::function<void()>& before_start) {
    EnsureApplication();
    dialogs_use_scripted();
    // Settings are reset so values from an earlier run in the same test process do not carry over.
    AppSettings() = Settings();
    AppSettings().DataFolder = dir_.path() + u'/';
    // The companion-editor servers always get ports of their own: the
    // defaults may belong to the user's VELK.
    const QString with_ports = QString::fromStdString(velk_test::WithPrivatePorts(inf.toStdString()));
    QFile f(dir_.path() + QStringLiteral("/VELK.inf"));
    f.open(QIODevice::WriteOnly);
    f.write(QString(with_ports).replace(QStringLiteral("\n"), QStringLiteral("\r\n")).toUtf8());
    f.close();
    SetProcessDefaults();
    if (before_start) before_start();
    StartProgram();
    pump(50);
}

ProgramRun::~ProgramRun() { stop(); }

void ProgramRun::stop() {
    // A second call, as from the destructor after a test's own stop, does nothing.
    if (!running_) return;
    running_ = false;
    StopProgram();
    pump(20);
}

QString ProgramRun::data_folder() const { return dir_.path() + u'/'; }

void ProgramRun::pump(int ms) {
    QEventLoop loop;
    // A nested loop, quit by a single-shot timer, dispatches every event for the given time and
    // then returns.
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool ProgramRun::pump_until(const std::function<bool()>& done, int limit_ms) {
    const int64_t end = clock_ms() + limit_ms;
    // The condition is tried before any pumping, so one that is already true returns at once;
    // after that it is checked about every 10 ms until the limit passes.
    while (!done()) {
        if (clock_ms() > end) return false;
        pump(10);
    }
    return true;
}

void ProgramRun::post(int window, int control, int type) {
    ShellEvent e;
    e.window = window;
    e.code = EventControl;
    e.object = control;
    e.type = type;
    event_queue().post(std::move(e));
    pump(10);
}

void ProgramRun::click(int control) { post(WindowMain, control, NotifyClick); }
void ProgramRun::change(int control) { post(WindowMain, control, NotifyChange); }

void ProgramRun::menu(int item) {
    ShellEvent e;
    e.window = WindowMain;
    e.code = EventMenuItem;
    e.object = item;
    event_queue().post(std::move(e));
    pump(10);
}

QString ProgramRun::terminal_text() {
    const TerminalState& t = Terminal();
    QStringList lines;
    for (int64_t i = 0; i < t.ScreenLines.size(); ++i) {
        const TerminalLine& line = t.ScreenLines[i];
        QString text;
        // Columns are read from 1 up to the line's length, capped below TerminalLineCells, and a
        // zero cell shows as a space: for length 3, cells 1 to 3 give three characters.
        for (int64_t c = 1; c < TerminalLineCells && c <= line.length; ++c) {
            char16_t ch = line.cells[c].character;
            text += ch ? QChar(ch) : QChar(u' ');
        }
        lines.append(text);
    }
    return lines.join(u'\n');
}

bool ProgramRun::wait_for_text(const QString& text, int limit_ms) {
    return pump_until([&] { return terminal_text().contains(text); }, limit_ms);
}

FakeEditor::FakeEditor() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Port 0 from the zeroed address lets the system choose a free port, which getsockname then
    // reads back; if binding or listening fails, port_ stays 0.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd_, 4) != 0) return;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // The socket is nonblocking, so accept and read return at once inside the pump loop instead of
    // stalling it.
    fcntl(fd_, F_SETFL, O_NONBLOCK);
}

FakeEditor::~FakeEditor() {
    if (client_ >= 0) close(client_);
    close(fd_);
}

QByteArray FakeEditor::receive(int limit_ms) {
    QByteArray got;
    ProgramRun::pump_until(
        [&] {
            if (client_ < 0) {
                // A successful accept only returns false, so reading starts on the next round;
                // until a client arrives, the loop keeps trying.
                client_ = accept(fd_, nullptr, nullptr);
                if (client_ >= 0) fcntl(client_, F_SETFL, O_NONBLOCK);
                return false;
            }
            char buf[256];
            const ssize_t n = read(client_, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<int>(n));
            // read returns 0 when the peer closes, which ends the wait; with nothing ready, the
            // loop keeps waiting, and a timeout returns whatever came.
            return n == 0;
        },
        limit_ms);
    return got;
}

pid_t SpawnProgram(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
    std::vector<QByteArray> store;
    store.push_back(QFile::encodeName(program));
    for (const QString& a : args) store.push_back(QFile::encodeName(a));
    const size_t argc = store.size();
    for (const QString& e : env.toStringList()) store.push_back(e.toLocal8Bit());
    std::vector<char*> argv, envp;
    // The first argc entries become argv and the rest become the environment, and each list is
    // ended by nullptr.
    for (size_t i = 0; i < store.size(); ++i) (i < argc ? argv : envp).push_back(store[i].data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) == 0 ? pid : -1;
}
