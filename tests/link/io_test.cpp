// The link primitives over a scripted transport: what goes out, what comes
// back, the waits of send-and-wait on virtual time, and the thread rules.
#include <gtest/gtest.h>

#include <thread>

#include "link/paste.h"
#include "link/pump.h"
#include "link_test_util.h"

namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// The send bound of a worker that may wait behind another long send.
constexpr int kWorkerBoundMs = 60000;

struct LinkFixture : ::testing::Test {
    Link link;
    Recorder rec;
    void SetUp() override {
        LinkInit(link, 16384);
        LinkSetTxLineEnding(link, "\n");
        rec.attach(link);
    }
};

}  // namespace

TEST_F(LinkFixture, SendByteTestsTheLowByte) {
    auto wire = InstallFake(link);
    for (int v : {0, 256, 0x141, 255, 1, 512}) SendByte(link, v);
    EXPECT_EQ(wire->written(), hex("41FF01"));
}

TEST_F(LinkFixture, SendStringAndNoLink) {
    // No link: everything is dropped, reads say "no link".
    SendString(link, "lost");
    char buf[8];
    EXPECT_EQ(ReadFromDevice(link, buf, 8), ReadNoLink);

    auto wire = InstallFake(link);
    SendString(link, QString());
    EXPECT_EQ(wire->write_count(), 0);
    SendString(link, QString::fromUtf8("\u00e9\u20ac\r"));
    EXPECT_EQ(wire->written(), hex("E9AC0D"));  // no code page, no NUL after CR
    EXPECT_EQ(ReadFromDevice(link, buf, 8), ReadNothing);
    wire->feed("hello");
    EXPECT_EQ(ReadFromDevice(link, buf, 3), 3);
    EXPECT_EQ(QByteArray(buf, 3), "hel");
}

TEST_F(LinkFixture, TheTcpSettingChoosesTheTransport) {
    auto serial = InstallFake(link, LinkSlotSerial);
    auto tcp = InstallFake(link, LinkSlotTcp);
    link.LinkIsTcp = 1;
    SendString(link, "T");
    link.LinkIsTcp = 0;
    SendString(link, "S");
    EXPECT_EQ(tcp->written(), "T");
    EXPECT_EQ(serial->written(), "S");
}

TEST_F(LinkFixture, DebugModeLogsSerialBytes) {
    auto serial = InstallFake(link, LinkSlotSerial);
    link.DebugMode = 1;
    WriteToDevice(link, "AB\r", 3);
    EXPECT_EQ(rec.debug, (QStringList{"41 ", "42 ", "0D ", "\n"}));
    auto tcp = InstallFake(link, LinkSlotTcp);
    link.LinkIsTcp = 1;
    rec.debug.clear();
    WriteToDevice(link, "AB\r", 3);
    EXPECT_TRUE(rec.debug.isEmpty());
}

TEST_F(LinkFixture, Attiny85GetsOneBytePerWriteWithTheGap) {
    ScopedVirtualClock vc;
    auto wire = InstallFake(link);
    link.Attiny85CharDelay = 7;
    LinkSetDeviceFamily(link, "ATTiny85");
    SendString(link, "RUN\r");
    ASSERT_EQ(wire->write_count(), 4);
    for (size_t i = 0; i < wire->writes.size(); ++i) {
        EXPECT_EQ(wire->writes[i].size(), 1);
        if (i > 0) {
            EXPECT_GE(wire->write_times[i] - wire->write_times[i - 1], 7);
        }
    }
    EXPECT_EQ(wire->written(), "RUN\r");

    // Another family, or the same family over TCP: one write.
    auto tcp = InstallFake(link, LinkSlotTcp);
    link.LinkIsTcp = 1;
    SendString(link, "RUN\r");
    EXPECT_EQ(tcp->write_count(), 1);
    link.LinkIsTcp = 0;
    LinkSetDeviceFamily(link, "picomite");
    SendString(link, "RUN\r");
    EXPECT_EQ(wire->write_count(), 5);
}

TEST_F(LinkFixture, LongTextsGoInPiecesOfTheBufferSize) {
    LinkInit(link, 2048);
    auto wire = InstallFake(link);
    QString text;
    for (int i = 0; i < 5000; ++i) text.append(QChar('a' + i % 26));
    SendString(link, text);
    ASSERT_EQ(wire->write_count(), 3);
    EXPECT_EQ(wire->writes[0].size(), 2048);
    EXPECT_EQ(wire->writes[2].size(), 5000 - 2 * 2048);
    EXPECT_EQ(wire->written(), text.toLatin1());
}

TEST_F(LinkFixture, ABoardThatStopsReadingGetsNoHoleAndIsReported) {
    // Pieces of 2048: the second is taken in part, so the third never goes.
    LinkInit(link, 2048);
    auto wire = InstallFake(link);
    QByteArray text;
    for (int i = 0; i < 5000; ++i) text.append(char('a' + i % 26));
    wire->room = 3000;
    EXPECT_EQ(WriteToDevice(link, text.constData(), static_cast<int>(text.size())), 3000);
    EXPECT_EQ(wire->written(), text.left(3000));
    EXPECT_EQ(wire->write_count(), 2);
    EXPECT_TRUE(rec.lines.isEmpty());  // reported by the GUI thread, once
    LinkReportUnsent(link);
    LinkReportUnsent(link);
    EXPECT_EQ(rec.lines, QStringList{" The board is not taking data: 2000 bytes not sent "});
    EXPECT_TRUE(rec.text().startsWith(SgrRed));
    EXPECT_LE(wire->last_timeout, LinkWriteBoundMs);

    // Every sender says how much went out; the counts add up.
    struct Case {
        const char* name;
        std::function<int()> send;
        int sent, unsent;
    } cases[] = {
        {"byte", [&] { return SendByte(link, 'x'); }, 0, 1},
        {"string", [&] { return SendString(link, "RUN\r"); }, 0, 4},
        {"attiny85", [&] {
             LinkSetDeviceFamily(link, "ATTiny85");
             wire->room = 2;
             const int n = SendString(link, "RUN\r");
             LinkSetDeviceFamily(link, "picomite");
             return n;
         }, 2, 2},
    };
    for (const Case& c : cases) {
        rec.clear();
        EXPECT_EQ(c.send(), c.sent) << c.name;
        LinkReportUnsent(link);
        EXPECT_EQ(rec.lines, QStringList{" The board is not taking data: " + QString::number(c.unsent) +
                                         (c.unsent == 1 ? " byte not sent " : " bytes not sent ")})
            << c.name;
    }

    // Behind a stalled board sends do not wait; once one gets through they do.
    EXPECT_EQ(wire->last_timeout, 0);
    wire->room = -1;
    EXPECT_EQ(SendString(link, "A"), 1);
    EXPECT_EQ(SendString(link, "B"), 1);
    EXPECT_GT(wire->last_timeout, 0);

    // A closed link drops its bytes without a word.
    LinkCloseTransports(link);
    rec.clear();
    EXPECT_EQ(SendString(link, "RUN\r"), 0);
    LinkReportUnsent(link);
    EXPECT_TRUE(rec.lines.isEmpty());
}

TEST_F(LinkFixture, ASendWaitsForTheSendLockOnlyWithinItsBound) {
    auto wire = InstallFake(link);
    // A worker in the middle of a long send.
    std::atomic<bool> held{false}, release{false};
    std::thread worker([&] {
        std::lock_guard lock(link.send_mutex);
        held = true;
        while (!release) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();
    EXPECT_EQ(WriteToDevice(link, "A", 1, 20), 0);
    release = true;
    worker.join();
    LinkReportUnsent(link);
    EXPECT_EQ(rec.lines, QStringList{" The board is not taking data: 1 byte not sent "});
    EXPECT_EQ(WriteToDevice(link, "B", 1, 20), 1);
    EXPECT_EQ(wire->written(), "B");
}

TEST_F(LinkFixture, SendCommandWaits) {
    ScopedVirtualClock vc;
    auto wire = InstallFake(link);
    const int64_t t0 = clock_ms();

    // The echo holds ">" : the prompt wait ends at the first poll.
    wire->on_write = [](FakeWire& w, const QByteArray& b) { w.incoming += b + "\r\n 1>0\r\n"; };
    EXPECT_EQ(SendCommand(link, "PRINT 1\r", WaitForPrompt), "PRINT 1\r\r\n 1>0\r\n");
    EXPECT_EQ(clock_ms() - t0, ReplyPollMs);

    // A silent board.
    wire->on_write = nullptr;
    int64_t t = clock_ms();
    EXPECT_EQ(SendCommand(link, "X\r", WaitForPrompt), ReplyTimeout);
    EXPECT_EQ(clock_ms() - t, ReplyPollsPrompt * ReplyPollMs);

    // ">" in the 301st poll still counts; one poll later it does not.
    t = clock_ms();
    wire->schedule(t + ReplyPollsPrompt * ReplyPollMs, "ok\r\n> ");
    EXPECT_EQ(SendCommand(link, "X\r", WaitForPrompt), "ok\r\n> ");
    t = clock_ms();
    wire->schedule(t + (ReplyPollsPrompt + 1) * ReplyPollMs, "late> ");
    EXPECT_EQ(SendCommand(link, "X\r", WaitForPrompt), ReplyTimeout);
    wire->incoming.clear();
    wire->scheduled.clear();

    // Line-feed wait: ends at the line feed, or returns what came.
    t = clock_ms();
    wire->schedule(t + 3 * ReplyPollMs, "abc\ndef");
    EXPECT_EQ(SendCommand(link, "Y\r", WaitForLineFeed), "abc\ndef");
    EXPECT_EQ(clock_ms() - t, 3 * ReplyPollMs);
    t = clock_ms();
    wire->schedule(t + 5 * ReplyPollMs, "no end");
    EXPECT_EQ(SendCommand(link, "Y\r", WaitForLineFeed), "no end");
    EXPECT_EQ(clock_ms() - t, ReplyPollsLineFeed * ReplyPollMs);

    // Fixed wait: one read of at most ReplyReadMax bytes after the wait; 0
    // stands for LineDelay.
    wire->feed(QByteArray(6000, 'x'));
    t = clock_ms();
    EXPECT_EQ(SendCommand(link, "Z\r", 50).size(), ReplyReadMax);
    EXPECT_EQ(clock_ms() - t, 50);
    wire->incoming.clear();
    t = clock_ms();
    SendCommand(link, "Z\r", 0);
    EXPECT_EQ(clock_ms() - t, link.LineDelay.load());
}

TEST_F(LinkFixture, SendCommandBytesAndTelnet) {
    ScopedVirtualClock vc;
    auto wire = InstallFake(link);
    SendCommand(link, QString(), 10);  // an empty command sends the line ending alone
    EXPECT_EQ(wire->written(), "\n");
    link.TelnetMode = 1;
    SendCommand(link, "RUN\r\n", 10);
    EXPECT_EQ(wire->writes.back(), hex("52554E0D000A"));
    wire->feed(hex("4F004B0D000A"));
    EXPECT_EQ(SendCommand(link, "X", 10), "OK\r\n");
    link.TelnetMode = 0;
    wire->feed(hex("4F004B"));
    EXPECT_EQ(SendCommand(link, "X", 10), "OK");
}

TEST_F(LinkFixture, SendCommandWithoutLinkRunsItsWholeWait) {
    ScopedVirtualClock vc;
    int64_t t = clock_ms();
    EXPECT_EQ(SendCommand(link, "X\r", WaitForLineFeed), "");
    EXPECT_EQ(clock_ms() - t, ReplyPollsLineFeed * ReplyPollMs);
    t = clock_ms();
    EXPECT_EQ(SendCommand(link, "X\r", WaitForPrompt), ReplyTimeout);
    EXPECT_EQ(clock_ms() - t, ReplyPollsPrompt * ReplyPollMs);
}

TEST_F(LinkFixture, SendCommandGivesUpOnAbort) {
    ScopedVirtualClock vc;
    InstallFake(link);
    std::atomic<int> abort{1};
    const int64_t t = clock_ms();
    EXPECT_EQ(SendCommand(link, "X\r", WaitForPrompt, &abort), ReplyTimeout);
    EXPECT_LE(clock_ms() - t, ReplyPollMs);
}

TEST_F(LinkFixture, SendCommandAndPrint) {
    ScopedVirtualClock vc;
    auto wire = InstallFake(link);
    wire->feed("abc\r\n\r\n");
    SendCommandAndPrint(link, "?\r");
    wire->feed("");
    SendCommandAndPrint(link, "?\r");
    EXPECT_EQ(rec.lines, (QStringList{"abc\r\n", ""}));
}

TEST_F(LinkFixture, WhileAWorkerOwnsTheReaderTheGuiOnlySends) {
    ScopedVirtualClock vc;
    auto wire = InstallFake(link);
    wire->feed("for the worker");
    std::atomic<int> claimed{0}, done{0};
    std::thread worker([&] {
        LinkReaderClaim claim(link);
        claimed = 1;
        while (!done) std::this_thread::yield();
    });
    while (!claimed) std::this_thread::yield();

    const int64_t t = clock_ms();
    SendCommandAndPrint(link, "\x1b");
    EXPECT_EQ(SendCommand(link, "X\r", WaitForPrompt), "");
    char buf[32];
    EXPECT_EQ(ReadFromDevice(link, buf, 32), ReadNothing);
    EXPECT_EQ(clock_ms() - t, 0);  // no wait at all
    EXPECT_TRUE(rec.lines.isEmpty());
    EXPECT_EQ(wire->written(), "\x1bX\r");
    EXPECT_EQ(wire->waiting(), 14);  // nothing taken from the worker
    done = 1;
    worker.join();
    EXPECT_EQ(ReadFromDevice(link, buf, 32), 14);
}

// The window's timer for the link's pauses: steps are run when the test says.
struct LaterSteps {
    std::vector<std::pair<int, std::function<void()>>> steps;
    void attach(Link& link) {
        link.hooks.RunLater = [this](int ms, std::function<void()> step) { steps.emplace_back(ms, std::move(step)); };
    }
    // Runs the first step after its pause on the virtual clock; its pause.
    int run_first() {
        if (steps.empty()) return -1;
        auto [ms, step] = std::move(steps.front());
        steps.erase(steps.begin());
        sleep_ms(ms);  // the virtual clock moves on
        step();
        return ms;
    }
};

// A worker that claims the reader and keeps it until told.
struct ReaderWorker {
    Link& link;
    std::atomic<int> claimed{0}, done{0};
    std::thread t;
    explicit ReaderWorker(Link& l) : link(l) {
        t = std::thread([this] {
            LinkReaderClaim claim(link);
            claimed = 1;
            while (!done) std::this_thread::yield();
        });
        while (!claimed) std::this_thread::yield();
    }
    ~ReaderWorker() {
        done = 1;
        t.join();
    }
};

// Send-and-print waits for its reply on the window's timer: the command goes
// out at once, the reply is kept for it (the pump does not take it) and read
// LineDelay later. What happens meanwhile decides what is printed; the
// reader is free after it in every case.
TEST_F(LinkFixture, SendCommandAndPrintWaitsOnATimerAndKeepsItsReply) {
    struct Case {
        const char* label;
        std::function<void(Link&, FakeWire&)> meanwhile;
        QStringList printed;
        qsizetype leftOnTheLink;
    } cases[] = {
        {"the reply comes", [](Link&, FakeWire&) {}, {"abc\r\n"}, 0},
        // It is the worker's reply now: nothing is printed, nothing taken.
        {"a worker claims the reader", [](Link& l, FakeWire&) { ReaderWorker w(l); }, {}, 7},
        {"the link is closed", [](Link& l, FakeWire&) { LinkCloseTransports(l); }, {""}, 7},
        {"the board hangs up", [](Link&, FakeWire& w) { w.failed = true; }, {""}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedVirtualClock vc;
        Link l;
        LinkInit(l, 16384);
        LinkSetTxLineEnding(l, "\n");
        l.LineDelay = 2000;
        Recorder r;
        r.attach(l);
        LaterSteps later;
        later.attach(l);
        auto wire = InstallFake(l);

        const int64_t t = clock_ms();
        SendCommandAndPrint(l, "?\r");
        EXPECT_EQ(clock_ms() - t, 0);
        EXPECT_EQ(wire->written(), "?\r");
        wire->feed("abc\r\n\r\n");
        PumpTick(l);
        EXPECT_TRUE(r.terminal.isEmpty()) << "the pump took the reply";
        c.meanwhile(l, *wire);

        EXPECT_EQ(later.run_first(), 2000);
        EXPECT_EQ(r.lines, c.printed);
        EXPECT_EQ(wire->waiting(), c.leftOnTheLink);
        EXPECT_FALSE(LinkReaderIsOther(l));
        ReaderWorker after(l);
        EXPECT_TRUE(LinkReaderIsOther(l));
    }
}

// Commands asked for while one waits go out one after another, each once the
// reply before it is printed; each one's follow-up runs after its own reply.
// A command sent while a worker owns the reader needs no wait.
TEST_F(LinkFixture, SendCommandAndPrintStepsKeepTheirOrder) {
    ScopedVirtualClock vc;
    LaterSteps later;
    later.attach(link);
    auto wire = InstallFake(link);
    wire->on_write = [](FakeWire& w, const QByteArray& bytes) { w.incoming += "re " + bytes.trimmed() + "\r\n"; };
    QStringList done;
    SendCommandAndPrint(link, "A\r", [&] { done << "A"; });
    SendCommandAndPrint(link, "B\r", [&] {
        done << "B";
        SendCommandAndPrint(link, "C\r", [&] { done << "C"; });
    });
    EXPECT_EQ(wire->written(), "A\r");
    EXPECT_EQ(later.run_first(), 120);
    EXPECT_EQ(wire->written(), "A\rB\r");
    EXPECT_EQ(later.run_first(), 120);
    EXPECT_EQ(later.run_first(), 120);
    EXPECT_EQ(later.run_first(), -1);
    EXPECT_EQ(wire->written(), "A\rB\rC\r");
    EXPECT_EQ(rec.lines, (QStringList{"re A", "re B", "re C"}));
    EXPECT_EQ(done, (QStringList{"A", "B", "C"}));

    ReaderWorker worker(link);
    SendCommandAndPrint(link, "D\r", [&] { done << "D"; });
    EXPECT_EQ(later.run_first(), -1);
    EXPECT_EQ(wire->written(), "A\rB\rC\rD\r");
    EXPECT_EQ(done.last(), "D");
    EXPECT_EQ(rec.lines.size(), 3);
}

// Reply keys (R: ^C with its reply printed) and typed keys (a letter) leave
// in the order pressed: a typed key goes out at once, also while a reply key
// waits for its reply, but never ahead of a reply key pressed before it and
// not sent yet. Pressing never waits. '.' lets the first reply's time pass.
TEST_F(LinkFixture, TypedKeysAndReplyKeysLeaveInTheOrderPressed) {
    struct Case {
        const char* presses;
        QByteArray sentAtOnce;  // before any reply's time has come
        QByteArray sentInTheEnd;
    } cases[] = {
        {"Rx", "\x03x", "\x03x"},
        {"RRx", "\x03", "\x03\x03x"},
        {"RxRy", "\x03x", "\x03x\x03y"},
        {"RRxRy", "\x03", "\x03\x03x\x03y"},
        {"RR.x", "\x03\x03x", "\x03\x03x"},
        {"xRyz", "x\x03yz", "x\x03yz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.presses);
        ScopedVirtualClock vc;
        Link l;
        LinkInit(l, 16384);
        LinkSetTxLineEnding(l, "\n");
        LaterSteps later;
        later.attach(l);
        auto wire = InstallFake(l);
        const int64_t t = clock_ms();
        for (const char* p = c.presses; *p; ++p) {
            if (*p == 'R') SendCommandAndPrint(l, QStringLiteral("\x03"));
            else if (*p == '.') later.run_first();
            else SendTypedKeys(l, QByteArray(1, *p));
        }
        EXPECT_EQ(wire->written(), c.sentAtOnce);
        if (std::string(c.presses).find('.') == std::string::npos) {
            EXPECT_EQ(clock_ms() - t, 0);
        }
        while (later.run_first() >= 0) {
        }
        EXPECT_EQ(wire->written(), c.sentInTheEnd);
        EXPECT_TRUE(l.print_steps.empty());
    }
}

// The reply keys hold the link until their last reply is printed: a hand-over
// asked for meanwhile waits for it, and keys typed meanwhile still follow the
// key before them. While another job holds the link, typed keys and reply
// keys send nothing; the first of them says which job holds it, once per hold.
TEST_F(LinkFixture, ReplyKeysHoldTheLinkAndAnotherJobKeepsTheConsoleOut) {
    ScopedVirtualClock vc;
    LaterSteps later;
    later.attach(link);
    auto wire = InstallFake(link);
    auto notSent = [&] { return rec.lines.filter(QStringLiteral("is using the link: not sent")); };

    SendCommandAndPrint(link, "\t");
    SendCommandAndPrint(link, "E\r");
    EXPECT_EQ(link.owner.HolderKind(), LinkJob::ReplyKey);
    LinkHold handed;
    const LinkTake take = link.owner.Take(LinkJob::HandOver, QStringLiteral("a file handed over"), [&](LinkHold h) {
        handed = std::move(h);
        WriteToDevice(link, "U", 1);
    });
    EXPECT_EQ(take, LinkTake::Waiting);
    SendTypedKeys(link, "x");
    EXPECT_EQ(wire->written(), "\t");
    while (later.run_first() >= 0) {
    }
    EXPECT_EQ(wire->written(), "\tE\rxU");
    ASSERT_TRUE(link.owner.Holds(handed));
    EXPECT_TRUE(notSent().isEmpty());

    SendTypedKeys(link, "y");
    SendCommandAndPrint(link, "\t");
    SendTypedKeys(link, "z");
    EXPECT_EQ(later.run_first(), -1);
    EXPECT_EQ(wire->written(), "\tE\rxU");
    EXPECT_EQ(notSent(), QStringList{" A file handed over is using the link: not sent "});
    // A job's own step goes out under its hold.
    {
        LinkActing acting(link.owner, handed);
        SendCommandAndPrint(link, "P\r");
    }
    EXPECT_EQ(wire->written(), "\tE\rxUP\r");
    EXPECT_EQ(later.run_first(), 120);
    EXPECT_TRUE(link.owner.Holds(handed));

    handed.reset();
    EXPECT_FALSE(link.owner.Held());
    SendTypedKeys(link, "k");
    EXPECT_EQ(wire->written(), "\tE\rxUP\rk");
    // The next hold gets a line of its own.
    link.owner.Take(LinkJob::FlashStore, QStringLiteral("a flash store"), [&](LinkHold h) { handed = std::move(h); });
    SendTypedKeys(link, "w");
    SendTypedKeys(link, "w");
    EXPECT_EQ(wire->written(), "\tE\rxUP\rk");
    EXPECT_EQ(notSent().size(), 2);
    EXPECT_EQ(notSent().last(), " A flash store is using the link: not sent ");
    handed.reset();

    // Shutdown drops the steps left and gives their hold back at once.
    bool followed = false;
    SendCommandAndPrint(link, "S\r");
    SendCommandAndPrint(link, "T\r", [&] { followed = true; });
    LinkDropPrintSteps(link);
    EXPECT_FALSE(link.owner.Held());
    while (later.run_first() >= 0) {
    }
    EXPECT_EQ(wire->written(), "\tE\rxUP\rkS\r");
    EXPECT_FALSE(followed);
}

TEST_F(LinkFixture, SendsFromTwoThreadsNeverInterleave) {
    // Pieces of 2048 bytes and one write per byte for ATTiny85: without the
    // send lock both would interleave at once. Both senders are workers with
    // a bound of their own: a long send holds the lock a long time.
    for (bool attiny : {false, true}) {
        Link l;
        LinkInit(l, 2048);
        l.Attiny85CharDelay = 0;
        LinkSetDeviceFamily(l, attiny ? "attiny85" : "picomite");
        auto wire = InstallFake(l);
        constexpr int kBlock = 5000;
        const int kSends = attiny ? 10 : 40;
        auto sender = [&](char base) {
            for (int i = 0; i < kSends; ++i) SendString(l, QString(kBlock, QChar(base + i % 26)), kWorkerBoundMs);
        };
        std::thread worker(sender, 'a');
        sender('A');
        worker.join();
        const QByteArray all = wire->written();
        ASSERT_EQ(all.size(), 2 * kSends * kBlock);
        for (qsizetype at = 0; at < all.size(); at += kBlock)
            ASSERT_EQ(all.mid(at, kBlock), QByteArray(kBlock, all[at])) << "at " << at;
    }
}

TEST_F(LinkFixture, PasteGoesOutInBoundedStepsAndStopsWhereTheBoardStopped) {
    ScopedVirtualClock vc;
    auto wire = InstallFake(link);
    PasteSender paste;
    const QString long_line(10000, QChar('x'));

    // Lines with their ending and the pause after each; a long line in pieces.
    PasteStart(paste, {"PRINT 1", long_line, "PRINT 2"}, "\r", 50);
    std::vector<int> pauses;
    for (int pause = 0; pause >= 0;) pauses.push_back(pause = PasteStep(link, paste));
    EXPECT_EQ(pauses, (std::vector<int>{50, 0, 0, 50, -1}));
    EXPECT_EQ(wire->written(), "PRINT 1\r" + long_line.toLatin1() + "\rPRINT 2\r");
    for (const QByteArray& w : wire->writes) EXPECT_LE(w.size(), PastePieceMax);
    EXPECT_FALSE(PasteRunning(paste));

    // The board stops after 5000 bytes: the paste waits out the bound in
    // steps, then stops, reports what is left and sends nothing after it.
    wire->writes.clear();
    wire->room = 5000;
    PasteStart(paste, {QString(2999, QChar('a')), QString(2999, QChar('b')), QString(2999, QChar('c'))}, "\n", 0);
    int steps = 0, pause = 0;
    while ((pause = PasteStep(link, paste)) == 0 && ++steps < 100) vc.clock.advance(PasteStepMs);
    EXPECT_EQ(pause, -1);
    EXPECT_FALSE(PasteRunning(paste));
    EXPECT_EQ(wire->written(), QByteArray(2999, 'a') + "\n" + QByteArray(2000, 'b'));
    EXPECT_EQ(rec.lines, QStringList{" The board is not taking data: 4000 bytes not sent "});

    // A link that closes drops the rest without a word.
    rec.clear();
    wire->room = -1;
    PasteStart(paste, {"A", "B"}, "\r", 10);
    EXPECT_EQ(PasteStep(link, paste), 10);
    LinkCloseTransports(link);
    EXPECT_EQ(PasteStep(link, paste), -1);
    EXPECT_FALSE(PasteRunning(paste));
    EXPECT_TRUE(rec.lines.isEmpty());
}
