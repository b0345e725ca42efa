#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <thread>
#include <vector>

#include "platform/events.h"
#include "platform/gui/event_loop.h"
#include "platform/gui/timers.h"
#include "platform/threads.h"

namespace {
constexpr int kPosted = 65600;

class EventLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "event_loop_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
        event_loop_reset();
    }
    void TearDown() override {
        timer_remove_all();
        event_loop_reset();
    }
    // Runs Qt's loop until `done` or the limit.
    static void spin_until(const std::function<bool()>& done, int limit_ms = 5000) {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (done()) loop.quit();
        });
        poll.start(1);
        QTimer::singleShot(limit_ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
};
}  // namespace

TEST_F(EventLoopTest, EventsFromFourThreadsArriveOnceInOrder) {
    constexpr int kThreads = 4, kEach = 250;
    std::map<int, std::vector<int>> seen;
    event_loop_install([&](const ShellEvent& e) { seen[e.object].push_back(e.type); });
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) event_post_typed(0, kPosted, t, i);
        });
    for (auto& p : posters) p.join();
    spin_until([&] {
        size_t n = 0;
        for (auto& [k, v] : seen) n += v.size();
        return n == kThreads * kEach;
    });
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<size_t>(kEach));
        for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i);
    }
}

TEST_F(EventLoopTest, EachDataEventReleasesItsSemaphoreOnceEvenWhenIgnored) {
    auto sem = std::make_shared<Semaphore>();
    int handled = 0;
    // The handler looks only at odd types; even ones are dropped unread.
    event_loop_install([&](const ShellEvent& e) {
        if (e.type % 2) ++handled;
    });
    for (int i = 0; i < 10; ++i) event_post_typed(0, kPosted, 0, i, "data", {}, sem);
    spin_until([&] { return event_queue().size() == 0; });
    EXPECT_EQ(handled, 5);
    EXPECT_EQ(sem->count(), 10);
}

TEST_F(EventLoopTest, WorkerPacedBySemaphoreGetsEveryMessage) {
    // A worker posts a message and waits for the loop to take it before the next.
    auto sem = std::make_shared<Semaphore>();
    std::atomic<int> abort{0};
    std::vector<QString> got;
    event_loop_install([&](const ShellEvent& e) { got.push_back(e.text); });
    int id = thread_create([sem, &abort] {
        for (int i = 0; i < 50; ++i) {
            event_post_typed(0, kPosted, 0, 0, {}, QString::number(i), sem);
            if (!sem->wait(3000, &abort)) return;
        }
    });
    spin_until([&] { return got.size() == 50; });
    EXPECT_TRUE(thread_wait(id, 3000));
    ASSERT_EQ(got.size(), 50u);
    EXPECT_EQ(got.back(), "49");
}

TEST_F(EventLoopTest, QuitDropsQueuedEventsAndReleasesTheirWorkers) {
    auto sem = std::make_shared<Semaphore>();
    int handled = 0;
    event_loop_install([&](const ShellEvent& e) {
        ++handled;
        if (e.type == 1) event_loop_quit();
    });
    event_post_typed(0, kPosted, 0, 1);
    for (int i = 0; i < 5; ++i) event_post_typed(0, kPosted, 0, 2, "x", {}, sem);
    QCoreApplication::exec();
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(event_queue().size(), 0u);
    EXPECT_EQ(sem->count(), 5);
}

TEST_F(EventLoopTest, BlockedWorkerEndsWhenAskedToStop) {
    auto sem = std::make_shared<Semaphore>();
    auto stop = std::make_shared<std::atomic<int>>(0);
    int id = thread_create([sem, stop] {
        while (!*stop) sem->wait(-1, stop.get());
    });
    *stop = 1;
    EXPECT_TRUE(thread_wait(id, 3000));
    EXPECT_FALSE(thread_running(id));
    EXPECT_EQ(thread_abandoned_count(), 0);
}

TEST_F(EventLoopTest, DrainIsNotReentrant) {
    std::vector<int> order;
    event_loop_install([&](const ShellEvent& e) {
        order.push_back(e.type);
        if (e.type == 1) {
            // A modal dialog spins a nested loop; the queued event must wait.
            event_post_typed(0, kPosted, 0, 2);
            QEventLoop nested;
            QTimer::singleShot(50, &nested, &QEventLoop::quit);
            nested.exec();
            order.push_back(-1);
        }
    });
    event_post_typed(0, kPosted, 0, 1);
    spin_until([&] { return order.size() == 3; });
    EXPECT_EQ(order, (std::vector<int>{1, -1, 2}));
}

TEST_F(EventLoopTest, TimerKeepsAtMostOneTickQueued) {
    int ticks = 0;
    size_t most_waiting = 0;
    event_loop_install([&](const ShellEvent& e) {
        if (e.code != EventTimerTick) return;
        ++ticks;
        if (ticks == 1) {
            // A slow handler: the timer fires many times meanwhile, and at
            // least once before it returns.
            QElapsedTimer held;
            held.start();
            spin_until([&] {
                most_waiting = std::max(most_waiting, event_queue().size());
                return event_queue().size() > 0 && held.elapsed() >= 100;
            });
        } else {
            // The tick that waited is the last one: none can follow it.
            timer_remove(0, 143);
        }
    });
    timer_add(0, 143, 10);
    spin_until([&] { return !timer_armed(0, 143); });
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(most_waiting, 1u);
}

TEST_F(EventLoopTest, OneShotTimerRemovesItselfAndRearmRestarts) {
    int ticks = 0;
    event_loop_install([&](const ShellEvent& e) {
        if (e.code == EventTimerTick && e.object == 145) {
            timer_remove(0, 145);
            ++ticks;
        }
    });
    timer_add(0, 145, 30);
    EXPECT_TRUE(timer_armed(0, 145));
    timer_add(0, 145, 30);  // restarts, one timer
    spin_until([&] { return ticks > 0; });
    spin_until([] { return false; }, 100);
    EXPECT_EQ(ticks, 1);
    EXPECT_FALSE(timer_armed(0, 145));
}

// The record of the longest handler holds the time a handler waited (a
// sleep here), not the time it computed.
TEST_F(EventLoopTest, LongestHandlerRecordsWaitingNotComputing) {
    int handled = 0;
    event_loop_install([&](const ShellEvent& e) {
        if (e.object == 1) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (e.object == 2) {
            // 300 ms of this thread's own processor time.
            timespec start{}, now{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
            do clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
            while ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 < 300);
        }
        ++handled;
    });
    event_loop_reset_longest_handler();
    event_post_typed(0, kPosted, 2, 0);
    spin_until([&] { return handled == 1; });
    EXPECT_LT(event_loop_longest_handler_ms(), 150) << "computing counted as waiting";

    event_post_typed(0, kPosted, 1, 0);
    spin_until([&] { return handled == 2; });
    EXPECT_GE(event_loop_longest_handler_ms(), 190);
    EXPECT_EQ(event_loop_longest_handler_event(), QStringLiteral("window 0 code %1 object 1 type 0").arg(kPosted));
}
