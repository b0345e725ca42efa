// XMODEM state machines on virtual time: packets, the receiver and what it
// does with a sender that misbehaves, the two directions against each
// other, and the debug log.
#include <gtest/gtest.h>

#include <QByteArray>

#include <functional>
#include <string>
#include <vector>

#include "transfer/xmodem_protocol.h"
#include "xmodem_test_bytes.h"

using namespace xmodem;
using namespace xmodem_test;

namespace {

// Each case builds block `n` of a Pattern file and checks the header, the data slice, the fill and
// the trailer; in the "block 256 wraps" case the number byte is 256 & 0xFF = 0 and its complement
// is 255.
TEST(XmodemPacket, LayoutFillAndChecks) {
    // The CRC of the usual check string.
    EXPECT_EQ(Crc16("123456789", 9), 0x31C3);
    // The asserted value is the low byte of 0xFF + 0x02 = 0x101, so only eight bits of the sum
    // survive.
    EXPECT_EQ(Checksum("\xFF\x02", 2), 0x01);

    // `n` is the 1-based block number, `crc` picks the two-byte CRC trailer over the one-byte
    // checksum, and `sub` picks SUB over NUL as the fill.
    struct Case {
        const char* name;
        int size;
        int64_t n;
        bool crc;
        bool sub;
        // This is how many file bytes block `n` holds. For 300 bytes, block 3 starts at offset 256
        // and holds 300 - 256 = 44 bytes, followed by 84 bytes of fill.
        int data_bytes;
    } cases[] = {
        {"empty file, zero fill", 0, 1, false, false, 0},
        {"empty file, SUB fill", 0, 1, false, true, 0},
        {"300 bytes, third block", 300, 3, false, false, 44},
        {"300 bytes, CRC", 300, 3, true, true, 44},
        {"block 256 wraps", 40000, 256, false, false, 128},
    };
    for (const Case& c : cases) {
        const QByteArray file = Pattern(c.size);
        const QByteArray p = BuildPacket(file, c.n, c.crc, c.sub);
        // The packet length depends only on the check kind, never on how much of the file is left,
        // so a short last block still goes out full length.
        ASSERT_EQ(p.size(), c.crc ? CrcPacketSize : ChecksumPacketSize) << c.name;
        EXPECT_EQ(p[0], SOH) << c.name;
        // Only the low byte of the block number goes on the wire, and the next byte is 255 minus
        // it.
        EXPECT_EQ(static_cast<uint8_t>(p[1]), c.n & 0xFF) << c.name;
        EXPECT_EQ(static_cast<uint8_t>(p[2]), 255 - (c.n & 0xFF)) << c.name;
        const QByteArray data = p.mid(3, BlockSize);
        // Block `n` covers the file from (n-1)*BlockSize. For the empty file, mid() returns
        // nothing and `data_bytes` is 0, so the whole block must be fill.
        EXPECT_EQ(data.left(c.data_bytes), file.mid((c.n - 1) * BlockSize, c.data_bytes)) << c.name;
        // Whatever the file does not supply is padded up to BlockSize with the chosen fill byte.
        EXPECT_EQ(data.mid(c.data_bytes), QByteArray(BlockSize - c.data_bytes, c.sub ? SUB : '\0')) << c.name;
        if (c.crc) {
            const uint16_t crc = Crc16(data.constData(), BlockSize);
            // The CRC goes high byte first at offset 131, after three header bytes and 128 data
            // bytes, and its low byte is last at 132.
            EXPECT_EQ(static_cast<uint8_t>(p[131]), crc >> 8) << c.name;
            EXPECT_EQ(static_cast<uint8_t>(p[132]), crc & 0xFF) << c.name;
        } else {
            // Without CRC, a single checksum byte at offset 131 ends the packet.
            EXPECT_EQ(static_cast<uint8_t>(p[131]), Checksum(data.constData(), BlockSize)) << c.name;
        }
    }
    // An empty file still counts as one block of pure fill; 300 bytes round up to 3.
    EXPECT_EQ(BlockCount(0), 1);
    EXPECT_EQ(BlockCount(300), 3);
    // Wire time for 132 bytes is pinned at 12 ms at 115200 baud, and a baud of 0 yields 0.
    EXPECT_EQ(WireMs(132, 115200), 12);
    EXPECT_EQ(WireMs(132, 0), 0);
}

// The expected wire shows the rules: CR becomes CR NUL, a lone NUL passes unchanged, and each 0xFF
// is doubled.
TEST(XmodemTelnet, EscapingBothWaysAcrossReads) {
    const QByteArray plain = Bytes({'a', 0x0D, 0x00, 0xFF, 0x0D, 0xFF, 0xFF, 0x00, 'z'});
    const QByteArray wire = TelnetEscape(plain);
    EXPECT_EQ(wire, Bytes({'a', 0x0D, 0x00, 0x00, 0xFF, 0xFF, 0x0D, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 'z'}));
    // Any split into reads gives the plain bytes back.
    for (int cut = 0; cut <= wire.size(); ++cut) {
        // A fresh unescaper for each cut lets the split land right after a CR or inside a doubled
        // 0xFF, so the pending byte must be carried into the second feed().
        TelnetUnescaper u;
        QByteArray back = u.feed(wire.constData(), cut);
        back += u.feed(wire.constData() + cut, static_cast<int>(wire.size()) - cut);
        EXPECT_EQ(back, plain) << "cut at " << cut;
    }
    // A NUL that follows no CR stays.
    TelnetUnescaper u;
    // Only a NUL right after a CR is dropped; here the NUL leads the input and must come back.
    EXPECT_EQ(u.feed("\0x", 2), QByteArray("\0x", 2));
}

// The list is split into whole words. A partial word ("s", "as", "htm"), two words at once, or an
// empty extension next to a double space never match. Case matters only with Qt::CaseSensitive.
TEST(XmodemNames, WholeExtensionsOnly) {
    struct Case {
        const char* ext;
        const char* list;
        Qt::CaseSensitivity cs;
        bool in;
    } cases[] = {
        {"bas", "bas txt inc", Qt::CaseSensitive, true},
        {"inc", "bas txt inc", Qt::CaseSensitive, true},
        {"s", "bas txt inc", Qt::CaseSensitive, false},
        {"as", "bas txt", Qt::CaseSensitive, false},
        {"bas txt", "bas txt", Qt::CaseSensitive, false},
        {"BAS", "bas txt", Qt::CaseSensitive, false},
        {"BAS", "bas txt", Qt::CaseInsensitive, true},
        {"", "bas  txt", Qt::CaseSensitive, false},
        {"htm", "html", Qt::CaseSensitive, false},
    };
    for (const Case& c : cases) EXPECT_EQ(ExtensionInList(c.ext, c.list, c.cs), c.in) << c.ext << " in " << c.list;
    // Only the dot in the last path component counts: "b.c" is a directory and is ignored, a name
    // with no dot gives "", and "x.tar.gz" yields just the final "gz".
    EXPECT_EQ(PathExtension("/a/b.c/prog.BAS"), "BAS");
    EXPECT_EQ(PathExtension("/a/b.c/README"), "");
    EXPECT_EQ(PathExtension("x.tar.gz"), "gz");
}

// ---------------------------------------------------------------- receiver

struct ReceiverRun {
    // The clock starts at 1000 and each fed piece adds 1 ms, so the pieces themselves never make
    // the line look quiet; only settle() jumps far enough.
    int64_t now = 1000;
    // `file` collects the data the receiver hands out, and `answers` collects the bytes it writes
    // back to the sender.
    QByteArray file;
    QByteArray answers;
    QStringList messages;
    // This is the most recent step, which callers read to see whether the run has finished and how
    // it ended.
    Step last;

    // Feeds the wire bytes in pieces of `chunk` bytes (0: one piece).
    Step feed(Receiver& r, const QByteArray& wire, int chunk = 0) {
        Step st;
        // Chunk 0 means one piece holding the whole wire. The step is never below 1, so the loop
        // always advances.
        const int step = chunk > 0 ? chunk : std::max<int>(1, static_cast<int>(wire.size()));
        // Feeding stops at the first finished step, so bytes after the end are never given to the
        // receiver.
        for (int at = 0; at < wire.size() && !st.finished; at += step) {
            const int n = std::min<int>(step, static_cast<int>(wire.size()) - at);
            st = r.poll(++now, wire.constData() + at, n, false);
            take(st);
        }
        return st;
    }
    void take(const Step& st) {
        // Every step is merged in full, so the tests can check the complete sequence of answers
        // and reports.
        messages += st.messages;
        answers += st.write;
        file += st.data;
        last = st;
    }
    // The line stays quiet long enough for a NAK after a damaged packet or
    // after a first EOT.
    Step settle(Receiver& r) {
        // Advancing exactly QuietMs with no input is what makes the receiver answer a pending
        // damaged packet or EOT.
        now += QuietMs;
        const Step st = r.poll(now, nullptr, 0, false);
        take(st);
        return st;
    }
    // Stretches of wire, each followed by a quiet line (as a sender that waits
    // for each answer puts them).
    Step send(Receiver& r, const std::vector<QByteArray>& stretches) {
        // Each stretch is fed whole, then the line goes quiet. Once a step finishes, the remaining
        // stretches are skipped.
        Step st;
        for (const QByteArray& p : stretches) {
            if (st.finished) break;
            st = feed(r, p);
            // There is no quiet period after the stretch that ended the run, so nothing more is
            // asked of a finished receiver.
            if (!st.finished) st = settle(r);
        }
        return st;
    }
    // A sender's end: EOT, NAKed once, and EOT again.
    Step end(Receiver& r) { return send(r, {QByteArray(1, EOT), QByteArray(1, EOT)}); }
};

// The wire of a whole file as a sender puts it: blocks of `block` bytes,
// the last one filled with `fill` (the EOT follows apart).
QByteArray SenderWire(const QByteArray& file, int block, char fill = '\0') {
    QByteArray wire;
    int64_t n = 1;
    // max(1, size) gives the empty file one all-fill block. For 300 bytes this makes blocks at
    // offsets 0, 128 and 256, numbered 1 to 3.
    for (int at = 0; at < std::max<int>(1, static_cast<int>(file.size())); at += block, ++n) {
        QByteArray data = file.mid(at, block);
        // mid() returns fewer bytes at the end of the file, and the shortfall is filled so every
        // packet carries a full block.
        data.append(block - static_cast<int>(data.size()), fill);
        // 1K blocks go under an STX header and 128-byte blocks under SOH.
        wire += Packet(n, data, block == LongBlockSize ? STX : SOH);
    }
    return wire;
}

// Each case is run whole at four read sizes, and the received length must match the listing, the
// trim rule and the padding rule.
TEST(XmodemReceiver, FinalLengthDecidedAtEot) {
    struct Case {
        const char* name;
        int size;         // bytes of the board's file
        int block;        // 128 or 1024
        int64_t listing;  // size the listing gave; -1 unknown
        bool trim;
        char fill;
        int expect;       // bytes in the PC file
    } cases[] = {
        {"100 known", 100, 128, 100, false, '\0', 100},
        {"100 bas trimmed, size unknown", 100, 128, -1, true, SUB, 100},
        {"100 unknown keeps the padding", 100, 128, -1, false, '\0', 128},
        {"256 two whole blocks", 256, 128, 256, false, '\0', 256},
        {"empty file, known 0 is unknown", 0, 128, 0, true, SUB, 0},
        {"4500 in 1K blocks", 4500, 1024, 4500, false, '\0', 4500},
        {"4500 in 1K blocks, trimmed", 4500, 1024, -1, true, '\0', 4500},
        {"4500 in 1K unknown", 4500, 1024, -1, false, '\0', 5120},
        {"100000 in 1K blocks", 100000, 1024, 100000, false, SUB, 100000},
    };
    for (const Case& c : cases) {
        const QByteArray file = Pattern(c.size);
        // 0 feeds everything at once and 1 feeds byte by byte. 133 is one more than a 3+128+1 byte
        // checksum packet, so each read crosses into the next packet.
        for (int chunk : {0, 1, 7, 133}) {
            Receiver r({.size = c.listing, .trim = c.trim}, 0);
            ReceiverRun run;
            // The step from begin() carries the opening NAK that starts the sender.
            run.take(r.begin(run.now));
            run.feed(r, SenderWire(file, c.block, c.fill), chunk);
            Step st = run.end(r);
            const std::string name = std::string(c.name) + " chunk " + std::to_string(chunk);
            ASSERT_TRUE(st.finished && st.ok) << name << " " << run.messages.join("|").toStdString();
            EXPECT_EQ(run.file.size(), c.expect) << name;
            // Only the bytes both sides have are compared; when the padding is kept,
            // `file.left(expect)` is just the whole file.
            EXPECT_EQ(run.file.left(std::min(c.size, c.expect)), file.left(c.expect)) << name;
            EXPECT_EQ(run.messages.last(), DownloadOk) << name;
            // One NAK to start, one ACK per packet and one for the EOT; with
            // no size to go by, the first EOT is NAKed and the second taken.
            const int packets = std::max(1, (c.size + c.block - 1) / c.block);
            // A listed size of 0 is treated like no size, as the "known 0" case shows, so it also
            // gets NAK then ACK for the two EOTs.
            const QByteArray eot = c.listing > 0 ? QByteArray(1, ACK) : Bytes({NAK, ACK});
            EXPECT_EQ(run.answers, QByteArray(1, NAK) + QByteArray(packets, ACK) + eot)
                << name << " packets " << packets;
        }
    }
}

// A file that reached the board by XMODEM holds its sender's fill as real
// bytes, and the listing counts them: a text type loses the trailing fill of
// its last block all the same, other types keep the listed size.
TEST(XmodemReceiver, TextTypesLoseStoredFillWhenTheSizeIsListed) {
    struct Case {
        const char* name;
        QByteArray stored;  // the board's file, as listed
        bool trim;
        QByteArray expect;
    } cases[] = {
        {"29 text bytes and 99 NULs", Pattern(29) + QByteArray(99, '\0'), true, Pattern(29)},
        {"SUB fill", Pattern(29) + QByteArray(99, SUB), true, Pattern(29)},
        {"a mix of NUL and SUB", Pattern(200) + QByteArray(30, SUB) + QByteArray(26, '\0'), true, Pattern(200)},
        {"not a text type", Pattern(29) + QByteArray(99, '\0'), false, Pattern(29) + QByteArray(99, '\0')},
        // Only the last block is trimmed; fill inside the file stays.
        {"NULs in an earlier block", QByteArray(128, '\0') + Pattern(10), true, QByteArray(128, '\0') + Pattern(10)},
    };
    // The listed size equals the stored file, fill included, so only `trim` decides whether
    // trailing fill is cut.
    for (const Case& c : cases) {
        Receiver r({.size = c.stored.size(), .trim = c.trim}, 0);
        ReceiverRun run;
        run.take(r.begin(run.now));
        run.feed(r, SenderWire(c.stored, 128, '\0'), 0);
        const Step st = run.end(r);
        ASSERT_TRUE(st.finished && st.ok) << c.name << " " << run.messages.join("|").toStdString();
        EXPECT_EQ(run.file, c.expect) << c.name;
    }
    // The listed size still tells a short file.
    Receiver r({.size = 300, .trim = true}, 0);
    ReceiverRun run;
    run.take(r.begin(run.now));
    run.feed(r, SenderWire(Pattern(29) + QByteArray(99, '\0'), 128, '\0'), 0);
    const Step st = run.end(r);
    EXPECT_FALSE(st.ok);
    EXPECT_TRUE(run.messages.contains(ShortFileText(128, 300))) << run.messages.join("|").toStdString();
}

TEST(XmodemReceiver, OneAnswerPerPacket) {
    const QByteArray a = Pattern(128), b = Pattern(256).mid(128);
    QByteArray bad = Packet(2, b);
    // Offset 50 lies inside the data (header bytes are 0 to 2), so flipping one bit there breaks
    // only the checksum.
    bad[50] = static_cast<char>(bad[50] ^ 1);
    struct Case {
        const char* name;
        std::vector<QByteArray> wire;
        QByteArray answers;  // after the first NAK
        QStringList reports;
    } cases[] = {
        {"bad checksum: one NAK", {Packet(1, a), bad, Packet(2, b)}, Bytes({ACK, NAK, ACK, ACK}),
         {ErrorText(ErrChecksum, 2)}},
        {"repeat: one ACK, data once", {Packet(1, a), Packet(1, a), Packet(2, b)}, Bytes({ACK, ACK, ACK, ACK}),
         {ErrorText(ErrRepeated, 2)}},
        {"wrong number", {Packet(1, a), Packet(5, b), Packet(2, b)}, Bytes({ACK, NAK, ACK, ACK}),
         {ErrorText(ErrBlockNumber, 2)}},
    };
    for (const Case& c : cases) {
        Receiver r({.size = 256}, 0);
        ReceiverRun run;
        run.take(r.begin(run.now));
        run.send(r, c.wire);
        Step st = run.end(r);
        EXPECT_TRUE(st.ok) << c.name;
        // mid(1) drops begin()'s NAK. After that there is one answer per packet and a single ACK,
        // because size 256 is listed and the first EOT is accepted.
        EXPECT_EQ(run.answers.mid(1), c.answers) << c.name;
        QStringList reports = run.messages;
        // With the success line removed, exactly the one error report each case expects must
        // remain.
        reports.removeAll(DownloadOk);
        EXPECT_EQ(reports, c.reports) << c.name;
        EXPECT_EQ(run.file, a + b) << c.name;
    }
    // Complement wrong: NAK.
    QByteArray comp = Packet(1, a);
    // Offset 2 holds 255 - n; zeroing it makes block 1's complement inconsistent.
    comp[2] = 0;
    Receiver r({}, 0);
    ReceiverRun run;
    run.take(r.begin(run.now));
    run.feed(r, comp);
    EXPECT_EQ(run.messages, QStringList{ErrorText(ErrComplement, 1)});
    // This NAK is still begin()'s alone; the answer to the bad complement is held until the line
    // is quiet.
    EXPECT_EQ(run.answers, Bytes({NAK})) << "no NAK before the line is quiet";
    run.settle(r);
    EXPECT_EQ(run.answers, Bytes({NAK, NAK}));
}

// Block 256 goes out with number byte 0, so the receiver must compare modulo 256 to accept it
// after 255.
TEST(XmodemReceiver, BlockNumbersCompareModulo256) {
    QByteArray wire;
    for (int n = 1; n <= 256; ++n) wire += Packet(n, Pattern(128));
    // Block 255 again while 256 is expected.
    Receiver r({}, 0);
    ReceiverRun run;
    run.take(r.begin(run.now));
    // A second copy of block 255 is placed after the first 255 packets, just where block 256 is
    // due.
    run.feed(r, wire.left(255 * ChecksumPacketSize) + Packet(255, Pattern(128)) + wire.mid(255 * ChecksumPacketSize));
    run.end(r);
    EXPECT_TRUE(run.last.ok);
    EXPECT_EQ(run.file.size(), 256 * 128);
    // The repeat is reported under the expected block count, 256, not the wrapped byte.
    EXPECT_TRUE(run.messages.contains(ErrorText(ErrRepeated, 256)));
    // The progress line for 250 blocks appears exactly once, even with a duplicate block in the
    // stream.
    EXPECT_EQ(run.messages.filter("Recv: 250 blocks\nat ").size(), 1);
}

TEST(XmodemReceiver, GivesUp) {
    QByteArray bad = Packet(1, Pattern(128));
    // Byte 9 is a data byte, so raising it spoils the checksum while the header stays valid.
    bad[9] = static_cast<char>(bad[9] + 1);
    struct Case {
        const char* name;
        std::vector<QByteArray> wire;
        QStringList tail;
        QByteArray answer_tail;
    } cases[] = {
        {"ten bad packets in a row", std::vector<QByteArray>(MaxFailedAttempts, bad),
         {ErrorText(ErrChecksum, 1), ErrorText(ErrMaximum, 1), DownloadFailed}, ErrorAnswer(ErrMaximum)},
        {"sender cancels", {QByteArray(3, CAN)}, {ErrorText(ErrSenderAbort, 1), DownloadFailed},
         ErrorAnswer(ErrSenderAbort) + QByteArray(3, CAN) + ACK},
        {"sender cancels inside a broken packet", {bad.left(70) + QByteArray(5, CAN) + QByteArray(5, BS)},
         {ErrorText(ErrSenderAbort, 1), DownloadFailed}, ErrorAnswer(ErrSenderAbort)},
        {"ten NULs before a header", {QByteArray(10, '\0')}, {ErrorText(ErrMaximum, 1), DownloadFailed},
         ErrorAnswer(ErrMaximum)},
    };
    for (const Case& c : cases) {
        Receiver r({}, 0);
        ReceiverRun run;
        run.take(r.begin(run.now));
        Step st = run.send(r, c.wire);
        // Every way of giving up ends finished but not ok, and hands out no file data at all.
        EXPECT_TRUE(st.finished && !st.ok) << c.name;
        ASSERT_GE(run.messages.size(), c.tail.size()) << c.name;
        // Only the final messages are compared, because error reports from earlier attempts may
        // come first.
        EXPECT_EQ(run.messages.mid(run.messages.size() - c.tail.size()), c.tail) << c.name;
        EXPECT_TRUE(run.answers.endsWith(c.answer_tail)) << c.name;
        EXPECT_TRUE(run.file.isEmpty()) << c.name;
    }
}

TEST(XmodemReceiver, TimeOutsLostLinkAndAbort) {
    // A silent sender: a short block every 10 s; the sixth ends it.
    Receiver r({}, 0);
    ReceiverRun run;
    run.now = 0;
    run.take(r.begin(0));
    while (!run.last.finished && run.now < 200000) {
        // Each poll lands where the receiver asked to be woken, at least 1 ms later, so timeouts
        // happen in virtual time without input.
        run.now += std::max(1, run.last.wait_ms);
        run.take(r.poll(run.now, nullptr, 0, false));
    }
    EXPECT_FALSE(run.last.ok);
    // MaxTimeouts + 1 "Short Block" reports are expected, and the last one ends the run.
    EXPECT_EQ(run.messages.filter("Short Block").size(), MaxTimeouts + 1);
    // The end must fall within 100 ms after MaxTimeouts + 1 attempt periods.
    EXPECT_GE(run.now, (MaxTimeouts + 1) * AttemptMs);
    EXPECT_LE(run.now, (MaxTimeouts + 1) * AttemptMs + 100);
    EXPECT_TRUE(run.answers.endsWith(QByteArray(CancelBytes, CAN)));

    // A link that goes away ends the download at once, with no answer.
    Receiver l({}, 0);
    l.begin(0);
    l.poll(1, Packet(1, Pattern(128)).constData(), ChecksumPacketSize, false);
    // PollLinkLost in the length argument signals a lost link. The receiver stops at once, and
    // this last step writes nothing and hands out no data.
    Step st = l.poll(2, nullptr, PollLinkLost, false);
    EXPECT_TRUE(st.finished && !st.ok);
    EXPECT_TRUE(st.write.isEmpty());
    EXPECT_TRUE(st.data.isEmpty());

    // The user's abort: five CAN after the block.
    Receiver a({}, 0);
    a.begin(0);
    const QByteArray p = Packet(1, Pattern(128));
    // The abort flag comes in the same poll as a whole valid packet, and the abort still wins.
    st = a.poll(1, p.constData(), static_cast<int>(p.size()), true);
    EXPECT_TRUE(st.finished && !st.ok);
    EXPECT_TRUE(st.write.endsWith(QByteArray(CancelBytes, CAN)));
}

TEST(XmodemReceiver, StrayBytesGetOneNakOnceTheLineIsQuiet) {
    // The echo of the command, byte by byte: no answer while it comes, one
    // NAK once the line is quiet. The same for noise between blocks.
    Receiver r({.command = "XMODEM SEND \"x\""}, 0);
    ReceiverRun run;
    run.now = 0;
    run.take(r.begin(0));
    // Starting 1500 ms after begin() puts the echo well after the opening NAK.
    run.now = 1500;
    run.feed(r, "XMODEM SEND \"x\"\r\n", 1);
    // While the echo trickles in one byte per ms, nothing is answered beyond begin()'s NAK.
    EXPECT_EQ(run.answers, Bytes({NAK}));
    // The receiver asks to be polled again within the quiet interval, so its NAK is not late.
    EXPECT_LE(run.last.wait_ms, QuietMs);
    run.settle(r);
    EXPECT_EQ(run.answers, Bytes({NAK, NAK}));
    run.feed(r, Packet(1, Pattern(128)));
    // The gap of 5000 ms and then junk after a good block: the block's ACK is sent, but the junk
    // gets no NAK until settle().
    run.now += 5000;
    run.feed(r, "junk");
    EXPECT_EQ(run.answers, Bytes({NAK, NAK, ACK}));
    run.settle(r);
    EXPECT_EQ(run.answers, Bytes({NAK, NAK, ACK, NAK}));
    // A block right behind the noise went with it; its resend is taken.
    run.feed(r, Packet(2, Pattern(128)));
    run.end(r);
    EXPECT_TRUE(run.last.ok);
    // Two blocks of 128 bytes. With no size given, end() feeds both EOTs before the run finishes.
    EXPECT_EQ(run.file.size(), 256);
}

TEST(XmodemReceiver, ABoardLineInPlaceOfTheSenderEndsItAtOnce) {
    const QByteArray command = "XMODEM SEND \"NONE.BAS\"";
    const QString error = "Error : Could not find the file";
    // Removing the SOH leaves bytes that look like program lines. This case must not be mistaken
    // for a board message.
    QByteArray no_soh = Packet(1, QByteArray("10 PRINT \"hi\"\r\n20 END\r\n").leftJustified(BlockSize, '\0'));
    no_soh.remove(0, 1);
    struct Case {
        const char* name;
        QByteArray before;  // read by the thread before the receiver began
        QByteArray later;   // came after the first NAK
        QStringList messages;
    } cases[] = {
        {"the error with the echo", command + "\r\n" + error.toLatin1() + "\r\n> ", {}, {error, DownloadFailed}},
        {"the error after the first NAK", command + "\r\n", error.toLatin1() + "\r\n> ", {error, DownloadFailed}},
        {"the error split", command + "\r\nError : Could", " not find the file\r\n", {error, DownloadFailed}},
        {"older output before the echo", "1 directory, 2 files\r\n", command + "\r\n" + error.toLatin1() + "\r\n",
         {error, DownloadFailed}},
        {"another family's error", "> " + command + "\r\n", "Error: Argument count\r\n",
         {"Error: Argument count", DownloadFailed}},
        // Not text: a block whose SOH was lost, though its data holds lines.
        {"a block without its SOH", command + "\r\n", no_soh, {}},
    };
    for (const Case& c : cases) {
        // The command lets the receiver recognise its own echo and skip it before looking for a
        // board line.
        Receiver r({.size = 23, .command = command}, 0);
        ReceiverRun run;
        run.now = 0;
        // `before` holds bytes read before the receiver started, and begin() takes them in right
        // away.
        run.take(r.begin(0, c.before));
        // Later bytes come three at a time, so an error line can arrive split across reads.
        if (!run.last.finished) run.feed(r, c.later, 3);
        if (c.messages.isEmpty()) {
            // The SOH-less block must neither end the run nor produce a report.
            EXPECT_FALSE(run.last.finished) << c.name;
            EXPECT_TRUE(run.messages.isEmpty()) << c.name;
            continue;
        }
        EXPECT_TRUE(run.last.finished && !run.last.ok) << c.name;
        EXPECT_EQ(run.messages, c.messages) << c.name;
        // Ending within 100 ms of virtual time shows the board's line was taken at once, not after
        // a timeout.
        EXPECT_LT(run.now, 100) << c.name << ": no time-outs first";
        EXPECT_TRUE(run.answers.endsWith(QByteArray(CancelBytes, CAN))) << c.name;
        EXPECT_TRUE(run.file.isEmpty()) << c.name;
    }
}

TEST(XmodemReceiver, MoreThanTheListedSizeMeansTheListIsStale) {
    struct Case {
        const char* name;
        int size;     // on the board now
        int listed;   // in the list
        int block;
        char fill;
        bool ok;
    } cases[] = {
        {"the listed size cuts the zero fill", 1000, 1000, 128, '\0', true},
        {"the listed size cuts the SUB fill", 1000, 1000, 128, SUB, true},
        {"the listed size cuts a 1K block's fill", 1000, 1000, 1024, '\0', true},
        {"grew by whole blocks", 2000, 1000, 128, '\0', false},
        {"grew inside the last block", 1010, 1000, 128, '\0', false},
        {"grew inside a 1K block", 1010, 1000, 1024, SUB, false},
        {"grew by a block of its own", 1024, 896, 128, '\0', false},
    };
    for (const Case& c : cases) {
        QByteArray file = Pattern(c.size);
        // Without data bytes that look like fill, only the listed size can mark where the data
        // ends.
        file.replace('\0', 'x').replace(SUB, 'y');  // no data byte looks like fill
        Receiver r({.size = c.listed}, 0);
        ReceiverRun run;
        run.take(r.begin(run.now));
        // Reads of 133 bytes straddle packet boundaries, and a stale list may end the run before
        // end() is needed.
        run.feed(r, SenderWire(file, c.block, c.fill), 133);
        // end() only runs if the data alone has not already stopped the download.
        if (!run.last.finished) run.end(r);
        ASSERT_TRUE(run.last.finished) << c.name;
        EXPECT_EQ(run.last.ok, c.ok) << c.name << " " << run.messages.join("|").toStdString();
        if (c.ok) {
            EXPECT_EQ(run.file, file) << c.name;
        } else {
            // Never "OK" with bytes dropped: it says why and stops the board.
            EXPECT_EQ(run.messages.mid(run.messages.size() - 2), (QStringList{StaleListText(c.listed), DownloadFailed}))
                << c.name;
            // After a stale list the receiver also cancels the board with CancelBytes CAN bytes.
            EXPECT_TRUE(run.answers.endsWith(QByteArray(CancelBytes, CAN))) << c.name;
        }
    }
}

// Both machines against each other, the wire cut into pieces.
TEST(XmodemLoopback, SenderToReceiver) {
    // The sizes cover empty, one byte, one byte past a block, and many blocks.
    for (int size : {0, 1, 129, 4500}) {
        const QByteArray file = Pattern(size);
        Sender s(file, {}, 0);
        Receiver r({.size = size}, 0);
        int64_t now = 0;
        Step ss = s.begin(now);
        Step rs = r.begin(now);
        // The receiver's begin() output (its opening NAK) is the sender's first input.
        QByteArray to_rx, to_tx = rs.write, got;
        // Each round is 1 ms, with a cap of 100000 rounds as a limit on a stuck exchange.
        for (int i = 0; i < 100000 && !(ss.finished && rs.finished); ++i) {
            now += 1;
            if (!ss.finished) {
                ss = s.poll(now, to_tx.constData(), static_cast<int>(to_tx.size()), false);
                to_tx.clear();
                if (!ss.write.isEmpty()) {
                    to_rx += ss.write;
                    // sent() reports when the bytes left, which the sender needs in order to time
                    // its wait for an answer.
                    s.sent(now, static_cast<int>(ss.write.size()));
                }
            }
            if (!rs.finished) {
                // The receiver reads at most 5 bytes per round, so every packet arrives across
                // many polls.
                const int n = std::min<int>(5, static_cast<int>(to_rx.size()));
                rs = r.poll(now, to_rx.constData(), n, false);
                to_rx.remove(0, n);
                to_tx += rs.write;
                got += rs.data;
            }
        }
        EXPECT_TRUE(ss.ok && rs.ok) << size;
        // An empty file arrives as one block of fill: no size says otherwise.
        EXPECT_EQ(got, size ? file : QByteArray(BlockSize, '\0')) << size;
    }
}


// ------------------------------------------------------------- debug log

// The debug lines of a run, in order, each marked when it carries the time.
struct DebugTrace {
    std::vector<DebugLine> lines;
    bool wire_logged = false;
    void take(const Step& st) {
        lines.insert(lines.end(), st.debug.begin(), st.debug.end());
        // This is sticky: once any step asks for wire logging, the trace keeps that fact.
        wire_logged = wire_logged || st.log_wire;
    }
    QString dump() const {
        QStringList out;
        // A leading "* " marks lines that carry the time, and two spaces mark the others.
        for (const DebugLine& d : lines) out << (d.timed ? "* " : "  ") + d.text;
        return out.join(u'\n');
    }
};

// A line expected in the trace; `prefix`: only its start is compared.
struct Want {
    bool timed;
    const char* text;
    bool prefix = false;
};

// The wanted lines appear in this order (others may come between them).
void ExpectInOrder(const DebugTrace& trace, const std::vector<Want>& wants, const char* scenario) {
    // `at` only moves forward, so each wanted line must come after the one matched before it.
    size_t at = 0;
    for (const Want& w : wants) {
        while (at < trace.lines.size() &&
               !(trace.lines[at].timed == w.timed &&
                 (w.prefix ? trace.lines[at].text.startsWith(w.text) : trace.lines[at].text == w.text)))
            ++at;
        ASSERT_LT(at, trace.lines.size()) << scenario << ": missing \"" << w.text << "\" in\n"
                                          << trace.dump().toStdString();
        // The matched line is stepped past, so one trace line cannot satisfy two wants.
        ++at;
    }
}

TEST(XmodemDebugLog, SenderLinesInOrder) {
    struct Case {
        const char* name;
        // The answer depends on the write's bytes and its index: a 1-byte write is the EOT, and
        // write 0 is NAKed to force one resend.
        std::function<QByteArray(const QByteArray&, int)> answer;  // to the n-th write
        std::vector<Want> wants;
    };
    const Case cases[] = {
        {"a resend, then EOT",
         // The EOT's ACK, then the board's prompt.
         [](const QByteArray& w, int n) { return w.size() == 1 ? Bytes({ACK}) + "\r\n> " : Bytes({n == 0 ? NAK : ACK}); },
         {{true, " Byte count = 2"}, {false, "78 15 "}, {true, " received W 21"},
          {true, " Byte count = 132"}, {false, "01 01 FE ", true}, {true, " Bytes rec = 1"}, {false, "15 "},
          {true, " Byte count = 132"}, {true, " Bytes rec = 1"}, {false, "06 "}, {true, " Sent EOT"},
          {false, "rec 06"}, {false, "Byte count = 5"}, {false, "06 0D 0A 3E 20 "}}},
        {"the receiver gives up",
         [](const QByteArray&, int) { return Bytes({CAN, CAN, CAN}); },
         {{true, " received W 21"}, {true, " Byte count = 132"}, {true, " Bytes rec = 3"}, {false, "18 18 18 "},
          {true, " Sent CAN"}}},
    };
    for (const Case& c : cases) {
        for (bool debug : {true, false}) {
            // Each case runs with debug on and off; off must produce no debug lines and no wire
            // logging.
            Sender s(Pattern(10), {.baud = 115200, .debug = debug}, 0);
            DebugTrace trace;
            int64_t now = 0;
            int writes = 0;
            Step st = s.begin(now);
            // A stray byte comes before the first NAK, and the log must show both in one read.
            QByteArray input = Bytes({'x', NAK});
            for (int i = 0; i < 1000 && !st.finished; ++i) {
                trace.take(st);
                if (!st.write.isEmpty()) {
                    // After a write, the sender is told the bytes went out and is polled again at
                    // the same time. The answer is delivered at the next 1 ms step.
                    s.sent(now, static_cast<int>(st.write.size()));
                    input = c.answer(st.write, writes++);
                    st = s.poll(now, nullptr, 0, false);
                    continue;
                }
                now += 1;
                st = s.poll(now, input.constData(), static_cast<int>(input.size()), false);
                input.clear();
            }
            trace.take(st);
            ASSERT_TRUE(st.finished) << c.name;
            if (debug) {
                ExpectInOrder(trace, c.wants, c.name);
                EXPECT_TRUE(trace.wire_logged) << c.name;
            } else {
                EXPECT_TRUE(trace.lines.empty()) << c.name << "\n" << trace.dump().toStdString();
                EXPECT_FALSE(trace.wire_logged) << c.name;
            }
        }
    }
}

TEST(XmodemDebugLog, ReceiverLinesInOrder) {
    const QByteArray good = Packet(1, Pattern(BlockSize));
    QByteArray bad = Packet(2, Pattern(BlockSize));
    // The last byte is the checksum, so bumping it damages only block 2's check.
    bad[bad.size() - 1] = static_cast<char>(bad[bad.size() - 1] + 1);
    const std::vector<Want> wants = {
        {true, " send starting <NAK>"},
        // A stray byte before the first block (the read as it came, then un-escaped).
        {true, " Byte count tries = 2"}, {false, "0D 00 "}, {true, " Byte count = 1"}, {false, "0D "},
        {true, " sent <NAK>"},
        // A packet in two reads.
        {true, " Byte count tries = 50"}, {true, " Byte count = 50"}, {true, " Underway"},
        {true, " Byte count repeat = 82"}, {false, "Byte count = 82"},
        {true, " checksum = ", true}, {false, "Pktoffset = 132"}, {false, "blocknumber = 1"}, {false, "sent <ACK>"},
        // A bad one, then the end.
        {true, " checksum = ", true}, {false, "blocknumber = 2"}, {false, "Checksum Error in #2"},
        {true, " sent <NAK>"}, {true, " <EOT>"}, {true, " <EOT>"}};
    for (bool debug : {true, false}) {
        // Size -1 means unknown, so the second EOT is the one that ends the run.
        Receiver r({.size = -1, .debug = debug}, 0);
        DebugTrace trace;
        int64_t now = 0;
        trace.take(r.begin(now));
        const QByteArray raw = Bytes({'\r', 0});
        // The receiver is given the unescaped "\r" along with the raw CR NUL as read, so the log
        // can show both forms.
        trace.take(r.poll(++now, "\r", 1, false, QByteArrayView(raw)));
        trace.take(r.poll(now += QuietMs, nullptr, 0, false));
        // Block 1 arrives as 50 bytes and then the other 82, which the log reports as a repeated
        // byte count.
        trace.take(r.poll(++now, good.constData(), 50, false));
        trace.take(r.poll(++now, good.constData() + 50, static_cast<int>(good.size()) - 50, false));
        trace.take(r.poll(++now, bad.constData(), static_cast<int>(bad.size()), false));
        // Quiet after the bad block draws its NAK. Each later quiet interval sits between the two
        // EOTs, letting the first be NAKed.
        trace.take(r.poll(now += QuietMs, nullptr, 0, false));
        trace.take(r.poll(++now, "\x04", 1, false));
        trace.take(r.poll(now += QuietMs, nullptr, 0, false));
        const Step end = r.poll(++now, "\x04", 1, false);
        trace.take(end);
        ASSERT_TRUE(end.ok);
        if (debug)
            ExpectInOrder(trace, wants, "receiver");
        else
            EXPECT_TRUE(trace.lines.empty()) << trace.dump().toStdString();
    }
}

}  // namespace
