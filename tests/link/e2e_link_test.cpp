// The whole program against velk-boardsim, a separate process playing the
// board on a pseudo-terminal or on TCP: the console, send-and-wait, Telnet,
// unplug and return, ATTiny85 pacing, a flood through the receive pump, and
// a worker and the GUI sharing the link.
#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <memory>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "link/connect.h"
#include "link/link.h"
#include "platform/events.h"
#include "platform/clock.h"
#include "platform/gui/controls.h"
#include "platform/gui/timers.h"
#include "program_harness.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/event_loop.h"
#include "shell/link_gui.h"
#include "shell/main_menu.h"
#include "shell/main_window_ids.h"
#include "shell/settings.h"
#include "shell/shell_ids.h"
#include "wait_probe.h"
#include "unanswered_tcp.h"

using namespace std::string_literals;

namespace {

constexpr int kWaitMs = 5000;
constexpr int kConnectEndsMs = 30000;  // the connect's own time-out ends it first
constexpr int kFloodWaitMs = 90000;

// Virtual time for the long send-and-wait loops of one block.
struct ScopedVirtualClock {
    VirtualClock clock;
    ScopedVirtualClock() { clock_set_source(&clock); }
    ~ScopedVirtualClock() { clock_set_source(nullptr); }
};

size_t count_of(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

bool board_got(e2e::Board& board, const std::string& bytes) {
    return ProgramRun::pump_until([&] { return board.received().find(bytes) != std::string::npos; }, kWaitMs);
}

bool pump_armed() { return timer_armed(WindowMain, TimerReceivePump); }

const std::string kTelnetAnswer("\xFF\xFB\x03\xFF\xFE\x22\xFF\xFC\x22\x00", TelnetReplySize);

}  // namespace


TEST(LinkE2E, PtyConsoleAndEveryReplyWait) {
    e2e::Board board({"--family", "picomite"});
    ProgramRun run(e2e::DeviceInf());
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    // What the board said before the connect is waiting on the port.
    EXPECT_TRUE(ProgramRun::wait_for_text("PicoMite MMBasic RP2040 V6.00.01\nCopyright"));
    EXPECT_TRUE(ProgramRun::wait_for_text("Peter Mather\n\n> ")) << ProgramRun::terminal_text().toStdString();

    struct Case {
        const char* name;
        int wait;
        QString command;
        QString full;  // everything the board answers
        QChar mark;    // the reply must hold this (0: the whole answer)
    } cases[] = {
        {"fixed", 250, "PRINT 2+3\r", "PRINT 2+3\r\n 5\r\n> ", QChar()},
        {"line delay", 0, "PRINT 6*7\r", "PRINT 6*7\r\n 42\r\n> ", QChar()},
        {"line feed", WaitForLineFeed, "PRINT 8-1\r", "PRINT 8-1\r\n 7\r\n> ", u'\n'},
        {"prompt", WaitForPrompt, "PRINT 9\r", "PRINT 9\r\n 9\r\n> ", u'>'},
    };
    for (const Case& c : cases) {
        e2e::TerminalTap tap;
        const int64_t start = clock_ms();
        const QString reply = SendCommand(AppLink(), c.command, c.wait);
        // A fixed wait runs its whole time; how much of the answer came in it
        // is the board's affair.
        if (c.mark.isNull()) {
            EXPECT_GE(clock_ms() - start, c.wait ? c.wait : AppLink().LineDelay.load()) << c.name;
        }
        EXPECT_TRUE(c.full.startsWith(reply) && (c.mark.isNull() || reply.contains(c.mark)))
            << c.name << ": " << reply.toStdString();
        // What the wait left goes to the terminal: nothing lost, nothing twice.
        ProgramRun::pump_until([&] { return reply.size() + tap.text().size() >= c.full.size(); });
        EXPECT_EQ(reply + tap.text(), c.full) << c.name;
    }
    EXPECT_EQ(board.received(), "PRINT 2+3\rPRINT 6*7\rPRINT 8-1\rPRINT 9\r");
}

// A quiet line costs nothing: the pump's timer stops and it waits for the
// port. The board's next bytes, and its hang-up, are still seen.
TEST(LinkE2E, QuietLineStopsThePumpUntilTheBoardSpeaks) {
    e2e::Board board({"--family", "picomite"});
    ProgramRun run(e2e::DeviceInf());
    e2e::TerminalTap tap;
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    ASSERT_TRUE(ProgramRun::wait_for_text("> "));
    auto waiting = [] { return ReceivePumpWaiting() && !pump_armed(); };
    for (const char* command : {"PRINT 6*7\r", "PRINT 3+4\r"}) {
        ASSERT_TRUE(ProgramRun::pump_until(waiting));
        SendString(AppLink(), command);
        ASSERT_TRUE(ProgramRun::pump_until([&] { return tap.text().contains(command + 6); }));
    }
    EXPECT_TRUE(ProgramRun::pump_until([&] { return tap.text().contains(" 42\r\n> ") && tap.text().contains(" 7\r\n> "); }))
        << tap.text().toStdString();

    ASSERT_TRUE(ProgramRun::pump_until(waiting));
    board.call("hangup");
    ASSERT_TRUE(ProgramRun::pump_until([] { return AppLink().Connected.load() == 0; }));
    EXPECT_TRUE(ProgramRun::pump_until([] { return !pump_armed() && !ReceivePumpWaiting(); }));
}

TEST(LinkE2E, SilentBoardRunsTheWholeWait) {
    e2e::Board board({"--silent"});
    ProgramRun run(e2e::DeviceInf());
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    {
        ScopedVirtualClock vc;
        EXPECT_EQ(SendCommand(AppLink(), "PRINT 1\r", WaitForPrompt), ReplyTimeout);
        EXPECT_GE(vc.clock.ms(), ReplyPollsPrompt * ReplyPollMs);
        const int64_t before = vc.clock.ms();
        EXPECT_EQ(SendCommand(AppLink(), "PRINT 2\r", WaitForLineFeed), "");
        EXPECT_GE(vc.clock.ms() - before, ReplyPollsLineFeed * ReplyPollMs);
    }
    EXPECT_TRUE(board_got(board, "PRINT 1\rPRINT 2\r"));
}

TEST(LinkE2E, TelnetBoardOverTcp) {
    e2e::Board board({"--tcp", "0", "--telnet", "--family", "webmite", "--inject-nul", "--inject-ff"});
    ProgramRun run(e2e::DeviceInf());
    e2e::TerminalTap tap;
    ProgramRun::menu(ItemStartCapture);
    ASSERT_TRUE(e2e::ConnectTcp(board.tcp_port()));
    EXPECT_TRUE(ProgramRun::wait_for_text("WebMite MMBasic"));
    ASSERT_TRUE(board_got(board, kTelnetAnswer));
    ProgramRun::pump(300);  // past the detection window, with the prompt routed too
    EXPECT_EQ(AppLink().TelnetMode.load(), 1);

    // The negotiation VELK answered (IAC WILL, DO, DONT with their options)
    // shows nowhere: not on the screen, in the capture or a saved copy.
    QTemporaryDir dir;
    ScriptedDialogs& dialogs = dialogs_use_scripted();
    dialogs.answers.push_back({.text = dir.filePath("all.txt"), .filter = 2});
    ProgramRun::menu(ItemSaveAllAs);
    dialogs.answers.push_back({.text = dir.filePath("capture.txt"), .filter = 2});
    ProgramRun::menu(ItemEndCapture);
    const QString negotiation = QString(QChar(0xFB)) + QChar(0xFC) + QChar(0xFD) + QChar(0xFE);
    for (const QByteArray& text : {tap.text().toLatin1(), ProgramRun::terminal_text().toLatin1(),
                                   e2e::ReadFile(dir.filePath("all.txt")), e2e::ReadFile(dir.filePath("capture.txt"))}) {
        EXPECT_TRUE(text.contains("WebMite MMBasic")) << text.toStdString();
        for (QChar c : negotiation) EXPECT_FALSE(text.contains(char(c.unicode()))) << text.toHex(' ').toStdString();
    }

    // A command line gets NUL after its CR; typed text goes as it is.
    const QString reply = SendCommand(AppLink(), "PRINT 1\r", WaitForPrompt);
    EXPECT_FALSE(reply.contains(QChar(0)));
    EXPECT_TRUE(reply.startsWith("PRINT 1\r\n")) << reply.toStdString();
    EXPECT_TRUE(reply.contains(" 1\r\n")) << reply.toStdString();
    SendString(AppLink(), "PRINT 2\r");
    // Every line end came as CR NUL LF, four NULs and four FFs: the NULs are
    // dropped and the run of FFs gives one.
    const QString ff(QChar(0xFF));
    EXPECT_TRUE(ProgramRun::pump_until([&] { return tap.text().contains("PRINT 2\r\n" + ff + " 2\r\n" + ff + "> "); }))
        << tap.text().toStdString();
    EXPECT_EQ(board.received(), kTelnetAnswer + "PRINT 1\r\0"s + "PRINT 2\r");
    const QString routed = tap.text();
    EXPECT_FALSE(routed.contains(QChar(0)));
    EXPECT_FALSE(routed.contains(ff + ff));
    EXPECT_EQ(routed.count("\r\n" + ff), routed.count("\r\n"));

    // The board closes the connection: one red line, then disconnected.
    board.call("hangup");
    ASSERT_TRUE(ProgramRun::pump_until([] { return AppLink().Connected.load() == 0; }));
    ProgramRun::pump(100);
    EXPECT_EQ(tap.lines().count(" Connection closed by device "), 1);
    EXPECT_EQ(tap.lines().count(" Disconnected "), 1);
    EXPECT_TRUE(ProgramRun::pump_until([] { return !pump_armed(); }));
}

// A connect to an address that does not answer runs out its time while the
// window goes on; a second press meanwhile starts no other connect.
TEST(LinkE2E, ConnectToAnAddressThatDoesNotAnswerLeavesTheWindowGoing) {
    UnansweredTcpPort silent;
    ASSERT_NE(silent.port(), 0);
    const QString port = QString::number(silent.port());
    ProgramRun run(e2e::DeviceInf());
    e2e::TerminalTap tap;
    control_set_text(ControlIpAddress, "127.0.0.1:" + port);
    ProgramRun::change(ControlIpAddress);
    control_set_text(ControlSerialPort, QString::fromLatin1(PortTcpip));
    ProgramRun::change(ControlSerialPort);
    event_loop_reset_longest_handler();
    ProgramRun::click(ControlRowConnect);
    ProgramRun::click(ControlRowConnect);
    ASSERT_TRUE(ProgramRun::pump_until([&] { return tap.lines().contains(" Connection to 127.0.0.1 FAILED!! "); },
                                       kConnectEndsMs));
    EXPECT_FALSE(LinkConnecting(AppLink()));
    ProgramRun::pump_until([] { return event_queue().size() == 0; });
    EXPECT_LT(event_loop_longest_handler_ms(), kProbeStandStillMs)
        << "the window stood still in the handler of " << event_loop_longest_handler_event().toStdString();
    EXPECT_EQ(tap.lines().join(u'|').toStdString(),
              (" Connection to 127.0.0.1 FAILED!! |127.0.0.1 port " + port +
               ": no answer: the board is off or the address is wrong")
                  .toStdString());
    EXPECT_EQ(AppLink().Connected.load(), 0);
    EXPECT_EQ(AppLink().LinkState.load(), 0);
}

TEST(LinkE2E, UnpluggedBoardIsReconnectedAfterTheDelay) {
    constexpr int kReconnectDelay = 400;
    ProgramRun run(e2e::DeviceInf("Reconect automatically delay = " + QString::number(kReconnectDelay) + "\n"));
    e2e::TerminalTap tap;
    e2e::Board board({}, "ttyBOARD");
    // The receive pump ticks only while a link is open, and the device
    // watcher looks when the kernel tells of a change, not on a clock.
    EXPECT_FALSE(pump_armed());
    EXPECT_FALSE(timer_armed(WindowMain, TimerDeviceWatch));
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    EXPECT_TRUE(pump_armed());
    ASSERT_TRUE(ProgramRun::wait_for_text("> "));

    // Unplugged at once (the watcher has not looked since the connect);
    // plugged back once the program has seen it gone.
    board.call("hangup");
    ASSERT_TRUE(ProgramRun::pump_until([] { return AppLink().LinkState.load() == -1; }));
    EXPECT_EQ(AppLink().Connected.load(), 0);
    EXPECT_TRUE(ProgramRun::pump_until([] { return !pump_armed(); }));
    board.call("reappear");
    ASSERT_TRUE(ProgramRun::pump_until([] { return AppLink().Connected.load() == 1; }));
    EXPECT_TRUE(pump_armed());
    EXPECT_EQ(AppLink().LinkState.load(), 1);
    // The board's banner once for each connection.
    EXPECT_TRUE(ProgramRun::pump_until([&] { return tap.text().count("PicoMite MMBasic") == 2; }));

    // The arrival is reported, then the delay passes, then the connect.
    const auto& ev = tap.events();
    const auto gone = std::find_if(ev.begin(), ev.end(), [](const auto& e) { return e.link_state == -1; });
    ASSERT_NE(gone, ev.end());
    const auto back = std::find_if(gone, ev.end(), [](const auto& e) { return e.line && e.text.contains(" inserted "); });
    ASSERT_NE(back, ev.end());
    const auto connected =
        std::find_if(back, ev.end(), [](const auto& e) { return e.line && e.text.startsWith(" Connected to "); });
    ASSERT_NE(connected, ev.end());
    EXPECT_EQ(connected->text, " Connected to " + board.port() + " at 115200 ");
    EXPECT_GE(connected->ms - back->ms, kReconnectDelay);
    // The hang-up is told at most once: by the pump's read, unless the
    // watcher saw the port go first.
    EXPECT_LE(tap.lines().count(" Connection closed by device "), 1);
}

TEST(LinkE2E, Attiny85GetsOneBytePerWriteWithTheGap) {
    constexpr int kCharDelay = 30;
    ProgramRun run(e2e::DeviceInf("ATTiny85 chr delay = " + QString::number(kCharDelay) + "\n"));
    e2e::Board board({"--family", "attiny85"});
    control_set_text(ControlDeviceType, "ATTiny85");
    ProgramRun::change(ControlDeviceType);
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    ASSERT_TRUE(ProgramRun::wait_for_text("ATTiny85 BASIC"));
    ASSERT_EQ(AppLink().Attiny85.load(), 1);

    const std::shared_ptr<e2e::WriteRecord> record = e2e::TimeSerialWrites(board.port());
    ASSERT_TRUE(record);

    board.call("record clear");
    const std::string text = "PRINT 1\r";
    SendString(AppLink(), QString::fromStdString(text));
    ASSERT_TRUE(ProgramRun::pump_until([&] { return board.received().size() >= text.size(); }));
    EXPECT_EQ(board.received(), text);
    const std::vector<e2e::WriteRecord::Write> writes = record->writes();
    ASSERT_EQ(writes.size(), text.size());
    for (size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].bytes.toStdString(), text.substr(i, 1));
        if (i > 0) {
            EXPECT_GE(writes[i].start_us - writes[i - 1].end_us, kCharDelay * 1000) << "byte " << i;
        }
    }
}

// A megabyte printed at full speed reaches the terminal whole and in order,
// over a pseudo-terminal (whose reads return a few KB at a time) and over
// TCP, at the default pump period; the window never waits on it meanwhile,
// and once the board is quiet the pump goes back to waiting for the port.
TEST(LinkE2E, MegabyteFloodArrivesCompleteAndInOrder) {
    constexpr int kLines = 20000;  // 1.08 MB
    constexpr int kStandStillMs = 300;
    for (const bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "TCP" : "serial");
        e2e::Board board(tcp ? std::vector<std::string>{"--tcp", "0"} : std::vector<std::string>{});
        ProgramRun run(e2e::DeviceInf());
        e2e::TerminalTap tap;
        e2e::FloodCheck flood;
        tap.on_write = [&](const QString& t) { flood.feed(t); };
        ASSERT_TRUE(tcp ? e2e::ConnectTcp(board.tcp_port()) : e2e::ConnectSerial(board.port()));
        ASSERT_TRUE(ProgramRun::wait_for_text("> "));

        event_loop_reset_longest_handler();
        board.call("flood " + std::to_string(kLines));
        const bool done =
            ProgramRun::pump_until([&] { return flood.last >= kLines || flood.damaged > 0; }, kFloodWaitMs);
        EXPECT_TRUE(done) << flood.count << " lines";
        EXPECT_EQ(flood.count, kLines);
        EXPECT_EQ(flood.out_of_order, 0);
        EXPECT_EQ(flood.damaged, 0);
        EXPECT_GE(tap.written_chars(), int64_t{kLines} * e2e::kFloodLineBytes);
        EXPECT_LT(event_loop_longest_handler_ms(), kStandStillMs)
            << "the window stood still, in the handler of " << event_loop_longest_handler_event().toStdString();
        EXPECT_TRUE(ProgramRun::pump_until([] { return ReceivePumpWaiting() && !pump_armed(); }));
    }
}

// "Expand" and a macro wait for their replies on a timer: with a long
// "LineDelay" the window goes on meanwhile. Pressed one right after the
// other, each prints its own reply once (the pump shows none of it), in
// order.
TEST(LinkE2E, SendAndPrintWaitsWithoutHoldingTheWindow) {
    e2e::Board board({"--family", "picomite"});
    ProgramRun run(e2e::DeviceInf("LineDelay = 1500\n"));
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    ASSERT_TRUE(ProgramRun::wait_for_text("> "));
    AppSettings().Macros = {{"m", "PRINT 7*8\\r"}};
    ProgramRun::pump_until([] { return event_queue().size() == 0; });
    event_loop_reset_longest_handler();
    e2e::TerminalTap tap;

    control_set_text(ControlCommandLine, "PRINT 6*7\\r");
    ProgramRun::click(ControlExpand);
    ProgramRun::click(ControlFirstMacroButton);
    ASSERT_TRUE(ProgramRun::wait_for_text(" 56", 20000)) << ProgramRun::terminal_text().toStdString();
    EXPECT_TRUE(board_got(board, "PRINT 6*7\rPRINT 7*8\r"));
    ProgramRun::pump(200);  // nothing more comes
    const QString screen = ProgramRun::terminal_text();
    for (const char* once : {"PRINT 6*7", " 42", "PRINT 7*8", " 56"})
        EXPECT_EQ(screen.count(once), 1) << once << "\n" << screen.toStdString();
    EXPECT_LT(screen.indexOf(" 42"), screen.indexOf("PRINT 7*8")) << screen.toStdString();
    // Each reply is a printed line of its own; the pump took none of it.
    const QStringList printed = tap.lines();
    ASSERT_EQ(printed.size(), 2) << printed.join("|").toStdString();
    EXPECT_TRUE(printed[0].startsWith("PRINT 6*7\r\n 42")) << printed[0].toStdString();
    EXPECT_TRUE(printed[1].startsWith("PRINT 7*8\r\n 56")) << printed[1].toStdString();
    EXPECT_LT(event_loop_longest_handler_ms(), kProbeStandStillMs)
        << "the window stood still, in the handler of " << event_loop_longest_handler_event().toStdString();
}

TEST(LinkE2E, GuiSendsWhileAWorkerOwnsTheReader) {
    constexpr int kRounds = 12;
    e2e::Board board({});
    ProgramRun run(e2e::DeviceInf());
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    ASSERT_TRUE(ProgramRun::wait_for_text("> "));
    e2e::TerminalTap tap;
    board.call("record clear");

    // The worker plays the upload thread: it owns the reader and waits for
    // each prompt, while the GUI thread keeps sending and pumping. It lets
    // the reader go only after the GUI's last send.
    std::atomic<int> claimed{0};
    std::atomic<int> gui_done{0};
    std::vector<QString> replies;
    std::thread worker([&] {
        LinkReaderClaim claim(AppLink());
        claimed = 1;
        for (int i = 0; i < kRounds; ++i) replies.push_back(SendCommand(AppLink(), "PRINT 1\r", WaitForPrompt));
        for (int i = 0; i < 100 && !gui_done.load(); ++i) sleep_ms(50);
    });
    while (!claimed.load()) std::this_thread::yield();
    for (int i = 0; i < kRounds; ++i) {
        SendCommandAndPrint(AppLink(), "PRINT 2\r");
        ProgramRun::pump(15);
    }
    gui_done = 1;
    worker.join();

    // Nothing printed by the GUI's send-and-wait, no reply lost to the worker.
    EXPECT_TRUE(tap.lines().isEmpty()) << tap.lines().join("|").toStdString();
    for (const QString& r : replies) EXPECT_NE(r, ReplyTimeout);
    // Every send arrived whole.
    ASSERT_TRUE(ProgramRun::pump_until([&] { return count_of(board.received(), "\r") >= 2 * kRounds; }));
    const std::string got = board.received();
    EXPECT_EQ(count_of(got, "PRINT 1\r"), size_t{kRounds});
    EXPECT_EQ(count_of(got, "PRINT 2\r"), size_t{kRounds});
    EXPECT_EQ(got.size(), 2u * kRounds * 8) << got;
}
