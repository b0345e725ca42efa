// The whole program uploads programs into velk-boardsim over a pseudo-
// terminal: each family's start command and end key with every line echoed,
// RUN after the end delay or not, the PIN of a locked board, a "command"
// board's confirmed lines with its directives, an ATTiny85 byte by byte.
#include <gtest/gtest.h>

#include <QDate>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <memory>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "link/link.h"
#include "link/app_link.h"
#include "platform/gui/controls.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/timers.h"
#include "platform/clock.h"
#include "platform/jobs.h"
#include "platform/threads.h"
#include "private_ports.h"
#include "program_harness.h"
#include "shell/debug_log.h"
#include "shell/main_window_ids.h"
#include "shell/settings.h"
#include "shell/shell_ids.h"
#include "sim_harness.h"
#include "transfer/upload.h"

namespace {

QString SettingsWith(const QString& device = {}, const QString& more = {}) {
    return e2e::DeviceInf(QStringLiteral("LineDelay = 100\n") + device) +
           QStringLiteral("[VTterminal]\nAutosave end delay = 200\n") + more;
}
const QString kSettings = SettingsWith();

constexpr int kUploadWaitMs = 30000;

QStringList ProgramLines(e2e::Board& board) {
    QStringList out;
    for (const std::string& l : simtest::json_list(board.call("program"), "lines")) out << QString::fromStdString(l);
    return out;
}

bool BoardGot(e2e::Board& board, const std::string& bytes, int limit_ms = kUploadWaitMs) {
    return ProgramRun::pump_until([&] { return board.received().find(bytes) != std::string::npos; }, limit_ms);
}

bool BoardSent(e2e::Board& board, const std::string& text, int limit_ms = kUploadWaitMs) {
    return ProgramRun::pump_until(
        [&] {
            std::string out;
            for (const e2e::RecordEntry& e : board.record())
                if (e.kind == "out") out += e.bytes;
            return out.find(text) != std::string::npos;
        },
        limit_ms);
}

bool Printed(const e2e::TerminalTap& tap, const QString& start, int limit_ms = kUploadWaitMs) {
    return ProgramRun::pump_until(
        [&] {
            for (const QString& l : tap.lines())
                if (l.startsWith(start)) return true;
            return false;
        },
        limit_ms);
}

void Upload(const QString& text) {
    Source().SourceIsPasted = 1;
    Source().SourceText = text;
    UploadSource();
}

bool UploadEnded() {
    return ProgramRun::pump_until([] { return !JobRunning(Jobs().SourceUploadJob) && AppLink().PumpPaused == 0; },
                                  kUploadWaitMs);
}

}  // namespace

TEST(E2eUpload, EachFamilyStartsAndEndsItsUploadAndRunsUnlessTold) {
    struct Case {
        const char* name;
        std::string family;
        QString directive;
        std::string start;  // what the board reads first
        std::string end;    // the end key
        bool runs;
    } cases[] = {
        {"picomite", "picomite", "'target s\\picomite settime\\ setrtc\\", "AUTOSAVE\r", "\x1a", true},
        {"maximite", "maximite", "'target s\\maximite", "AUTO\r", "\x03", true},
        {"cmm2", "cmm2", "'onload cmm2 file/demo.bas", "AUTOSAVE \"demo.bas\"\r", "\x1b[12~", false},
        // The user's own save name may name a drive.
        {"cmm2_drive", "cmm2", "'target s\\cmm2 file\\A:/saved.bas", "AUTOSAVE \"A:/saved.bas\"\r", "\x1b[12~", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::Board board({"--family", c.family});
        ProgramRun run(kSettings);
        ASSERT_TRUE(e2e::ConnectSerial(board.port()));
        e2e::TerminalTap tap;
        board.call("record clear");
        QString program = c.directive + u'\n';
        for (int i = 1; i <= 12; ++i) program += QStringLiteral("PRINT \"LINE %1 OF VELK\"\n").arg(i);
        Upload(program);

        ASSERT_TRUE(Printed(tap, "Time taken: ")) << tap.lines().join(u'|').toStdString();
        EXPECT_TRUE(UploadEnded());
        const QStringList lines = ProgramLines(board);
        ASSERT_EQ(lines.size(), 13) << lines.join(u'|').toStdString();
        EXPECT_EQ(lines.first(), c.directive);
        EXPECT_EQ(lines.last(), "PRINT \"LINE 12 OF VELK\"");
        const std::string got = board.received();
        const size_t start = got.find(c.start);
        ASSERT_NE(start, std::string::npos) << got;
        EXPECT_NE(got.find(c.end, start), std::string::npos);
        const QString shown = ProgramRun::terminal_text();
        const qsizetype done_at = shown.indexOf("Upload completed");
        EXPECT_TRUE(done_at >= 0 && shown.indexOf("Saved", done_at) > done_at) << shown.toStdString();
        if (c.family == "picomite") {
            // 'settime and 'setrtc: the date, the time and the RTC from one clock reading.
            const std::string clock = board.call("clock");
            const std::string date = simtest::json_text(clock, "date_set"), time = simtest::json_text(clock, "time_set");
            EXPECT_EQ(date, QDate::currentDate().toString("dd/MM/yyyy").toStdString()) << clock;
            ASSERT_EQ(time.size(), 8u) << clock;
            const std::string rtc = simtest::json_text(clock, "rtc_set");
            EXPECT_NE(rtc.find(date.substr(6, 4) + ", " + date.substr(3, 2) + ", " + date.substr(0, 2) + ", " +
                               time.substr(0, 2) + ", " + time.substr(3, 2) + ", " + time.substr(6, 2)),
                      std::string::npos)
                << clock;
        }
        if (c.family == "cmm2") {
            const std::string listed = board.call("files");
            EXPECT_NE(listed.find(c.name == std::string("cmm2") ? "demo.bas" : "saved.bas"), std::string::npos) << listed;
        }
        if (c.runs) {
            EXPECT_TRUE(BoardSent(board, "LINE 12 OF VELK\r\n"));
            EXPECT_NE(board.received().find("RUN\r"), std::string::npos);
        } else {
            EXPECT_FALSE(timer_armed(WindowMain, TimerRunAfterUpload));
            EXPECT_EQ(board.received().find("RUN\r"), std::string::npos);
        }
    }
    EXPECT_EQ(thread_abandoned_count(), 0);
}

TEST(E2eUpload, LockedBoardAsksForThePinInAMaskedBoxAndItIsNeverLogged) {
    e2e::Board board({"--family", "picomite", "--pin", "4711"});
    ProgramRun run(SettingsWith({}, QStringLiteral("[General]\nDebug mode = 1\n")));
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    e2e::TerminalTap tap;
    ScriptedDialogs& dialogs = dialogs_use_scripted();
    DialogAnswer pin;
    pin.text = "4711";
    dialogs.answers = {pin};
    TakeDebugLog();
    Upload("'target s\\picomite\nPRINT \"UNLOCKED\"\n");

    ASSERT_TRUE(Printed(tap, "Time taken: ")) << tap.lines().join(u'|').toStdString();
    ASSERT_EQ(dialogs.seen.size(), 1u);
    EXPECT_EQ(dialogs.seen[0].title, "PIN required!");
    EXPECT_EQ(dialogs.seen[0].text, "Enter security PIN");
    EXPECT_EQ(dialogs.seen[0].flags & DialogInputMasked, DialogInputMasked);
    EXPECT_TRUE(ProgramRun::terminal_text().contains("PIN accepted"));
    EXPECT_EQ(ProgramLines(board).value(1), "PRINT \"UNLOCKED\"");
    // The log dumps sent bytes in hex: the PIN's are missing, the rest are there.
    QString log = TakeDebugLog();
    log.remove(QRegularExpression("[^0-9A-F]"));
    EXPECT_FALSE(log.contains("34373131")) << log.toStdString();
    EXPECT_TRUE(log.contains("4155544F53415645")) << log.toStdString();  // AUTOSAVE

    // A wrong PIN ends the upload before anything is sent (once the first
    // upload's RUN has gone and the link is free).
    ASSERT_TRUE(ProgramRun::pump_until([] { return !AppLink().owner.Held(); }, kUploadWaitMs));
    board.call("lock");
    board.call("record clear");
    pin.text = "1234";
    dialogs.answers = {pin};
    Upload("'target s\\picomite\nPRINT \"NEVER\"\n");
    ASSERT_TRUE(UploadEnded());
    EXPECT_TRUE(ProgramRun::terminal_text().contains("Wrong PIN"));
    EXPECT_TRUE(ProgramRun::terminal_text().contains("Aborting upload"));
    EXPECT_EQ(board.received().find("AUTOSAVE"), std::string::npos);
    EXPECT_FALSE(JobRunning(Jobs().SourceUploadJob));
}

// The first upload's worker has ended but the window has not yet handled its
// end when the second is asked for: the first still holds the link, so the
// second is refused with a line, and the first's end is handled as usual
// (its time, then RUN after its end key).
TEST(E2eUpload, AnUploadAskedForBeforeTheLastOnesEndWasHandledIsRefused) {
    e2e::Board board({"--family", "picomite"});
    ProgramRun run(kSettings);
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    e2e::TerminalTap tap;
    board.call("record clear");
    QString first = "'target s\\picomite\n";
    for (int i = 1; i <= 30; ++i) first += QStringLiteral("PRINT \"FIRST %1\"\n").arg(i);
    Upload(first);
    // The window serves the worker's questions until the program goes; from
    // then on it is not pumped, so the first upload's end stays queued.
    ASSERT_TRUE(BoardGot(board, "AUTOSAVE\r"));
    const int64_t limit = clock_ms() + kUploadWaitMs;
    while (JobRunning(Jobs().SourceUploadJob) && clock_ms() < limit) QThread::msleep(5);
    ASSERT_FALSE(JobRunning(Jobs().SourceUploadJob));
    Upload("'target s\\picomite\nPRINT \"SECOND\"\n");

    ASSERT_TRUE(Printed(tap, "Time taken: ")) << tap.lines().join(u'|').toStdString();
    ASSERT_TRUE(UploadEnded());
    ASSERT_TRUE(BoardSent(board, "FIRST 30\r\n"));  // its RUN
    EXPECT_TRUE(ProgramRun::terminal_text().contains("A program upload is using the link"));
    const std::string got = board.received();
    EXPECT_EQ(got.find("SECOND"), std::string::npos) << got;
    const size_t run_at = got.find("RUN\r");
    EXPECT_GT(run_at, got.find("\x1a")) << got;
    EXPECT_NE(run_at, std::string::npos) << got;
    EXPECT_EQ(thread_abandoned_count(), 0);
}

namespace {
// Answers Yes to every line and plays the board's hang-up when the
// 'reconnect line is asked about; notes when the program asked each line.
class ConfirmingDialogs : public DialogBackend {
public:
    explicit ConfirmingDialogs(e2e::Board& b) : board(b) {}
    DialogAnswer run(const DialogRequest& r) override {
        asked << r.text;
        asked_ms.push_back(clock_ms());
        if (r.text.startsWith("'reconnect")) board.call("hangup 300");
        DialogAnswer a;
        a.button = r.text == "SKIPPED" ? AnswerNo : AnswerYes;
        return a;
    }
    int64_t asked_at(const QString& line) const {
        const qsizetype i = asked.indexOf(line);
        return i < 0 ? -1 : asked_ms[size_t(i)];
    }
    e2e::Board& board;
    QStringList asked;
    std::vector<int64_t> asked_ms;
};
}  // namespace

TEST(E2eUpload, CommandBoardLinesAreConfirmedAndItsDirectivesFollowed) {
    e2e::Board board({"--family", "command"}, "LINK");
    ProgramRun run(kSettings);
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    e2e::TerminalTap tap;
    auto owned = std::make_unique<ConfirmingDialogs>(board);
    ConfirmingDialogs& dialogs = *owned;
    dialogs_set_backend(std::move(owned));
    board.call("record clear");
    Upload(
        "'onload command\n'echo Setting the board up\n'settime\nSKIPPED\n'nap 1\n'reconnect 1\n"
        "PRINT \"BACK AGAIN\"\n");

    ASSERT_TRUE(Printed(tap, "Time taken: ")) << tap.lines().join(u'|').toStdString();
    EXPECT_TRUE(UploadEnded());
    EXPECT_EQ(dialogs.asked, QStringList({"'onload command", "'echo Setting the board up", "'settime", "SKIPPED",
                                          "'nap 1", "'reconnect 1", "PRINT \"BACK AGAIN\""}));
    EXPECT_TRUE(ProgramRun::terminal_text().contains("Setting the board up"));
    ASSERT_TRUE(BoardSent(board, "BACK AGAIN"));
    // Nothing of the directives reaches the board; the board came back in
    // between.
    const std::string received = board.received();
    const size_t clock_at = received.find("date$");
    ASSERT_NE(clock_at, std::string::npos) << received;
    // The clock line of 'settime (the board forgets it when it restarts).
    const std::string today = QDate::currentDate().toString("dd/MM/yyyy").toStdString();
    EXPECT_EQ(received.find("date$ = \"" + today + "\": time$ = \"", clock_at), clock_at) << received;
    EXPECT_LT(clock_at, received.find("BACK AGAIN"));
    EXPECT_EQ(received.find("'"), std::string::npos) << received;
    EXPECT_EQ(received.find("SKIPPED"), std::string::npos) << received;
    bool reappeared = false;
    for (const e2e::RecordEntry& e : board.record())
        if (e.kind == "ev" && e.bytes.find("appear") != std::string::npos) reappeared = true;
    EXPECT_TRUE(reappeared);
    // The nap and the reconnect wait their seconds before the next line is
    // even asked about.
    const int64_t nap_at = dialogs.asked_at("'nap 1"), back_at = dialogs.asked_at("PRINT \"BACK AGAIN\"");
    ASSERT_GE(nap_at, 0);
    EXPECT_GE(back_at - nap_at, 2000);
    // A "command" upload never runs the program.
    EXPECT_FALSE(timer_armed(WindowMain, TimerRunAfterUpload));
}

TEST(E2eUpload, Attiny85GetsTheProgramByteByByteWithItsGap) {
    e2e::Board board({"--family", "attiny85"});
    ProgramRun run(SettingsWith(QStringLiteral("ATTiny85 chr delay = 5\n")));
    control_set_text(ControlDeviceType, "ATTiny85");
    ProgramRun::change(ControlDeviceType);
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    const std::shared_ptr<e2e::WriteRecord> record = e2e::TimeSerialWrites(board.port());
    ASSERT_TRUE(record);
    e2e::TerminalTap tap;
    board.call("record clear");
    const QString program = "10 PRINT \"TINY\"\n20 END\n";
    // As after an earlier upload that was stopped: this one still runs.
    ResetJob(Jobs().SourceUploadJob);
    Jobs().SourceUploadJob.abort->store(1);
    Upload("'target s\\attiny85\n" + program);

    ASSERT_TRUE(Printed(tap, "Time taken: ")) << tap.lines().join(u'|').toStdString();
    EXPECT_TRUE(ProgramRun::terminal_text().contains(QString::number(program.size()) + " byte sent"));
    ASSERT_TRUE(BoardGot(board, "RUN"));
    // The directive line was dropped; the rest arrived whole, written one
    // byte at a time with the gap after each.
    const std::string got = board.received();
    const size_t at = got.find("10 PRINT");
    ASSERT_NE(at, std::string::npos) << got;
    EXPECT_EQ(got.find("'target"), std::string::npos);
    EXPECT_EQ(got.substr(at, program.size()), program.toStdString());
    const std::vector<e2e::WriteRecord::Write> writes = record->writes();
    const int first = record->find("10 PRINT");
    ASSERT_GE(first, 0);
    ASSERT_GE(writes.size(), first + program.size());
    for (qsizetype i = 0; i < program.size(); ++i) {
        const e2e::WriteRecord::Write& w = writes[first + i];
        EXPECT_EQ(w.bytes, program.toLatin1().mid(i, 1)) << "byte " << i;
        if (i > 0) {
            EXPECT_GE(w.start_us - writes[first + i - 1].end_us, 5000) << "byte " << i;
        }
    }
}

TEST(E2eUpload, RefusalsSayWhyAndSendNothing) {
    e2e::Board board({"--family", "cmm2"});
    ProgramRun run(kSettings);
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    e2e::TerminalTap tap;
    board.call("record clear");
    // A CMM2 file name that would end the quoted name early.
    Upload("'onload cmm2 file/a\"b.bas\nPRINT 1\n");
    EXPECT_TRUE(Printed(tap, " Upload refused: the name holds a double quote", 2000)) << tap.lines().join(u'|').toStdString();
    Upload("");
    EXPECT_TRUE(tap.lines().contains("Nothing to load."));
    EXPECT_TRUE(board.received().empty()) << board.received();

    // A second upload while one runs is refused.
    Upload("'target s\\cmm2\n" + QString("PRINT 1\n").repeated(30));
    ASSERT_TRUE(JobRunning(Jobs().SourceUploadJob));
    Upload("'target s\\cmm2\nPRINT 2\n");
    EXPECT_TRUE(Printed(tap, " An upload is still running", 2000));
    // Esc stops it: the end key goes out, no RUN follows, the end says so.
    ProgramRun::click(ControlKeyEsc);
    ASSERT_TRUE(Printed(tap, "Time taken: "));
    EXPECT_TRUE(Printed(tap, " Upload aborted ", 2000));
    EXPECT_FALSE(timer_armed(WindowMain, TimerRunAfterUpload));
    EXPECT_TRUE(UploadEnded());
}

// The device check before an upload hears the board's answer: a WebMite
// behind a box that says picomite becomes the family, and the upload goes on.
TEST(E2eUpload, DeviceCheckBeforeTheUploadSetsTheBoardsFamily) {
    e2e::Board board({"--family", "webmite"});
    ProgramRun run(kSettings);
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    ASSERT_EQ(control_get_text(ControlDeviceType), "picomite");
    e2e::TerminalTap tap;
    board.call("record clear");
    Upload("PRINT \"CHECKED\"\n");
    ASSERT_TRUE(Printed(tap, "Time taken: ")) << tap.lines().join(u'|').toStdString();
    EXPECT_TRUE(UploadEnded());
    EXPECT_EQ(control_get_text(ControlDeviceType), "WEBmite");
    for (const QString& line : tap.lines()) EXPECT_FALSE(line.contains("is not a known device")) << line.toStdString();
    const std::string got = board.received();
    const size_t asked = got.find("PRINT MM.DEVICE$\r");
    ASSERT_NE(asked, std::string::npos) << got;
    EXPECT_NE(got.find("AUTOSAVE\r", asked), std::string::npos) << got;
    EXPECT_EQ(ProgramLines(board), QStringList({"PRINT \"CHECKED\""}));
}

TEST(E2eUpload, AnOnloadPortThatIsNotThereIsSaidAndChangesNoSetting) {
    ProgramRun run(kSettings);
    e2e::TerminalTap tap;
    const QString port = AppLink().settings->Comport, speed = AppLink().settings->SerialSpeed;
    Upload("'onload picomite comttyVELKGONE7:115200\nPRINT 1\n");
    EXPECT_TRUE(tap.lines().contains(" ttyVELKGONE7: The port is not there: check the name, or plug the board in "))
        << tap.lines().join(u'|').toStdString();
    EXPECT_EQ(AppLink().settings->Comport, port);
    EXPECT_EQ(AppLink().settings->SerialSpeed, speed);
}

TEST(E2eUpload, EncodeWritesABaeFileThatTheUploadDecodes) {
    ProgramRun run(kSettings);
    e2e::TerminalTap tap;
    ScriptedDialogs& dialogs = dialogs_use_scripted();
    const QString folder = run.data_folder();
    DialogAnswer save;
    save.text = folder + "game";  // no extension: ".bae" is added
    dialogs.answers = {save};
    Upload("'encode crunch\n' a comment\nPRINT   \"HI  THERE\"   ' greet\n");
    EXPECT_EQ(dialogs.seen.at(0).title, "Encoded file");
    EXPECT_TRUE(tap.lines().contains("Saving to " + folder + "game.bae"));
    EXPECT_TRUE(tap.lines().contains("Encoding completed."));
    QFile file(folder + "game.bae");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("VKHEX"));
    EXPECT_FALSE(bytes.contains("PRINT"));
    file.close();

    // The upload reads it back deciphered (then finds no port to connect to).
    Source().SourceText = ReadTextFile(folder + "game.bae");
    UploadSource();
    EXPECT_EQ(Source().SourceText, "PRINT \"HI  THERE\"\n");  // crunched, line end normalised
    EXPECT_TRUE(tap.lines().contains("Not connected!"));

    // The directive in capitals crunches as well.
    save.text = folder + "caps.bae";
    dialogs.answers = {save};
    Upload("'ENCODE CRUNCH\n' a comment\nPRINT   1   ' one\n");
    Source().SourceText = ReadTextFile(folder + "caps.bae");
    UploadSource();
    EXPECT_EQ(Source().SourceText, "PRINT 1\n");

    // A file that cannot be written says so instead of "Encoding completed.".
    const qsizetype before = tap.lines().size();
    save.text = folder + "no/such/folder/x.bae";
    dialogs.answers = {save};
    Upload("'encode\nPRINT 1\n");
    const QStringList after = tap.lines().mid(before);
    bool failed = false;
    for (const QString& l : after) failed = failed || l.contains("failed");
    EXPECT_TRUE(failed) << after.join(u'|').toStdString();
    EXPECT_FALSE(after.contains("Encoding completed."));

    // An empty passphrase writes the plain text and says so.
    AppSettings().EncodePassphrase.clear();
    save.text = folder + "plain.bae";
    dialogs.answers = {save};
    Upload("'encode\nPRINT 1\n");
    EXPECT_TRUE(tap.lines().contains("Encoding completed."));
    QFile plain(folder + "plain.bae");
    ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
    EXPECT_EQ(plain.readAll(), QByteArray("VKHEXPRINT 1\n\0\0", 15));
    bool said = false;
    for (const QString& l : tap.lines()) said = said || l.contains("plain text");
    EXPECT_TRUE(said);
}

namespace {
// The real program as a user starts it, with a home of its own.
struct VelkProcess {
    QProcess process;
    static QProcessEnvironment Env(const QString& home) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.insert("XDG_DATA_HOME", home + "/data");
        env.insert("XDG_RUNTIME_DIR", home);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        return env;
    }
    VelkProcess(const QString& home, const QStringList& args) {
        velk_test::EnsurePrivatePortsInf((home + "/data/Tarvex5/VELK.inf").toStdString());
        process.setProcessEnvironment(Env(home));
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(VELK_PROGRAM, args);
    }
    ~VelkProcess() {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(10000)) process.kill();
        }
    }
};

bool BoardRan(e2e::Board& board, const std::string& text) {
    const int64_t end = clock_ms() + kUploadWaitMs;
    while (clock_ms() < end) {
        std::string out;
        for (const e2e::RecordEntry& e : board.record())
            if (e.kind == "out") out += e.bytes;
        if (out.find(text + "\r\n") != std::string::npos) return true;
        QThread::msleep(50);
    }
    return false;
}

void WriteProgram(const QString& path, const QString& port, const QString& words) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("'target port\\" + port + ":115200 s\\picomite\nPRINT \"" + words + "\"\n").toUtf8());
}
}  // namespace

// Each name reaches VELK whole, double quotes and all: the start-up file and
// the handed-over file are uploaded, never their namesakes without quotes.
TEST(E2eUpload, StartUpFileAndHandedOverFileAreUploadedAndRun) {
    e2e::Board board({"--family", "picomite"}, "LINK");
    QTemporaryDir home;
    const QString one = home.path() + "/he said \"hi\".bas", two = home.path() + "/\"two\".bas";
    WriteProgram(one, board.port(), "HELLO FROM PROG ONE");
    WriteProgram(two, board.port(), "AND FROM PROG TWO");
    WriteProgram(home.path() + "/he said hi.bas", board.port(), "WRONG FILE ONE");
    WriteProgram(home.path() + "/two.bas", board.port(), "WRONG FILE TWO");

    VelkProcess first(home.path(), {one});
    ASSERT_TRUE(first.process.waitForStarted(5000));
    ASSERT_TRUE(BoardRan(board, "HELLO FROM PROG ONE"));
    EXPECT_NE(board.call("program").find("HELLO FROM PROG ONE"), std::string::npos);

    VelkProcess second(home.path(), {two});
    ASSERT_TRUE(second.process.waitForFinished(10000));
    EXPECT_EQ(second.process.exitCode(), 0);
    ASSERT_TRUE(BoardRan(board, "AND FROM PROG TWO"));
    const std::string program = board.call("program");
    EXPECT_NE(program.find("AND FROM PROG TWO"), std::string::npos) << program;
    EXPECT_EQ(program.find("HELLO FROM PROG ONE"), std::string::npos) << program;
    EXPECT_EQ(board.received().find("WRONG FILE"), std::string::npos);

    first.process.terminate();
    ASSERT_TRUE(first.process.waitForFinished(10000));
    EXPECT_EQ(first.process.exitCode(), 0);
}

// `velk a.bas` and, a moment later, `velk b.bas`: b comes while a has not yet
// been taken. Both reach the board, in the order started, b's upload only
// after a's end key and a's RUN. b's upload stops whatever runs as it
// starts, so whether a's program printed before b's Ctrl+C came is the
// board's timing: a's RUN is checked on the board's side, b's output too.
TEST(E2eUpload, TwoStartsAMomentApartUploadBothInTurn) {
    e2e::Board board({"--family", "picomite"}, "LINK");
    QTemporaryDir home;
    const QString a = home.path() + "/a.bas", b = home.path() + "/b.bas";
    WriteProgram(a, board.port(), "FROM A");
    WriteProgram(b, board.port(), "FROM B");

    VelkProcess first(home.path(), {a});
    ASSERT_TRUE(first.process.waitForStarted(5000));
    // It listens for other starts before its window stands.
    const QString socket = home.path() + "/velk-control-centre";
    for (int i = 0; i < 2000 && !QFileInfo::exists(socket); ++i) QThread::msleep(10);
    ASSERT_TRUE(QFileInfo::exists(socket));
    VelkProcess second(home.path(), {b});
    ASSERT_TRUE(second.process.waitForFinished(10000));
    EXPECT_EQ(second.process.exitCode(), 0);

    ASSERT_TRUE(BoardRan(board, "FROM B")) << board.received();
    const std::string got = board.received();
    const size_t aAt = got.find("PRINT \"FROM A\""), bAt = got.find("PRINT \"FROM B\"");
    ASSERT_NE(aAt, std::string::npos);
    ASSERT_NE(bAt, std::string::npos);
    const size_t aEnd = got.find('\x1a', aAt), bStart = got.rfind("AUTOSAVE", bAt);
    ASSERT_NE(aEnd, std::string::npos);
    ASSERT_NE(bStart, std::string::npos);
    EXPECT_LT(aEnd, bStart) << got;
    const size_t aRun = got.find("RUN", aEnd);
    EXPECT_LT(aRun, bStart) << got;
    EXPECT_NE(board.call("program").find("FROM B"), std::string::npos);

    first.process.terminate();
    ASSERT_TRUE(first.process.waitForFinished(10000));
    EXPECT_EQ(first.process.exitCode(), 0);
}

// A second start with a file that is neither a program nor firmware: the
// running program sends it to the board by XMODEM, which keeps the padding of
// the last block.
TEST(E2eUpload, HandedOverDataFileIsSentByXmodem) {
    e2e::Board board({"--family", "picomite"}, "LINK");
    QTemporaryDir home;
    const QString prog = home.path() + "/prog.bas", data = home.path() + "/data.bin";
    WriteProgram(prog, board.port(), "CONNECTED FOR DATA");
    QByteArray bytes(700, '\0');
    for (int i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    {
        QFile f(data);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    VelkProcess first(home.path(), {prog});
    ASSERT_TRUE(first.process.waitForStarted(5000));
    ASSERT_TRUE(BoardRan(board, "CONNECTED FOR DATA"));

    VelkProcess second(home.path(), {data});
    ASSERT_TRUE(second.process.waitForFinished(10000));
    EXPECT_EQ(second.process.exitCode(), 0);
    QByteArray on_board;
    const int64_t end = clock_ms() + 120000;
    while (clock_ms() < end && on_board.size() < 6 * 128) {
        QThread::msleep(100);
        const std::string reply = board.call("file A:/DATA.BIN");
        if (reply.find("\"ok\":true") != std::string::npos)
            on_board = QByteArray::fromStdString(simtest::unhex(simtest::json_text(reply, "hex")));
    }
    ASSERT_EQ(on_board.size(), 6 * 128);
    EXPECT_EQ(on_board.left(bytes.size()), bytes);
    EXPECT_NE(board.received().find("XMODEM RECEIVE \"data.bin\""), std::string::npos);

    first.process.terminate();
    ASSERT_TRUE(first.process.waitForFinished(10000));
    EXPECT_EQ(first.process.exitCode(), 0);
}

TEST(E2eUpload, AutosaveUploadUsesTheFamilysOwnStartAndEndKey) {
    e2e::Board board({"--family", "cmm2"});
    ProgramRun run(kSettings);
    control_set_text(ControlDeviceType, "CMM2");
    ProgramRun::change(ControlDeviceType);
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    e2e::TerminalTap tap;
    board.call("record clear");
    // The CMM2 row ends with "\027[12~": ESC and the rest of the key. The
    // store's worker types it in; here the test thread does.
    const std::optional<AutosaveJob> job = PrepareAutosaveUpload("PRINT \"STORED\"\n");
    ASSERT_TRUE(job);
    EXPECT_TRUE(AutosaveUpload(AppLink(), *job, nullptr));
    EXPECT_NE(board.received().find("autosave\r"), std::string::npos) << board.received();
    EXPECT_NE(board.received().find("\x1b[12~\r"), std::string::npos) << board.received();
    EXPECT_TRUE(Printed(tap, "Upload completed", 2000));
    EXPECT_EQ(ProgramLines(board), QStringList({"PRINT \"STORED\""}));

    // No family row for the box: nothing is sent.
    AppSettings().FamilyList.clear();
    board.call("record clear");
    EXPECT_FALSE(PrepareAutosaveUpload("PRINT 1\n"));
    EXPECT_TRUE(tap.lines().contains(" Unknown device family "));
    EXPECT_TRUE(board.received().empty()) << board.received();
}

// A board that refuses AUTOSAVE only after a while (a slow board, a slow
// network) gets at most the line being typed at its prompt, never a second
// one, and no RUN; the flash store's typing stops the same way.
TEST(E2eUpload, ALateRefusalGetsNoSecondLineAndNoRun) {
    const QString program = "PRINT \"first\"\nKILL \"precious.dat\"\nFLASH ERASE ALL\nPRINT \"last\"\n";
    for (const char* delay : {"400", "1000"}) {
        SCOPED_TRACE(delay);
        e2e::Board board({"--family", "picomite", "--refuse-autosave", "--refuse-autosave-delay", delay});
        ProgramRun run(kSettings);
        ASSERT_TRUE(e2e::ConnectSerial(board.port()));
        e2e::TerminalTap tap;
        board.call("put A:/precious.dat 4B454550");
        board.call("record clear");
        Upload(program);
        ASSERT_TRUE(Printed(tap, " Upload stopped: the board refused AUTOSAVE: Error : Syntax"))
            << tap.lines().join(u'|').toStdString();
        EXPECT_TRUE(UploadEnded());
        EXPECT_FALSE(timer_armed(WindowMain, TimerRunAfterUpload));
        const std::string got = board.received();
        const size_t start = got.find("AUTOSAVE\r");
        ASSERT_NE(start, std::string::npos) << got;
        const std::string after = got.substr(start);
        EXPECT_EQ(after.find("KILL"), std::string::npos) << after;
        EXPECT_EQ(after.find("FLASH"), std::string::npos) << after;
        EXPECT_EQ(after.find("RUN"), std::string::npos) << after;
        EXPECT_NE(after.find('\x03'), std::string::npos) << after;
        EXPECT_NE(board.call("file A:/precious.dat").find("\"ok\":true"), std::string::npos);

        // The flash store's typing (on its worker; here the test thread).
        board.call("record clear");
        const std::optional<AutosaveJob> job = PrepareAutosaveUpload(program);
        ASSERT_TRUE(job);
        EXPECT_FALSE(AutosaveUpload(AppLink(), *job, nullptr));
        EXPECT_TRUE(Printed(tap, " Upload stopped: the board refused ", 2000)) << tap.lines().join(u'|').toStdString();
        EXPECT_EQ(board.received().find("KILL"), std::string::npos) << board.received();
        EXPECT_EQ(board.received().find("FLASH"), std::string::npos) << board.received();
    }
}

// Boards whose lines end otherwise than CR LF: CR CR LF (an interpreter on a
// pseudo-terminal) or CR alone. A refusal of AUTOSAVE gets no program line
// at all, neither from the upload nor from the flash store's typing; a board
// that takes the program has answered every line and gets its RUN.
TEST(E2eUpload, OtherLineEndsStillTellARefusalFromAnEcho) {
    const QString program = "PRINT \"LEAKED\"; 6*7\nKILL \"precious.dat\"\nPRINT \"last\"\n";
    for (const char* ends : {"crcrlf", "cr"}) {
        SCOPED_TRACE(ends);
        {
            e2e::Board board({"--family", "picomite", "--line-ends", ends, "--refuse-autosave"});
            ProgramRun run(kSettings);
            ASSERT_TRUE(e2e::ConnectSerial(board.port()));
            e2e::TerminalTap tap;
            board.call("record clear");
            Upload(program);
            ASSERT_TRUE(Printed(tap, " Upload stopped: the board refused AUTOSAVE: Error : Syntax"))
                << tap.lines().join(u'|').toStdString();
            EXPECT_TRUE(UploadEnded());
            EXPECT_FALSE(timer_armed(WindowMain, TimerRunAfterUpload));
            const std::string got = board.received();
            const size_t start = got.find("AUTOSAVE\r");
            ASSERT_NE(start, std::string::npos) << got;
            EXPECT_EQ(got.find("PRINT", start), std::string::npos) << got;
            EXPECT_EQ(got.find("KILL", start), std::string::npos) << got;

            board.call("record clear");
            const std::optional<AutosaveJob> job = PrepareAutosaveUpload(program);
            ASSERT_TRUE(job);
            EXPECT_FALSE(AutosaveUpload(AppLink(), *job, nullptr));
            EXPECT_TRUE(Printed(tap, " Upload stopped: the board refused AUTOSAVE", 2000))
                << tap.lines().join(u'|').toStdString();
            EXPECT_EQ(board.received().find("PRINT"), std::string::npos) << board.received();
        }
        {
            e2e::Board board({"--family", "picomite", "--line-ends", ends});
            ProgramRun run(kSettings);
            ASSERT_TRUE(e2e::ConnectSerial(board.port()));
            e2e::TerminalTap tap;
            Upload("PRINT \"first\"\n\nPRINT \"third\"\n");
            ASSERT_TRUE(Printed(tap, "Time taken: ")) << tap.lines().join(u'|').toStdString();
            EXPECT_TRUE(UploadEnded());
            for (const QString& l : tap.lines()) EXPECT_FALSE(l.contains("stopped answering")) << l.toStdString();
            EXPECT_EQ(ProgramLines(board), QStringList({"PRINT \"first\"", "", "PRINT \"third\""}));
            EXPECT_TRUE(BoardGot(board, "RUN\r"));
        }
    }
}

// A program file that ends in an editor's Ctrl+Z end-of-file mark uploads
// whole and runs; a key inside a program (ESC of a function key, Ctrl+C) is
// refused with its line before any byte goes to the board.
TEST(E2eUpload, AnEndOfFileMarkIsDroppedAndAKeyInsideIsRefused) {
    e2e::Board board({"--family", "picomite"});
    ProgramRun run(kSettings);
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    e2e::TerminalTap tap;
    Upload("PRINT \"ONE\"\r\nPRINT \"TWO\"\r\nPRINT \"THREE\"\r\n\x1a");
    ASSERT_TRUE(Printed(tap, "Time taken: ")) << tap.lines().join(u'|').toStdString();
    EXPECT_TRUE(UploadEnded());
    EXPECT_EQ(ProgramLines(board), QStringList({"PRINT \"ONE\"", "PRINT \"TWO\"", "PRINT \"THREE\""}));
    EXPECT_TRUE(BoardSent(board, "THREE\r\n"));
    for (const QString& l : tap.lines()) EXPECT_FALSE(l.contains("Upload failed")) << l.toStdString();

    board.call("record clear");
    Upload("PRINT 1\nPRINT \"\x1b[12~\"\nKILL \"precious.dat\"\n");
    EXPECT_TRUE(Printed(tap, " Upload refused: line 2 holds ESC, which the board takes as a key", 2000))
        << tap.lines().join(u'|').toStdString();
    EXPECT_FALSE(JobRunning(Jobs().SourceUploadJob));
    // The flash store's typing refuses the same.
    EXPECT_FALSE(PrepareAutosaveUpload("A=1\nB=2\x03\n"));
    EXPECT_TRUE(Printed(tap, " Upload refused: line 2 holds Ctrl+C, which the board takes as a key", 2000))
        << tap.lines().join(u'|').toStdString();
    // Both refusals came before any byte.
    EXPECT_TRUE(board.received().empty()) << board.received();
}

// A program is typed into AUTOSAVE in the code page it is sent in, where the
// typographic signs of a text from a web page are bytes 0x80-0x9F: MMBasic's
// cursor and function keys. ’ (0x92) would save the program up to it and run
// it, ‘ (0x91) save it cut there; the rest would go to the prompt. Such a
// program is refused with its line and character before its first byte;
// é and ° (from 0xA0 up) and plain text are uploaded as they are.
TEST(E2eUpload, KeyCodesOfTheCodePageInAProgramAreRefusedBeforeItsFirstByte) {
    e2e::Board board({"--family", "picomite"});
    ProgramRun run(kSettings);
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    e2e::TerminalTap tap;
    const struct {
        const char16_t* character;
        const char* verdict;  // after "which the board "; "" = uploaded
        std::string program;  // the lines the board then holds, CR-separated
    } cases[] = {
        {u"\u2019", "takes as the F2 key", {}},
        {u"\u2018", "takes as the F1 key", {}},
        {u"\u201C", "takes as the F3 key", {}},
        {u"\u201D", "takes as the F4 key", {}},
        {u"\u2013", "takes as the F6 key", {}},
        {u"\u2014", "takes as the F7 key", {}},
        {u"\u2026", "leaves out of the program", {}},
        {u"\u20AC", "takes as the up arrow key", {}},
        {u"\u00E9", "", "PRINT \"ONE\"\rPRINT \"TWO\"\r' it\xE9s a note\rPRINT \"THREE\""},
        {u"\u00B0", "", "PRINT \"ONE\"\rPRINT \"TWO\"\r' it\xB0s a note\rPRINT \"THREE\""},
        {u"'", "", "PRINT \"ONE\"\rPRINT \"TWO\"\r' it's a note\rPRINT \"THREE\""},
    };
    for (const auto& c : cases) {
        const QString character = QString::fromUtf16(c.character);
        SCOPED_TRACE(character.toStdString());
        ASSERT_TRUE(ProgramRun::pump_until([] { return !AppLink().owner.Held(); }, kUploadWaitMs));
        board.call("record clear");
        board.call("put A:/precious.dat 4B454550");
        const qsizetype before = tap.lines().size();
        const QString program =
            "PRINT \"ONE\"\nPRINT \"TWO\"\n' it" + character + "s a note\nPRINT \"THREE\"\nKILL \"precious.dat\"\n";
        Upload(program);
        if (*c.verdict) {
            const QString refusal = " Upload refused: line 3 holds " + character + ", which the board " + c.verdict + u' ';
            EXPECT_TRUE(Printed(tap, refusal, 2000)) << tap.lines().mid(before).join(u'|').toStdString();
            EXPECT_FALSE(JobRunning(Jobs().SourceUploadJob));
            // The flash store's typing refuses the same.
            EXPECT_FALSE(PrepareAutosaveUpload(program));
            EXPECT_EQ(tap.lines().mid(before).count(refusal), 2) << tap.lines().mid(before).join(u'|').toStdString();
            EXPECT_TRUE(board.received().empty()) << board.received();
            EXPECT_NE(board.call("file A:/precious.dat").find("\"ok\":true"), std::string::npos);
            continue;
        }
        ASSERT_TRUE(Printed(tap, "Time taken: ")) << tap.lines().mid(before).join(u'|').toStdString();
        EXPECT_TRUE(UploadEnded());
        std::string lines;
        for (const std::string& l : simtest::json_list(board.call("program"), "lines")) lines += l + '\r';
        EXPECT_EQ(lines, c.program + "\rKILL \"precious.dat\"\r");
    }
}

// With a full disk the board answers the end key with its error; the
// program's own last line, echoed late by a slow board, says "Saved": the
// upload failed and nothing is run.
TEST(E2eUpload, SavedInTheProgramsOwnEchoIsNoSave) {
    // 1200 baud: each echo takes longer than the line delay, so the last
    // one comes after the end key.
    e2e::Board board({"--family", "picomite", "--disk-full", "--baud", "1200"});
    ProgramRun run(SettingsWith("Use line delay on Autosave = 1\n"));
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    e2e::TerminalTap tap;
    board.call("record clear");
    Upload("PRINT \"first line of a few\"\nPRINT \"second line of a few\"\nPRINT \"Saved 99 bytes\"\n");
    ASSERT_TRUE(Printed(tap, "Time taken: ")) << tap.lines().join(u'|').toStdString();
    EXPECT_TRUE(Printed(tap, " Upload failed: the board did not save the program (Error : Disk full)", 2000))
        << tap.lines().join(u'|').toStdString();
    for (const QString& l : tap.lines()) EXPECT_FALSE(l.startsWith("Upload completed")) << l.toStdString();
    EXPECT_TRUE(UploadEnded());
    EXPECT_FALSE(timer_armed(WindowMain, TimerRunAfterUpload));
    EXPECT_EQ(board.received().find("RUN\r"), std::string::npos) << board.received();
}

TEST(HandOverKinds, ExtensionsMatchWholeWordsOfTheTextTypes) {
    const QString types = QStringLiteral("bas txt inc");
    EXPECT_EQ(ClassifyHandOver("/w/prog.BAS", types), HandOverKind::Program);
    EXPECT_EQ(ClassifyHandOver("/w/fw.uf2", types), HandOverKind::Firmware);
    // "s" and "as" are inside "bas" but are not among the types.
    EXPECT_EQ(ClassifyHandOver("/w/data.s", types), HandOverKind::SendFile);
    EXPECT_EQ(ClassifyHandOver("/w/data.as", types), HandOverKind::SendFile);
    EXPECT_EQ(ClassifyHandOver("/w/noext", types), HandOverKind::SendFile);
}
