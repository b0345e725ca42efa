// Keys typed into the terminal canvas, the key buttons, the command line and
// paste reach the board byte for byte; the board is the master side of a
// pseudo-terminal whose slave the program opens as its serial port.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "link/link.h"
#include "platform/clock.h"
#include "platform/gui/controls.h"
#include "platform/gui/menus.h"
#include "program_harness.h"
#include "shell/link_gui.h"
#include "shell/main_menu.h"
#include "shell/shell_ids.h"
#include "shell/main_window_ids.h"
#include "shell/settings.h"

namespace {
struct FakeBoard {
    int master = -1;
    QString slave;
    FakeBoard() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        slave = QString::fromLocal8Bit(ptsname(master));
    }
    ~FakeBoard() { close(master); }
    // Everything the program sent within the time.
    QByteArray read_for(int ms) {
        QByteArray got;
        const int64_t end = clock_ms() + ms;
        while (clock_ms() < end) {
            ProgramRun::pump(5);
            pollfd p{master, POLLIN, 0};
            while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
                char buf[512];
                ssize_t n = read(master, buf, sizeof buf);
                if (n <= 0) break;
                got.append(buf, static_cast<int>(n));
            }
        }
        return got;
    }
    // What the program sent, read until it is at least as long as `want`.
    QByteArray read_until(const QByteArray& want, int limit_ms = 5000) {
        QByteArray got;
        const int64_t end = clock_ms() + limit_ms;
        while (got.size() < want.size() && clock_ms() < end) {
            ProgramRun::pump(5);
            pollfd p{master, POLLIN, 0};
            while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
                char buf[512];
                ssize_t n = read(master, buf, sizeof buf);
                if (n <= 0) break;
                got.append(buf, static_cast<int>(n));
            }
        }
        return got;
    }
    void say(const QByteArray& text) { [[maybe_unused]] auto n = write(master, text.constData(), text.size()); }
};

void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
    QWidget* canvas = control_widget(ControlTerminal);
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QCoreApplication::sendEvent(canvas, &press);
}

class TypingTest : public ::testing::Test {
protected:
    void SetUp() override {
        run = std::make_unique<ProgramRun>("[Device]\nSerialSpeed = 115200\nTx Line ending = CR\n");
        control_set_text(ControlSerialPort, board.slave);
        ProgramRun::change(ControlSerialPort);
        ProgramRun::click(ControlRowConnect);
        ASSERT_TRUE(ProgramRun::pump_until([] { return AppLink().Connected.load() == 1; }));
        board.read_for(50);
    }
    void TearDown() override { run.reset(); }
    FakeBoard board;
    std::unique_ptr<ProgramRun> run;
};
}  // namespace

TEST_F(TypingTest, ConnectsAndShowsTheBoardsOutput) {
    EXPECT_TRUE(ProgramRun::terminal_text().contains(" Connected to " + board.slave + " at 115200 "));
    board.say("> PicoMite\r\n");
    EXPECT_TRUE(ProgramRun::wait_for_text("> PicoMite"));
}

TEST_F(TypingTest, KeysReachTheBoardAsTerminalSequences) {
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        QString text;
        QByteArray sent;
    } cases[] = {
        {Qt::Key_A, Qt::NoModifier, "a", "a"},
        {Qt::Key_C, Qt::ControlModifier, "\x03", "\x03"},
        {Qt::Key_Up, Qt::NoModifier, "", "\x1b[A"},
        {Qt::Key_Home, Qt::NoModifier, "", "\x1b[1~"},
        {Qt::Key_Delete, Qt::NoModifier, "\x7f", "\x1b[3~"},
        {Qt::Key_F1, Qt::NoModifier, "", "\x1b[11~"},
        {Qt::Key_F5, Qt::ShiftModifier, "", "\x1b[28~"},
        {Qt::Key_Backspace, Qt::NoModifier, "\b", "\b"},
        {Qt::Key_Tab, Qt::NoModifier, "\t", "\t"},
        {Qt::Key_Return, Qt::NoModifier, "\r", "\r"},
        {Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier, "", ""},
    };
    for (const Case& c : cases) {
        Key(c.key, c.mods, c.text);
        EXPECT_EQ(board.read_for(60), c.sent) << c.key;
    }
}

TEST_F(TypingTest, CommandLineHistoryAndPaste) {
    control_set_text(ControlCommandLine, "PRINT 1");
    ProgramRun::click(ControlSendCr);
    EXPECT_EQ(board.read_for(60), "PRINT 1\r");
    EXPECT_EQ(control_get_text(ControlCommandLine), "");
    EXPECT_EQ(AppSettings().CommandHistory.last(), "PRINT 1");
    ProgramRun::click(ControlHistoryOlder);
    EXPECT_EQ(control_get_text(ControlCommandLine), "PRINT 1");

    // Return and the keypad's Enter both send the line from the command line.
    QWidget* line = control_widget(ControlCommandLine);
    line->window()->activateWindow();
    struct Enter {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        QByteArray sent;
    } enters[] = {{Qt::Key_Return, Qt::NoModifier, "PRINT 2\r"}, {Qt::Key_Enter, Qt::KeypadModifier, "PRINT 3\r"}};
    for (const Enter& e : enters) {
        line->setFocus();
        ASSERT_TRUE(ProgramRun::pump_until([] { return shortcut_active(WindowMain, ItemCommandReturn); }));
        control_set_text(ControlCommandLine, QString::fromLatin1(e.sent.chopped(1)));
        QTest::keyClick(line, e.key, e.mods);
        EXPECT_EQ(board.read_until(e.sent), e.sent) << e.key;
    }

    QApplication::clipboard()->setText("  a = 1\r\nb\n c");
    ProgramRun::menu(ItemPasteText);
    EXPECT_EQ(board.read_for(80), "a = 1\rb\rc\r");
}

TEST_F(TypingTest, MenuCommandsAndDisconnect) {
    ProgramRun::menu(ItemFiles);
    EXPECT_EQ(board.read_for(60), "FILES\r");
    ProgramRun::click(ControlRowDisconnect);
    EXPECT_EQ(AppLink().Connected.load(), 0);
    EXPECT_TRUE(ProgramRun::wait_for_text(" Disconnected "));
    ProgramRun::menu(ItemNew);
    EXPECT_EQ(board.read_for(60), "");
}
