// Keys typed into the terminal canvas, the key buttons, the command line and
// paste reach the board byte for byte; the board is the master side of a
// pseudo-terminal whose slave the program opens as its serial port.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QClipboard>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QTest>
#include <QWidget>

#include <algorithm>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "link/link.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/gui/controls.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/event_loop.h"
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
    ~FakeBoard() { unplug(); }
    // The pseudo-terminal goes away, as a board pulled from its USB socket.
    void unplug() {
        if (master >= 0) close(master);
        master = -1;
    }
    // Everything the program sent within the time.
    QByteArray read_for(int ms) {
        QByteArray got;
        const int64_t end = clock_ms() + ms;
        while (clock_ms() < end) drain_into(got);
        return got;
    }
    // What the program sent, read until it is at least as long as `want`.
    QByteArray read_until(const QByteArray& want, int limit_ms = 5000) {
        QByteArray got;
        const int64_t end = clock_ms() + limit_ms;
        while (got.size() < want.size() && clock_ms() < end) drain_into(got);
        return got;
    }
    // Lets the program run a moment, then takes what it has sent so far.
    void drain_into(QByteArray& got) {
        ProgramRun::pump(5);
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            char buf[512];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<int>(n));
        }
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

TEST_F(TypingTest, ABoardThatStopsReadingNeverHoldsTheWindow) {
    // From here on nobody reads the board's side: once the pseudo-terminal's
    // buffer is full, nothing more is taken.
    QString text;
    QByteArray expected;
    for (int i = 0; i < 5000; ++i) {
        const QString line = QStringLiteral("PRINT %1 ' a line of some forty bytes").arg(i, 5);
        text += line + u'\n';
        expected += line.toLatin1() + '\r';
    }
    QApplication::clipboard()->setText(text);

    // How long a handler of the event loop waited, at most.
    event_loop_reset_longest_handler();

    ProgramRun::menu(ItemPasteText);
    ASSERT_TRUE(ProgramRun::wait_for_text(" The board is not taking data: ", 30000));
    constexpr int kKeys = 5;
    for (int i = 0; i < kKeys; ++i) {
        Key(Qt::Key_A, Qt::NoModifier, "a");
        ProgramRun::pump(20);
    }
    // Everything a send kept back has been reported.
    ASSERT_TRUE(ProgramRun::pump_until([] { return event_queue().size() == 0 && AppLink().unsent.load() == 0; }));
    const QRegularExpression red(QStringLiteral(" The board is not taking data: (\\d+) bytes? not sent "));
    std::vector<int64_t> counts;
    for (auto m = red.globalMatch(ProgramRun::terminal_text()); m.hasNext();)
        counts.push_back(m.next().captured(1).toLongLong());
    ASSERT_FALSE(counts.empty());
    int64_t keys_kept = 0;
    for (size_t i = 1; i < counts.size(); ++i) keys_kept += counts[i];
    // The bound of one send is 300 ms.
    EXPECT_LT(event_loop_longest_handler_ms(), 500)
        << "the window stood still, in the handler of " << event_loop_longest_handler_event().toStdString();

    // What the board got is exactly the paste up to where it stopped taking
    // data: nothing counted as sent that was not, no hole.
    const qsizetype taken = expected.size() - counts[0];
    ASSERT_GT(taken, 0);
    QByteArray got;
    for (pollfd p{board.master, POLLIN, 0}; poll(&p, 1, 0) > 0 && (p.revents & POLLIN);) {
        char buf[4096];
        const ssize_t n = read(board.master, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<int>(n));
    }
    ASSERT_GE(got.size(), taken);
    EXPECT_TRUE(got.left(taken) == expected.left(taken)) << "the board got something else than the start of the paste";
    // A key either reached the board or was reported, never both or neither.
    const QByteArray keys = got.mid(taken);
    EXPECT_EQ(keys, QByteArray(keys.size(), 'a'));
    EXPECT_EQ(keys.size() + keys_kept, kKeys);
}

TEST(PortWatch, PortChangesWaitWhileAHandlerShowsADialog) {
    // The board's port under a name of its own, as udev gives one.
    FakeBoard board;
    QTemporaryDir dir;
    const QString port = dir.filePath("ttyBOARD");
    ASSERT_TRUE(QFile::link(board.slave, port));
    ProgramRun run("[Device]\nSerialSpeed = 115200\n");
    control_set_text(ControlSerialPort, port);
    ProgramRun::change(ControlSerialPort);
    ProgramRun::click(ControlRowConnect);
    ASSERT_TRUE(ProgramRun::pump_until([] { return AppLink().Connected.load() == 1; }));
    // The watcher looks once now, so it knows the port is there (waiting to
    // see its timer's tick queued races the drain that handles it).
    DeviceWatcherTick();

    // A dialog the user leaves open while pulling the board out.
    struct HeldDialog : DialogBackend {
        std::function<void()> while_open;
        DialogAnswer run(const DialogRequest&) override {
            while_open();
            return {};
        }
    };
    bool looked = false;
    int connected_inside = -1;
    auto held = std::make_unique<HeldDialog>();
    held->while_open = [&] {
        QFile::remove(port);
        board.unplug();
        // The watcher's next look after the unplug must wait in the queue.
        event_queue().cancel_tick(WindowMain, TimerDeviceWatch);
        looked = ProgramRun::pump_until(
            [] {
                return AppLink().Connected.load() == 0 || event_queue().tick_pending(WindowMain, TimerDeviceWatch);
            },
            10000);
        connected_inside = AppLink().Connected.load();
    };
    dialogs_set_backend(std::move(held));
    ProgramRun::click(ControlSaveMacro);  // asks for the macro's name
    ASSERT_TRUE(ProgramRun::pump_until([&] { return connected_inside >= 0; }));
    dialogs_use_scripted();
    EXPECT_TRUE(looked);
    EXPECT_EQ(connected_inside, 1);
    // Once the dialog is gone the queued look finds the port gone.
    EXPECT_TRUE(ProgramRun::wait_for_text(" Port: " + port + " removed ", 10000))
        << ProgramRun::terminal_text().toStdString();
    EXPECT_EQ(AppLink().Connected.load(), 0);
}
