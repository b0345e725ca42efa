// The whole program against velk-boardsim over a pseudo-terminal: what is
// typed into the terminal canvas and pasted reaches the board complete and
// in order and the board's answers come back; Esc, Ctrl+C and Ctrl+Z stop a running
// upload through its abort flag; "Device?" maps each family's MM.DEVICE$
// answer onto the "Connected device" list.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "link/link.h"
#include "platform/clock.h"
#include "platform/gui/controls.h"
#include "platform/jobs.h"
#include "platform/threads.h"
#include "program_harness.h"
#include "shell/device_spec_gui.h"
#include "shell/link_gui.h"
#include "shell/main_menu.h"
#include "shell/main_window_ids.h"
#include "shell/notice.h"
#include "shell/settings.h"
#include "sim_harness.h"

namespace {

std::vector<std::string> WithControl(std::vector<std::string> args, const std::string& folder) {
    args.insert(args.end(), {"--control", folder + "/ctl"});
    return args;
}

// One read of the board from the PC: when (µs since the simulator started) and what.
struct BoardRead {
    long long us = 0;
    QByteArray bytes;
};

// velk-boardsim on a pty, with its control socket.
struct SimBoard {
    explicit SimBoard(const std::vector<std::string>& args)
        : sim(WithControl(args, tmp.path)), control(tmp.path + "/ctl") {}
    QString pty() const { return QString::fromStdString(sim.first_line()); }

    // The PC's writes as the board read them, since the last clear.
    std::vector<BoardRead> reads() {
        std::vector<BoardRead> out;
        for (const std::string& line : simtest::json_list(control.call("record"), "lines")) {
            const size_t at = line.find(" in ");
            if (at == std::string::npos) continue;
            const std::string bytes = simtest::unhex(line.substr(at + 4));
            out.push_back({std::stoll(line.substr(0, at)), QByteArray(bytes.data(), qsizetype(bytes.size()))});
        }
        return out;
    }
    QByteArray received() {
        QByteArray all;
        for (const BoardRead& r : reads()) all += r.bytes;
        return all;
    }
    // Waits until the board has read (at least) this much since the last clear.
    bool wait_received(const QByteArray& bytes, int limit_ms = 3000) {
        return ProgramRun::pump_until([&] { return received().contains(bytes); }, limit_ms);
    }
    // The same for a long send: it may take as long as it takes on a busy
    // machine, as long as the board keeps getting bytes; one that stops
    // getting any for `stall_ms` fails.
    bool wait_received_while_coming(const QByteArray& bytes, int stall_ms = 5000) {
        for (qsizetype seen = -1;;) {
            if (wait_received(bytes, stall_ms)) return true;
            const qsizetype now = received().size();
            if (now == seen) return false;
            seen = now;
        }
    }
    void clear_record() { control.call("record clear"); }

    simtest::TempDir tmp;
    simtest::SimProcess sim;
    simtest::Control control;
};

// Short menus: the port list and the connection row's Connect.
bool ConnectTo(const QString& pty) {
    control_set_text(ControlSerialPort, pty);
    ProgramRun::change(ControlSerialPort);
    ProgramRun::click(ControlRowConnect);
    return ProgramRun::pump_until([] { return AppLink().Connected.load() == 1; }, 3000);
}

void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QCoreApplication::sendEvent(control_widget(ControlTerminal), &press);
    ProgramRun::pump(5);
}

// Printable ASCII: Qt's key code is the character's upper-case code.
void TypeText(const QString& text) {
    for (QChar c : text) Key(c.toUpper().unicode(), Qt::NoModifier, QString(c));
}

QStringList TerminalLines() {
    QStringList lines = ProgramRun::terminal_text().split(u'\n');
    for (QString& l : lines) l = l.trimmed();
    return lines;
}

// A line holding `first` directly followed by the line `next`.
bool TerminalHasPair(const QString& first, const QString& next) {
    const QStringList lines = TerminalLines();
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        if (lines[i].contains(first) && lines[i + 1] == next) return true;
    return false;
}

const QString kSettings = QStringLiteral("[Device]\nSerialSpeed = 115200\nTx Line ending = CR\nLineDelay = 100\n");

}  // namespace

TEST(E2eTyping, TypedLineIsEchoedAndAnswered) {
    SimBoard board({"--family", "picomite"});
    ProgramRun run(kSettings);
    ASSERT_TRUE(ConnectTo(board.pty()));
    board.clear_record();

    // Punctuation keys whose Qt codes collide with Windows cursor-key
    // numbers ("$" 36 Home, "." 46 Delete, "(" 40 Down) are characters here.
    TypeText(QStringLiteral("PRINT MM.DEVICE$"));
    Key(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    ASSERT_TRUE(board.wait_received("PRINT MM.DEVICE$\r"));
    EXPECT_EQ(board.received(), "PRINT MM.DEVICE$\r");
    EXPECT_TRUE(ProgramRun::pump_until([] { return TerminalHasPair("PRINT MM.DEVICE$", "PicoMite"); }))
        << ProgramRun::terminal_text().toStdString();

    // Backspace edits on the board: it computes what is left.
    board.clear_record();
    TypeText(QStringLiteral("? (6*8"));
    Key(Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b"));
    TypeText(QStringLiteral("7)"));
    Key(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    ASSERT_TRUE(board.wait_received("7)\r"));
    EXPECT_EQ(board.received(), "? (6*8\b7)\r");
    EXPECT_TRUE(ProgramRun::pump_until([] { return TerminalHasPair("? (6*7)", "42"); }))
        << ProgramRun::terminal_text().toStdString();

    // A line edited in the middle: the board redraws it with BS and the rest
    // of the line, and the screen shows the line the board runs.
    board.clear_record();
    TypeText(QStringLiteral("PRINT 12345"));
    Key(Qt::Key_Left);
    Key(Qt::Key_Left);
    Key(Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b"));
    TypeText(QStringLiteral("9"));
    Key(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    ASSERT_TRUE(board.wait_received("9\r"));
    EXPECT_EQ(board.received(), "PRINT 12345\x1b[D\x1b[D\b9\r");
    EXPECT_TRUE(ProgramRun::pump_until([] { return TerminalHasPair("PRINT 12945", "12945"); }))
        << ProgramRun::terminal_text().toStdString();
}

TEST(E2eTyping, CursorPositionRequestIsAnsweredToTheBoard) {
    SimBoard board({"--family", "picomite"});
    ProgramRun run(kSettings);
    ASSERT_TRUE(ConnectTo(board.pty()));
    board.clear_record();
    // The board places the cursor and asks where it is.
    board.control.call("send 1b5b333b3748" "1b5b366e");
    ASSERT_TRUE(board.wait_received("R"));
    EXPECT_EQ(board.received(), "\x1b[3;7R");
}

TEST(E2eTyping, PasteArrivesCompleteAndInOrder) {
    SimBoard board({"--family", "picomite"});
    ProgramRun run(kSettings);
    ASSERT_TRUE(ConnectTo(board.pty()));

    // At once: more than the pty buffers hold, with CR LF ends, indents,
    // trailing blanks and an empty line.
    QString clip;
    QByteArray expected;
    for (int i = 0; i < 1000; ++i) {
        const QString line = QStringLiteral("V%1 = %2").arg(i).arg(i * 3);
        clip += (i % 3 ? QStringLiteral("  ") : QString()) + line + QStringLiteral("  \r\n");
        expected += line.toLatin1() + '\r';
        if (i == 500) {
            clip += QStringLiteral("\r\n");
            expected += '\r';
        }
    }
    clip += QStringLiteral("PRINT V999 + 1");
    expected += "PRINT V999 + 1\r";
    board.clear_record();
    QApplication::clipboard()->setText(clip);
    ProgramRun::menu(ItemPasteText);
    ASSERT_TRUE(board.wait_received_while_coming("PRINT V999 + 1\r")) << board.received().size();
    EXPECT_EQ(board.received(), expected);
    EXPECT_TRUE(ProgramRun::pump_until([] { return TerminalHasPair("PRINT V999 + 1", "2998"); }))
        << ProgramRun::terminal_text().toStdString();

    // Slowly: every line waits "LineDelay" (100 ms) after it is sent.
    const std::shared_ptr<e2e::WriteRecord> record = e2e::TimeSerialWrites(board.pty());
    ASSERT_TRUE(record);
    board.clear_record();
    QApplication::clipboard()->setText(QStringLiteral("A = 2\nB = A * 5\n\tC = B + 1\nPRINT C\n"));
    ProgramRun::menu(ItemPasteTextSlowly);
    ASSERT_TRUE(board.wait_received("PRINT C\r"));
    EXPECT_EQ(board.received(), "A = 2\rB = A * 5\r\tC = B + 1\rPRINT C\r");
    // Each line goes out in a write of its own, well after the one before.
    const std::vector<e2e::WriteRecord::Write> writes = record->writes();
    ASSERT_EQ(writes.size(), 4u);
    for (size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].bytes.count('\r'), 1) << writes[i].bytes.toStdString();
        EXPECT_TRUE(writes[i].bytes.endsWith('\r')) << writes[i].bytes.toStdString();
        if (i > 0) {
            EXPECT_GE(writes[i].start_us - writes[i - 1].end_us, 50'000) << i;
        }
    }
    EXPECT_TRUE(ProgramRun::pump_until([] { return TerminalHasPair("PRINT C", "11"); }))
        << ProgramRun::terminal_text().toStdString();
}

// A stop key that stopped the upload has done its job: its own byte is not
// sent (a real upload's hold would refuse it).
TEST(E2eTyping, EscCtrlCAndCtrlZStopAnUploadThroughItsAbortFlag) {
    SimBoard board({"--family", "picomite"});
    ProgramRun run(kSettings);
    ASSERT_TRUE(ConnectTo(board.pty()));

    struct Case {
        const char* name;
        std::function<void()> act;
        QByteArray byte;  // the key's own, never sent
    } cases[] = {
        {"Esc key", [] { Key(Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b")); }, "\x1b"},
        {"Ctrl+Z key", [] { Key(Qt::Key_Z, Qt::ControlModifier, QStringLiteral("\x1a")); }, "\x1a"},
        {"Ctrl+C key", [] { Key(Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03")); }, "\x03"},
        {"Esc button", [] { ProgramRun::click(ControlKeyEsc); }, "\x1b"},
        {"^Z button", [] { ProgramRun::click(ControlKeyCtrlZ); }, "\x1a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A stand-in for the upload worker: it ends only when its abort flag is set.
        TransferJob& job = Jobs().SourceUploadJob;
        ResetJob(job);
        auto flag = job.abort;
        auto saw_abort = std::make_shared<std::atomic<bool>>(false);
        job.thread = thread_create([flag, saw_abort] {
            const int64_t end = clock_ms() + 5000;
            while (flag->load() == 0 && clock_ms() < end) sleep_ms(2);
            saw_abort->store(flag->load() != 0);
        });
        ASSERT_TRUE(JobRunning(job));
        board.clear_record();

        c.act();
        ASSERT_TRUE(ProgramRun::pump_until([&] { return flag->load() != 0; }, 3000));
        EXPECT_TRUE(thread_wait(job.thread, 2000));
        EXPECT_TRUE(saw_abort->load());
        job.thread = 0;
        // The next key, with the upload gone, is the first byte the board gets.
        Key(Qt::Key_K, Qt::NoModifier, QStringLiteral("k"));
        ASSERT_TRUE(board.wait_received("k"));
        EXPECT_EQ(board.received(), "k") << "not " << c.byte.toHex().toStdString();
    }

    // With no upload running the keys still reach the board and touch no flag.
    TransferJob& job = Jobs().SourceUploadJob;
    ResetJob(job);
    board.clear_record();
    Key(Qt::Key_Z, Qt::ControlModifier, QStringLiteral("\x1a"));
    ProgramRun::click(ControlKeyEsc);
    ASSERT_TRUE(board.wait_received("\x1a\x1b"));
    EXPECT_EQ(job.abort->load(), 0);
    EXPECT_EQ(thread_abandoned_count(), 0);
}

namespace {
struct Detection {
    const char* name;
    std::vector<std::string> args;
    QString settings;       // added to kSettings
    QString device;         // "Connected device" afterwards
    QString notice;         // the notice's text, "" for none
    QString terminal_line;  // a line printed in the terminal, "" for none
};
}  // namespace

namespace {
// The check asks the board on a worker; its answer comes through the loop.
bool CheckEnded() { return ProgramRun::pump_until([] { return !DeviceCheckRunning(); }, 20000); }
}  // namespace

TEST(E2eDetect, DeviceButtonMapsEachFamilysAnswer) {
    const QString noAuto = QStringLiteral("[Device types]\nAuto-configure device type = 0\n");
    const Detection cases[] = {
        {"picomite", {"--family", "picomite"}, {}, "picomite", "\"picomite\" detected.", {}},
        {"picovga", {"--family", "picovga"}, {}, "picoVGA",
         "\"picomitevga\" detected.\nCommected Device set To \"picoVGA\"", {}},
        {"webmite", {"--family", "webmite"}, {}, "WEBmite",
         "\"webmite\" detected.\nCommected Device set To \"WEBmite\"", {}},
        {"cmm2", {"--family", "cmm2"}, {}, "CMM2",
         "\"colour maximite 2\" detected.\nCommected Device set To \"CMM2\"", {}},
        {"micromite", {"--family", "micromite"}, {}, "micromite",
         "\"micromite mkii\" detected.\nCommected Device set To \"micromite\"", {}},
        {"armmite", {"--family", "armmite"}, {}, "ARMmite",
         "\"armmite f4\" detected.\nCommected Device set To \"ARMmite\"", {}},
        {"rp2350 picomite", {"--family", "picomite", "--device", "PicoMite RP2350A"}, {}, "picomite", {},
         "\"picomite rp2350a\" is not a known device: Connected device left as \"picomite\""},
        {"unknown", {"--family", "picomite", "--device", "GadgetMite 9"}, {}, "picomite", {},
         "\"gadgetmite 9\" is not a known device: Connected device left as \"picomite\""},
        {"cmm2 without auto-configure", {"--family", "cmm2"}, noAuto, "picomite",
         "\"colour maximite 2\" detected.\nChange Connected Device to \"cmm2\"", {}},
    };
    for (const Detection& c : cases) {
        SCOPED_TRACE(c.name);
        SimBoard board(c.args);
        ProgramRun run(kSettings + c.settings);
        ASSERT_TRUE(ConnectTo(board.pty()));
        ASSERT_EQ(control_get_text(ControlDeviceType), "picomite");
        board.clear_record();

        ProgramRun::click(ControlDetectDevice);
        ASSERT_TRUE(CheckEnded());
        EXPECT_EQ(board.received(), QByteArray("\x03PRINT MM.DEVICE$\r"));
        EXPECT_EQ(control_get_text(ControlDeviceType), c.device);
        EXPECT_EQ(NoticeOpen() ? control_get_text(ControlNoticeText) : QString(), c.notice);
        if (!c.terminal_line.isEmpty()) {
            EXPECT_TRUE(ProgramRun::terminal_text().contains(c.terminal_line))
                << ProgramRun::terminal_text().toStdString();
        }
        // A changed family is in the device-specification box too.
        EXPECT_TRUE(control_get_text(ControlDeviceSpec).endsWith(QStringLiteral("s\\") + c.device))
            << control_get_text(ControlDeviceSpec).toStdString();
        run.stop();
    }
}

TEST(E2eDetect, SilentBoardIsLeftAloneWithoutAWord) {
    SimBoard board({"--family", "cmm2", "--silent"});
    ProgramRun run(kSettings);
    ASSERT_TRUE(ConnectTo(board.pty()));
    board.clear_record();

    // The Ctrl+C gets no prompt back: the question is never asked.
    ProgramRun::click(ControlDetectDevice);
    ASSERT_TRUE(CheckEnded());
    EXPECT_EQ(board.received(), "\x03");
    EXPECT_EQ(control_get_text(ControlDeviceType), "picomite");
    EXPECT_FALSE(NoticeOpen());
    const QString after = ProgramRun::terminal_text();
    EXPECT_FALSE(after.contains(u"detected") || after.contains(u"device")) << after.toStdString();
}
