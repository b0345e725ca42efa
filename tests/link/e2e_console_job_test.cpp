// What the user gives the console while a job holds the link, in the whole
// program against velk-boardsim: keys typed through the terminal's own key
// handling, the key buttons, "Expand" and the slow paste never put a byte
// into a program upload, and a hand-over asked for while the reply keys or
// a paste hold the link waits for them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QWidget>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "link/app_link.h"
#include "link/link.h"
#include "platform/events.h"
#include "platform/gui/controls.h"
#include "platform/gui/event_loop.h"
#include "platform/jobs.h"
#include "program_harness.h"
#include "shell/main_menu.h"
#include "shell/main_window_ids.h"
#include "shell/shell_ids.h"
#include "tests/link/loopback_client.h"

namespace {

constexpr int kStepWaitMs = 30000;
constexpr int kJobWaitMs = 120000;

const QString kNotSent = QStringLiteral("is using the link: not sent");

void Key(int key, const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(control_widget(ControlTerminal), &press);
}

// The trimmed lines of the terminal.
QStringList TerminalLines() {
    QStringList lines = ProgramRun::terminal_text().split(u'\n');
    for (QString& l : lines) l = l.trimmed();
    return lines;
}

bool Idle() { return !AppLink().owner.Held() && !JobRunning(Jobs().SourceUploadJob); }

class ConsoleJob : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pc_.isValid());
        board_ = std::make_unique<e2e::Board>(BoardArgs());
        // A long end delay: the key typed in it must not miss it on a busy machine.
        data_port_ = FreePort();
        run_ = std::make_unique<ProgramRun>(
            e2e::DeviceInf(QStringLiteral("LineDelay = 100\n")) +
            QStringLiteral("[VTterminal]\nAutosave end delay = 5000\n") +
            QStringLiteral("[Network]\nIP data port = %1\nIP control port = %2\n").arg(data_port_).arg(FreePort()));
        control_set_text(ControlDeviceType, QStringLiteral("picomite"));
        ProgramRun::change(ControlDeviceType);
        ASSERT_TRUE(e2e::ConnectSerial(board_->port()));
        ASSERT_TRUE(ProgramRun::wait_for_text(QStringLiteral("> "), kStepWaitMs));
        board_->call("record clear");
    }
    void TearDown() override {
        ProgramRun::pump_until(Idle, kJobWaitMs);
        run_.reset();
        board_.reset();
    }

    virtual std::vector<std::string> BoardArgs() const { return {"--family", "picomite"}; }

    // A program handed over by a second start, as the program gets it.
    QString Program(const QString& name, const QString& body) {
        const QString path = pc_.path() + u'/' + name;
        e2e::WriteFile(path, ("'target picomite\n" + body).toLatin1());
        return path;
    }
    static void HandOver(const QString& path) { event_queue().post(e2e::HandOverEvent(path)); }
    bool Received(const std::string& bytes, int limit_ms = kStepWaitMs) {
        return ProgramRun::pump_until([&] { return board_->received().find(bytes) != std::string::npos; }, limit_ms);
    }
    // The upload has ended and its RUN has gone.
    bool UploadDone() {
        return ProgramRun::pump_until([&] { return board_->received().find("RUN\r") != std::string::npos && Idle(); },
                                      kJobWaitMs);
    }

    QTemporaryDir pc_;
    int data_port_ = 0;
    std::unique_ptr<e2e::Board> board_;
    std::unique_ptr<ProgramRun> run_;
};

TEST_F(ConsoleJob, AKeyTypedInTheEndDelayNeverJoinsTheRunLine) {
    HandOver(Program(QStringLiteral("run.bas"), QStringLiteral("PRINT \"RAN\" + \"OK\"\n")));
    // "Time taken" comes as the end delay begins; RUN follows it 5000 ms later.
    ASSERT_TRUE(ProgramRun::wait_for_text(QStringLiteral("Time taken: "), kJobWaitMs))
        << ProgramRun::terminal_text().right(1500).toStdString();
    ASSERT_EQ(board_->received().find("RUN\r"), std::string::npos) << "the end delay was over before the key";
    Key(Qt::Key_W, QStringLiteral("w"));
    ASSERT_TRUE(UploadDone()) << ProgramRun::terminal_text().right(1500).toStdString();
    const std::string got = board_->received();
    EXPECT_EQ(got.find("wRUN"), std::string::npos) << got;
    EXPECT_EQ(got.find('w', got.find("AUTOSAVE")), std::string::npos) << got;
    EXPECT_TRUE(ProgramRun::pump_until([] { return TerminalLines().contains(QStringLiteral("RANOK")); }))
        << ProgramRun::terminal_text().right(1500).toStdString();
    EXPECT_TRUE(ProgramRun::terminal_text().contains(kNotSent)) << ProgramRun::terminal_text().right(1500).toStdString();
}

TEST_F(ConsoleJob, KeysTypedDuringAutosaveNeverEnterTheProgram) {
    QString body;
    for (int i = 1; i <= 150; ++i) body += QStringLiteral("A%1 = %1\n").arg(i);
    body += QStringLiteral("PRINT \"LONG\" + \"DONE\"\n");
    HandOver(Program(QStringLiteral("long.bas"), body));
    ASSERT_TRUE(Received("A20 = 20\r")) << ProgramRun::terminal_text().right(1500).toStdString();
    // Each key is refused on its own; only the first says so.
    for (int i = 0; i < 3; ++i) Key(Qt::Key_Q, QStringLiteral("q"));
    Key(Qt::Key_Return, QStringLiteral("\r"));
    ASSERT_TRUE(UploadDone()) << ProgramRun::terminal_text().right(1500).toStdString();
    const std::string program = board_->call("program");
    EXPECT_EQ(program.find('q'), std::string::npos) << program;
    EXPECT_NE(program.find("A150 = 150"), std::string::npos) << program;
    EXPECT_NE(program.find("DONE"), std::string::npos) << program;
    EXPECT_TRUE(ProgramRun::pump_until([] { return TerminalLines().contains(QStringLiteral("LONGDONE")); }))
        << ProgramRun::terminal_text().right(1500).toStdString();
    EXPECT_EQ(ProgramRun::terminal_text().count(kNotSent), 1) << ProgramRun::terminal_text().right(1500).toStdString();
}

// A board at 1200 baud echoes about ten lines a second: an upload is still
// typing for many seconds after its first lines, whatever the machine's load.
class SlowBoardConsoleJob : public ConsoleJob {
protected:
    std::vector<std::string> BoardArgs() const override { return {"--family", "picomite", "--baud", "1200"}; }
};

// Esc, Ctrl+C and Ctrl+Z typed during an upload stop it: the key did its job
// and gets no "not sent" line, only the upload's own end; its byte does not
// reach the board (the upload leaves AUTOSAVE with its own Ctrl+C).
TEST_F(SlowBoardConsoleJob, AStopKeyThatStopsTheUploadIsNoRefusedKey) {
    const struct {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        char byte;
    } keys[] = {
        {"Esc", Qt::Key_Escape, Qt::NoModifier, '\x1b'},
        {"Ctrl+C", Qt::Key_C, Qt::ControlModifier, '\x03'},
        {"Ctrl+Z", Qt::Key_Z, Qt::ControlModifier, '\x1a'},
    };
    QString body;
    for (int i = 1; i <= 300; ++i) body += QStringLiteral("C%1 = %1\n").arg(i);
    for (const auto& k : keys) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(ProgramRun::pump_until(Idle, kJobWaitMs));
        board_->call("record clear");
        e2e::TerminalTap tap;
        HandOver(Program(QStringLiteral("stopped.bas"), body));
        ASSERT_TRUE(Received("C20 = 20\r")) << ProgramRun::terminal_text().right(1500).toStdString();
        ASSERT_TRUE(JobRunning(Jobs().SourceUploadJob));
        Key(k.key, QString(QChar(k.byte)), k.modifiers);
        ASSERT_TRUE(ProgramRun::pump_until([&] { return tap.lines().contains(QStringLiteral(" Upload aborted ")); },
                                           kJobWaitMs))
            << tap.lines().join(u'|').toStdString();
        ASSERT_TRUE(ProgramRun::pump_until(Idle, kJobWaitMs));
        for (const QString& l : tap.lines()) EXPECT_FALSE(l.contains(kNotSent)) << l.toStdString();
        const std::string got = board_->received();
        const size_t autosave = got.find("AUTOSAVE");
        ASSERT_NE(autosave, std::string::npos) << got;
        if (k.byte != '\x03') {
            EXPECT_EQ(got.find(k.byte, autosave), std::string::npos) << got;
        }
        EXPECT_EQ(board_->call("program").find("C300"), std::string::npos);
    }
}

TEST_F(ConsoleJob, ReplyKeysQueuedBeforeAHandOverGoOutBeforeTheUpload) {
    // Tab, then "Expand" while Tab waits for its reply, then a program
    // handed over at once: the hand-over waits behind both.
    ProgramRun::click(ControlKeyTab);
    control_set_text(ControlCommandLine, QStringLiteral("PRINT \"SNE\" + \"AK\"\\r"));
    ProgramRun::click(ControlExpand);
    HandOver(Program(QStringLiteral("after.bas"), QStringLiteral("PRINT \"AFTER\"\n")));
    ASSERT_TRUE(UploadDone()) << ProgramRun::terminal_text().right(1500).toStdString();
    const std::string got = board_->received();
    const size_t tab = got.find('\t');
    const size_t sneak = got.find("PRINT \"SNE\" + \"AK\"\r");
    const size_t upload = got.find('\x03');
    ASSERT_NE(tab, std::string::npos) << got;
    ASSERT_NE(sneak, std::string::npos) << got;
    ASSERT_NE(upload, std::string::npos) << got;
    EXPECT_LT(tab, sneak) << got;
    EXPECT_LT(sneak, upload) << got;
    EXPECT_NE(board_->call("program").find("AFTER"), std::string::npos) << board_->call("program");
    EXPECT_TRUE(TerminalLines().contains(QStringLiteral("SNEAK"))) << ProgramRun::terminal_text().toStdString();
}

TEST_F(ConsoleJob, ASlowPasteAndAHandOverNeverInterleave) {
    QString clip;
    for (int i = 1; i <= 60; ++i) clip += QStringLiteral("PRINT \"PASTE %1\"\n").arg(i);
    QApplication::clipboard()->setText(clip);
    ProgramRun::menu(ItemPasteTextSlowly);
    ASSERT_TRUE(Received("PASTE 3\"\r")) << ProgramRun::terminal_text().right(1500).toStdString();
    HandOver(Program(QStringLiteral("behind.bas"), QStringLiteral("PRINT \"BEHIND\"\n")));
    // Keys and another paste while the paste runs are refused.
    Key(Qt::Key_Z, QStringLiteral("z"));
    ProgramRun::menu(ItemPasteText);
    ASSERT_TRUE(UploadDone()) << ProgramRun::terminal_text().right(1500).toStdString();
    const std::string got = board_->received();
    const size_t last = got.find("PRINT \"PASTE 60\"\r");
    const size_t upload = got.find("AUTOSAVE");
    ASSERT_NE(last, std::string::npos) << got;
    ASSERT_NE(upload, std::string::npos) << got;
    EXPECT_LT(last, upload) << got;
    EXPECT_EQ(got.find("PASTE", upload), std::string::npos) << got;
    EXPECT_EQ(got.find('z'), std::string::npos) << got;
    EXPECT_NE(board_->call("program").find("BEHIND"), std::string::npos) << board_->call("program");
    EXPECT_TRUE(ProgramRun::terminal_text().contains(QStringLiteral("The slow paste is using the link: not sent")))
        << ProgramRun::terminal_text().right(1500).toStdString();
    // The board's answers to the paste reached the terminal while it ran.
    EXPECT_TRUE(TerminalLines().contains(QStringLiteral("PASTE 59"))) << ProgramRun::terminal_text().toStdString();
}

TEST_F(ConsoleJob, APasteAndReplyKeysAreRefusedDuringAnUpload) {
    QString body;
    for (int i = 1; i <= 150; ++i) body += QStringLiteral("B%1 = %1\n").arg(i);
    HandOver(Program(QStringLiteral("busy.bas"), body));
    ASSERT_TRUE(Received("B20 = 20\r")) << ProgramRun::terminal_text().right(1500).toStdString();
    // The terminal's own answer to a query, then the editor's data port:
    // neither is the upload's. The editor's bytes are refused like keys.
    ShellEvent reply;
    reply.window = WindowMain;
    reply.code = EventTerminalReply;
    reply.text = QStringLiteral("\x1b[NOPE");
    event_queue().post(reply);
    const int editor = ConnectTo(data_port_, [] { ProgramRun::pump(10); });
    ASSERT_GE(editor, 0);
    ASSERT_EQ(write(editor, "PRINT \"NOPE\"\r", 13), 13);
    ASSERT_TRUE(ProgramRun::wait_for_text(QStringLiteral("A program upload is using the link: not sent"), kStepWaitMs))
        << ProgramRun::terminal_text().right(1500).toStdString();
    close(editor);
    QApplication::clipboard()->setText(QStringLiteral("PRINT \"NOPE\"\n"));
    ProgramRun::menu(ItemPasteTextSlowly);
    ProgramRun::click(ControlKeyTab);
    control_set_text(ControlCommandLine, QStringLiteral("PRINT \"NOPE\"\\r"));
    ProgramRun::click(ControlExpand);
    ASSERT_TRUE(UploadDone()) << ProgramRun::terminal_text().right(1500).toStdString();
    const std::string got = board_->received();
    EXPECT_EQ(got.find("NOPE"), std::string::npos) << got;
    EXPECT_EQ(got.find('\t'), std::string::npos) << got;
    EXPECT_EQ(ProgramRun::terminal_text().count(QStringLiteral("A program upload is using the link: not sent")), 1)
        << ProgramRun::terminal_text().right(1500).toStdString();
    // The link is free again: the keys go out.
    board_->call("record clear");
    ProgramRun::click(ControlKeyTab);
    EXPECT_TRUE(Received("\t"));
}

}  // namespace
