// The upload and download queues.
#include "transfer/transfer_queue.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <utility>

#include "link/link.h"
#include "platform/events.h"
#include "platform/gui/timers.h"
#include "platform/jobs.h"
#include "platform/threads.h"
#include "terminal/terminal_ops.h"
#include "transfer/archive_entries.h"
#include "transfer/archive_reader.h"
#include "transfer/board_names.h"
#include "transfer/transfer_ids.h"
#include "transfer/upload.h"
#include "transfer/xmodem.h"

namespace {

// Pacing: the board finishes writing a file before the next command comes.
constexpr int kUploadPauseMs = 2000;
constexpr int kUploadLargePauseMs = 1000;
constexpr int64_t kUploadLargeBytes = 4000;
constexpr int kDownloadPauseMs = 200;
// A worker posts its end event as its last act and is gone a moment later.
constexpr int kWorkerEndWaitMs = 5000;
// A transfer stopped by Abort ends right after its CAN; the board needs this
// long to leave XMODEM, or the closing prompt step that follows is lost in it.
constexpr int kBoardLeavesXmodemMs = 1200;

Link& L() {
    static Link none;
    QueueHooks& h = QueueHooksOf();
    return h.link ? *h.link : none;
}

void Print(const QString& text) {
    if (L().hooks.PrintTerminalLine) L().hooks.PrintTerminalLine(text);
}

void PrintRed(const QString& text) { PrintStatusLine(L(), SgrRed, text); }

void DebugLog(const QString& text) {
    Link& link = L();
    if (link.DebugMode.load() && link.hooks.AppendDebugLog) link.hooks.AppendDebugLog(text);
}

QueueSettings ReadSettings() {
    QueueHooks& h = QueueHooksOf();
    return h.Settings ? h.Settings() : QueueSettings{};
}

LinkOwner& Owner() { return L().owner; }

// The hold of the list a slot belongs to.
LinkHold& HoldOf(const std::function<void()>& slot) {
    TransferQueueState& q = Queues();
    return (&slot == &q.DownloadPaced || &slot == &q.DownloadClosing) ? q.DownloadHold : q.UploadHold;
}

// A list's hold for this call: the one it holds, else a new one. Null when
// another job holds the link (a line says so unless `quiet`). A hold taken
// from the list (its worker given up on) is not used again.
LinkHold ListHold(LinkHold& kept, LinkJob kind, bool quiet) {
    if (kept && Owner().Holds(kept)) return kept;
    kept.reset();
    Owner().Take(kind, QString::fromUtf16(QueueJobName), [&kept](LinkHold h) { kept = std::move(h); });
    if (!kept && !quiet)
        PrintStatusLine(L(), SgrRed,
                        LinkBusyLine(Owner().HolderName()) + QStringLiteral(": try again when it has finished"));
    return kept;
}

// A paced step: it runs when the queue's pacing timer ticks, so the window
// goes on meanwhile. A new list or an abort drops it (CancelPacing).
void Pace(int timer, int ms, std::function<void()>& slot, std::function<void()> then) {
    QueueHooks& h = QueueHooksOf();
    if (!h.ArmTimer) {
        then();
        return;
    }
    slot = std::move(then);
    h.ArmTimer(timer, ms);
}

void CancelPacing(int timer, std::function<void()>& slot) {
    if (!slot) return;
    slot = nullptr;
    if (QueueHooksOf().RemoveTimer) QueueHooksOf().RemoveTimer(timer);
}

// The prompt step, then `then` once its reply is printed. Meanwhile `then`
// waits in `slot`: a new call that empties or refills the slot drops it.
void PromptThen(std::function<void()>& slot, std::function<void()> then) {
    QueueHooks& h = QueueHooksOf();
    if (!h.PromptStep) {
        then();
        return;
    }
    auto mine = std::make_shared<char>();
    std::weak_ptr<char> alive = mine;
    slot = [mine, then = std::move(then)] { then(); };
    h.PromptStep([&slot, alive] {
        if (alive.expired()) return;
        const std::function<void()> step = std::move(slot);
        slot = nullptr;
        LinkActing acting(Owner(), HoldOf(slot));
        step();
    });
}

// A call's end still waiting for its closing prompt step happens now, before
// the next call begins.
void EndCallBefore(std::function<void()>& closing) {
    if (!closing) return;
    const std::function<void()> end = std::move(closing);
    closing = nullptr;
    end();
}

void CloseNotice() {
    if (QueueHooksOf().CloseNotice) QueueHooksOf().CloseNotice();
}

bool TftpChosen() {
    QueueHooks& h = QueueHooksOf();
    return h.TftpChosen && h.TftpChosen();
}

QString PcFolder() {
    QueueHooks& h = QueueHooksOf();
    return h.PcFolder ? h.PcFolder() : QString();
}

TftpEndpoint BoardEndpoint() {
    TftpEndpoint board;
    board.host = L().settings->TcpipAddress;
    board.ThisLanIp = ReadSettings().ThisLanIp;
    board.spareLocalAddresses = TftpLocalAddressesToTry();
    return board;
}

void KeepLocalAddress(const QString& ip) {
    QueueHooks& h = QueueHooksOf();
    if (h.StoreThisLanIp && ip != ReadSettings().ThisLanIp) h.StoreThisLanIp(ip);
}

// One TFTP transfer on a worker. Its outcome line and the local address it
// settled on come back to the GUI thread in a posted call, then its end
// event, so the window goes on while the board is waited for and "Abort"
// (the job's abort flag) can end it.
struct TftpRun {
    TftpEndpoint board;
    std::function<TftpOutcome(TftpEndpoint&)> transfer;
    TftpDirection direction = TftpDirection::Put;
    std::shared_ptr<std::atomic<int>> abort;
    std::function<void(int event, int job, int ok, const QString& text)> postEnd;
    int event = 0;
    int number = 0;
    QString name;  // the board's name of the file
};

int StartTftpWorker(TransferJob& job, TftpDirection direction, int event, const QString& name,
                    std::function<TftpOutcome(TftpEndpoint&)> transfer) {
    ResetJob(job);
    job.number = NextJobNumber();
    auto run = std::make_shared<TftpRun>();
    run->board = BoardEndpoint();
    run->abort = job.abort;
    run->board.abort = run->abort.get();
    run->transfer = std::move(transfer);
    run->direction = direction;
    run->postEnd = QueueHooksOf().PostEndEvent;
    run->event = event;
    run->number = job.number;
    run->name = name;
    job.thread = thread_create([run] {
        const TftpOutcome out = run->transfer(run->board);
        const QString line = TftpOutcomeLine(run->direction, out);
        PostGuiCall([line, ip = run->board.ThisLanIp] {
            Print(line);
            KeepLocalAddress(ip);
        });
        if (run->postEnd) run->postEnd(run->event, run->number, out.ok ? 1 : 0, TransferEndLine(run->name, line));
    });
    return job.number;
}

bool DirectiveDisconnectSet() {
    UploadHooks& u = UploadHooksOf();
    return u.SpecState && u.SpecState().DirectiveDisconnect == 1;
}

void DisconnectNow() {
    if (QueueHooksOf().Disconnect) QueueHooksOf().Disconnect();
}

// Sends a PC file, or an archive entry held in memory, as boardName. With
// `defer` an XMODEM send is only made ready.
ItemResult Send(const QString& pcPath, const QString& boardName, const std::optional<QByteArray>& block,
                bool defer) {
    QueueHooks& h = QueueHooksOf();
    ItemResult r;
    if (TftpChosen() && L().LinkIsTcp.load() == 1) {
        TransferJob& job = Jobs().XmodemUploadJob;
        if (JobRunning(job)) {
            PrintRed(QStringLiteral("A transfer to the board is running; \"%1\" was not sent").arg(PrintableText(boardName)));
            return {ItemOutcome::Stopped};
        }
        auto put = h.TftpPut;
        r.job = StartTftpWorker(job, TftpDirection::Put, EventXmodemUploadDone, boardName,
                                [put, pcPath, boardName, block](TftpEndpoint& board) {
                                    return put(board, pcPath, boardName, block);
                                });
        if (DirectiveDisconnectSet()) Queues().DisconnectAfterJob = r.job;
        r.outcome = ItemOutcome::TftpStarted;
        r.bytes = block ? block->size() : QFileInfo(pcPath).size();
        return r;
    }
    auto start = [pcPath, boardName, block] {
        QueueHooks& hooks = QueueHooksOf();
        ItemResult s;
        int64_t length = 0;
        if (block) {
            SendDataBlock() = *block;
            length = block->size();
        }
        hooks.XmodemUpload(pcPath, boardName, length, &s.job);
        SendDataBlock().clear();  // taken over by the worker, or not wanted any more
        s.bytes = block ? length : QFileInfo(pcPath).size();
        // No end event follows a start refused because an upload still runs.
        s.outcome = s.job != 0 ? ItemOutcome::XmodemStarted : ItemOutcome::Stopped;
        if (s.job != 0 && DirectiveDisconnectSet()) Queues().DisconnectAfterSend = true;
        return s;
    };
    if (!defer) return start();
    r.outcome = ItemOutcome::XmodemReady;
    r.bytes = block ? block->size() : QFileInfo(pcPath).size();
    r.start = start;
    return r;
}

bool Connected() {
    if (L().LinkState.load() != 0) return true;
    PrintRed(QStringLiteral("Not connected"));
    return false;
}

ItemResult SendArchiveEntry(const QString& item, bool defer) {
    TransferQueueState& q = Queues();
    QString why;
    const std::optional<QString> boardName = CleanArchiveEntryPath(item, &why);
    if (!boardName || boardName->isEmpty()) {
        if (why.isEmpty()) why = QStringLiteral("the name is empty");
        PrintRed(QStringLiteral("Skipped unsafe entry %1 (%2)").arg(PrintableText(item), why));
        return {ItemOutcome::Skipped};
    }
    if (!Connected()) return {ItemOutcome::Stopped};
    const int64_t room = q.ArchiveMaxEntrySize > 0 ? q.ArchiveMaxEntrySize : ArchiveEntryCap;
    ExtractedEntry entry = ExtractArchiveItem(q.ArchivePath, item, room);
    if (!entry.opened) {
        PrintRed(entry.line);
        return {ItemOutcome::Stopped};
    }
    if (!entry.ok) {
        PrintRed(entry.line);
        return {ItemOutcome::Skipped};
    }
    Print(entry.line);
    if (entry.data.isEmpty()) {
        Print(QStringLiteral("Skipped empty file %1").arg(PrintableText(item)));
        return {ItemOutcome::Skipped};
    }
    return Send(q.ArchivePath, *boardName, entry.data, defer);
}

QStringList Lines(const QString& list) { return list.split(u'\n', Qt::SkipEmptyParts); }

// A new list as the queue keeps it: no empty lines, each line ended by LF.
QString NewList(const QString& text) {
    const QStringList lines = Lines(text);
    return lines.isEmpty() ? QString() : lines.join(u'\n') + u'\n';
}

void PostEnd(int event, int* waitJob, bool ok = false) {
    QueueHooks& h = QueueHooksOf();
    *waitJob = NextJobNumber();
    if (h.PostEndEvent) h.PostEndEvent(event, *waitJob, ok ? 1 : 0, {});
}

// Waits until the worker that posted this end event has ended, so that the
// next item finds the link and the job record free.
void AwaitWorker(TransferJob& job, int number) {
    if (job.number == number && JobRunning(job)) thread_wait(job.thread, kWorkerEndWaitMs);
}

bool UploadItemTakesTheLink(ItemOutcome o) { return o == ItemOutcome::XmodemStarted || o == ItemOutcome::Program; }

// The end of an upload queue call: the closing prompt step, and the pump
// may read again.
void FinishUploadCall(bool closingPrompt) {
    auto end = [] {
        // The list is over unless it waits for a worker's end or a pause.
        TransferQueueState& q = Queues();
        if (q.UploadWaitJob == 0 && !q.UploadPaced) q.UploadHold.reset();
    };
    if (closingPrompt && Queues().UploadHold) {
        PromptThen(Queues().UploadClosing, end);
    } else {
        end();
    }
}

// The end of a download queue call: the closing prompt step, then the pump
// may read again.
void FinishDownloadCall(bool closingPrompt = true) {
    auto end = [] {
        TransferQueueState& q = Queues();
        if (q.DownloadWaitJob == 0 && !q.DownloadPaced) q.DownloadHold.reset();
    };
    if (!closingPrompt || !Queues().DownloadHold) return end();
    PromptThen(Queues().DownloadClosing, end);
}

void StopUploadList() {
    TransferQueueState& q = Queues();
    q.UploadQueue.clear();
    q.UploadQueueIndex = 0;
    q.UploadQueueMode = 0;
    q.UploadWaitJob = 0;
}

}  // namespace

TransferQueueState& Queues() {
    static TransferQueueState state;
    return state;
}

QueueHooks& QueueHooksOf() {
    static QueueHooks hooks = [] {
        QueueHooks h;
        h.XmodemUpload = [](const QString& pc, const QString& board, int64_t length, int* job) {
            return StartXmodemUpload(pc, board, length, job);
        };
        h.XmodemDownload = [](const QString& board, const QString& pc, int64_t size, int* job) {
            return StartXmodemDownload(board, pc, size, job);
        };
        h.TftpPut = [](TftpEndpoint& board, const QString& pc, const QString& name,
                       const std::optional<QByteArray>& block) { return TftpPutFile(board, pc, name, block); };
        h.TftpGet = [](TftpEndpoint& board, const QString& name, const QString& pc) {
            return TftpGetFile(board, name, pc);
        };
        h.PostEndEvent = [](int event, int job, int ok, const QString& text) {
            event_post_typed(EventWindowMain, event, job, ok, {}, text);
        };
        h.PromptStep = [](std::function<void()> then) { SendCommandAndPrint(L(), QString(), std::move(then)); };
        h.ArmTimer = [](int timer, int ms) { timer_add(EventWindowMain, timer, ms); };
        h.RemoveTimer = [](int timer) { timer_remove(EventWindowMain, timer); };
        h.UploadProgram = [] { UploadSource(); };
        return h;
    }();
    return hooks;
}

ItemResult HandleTransferItem(const QString& item, int treatment, bool deferXmodem) {
    // One job owns the link: nothing starts beside another (the list's own
    // items act for the list).
    LinkOwner& owner = Owner();
    if (owner.HeldByOther()) {
        PrintRed(LinkBusyLine(owner.HolderName(), QStringLiteral("running")) +
                 QStringLiteral("; %1 was not sent").arg(PrintableText(item)));
        return {ItemOutcome::Stopped};
    }
    if (treatment == 3) return SendArchiveEntry(item, deferXmodem);
    // Only regular files are read: a FIFO or a device would hold the reader
    // or never end.
    if (const QFileInfo info(item); info.exists() && !info.isFile()) {
        PrintRed(QStringLiteral("Cannot use %1: it is not a regular file").arg(PrintableText(item)));
        return {ItemOutcome::Skipped};
    }
    QueueHooks& h = QueueHooksOf();
    const QString name = QFileInfo(item).fileName();
    const QString ext = QFileInfo(item).suffix().toLower();
    if (ext == u"uf2") {
        Print(QStringLiteral("Firmware update"));
        if (h.Firmware) h.Firmware(item);
        return {ItemOutcome::Firmware};
    }
    if (treatment == 0 && ClassifyHandOver(item, ReadSettings().TextTypes) == HandOverKind::Program) {
        Source().SourceText = ReadTextFile(item);
        if (h.UploadProgram) h.UploadProgram();
        return {ItemOutcome::Program};
    }
    if (!Connected()) return {ItemOutcome::Stopped};
    QString why;
    if (!IsSafeBoardName(name, &why)) {
        PrintRed(QStringLiteral("Cannot send \"%1\": %2").arg(PrintableText(name), why));
        return {ItemOutcome::Skipped};
    }
    return Send(item, name, std::nullopt, deferXmodem);
}

void ProcessTransferFile(const QString& item, int treatment) { HandleTransferItem(item, treatment); }

QString DroppedFilesList(const QStringList& paths) {
    QStringList kept;
    for (const QString& path : paths) {
        const bool control = std::any_of(path.begin(), path.end(),
                                         [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
        if (control) {
            PrintRed(QStringLiteral("Cannot use %1: the path holds a control character").arg(PrintableText(path)));
        } else if (!QDir::isAbsolutePath(path)) {
            PrintRed(QStringLiteral("Cannot use %1: not a full path").arg(PrintableText(path)));
        } else {
            kept << path;
        }
    }
    return kept.join(u'\n');
}

namespace {

// An upload item after the prompt step: its line, the transfer and what the
// call does next.
void UploadItem(const QString& item, int treatment) {
    TransferQueueState& q = Queues();
    Print(QStringLiteral("Processing file: ") + item);
    const ItemResult r = HandleTransferItem(item, treatment, true);
    q.UploadWaitJob = r.job;
    switch (r.outcome) {
    case ItemOutcome::Skipped:
        PostEnd(EventXmodemUploadDone, &q.UploadWaitJob);
        break;
    case ItemOutcome::Stopped:
        // Visibly the end of this list: nothing of it is sent any more.
        StopUploadList();
        break;
    default: {
        // The board finishes writing a file before the next command comes.
        const int64_t size = treatment == 3 ? r.bytes : QFileInfo(item).size();
        const int pause = kUploadPauseMs + (size > kUploadLargeBytes ? kUploadLargePauseMs : 0);
        if (r.outcome == ItemOutcome::TftpStarted) {
            // The pause follows the transfer, when its end event comes;
            // the call goes on then.
            q.UploadPauseAfterEndMs = pause;
            return;
        }
        // An XMODEM send starts after the pause (it used to wait for its
        // first message to be taken, which came only after the pause).
        Pace(TimerUploadPacing, pause, q.UploadPaced, [start = r.start, outcome = r.outcome] {
            TransferQueueState& queues = Queues();
            ItemOutcome o = outcome;
            if (start) {
                const ItemResult s = start();
                o = s.outcome;
                queues.UploadWaitJob = s.job;
                if (o == ItemOutcome::Stopped) StopUploadList();
            }
            // A worker started here owns the link now: no prompt step beside it.
            FinishUploadCall(!UploadItemTakesTheLink(o));
        });
        return;
    }
    }
    FinishUploadCall(true);
}

}  // namespace

void RunUploadQueue(const QString& text, int listMode) {
    TransferQueueState& q = Queues();
    Link& link = L();
    const bool next = text == QueueNext;
    const bool abort = text == QueueAbort;
    // A step still waiting for its pacing belongs to the list this call
    // replaces, ends or moves past.
    CancelPacing(TimerUploadPacing, q.UploadPaced);
    EndCallBefore(q.UploadClosing);
    q.UploadPauseAfterEndMs = 0;
    if (listMode == 3) q.UploadQueueMode = 3;
    else if (!next && !abort) q.UploadQueueMode = 0;
    DebugLog(QStringLiteral("Sending file list:"));
    DebugLog(text);
    Source().SourceIsPasted = 0;
    // The list's steps act for its hold; a list asked for while another job
    // holds the link starts nothing (an abort still empties the list).
    const LinkHold hold = ListHold(q.UploadHold, LinkJob::UploadList, abort);
    if (!hold && !abort) return;
    LinkActing acting(link.owner, hold);

    int treatment = 0;
    if (next) {
        if (q.DisconnectAfterSend) {
            q.DisconnectAfterSend = false;
            DisconnectNow();
        }
        ++q.UploadQueueIndex;
        treatment = 1;
    } else if (abort) {
        // Said before anything else: the running transfer's own failure
        // line and the list's end follow it.
        Print(QStringLiteral("Transfers aborted"));
        q.UploadQueue.clear();
        q.UploadQueueIndex = 0;
        q.UploadQueueMode = 0;
        q.DisconnectAfterSend = false;
    } else {
        q.UploadQueue = NewList(text);
        q.UploadQueueIndex = 1;
        q.UploadWaitJob = 0;
        q.UploadAbortedRunning = false;
        q.DisconnectAfterSend = false;
        // A 'discon left from a program upload is not meant for files.
        if (UploadHooksOf().SpecState) UploadHooksOf().SpecState().DirectiveDisconnect = 0;
        const QStringList items = Lines(q.UploadQueue);
        if (items.size() > 1) {
            treatment = 1;
        } else if (QFileInfo(items.value(0)).suffix() == u"mmc") {
            treatment = 0;
        } else {
            treatment = listMode == 0 ? (ReadSettings().UseXmodemForDragDrop != 0 ? 1 : 0) : 1;
        }
    }
    if (q.UploadQueueMode == 3) treatment = 3;

    const QStringList items = Lines(q.UploadQueue);
    if (items.isEmpty()) {
        // A transfer still running ends later: its end event's call says
        // this then, after the transfer's own last line, and only that call
        // sends the closing prompt step: nothing goes to the board beside
        // the worker, whose CAN must reach the board alone.
        if (abort && q.UploadWaitJob != 0) {
            q.UploadAbortedRunning = true;
            return FinishUploadCall(false);
        }
        Print(QStringLiteral("All transfers completed"));
    } else if (q.UploadQueueIndex < 1 || q.UploadQueueIndex > items.size()) {
        q.UploadWaitJob = 0;
        Print(QStringLiteral("Finished"));
        CloseNotice();
        QueueHooks& h = QueueHooksOf();
        if (h.FileManagerOpen && h.FileManagerOpen() && h.RefreshDeviceFileList) h.RefreshDeviceFileList();
    } else {
        const QString item = items.at(q.UploadQueueIndex - 1);
        PromptThen(q.UploadPaced, [item, treatment] { UploadItem(item, treatment); });
        return;
    }
    FinishUploadCall(true);
}

namespace {

// A download item after its prompt step: the transfer.
void StartFetch(const QString& name, int64_t size, const QString& target) {
    TransferQueueState& q = Queues();
    QueueHooks& h = QueueHooksOf();
    Link& link = L();
    const bool tftp = TftpChosen() && link.LinkIsTcp.load() == 1 && link.TelnetMode.load() == 1 && h.FamilyName &&
                      h.FamilyName() == u"WEBmite";
    TransferJob& job = Jobs().XmodemDownloadJob;
    if (tftp && JobRunning(job)) {
        PrintRed(QStringLiteral("A transfer from the board is running; \"%1\" was not fetched").arg(PrintableText(name)));
        PostEnd(EventXmodemDownloadDone, &q.DownloadWaitJob);
    } else if (tftp) {
        auto get = h.TftpGet;
        q.DownloadWaitJob = StartTftpWorker(job, TftpDirection::Get, EventXmodemDownloadDone, name,
                                            [get, name, target](TftpEndpoint& board) {
                                                return get(board, name, target);
                                            });
    } else {
        h.XmodemDownload(name, target, size, &q.DownloadWaitJob);
    }
    // A start refused with no end event to follow ends the list here.
    if (q.DownloadWaitJob == 0) {
        q.DownloadQueue.clear();
        q.DownloadQueueIndex = 0;
        q.EditAfterDownload = 0;
        q.DownloadHold.reset();
    }
}

// A download item after its pacing: the checks, the prompt step and the
// transfer.
void FetchItem(const QString& name, int64_t size, const QString& folder) {
    TransferQueueState& q = Queues();
    QString why;
    if (!IsPlainLeafName(name)) {
        PrintRed(QStringLiteral("Unsafe file name \"%1\": not fetched").arg(PrintableText(name)));
        PostEnd(EventXmodemDownloadDone, &q.DownloadWaitJob);
    } else if (!IsSafeBoardName(name, &why)) {
        PrintRed(QStringLiteral("Cannot fetch \"%1\": %2").arg(PrintableText(name), why));
        PostEnd(EventXmodemDownloadDone, &q.DownloadWaitJob);
    } else if (!Connected()) {
        q.DownloadQueue.clear();
        q.DownloadQueueIndex = 0;
        q.DownloadWaitJob = 0;
        q.EditAfterDownload = 0;
    } else {
        const QString target =
            QDir(folder).filePath((q.EditAfterDownload == 1 ? QStringLiteral("copy_") : QString()) + name);
        if (q.EditAfterDownload == 1) q.EditCopyPath = target;
        // The prompt step before the worker starts: it reads the link
        // from its first moment.
        PromptThen(q.DownloadPaced, [name, size, target] { StartFetch(name, size, target); });
        return;
    }
    FinishDownloadCall();
}

}  // namespace

void RunDownloadQueue(const QString& text) {
    TransferQueueState& q = Queues();
    QueueHooks& h = QueueHooksOf();
    Link& link = L();
    const QString folder = PcFolder();
    CancelPacing(TimerDownloadPacing, q.DownloadPaced);
    EndCallBefore(q.DownloadClosing);
    Source().SourceIsPasted = 0;
    const bool abort = text == QueueAbort;
    const LinkHold hold = ListHold(q.DownloadHold, LinkJob::DownloadList, abort);
    if (!hold && !abort) return;
    LinkActing acting(link.owner, hold);

    if (text == QueueNext) {
        ++q.DownloadQueueIndex;
    } else if (text == QueueAbort) {
        q.DownloadQueue.clear();
        q.DownloadQueueIndex = 0;
        q.EditAfterDownload = 0;
        // A transfer still running: the closing prompt step follows its end
        // event, never the worker's own bytes.
        if (q.DownloadWaitJob != 0) {
            q.DownloadAbortedRunning = true;
            return FinishDownloadCall(false);
        }
    } else {
        q.DownloadQueue = NewList(text);
        q.DownloadQueueIndex = 1;
        q.DownloadWaitJob = 0;
        q.DownloadAbortedRunning = false;
    }

    const QStringList lines = Lines(q.DownloadQueue);
    if (!lines.isEmpty()) {
        const QStringList fields = lines.value(q.DownloadQueueIndex - 1).split(u',');
        const QString name = fields.value(0);
        const int64_t size = fields.value(1).trimmed().toLongLong();
        if (name.isEmpty()) {
            q.DownloadWaitJob = 0;
            Print(QStringLiteral("Finished"));
            CloseNotice();
            if (h.RefreshPcFileList) h.RefreshPcFileList();
            q.EditAfterDownload = 0;
        } else {
            Print(QStringLiteral("Processing file: ") + name);
            Pace(TimerDownloadPacing, kDownloadPauseMs, q.DownloadPaced,
                 [name, size, folder] { FetchItem(name, size, folder); });
            return;
        }
    }
    FinishDownloadCall();
}

void OnUploadEndEvent(int job) {
    TransferQueueState& q = Queues();
    if (job != 0 && job == q.DisconnectAfterJob) {
        // A TFTP send under 'discon: the link closes once it has ended.
        q.DisconnectAfterJob = 0;
        DisconnectNow();
    }
    if (job == 0 || job != q.UploadWaitJob) return;
    q.UploadWaitJob = 0;
    AwaitWorker(Jobs().XmodemUploadJob, job);
    LinkActing acting(L().owner, q.UploadHold);
    if (std::exchange(q.UploadAbortedRunning, false)) {
        Pace(TimerUploadPacing, kBoardLeavesXmodemMs, q.UploadPaced,
             [] { RunUploadQueue(QString::fromUtf16(QueueNext), 0); });
        return;
    }
    if (q.UploadPauseAfterEndMs > 0) {
        // A TFTP item: its pause, then the rest of its queue call, whose end
        // event takes the next item.
        const int pause = q.UploadPauseAfterEndMs;
        q.UploadPauseAfterEndMs = 0;
        Pace(TimerUploadPacing, pause, q.UploadPaced, [] {
            PostEnd(EventXmodemUploadDone, &Queues().UploadWaitJob);
            FinishUploadCall(true);
        });
        return;
    }
    RunUploadQueue(QString::fromUtf16(QueueNext), 0);
}

void OnDownloadEndEvent(int job, bool fetched) {
    TransferQueueState& q = Queues();
    if (job == 0 || job != q.DownloadWaitJob) return;
    q.DownloadWaitJob = 0;
    AwaitWorker(Jobs().XmodemDownloadJob, job);
    LinkActing acting(L().owner, q.DownloadHold);
    if (std::exchange(q.DownloadAbortedRunning, false)) {
        Pace(TimerDownloadPacing, kBoardLeavesXmodemMs, q.DownloadPaced,
             [] { RunDownloadQueue(QString::fromUtf16(QueueNext)); });
        return;
    }
    QueueHooks& h = QueueHooksOf();
    if (fetched && q.EditAfterDownload == 1 && !q.EditCopyPath.isEmpty() && h.OpenInEditor)
        h.OpenInEditor(q.EditCopyPath);
    RunDownloadQueue(QString::fromUtf16(QueueNext));
}

void OnQueueTimer(int timer) {
    TransferQueueState& q = Queues();
    std::function<void()>* slot = timer == TimerUploadPacing     ? &q.UploadPaced
                                  : timer == TimerDownloadPacing ? &q.DownloadPaced
                                                                 : nullptr;
    if (!slot || !*slot) return;
    const std::function<void()> step = std::move(*slot);
    *slot = nullptr;
    LinkActing acting(L().owner, HoldOf(*slot));
    step();
}

bool UploadQueueStarting() { return static_cast<bool>(Queues().UploadPaced); }

void StopQueueTransfers() {
    AskJobToStop(Jobs().XmodemUploadJob);
    AskJobToStop(Jobs().XmodemDownloadJob);
}

void EndQueueTransfers(int wait_ms) {
    TransferQueueState& q = Queues();
    // The list whose worker was given up on: its end event may never come,
    // and one that comes late finds nothing to do.
    auto forget = [](int number, int& waitJob, bool& aborted, LinkHold& hold, const std::function<void()>& paced,
                     const std::function<void()>& closing) {
        if (number == 0 || number != waitJob) return;
        waitJob = 0;
        aborted = false;
        if (!paced && !closing) hold.reset();
    };
    TransferJob& up = Jobs().XmodemUploadJob;
    if (!StopJob(up, wait_ms)) {
        forget(up.number, q.UploadWaitJob, q.UploadAbortedRunning, q.UploadHold, q.UploadPaced, q.UploadClosing);
        q.UploadPauseAfterEndMs = 0;
    }
    TransferJob& down = Jobs().XmodemDownloadJob;
    if (!StopJob(down, wait_ms))
        forget(down.number, q.DownloadWaitJob, q.DownloadAbortedRunning, q.DownloadHold, q.DownloadPaced,
               q.DownloadClosing);
}
