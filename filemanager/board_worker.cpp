// The board list's worker: one job of the file manager's board work runs at a
// time on it, the jobs asked for meanwhile follow in order, and the window
// goes on while it runs; closing and shutdown stop it.
#include "filemanager/board_worker.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "filemanager/board_listing.h"
#include "link/app_link.h"
#include "link/pump.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/threads.h"
#include "terminal/terminal.h"

namespace {
// Closing the window: how long the worker gets to stop after Abort.
constexpr int kStopWaitMs = 1000;
// A double click's chdir and listing command are each followed by this pause.
constexpr int kFolderChangePauseMs = 200;
// Stale input dropped before a listing command: at most this many reads.
constexpr int kDropReadsMax = 1024;
// How long the worker waits for a transfer that is ending to let go of the link.
constexpr int kClaimWaitMs = 3000;
constexpr int kClaimStepMs = 10;

QString Tx() { return AppLink().settings->TxLineEnding; }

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
        const bool woken = WaitForDeviceInput(link, BoardPollMs, &abort);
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
    if (finish) finish(result);
    StartNext();
}
}  // namespace

ListingLimits& Limits() {
    static ListingLimits limits;
    return limits;
}

Collection& Run() {
    static Collection run;
    return run;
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

// Starts the worker; its result comes back through the event queue to
// `finish` on the GUI thread. `pumpPaused`: the caller paused the pump, and
// the end of the collection resumes it.
// `commands`: the job is never cut short by another one (only Abort stops it);
// a button's commands wait for it.
void StartCollection(CollectPlan plan, bool pumpPaused, CollectFinish finish, bool commands) {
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
        {
            const LinkSendsFor sends(hold);
            CollectOnWorker(link, hold, plan, *abort, *result);
        }
        // The GUI thread's copy keeps the link until the end is shown; the
        // worker's goes first, so that a thread slow to end holds nothing.
        hold.reset();
        PostGuiCall([result, generation, finish = std::move(finish)] { CollectionEnded(generation, *result, finish); });
    });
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

void StopBoardJobs(int wait_ms, bool closingToo) {
    Collection& run = Run();
    std::deque<NextJob> closing;
    for (NextJob& job : run.next)
        if (job.closing) closing.push_back(std::move(job));
    run.next.clear();
    run.again = false;
    if (run.thread != 0) EndWorker(run, wait_ms, !run.closing);
    if (!closingToo) {
        // Kept for a later call, once the link is free.
        run.next = std::move(closing);
        return;
    }
    // The window's closing command still goes out (a PicoMite VGA board back
    // in its own screen mode), each waited for, before the link closes.
    for (NextJob& job : closing) {
        job.start();
        if (run.thread != 0) EndWorker(run, wait_ms, false);
    }
}

void SetBoardListLimits(const ListingLimits& limits) { Limits() = limits; }
