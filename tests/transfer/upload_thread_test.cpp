// The program-upload thread against a scripted board: start command, lines
// paced by their echo or a fixed delay, end key, the wait for "Saved", the
// progress messages, abort, and a "command" board's confirmed lines.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "link_test_util.h"
#include "link/pump.h"
#include "platform/events.h"
#include "platform/gui/dialogs.h"
#include "platform/jobs.h"
#include "transfer/transfer_ids.h"
#include "transfer/upload_thread.h"

namespace {

// Until the main loop has taken every queued event (the worker never waits
// for it, and a newer progress line replaces a queued one).
void AwaitQueueTaken() {
    for (int i = 0; i < 20000 && event_queue().size() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Plays the board: echoes every write, answers the end key with "Saved".
struct FakeBoard {
    std::shared_ptr<FakeWire> wire;
    QByteArray terminator;
    QByteArray saved = "\r\nSaved 99 bytes\r\n> ";
    std::function<bool(const QByteArray&)> echoes = [](const QByteArray&) { return true; };
    std::function<void(const QByteArray&)> seen;
    // Answers only once the main loop has taken what the worker posted, so
    // that it sees every progress line.
    bool paced = false;

    FakeBoard(Link& link, const QByteArray& end) : wire(InstallFake(link)), terminator(end) {
        wire->on_write = [this](FakeWire& w, const QByteArray& bytes) {
            if (paced) AwaitQueueTaken();
            if (seen) seen(bytes);
            if (bytes == terminator)
                w.incoming += saved;
            else if (echoes(bytes))
                w.incoming += bytes;
        };
    }
};

// The main loop's side: takes the thread's events until its end event,
// running GUI calls and keeping the messages.
struct MainLoop {
    std::mutex m;
    std::condition_variable cv;
    QStringList messages;
    int ended = -1;   // the end event's UploadEnd
    QString why;      // and its reason
    int elapsed = -1; // and its time taken
    MainLoop() {
        event_queue().clear();
        event_queue().set_waker([this] {
            std::lock_guard lock(m);
            cv.notify_all();
        });
    }
    ~MainLoop() { event_queue().set_waker({}); }
    bool run_until_done(int limit_ms = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        for (;;) {
            ShellEvent e;
            while (event_queue().take(e)) {
                if (e.code == EventGuiCall && e.call) e.call();
                if (e.code == EventUploadProgress) messages << e.text;
                if (e.code == EventUploadDone) {
                    ended = e.type;
                    why = e.text;
                    elapsed = e.data.toInt();
                    return true;
                }
                e = ShellEvent();
            }
            std::unique_lock lock(m);
            if (cv.wait_until(lock, end) == std::cv_status::timeout && event_queue().size() == 0) return false;
        }
    }
};

struct Upload {
    Link link;
    TransferJob job;
    UploadRun run;
    Upload() {
        LinkInit(link, 16384);
        ResetJob(job);
        run.link = &link;
        run.abort = job.abort;
        run.command = "AUTOSAVE";
        run.terminator = "\x1a";
    }
    // Starts the thread as the front end does (the pump paused first) and
    // plays the main loop until it ends.
    bool go(MainLoop& loop) {
        PumpPause(link);
        job.thread = thread_create([r = run] { UploadSourceThread(r); });
        const bool done = loop.run_until_done();
        EXPECT_TRUE(thread_wait(job.thread, 5000));
        EXPECT_EQ(link.PumpPaused.load(), 0);
        EXPECT_FALSE(LinkReaderIsOther(link));
        return done;
    }
};

QString Program(int lines) {
    QString t;
    for (int i = 1; i <= lines; ++i) t += QStringLiteral("PRINT %1\n").arg(i);
    return t;
}

QByteArray Lines(int lines) {
    QByteArray t;
    for (int i = 1; i <= lines; ++i) t += QByteArray("PRINT ") + QByteArray::number(i) + "\r\n";
    return t;
}

TEST(UploadThread, EachFamilysStartCommandLinesEndKeyAndSaved) {
    struct Case {
        const char* name;
        QString command;
        QByteArray terminator;
    } cases[] = {
        {"micromite", "AUTOSAVE", "\x1a"},
        {"maximite", "AUTO", "\x03"},
        {"cmm2", "AUTOSAVE \"demo.bas\"", "\x1b[12~"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedVirtualClock clock;
        Upload u;
        FakeBoard board(u.link, c.terminator);
        board.paced = true;
        u.run.command = c.command;
        u.run.terminator = QString::fromLatin1(c.terminator);
        u.run.source = "'TARVEX!!! marker\r\n" + Program(25);
        MainLoop loop;
        ASSERT_TRUE(u.go(loop));
        EXPECT_EQ(board.wire->written(), c.command.toLatin1() + "\r\n" + Lines(25) + c.terminator);
        ASSERT_EQ(loop.messages.size(), 5) << loop.messages.join(u'|').toStdString();
        EXPECT_EQ(loop.messages[0], c.command + "\r\n");
        EXPECT_EQ(loop.messages.mid(1, 3), QStringList({"Progress: 1/25", "Progress: 10/25", "Progress: 20/25"}));
        EXPECT_EQ(loop.messages[4], "Upload completed 1\r\n\r\nSaved 99 bytes\r\n> ");
        EXPECT_EQ(loop.ended, UploadEndConfirmed);
    }
}

// A window that takes nothing while the board is readied and the program
// goes (a long handler, a modal box) holds up neither the lines nor the end:
// the queue then holds the notice's opening, each message in order, only the
// latest progress line, the pump's resume and the end event last.
TEST(UploadThread, FinishesWhileTheWindowTakesNothing) {
    ScopedVirtualClock clock;
    Upload u;
    FakeBoard board(u.link, "\x1a");
    board.seen = [&board](const QByteArray& b) {
        if (b == "\x03") board.wire->incoming += "\r\n> ";
    };
    UploadPrepare prep;
    prep.noNew = true;
    auto noticeShown = std::make_shared<bool>(false);
    prep.showNotice = [noticeShown] { *noticeShown = true; };
    u.run.prepare = prep;
    u.run.source = Program(45);
    event_queue().set_waker({});
    event_queue().clear();
    PumpPause(u.link);
    u.job.thread = thread_create([r = u.run] { UploadSourceThread(r); });
    const bool finished = thread_wait(u.job.thread, 20000);
    if (!finished) {
        u.job.abort->store(1);
        thread_wait(u.job.thread, 5000);
    }
    ASSERT_TRUE(finished) << "the worker waited for the window";
    EXPECT_EQ(board.wire->written(), QByteArray("\x03\x03\x03") + "AUTOSAVE\r\n" + Lines(45) + "\x1a");

    QStringList got;
    ShellEvent e;
    while (event_queue().take(e)) {
        if (e.code == EventUploadProgress) got << e.text;
        if (e.code == EventGuiCall) {
            EXPECT_EQ(u.link.PumpPaused.load(), 1) << "the pump resumed before the messages were shown";
            const bool shown = *noticeShown;
            e.call();
            got << (!shown && *noticeShown ? "(notice)" : "(call)");
        }
        if (e.code == EventUploadDone) got << QStringLiteral("(end %1)").arg(e.type);
        e = ShellEvent();
    }
    EXPECT_EQ(got, QStringList({"(notice)", "AUTOSAVE\r\n", "Progress: 40/45",
                                "Upload completed 1\r\n\r\nSaved 99 bytes\r\n> ", "(call)",
                                QStringLiteral("(end %1)").arg(UploadEndConfirmed)}));
    EXPECT_EQ(u.link.PumpPaused.load(), 0);
}

TEST(UploadThread, PacingAndWhatEndsTheWaits) {
    {
        SCOPED_TRACE("a line without echo is given up after its limit; the next follows");
        ScopedVirtualClock clock;
        Upload u;
        FakeBoard board(u.link, "\x1a");
        board.echoes = [](const QByteArray& b) { return b != "PRINT 2\r\n"; };
        u.run.source = Program(3);
        MainLoop loop;
        ASSERT_TRUE(u.go(loop));
        EXPECT_EQ(board.wire->written(), "AUTOSAVE\r\n" + Lines(3) + "\x1a");
        std::lock_guard lock(board.wire->m);
        EXPECT_GE(board.wire->write_times[3] - board.wire->write_times[2], ReplyPollsLineFeed * ReplyPollMs);
        EXPECT_LT(board.wire->write_times[2] - board.wire->write_times[1], 100);
    }
    {
        SCOPED_TRACE("fixed line delay: no echo needed, each line waits LineDelay");
        ScopedVirtualClock clock;
        Upload u;
        FakeBoard board(u.link, "\x1a");
        board.echoes = [](const QByteArray& b) { return b == "AUTOSAVE\r\n"; };
        u.run.useLineDelay = true;
        u.run.lineDelay = 150;
        u.run.removeIndents = true;
        u.run.source = "  A=1\n\tB=2";
        MainLoop loop;
        ASSERT_TRUE(u.go(loop));
        EXPECT_EQ(board.wire->written(), "AUTOSAVE\r\nA=1\r\nB=2\r\n\x1a");
        std::lock_guard lock(board.wire->m);
        EXPECT_GE(board.wire->write_times[2] - board.wire->write_times[1], 150);
        EXPECT_EQ(loop.messages.value(1), "Progress: 1/2");
    }
    {
        SCOPED_TRACE("\"saved\" in lower case is not the board's answer: all polls are made, and it failed");
        ScopedVirtualClock clock;
        Upload u;
        FakeBoard board(u.link, "\x1a");
        board.saved = "\r\nsaved\r\n> ";
        u.run.source = "A=1";  // one line without LF
        MainLoop loop;
        const int64_t start = clock_ms();
        ASSERT_TRUE(u.go(loop));
        EXPECT_GE(clock_ms() - start, SavedPolls * SavedPollMs);
        EXPECT_EQ(loop.messages.value(1), "Progress: 1/1");
        for (const QString& m : loop.messages) EXPECT_FALSE(m.startsWith("Upload completed")) << m.toStdString();
        EXPECT_EQ(loop.ended, UploadEndFailed);
    }
}

// Ctrl+C leaves AUTOSAVE without saving: the board keeps no half program.
TEST(UploadThread, AbortSendsCtrlCAndEndsWithoutCompletion) {
    ScopedVirtualClock clock;
    Upload u;
    FakeBoard board(u.link, "\x1a");
    auto abort = u.job.abort;
    board.seen = [abort](const QByteArray& b) {
        if (b == "PRINT 7\r\n") abort->store(1);
    };
    u.run.source = Program(20);
    MainLoop loop;
    ASSERT_TRUE(u.go(loop));
    EXPECT_EQ(board.wire->written(), "AUTOSAVE\r\n" + Lines(7) + "\x03");
    for (const QString& m : loop.messages) EXPECT_FALSE(m.startsWith("Upload completed"));
}

// A slow board: what it still sends of a line when the worker would stop
// reading is read with it, so that no end of the board's line reaches the
// terminal after the upload's own lines. The answer to the end key is taken
// up to the end of its "Saved" line; an abort takes the rest of the echo of
// the line typed last before its Ctrl+C.
TEST(UploadThread, ASlowBoardsLineIsReadToItsEnd) {
    {
        SCOPED_TRACE("the rest of the Saved line comes late");
        ScopedVirtualClock clock;
        Upload u;
        FakeBoard board(u.link, "\x1a");
        board.saved = "\r\nSaved";
        board.seen = [&board](const QByteArray& b) {
            if (b == "\x1a") board.wire->scheduled.emplace_back(clock_ms() + 100, " 99 bytes\r\n");
        };
        u.run.source = Program(3);
        MainLoop loop;
        ASSERT_TRUE(u.go(loop));
        EXPECT_EQ(loop.messages.value(loop.messages.size() - 1).toStdString(),
                  "Upload completed 1\r\n\r\nSaved 99 bytes\r\n");
        EXPECT_EQ(loop.ended, UploadEndConfirmed);
    }
    {
        SCOPED_TRACE("an abort while the echo of the last line is still coming");
        ScopedVirtualClock clock;
        Upload u;
        FakeBoard board(u.link, "\x1a");
        board.echoes = [](const QByteArray& b) { return b != "PRINT 7\r\n" && b != "\x03"; };
        auto abort = u.job.abort;
        auto restDue = std::make_shared<int64_t>(0);
        board.seen = [&board, abort, restDue](const QByteArray& b) {
            if (b != "PRINT 7\r\n") return;
            abort->store(1);
            board.wire->incoming += "PRI";
            *restDue = clock_ms() + 200;
            board.wire->scheduled.emplace_back(*restDue, "NT 7\r\n");
        };
        u.run.source = Program(20);
        MainLoop loop;
        ASSERT_TRUE(u.go(loop));
        EXPECT_EQ(board.wire->written(), "AUTOSAVE\r\n" + Lines(7) + "\x03");
        std::lock_guard lock(board.wire->m);
        EXPECT_TRUE(board.wire->scheduled.empty());
        EXPECT_TRUE(board.wire->incoming.isEmpty()) << board.wire->incoming.toStdString();
        EXPECT_GE(board.wire->write_times.back(), *restDue);
    }
}

// A board that refuses the start command, goes away, stops answering or
// cannot save: the upload stops there, says why, and never counts as done.
TEST(UploadThread, StopsAndSaysWhyWhenTheBoardDoesNotTakeTheProgram) {
    struct Case {
        const char* name;
        QByteArray startReply;  // after the echo of AUTOSAVE
        int silentFrom;         // the first line without echo (0: all echoed)
        int goneAt;             // the line whose write finds the board gone (0: never)
        QByteArray saved;       // the answer to the end key
        QByteArray written;
        QString why;
        QString command = "AUTOSAVE";
        QByteArray terminator = "\x1a";
    } cases[] = {
        {"refused", "Error : Syntax\r\n> ", 0, 0, "", "AUTOSAVE\r\n\x03",
         "Upload stopped: the board refused AUTOSAVE: Error : Syntax"},
        // Not in AUTOSAVE, without an error: what it said is quoted, and no
        // program line went out.
        {"prompt_after_the_start", "> ", 0, 0, "", "AUTOSAVE\r\n\x03",
         "Upload stopped: the board answered AUTOSAVE with its prompt"},
        {"output_after_the_start", "\x1b[0mMMBasic 6.00\r\n> ", 0, 0, "", "AUTOSAVE\r\n\x03",
         "Upload stopped: the board answered AUTOSAVE with: MMBasic 6.00"},
        {"stops_answering", "", 6, 0, "", "AUTOSAVE\r\n" + Lines(8) + "\x03",
         "Upload failed after line 5 of 20: the board stopped answering"},
        {"unplugged", "", 0, 5, "", "AUTOSAVE\r\n" + Lines(5),
         "Upload failed after line 4 of 20: the board is gone"},
        // Without "Saved" the board may still be in AUTOSAVE: Ctrl+C leaves
        // it, except after AUTO's own end key Ctrl+C.
        {"disk_full", "", 0, 0, "\r\nError : Disk full\r\n> ", "AUTOSAVE\r\n" + Lines(20) + "\x1a\x03",
         "Upload failed: the board did not save the program (Error : Disk full)"},
        {"no_saved", "", 0, 0, "", "AUTOSAVE\r\n" + Lines(20) + "\x1a\x03",
         "Upload failed: the board did not save the program"},
        {"no_saved_auto", "", 0, 0, "", "AUTO\r\n" + Lines(20) + "\x03",
         "Upload failed: the board did not save the program", "AUTO", "\x03"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedVirtualClock clock;
        Upload u;
        u.run.command = c.command;
        u.run.terminator = QString::fromLatin1(c.terminator);
        FakeBoard board(u.link, c.terminator);
        board.saved = c.saved;
        const int silentFrom = c.silentFrom;
        board.echoes = [silentFrom](const QByteArray& b) {
            return silentFrom == 0 || !b.startsWith("PRINT ") || b.mid(6).chopped(2).toInt() < silentFrom;
        };
        const QByteArray startReply = c.startReply;
        const QByteArray gone = c.goneAt ? "PRINT " + QByteArray::number(c.goneAt) + "\r\n" : QByteArray();
        board.seen = [&board, startReply, gone](const QByteArray& b) {
            if (b == "AUTOSAVE\r\n" && !startReply.isEmpty()) board.wire->incoming += b + startReply;
            if (!gone.isEmpty() && b == gone) board.wire->failed = true;
        };
        if (!c.startReply.isEmpty()) board.echoes = [](const QByteArray& b) { return b != "AUTOSAVE\r\n"; };
        u.run.source = Program(20);
        MainLoop loop;
        ASSERT_TRUE(u.go(loop));
        EXPECT_EQ(board.wire->written(), c.written);
        EXPECT_EQ(loop.ended, UploadEndFailed);
        EXPECT_EQ(loop.why, c.why) << loop.why.toStdString();
        for (const QString& m : loop.messages) EXPECT_FALSE(m.startsWith("Upload completed")) << m.toStdString();
    }
}

// Every reply of the upload is checked: a refusal that comes late stands
// where the first line's echo was due and stops the upload before a second
// line can run at the prompt; a "Saved" in the program's own late echo is
// not the board's save.
TEST(UploadThread, LateRefusalsAndEchoedSavesStopTheUpload) {
    const QString savedLine = "PRINT \"Saved 99 bytes\"";
    const QByteArray lastLine = savedLine.toLatin1() + "\r\n";
    struct Case {
        const char* name;
        int refusalMs;      // AUTOSAVE's refusal comes this late (0: it takes the program)
        bool useLineDelay;
        QByteArray written;
        QString why;
    } cases[] = {
        {"refused_400ms_late", 400, false, "AUTOSAVE\r\nPRINT 1\r\n\x03",
         "Upload stopped: the board refused AUTOSAVE: Error : Syntax"},
        {"refused_1s_late", 1000, false, "AUTOSAVE\r\nPRINT 1\r\n\x03",
         "Upload stopped: the board refused AUTOSAVE: Error : Syntax"},
        {"refused_1s_late_line_delay", 1000, true, "AUTOSAVE\r\nPRINT 1\r\n\x03",
         "Upload stopped: the board refused AUTOSAVE: Error : Syntax"},
        {"saved_in_the_late_echo", 0, false, "AUTOSAVE\r\n" + Lines(19) + lastLine + "\x1a\x03",
         "Upload failed: the board did not save the program (Error : Disk full)"},
        {"saved_in_the_late_echo_line_delay", 0, true, "AUTOSAVE\r\n" + Lines(19) + lastLine + "\x1a\x03",
         "Upload failed: the board did not save the program (Error : Disk full)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedVirtualClock clock;
        Upload u;
        std::shared_ptr<FakeWire> wire = InstallFake(u.link);
        const int refusalMs = c.refusalMs;
        wire->on_write = [refusalMs, lastLine](FakeWire& w, const QByteArray& bytes) {
            if (bytes == "AUTOSAVE\r\n") {
                w.incoming += bytes;
                // A busy board: what is typed meanwhile waits for its prompt.
                if (refusalMs > 0) w.scheduled.emplace_back(clock_ms() + refusalMs, "Error : Syntax\r\n> ");
            } else if (refusalMs > 0) {
            } else if (bytes == lastLine) {
                // Its echo comes late, with the board's answer to the end key.
            } else if (bytes == "\x1a") {
                w.incoming += lastLine + "\r\nError : Disk full\r\n> ";
            } else {
                w.incoming += bytes;
            }
        };
        u.run.useLineDelay = c.useLineDelay;
        u.run.source = Program(19) + savedLine + "\n";
        MainLoop loop;
        ASSERT_TRUE(u.go(loop));
        EXPECT_EQ(wire->written(), c.written);
        EXPECT_EQ(loop.ended, UploadEndFailed);
        EXPECT_EQ(loop.why, c.why) << loop.why.toStdString();
        for (const QString& m : loop.messages) EXPECT_FALSE(m.startsWith("Upload completed")) << m.toStdString();
    }
}

TEST(UploadThread, CommandBoardConfirmsEveryLineAndFollowsItsDirectives) {
    ScopedVirtualClock clock;
    Upload u;
    FakeBoard board(u.link, "never");
    u.run.commandBoard = true;
    u.run.command.clear();
    u.run.terminator.clear();
    u.run.now = [] { return int64_t(1718000000); };
    u.run.source =
        "'onload command\n'echo hello there\nPRINT 1\n\n'nap 3\n'settime\n'reconnect 2 comttyUSB4:9600\nSKIP ME\n"
        "CANCEL HERE\nNEVER SENT\n";
    auto asked = std::make_shared<QStringList>();
    auto gui_thread = std::this_thread::get_id();
    auto on_gui = std::make_shared<bool>(true);
    auto abort = u.job.abort;
    u.run.askLine = [=](const QString& line) {
        auto answer = std::make_shared<int>(AnswerCancel);
        RunOnGuiThread(
            [=] {
                *on_gui = *on_gui && std::this_thread::get_id() == gui_thread;
                asked->append(line);
                *answer = line == "SKIP ME" ? AnswerNo : line == "CANCEL HERE" ? AnswerCancel : AnswerYes;
            },
            abort.get());
        return *answer;
    };
    auto reconnects = std::make_shared<QStringList>();
    int64_t begin_at = 0, end_at = 0;
    u.run.reconnectBegin = [&](const std::optional<QString>& port) {
        begin_at = clock_ms();
        reconnects->append(port.value_or("none"));
        return QStringLiteral("ttyACM0");
    };
    u.run.reconnectEnd = [&](const QString& previous) {
        end_at = clock_ms();
        reconnects->append(previous);
    };
    MainLoop loop;
    const int64_t start = clock_ms();
    ASSERT_TRUE(u.go(loop));
    EXPECT_GE(clock_ms() - start, 3000 + 2000);  // 'nap 3 and 'reconnect 2

    EXPECT_TRUE(*on_gui);
    EXPECT_EQ(*asked, QStringList({"'onload command", "'echo hello there", "PRINT 1", "'nap 3", "'settime",
                                   "'reconnect 2 comttyUSB4:9600", "SKIP ME", "CANCEL HERE"}));
    EXPECT_EQ(board.wire->written(),
              "\r\nPRINT 1\r\n\r\ndate$ = \"10/06/2024\": time$ = \"06:13:20\"\r\n");
    EXPECT_EQ(*reconnects, QStringList({"ttyUSB4:9600", "ttyACM0"}));
    EXPECT_GE(end_at - begin_at, 2000);
    EXPECT_TRUE(loop.messages.contains("hello there"));
    EXPECT_TRUE(loop.messages.contains("PRINT 1\r\n"));
    EXPECT_TRUE(loop.messages.contains("Progress: 5/10"));
    for (const QString& m : loop.messages) EXPECT_FALSE(m.startsWith("Upload completed"));
}

// The board readied by the worker: break, prompt, the device check (the
// worker asks the board, only the answer goes to the GUI thread), NEW, then
// the program; a silent board ends it with "Not responding!", and Abort ends
// the waits at once.
TEST(UploadThread, ReadiesTheBoardOffTheWindowsThread) {
    struct Case {
        const char* name;
        bool answers;        // the board gives its prompt to Ctrl+C
        bool abortOnSecond;  // Abort pressed when the second Ctrl+C goes out
        QByteArray written;
        int ended;
    } cases[] = {
        {"ready", true, false, "\x03\x03\x03PRINT MM.DEVICE$\r\n\x03NEW\r\nAUTOSAVE\r\nPRINT 1\r\n\x1a",
         UploadEndConfirmed},
        {"silent", false, false, "\x03\x03", UploadEndNotStarted},
        {"aborted", false, true, "\x03\x03", UploadEndNotStarted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedVirtualClock clock;
        Upload u;
        auto wire = InstallFake(u.link);
        auto abort = u.job.abort;
        auto abortedAt = std::make_shared<int64_t>(-1);
        auto breaks = std::make_shared<int>(0);
        const bool answers = c.answers, abortOnSecond = c.abortOnSecond;
        wire->on_write = [=](FakeWire& w, const QByteArray& b) {
            if (b == "\x03" && ++*breaks == 2 && abortOnSecond) {
                *abortedAt = clock_ms();
                abort->store(1);
            }
            if (!answers) return;
            if (b == "\x03" || b.startsWith("NEW")) w.incoming += b + "\r\n> ";
            else if (b.startsWith("PRINT MM.DEVICE$")) w.incoming += b + "PicoMite\r\n> ";
            else if (b == "\x1a") w.incoming += "\r\nSaved 9 bytes\r\n> ";
            else w.incoming += b;
        };
        UploadPrepare prep;
        prep.breakWaitMs = 1200;
        prep.deviceCheck = true;
        auto answersOnGui = std::make_shared<QStringList>();
        const auto gui = std::this_thread::get_id();
        prep.applyDeviceCheck = [=](const QString& reply) {
            if (std::this_thread::get_id() == gui) answersOnGui->append(reply);
            return false;
        };
        u.run.prepare = prep;
        u.run.source = "PRINT 1\n";
        MainLoop loop;
        ASSERT_TRUE(u.go(loop));
        EXPECT_EQ(wire->written(), c.written);
        EXPECT_EQ(loop.ended, c.ended);
        ASSERT_EQ(answersOnGui->size(), c.answers ? 1 : 0);
        if (c.answers) {
            EXPECT_TRUE(answersOnGui->first().contains("PicoMite")) << answersOnGui->first().toStdString();
        }
        EXPECT_EQ(loop.messages.contains("Not responding!"), !c.answers && !c.abortOnSecond)
            << loop.messages.join(u'|').toStdString();
        if (c.abortOnSecond) {
            EXPECT_LT(clock_ms() - *abortedAt, 1000);
        }
    }
}

// Abort while the worker readies the board (the user's Ctrl+C before
// AUTOSAVE, as the board is slow to answer NEW): the wait it cut short is
// no time-out, and the end reports the time the upload took until then,
// the break's own wait included, not 0.
TEST(UploadThread, AnAbortBeforeTheProgramReportsItsTimeAndNoTimeOut) {
    ScopedVirtualClock clock;
    Upload u;
    auto wire = InstallFake(u.link);
    auto abort = u.job.abort;
    wire->on_write = [abort](FakeWire& w, const QByteArray& b) {
        if (b == "\x03") w.incoming += "\r\n> ";
        if (b.startsWith("NEW")) abort->store(1);  // and no answer yet
    };
    UploadPrepare prep;
    prep.breakWaitMs = 1200;
    u.run.prepare = prep;
    u.run.source = "PRINT 1\n";
    MainLoop loop;
    ASSERT_TRUE(u.go(loop));
    EXPECT_EQ(wire->written(), "\x03\x03\x03NEW\r\n");
    for (const QString& m : loop.messages) EXPECT_FALSE(m.contains("TIMEOUT")) << m.toStdString();
    EXPECT_EQ(loop.ended, UploadEndNotStarted);
    EXPECT_GE(loop.elapsed, 1200);
}

}  // namespace
