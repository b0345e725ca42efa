// The link's owner: the queue's decisions over a table of asks and releases,
// and holds that give the link back on every path, from any thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "link/link_owner.h"
#include "link_test_util.h"

namespace {

using Answer = LinkQueue::Answer;

// One step: a job asks (kind set) or gives the link back (release).
struct Step {
    int id;
    std::optional<LinkJob> asks;
    Answer answer = Answer::Granted;  // for an ask
    int holderAfter = 0;              // for both
};

Step Ask(int id, LinkJob kind, Answer a, int holder) { return {id, kind, a, holder}; }
Step Give(int id, int holder) { return {id, std::nullopt, Answer::Granted, holder}; }

TEST(LinkQueue, WaitsInOrderOrRefusesByKind) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"a free link is granted; giving it back frees it",
         {Ask(1, LinkJob::ProgramUpload, Answer::Granted, 1), Give(1, 0)}},
        {"a button is refused while a store holds the link, and nothing is kept of it",
         {Ask(1, LinkJob::FlashStore, Answer::Granted, 1), Ask(2, LinkJob::BoardButton, Answer::Refused, 1),
          Give(1, 0), Ask(3, LinkJob::BoardButton, Answer::Granted, 3)}},
        {"drops and hand-overs wait, and take the link in the order asked",
         {Ask(1, LinkJob::UploadList, Answer::Granted, 1), Ask(2, LinkJob::HandOver, Answer::Waiting, 1),
          Ask(3, LinkJob::Drop, Answer::Waiting, 1), Ask(4, LinkJob::XmodemDownload, Answer::Refused, 1),
          Give(1, 2), Give(2, 3), Give(3, 0)}},
        {"a waiting job that leaves keeps its place for nobody",
         {Ask(1, LinkJob::BoardList, Answer::Granted, 1), Ask(2, LinkJob::Drop, Answer::Waiting, 1),
          Ask(3, LinkJob::Opening, Answer::Waiting, 1), Give(2, 1), Give(1, 3)}},
        {"a stale give-back changes nothing",
         {Ask(1, LinkJob::DeviceCheck, Answer::Granted, 1), Give(7, 1), Give(1, 0), Give(1, 0)}},
    };
    for (const Case& c : cases) {
        LinkQueue q;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            if (s.asks) EXPECT_EQ(q.Ask(s.id, *s.asks, QStringLiteral("job")), s.answer) << c.what << " step " << i;
            else q.Release(s.id);
            EXPECT_EQ(q.Holder() ? q.Holder()->id : 0, s.holderAfter) << c.what << " step " << i;
        }
    }
}

// A GUI thread of its own: posted calls run when the test says so.
struct OwnerFixture : ::testing::Test {
    LinkOwner owner;
    std::deque<std::function<void()>> posted;
    std::mutex m;
    void SetUp() override {
        owner.post = [this](std::function<void()> call) {
            std::lock_guard lock(m);
            posted.push_back(std::move(call));
        };
    }
    void RunPosted() {
        for (;;) {
            std::function<void()> call;
            {
                std::lock_guard lock(m);
                if (posted.empty()) return;
                call = std::move(posted.front());
                posted.pop_front();
            }
            call();
        }
    }
};

TEST_F(OwnerFixture, AHoldMovedIntoAWorkerGivesTheLinkBackWhenTheWorkerEnds) {
    std::vector<std::string> log;
    LinkHold kept;
    EXPECT_EQ(owner.Take(LinkJob::XmodemUpload, QStringLiteral("an XMODEM upload"), [&](LinkHold h) { kept = h; }),
              LinkTake::Started);
    EXPECT_EQ(owner.HolderName(), QStringLiteral("an XMODEM upload"));
    EXPECT_EQ(owner.Take(LinkJob::BoardButton, QStringLiteral("a button"), [&](LinkHold) { log.push_back("button"); }),
              LinkTake::Refused);
    EXPECT_EQ(owner.Take(LinkJob::Drop, QStringLiteral("a drop"), [&](LinkHold) { log.push_back("drop"); }),
              LinkTake::Waiting);
    std::thread worker([hold = std::move(kept)] { (void)hold; });
    worker.join();
    // The next job starts on the GUI thread, not on the worker that ended.
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(owner.HolderName(), QStringLiteral("a drop"));
    RunPosted();
    EXPECT_EQ(log, std::vector<std::string>{"drop"});
    EXPECT_FALSE(owner.Held());
}

TEST_F(OwnerFixture, AJobsOwnStepsJoinItsHoldAndAStartThatThrowsAwayItsHoldFreesTheLink) {
    int steps = 0;
    LinkHold list;
    owner.Take(LinkJob::UploadList, QStringLiteral("the upload queue"), [&](LinkHold h) {
        list = h;
        // A step of the same job (an XMODEM item) gets the same hold at once.
        EXPECT_EQ(owner.Take(LinkJob::XmodemUpload, QStringLiteral("x"), [&](LinkHold s) {
            EXPECT_EQ(s, h);
            ++steps;
        }), LinkTake::Started);
    });
    // Later, from a timer: the step acts for the list again.
    {
        LinkActing acting(owner, list);
        owner.Take(LinkJob::XmodemUpload, QStringLiteral("x"), [&](LinkHold) { ++steps; });
    }
    EXPECT_EQ(steps, 2);
    EXPECT_EQ(owner.HolderName(), QStringLiteral("x"));  // named by its latest step
    // Outside it, the same kind is refused.
    EXPECT_EQ(owner.Take(LinkJob::XmodemUpload, QStringLiteral("x"), [&](LinkHold) { ++steps; }), LinkTake::Refused);
    int said = 0;
    owner.Take(LinkJob::HandOver, QStringLiteral("h1"), [&](LinkHold) {}, [&] { ++said; });
    owner.Take(LinkJob::Drop, QStringLiteral("d"), [&](LinkHold) { ++steps; });
    owner.CancelWaiting();  // Abort: the hand-over says so, the drop stays
    EXPECT_EQ(said, 1);
    list.reset();
    RunPosted();
    EXPECT_EQ(steps, 3);
    EXPECT_FALSE(owner.Held());  // the drop's start kept no hold
}

// "Held by another job": a free link, the holder acted for, the holder
// passed as one's own, and a hold that is not the holder's.
TEST_F(OwnerFixture, AnotherJobIsAHolderNeitherActedForNorOwn) {
    EXPECT_FALSE(owner.HeldByOther());
    LinkHold store;
    owner.Take(LinkJob::FlashStore, QStringLiteral("a flash store"), [&](LinkHold h) {
        store = h;
        EXPECT_FALSE(owner.HeldByOther());  // inside its own start
    });
    ASSERT_TRUE(owner.OtherHolder());
    EXPECT_EQ(owner.OtherHolder()->name, QStringLiteral("a flash store"));
    EXPECT_FALSE(owner.HeldByOther(store));
    {
        LinkActing acting(owner, store);
        EXPECT_FALSE(owner.HeldByOther());
    }
    auto stale = std::make_shared<LinkHoldToken>(owner, 999);
    EXPECT_TRUE(owner.HeldByOther(stale));
    {
        LinkActing acting(owner, stale);
        EXPECT_TRUE(owner.HeldByOther());
    }
    stale.reset();  // a hold that never was the holder gives nothing back
    EXPECT_TRUE(owner.Holds(store));
    // A paste and the reply keys only write: the pump reads beside them.
    EXPECT_FALSE(owner.PumpMayRead());
    store.reset();
    EXPECT_TRUE(owner.PumpMayRead());
    owner.Take(LinkJob::Paste, QStringLiteral("the paste"), [&](LinkHold h) { store = h; });
    EXPECT_TRUE(owner.PumpMayRead());
    EXPECT_EQ(owner.Take(LinkJob::ReplyKey, QStringLiteral("k"), [](LinkHold) {}), LinkTake::Refused);
    EXPECT_EQ(owner.Take(LinkJob::HandOver, QStringLiteral("h"), [](LinkHold) {}), LinkTake::Waiting);
    store.reset();
    RunPosted();
    EXPECT_FALSE(owner.Held());
}

// The two ways a worker's hold is taken from it: given up on, or the shutdown.
struct TakeAway {
    const char* what;
    std::function<void(Link&, const LinkHold&)> takeAway;
};
std::vector<TakeAway> TakeAways() {
    return {
        {"revoked", [](Link& link, const LinkHold& hold) { link.owner.Revoke(hold); }},
        {"freed at the shutdown", [](Link& link, const LinkHold&) { link.owner.FreeAll(); }},
    };
}

// A worker given up on while it writes: the link is taken from it under the
// send lock, so a send it has under way ends before that returns, and after
// it the worker sends nothing, not even into the next job's bytes; nor is
// that noted as bytes the board did not take.
TEST(LinkGivenUp, AWorkerWhoseHoldWasTakenSendsNothingMore) {
    for (const TakeAway& c : TakeAways()) {
        SCOPED_TRACE(c.what);
        Link link;
        auto wire = InstallFake(link);
        LinkHold hold;
        ASSERT_EQ(link.owner.Take(LinkJob::BoardList, QStringLiteral("the list"), [&](LinkHold h) { hold = h; }),
                  LinkTake::Started);
        // The worker's first send stops inside the wire until it is let go.
        std::mutex m;
        std::condition_variable cv;
        bool writing = false, letGo = false, takenAway = false;
        wire->on_write = [&](FakeWire&, const QByteArray& bytes) {
            if (bytes != "A") return;
            std::unique_lock lock(m);
            writing = true;
            cv.notify_all();
            cv.wait(lock, [&] { return letGo; });
        };
        std::atomic<int> second{-1};
        std::thread worker([&, mine = hold] {
            const LinkSendsFor sends(mine);
            SendString(link, QStringLiteral("A"));
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return takenAway; });
            lock.unlock();
            second = SendString(link, QStringLiteral("B"));
        });
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return writing; });
        }
        std::atomic<bool> returned{false};
        std::thread gui([&] {
            c.takeAway(link, hold);
            returned = true;
            std::lock_guard lock(m);
            takenAway = true;
            cv.notify_all();
        });
        // It waits for the send under way (an upper bound on a busy machine
        // only makes this weaker, never wrong).
        {
            std::unique_lock lock(m);
            EXPECT_FALSE(cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return takenAway; }));
            letGo = true;
            cv.notify_all();
        }
        gui.join();
        EXPECT_TRUE(returned);
        // The next job has the link; the old worker's send goes nowhere.
        ASSERT_EQ(link.owner.Take(LinkJob::FlashStore, QStringLiteral("a store"), [](LinkHold) {}),
                  LinkTake::Started);
        worker.join();
        EXPECT_EQ(second.load(), 0);
        EXPECT_EQ(wire->written(), QByteArray("A"));
        EXPECT_EQ(link.unsent.load(), 0);
        EXPECT_FALSE(link.stalled.load());
        hold.reset();
    }
}

// A worker given up on while it keeps the reader (an XMODEM worker after
// Abort): the next job's command is answered while the old worker still
// runs. The old worker reads nothing of that reply (its reads find no link,
// so its run ends), cannot claim the reader again and sends nothing; its
// claim, not yet given back, keeps neither the next job nor the receive pump
// from the reply.
TEST(LinkGivenUp, AWorkerWhoseHoldWasTakenReadsNothingAndTheNextJobGetsItsReply) {
    for (const TakeAway& c : TakeAways()) {
        SCOPED_TRACE(c.what);
        Link link;
        LinkInit(link, 16384);
        auto wire = InstallFake(link);
        wire->on_write = [](FakeWire& w, const QByteArray& bytes) {
            if (bytes == "PRINT 42\r") w.incoming += "PRINT 42\r\n 42\r\n> ";
        };
        LinkHold hold;
        ASSERT_EQ(link.owner.Take(LinkJob::XmodemUpload, QStringLiteral("a file transfer"),
                                  [&](LinkHold h) { hold = h; }),
                  LinkTake::Started);
        // The worker's steps, each when the test lets it.
        std::mutex m;
        std::condition_variable cv;
        int stage = 0;
        auto at = [&](int s) {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return stage >= s; });
        };
        auto go = [&](int s) {
            std::lock_guard lock(m);
            stage = s;
            cv.notify_all();
        };
        std::atomic<int> read{99}, sent{99};
        std::atomic<bool> claimedAgain{true}, woke{false};
        std::thread worker([&, mine = hold] {
            const LinkSendsFor sends(mine);
            LinkReaderClaim claim(link);
            EXPECT_TRUE(claim.owned());
            go(1);
            at(2);
            char buffer[64];
            read = ReadFromDevice(link, buffer, sizeof buffer);
            woke = WaitForDeviceInput(link, 2000);
            sent = SendString(link, QStringLiteral("\x18\x18"));
            claimedAgain = LinkClaimReader(link);
            if (claimedAgain) LinkReleaseReader(link);
            go(3);
            at(4);  // its claim is given back only as it ends
        });
        at(1);
        c.takeAway(link, hold);
        LinkHold next;
        ASSERT_EQ(link.owner.Take(LinkJob::BoardButton, QStringLiteral("a button"), [&](LinkHold h) { next = h; }),
                  LinkTake::Started);
        SendString(link, QStringLiteral("PRINT 42\r"));  // answered at once
        go(2);
        at(3);
        EXPECT_EQ(read.load(), ReadNoLink);
        EXPECT_TRUE(woke.load());
        EXPECT_EQ(sent.load(), 0);
        EXPECT_FALSE(claimedAgain.load());
        EXPECT_FALSE(LinkReaderIsOther(link)) << "the old worker's claim keeps the pump from the reply";
        {
            LinkReaderClaim mine(link);
            EXPECT_TRUE(mine.owned());
            char buffer[64];
            const int n = ReadFromDevice(link, buffer, sizeof buffer);
            EXPECT_EQ(QByteArray(buffer, std::max(n, 0)), QByteArray("PRINT 42\r\n 42\r\n> "));
        }
        go(4);
        worker.join();
        EXPECT_EQ(wire->written(), QByteArray("PRINT 42\r"));
        EXPECT_FALSE(LinkReaderIsOther(link));
        next.reset();
        hold.reset();
    }
}

}  // namespace
