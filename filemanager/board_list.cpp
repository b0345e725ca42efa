// The board list of the file manager: asking the board for its files or its
// program memory and flash slots, collecting the reply in a worker that reads
// the link as the bytes arrive (the window goes on meanwhile), and showing it.
#include "filemanager/board_list.h"

#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "filemanager/board_listing.h"
#include "filemanager/file_manager.h"
#include "filemanager/file_manager_hooks.h"
#include "filemanager/file_manager_ids.h"
#include "filemanager/file_manager_state.h"
#include "filemanager/flash_store.h"
#include "link/app_link.h"
#include "link/codec.h"
#include "link/pump.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/cp1252.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/controls.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/windows.h"
#include "platform/process.h"
#include "platform/settings_file.h"
#include "platform/threads.h"
#include "platform/tcp_socket.h"
#include "terminal/terminal.h"
#include "transfer/board_names.h"
#include "transfer/transfer_queue.h"

namespace {
constexpr int kPollMs = 50;
// Closing the window: how long the worker gets to stop after Abort.
constexpr int kStopWaitMs = 1000;
// A double click's chdir and listing command are each followed by this pause.
constexpr int kFolderChangePauseMs = 200;
// Stale input dropped before a listing command: at most this many reads.
constexpr int kDropReadsMax = 1024;
// How long the worker waits for a transfer that is ending to let go of the link.
constexpr int kClaimWaitMs = 3000;
constexpr int kClaimStepMs = 10;
// The editor runs on this machine: it answers at once or not at all.
constexpr int kEditorConnectMs = 500;
constexpr int kEditorSendMs = 500;
const char* const kPasteMessage = "/paste \r";
const char* const kSaveFilters = "Basic (*.bas)|*.bas|Text (*.txt)|*.txt|All files (*.*)|*.*";

QString Tx() { return AppLink().settings->TxLineEnding; }

void ShowDriveButtons(bool a, bool b, bool aToB, bool bToA) {
    control_show(ControlDriveA, a);
    control_show(ControlDriveB, b);
    control_show(ControlCopyAToB, aToB);
    control_show(ControlCopyBToA, bToA);
}

void BringWindowForward() {
    if (window_is_open(WindowFileManager)) window_activate(WindowFileManager);
}

// The bytes of a listing as the board sent them (one character per byte).
QByteArray ListingBytes(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c.unicode() <= 0xFF) out += static_cast<char>(c.unicode());
        else out += cp1252_encode(QString(c));
    }
    return out;
}

void SaveListing(const CleanedListing& listing) {
    const SaveFileChoice choice = dialog_save_file(QStringLiteral("Save"), PcListFolder() + QStringLiteral("*.bas"),
                                                   QString::fromLatin1(kSaveFilters), 1);
    if (choice.path.isEmpty()) return;
    QString path = choice.path;
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".bas");
    if (QFileInfo::exists(path) &&
        dialog_message(QStringLiteral("File exists"), QStringLiteral("Do you wish to overwrite it?"), DialogYesNo) ==
            AnswerNo)
        return;
    QString error;
    if (!save_file_bytes(path, ListingBytes(listing.text), &error))
        PrintTerminalLine(QStringLiteral("Listing not saved to %1: %2").arg(path, error));
}

int ConnectToEditor() {
    const FileManagerHooks& h = FileManagerHooksOf();
    const int port = h.EditorControlPort ? h.EditorControlPort() : 0;
    if (port <= 0) return -1;
    return tcp_connect(QStringLiteral("localhost"), port, kEditorConnectMs);
}

// The listing goes to the companion editor through the clipboard; only a
// listing the board finished is put there.
void HandListingToEditor(const CleanedListing& listing) {
    Queues().EditAfterDownload = 0;
    if (!listing.complete) {
        PrintTerminalLine(QStringLiteral("The listing was incomplete: it was not handed to the editor"));
        return;
    }
    Link& link = AppLink();
    int fd = ConnectToEditor();
    if (fd < 0) {
        program_run(CompanionEditorProgram(), {});
        LinkSleep(link, 200);
        fd = ConnectToEditor();
        if (fd < 0) return;
    }
    clipboard_set_text(listing.text);
    tcp_send(fd, kPasteMessage, static_cast<int>(qstrlen(kPasteMessage)), kEditorSendMs);
    LinkSleep(link, 20);
    tcp_close(fd);
}

// Waits a little for an XMODEM worker that is just ending; true when one
// still uses the link (a terminal line says so).
bool TransferHoldsLink() {
    constexpr int kEndingWaitMs = 300;
    constexpr int kStepMs = 10;
    Link& link = AppLink();
    for (int waited = 0; waited < kEndingWaitMs; waited += kStepMs) {
        if (!RefuseWhileTransferRunsQuietly()) return false;
        LinkSleep(link, kStepMs);
    }
    return RefuseWhileTransferRuns();
}

// What the worker does, fixed on the GUI thread before it starts.
struct CollectPlan {
    BoardWork first;        // run first (a button's commands, the opening's)
    QStringList before;     // commands sent first (Tx line ending added), 200 ms apart
    bool preamble = false;  // the refresh's two empty commands, Ctrl+C and its pause
    int settleMs = 0;       // the pause after that Ctrl+C
    bool collect = true;    // false: the preamble only (a program view without flash)
    int afterMs = 0;        // a pause once the list came
    bool send = false;      // send the command first (else the caller has sent it)
    QString command;
    QString tx;
    int chunk = 1;
    ListingLimits limits;
    bool endsAtPrompt = false;  // a reply without a summary line
};

struct CollectResult {
    bool collected = false;
    bool otherReader = false;  // a transfer took the link first
    bool aborted = false;
    bool linkLost = false;
    bool timeLimit = false;
    ListingCollector::End end = ListingCollector::End::Running;
    bool endsWithPrompt = false;
    QString text;
    QStringList timeouts;  // "Timeout N" lines
};

using CollectFinish = std::function<void(const CollectResult&)>;

ListingLimits& Limits() {
    static ListingLimits limits;
    return limits;
}

// A job asked for while another ran. `cancelled` is set for a hand-over
// that Abort may drop: it says so when that happens.
struct NextJob {
    std::function<void()> start;
    std::function<void()> cancelled;
    bool closing = false;  // the window's closing command: a shutdown sends it
};

// The one job of the worker that may run (GUI thread only).
struct Collection {
    int thread = 0;
    std::shared_ptr<std::atomic<int>> abort;
    bool pumpPaused = false;  // a PumpPause to give back when it ends
    bool commands = false;    // commands or a step others follow: never cut short, others wait for it
    bool again = false;       // a refresh was asked for while it ran
    bool closing = false;     // the window's closing command: a shutdown waits for it, never aborts it
    std::deque<NextJob> next;  // jobs asked for while it ran, in order
    int generation = 0;       // which start a result belongs to
    // Its hold on the link, kept until its result is shown and the jobs that
    // follow it have started (they act for it); the worker has a copy.
    LinkHold hold;
};
Collection& Run() {
    static Collection run;
    return run;
}

void SendBlank(Link& link) { SendString(link, QStringLiteral(" ")); }

// Reads and drops what is waiting on the link, without waiting for more.
void DropWaitingInput(Link& link, int chunk) {
    std::vector<char> buffer(static_cast<size_t>(std::max(1, chunk)));
    for (int reads = 0; reads < kDropReadsMax; ++reads) {
        if (ReadFromDevice(link, buffer.data(), static_cast<int>(buffer.size())) <= 0) return;
    }
}

// The worker: it owns the link's reader for the whole run, answers each
// page prompt and sees the summary as the bytes come, and stops at Abort,
// a lost link, or the listing's size and time bounds.
void CollectOnWorker(Link& link, const LinkHold& hold, const CollectPlan& plan, const std::atomic<int>& abort,
                     CollectResult& r) {
    // Without the link, nothing is sent.
    if (!link.owner.Holds(hold)) {
        r.otherReader = true;
        return;
    }
    // A reader that has just reported its end may still hold it for a moment.
    int waited = 0;
    while (!LinkClaimReader(link)) {
        if (waited >= kClaimWaitMs || abort.load()) {
            r.otherReader = true;
            return;
        }
        LinkSleep(link, kClaimStepMs, &abort);
        waited += kClaimStepMs;
    }
    struct Release {
        Link& link;
        ~Release() { LinkReleaseReader(link); }
    } release{link};
    if (plan.first) {
        plan.first(link, abort);
        if (abort.load()) {
            r.aborted = true;
            return;
        }
    }
    for (const QString& command : plan.before) {
        SendString(link, command + plan.tx);
        LinkSleep(link, kFolderChangePauseMs, &abort);
    }
    if (plan.preamble) {
        SendCommand(link, QString(), 0, &abort);
        LinkSleep(link, 20, &abort);
        SendCommand(link, QString(), 0, &abort);
        SendString(link, QStringLiteral("\x03"));
        LinkSleep(link, plan.settleMs, &abort);
    }
    if (abort.load()) {
        r.aborted = true;
        return;
    }
    if (!plan.collect) {
        LinkSleep(link, plan.afterMs, &abort);
        return;
    }
    if (plan.send) {
        // What an earlier command still prints is no part of this list.
        DropWaitingInput(link, plan.chunk);
        SendString(link, plan.command + plan.tx);
    }
    ListingCollector collector(plan.command, plan.limits);
    if (plan.endsAtPrompt) collector.EndAtPrompt();
    std::vector<char> buffer(static_cast<size_t>(std::max(1, plan.chunk)));
    const int64_t start = clock_ms();
    for (;;) {
        if (clock_ms() - start > plan.limits.maxMs) {
            r.timeLimit = true;
            break;
        }
        const bool woken = WaitForDeviceInput(link, kPollMs, &abort);
        if (abort.load()) {
            r.aborted = true;
            break;
        }
        const int n = ReadFromDevice(link, buffer.data(), static_cast<int>(buffer.size()));
        if (n == ReadNoLink) {
            r.linkLost = true;
            break;
        }
        ListingCollector::Step step;
        if (n > 0) {
            step = collector.AddData(QByteArrayView(buffer.data(), n));
        } else if (!woken) {
            step = collector.IdlePoll();
        } else {
            LinkSleep(link, 1, &abort);  // woken with nothing to read: no busy loop
        }
        if (step.sendBlank) SendBlank(link);
        if (step.done) break;
    }
    // A board still printing (or waiting at a page) is stopped, so that the
    // link is free for what comes next.
    if (r.aborted || r.timeLimit || collector.end() == ListingCollector::End::SizeLimit)
        SendString(link, QStringLiteral("\x03"));
    r.collected = true;
    r.end = collector.end();
    r.endsWithPrompt = collector.endsWithPrompt();
    r.text = collector.text();
    r.timeouts = collector.TakeLines();
    LinkSleep(link, plan.afterMs, &abort);
}

// The jobs asked for while one ran start in order once it is over.
void StartNext() {
    Collection& run = Run();
    while (run.thread == 0 && !run.next.empty()) {
        std::function<void()> start = std::move(run.next.front().start);
        run.next.pop_front();
        start();
    }
    if (run.thread == 0 && run.again) {
        run.again = false;
        RefreshDeviceFileList();
    }
}

void CollectionEnded(int generation, const CollectResult& result, const CollectFinish& finish) {
    Collection& run = Run();
    // A worker given up on at closing comes back late: nothing of it is left.
    if (generation != run.generation || run.thread == 0) return;
    run.thread = 0;
    run.abort.reset();
    run.commands = false;
    run.closing = false;
    if (run.pumpPaused) {
        run.pumpPaused = false;
        PumpResume(AppLink());
    }
    // What follows acts for this job; the link is given back at the end.
    const LinkHold hold = std::move(run.hold);
    LinkActing acting(AppLink().owner, hold);
    for (const QString& line : result.timeouts) PrintTerminalLine(line);
    if (finish) finish(result);
    StartNext();
}

// Starts the worker; its result comes back through the event queue to
// `finish` on the GUI thread. `pumpPaused`: the caller paused the pump, and
// the end of the collection resumes it.
// `commands`: the job is never cut short by another one (only Abort stops it);
// a button's commands wait for it.
void StartCollection(CollectPlan plan, bool pumpPaused, CollectFinish finish, bool commands = false) {
    Collection& run = Run();
    Link& link = AppLink();
    run.commands = commands;
    run.closing = false;
    plan.tx = Tx();
    plan.chunk = link.pump.ReadChunkSize;
    plan.limits = Limits();
    run.abort = std::make_shared<std::atomic<int>>(0);
    run.pumpPaused = pumpPaused;
    const int generation = ++run.generation;
    auto abort = run.abort;
    // The worker of a job refused the link sends nothing and says so.
    link.owner.Take(LinkJob::BoardList, QString::fromUtf16(BoardJobName),
                    [&run](LinkHold h) { run.hold = std::move(h); });
    run.thread = thread_create([&link, hold = run.hold, plan = std::move(plan), abort, generation,
                                finish = std::move(finish)]() mutable {
        auto result = std::make_shared<CollectResult>();
        CollectOnWorker(link, hold, plan, *abort, *result);
        // The GUI thread's copy keeps the link until the end is shown; the
        // worker's goes first, so that a thread slow to end holds nothing.
        hold.reset();
        PostGuiCall([result, generation, finish = std::move(finish)] { CollectionEnded(generation, *result, finish); });
    });
}

// Why a collection does not give the whole list ("" when it does). A listing
// without the summary is whole when the board came back to its prompt.
QString IncompleteReason(const CollectResult& r, const ListingLimits& limits) {
    if (r.otherReader) return QStringLiteral("a file transfer took the link");
    if (r.aborted) return QStringLiteral("aborted");
    if (r.linkLost) return QStringLiteral("the link to the board was lost");
    if (r.timeLimit)
        return QStringLiteral("the board was still listing after %1 minutes").arg(limits.maxMs / 60000);
    if (!r.collected) return QString();
    switch (r.end) {
    case ListingCollector::End::SizeLimit:
        return QStringLiteral("the board sent more than %1 characters").arg(limits.maxChars);
    case ListingCollector::End::Silence:
        return r.endsWithPrompt ? QString() : QStringLiteral("the board stopped answering");
    default:
        return QString();
    }
}

// What the board list shows, for the status line.
QString ViewWords() {
    return FileManager().DeviceFlashView == 1 ? QStringLiteral("its program memory and flash slots")
                                              : QStringLiteral("its files");
}

// The status line while the board is asked for the list: shown at once, as
// the board may take a while.
void ShowListWaiting() { ShowFileManagerStatus(QStringLiteral("Waiting for the board: %1\u2026").arg(ViewWords())); }

// The reply of a file list or flash list becomes the board list.
void ShowCollectedList(const CollectResult& r, const QString& header) {
    FileManagerState& fm = FileManager();
    fm.DeviceFileLines = {header};
    bool cut = false;
    if (r.collected) {
        const ListingReply reply = FilterListingReply(r.text, CurrentFamily().listing());
        for (const QString& line : reply.printed) PrintTerminalLine(line);
        if (reply.summary) BringWindowForward();
        fm.DeviceFileLines += reply.lines;
        cut = reply.cut;
    }
    // An endless listing fills the list only up to its cap: the window
    // never stands still while rows go in.
    fm.DeviceListIncomplete = cut ? QStringLiteral("the list shows the first %1 lines the board sent").arg(ListingLinesMax)
                                  : IncompleteReason(r, Limits());
    if (!fm.DeviceListIncomplete.isEmpty()) {
        const QString line = QStringLiteral("The board list is incomplete: ") + fm.DeviceListIncomplete;
        PrintTerminalLine(line);
        ShowFileManagerStatus(line);
    } else {
        ShowFileManagerStatus(QStringLiteral("The board listed %1").arg(ViewWords()));
    }
    ShowDeviceFileList();
}

void DisposeProgramListing(const CollectResult& r, const QString& command) {
    const QString why = r.end == ListingCollector::End::Silence ? QString() : IncompleteReason(r, Limits());
    if (!why.isEmpty()) {
        Queues().EditAfterDownload = 0;
        PrintTerminalLine(QStringLiteral("The listing is incomplete (%1): it was not kept").arg(why));
        return;
    }
    const CleanedListing listing = CleanProgramListing(r.text, command);
    if (Queues().EditAfterDownload == 1) HandListingToEditor(listing);
    else SaveListing(listing);
}
}  // namespace

namespace {
struct RefreshRequest {
    QStringList before;     // a double click's chdir and listing command
    BoardWork first;        // the opening's commands before the refresh's own
    int afterMs = 0;        // the opening's pause once the list came
    std::function<void()> then;
    bool connectTried = false;  // a connect for it has ended
};

void StartRefresh(const RefreshRequest& req) {
    Collection& run = Run();
    ShowListWaiting();
    if (run.thread != 0) {
        // One job at a time: this one follows. Plain refreshes asked for
        // meanwhile become one.
        if (req.then || req.first || !req.before.isEmpty()) run.next.push_back({[req] { StartRefresh(req); }, {}});
        else run.again = true;
        return;
    }
    Link& link = AppLink();
    FileManagerState& fm = FileManager();
    PumpPause(link);
    if (!req.connectTried && !LinkIsUp(link) && FileManagerHooksOf().Connect) {
        // The refresh goes on once the connect has ended, with the pump
        // still kept off the link as it was during the connect.
        RefreshRequest after = req;
        after.connectTried = true;
        FileManagerHooksOf().Connect([after] {
            PumpResume(AppLink());
            StartRefresh(after);
        });
        return;
    }
    const FileManagerFamily& family = MakeCurrentFamily();
    if (family.drives == 0 && fm.DeviceFlashView != 1) {
        fm.DeviceFlashView = 1;
        ShowListWaiting();
    }
    if (!LinkIsUp(link)) ShowFileManagerStatus(QStringLiteral("No link to the board: the board list was not read"));
    if (!LinkIsUp(link) || TransferHoldsLink()) {
        PumpResume(link);
        BringWindowForward();
        if (req.then) req.then();
        return;
    }
    CollectPlan plan;
    plan.first = req.first;
    plan.before = req.before;
    plan.afterMs = req.afterMs;
    plan.preamble = true;
    QString header;
    if (fm.DeviceFlashView == 1) {
        header = QStringLiteral("current program");
        plan.settleMs = family.flash == 1 ? kPollMs : 0;
        plan.collect = family.flash == 1;
        plan.send = true;
        plan.command = QStringLiteral("flash list");
        // Its reply has no summary: the prompt after it ends it.
        plan.endsAtPrompt = true;
    } else {
        header = QStringLiteral("..");
        plan.settleMs = 200;
        plan.send = true;
        plan.command = family.filesCMD;
    }
    fm.ListingMode = 0;
    // A refresh that others follow (the opening's) is not cut short by them.
    const bool uncut = static_cast<bool>(req.then);
    StartCollection(
        std::move(plan), true,
        [header, then = req.then](const CollectResult& r) {
            FileManager().ListingMode = 0;
            ShowCollectedList(r, header);
            BringWindowForward();
            if (then) then();
        },
        uncut);
}

// A button's commands on the worker: each step as the plan says, the
// replies and notes posted to the terminal in order.
void RunSteps(Link& link, const BoardPlan& plan, const std::atomic<int>& abort) {
    const QString tx = QString::fromLatin1(LinkTxLineEnding(link));
    for (const BoardStep& step : plan) {
        if (abort.load()) return;
        if (step.kind == BoardStep::Wait) {
            LinkSleep(link, step.ms, &abort);
            continue;
        }
        if (step.kind == BoardStep::Note) {
            PostTerminalLine(step.text);
            continue;
        }
        // Names in the steps hold the bytes the listing gave, one character
        // each: SendString sends them as they are, SendCommand is given the
        // text that it encodes back into the same bytes.
        const QString raw = step.text.isEmpty() ? tx : step.text + tx;
        const QString command = BoardCommandText(raw);
        switch (step.kind) {
        case BoardStep::Send:
            SendString(link, raw);
            break;
        case BoardStep::SendAndPrint:
            PostTerminalLine(TrimReplyEnd(SendCommand(link, command, 0, &abort)));
            break;
        case BoardStep::SendAndDrop:
            SendCommand(link, command, 0, &abort);
            break;
        case BoardStep::SendPrintError: {
            const QString reply = SendCommand(link, command, 0, &abort);
            if (reply.contains(QLatin1String("error : "), Qt::CaseInsensitive)) PostTerminalLine(TrimReplyEnd(reply));
            break;
        }
        default:
            break;
        }
    }
}
}  // namespace

void RefreshDeviceFileList() { StartRefresh({}); }

void RefreshDeviceFileListThen(BoardWork first, int afterMs, std::function<void()> then) {
    StartRefresh({{}, std::move(first), afterMs, std::move(then)});
}

void PostTerminalLine(const QString& line) {
    PostGuiCall([line] { PrintTerminalLine(line); });
}

void WhenBoardLinkFree(std::function<void()> call, std::function<void()> cancelled) {
    Collection& run = Run();
    if ((run.thread != 0 && run.commands) || (run.thread == 0 && !run.next.empty())) {
        run.next.push_back({std::move(call), std::move(cancelled)});
        StartNext();
        return;
    }
    // A list being read gives the link up to the button.
    StopBoardListing();
    call();
}

void CancelWaitingTransfers() {
    // Drops and hand-overs waiting for the link.
    AppLink().owner.CancelWaiting();
    std::deque<NextJob>& next = Run().next;
    std::vector<std::function<void()>> said;
    for (auto it = next.begin(); it != next.end();) {
        if (it->cancelled) {
            said.push_back(std::move(it->cancelled));
            it = next.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& say : said) say();
}

void RunBoardWork(BoardWork work, std::function<void()> then, bool closing) {
    auto start = [work = std::move(work), then = std::move(then), closing] {
        CollectPlan plan;
        plan.first = work;
        plan.collect = false;
        PumpPause(AppLink());
        StartCollection(
            std::move(plan), true,
            [then](const CollectResult&) {
                if (then) then();
            },
            true);
        Run().closing = closing;
    };
    Collection& run = Run();
    if (run.thread != 0 || !run.next.empty()) {
        run.next.push_back({std::move(start), {}, closing});
        StartNext();
        return;
    }
    start();
}

void RunBoardCommands(BoardPlan plan, std::function<void(bool done)> then) {
    WhenBoardLinkFree([plan = std::move(plan), then = std::move(then)] {
        if (RefuseWhileTransferRuns()) {
            if (then) then(false);
            return;
        }
        CollectPlan work;
        work.first = [plan](Link& link, const std::atomic<int>& abort) { RunSteps(link, plan, abort); };
        work.collect = false;
        PumpPause(AppLink());
        StartCollection(
            std::move(work), true,
            [then](const CollectResult& r) {
                if (r.otherReader)
                    PrintTerminalLine(QStringLiteral("A file transfer is using the link: the board commands were not sent"));
                else if (r.aborted)
                    PrintTerminalLine(QStringLiteral("The board commands were stopped by Abort"));
                if (then) then(!r.aborted && !r.otherReader);
            },
            true);
    });
}

void CollectDeviceListing(const QString& command, std::function<void()> then) {
    WhenBoardLinkFree([command, then = std::move(then)] {
        const int mode = FileManager().ListingMode;
        CollectPlan plan;
        plan.command = command;
        PumpPause(AppLink());
        StartCollection(std::move(plan), true, [command, mode, then](const CollectResult& r) {
            FileManager().ListingMode = 0;
            if (mode == 1) DisposeProgramListing(r, command);
            else ShowCollectedList(r, FileManager().DeviceFileLines.value(0, QStringLiteral("..")));
            if (then) then();
        });
    });
}

bool BoardListBusy() { return Run().thread != 0 || !Run().next.empty(); }

bool BoardCommandsPending() {
    const Collection& run = Run();
    return (run.thread != 0 && run.commands) || !run.next.empty();
}

void AbortBoardListing() {
    if (Run().abort) Run().abort->store(1);
}

bool WaitForBoardListWorker(int timeout_ms) {
    const int thread = Run().thread;
    return thread == 0 || thread_wait(thread, timeout_ms);
}

namespace {
// Stops the worker (or, with `abort` false, lets it end), waiting up to
// wait_ms (never killed: one that does not end in time is given up). Its
// result, still in the event queue, finds nothing to finish: the list keeps
// the lines it showed.
void EndWorker(Collection& run, int wait_ms, bool abort = true) {
    if (abort) AbortBoardListing();
    if (!thread_wait(run.thread, wait_ms)) {
        thread_abandon(run.thread);
        AppLink().owner.Revoke(run.hold);
    }
    run.hold.reset();
    ++run.generation;
    run.thread = 0;
    run.abort.reset();
    run.again = false;
    run.commands = false;
    run.closing = false;
    if (run.pumpPaused) {
        run.pumpPaused = false;
        PumpResume(AppLink());
    }
}
}  // namespace

void StopBoardListing() {
    Collection& run = Run();
    // A button's commands are never cut short.
    if (run.thread == 0 || run.commands) return;
    EndWorker(run, kStopWaitMs);
    // Jobs that waited for it follow what the caller starts now.
    if (!run.next.empty()) PostGuiCall([] { StartNext(); });
}

void StopBoardJobs(int wait_ms) {
    Collection& run = Run();
    std::deque<NextJob> closing;
    for (NextJob& job : run.next)
        if (job.closing) closing.push_back(std::move(job));
    run.next.clear();
    run.again = false;
    if (run.thread != 0) EndWorker(run, wait_ms, !run.closing);
    // The window's closing command still goes out (a PicoMite VGA board back
    // in its own screen mode), each waited for, before the link closes.
    for (NextJob& job : closing) {
        job.start();
        if (run.thread != 0) EndWorker(run, wait_ms, false);
    }
}

void SetBoardListLimits(const ListingLimits& limits) { Limits() = limits; }

void ShowDeviceFileList() {
    if (!window_is_open(WindowFileManager)) return;
    const FileManagerState& fm = FileManager();
    control_set_text(ControlFlashView, fm.DeviceFlashView == 1 ? QStringLiteral("drives") : QStringLiteral("memory"));
    control_clear_items(ControlDeviceList);
    for (const QString& line : fm.DeviceFileLines) control_add_item(ControlDeviceList, line);
    const bool incomplete = !fm.DeviceListIncomplete.isEmpty();
    // The mark follows the board's lines, so that no row of them moves.
    if (incomplete) control_add_item(ControlDeviceList, QStringLiteral("*** incomplete: %1 ***").arg(fm.DeviceListIncomplete));
    switch (ListingDrive(fm.DeviceFileLines)) {
    case ListedDrive::Keep: break;
    case ListedDrive::None:
        // A list cut short before its drive line says nothing of the drive.
        if (!incomplete) ShowDriveButtons(false, false, false, false);
        break;
    case ListedDrive::A: ShowDriveButtons(false, true, true, false); break;
    case ListedDrive::B: ShowDriveButtons(true, false, false, true); break;
    }
    window_activate(WindowFileManager);
}

void ChangeDeviceDirectory() {
    StopBoardListing();
    const std::vector<int> rows = SelectedDeviceRows();
    const QString folder = rows.empty() ? QString()
                                        : ListingFolderTarget(control_item_text(ControlDeviceList, rows.front()),
                                                              CurrentFamily().fnstart);
    QStringList before;
    if (!folder.isEmpty() && !TransferHoldsLink()) {
        QString why;
        const std::optional<QString> quoted = QuoteBoardName(folder, &why);
        if (!quoted) {
            PrintTerminalLine(QStringLiteral("Folder %1 not entered: %2").arg(PrintableText(folder), why));
        } else {
            control_clear_items(ControlDeviceList);
            FileManager().DeviceFileLines = {QStringLiteral("..")};
            // The worker sends them, each followed by its 200 ms pause.
            before = {QStringLiteral("chdir ") + *quoted, CurrentFamily().filesCMD};
        }
    }
    if (window_is_open(WindowFileManager)) StartRefresh({before, {}, 0, {}});
}

void OnRefreshDeviceFiles() {
    if (window_is_open(WindowFileManager)) RefreshDeviceFileList();
}

void OnToggleFlashView() {
    // A program picked for a slot waits for a line of the program view only.
    CancelFlashStore();
    FileManagerState& fm = FileManager();
    fm.DeviceFlashView = CurrentFamily().flash == 1 ? 1 - fm.DeviceFlashView : 0;
    RefreshDeviceFileList();
}
