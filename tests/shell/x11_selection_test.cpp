// A drag over the terminal of the running program on an X server of the
// test's own: the selection starts at the cell where the left button went
// down, even when the first move is reported cells further on, and the text
// goes to the clipboard and to the primary selection, where another program
// (xclip, as a middle click would) finds it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QProcess>
#include <QWidget>

#include <csignal>
#include <ostream>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/gui/clipboard.h"
#include "platform/gui/controls.h"
#include "program_harness.h"
#include "shell/main_window_ids.h"
#include "terminal/terminal.h"
#include "terminal/terminal_state.h"

void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

constexpr int kServerStartMs = 30000;
constexpr int kWaitMs = 10000;

// Xvfb on the first free display: it writes the display's number to the
// pipe once it takes connections.
class OwnXServer {
public:
    OwnXServer() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1600x1000x24",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (pid_ > 0 && poll(&p, 1, kServerStartMs) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) return;
        display_ = ":" + number;
        setenv("DISPLAY", display_.c_str(), 1);
    }
    ~OwnXServer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    OwnXServer(const OwnXServer&) = delete;
    OwnXServer& operator=(const OwnXServer&) = delete;
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

void Mouse(QEvent::Type type, const QPointF& at, Qt::MouseButton button, Qt::MouseButtons held) {
    QWidget* canvas = control_widget(ControlTerminal);
    QMouseEvent e(type, at, canvas->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(canvas, &e);
}

}  // namespace

TEST(X11Selection, DragFromThePressReachesClipboardAndPrimarySelection) {
    OwnXServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    ProgramRun run;
    ASSERT_TRUE(QGuiApplication::clipboard()->supportsSelection());
    ClearTerminal(0);
    WriteToTerminalBytes(QByteArray("0123456789abcdefghij KLMN\r\n> "));
    ProgramRun::pump(20);

    const TerminalState& t = Terminal();
    // The middle of a cell of the first row (columns from 1).
    auto cell = [&](int column) {
        return QPointF((column - 1) * t.CharWidth + t.CharWidth / 2.0, t.LineHeight / 2.0);
    };
    // Pressed at column 1; the first move is seen at column 12.
    Mouse(QEvent::MouseButtonPress, cell(1), Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseMove, cell(12), Qt::NoButton, Qt::LeftButton);
    Mouse(QEvent::MouseMove, cell(20), Qt::NoButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, cell(20), Qt::LeftButton, Qt::NoButton);

    const QString want = QStringLiteral("0123456789abcdefghij");
    EXPECT_TRUE(ProgramRun::pump_until([&] { return clipboard_get_text() == want; }, kWaitMs))
        << clipboard_get_text().toStdString();
    EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Selection), want);

    // Another program asks the X server for the primary selection: this
    // program answers while its loop runs.
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("primary")});
    ASSERT_TRUE(xclip.waitForStarted());
    ASSERT_TRUE(ProgramRun::pump_until([&] { return xclip.state() == QProcess::NotRunning; }, kWaitMs));
    EXPECT_EQ(QString::fromLocal8Bit(xclip.readAllStandardOutput()), want);
}
