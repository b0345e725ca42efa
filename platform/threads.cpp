#include "platform/threads.h"

#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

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

WakeSignal::WakeSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeSignal::~WakeSignal() {
    if (fd_ >= 0) ::close(fd_);
}

void WakeSignal::raise() {
    if (raised_.exchange(true)) return;
    if (fd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
    }
}

bool WakeSignal::raised() const { return raised_.load(); }

int Semaphore::count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

namespace {
// What a worker's own thread shares with the registry: only the done flag.
// The std::thread object itself stays in the registry, so it is never
// destroyed (nor joined) on its own thread.
struct WorkerState {
    mutable std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
};

struct Entry {
    std::thread thread;
    std::shared_ptr<WorkerState> state;
};

bool finished(const WorkerState& s) {
    std::lock_guard lock(s.mutex);
    return s.done;
}

// The registry lives until the very end of the program. At exit, workers
// that have ended are joined and those still running are let go (detached),
// so no joinable std::thread is ever destroyed.
class Registry {
public:
    ~Registry() {
        std::lock_guard lock(mutex);
        for (auto& [id, e] : workers) {
            if (!e.thread.joinable()) continue;
            if (finished(*e.state))
                e.thread.join();
            else
                e.thread.detach();
        }
        workers.clear();
    }
    // Joins and removes workers that have ended on their own. Joining a
    // finished worker only waits for its last few instructions.
    void reap() {
        std::vector<std::thread> ended;
        {
            std::lock_guard lock(mutex);
            for (auto it = workers.begin(); it != workers.end();) {
                if (finished(*it->second.state)) {
                    ended.push_back(std::move(it->second.thread));
                    it = workers.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& t : ended)
            if (t.joinable()) t.join();
    }
    std::shared_ptr<WorkerState> state(int id) {
        std::lock_guard lock(mutex);
        auto it = workers.find(id);
        return it == workers.end() ? nullptr : it->second.state;
    }
    // Takes the worker out of the registry; an empty thread when unknown.
    std::thread take(int id) {
        std::lock_guard lock(mutex);
        auto it = workers.find(id);
        if (it == workers.end()) return {};
        std::thread t = std::move(it->second.thread);
        workers.erase(it);
        return t;
    }

    std::mutex mutex;
    std::map<int, Entry> workers;
    int next_id = 1;
};

Registry& registry() {
    static Registry r;
    return r;
}

std::atomic<int> g_abandoned{0};
}  // namespace

int thread_create(std::function<void()> body) {
    Registry& r = registry();
    r.reap();
    auto state = std::make_shared<WorkerState>();
    // The entry is complete (thread started) before it can be looked up.
    std::lock_guard lock(r.mutex);
    const int id = r.next_id++;
    Entry e;
    e.state = state;
    e.thread = std::thread([state, body = std::move(body)] {
        body();
        {
            std::lock_guard done_lock(state->mutex);
            state->done = true;
        }
        state->cv.notify_all();
    });
    r.workers.emplace(id, std::move(e));
    return id;
}

bool thread_running(int id) {
    auto s = registry().state(id);
    return s && !finished(*s);
}

bool thread_wait(int id, int timeout_ms) {
    auto s = registry().state(id);
    if (!s) return true;
    {
        std::unique_lock lock(s->mutex);
        if (!s->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms),
                            [&] { return s->done; }))
            return false;
    }
    std::thread t = registry().take(id);
    if (t.joinable()) t.join();
    return true;
}

void thread_abandon(int id) {
    std::thread t = registry().take(id);
    if (!t.joinable()) return;
    t.detach();
    g_abandoned.fetch_add(1);
}

int thread_abandoned_count() { return g_abandoned.load(); }

int thread_count() {
    Registry& r = registry();
    r.reap();
    std::lock_guard lock(r.mutex);
    return static_cast<int>(r.workers.size());
}
