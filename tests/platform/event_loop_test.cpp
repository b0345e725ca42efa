#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/events.h"
#include "platform/gui/dialogs.h"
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

// What a worker's progress post does to what is already queued. A post is
// "P code job text" (a progress line), "M code job text" (a line that must
// appear) or "E code job" (an end event); the queue is then read back as
// "code/job/text" in order.
TEST(ProgressPost, ReplacesOnlyTheQueuedProgressLineOfItsJob) {
    struct Case {
        const char* name;
        std::vector<const char*> posts;
        std::vector<const char*> queued;
    } cases[] = {
        {"the newer line takes the older one's place",
         {"P 1 7 a", "M 1 7 m", "P 1 7 b"}, {"1/7/b", "1/7/m"}},
        {"only the latest of many is left",
         {"P 1 7 a", "P 1 7 b", "P 1 7 c"}, {"1/7/c"}},
        {"another job's line is its own",
         {"P 1 7 a", "P 1 8 b", "P 1 7 c"}, {"1/7/c", "1/8/b"}},
        {"another event code is another kind of line",
         {"P 1 7 a", "P 2 7 b", "P 1 7 c"}, {"1/7/c", "2/7/b"}},
        {"lines that must appear are never merged, even with equal texts",
         {"M 1 7 a", "M 1 7 a", "P 1 7 b", "M 1 7 c"}, {"1/7/a", "1/7/a", "1/7/b", "1/7/c"}},
        {"a progress line does not replace a message of its job",
         {"M 1 7 a", "P 1 7 b"}, {"1/7/a", "1/7/b"}},
        {"end events stay, in order, after the lines before them",
         {"P 1 7 a", "E 3 7", "E 3 7", "P 1 8 b"}, {"1/7/a", "3/7/", "3/7/", "1/8/b"}},
        {"a line taken already is not replaced",
         {"P 1 7 a", "take", "P 1 7 b"}, {"1/7/b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventQueue q;
        for (const char* post : c.posts) {
            const QStringList w = QString::fromLatin1(post).split(u' ');
            if (w[0] == "take") {
                ShellEvent gone;
                ASSERT_TRUE(q.take(gone));
                continue;
            }
            ShellEvent e;
            e.code = w[1].toInt();
            e.object = w[2].toInt();
            e.text = w.value(3);
            e.progress = w[0] == "P";
            q.post(std::move(e));
        }
        std::vector<std::string> got;
        ShellEvent e;
        while (q.take(e)) got.push_back(QStringLiteral("%1/%2/%3").arg(e.code).arg(e.object).arg(e.text).toStdString());
        EXPECT_EQ(got, std::vector<std::string>(c.queued.begin(), c.queued.end()));
    }
}

TEST_F(EventLoopTest, ProgressPostsNeverWaitAndTheLoopSeesEveryMessageAndTheLatestLine) {
    // A worker far faster than the loop: its messages all arrive in order,
    // its progress lines only as often as the loop takes one, the last of
    // them always, and its end event after everything.
    constexpr int kLines = 2000;
    std::vector<QString> messages;
    std::vector<int> progress;
    int most_queued = 0;
    bool ended = false;
    bool after_end = false;
    event_loop_install([&](const ShellEvent& e) {
        if (ended) after_end = true;
        most_queued = std::max(most_queued, static_cast<int>(event_queue().size()));
        if (e.type == 1) progress.push_back(e.text.toInt());
        if (e.type == 2) messages.push_back(e.text);
        if (e.type == 3) ended = true;
    });
    int id = thread_create([] {
        for (int i = 1; i <= kLines; ++i) {
            event_post_progress(0, kPosted, 5, 1, QString::number(i));
            if (i % 100 == 0) event_post_typed(0, kPosted, 5, 2, {}, QString::number(i));
        }
        event_post_typed(0, kPosted, 5, 3);
    });
    EXPECT_TRUE(thread_wait(id, 10000));  // ends whether the loop ran or not
    spin_until([&] { return ended; });
    ASSERT_TRUE(ended);
    EXPECT_FALSE(after_end);
    ASSERT_EQ(messages.size(), static_cast<size_t>(kLines / 100));
    for (int i = 0; i < kLines / 100; ++i) EXPECT_EQ(messages[i], QString::number((i + 1) * 100));
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), kLines);
    // At most one progress line besides the messages and the end event.
    EXPECT_LE(most_queued, kLines / 100 + 2);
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

// A worker's question goes through the GUI thread and gets its answer; a
// dialog a worker calls itself aborts the program at once, so no test passes
// by luck while Qt would crash or hang on a user's machine.
TEST_F(EventLoopTest, ADialogAnswersOnTheGuiThreadAndAbortsOffIt) {
    ScriptedDialogs& dialogs = dialogs_use_scripted();
    DialogAnswer typed;
    typed.text = QStringLiteral("4711");
    dialogs.answers = {typed};
    event_loop_install([](const ShellEvent& e) {
        if (e.code == EventGuiCall && e.call) e.call();
    });
    auto pin = std::make_shared<QString>();
    std::atomic<bool> asked{false};
    std::thread worker([&] {
        RunOnGuiThread([pin] { *pin = dialog_input(QStringLiteral("PIN required!"), QStringLiteral("Enter")); },
                       nullptr);
        asked = true;
    });
    spin_until([&] { return asked.load(); });
    worker.join();
    EXPECT_EQ(*pin, QStringLiteral("4711"));

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(std::thread([] { dialog_input(QStringLiteral("PIN required!"), QStringLiteral("Enter")); }).join(),
                 "called off the GUI thread");
    dialogs_set_backend(nullptr);
}
