// The receive pump and the router over a scripted transport.
#include <gtest/gtest.h>

#include "link/codec.h"
#include "link/connect.h"
#include "link/pump.h"
#include "link_test_util.h"

namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

QByteArray numbered(int count) {
    QByteArray b;
    for (int i = 0; i < count; ++i) b.append(char('a' + i % 26));
    return b;
}

struct PumpFixture : ::testing::Test {
    Link link;
    Recorder rec;
    std::shared_ptr<FakeWire> wire;
    void SetUp() override {
        LinkInit(link, 16384);
        rec.attach(link);
        wire = InstallFake(link);
    }
    QByteArray routed() { return rec.text().toLatin1(); }
};

}  // namespace

TEST_F(PumpFixture, ATickRoutesWhatItReadInChunksOf4096) {
    // The listing step runs after each chunk, as it does after each tick:
    // a listing that ends in one chunk goes to the editor before the next.
    std::vector<int64_t> listing_steps;
    link.hooks.ListingHandOver = [&] { listing_steps.push_back(rec.total()); };
    const QByteArray burst = numbered(10000);
    wire->feed(burst);
    PumpTick(link);
    EXPECT_EQ(rec.written_sizes, (std::vector<int>{4096, 4096, 1808}));
    EXPECT_EQ(routed(), burst);
    EXPECT_EQ(listing_steps, (std::vector<int64_t>{4096, 8192, 10000}));
}

TEST_F(PumpFixture, ATickTakesTheCommsBufferSizeHoweverSmallTheDriversReads) {
    // A tty read returns at most what its line buffer holds; a tick reads
    // again while bytes wait, until the queue (below the comms buffer size)
    // is full. Every tick of a flood then shows that much, in order.
    struct Case {
        int comms, max_read;
    } cases[] = {{16384, 4095}, {16384, 1}, {2048, 4095}, {65536, 4095}, {65536, 100000}};
    for (const Case& c : cases) {
        Link l;
        Recorder r;
        LinkInit(l, c.comms);
        r.attach(l);
        auto w = InstallFake(l);
        w->max_read = c.max_read;
        const QByteArray flood = numbered(5 * c.comms + 123);
        w->feed(flood);
        for (int tick = 1; tick <= 5; ++tick) {
            PumpTick(l);
            EXPECT_EQ(r.total(), int64_t{tick} * (c.comms - 1)) << c.comms << "/" << c.max_read << " tick " << tick;
        }
        for (int tick = 0; tick < 3; ++tick) PumpTick(l);
        EXPECT_EQ(r.text().toLatin1(), flood) << c.comms << "/" << c.max_read;
    }
}

TEST_F(PumpFixture, ABurstsNextPieceIsTakenWhenItComesAMomentLater) {
    // A tty refills its line buffer from the driver a moment after each
    // read: after a burst's read the tick gives it that moment, and no
    // longer; after a short read (an echo, a reply) it does not wait.
    struct Case {
        int first, later_ms, taken;
    } cases[] = {
        {4095, 1, 8190},     // the refill comes within the moment
        {4095, 5, 4095},     // too late: the next tick takes it
        {500, 1, 500},       // after a short read the tick does not wait
    };
    for (const Case& c : cases) {
        ScopedVirtualClock clock;
        Link l;
        Recorder r;
        LinkInit(l, 16384);
        r.attach(l);
        auto w = InstallFake(l);
        w->feed(numbered(c.first));
        w->schedule(clock_ms() + c.later_ms, numbered(4095));
        PumpTick(l);
        EXPECT_EQ(l.pump.PendingReceiveCount + r.total(), c.taken) << c.first << " +" << c.later_ms << " ms";
    }
}

TEST_F(PumpFixture, ABurstWaitsOneTickToCollect) {
    // Also when the driver hands it over in reads below the burst size.
    for (int max_read : {1 << 30, 700}) {
        rec.clear();
        wire->max_read = max_read;
        wire->feed(numbered(2000));
        PumpTick(link);
        EXPECT_TRUE(rec.written_sizes.empty()) << max_read;
        PumpTick(link);
        EXPECT_EQ(rec.written_sizes, (std::vector<int>{2000})) << max_read;
        wire->feed("short");  // below 1024: shown at once
        PumpTick(link);
        EXPECT_EQ(rec.written_sizes.back(), 5) << max_read;
    }
}

TEST_F(PumpFixture, AFloodIsNeverDiscarded) {
    // The board sends faster than the terminal is fed: reads take only what
    // fits in the queue, the rest waits in the link.
    const QByteArray flood = numbered(100000);
    wire->feed(flood.left(60000));
    for (int i = 0; i < 10; ++i) PumpTick(link);
    wire->feed(flood.mid(60000));
    for (int i = 0; i < 40; ++i) {
        PumpTick(link);
        EXPECT_LT(link.pump.PendingReceiveCount, link.CommsBufferSize.load());
    }
    EXPECT_EQ(routed(), flood);
    EXPECT_EQ(wire->waiting(), 0);
}

TEST_F(PumpFixture, PauseRules) {
    wire->feed("abc");
    link.PumpPaused = 1;
    PumpTick(link);
    EXPECT_EQ(rec.handovers, 0);
    EXPECT_EQ(wire->waiting(), 3);
    link.PumpPaused = 0;

    // A job holds the link (an XMODEM worker, a queue, a flash store): no
    // read, no hand-over, but the listing step; its end gives the bytes back.
    LinkHold hold;
    link.owner.Take(LinkJob::XmodemUpload, QStringLiteral("a file transfer"), [&](LinkHold h) { hold = h; });
    PumpTick(link);
    PumpTick(link);
    EXPECT_EQ(rec.handovers, 2);
    EXPECT_EQ(wire->waiting(), 3);
    EXPECT_TRUE(routed().isEmpty());
    hold.reset();
    PumpTick(link);
    EXPECT_EQ(routed(), "abc");
}

TEST_F(PumpFixture, RouterByVtMode) {
    const QByteArray data = hex("410D004242");
    struct Case {
        int mode;
        bool client;
        QByteArray terminal, to_client, monitor, hex_monitor;
    } cases[] = {
        {VtModeTerminal, true, hex("410D4242"), "", "", ""},
        {VtModeExternalHelper, true, "", data, "", ""},
        {VtModeExternalHelper, false, "", "", "", ""},
        {VtModeMonitor, true, "\x1b[0m", data, data, ""},
        {VtModeHexMonitor, false, "\x1b[0m", "", "", data},
        {VtModeFileManager, true, "", "", "", ""},
    };
    for (const Case& c : cases) {
        Recorder r;
        r.attach(link);
        r.client_connected = c.client;
        link.VtMode = c.mode;
        RouteDeviceData(link, data.constData(), int(data.size()));
        EXPECT_EQ(r.text().toLatin1(), c.terminal) << c.mode;
        EXPECT_EQ(r.client, c.to_client) << c.mode;
        EXPECT_EQ(r.monitor, c.monitor) << c.mode;
        EXPECT_EQ(r.hex_monitor, c.hex_monitor) << c.mode;
    }
}

TEST_F(PumpFixture, TelnetDetectionAnswersOncePerConnect) {
    link.TelnetCheckPending = 1;
    wire->feed(hex("FFFD18") + "ok");
    PumpTick(link);
    EXPECT_EQ(link.TelnetMode.load(), 1);
    EXPECT_EQ(wire->written(), TelnetReply());
    EXPECT_EQ(rec.text(), "ok");  // the negotiation it answered is not shown
    wire->feed(hex("FFFD18"));
    PumpTick(link);
    EXPECT_EQ(wire->write_count(), 1);

    // A first chunk that starts with a zero byte hides the request.
    link.TelnetMode = 0;
    link.TelnetCheckPending = 1;
    wire->feed(hex("00FFFD"));
    PumpTick(link);
    EXPECT_EQ(link.TelnetCheckPending.load(), 0);
    EXPECT_EQ(link.TelnetMode.load(), 0);

    // During a flash store nothing is shown and the check stays pending
    // until the window ends.
    link.TelnetCheckPending = 1;
    LinkHold hold;
    link.owner.Take(LinkJob::FlashStore, QStringLiteral("a flash store"), [&](LinkHold h) { hold = h; });
    wire->feed(hex("FFFD18"));
    PumpTick(link);
    EXPECT_EQ(link.TelnetCheckPending.load(), 1);
    TelnetWindowEnded(link);
    EXPECT_EQ(link.TelnetCheckPending.load(), 0);
    EXPECT_EQ(link.TelnetMode.load(), 0);
}

TEST_F(PumpFixture, DebugLines) {
    link.DebugMode = 1;
    wire->feed(hex("0D0A3E"));
    PumpTick(link);
    EXPECT_EQ(rec.debug, (QStringList{"Bytes rec = 3", "0D 0A 3E "}));
}

TEST_F(PumpFixture, AHungUpDeviceIsReportedOnceAndDisconnected) {
    link.Connected = 1;
    wire->feed("last words");
    PumpTick(link);
    wire->failed = true;
    PumpTick(link);  // the read sees the hang-up
    PumpTick(link);  // the GUI thread acts on it
    PumpTick(link);
    EXPECT_EQ(rec.count_lines(" Connection closed by device "), 1);
    EXPECT_EQ(rec.count_lines(" Disconnected "), 1);
    EXPECT_EQ(link.Connected.load(), 0);
    EXPECT_FALSE(LinkSerialIsOpen(link));
    EXPECT_TRUE(rec.text().startsWith("last words"));
    EXPECT_TRUE(PumpIdle(link));
}

TEST_F(PumpFixture, ThePumpIsNeededWhileALinkIsOpenOrSomethingIsLeftOfIt) {
    int opened = 0;
    link.hooks.LinkOpened = [&] { ++opened; };
    EXPECT_FALSE(PumpIdle(link));
    // Closed while a burst waits in the queue: it still reaches the terminal.
    wire->feed(numbered(2000));
    PumpTick(link);
    LinkInstallTransport(link, LinkSlotSerial, nullptr);
    EXPECT_FALSE(PumpIdle(link));
    PumpTick(link);
    EXPECT_EQ(routed(), numbered(2000));
    EXPECT_TRUE(PumpIdle(link));
    // Bytes a send could not get out are still reported after the close.
    LinkNoteUnsent(link, 3);
    EXPECT_FALSE(PumpIdle(link));
    PumpTick(link);
    EXPECT_EQ(rec.count_lines(QString::fromLatin1(NotTakingDataText) + "3" + NotSentBytesText), 1);
    EXPECT_TRUE(PumpIdle(link));
    EXPECT_EQ(opened, 0);
    // Each link that opens asks for the pump.
    wire = InstallFake(link, LinkSlotTcp);
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(PumpIdle(link));
    LinkCloseTransports(link);
    EXPECT_TRUE(PumpIdle(link));
}
