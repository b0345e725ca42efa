// Worker registry: workers that end by themselves are reaped, records are
// complete when looked up, and the program exits cleanly whatever they do.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/threads.h"

namespace {
// Waits for a state with a generous bound, looking every millisecond.
bool wait_for(const std::function<bool()>& done, int limit_ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A worker that runs until its stop flag is set (or forever).
int start_blocked(const std::shared_ptr<std::atomic<int>>& stop) {
    auto sem = std::make_shared<Semaphore>();
    return thread_create([sem, stop] {
        while (!*stop) sem->wait(-1, stop.get());
    });
}
}  // namespace

TEST(Threads, WorkersThatEndByThemselvesAreReaped) {
    const int before = thread_count();
    auto ended = std::make_shared<Semaphore>();
    std::vector<int> ids;
    for (int i = 0; i < 8; ++i) ids.push_back(thread_create([ended] { ended->signal(); }));
    auto stop = std::make_shared<std::atomic<int>>(0);
    const int running = start_blocked(stop);
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(ended->wait(10000));
    for (int id : ids) ASSERT_TRUE(wait_for([id] { return !thread_running(id); }));
    // Nobody waited for the eight: the registry keeps only the running one.
    EXPECT_TRUE(wait_for([&] { return thread_count() == before + 1; }));
    EXPECT_TRUE(thread_running(running));
    for (int id : ids) EXPECT_TRUE(thread_wait(id, 0)) << "a reaped worker counts as ended";
    *stop = 1;
    EXPECT_TRUE(thread_wait(running, 10000));
    EXPECT_EQ(thread_count(), before);
}

TEST(Threads, StartWaitAndLookUpFromSeveralThreadsAtOnce) {
    // Lookups of numbers that are being handed out meanwhile must see either
    // nothing or a complete record (ThreadSanitizer checks the rest).
    std::atomic<bool> creating{true};
    std::thread prober([&] {
        while (creating)
            for (int id = 1; id < 2000; ++id) (void)thread_running(id);
    });
    std::vector<std::thread> starters;
    std::atomic<int> ran{0};
    for (int t = 0; t < 4; ++t)
        starters.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                int id = thread_create([&] { ran.fetch_add(1); });
                EXPECT_TRUE(thread_wait(id, 10000));
            }
        });
    for (auto& s : starters) s.join();
    creating = false;
    prober.join();
    EXPECT_EQ(ran.load(), 200);
    EXPECT_EQ(thread_abandoned_count(), 0);
}

TEST(ThreadsDeathTest, ExitWithFinishedRunningAndAbandonedWorkersEndsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto ended = std::make_shared<Semaphore>();
            int finished = thread_create([ended] { ended->signal(); });
            ended->wait(10000);
            wait_for([finished] { return !thread_running(finished); });
            auto never = std::make_shared<std::atomic<int>>(0);
            start_blocked(never);
            thread_abandon(start_blocked(never));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
