// The TFTP client's packets and state machine, driven by scripts of
// datagrams, blocks and clock ticks.
#include <gtest/gtest.h>

#include <vector>

#include "transfer/tftp_protocol.h"

namespace {

constexpr uint32_t kBoard = 0x0A000002;     // 10.0.0.2
constexpr uint32_t kStranger = 0x0A000003;  // 10.0.0.3

QByteArray Payload(uint16_t block, int size) {
    QByteArray out(size, '\0');
    // Each byte depends on the block number and its offset, so blocks of different numbers differ.
    // For block 1, byte 0 is 7 and byte 1 is 8; for block 3, byte 0 is 21. A misplaced or repeated
    // block therefore shows up as a mismatch.
    for (int i = 0; i < size; ++i) out[i] = static_cast<char>((block * 7 + i) & 0xFF);
    return out;
}
// The DATA packet carries the same Payload bytes, so a script can expect writes(Payload(n, size))
// for a received Data(n, size).
QByteArray Data(uint16_t block, int size) { return TftpDataPacket(block, Payload(block, size)); }
QByteArray Ack(uint16_t block) { return TftpAckPacket(block); }
QByteArray Err(uint16_t code, const char* text) { return TftpErrorPacket(code, QString::fromLatin1(text)); }

// One event of a script and what it must lead to.
struct Ev {
    // The default kind is Tick and the default sender is the board. A plain event() therefore
    // needs no further setup for clock ticks or board datagrams.
    enum Kind { Rx, Tick, Block } kind = Tick;
    int64_t at = 0;
    uint16_t port = 0;   // Rx: the sender's port
    QByteArray bytes;    // Rx: the datagram; Block: the chunk
    uint32_t ip = kBoard;
    QByteArray send;     // expected packet (empty: none) ...
    uint16_t to = 0;     // ... and the port it goes to
    QByteArray write;    // expected bytes to write
    // This expects the step to ask for the next chunk of the file to send; only Put scripts set
    // it, through needs().
    bool needBlock = false;

    // Each builder returns a changed copy rather than changing this event. That lets a script line
    // chain rx(...).writes(...).sends(...) while leaving every unset expectation empty.
    Ev sends(const QByteArray& packet, uint16_t port_) const {
        Ev e = *this;
        e.send = packet;
        e.to = port_;
        return e;
    }
    Ev writes(const QByteArray& data) const {
        Ev e = *this;
        e.write = data;
        return e;
    }
    Ev needs() const {
        Ev e = *this;
        e.needBlock = true;
        return e;
    }
    // This is the only way a script makes a datagram come from another host, as strangers_ignored
    // does with kStranger.
    Ev from(uint32_t ip_) const {
        Ev e = *this;
        e.ip = ip_;
        return e;
    }
};
Ev event(Ev::Kind kind, int64_t at, uint16_t port = 0, const QByteArray& bytes = {}) {
    Ev e;
    e.kind = kind;
    e.at = at;
    e.port = port;
    e.bytes = bytes;
    return e;
}
Ev rx(int64_t at, uint16_t port, const QByteArray& bytes) { return event(Ev::Rx, at, port, bytes); }
Ev tick(int64_t at) { return event(Ev::Tick, at); }
// The chunk is built with Payload(number, size), so the DATA packet the transfer sends can be
// compared with Data(number, size).
Ev block(int64_t at, int size, uint16_t number) { return event(Ev::Block, at, 0, Payload(number, size)); }

struct Case {
    const char* name;
    TftpDirection direction;
    std::vector<Ev> events;
    TftpStatus status;
    // Matched with contains(), so a case names only the telling part of the reason. Like retry, it
    // is checked only when the case expects Failed.
    const char* reason = "";  // part of the failure reason
    bool retry = false;
};

// Prints a case by its name, so gtest does not dump the events' bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TftpScript : public ::testing::TestWithParam<Case> {};

TEST_P(TftpScript, Runs) {
    const Case& c = GetParam();
    // The last argument is the reply wait. In no_answer, ticks at 4999 and 5000 end in failure. In
    // waits_for_the_last_ack, the failure comes from ticks at 5009 and 5010, after a block sent at
    // 10.
    TftpTransfer t(c.direction, kBoard, 69, 5000);
    const TftpStep first = t.Start(QStringLiteral("FILE.BAS"), 0);
    EXPECT_EQ(first.send, TftpRequestPacket(c.direction == TftpDirection::Get ? TftpReadRequest : TftpWriteRequest,
                                            QStringLiteral("FILE.BAS")));
    // Before any reply, the peer is the request port 69; the first reply's port then becomes the
    // peer, 2001 or 69 in the scripts.
    EXPECT_EQ(t.PeerPort(), 69);
    for (size_t i = 0; i < c.events.size(); ++i) {
        const Ev& e = c.events[i];
        TftpStep step;
        switch (e.kind) {
        case Ev::Rx: step = t.Received(e.ip, e.port, e.bytes.constData(), int(e.bytes.size()), e.at); break;
        case Ev::Tick: step = t.Tick(e.at); break;
        case Ev::Block: step = t.Block(e.bytes, e.at); break;
        }
        // The packets are compared as spaced hex, so a failure message shows which byte differs.
        EXPECT_EQ(step.send.toHex(' '), e.send.toHex(' ')) << "event " << i;
        // The peer port is checked only when a packet goes out, since it is the port that packet
        // is addressed to.
        if (!e.send.isEmpty()) {
            EXPECT_EQ(t.PeerPort(), e.to) << "event " << i;
        }
        EXPECT_EQ(step.write, e.write) << "event " << i;
        EXPECT_EQ(step.needBlock, e.needBlock) << "event " << i;
    }
    // The statuses are compared as int so that a mismatch prints as numbers.
    EXPECT_EQ(int(t.Status()), int(c.status));
    if (c.status == TftpStatus::Failed) {
        EXPECT_TRUE(t.Reason().contains(QLatin1String(c.reason))) << t.Reason().toStdString();
        EXPECT_EQ(t.WorthRetrying(), c.retry);
        // No ESC may reach the reason. In fourth_other_datagram, the board's text "Disk ESC [2J
        // full" with a CR LF ending comes out as "Disk [2J full", with the ESC shown as a blank
        // and the line ending gone.
        EXPECT_FALSE(t.Reason().contains(QChar(0x1B)));
    }
}

constexpr TftpDirection kGet = TftpDirection::Get;
constexpr TftpDirection kPut = TftpDirection::Put;
constexpr TftpStatus Ok = TftpStatus::Succeeded;
constexpr TftpStatus Failed = TftpStatus::Failed;

// In these Get scripts, an ERROR answering the request fails at once and is not worth retrying.
// Once blocks flow, three unexpected datagrams are passed over and a fourth fails. An over-long
// DATA, an ACK, an empty datagram and an ERROR each count as one.
INSTANTIATE_TEST_SUITE_P(
    Get, TftpScript,
    ::testing::Values(
        Case{"blocks_to_the_port_of_the_first_reply", kGet,
             {rx(10, 2001, Data(1, 512)).writes(Payload(1, 512)).sends(Ack(1), 2001),
              rx(20, 2001, Data(2, 512)).writes(Payload(2, 512)).sends(Ack(2), 2001),
              rx(30, 2001, Data(3, 100)).writes(Payload(3, 100)).sends(Ack(3), 2001)},
             Ok},
        Case{"empty_last_block", kGet,
             {rx(10, 2001, Data(1, 512)).writes(Payload(1, 512)).sends(Ack(1), 2001),
              rx(20, 2001, Data(2, 0)).sends(Ack(2), 2001)},
             Ok},
        Case{"board_answering_from_69", kGet, {rx(10, 69, Data(1, 7)).writes(Payload(1, 7)).sends(Ack(1), 69)}, Ok},
        Case{"repeat_acknowledged_again_not_written", kGet,
             {rx(10, 2001, Data(1, 512)).writes(Payload(1, 512)).sends(Ack(1), 2001),
              rx(20, 2001, Data(1, 512)).sends(Ack(1), 2001),
              rx(30, 2001, Data(2, 5)).writes(Payload(2, 5)).sends(Ack(2), 2001)},
             Ok},
        Case{"older_and_later_blocks_ignored", kGet,
             {rx(10, 2001, Data(1, 512)).writes(Payload(1, 512)).sends(Ack(1), 2001),
              rx(20, 2001, Data(2, 512)).writes(Payload(2, 512)).sends(Ack(2), 2001),
              rx(30, 2001, Data(1, 512)), rx(40, 2001, Data(4, 512)),
              rx(50, 2001, Data(3, 1)).writes(Payload(3, 1)).sends(Ack(3), 2001)},
             Ok},
        Case{"strangers_ignored", kGet,
             {rx(10, 2001, Data(1, 512)).from(kStranger),
              rx(20, 2001, Data(1, 512)).writes(Payload(1, 512)).sends(Ack(1), 2001),
              rx(30, 2002, Data(2, 9)),
              rx(40, 2001, Data(2, 9)).writes(Payload(2, 9)).sends(Ack(2), 2001)},
             Ok},
        Case{"error_answering_the_request_ends_at_once", kGet, {rx(10, 2001, Err(1, "File not found"))}, Failed,
             "File not found", false},
        Case{"three_errors_mid_transfer_tolerated", kGet,
             {rx(10, 2001, Data(1, 512)).writes(Payload(1, 512)).sends(Ack(1), 2001),
              rx(20, 2001, Err(0, "busy")), rx(30, 2001, Err(0, "busy")), rx(40, 2001, Err(0, "busy")),
              rx(50, 2001, Data(2, 3)).writes(Payload(2, 3)).sends(Ack(2), 2001)},
             Ok},
        Case{"fourth_other_datagram_fails", kGet,
             {rx(10, 2001, Data(1, 512)).writes(Payload(1, 512)).sends(Ack(1), 2001),
              rx(20, 2001, Data(2, 513)), rx(30, 2001, Ack(1)), rx(40, 2001, QByteArray()),
              rx(50, 2001, Err(3, "Disk\x1b[2J full\r\n"))},
             Failed, "too many unexpected datagrams from the board (it reported: Disk [2J full)", true},
        Case{"no_answer", kGet, {tick(4999), tick(5000)}, Failed, "no answer from the board", true},
        Case{"silence_after_a_block", kGet,
             {rx(100, 2001, Data(1, 512)).writes(Payload(1, 512)).sends(Ack(1), 2001),
              rx(3000, 2001, QByteArray("x")), tick(5099), tick(5100)},
             Failed, "stopped sending after block 1", true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// In these Put scripts, ACK 0 answers the write request and asks for block 1. A file whose size is
// a multiple of 512 ends with an empty block. An ERROR mid-transfer only shapes the reason once
// the wait for the ACK runs out.
INSTANTIATE_TEST_SUITE_P(
    Put, TftpScript,
    ::testing::Values(
        Case{"short_file", kPut,
             {rx(10, 3001, Ack(0)).needs(), block(10, 100, 1).sends(Data(1, 100), 3001), rx(20, 3001, Ack(1))}, Ok},
        Case{"multiple_of_512_ends_with_an_empty_block", kPut,
             {rx(10, 3001, Ack(0)).needs(), block(10, 512, 1).sends(Data(1, 512), 3001),
              rx(20, 3001, Ack(1)).needs(), block(20, 0, 2).sends(Data(2, 0), 3001), rx(30, 3001, Ack(2))},
             Ok},
        Case{"board_answering_from_69", kPut,
             {rx(10, 69, Ack(0)).needs(), block(10, 1, 1).sends(Data(1, 1), 69), rx(20, 69, Ack(1))}, Ok},
        Case{"older_ack_ignored_and_nothing_resent", kPut,
             {rx(10, 3001, Ack(0)).needs(), block(10, 512, 1).sends(Data(1, 512), 3001),
              rx(20, 3001, Ack(1)).needs(), block(20, 512, 2).sends(Data(2, 512), 3001),
              rx(30, 3001, Ack(1)), rx(40, 3001, Ack(0)), tick(5019),
              rx(50, 3001, Ack(2)).needs(), block(50, 3, 3).sends(Data(3, 3), 3001), rx(60, 3001, Ack(3))},
             Ok},
        Case{"ack_from_another_port_ignored", kPut,
             {rx(10, 3001, Ack(0)).needs(), block(10, 1, 1).sends(Data(1, 1), 3001), rx(20, 3002, Ack(1)),
              rx(30, 3001, Ack(1))},
             Ok},
        Case{"waits_for_the_last_ack", kPut,
             {rx(10, 3001, Ack(0)).needs(), block(10, 100, 1).sends(Data(1, 100), 3001), tick(5009), tick(5010)},
             Failed, "did not acknowledge block 1", true},
        Case{"error_answering_the_request_ends_at_once", kPut, {rx(10, 3001, Err(2, "Access violation"))}, Failed,
             "the board answered: Access violation", false},
        Case{"error_mid_transfer_then_silence", kPut,
             {rx(10, 3001, Ack(0)).needs(), block(10, 512, 1).sends(Data(1, 512), 3001),
              rx(20, 3001, Err(3, "Disk full")), tick(5010)},
             Failed, "did not acknowledge block 1 (it reported: Disk full)", true},
        Case{"data_during_a_send_is_other", kPut,
             {rx(10, 3001, Data(1, 4)), rx(20, 3001, Data(1, 4)), rx(30, 3001, Data(1, 4)), rx(40, 3001, Data(1, 4))},
             Failed, "too many", true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Block numbers are 16 bits: after 65535 comes 0, in both directions.
TEST(TftpBlockNumbers, WrapPast65535) {
    // There are 65537 blocks, so block 65536 goes out as number 0 and block 65537 as number 1, the
    // last holding 100 bytes.
    constexpr int kBlocks = 65537;
    TftpTransfer get(TftpDirection::Get, kBoard, 69);
    get.Start(QStringLiteral("BIG.BIN"), 0);
    TftpTransfer put(TftpDirection::Put, kBoard, 69);
    put.Start(QStringLiteral("BIG.BIN"), 0);
    // ACK 0 at time 0 stands for the board accepting the write. From then on, every step must ask
    // for the next block before Block() is called.
    TftpStep p = put.Received(kBoard, 69, Ack(0).constData(), 4, 0);
    for (int n = 1; n <= kBlocks; ++n) {
        const auto number = static_cast<uint16_t>(n);
        const int size = n == kBlocks ? 100 : 512;
        const QByteArray packet = TftpDataPacket(number, QByteArray(size, 'x'));
        // The clock advances by 1 per block, far inside the reply wait, so only the wrapping block
        // numbers are under test.
        const TftpStep g = get.Received(kBoard, 69, packet.constData(), int(packet.size()), n);
        ASSERT_EQ(g.send, Ack(number)) << n;
        ASSERT_EQ(g.write.size(), size) << n;

        ASSERT_TRUE(p.needBlock) << n;
        ASSERT_EQ(put.Block(QByteArray(size, 'x'), n).send, packet) << n;
        p = put.Received(kBoard, 69, Ack(number).constData(), 4, n);
    }
    EXPECT_EQ(int(get.Status()), int(TftpStatus::Succeeded));
    EXPECT_EQ(int(put.Status()), int(TftpStatus::Succeeded));
    // The block count keeps counting past 16 bits: 65537, not the wrapped 1.
    EXPECT_EQ(get.Blocks(), kBlocks);
    EXPECT_EQ(put.Blocks(), kBlocks);
    // The byte count is 65536 × 512 + 100 = 33554532.
    EXPECT_EQ(get.Bytes(), int64_t(kBlocks - 1) * 512 + 100);
}

// A local failure after the board answered tells the board; one before
// does not, and a failed write overrides a success taken in the same step.
TEST(TftpLocalFailure, ErrorToTheBoardOnlyWhenItAnswered) {
    TftpTransfer early(TftpDirection::Put, kBoard, 69);
    early.Start(QStringLiteral("A"), 0);
    // No board has answered yet, so there is no peer to tell; the send is empty and the failure is
    // not worth retrying.
    EXPECT_TRUE(early.Fail(QStringLiteral("cannot read")).send.isEmpty());
    EXPECT_FALSE(early.WorthRetrying());

    TftpTransfer late(TftpDirection::Get, kBoard, 69);
    late.Start(QStringLiteral("A"), 0);
    const QByteArray last = Data(1, 10);
    // A 10-byte block 1 is short, so it is the last block and the fetch has already succeeded
    // before Fail is called.
    late.Received(kBoard, 2001, last.constData(), int(last.size()), 1);
    ASSERT_EQ(int(late.Status()), int(TftpStatus::Succeeded));
    const TftpStep step = late.Fail(QStringLiteral("disk full"));
    // The ERROR goes to the port the board answered from, 2001, and Fail's text becomes the
    // reason.
    EXPECT_EQ(ParseTftpPacket(step.send.constData(), int(step.send.size())).kind, TftpPacket::Error);
    EXPECT_EQ(late.PeerPort(), 2001);
    EXPECT_EQ(int(late.Status()), int(TftpStatus::Failed));
    EXPECT_EQ(late.Reason(), QStringLiteral("disk full"));
}

struct WireCase {
    const char* name;
    QByteArray packet;
    QByteArray bytes;
};

void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

class TftpWire : public ::testing::TestWithParam<WireCase> {};

// The packets are compared as spaced hex, so a failing case shows the byte that differs.
TEST_P(TftpWire, Bytes) { EXPECT_EQ(GetParam().packet.toHex(' '), GetParam().bytes.toHex(' ')); }

// Opcodes and numbers are big-endian 16-bit values, so block 256 is bytes 01 00. A request is the
// opcode, the name, a NUL, "octet" and a NUL: 2 + 5 + 1 + 5 + 1 = 14 bytes. A backslash in the
// name goes as '/'; é goes as E9 and € as 80.
INSTANTIATE_TEST_SUITE_P(
    Packets, TftpWire,
    ::testing::Values(
        WireCase{"read_request", TftpRequestPacket(TftpReadRequest, QStringLiteral("A.BAS")),
                 QByteArray("\0\1A.BAS\0octet\0", 14)},
        WireCase{"write_request_backslash_and_ansi",
                 TftpRequestPacket(TftpWriteRequest, QString::fromUtf8("d\\caf\u00e9\u20ac")),
                 QByteArray("\0\2d/caf\xe9\x80\0octet\0", 16)},
        WireCase{"data_256", TftpDataPacket(256, "ab"), QByteArray("\0\3\1\0ab", 6)},
        WireCase{"ack_65535", TftpAckPacket(65535), QByteArray("\0\4\xff\xff", 4)},
        WireCase{"error", TftpErrorPacket(0, QStringLiteral("x")), QByteArray("\0\5\0\0x\0", 6)}),
    [](const ::testing::TestParamInfo<WireCase>& info) { return std::string(info.param.name); });

struct ParseCase {
    const char* name;
    QByteArray datagram;
    TftpPacket::Kind kind;
    uint16_t number;
    int dataSize;
    const char* text;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class TftpParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(TftpParse, Kind) {
    const ParseCase& c = GetParam();
    const TftpPacket p = ParseTftpPacket(c.datagram.constData(), int(c.datagram.size()));
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.number, c.number);
    // Every case pins the payload size, so this catches both lost and extra payload bytes.
    EXPECT_EQ(p.data.size(), c.dataSize);
    EXPECT_EQ(p.text, QString::fromLatin1(c.text));
}

// Any datagram the parser cannot place becomes Other with number 0. That covers DATA over 512
// bytes of payload, fewer than 4 bytes, a set high opcode byte and an unknown opcode. An ACK
// ignores trailing bytes. ERROR text runs to the first NUL or the end, and with no text it reads
// "error N".
INSTANTIATE_TEST_SUITE_P(
    Datagrams, TftpParse,
    ::testing::Values(
        ParseCase{"full_data", Data(9, 512), TftpPacket::Data, 9, 512, ""},
        ParseCase{"data_too_long", Data(9, 513), TftpPacket::Other, 0, 0, ""},
        ParseCase{"too_short", QByteArray("\0\3\0", 3), TftpPacket::Other, 0, 0, ""},
        ParseCase{"opcode_high_byte_set", QByteArray("\1\3\0\1", 4), TftpPacket::Other, 0, 0, ""},
        ParseCase{"ack_with_trailing_bytes", QByteArray("\0\4\0\7zz", 6), TftpPacket::Ack, 7, 0, ""},
        ParseCase{"error_without_nul", QByteArray("\0\5\0\1gone", 8), TftpPacket::Error, 1, 0, "gone"},
        ParseCase{"error_text_stops_at_nul", QByteArray("\0\5\0\2a b\0junk", 12), TftpPacket::Error, 2, 0, "a b"},
        ParseCase{"error_without_text", QByteArray("\0\5\0\4", 4), TftpPacket::Error, 4, 0, "error 4"},
        ParseCase{"unknown_opcode", QByteArray("\0\6\0\0", 4), TftpPacket::Other, 0, 0, ""}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

}  // namespace
