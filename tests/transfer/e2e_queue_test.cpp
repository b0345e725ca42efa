// The transfer queues in the whole program against velk-boardsim: dropped
// files sent one after another, archives unpacked onto the board from
// memory, a hostile archive, firmware among dropped files, and "Abort" with
// a worker that the clean-up timer has to end.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <string>

#include "e2e_support.h"
#include "link/app_link.h"
#include "link/link.h"
#include "platform/events.h"
#include "platform/gui/timers.h"
#include "platform/jobs.h"
#include "platform/threads.h"
#include "program_harness.h"
#include "shell/main_window_ids.h"
#include "shell/settings.h"
#include "shell/shell_ids.h"
#include "tests/platform/archive_maker.h"
#include "transfer/archive_entries.h"
#include "transfer/archive_reader.h"
#include "transfer/transfer_queue.h"
#include "transfer/xmodem.h"

namespace {

using e2e::WriteFile;

constexpr int kTransferWaitMs = 120000;

QByteArray Pattern(int size, int seed) {
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i) b[i] = static_cast<char>((i * 13 + seed + i / 101) & 0xFF);
    return b;
}

// The board's copy: XMODEM keeps the padding of the last block.
QByteArray BoardFile(e2e::Board& board, const std::string& path) {
    return QByteArray::fromStdString(simtest::unhex(simtest::json_text(board.call("file " + path), "hex")));
}

void ExpectOnBoard(e2e::Board& board, const std::string& path, const QByteArray& data) {
    const QByteArray got = BoardFile(board, path);
    EXPECT_EQ(got.size(), xmodem::BlockCount(data.size()) * 128) << path;
    EXPECT_EQ(got.left(data.size()), data) << path;
}

QString Screen() { return ProgramRun::terminal_text(); }

// Files dropped on the main window or on the terminal, as they report them.
void Drop(const QStringList& files, bool onTerminal = false) {
    ShellEvent e;
    e.window = WindowMain;
    e.code = onTerminal ? EventDropOnControl : EventDropOnWindow;
    e.object = onTerminal ? ControlTerminal : WindowMain;
    e.files = files;
    event_queue().post(std::move(e));
}

bool QueueIdle() {
    return !Queues().UploadHold && !Queues().DownloadHold && !JobRunning(Jobs().XmodemUploadJob) &&
           !JobRunning(Jobs().XmodemDownloadJob);
}

bool WaitForFinished(int count) {
    return ProgramRun::pump_until([&] { return Screen().count("\nFinished") >= count && QueueIdle(); },
                                  kTransferWaitMs);
}

// Where each XMODEM RECEIVE the board got named its file, in order.
std::vector<std::string> ReceivedNames(e2e::Board& board) {
    std::vector<std::string> names;
    const std::string in = board.received();
    const std::string key = "XMODEM RECEIVE \"";
    for (size_t at = in.find(key); at != std::string::npos; at = in.find(key, at + 1)) {
        const size_t from = at + key.size();
        names.push_back(in.substr(from, in.find('"', from) - from));
    }
    return names;
}

struct Connected {
    e2e::Board board;
    ProgramRun run{e2e::DeviceInf()};
    QTemporaryDir folder;
    explicit Connected(const std::vector<std::string>& board_args) : board(board_args) {
        AppSettings().PcFolder = folder.path();
        EXPECT_TRUE(e2e::ConnectSerial(board.port()));
        // A silent board shows no prompt.
        if (std::find(board_args.begin(), board_args.end(), "--silent") == board_args.end()) {
            EXPECT_TRUE(ProgramRun::wait_for_text("> "));
        }
    }
};

TEST(QueueE2E, DroppedFilesGoOneAfterAnotherAndTheBoardListsThem) {
    Connected c({"--family", "picomite"});
    const QList<std::pair<QString, int>> files = {{"ONE.BIN", 300}, {"TWO.BIN", 4500}, {"THREE.BIN", 129}};
    QStringList paths;
    for (const auto& [name, size] : files) {
        paths << c.folder.filePath(name);
        WriteFile(paths.last(), Pattern(size, size));
    }
    Drop(paths);
    ASSERT_TRUE(WaitForFinished(1)) << Screen().toStdString();
    EXPECT_EQ(ReceivedNames(c.board), std::vector<std::string>({"ONE.BIN", "TWO.BIN", "THREE.BIN"}));
    EXPECT_EQ(Screen().count(xmodem::UploadOk), 3) << Screen().toStdString();
    for (const auto& [name, size] : files) ExpectOnBoard(c.board, "A:/" + name.toStdString(), Pattern(size, size));

    SendString(AppLink(), "FILES\r");
    EXPECT_TRUE(ProgramRun::wait_for_text("0 directories, 3 files")) << Screen().toStdString();
}

// Files dropped right after the start, before the start-up file's timer has
// fired: the timer does not take the dropped list for a program path; with
// no link made the list stops with a line.
TEST(QueueE2E, EarlyDropIsNotTakenForTheStartUpFile) {
    ProgramRun run(e2e::DeviceInf());
    AppLink().LinkState.store(0);  // the link is process-wide: an earlier test's link was made
    QTemporaryDir folder;
    const QString a = folder.filePath("A.BIN"), b = folder.filePath("B.BIN");
    WriteFile(a, "a");
    WriteFile(b, "b");
    ASSERT_TRUE(timer_armed(WindowMain, TimerStartupFile));
    Drop({a, b});
    ASSERT_TRUE(ProgramRun::pump_until([] { return !timer_armed(WindowMain, TimerStartupFile); }));
    ASSERT_TRUE(ProgramRun::wait_for_text("Not connected"));
    EXPECT_FALSE(Screen().contains("File read failed")) << Screen().toStdString();
    EXPECT_TRUE(Queues().UploadQueue.isEmpty());
}

// A zip and a tar.gz with nested folders and no folder entries: the folders
// are made from the plan, the entries go from memory into them.
TEST(QueueE2E, ArchivesArriveInTheirFolders) {
    Connected c({"--family", "picomite"});
    const QByteArray one("PRINT \"ONE\"\n"), two = Pattern(300, 2), top = Pattern(5000, 3);
    int finished = 0;
    for (const std::string format : {"zip", "tar.gz"}) {
        const std::string base = format == "zip" ? "zipped" : "tarred";
        const QString path = c.folder.filePath(QString::fromStdString("pack." + format));
        MakeArchive(path, format,
                    {{"./" + base + "/lib/sub/one.bas", MadeEntry::File, one.toStdString()},
                     {base + "/lib/two.bin", MadeEntry::File, two.toStdString()},
                     {base + "/top.bin", MadeEntry::File, top.toStdString()}});
        const ArchiveListing listing = ReadArchiveEntries(path);
        ASSERT_TRUE(listing.ok) << listing.line.toStdString();
        const ArchivePlan plan = PlanArchiveEntries(listing.entries);
        EXPECT_EQ(plan.folders, QStringList({QString::fromStdString(base), QString::fromStdString(base + "/lib"),
                                             QString::fromStdString(base + "/lib/sub")}));
        for (const QString& folder : plan.folders) c.board.call("mkdir A:/" + folder.toStdString());
        Queues().ArchivePath = path;
        Queues().ArchiveMaxEntrySize = plan.largest;
        QStringList items;
        for (const ArchiveFileItem& f : plan.files) items << f.stored;
        RunUploadQueue(items.join(u'\n'), 3);
        ASSERT_TRUE(WaitForFinished(++finished)) << Screen().toStdString();
        ExpectOnBoard(c.board, "A:/" + base + "/lib/sub/one.bas", one);
        ExpectOnBoard(c.board, "A:/" + base + "/lib/two.bin", two);
        ExpectOnBoard(c.board, "A:/" + base + "/top.bin", top);
    }
    EXPECT_FALSE(QFile::exists(c.folder.filePath("velktemp.bin")));
}

// Every entry of a hostile archive handed to the queue: only the safe one is
// sent; each other one gets a line saying why.
TEST(QueueE2E, HostileArchiveSendsNothingUnsafe) {
    Connected c({"--family", "picomite"});
    const QString path = c.folder.filePath("bad.tar");
    WriteBytes(path, RawTarEntry("good.bas", 9, '0', "PRINT 42\n") + RawTarEntry("/etc/evil.bas", 4, '0', "KILL") +
                         RawTarEntry("../up.bas", 4, '0', "KILL") + RawTarEntry("link.bas", 0, '2') +
                         RawTarEntry("huge.bin", int64_t{2} << 30, '0', QByteArray(512, 'h')) + RawTarEnd());
    Queues().ArchivePath = path;
    Queues().ArchiveMaxEntrySize = int64_t{2} << 30;
    RunUploadQueue("good.bas\n/etc/evil.bas\n../up.bas\nlink.bas\nhuge.bin", 3);
    ASSERT_TRUE(WaitForFinished(1)) << Screen().toStdString();
    EXPECT_EQ(ReceivedNames(c.board), std::vector<std::string>({"good.bas"}));
    ExpectOnBoard(c.board, "A:/good.bas", "PRINT 42\n");
    const QString screen = Screen();
    EXPECT_TRUE(screen.contains("Skipped unsafe entry /etc/evil.bas")) << screen.toStdString();
    EXPECT_TRUE(screen.contains("Skipped unsafe entry ../up.bas")) << screen.toStdString();
    EXPECT_TRUE(screen.contains("Extract failed: link.bas")) << screen.toStdString();
    EXPECT_TRUE(screen.contains("Extract failed: huge.bin")) << screen.toStdString();
}

// A .uf2 among files dropped on the terminal starts the 1200-baud touch when its turn comes;
// the files after it are not sent.
TEST(QueueE2E, FirmwareAmongDroppedFilesEndsTheList) {
    Connected c({"--family", "picomite"});
    const QString a = c.folder.filePath("A.BIN"), fw = c.folder.filePath("fw.uf2"), z = c.folder.filePath("Z.BIN");
    WriteFile(a, Pattern(200, 1));
    WriteFile(fw, Pattern(512, 2));
    WriteFile(z, Pattern(200, 3));
    Drop({a, fw, z}, true);
    ASSERT_TRUE(ProgramRun::pump_until(
        [&] {
            bool touched = false;
            for (const e2e::RecordEntry& e : c.board.record()) touched = touched || e.bytes.find("touch") == 0;
            return touched && Screen().contains("Firmware update") && QueueIdle();
        },
        kTransferWaitMs))
        << Screen().toStdString();
    EXPECT_EQ(Queues().UploadWaitJob, 0);  // no end event can take the next item
    EXPECT_EQ(ReceivedNames(c.board), std::vector<std::string>({"A.BIN"}));
    EXPECT_EQ(AppLink().FirmwarePath, fw);
}

// "Abort" while a dropped file goes up: the lines come in the order things
// happened - the abort, the transfer's failure, then the list's end.
TEST(QueueE2E, AbortLinesComeInTheOrderThingsHappened) {
    Connected c({"--family", "picomite", "--xmodem-ack-delay", "200"});
    const QStringList paths = {c.folder.filePath("A.BIN"), c.folder.filePath("B.BIN")};
    for (const QString& p : paths) WriteFile(p, Pattern(40 * 128, 1));
    Drop(paths);
    // The first file goes up: the board has its command (a worker that sees
    // the abort flag before it would send nothing).
    ASSERT_TRUE(ProgramRun::pump_until(
        [&] {
            return JobRunning(Jobs().XmodemUploadJob) && Screen().contains("Blocks: ") &&
                   ReceivedNames(c.board) == std::vector<std::string>({"A.BIN"});
        },
        kTransferWaitMs))
        << Screen().toStdString();
    // What the "Abort" button does to the queues.
    RunUploadQueue(QString::fromUtf16(QueueAbort), 0);
    RunDownloadQueue(QString::fromUtf16(QueueAbort));
    StopQueueTransfers();
    ASSERT_TRUE(ProgramRun::pump_until([] { return QueueIdle() && Screen().contains("All transfers completed"); },
                                       kTransferWaitMs))
        << Screen().toStdString();
    const QString screen = Screen();
    const qsizetype aborted = screen.indexOf("Transfers aborted");
    const qsizetype failed = screen.indexOf(xmodem::UploadFailed);
    const qsizetype completed = screen.indexOf("All transfers completed");
    ASSERT_GE(aborted, 0) << screen.toStdString();
    ASSERT_GE(failed, 0) << screen.toStdString();
    EXPECT_LT(aborted, failed) << screen.toStdString();
    EXPECT_LT(failed, completed) << screen.toStdString();
    EXPECT_EQ(screen.count("All transfers completed"), 1) << screen.toStdString();
    EXPECT_EQ(ReceivedNames(c.board), std::vector<std::string>({"A.BIN"}));
}

// "Abort" during a download from a board that stopped answering: both lists
// are emptied at once; the clean-up timer ends the stuck worker, whose end
// event then fetches nothing more.
TEST(QueueE2E, AbortAndTheCleanUpTimerEndAStuckDownload) {
    Connected c({"--silent"});
    // An upload list part way through, waiting for its next item.
    Queues().UploadQueue = "/nowhere/a.bin\n/nowhere/b.bin\n";
    Queues().UploadQueueIndex = 1;
    RunDownloadQueue("FIRST.BIN,100\nSECOND.BIN,100\n");
    ASSERT_TRUE(ProgramRun::pump_until([] { return JobRunning(Jobs().XmodemDownloadJob); }, kTransferWaitMs));

    RunUploadQueue(QString::fromUtf16(QueueAbort), 0);
    RunDownloadQueue(QString::fromUtf16(QueueAbort));
    EXPECT_TRUE(Queues().UploadQueue.isEmpty());
    EXPECT_TRUE(Queues().DownloadQueue.isEmpty());
    EXPECT_TRUE(JobRunning(Jobs().XmodemDownloadJob));  // emptying the lists does not stop it
    timer_add(WindowMain, TimerAbortCleanup, AbortCleanupDelayMs);
    // Left alone, the download would wait out six 10 s time-outs; the timer
    // ends it long before.
    ASSERT_TRUE(ProgramRun::pump_until([] { return QueueIdle(); }, 30000));
    ProgramRun::pump_until([] { return Queues().DownloadWaitJob == 0; }, 5000);
    EXPECT_EQ(thread_abandoned_count(), 0);
    const std::string in = c.board.received();
    EXPECT_EQ(in.find("SECOND.BIN"), std::string::npos) << in;
    EXPECT_FALSE(QFile::exists(c.folder.filePath("FIRST.BIN")));
    EXPECT_TRUE(Screen().contains("Transfers aborted"));
}

}  // namespace
