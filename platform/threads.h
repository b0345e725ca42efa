#pragma once
// Worker threads and counting semaphores. No thread is ever killed: every
// wait is bounded and a worker that does not end in time is abandoned
// (detached) with the state it uses kept alive by shared_ptr.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

// Longest single wait of a worker before it looks at its stop flag again.
constexpr int kWaitSliceMs = 100;

class Semaphore {
public:
    void signal();
    // Takes one count, waiting up to timeout_ms (negative: no limit). Gives
    // up early, returning false, as soon as *abort becomes non-zero.
    bool wait(int timeout_ms, const std::atomic<int>* abort = nullptr);
    int count() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    int count_ = 0;
};

// A stop request a worker that blocks in poll(2) can wait on beside its
// descriptors: once raised, fd() stays readable, so the worker sleeps until
// something happens instead of waking in slices to look at a flag.
class WakeSignal {
public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;
    // -1 when the kernel gave no descriptor (the waiter then falls back to slices).
    int fd() const { return fd_; }
    void raise();  // any thread
    bool raised() const;

private:
    int fd_ = -1;
    std::atomic<bool> raised_{false};
};

// Starts a worker; returns its number (1, 2, ...), never reused.
int thread_create(std::function<void()> body);
// True while the worker with this number runs (0 and unknown numbers: false).
bool thread_running(int id);
// Waits up to timeout_ms for the worker to end; true when it has ended.
bool thread_wait(int id, int timeout_ms);
// Gives up on a worker that did not end in time: it is detached, never killed.
void thread_abandon(int id);
// Number of workers abandoned so far (tests check it stays 0).
int thread_abandoned_count();
// Workers still held by the registry, after those that ended were reaped.
int thread_count();
