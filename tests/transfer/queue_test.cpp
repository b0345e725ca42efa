// The upload and download queues with their transfers replaced by fakes:
// what each list item becomes, the order of prompt steps and transfers, the
// pacing on the virtual clock, end events of other jobs, aborts, refused
// names and archive entries sent from memory.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <sys/stat.h>

#include "link/device_spec.h"
#include "link/link.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/jobs.h"
#include "platform/threads.h"
#include "tests/platform/archive_maker.h"
#include "transfer/transfer_ids.h"
#include "transfer/transfer_queue.h"
#include "transfer/upload.h"
#include "transfer/xmodem.h"

namespace {

const QString kNext = QString::fromUtf16(QueueNext);
const QString kAbort = QString::fromUtf16(QueueAbort);

class Queue : public ::testing::Test {
protected:
    void SetUp() override {
        clock_set_source(&clock_);
        saved_ = QueueHooksOf();
        saved_upload_ = UploadHooksOf();
        Queues() = {};
        link_.LinkState.store(1);
        link_.hooks.PrintTerminalLine = [this](const QString& t) { log_ << "print " + t; };
        UploadHooksOf().SpecState = [this]() -> DeviceSpecState& { return spec_; };

        QueueHooks& h = QueueHooksOf();
        h.link = &link_;
        h.Settings = [this] { return settings_; };
        h.FileManagerOpen = [this] { return fm_open_; };
        h.RefreshDeviceFileList = [this] { log_ << "refresh board"; };
        h.RefreshPcFileList = [this] { log_ << "refresh pc"; };
        h.TftpChosen = [this] { return tftp_; };
        h.PcFolder = [this] { return dir_.path(); };
        h.FamilyName = [this] { return family_; };
        h.CloseNotice = [this] { log_ << "close notice"; };
        h.Disconnect = [this] { log_ << "disconnect"; };
        h.Firmware = [this](const QString& p) { log_ << "firmware " + QFileInfo(p).fileName(); };
        h.UploadProgram = [this] { log_ << "program " + Source().SourceText.trimmed(); };
        h.PromptStep = [this](std::function<void()> then) {
            log_ << "prompt";
            if (hold_prompts_) {
                prompts_.push_back(std::move(then));
            } else {
                then();
            }
        };
        h.OpenInEditor = [this](const QString& p) { log_ << "editor " + QDir(dir_.path()).relativeFilePath(p); };
        h.PostEndEvent = [this](int event, int job, int, const QString&) {
            log_ << QStringLiteral("post %1").arg(event);
            posted_.push_back({event, job});
        };
        h.XmodemUpload = [this](const QString& pc, const QString& name, int64_t length, int* job) {
            if (length > 0) {
                blocks_ << SendDataBlock().left(length);
                SendDataBlock().clear();
                log_ << QStringLiteral("xmodem up %1 (%2 bytes)").arg(name).arg(length);
            } else {
                log_ << QStringLiteral("xmodem up %1 from %2").arg(name, QFileInfo(pc).fileName());
            }
            *job = ++last_job_;
            return true;
        };
        h.XmodemDownload = [this](const QString& name, const QString& pc, int64_t size, int* job) {
            log_ << QStringLiteral("xmodem down %1 to %2 (%3)").arg(name, QDir(dir_.path()).relativeFilePath(pc))
                        .arg(size);
            *job = ++last_job_;
            return true;
        };
        h.ArmTimer = [this](int timer, int ms) {
            armed_[timer] = ms;
            if (auto_pace_) Paced(timer);  // as the old sleep: at once, on the virtual clock
        };
        h.RemoveTimer = [this](int timer) { armed_.erase(timer); };
        h.TftpPut = [this](TftpEndpoint& board, const QString& pc, const QString& name,
                           const std::optional<QByteArray>& block) {
            tftp_thread_ = std::this_thread::get_id();
            // A transfer held up where its abort flag does not reach it.
            while (stuck_tftp_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (hold_tftp_) {
                // A board that never answers: only the abort flag ends it.
                while (!(board.abort && board.abort->load())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                TftpOutcome out;
                out.reason = "stopped by Abort";
                return out;
            }
            if (block) blocks_ << *block;
            log_ << "tftp put " + name + (block ? QString() : " from " + QFileInfo(pc).fileName());
            TftpOutcome out;
            out.ok = true;
            out.bytes = block ? block->size() : QFileInfo(pc).size();
            return out;
        };
        h.TftpGet = [this](TftpEndpoint&, const QString& name, const QString& pc) {
            tftp_thread_ = std::this_thread::get_id();
            log_ << "tftp get " + name + " to " + QDir(dir_.path()).relativeFilePath(pc);
            TftpOutcome out;
            out.ok = true;
            return out;
        };
    }
    void TearDown() override {
        hold_tftp_ = false;
        Settle();
        QueueHooksOf() = saved_;
        UploadHooksOf() = saved_upload_;
        Queues() = {};
        SendDataBlock().clear();
        clock_set_source(nullptr);
    }

    QString File(const QString& name, int size = 10) {
        const QString path = dir_.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'x'));
        return path;
    }
    // What happened since the last look, the queue's own lines included.
    QStringList Take() {
        QStringList out = log_;
        log_.clear();
        return out;
    }
    // The end event of the transfer that ran last, as the main loop gives it.
    void EndUpload() { OnUploadEndEvent(Queues().UploadWaitJob); }
    void EndDownload(bool fetched = true) { OnDownloadEndEvent(Queues().DownloadWaitJob, fetched); }
    // The pacing timer's tick: the virtual clock moves on by its time and the
    // waiting step runs. Gives the time, or -1 when the timer is not armed.
    int Paced(int timer = TimerUploadPacing) {
        auto it = armed_.find(timer);
        if (it == armed_.end()) return -1;
        const int ms = it->second;
        armed_.erase(it);
        clock_.advance(ms);
        OnQueueTimer(timer);
        return ms;
    }
    // The transfer workers have ended and what they posted for the GUI
    // thread (their lines) has run.
    void Settle() {
        for (TransferJob* job : {&Jobs().XmodemUploadJob, &Jobs().XmodemDownloadJob})
            if (job->thread) {
                EXPECT_TRUE(thread_wait(job->thread, 10000));
            }
        ShellEvent e;
        while (event_queue().take(e))
            if (e.code == EventGuiCall && e.call) e.call();
    }
    // Milliseconds the call took on the virtual clock.
    int64_t Timed(const std::function<void()>& call) {
        const int64_t start = clock_ms();
        call();
        return clock_ms() - start;
    }

    VirtualClock clock_;
    Link link_;
    DeviceSpecState spec_;
    QueueSettings settings_;
    QTemporaryDir dir_;
    QStringList log_;
    QList<QByteArray> blocks_;
    std::vector<std::pair<int, int>> posted_;
    int last_job_ = 100;
    bool fm_open_ = false;
    bool tftp_ = false;
    std::map<int, int> armed_;  // pacing timers armed: timer -> ms
    bool auto_pace_ = true;
    // Prompt steps whose reply has not come yet: what follows each.
    bool hold_prompts_ = false;
    std::vector<std::function<void()>> prompts_;
    std::atomic<bool> hold_tftp_{false};
    std::atomic<bool> stuck_tftp_{false};
    std::thread::id tftp_thread_;
    QString family_ = QStringLiteral("PicoMite");
    QueueHooks saved_;
    UploadHooks saved_upload_;
};

// What a list of one or more files becomes, by list mode and settings.
struct TreatmentCase {
    const char* label;
    QStringList names;
    int listMode;
    int useXmodemForDrops;
    const char* first;  // what the first item became
};

class QueueTreatment : public Queue, public ::testing::WithParamInterface<TreatmentCase> {};

TEST_P(QueueTreatment, FirstItem) {
    const TreatmentCase& c = GetParam();
    settings_.UseXmodemForDragDrop = c.useXmodemForDrops;
    settings_.TextTypes = QStringLiteral("bas txt inc mmc");
    QStringList paths;
    for (const QString& n : c.names) paths << File(n);
    RunUploadQueue(paths.join(u'\n'), c.listMode);
    const QStringList log = Take();
    EXPECT_TRUE(log.contains(QString::fromUtf8(c.first))) << log.join(" | ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QueueTreatment,
    ::testing::Values(
        TreatmentCase{"dropped_program_sent_as_file", {"prog.bas"}, 0, 1, "xmodem up prog.bas from prog.bas"},
        TreatmentCase{"dropped_program_uploaded", {"prog.bas"}, 0, 0, "program xxxxxxxxxx"},
        TreatmentCase{"dropped_data_file_sent_either_way", {"data.bin"}, 0, 0, "xmodem up data.bin from data.bin"},
        TreatmentCase{"mmc_from_file_manager_uploaded", {"menu.mmc"}, 1, 1, "program xxxxxxxxxx"},
        TreatmentCase{"program_from_file_manager_sent", {"prog.bas"}, 1, 0, "xmodem up prog.bas from prog.bas"},
        TreatmentCase{"several_programs_sent", {"a.bas", "b.bas"}, 0, 0, "xmodem up a.bas from a.bas"},
        TreatmentCase{"firmware", {"pico.UF2"}, 0, 1, "firmware pico.UF2"}),
    [](const ::testing::TestParamInfo<TreatmentCase>& info) { return std::string(info.param.label); });

// Three files: one item per call, each after a prompt step; its pacing is a
// timer, after which the transfer starts, with no prompt step beside it;
// only the end event of the queue's own job takes the next item.
TEST_F(Queue, ItemsFollowTheirOwnEndEventsWithPacing) {
    auto_pace_ = false;
    const QString list = File("a.bin", 100) + "\n" + File("b.bin", 5000) + "\n" + File("c.bin", 4000);
    EXPECT_EQ(Timed([&] { RunUploadQueue(list, 0); }), 0);
    EXPECT_EQ(Take(), QStringList({"prompt", "print Processing file: " + dir_.filePath("a.bin")}));
    EXPECT_TRUE(link_.owner.Held());  // the list holds the link: the pump stays off
    EXPECT_EQ(Paced(), 2000);
    EXPECT_EQ(Take(), QStringList({"xmodem up a.bin from a.bin"}));
    EXPECT_TRUE(link_.owner.Held());  // until the list ends, its worker's end included

    OnUploadEndEvent(Queues().UploadWaitJob + 50);  // another job's end: nothing happens
    OnUploadEndEvent(0);
    EXPECT_TRUE(Take().isEmpty());

    EndUpload();
    EXPECT_EQ(Paced(), 3000);  // above 4000 bytes
    EXPECT_EQ(Take().last(), "xmodem up b.bin from b.bin");
    EndUpload();
    EXPECT_EQ(Paced(), 2000);
    EXPECT_EQ(Take().last(), "xmodem up c.bin from c.bin");
    EndUpload();
    EXPECT_EQ(Take(), QStringList({"print Finished", "close notice", "prompt"}));
    EndUpload();  // the list is done: nothing waits for an end event
    EXPECT_TRUE(Take().isEmpty());

    // With the file manager open its board list is refreshed at the end.
    auto_pace_ = true;
    fm_open_ = true;
    RunUploadQueue(dir_.filePath("a.bin"), 1);
    EndUpload();
    EXPECT_TRUE(Take().contains("refresh board"));
}

// The end event is the worker's last act: the next item starts only once
// that worker has ended, so it never finds the previous one still running.
TEST_F(Queue, NextItemWaitsForTheWorkerThatPostedTheEndEvent) {
    RunUploadQueue(File("a.bin") + "\n" + File("b.bin"), 1);
    TransferJob& job = Jobs().XmodemUploadJob;
    job.number = Queues().UploadWaitJob;
    job.thread = thread_create([] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
    bool busy = false;
    auto fake = QueueHooksOf().XmodemUpload;
    QueueHooksOf().XmodemUpload = [&](const QString& pc, const QString& name, int64_t length, int* n) {
        busy = JobRunning(job);
        return fake(pc, name, length, n);
    };
    EndUpload();
    EXPECT_TRUE(Take().contains("xmodem up b.bin from b.bin"));
    EXPECT_FALSE(busy);
    job = {};
}

// A firmware file among dropped files ends the list there; so does a lost
// link, visibly; a new list is taken afresh afterwards.
TEST_F(Queue, FirmwareAndMissingLinkStopTheList) {
    RunUploadQueue(File("a.bin") + "\n" + File("fw.uf2") + "\n" + File("c.bin"), 0);
    EndUpload();
    EXPECT_TRUE(Take().contains("firmware fw.uf2"));
    EndUpload();
    EXPECT_TRUE(Take().isEmpty());

    link_.LinkState.store(0);
    RunUploadQueue(File("d.bin") + "\n" + File("e.bin"), 1);
    const QStringList log = Take();
    EXPECT_TRUE(log.contains("print Not connected")) << log.join(" | ").toStdString();
    EXPECT_FALSE(log.join(' ').contains("xmodem"));
    EXPECT_TRUE(Queues().UploadQueue.isEmpty());
    EXPECT_EQ(Queues().UploadWaitJob, 0);

    link_.LinkState.store(1);
    RunUploadQueue(dir_.filePath("d.bin"), 1);
    EXPECT_TRUE(Take().contains("xmodem up d.bin from d.bin"));
}

// One transfer owns the link: while a program upload runs, a file handed
// over or queued starts nothing on the link and says so.
TEST_F(Queue, NothingStartsBesideAProgramUpload) {
    LinkHold upload;
    link_.owner.Take(LinkJob::ProgramUpload, QStringLiteral("a program upload"), [&](LinkHold h) { upload = h; });
    const QString up = File("up.bin");
    ProcessTransferFile(up, 0);
    RunUploadQueue(File("a.bin") + "\n" + File("fw.uf2"), 1);
    tftp_ = true;
    link_.LinkIsTcp.store(1);
    ProcessTransferFile(up, 0);
    upload.reset();
    const QStringList log = Take();
    for (const QString& l : log) {
        EXPECT_FALSE(l.startsWith("xmodem") || l.startsWith("tftp") || l.startsWith("firmware")) << l.toStdString();
    }
    EXPECT_EQ(log.filter("A program upload is running; ").size(), 2) << log.join(" | ").toStdString();
    EXPECT_EQ(log.filter("A program upload is using the link").size(), 1) << log.join(" | ").toStdString();
}

// A FIFO or a device handed over, dropped or queued is refused with a line:
// nothing reads it (it would block or never end).
TEST_F(Queue, OnlyRegularFilesAreTaken) {
    const QString fifoProgram = dir_.filePath("prog.bas");
    const QString fifoFile = dir_.filePath("up.bin");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifoProgram).constData(), 0600), 0);
    ASSERT_EQ(mkfifo(QFile::encodeName(fifoFile).constData(), 0600), 0);
    for (const QString& path : {fifoProgram, fifoFile, QStringLiteral("/dev/urandom")}) ProcessTransferFile(path, 0);
    RunUploadQueue(fifoFile + "\n" + File("b.bin"), 1);
    const QStringList log = Take();
    for (const QString& l : log) EXPECT_FALSE(l.startsWith("program") || l.contains("up.bin from")) << l.toStdString();
    EXPECT_EQ(log.filter(": it is not a regular file").size(), 4) << log.join(" | ").toStdString();
    EXPECT_TRUE(log.contains("print Cannot use /dev/urandom: it is not a regular file")) << log.join(" | ").toStdString();
    EndUpload();
    EXPECT_TRUE(Take().contains("xmodem up b.bin from b.bin"));
}

// "Abort" empties both lists; the running transfer's end event finds nothing
// more to do. The lines come in the order things happen: the abort first,
// the list's end only once the running transfer has ended. Nothing goes to
// the board beside the running worker (its CAN goes alone): the closing
// prompt step follows its end event, once the board has had its moment to
// leave XMODEM.
TEST_F(Queue, AbortEmptiesBothLists) {
    RunUploadQueue(File("a.bin") + "\n" + File("b.bin"), 1);
    Queues().EditAfterDownload = 1;
    // One list at a time holds the link: the other is refused with a line.
    RunDownloadQueue("A.BAS,10\nB.BAS,20\n");
    EXPECT_TRUE(Take().contains("print A file transfer is using the link: try again when it has finished"));
    RunUploadQueue(kAbort, 0);
    RunDownloadQueue(kAbort);
    EXPECT_EQ(Take(), QStringList({"print Transfers aborted"}));
    EXPECT_TRUE(Queues().UploadQueue.isEmpty());
    EXPECT_TRUE(Queues().DownloadQueue.isEmpty());
    EXPECT_EQ(Queues().UploadQueueIndex, 0);
    EXPECT_EQ(Queues().DownloadQueueIndex, 0);
    EXPECT_EQ(Queues().EditAfterDownload, 0);
    EXPECT_TRUE(link_.owner.Held());  // until the running transfer's end event

    auto_pace_ = false;
    EndUpload();
    EndDownload();
    EXPECT_TRUE(Take().isEmpty());
    EXPECT_EQ(Paced(), 1200);
    EXPECT_EQ(Take(), QStringList({"print All transfers completed", "prompt"}));
    EXPECT_FALSE(link_.owner.Held());
    auto_pace_ = true;

    // With nothing running the list ends at once, after the abort's line.
    RunUploadQueue(kAbort, 0);
    EXPECT_EQ(Take(), QStringList({"print Transfers aborted", "print All transfers completed", "prompt"}));

    // The same for a download that runs.
    RunDownloadQueue("A.BAS,10\nB.BAS,20\n");
    EXPECT_EQ(Take().last(), "xmodem down A.BAS to A.BAS (10)");
    RunUploadQueue(kAbort, 0);
    RunDownloadQueue(kAbort);
    EXPECT_EQ(Take(), QStringList({"print Transfers aborted", "print All transfers completed"}));
    EXPECT_TRUE(link_.owner.Held());
    auto_pace_ = false;
    EndDownload();
    EXPECT_TRUE(Take().isEmpty());
    EXPECT_EQ(Paced(TimerDownloadPacing), 1200);
    EXPECT_EQ(Take(), QStringList({"prompt"}));
    EXPECT_FALSE(link_.owner.Held());
}

// The prompt step's reply comes later (a timer): the rest of the call waits
// for it, in order. A new call meanwhile drops an item not yet begun and
// first ends the call before it.
TEST_F(Queue, TheRestOfACallWaitsForItsPromptReply) {
    hold_prompts_ = true;
    auto reply = [this] {
        ASSERT_FALSE(prompts_.empty());
        auto then = std::move(prompts_.front());
        prompts_.erase(prompts_.begin());
        then();
    };
    RunUploadQueue(File("a.bin"), 1);
    EXPECT_EQ(Take(), QStringList({"prompt"}));
    EXPECT_TRUE(UploadQueueStarting());
    reply();
    EXPECT_EQ(Take(), QStringList({"print Processing file: " + dir_.filePath("a.bin"), "xmodem up a.bin from a.bin"}));

    RunUploadQueue(File("b.bin"), 1);
    RunUploadQueue(kAbort, 0);  // before b's prompt reply
    EXPECT_EQ(Take(), QStringList({"prompt", "print Transfers aborted", "print All transfers completed", "prompt"}));
    EXPECT_TRUE(link_.owner.Held());
    reply();  // b's: b is dropped
    EXPECT_TRUE(Take().isEmpty());
    RunUploadQueue(kAbort, 0);  // before the first abort's closing reply
    EXPECT_EQ(Take(), QStringList({"print Transfers aborted", "print All transfers completed", "prompt"}));
    reply();
    reply();
    EXPECT_TRUE(Take().isEmpty());
    EXPECT_FALSE(link_.owner.Held());  // a's worker (a stand-in here) would keep a copy

    RunDownloadQueue("PROG.BAS,12");
    EXPECT_EQ(Take(), QStringList({"print Processing file: PROG.BAS", "prompt"}));
    EXPECT_TRUE(link_.owner.Held());
    reply();  // the download starts after the prompt's reply, never beside it
    EXPECT_EQ(Take(), QStringList({"xmodem down PROG.BAS to PROG.BAS (12)"}));
    EXPECT_TRUE(link_.owner.Held());
    EndDownload();
    reply();
    EXPECT_EQ(Take(), QStringList({"print Finished", "close notice", "refresh pc", "prompt"}));
    EXPECT_TRUE(prompts_.empty());
    hold_prompts_ = false;
}

// A 'discon directive left from a program upload does not close the link
// after a file list's sends.
TEST_F(Queue, LeftOverDisconnectDirectiveIsCleared) {
    spec_.DirectiveDisconnect = 1;
    RunUploadQueue(File("a.bin") + "\n" + File("b.bin"), 1);
    EXPECT_EQ(spec_.DirectiveDisconnect, 0);
    EndUpload();
    EndUpload();
    EXPECT_FALSE(Take().contains("disconnect"));
}

// Unusable names are refused one item at a time and the list goes on.
TEST_F(Queue, RefusedUploadNameMovesOn) {
    const QString odd = File("a\"b.bin");
    RunUploadQueue(odd + "\n" + File("c.bin"), 1);
    QStringList log = Take();
    EXPECT_TRUE(log.filter("Cannot send \"a\"b.bin\"").size() == 1) << log.join(" | ").toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("post %1").arg(EventXmodemUploadDone)));
    ASSERT_EQ(posted_.size(), 1u);
    OnUploadEndEvent(posted_[0].second);
    EXPECT_TRUE(Take().contains("xmodem up c.bin from c.bin"));
}

// A dropped path is one item, whole: one holding an LF is refused with a
// line, never split into a second item read against the working folder.
TEST_F(Queue, ADroppedPathWithALineFeedNeverSendsAnotherFile) {
    const QString split = File("x\nc.bin");
    File("c.bin");
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));  // where "c.bin" alone would be found
    const QString list = DroppedFilesList({split, "c.bin", File("b.bin")});
    QDir::setCurrent(saved);
    EXPECT_EQ(list, File("b.bin"));
    RunUploadQueue(list, 0);
    const QStringList log = Take();
    EXPECT_EQ(log.filter("Cannot use ").size(), 2) << log.join(" | ").toStdString();
    EXPECT_TRUE(log.filter("the path holds a control character").size() == 1) << log.join(" | ").toStdString();
    EXPECT_TRUE(log.filter("c.bin: not a full path").size() == 1) << log.join(" | ").toStdString();
    EXPECT_TRUE(log.filter("xmodem up").size() == 1) << log.join(" | ").toStdString();
    EXPECT_TRUE(log.contains("xmodem up b.bin from b.bin")) << log.join(" | ").toStdString();
}

// Board names on their way to PC paths: plain leaf names only.
TEST_F(Queue, DownloadNamesAreCheckedPerItem) {
    const QStringList names = {"../up.bas", "sub/x.bas", "..", ".", "a\\b.bas", "tab\tname", "quo\"te.bas"};
    QString list;
    for (const QString& n : names) list += n + ",5\n";
    list += "GOOD.BAS,7\n";
    RunDownloadQueue(list);
    for (qsizetype i = 0; i < names.size(); ++i) EndDownload();
    const QStringList log = Take();
    EXPECT_EQ(log.filter("Unsafe file name").size(), 6) << log.join(" | ").toStdString();
    EXPECT_EQ(log.filter("Cannot fetch \"quo\"te.bas\"").size(), 1);
    EXPECT_EQ(log.filter("xmodem down").size(), 1);
    EXPECT_TRUE(log.contains("xmodem down GOOD.BAS to GOOD.BAS (7)"));
    EXPECT_TRUE(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

// The prompt step comes before the download starts, never beside it; the
// name is cut at a comma; an edit download goes to copy_NAME and opens in
// the editor only when it arrived.
TEST_F(Queue, DownloadPromptsBeforeTheTransfer) {
    Queues().EditAfterDownload = 1;
    auto_pace_ = false;
    RunDownloadQueue("PROG.BAS,1234\nODD,NAME.TXT,9");
    EXPECT_EQ(Take(), QStringList({"print Processing file: PROG.BAS"}));
    EXPECT_EQ(Paced(TimerDownloadPacing), 200);
    auto_pace_ = true;
    EXPECT_EQ(Take(), QStringList({"prompt", "xmodem down PROG.BAS to copy_PROG.BAS (1234)"}));
    EXPECT_EQ(Queues().EditCopyPath, dir_.filePath("copy_PROG.BAS"));
    EXPECT_TRUE(link_.owner.Held());
    OnDownloadEndEvent(Queues().DownloadWaitJob + 1, true);  // not the queue's job
    EXPECT_TRUE(Take().isEmpty());
    EndDownload(true);
    QStringList log = Take();
    EXPECT_EQ(log.first(), "editor copy_PROG.BAS");
    EXPECT_EQ(log.last(), "xmodem down ODD to copy_ODD (0)");
    EndDownload(false);
    EXPECT_EQ(Take(), QStringList({"print Finished", "close notice", "refresh pc", "prompt"}));
    EXPECT_EQ(Queues().EditAfterDownload, 0);
    EXPECT_FALSE(link_.owner.Held());
}

// TFTP: uploads while the box is ticked on a TCP link; downloads only for a
// WEBmite in Telnet mode. Each runs on a worker, never on the calling thread;
// the pacing of a send follows its end, then the queue posts the end event
// that takes the next item.
TEST_F(Queue, TftpTransfersRunOnAWorkerAndPostTheirOwnEndEvents) {
    auto_pace_ = false;
    tftp_ = true;
    link_.LinkIsTcp.store(1);
    RunUploadQueue(File("a.bin") + "\n" + File("b.bin"), 1);
    EXPECT_TRUE(link_.owner.Held());
    Settle();
    EXPECT_NE(tftp_thread_, std::this_thread::get_id());
    EXPECT_EQ(Take(), QStringList({"prompt", "print Processing file: " + dir_.filePath("a.bin"), "tftp put a.bin from a.bin",
                                   "post 65541", "print Transfer completed OK!"}));
    ASSERT_EQ(posted_.size(), 1u);  // the worker's end event
    EXPECT_EQ(Paced(), -1);        // no pause before the end
    OnUploadEndEvent(posted_[0].second);
    EXPECT_EQ(Paced(), 2000);
    ASSERT_EQ(posted_.size(), 2u);  // the queue's own, after the pause
    EXPECT_EQ(posted_[1].first, EventXmodemUploadDone);
    EXPECT_EQ(Take(), QStringList({"post 65541", "prompt"}));
    EXPECT_TRUE(link_.owner.Held());  // the list waits for its own end event
    OnUploadEndEvent(posted_[1].second);
    Settle();
    EXPECT_EQ(Take().filter("tftp put b.bin").size(), 1);
    // The list holds the link until its last item's pause is over.
    OnUploadEndEvent(posted_.back().second);
    EXPECT_EQ(Paced(), 2000);
    EXPECT_TRUE(link_.owner.Held());
    OnUploadEndEvent(posted_.back().second);
    EXPECT_TRUE(Take().contains("print Finished"));
    EXPECT_FALSE(link_.owner.Held());

    auto_pace_ = true;
    RunDownloadQueue("A.BAS,1");
    EXPECT_TRUE(Take().contains("xmodem down A.BAS to A.BAS (1)"));
    family_ = "WEBmite";
    link_.TelnetMode.store(1);
    tftp_thread_ = {};
    RunDownloadQueue("A.BAS,1");
    Settle();
    EXPECT_NE(tftp_thread_, std::this_thread::get_id());
    EXPECT_TRUE(Take().contains("tftp get A.BAS to A.BAS"));
    EXPECT_EQ(posted_.back().first, EventXmodemDownloadDone);
}

// "Abort" ends a TFTP transfer that waits on a silent board through the
// abort flag it was given; the queue's lists are empty and the end event
// that follows takes nothing more.
TEST_F(Queue, AbortStopsARunningTftpTransfer) {
    tftp_ = true;
    link_.LinkIsTcp.store(1);
    hold_tftp_ = true;
    RunUploadQueue(File("a.bin") + "\n" + File("b.bin"), 1);
    ASSERT_TRUE(JobRunning(Jobs().XmodemUploadJob));
    RunUploadQueue(kAbort, 0);
    RunDownloadQueue(kAbort);
    StopQueueTransfers();
    Settle();
    EXPECT_FALSE(JobRunning(Jobs().XmodemUploadJob));
    EXPECT_TRUE(Take().contains("print Transfer failed: stopped by Abort"));
    ASSERT_FALSE(posted_.empty());
    OnUploadEndEvent(posted_.back().second);
    const QStringList log = Take();
    EXPECT_FALSE(log.join(' ').contains("tftp put b.bin")) << log.join(" | ").toStdString();
    EXPECT_FALSE(link_.owner.Held());
}

// Abort's clean-up gives up on a transfer that does not end: its list gives
// the link back then, so that the next job may start, and the transfer's end
// event, when it comes at last, takes nothing more and sends nothing.
TEST_F(Queue, AbortCleanUpGivesUpOnATransferThatDoesNotEnd) {
    tftp_ = true;
    link_.LinkIsTcp.store(1);
    stuck_tftp_ = true;
    struct Ended {
        std::mutex m;
        std::condition_variable cv;
        int job = 0;
    };
    auto ended = std::make_shared<Ended>();
    QueueHooksOf().PostEndEvent = [ended](int, int job, int, const QString&) {
        std::lock_guard lock(ended->m);
        ended->job = job;
        ended->cv.notify_all();
    };
    RunUploadQueue(File("a.bin") + "\n" + File("b.bin"), 1);
    ASSERT_TRUE(JobRunning(Jobs().XmodemUploadJob));
    const int job = Queues().UploadWaitJob;
    RunUploadQueue(kAbort, 0);
    RunDownloadQueue(kAbort);
    StopQueueTransfers();
    EXPECT_TRUE(link_.owner.Held());  // the list waits for its transfer
    EndQueueTransfers(0);
    EXPECT_FALSE(link_.owner.Held());
    Take();

    stuck_tftp_ = false;
    {
        std::unique_lock lock(ended->m);
        ASSERT_TRUE(ended->cv.wait_for(lock, std::chrono::seconds(60), [&] { return ended->job == job; }));
    }
    Settle();
    OnUploadEndEvent(job);
    const QStringList log = Take();
    EXPECT_FALSE(log.contains("prompt")) << log.join(" | ").toStdString();
    EXPECT_FALSE(log.join(' ').contains("b.bin")) << log.join(" | ").toStdString();
    EXPECT_FALSE(link_.owner.Held());
}

// Archive entries are extracted into memory and sent from there under their
// cleaned names; unsafe, oversized and missing entries are named and the
// list goes on; nothing is written into the PC folder.
TEST_F(Queue, ArchiveEntriesGoFromMemory) {
    QTemporaryDir store;
    const QString zip = store.filePath("pack.zip");
    MakeArchive(zip, "zip",
                {{"./lib/sub/one.bas", MadeEntry::File, "PRINT 1\n"},
                 {"top.txt", MadeEntry::File, std::string(5000, 't')},
                 {"empty.txt", MadeEntry::File, ""}});
    Queues().ArchivePath = zip;
    Queues().ArchiveMaxEntrySize = 5000;
    RunUploadQueue("./lib/sub/one.bas\n../evil.bas\nmissing.bas\nempty.txt\ntop.txt", 3);
    for (int i = 0; i < 5; ++i) EndUpload();
    const QStringList log = Take();
    const QString all = log.join(" | ");
    EXPECT_TRUE(log.contains("xmodem up lib/sub/one.bas (8 bytes)")) << all.toStdString();
    EXPECT_TRUE(log.contains("xmodem up top.txt (5000 bytes)")) << all.toStdString();
    EXPECT_EQ(log.filter("Skipped unsafe entry ../evil.bas").size(), 1) << all.toStdString();
    EXPECT_EQ(log.filter("Extract failed: missing.bas").size(), 1) << all.toStdString();
    EXPECT_EQ(log.filter("Skipped empty file empty.txt").size(), 1) << all.toStdString();
    EXPECT_TRUE(log.contains("print Finished"));
    ASSERT_EQ(blocks_.size(), 2);
    EXPECT_EQ(blocks_[0], QByteArray("PRINT 1\n"));
    EXPECT_EQ(blocks_[1], QByteArray(5000, 't'));
    EXPECT_TRUE(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

    // By TFTP the entry goes from memory as well.
    tftp_ = true;
    link_.LinkIsTcp.store(1);
    RunUploadQueue("./lib/sub/one.bas", 3);
    Settle();
    EXPECT_TRUE(Take().contains("tftp put lib/sub/one.bas"));
    EXPECT_EQ(blocks_.last(), QByteArray("PRINT 1\n"));
    EXPECT_TRUE(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

    // After the archive's list, ">>>" sends PC files again.
    tftp_ = false;
    RunUploadQueue(File("pc.bin"), 1);
    EXPECT_TRUE(Take().contains("xmodem up pc.bin from pc.bin"));
}

// An entry declaring far more than the cap, and an archive that cannot be
// opened: each says why; the second stops the list.
TEST_F(Queue, HostileAndMissingArchives) {
    QTemporaryDir store;
    const QString tar = store.filePath("big.tar");
    WriteBytes(tar, RawTarEntry("ok.bas", 3, '0', "X=1") +
                        RawTarEntry("huge.bin", int64_t{2} << 30, '0', QByteArray(512, 'h')) + RawTarEnd());
    Queues().ArchivePath = tar;
    Queues().ArchiveMaxEntrySize = int64_t{2} << 30;  // a lying plan cannot raise the cap
    RunUploadQueue("huge.bin\nok.bas", 3);
    EndUpload();
    QStringList log = Take();
    EXPECT_EQ(log.filter("Extract failed: huge.bin").size(), 1) << log.join(" | ").toStdString();
    EXPECT_TRUE(log.contains("xmodem up ok.bas (3 bytes)")) << log.join(" | ").toStdString();

    Queues().ArchivePath = store.filePath("gone.zip");
    posted_.clear();
    RunUploadQueue("a.bas\nb.bas", 3);
    log = Take();
    EXPECT_EQ(log.filter("Cannot open archive").size(), 1) << log.join(" | ").toStdString();
    EXPECT_TRUE(Queues().UploadQueue.isEmpty());
    EXPECT_TRUE(posted_.empty());
}

}  // namespace
