#include "platform/threads.h"

#include <chrono>
#include <map>
#include <memory>
#include <thread>

void Semaphore::signal() {
    {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    cv_.notify_one();
}

bool Semaphore::wait(int timeout_ms, const std::atomic<int>* abort) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    std::unique_lock lock(mutex_);
    for (;;) {
        if (count_ > 0) {
            --count_;
            return true;
        }
        if (abort && abort->load() != 0) return false;
        auto slice = clock::now() + std::chrono::milliseconds(kWaitSliceMs);
        if (timeout_ms >= 0) {
            if (clock::now() >= deadline) return false;
            if (deadline < slice) slice = deadline;
        }
        cv_.wait_until(lock, slice);
    }
}

int Semaphore::count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

namespace {
struct Worker {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
};

std::mutex g_mutex;
std::map<int, std::shared_ptr<Worker>> g_workers;
int g_next_id = 1;
std::atomic<int> g_abandoned{0};

std::shared_ptr<Worker> find_worker(int id) {
    std::lock_guard lock(g_mutex);
    auto it = g_workers.find(id);
    return it == g_workers.end() ? nullptr : it->second;
}
}  // namespace

int thread_create(std::function<void()> body) {
    auto w = std::make_shared<Worker>();
    int id;
    {
        std::lock_guard lock(g_mutex);
        id = g_next_id++;
        g_workers[id] = w;
    }
    // The thread holds its own reference to the record, so an abandoned
    // worker can still mark itself done after the registry dropped it.
    w->thread = std::thread([w, body = std::move(body)] {
        body();
        {
            std::lock_guard lock(w->mutex);
            w->done = true;
        }
        w->cv.notify_all();
    });
    return id;
}

bool thread_running(int id) {
    auto w = find_worker(id);
    if (!w) return false;
    std::lock_guard lock(w->mutex);
    return !w->done;
}

bool thread_wait(int id, int timeout_ms) {
    auto w = find_worker(id);
    if (!w) return true;
    {
        std::unique_lock lock(w->mutex);
        if (!w->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms),
                            [&] { return w->done; }))
            return false;
    }
    if (w->thread.joinable()) w->thread.join();
    std::lock_guard lock(g_mutex);
    g_workers.erase(id);
    return true;
}

void thread_abandon(int id) {
    std::shared_ptr<Worker> w;
    {
        std::lock_guard lock(g_mutex);
        auto it = g_workers.find(id);
        if (it == g_workers.end()) return;
        w = it->second;
        g_workers.erase(it);
    }
    if (w->thread.joinable()) w->thread.detach();
    g_abandoned.fetch_add(1);
}

int thread_abandoned_count() { return g_abandoned.load(); }
