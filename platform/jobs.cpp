#include "platform/jobs.h"

#include <atomic>

JobStore& Jobs() {
    static JobStore j;
    return j;
}

int NextJobNumber() {
    static std::atomic<int> last{0};
    int n = ++last;
    while (n <= 0) {  // wrapped: numbers stay positive
        int expected = n;
        last.compare_exchange_strong(expected, 0);
        n = ++last;
    }
    return n;
}

void ResetJob(TransferJob& job) {
    job.abort = std::make_shared<std::atomic<int>>(0);
    job.revoke = nullptr;
}

bool JobRunning(const TransferJob& job) { return thread_running(job.thread); }

void AskJobToStop(TransferJob& job, int how) {
    if (!JobRunning(job) || !job.abort) return;
    // A later plain request never undoes the program's end: the worker still
    // owes the board its pause after a CAN, and the closing command follows.
    int now = job.abort->load();
    while (now < how && !job.abort->compare_exchange_weak(now, how)) {
    }
}

bool StopJob(TransferJob& job, int wait_ms) {
    if (!JobRunning(job)) return true;
    AskJobToStop(job);
    bool ended = thread_wait(job.thread, wait_ms);
    if (!ended) {
        thread_abandon(job.thread);
        // Whatever it does from now on, it neither sends nor reads.
        if (job.revoke) job.revoke();
    }
    job.revoke = nullptr;
    job.thread = 0;
    return ended;
}
