// Both XMODEM machines against models of the board's side on a virtual wire
// that loses, changes, adds and delays bytes, on virtual time: a transfer
// arrives whole or fails and says so, never "OK" with other bytes.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QStringList>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "transfer/xmodem_protocol.h"

using namespace xmodem;

namespace {

// At this rate a 132-byte checksum packet takes 11 ms of virtual time on the Pipe, and the boards'
// time-outs add that time to their deadlines.
constexpr int kBytesPerMs = 12;  // about 115200 baud
// Both drivers stop at 30 minutes of virtual time. A machine that never finishes then leaves
// Download with finished false, or Upload with ok false, instead of looping for ever.
constexpr int64_t kGiveUpMs = 30 * 60 * 1000;

// The i/251 term shifts the pattern after each 251 bytes, so equal offsets in different blocks
// differ. Byte 0 is 0, but byte 256 is (1792 + 1) & 0xFF = 1. A block stored at the wrong place
// then fails the comparison.
QByteArray Pattern(int size) {
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i) b[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return b;
}

// The header is STX only for a LongBlockSize body, else SOH. Then come the low byte of n and its
// complement: n = 257 gives 1 and 254. The one-byte Checksum of the body ends the packet.
QByteArray Packet(int64_t n, const QByteArray& data) {
    QByteArray p;
    p.append(data.size() == LongBlockSize ? STX : SOH);
    p.append(static_cast<char>(n & 0xFF));
    p.append(static_cast<char>(255 - (n & 0xFF)));
    p.append(data);
    p.append(static_cast<char>(Checksum(data.constData(), static_cast<int>(data.size()))));
    return p;
}

// One direction of the wire: each byte lands at its time, kBytesPerMs a
// millisecond, after what is already under way.
struct Pipe {
    // Each entry is (arrival time in ms, byte), kept in time order so take and next only look at
    // the front.
    std::deque<std::pair<int64_t, char>> bytes;
    // The first byte lands at now + 1, or at the time of the last queued byte if that is later.
    // Each further 12 bytes add 1 ms. From an empty pipe at now = 0, a 132-byte packet occupies
    // times 1 to 11. The count of bytes per millisecond restarts with each call.
    void put(int64_t now, const QByteArray& b) {
        int64_t t = std::max(now + 1, bytes.empty() ? now + 1 : bytes.back().first);
        int in_ms = 0;
        for (char c : b) {
            bytes.emplace_back(t, c);
            if (++in_ms == kBytesPerMs) in_ms = 0, ++t;
        }
    }
    // This hands over, in order, every byte whose arrival time is at or before now, and leaves
    // later ones queued.
    QByteArray take(int64_t now) {
        QByteArray out;
        while (!bytes.empty() && bytes.front().first <= now) {
            out.append(bytes.front().second);
            bytes.pop_front();
        }
        return out;
    }
    // This is the time of the earliest pending byte, or nothing when empty. The drivers use it to
    // jump the clock straight to the next arrival.
    std::optional<int64_t> next() const {
        if (bytes.empty()) return std::nullopt;
        return bytes.front().first;
    }
};

// Wire faults: `change` edits the tx-th packet (from 1, resends counted) on
// its way; `before` adds bytes ahead of it; `lose_reply` drops the n-th
// answer byte (from 1) going the other way.
struct Faults {
    std::function<void(int tx, QByteArray& packet)> change;
    std::map<int, QByteArray> before;
    std::function<bool(int n)> lose_reply;
};

// Removing a byte shifts everything after it, so the packet arrives one byte short.
void DropByte(QByteArray& p, int at) { p.remove(at, 1); }
// XOR with 0x5A always changes the byte, since the mask is non-zero.
void FlipByte(QByteArray& p, int at) { p[at] = static_cast<char>(p[at] ^ 0x5A); }

// Only transmission tx is edited, and a resend of the same block has a higher tx, so the resend
// arrives intact.
Faults Drop(int tx, int at) {
    Faults f;
    f.change = [=](int n, QByteArray& p) { if (n == tx) DropByte(p, at); };
    return f;
}
Faults Flip(int tx, int at) {
    Faults f;
    f.change = [=](int n, QByteArray& p) { if (n == tx) FlipByte(p, at); };
    return f;
}
// This adds an 'x' at offset `at`, making the packet one byte long.
Faults Insert(int tx, int at) {
    Faults f;
    f.change = [=](int n, QByteArray& p) { if (n == tx) p.insert(at, 'x'); };
    return f;
}
// These bytes go on the wire directly ahead of transmission tx, as part of the same write.
Faults Before(int tx, const QByteArray& bytes) {
    Faults f;
    f.before[tx] = bytes;
    return f;
}
// This takes an existing Faults so that a lost reply can be combined with a packet fault, as the
// "NAK lost" case does with Flip.
Faults LoseReply(int k, Faults f = {}) {
    f.lose_reply = [=](int n) { return n == k; };
    return f;
}

// The board's XMODEM SEND as the firmware runs it: waits for NAK, sends a
// block, takes one reply byte per block (3 s time-out, 25 tries), then EOT
// up to 10 times until it is acknowledged.
struct BoardSender {
    QByteArray file{};
    // This is the bytes per block; a 1024 value makes Packet use STX.
    int block = BlockSize;
    int64_t stop_after = 0;  // EOT after this many blocks (0: the whole file)
    Faults faults{};

    enum class Phase { Start, Reply, EotReply, Done } phase = Phase::Start;
    // n is the number of the block being offered, from 1. tries counts consecutive failed replies
    // for that block or for the EOT. tx counts every packet sent, resends included.
    int64_t n = 1;
    int tries = 0;
    int tx = 0;
    int64_t deadline = 0;
    QByteArray in{};

    // Blocks round up, with at least one so an empty file still sends one block: 1000 bytes in
    // 128-byte blocks give 8. A non-zero stop_after caps the count.
    int64_t blocks() const {
        const int64_t all = std::max<int64_t>(1, (file.size() + block - 1) / block);
        return stop_after > 0 ? std::min(all, stop_after) : all;
    }
    // The last block is zero-padded to full size: block 8 of 1000 bytes holds 104 file bytes and
    // 24 zeros. The deadline is 3 s after the packet has finished on the wire, 132 / 12 = 11 ms
    // here. tx is raised before the fault runs, so faults count from 1.
    QByteArray send(int64_t now) {
        QByteArray data = file.mid((n - 1) * block, block);
        data.append(block - static_cast<int>(data.size()), '\0');
        QByteArray p = Packet(n, data);
        ++tx;
        if (faults.change) faults.change(tx, p);
        deadline = now + 3000 + static_cast<int64_t>(p.size()) / kBytesPerMs;
        return faults.before.count(tx) ? faults.before.at(tx) + p : p;
    }
    QByteArray eot(int64_t now) {
        phase = Phase::EotReply;
        deadline = now + 3000;
        return QByteArray(1, EOT);
    }
    // This is called on every tick with the bytes that reached the board since the last call.
    QByteArray step(int64_t now, const QByteArray& got) {
        in += got;
        // Anything before the first NAK, such as an echo, is skipped along with the NAK itself.
        if (phase == Phase::Start) {
            const int at = static_cast<int>(in.indexOf(NAK));
            if (at < 0) return {};
            in.remove(0, at + 1);
            phase = Phase::Reply;
            return send(now);
        }
        if (phase == Phase::Done) return {};
        // Replies are taken one byte per call. When the deadline passes with nothing buffered,
        // reply stays 0 and counts as a failed try like any other non-ACK byte.
        char reply = 0;
        if (!in.isEmpty()) {
            reply = in[0];
            in.remove(0, 1);
        } else if (now < deadline) {
            return {};
        }
        // An ACK or the tenth failure ends the EOT phase, so EOT goes out at most 10 times.
        if (phase == Phase::EotReply) {
            if (reply == ACK || ++tries >= 10) {
                phase = Phase::Done;
                return {};
            }
            return eot(now);
        }
        if (reply == CAN) {
            phase = Phase::Done;
            return {};
        }
        // The post-increment compares the block just acknowledged: with 8 blocks, the ACK of block
        // 8 finds n = 8 >= 8 and sends EOT.
        if (reply == ACK) {
            tries = 0;
            if (n++ >= blocks()) return eot(now);
            return send(now);
        }
        // NAK, noise or a time-out resends the same block. The 26th consecutive failure cancels
        // with three CAN bytes.
        if (++tries > 25) {
            phase = Phase::Done;
            return QByteArray(3, CAN);
        }
        return send(now);
    }
    // The board needs a wake-up only while it waits for a reply, so the driver can advance to the
    // deadline.
    std::optional<int64_t> wakes() const {
        if (phase == Phase::Reply || phase == Phase::EotReply) return deadline;
        return std::nullopt;
    }
};

struct Received {
    bool finished = false;
    bool ok = false;
    QByteArray data;
    QStringList messages;
    QByteArray answers;  // what the receiver wrote, lost bytes included
    std::string text() const { return messages.join(" | ").toStdString(); }
};

// This runs the Receiver and BoardSender in lockstep on virtual time until the receiver reports
// finished or kGiveUpMs passes. finished and ok are those of the last Step.
Received Download(BoardSender& board, Receiver::Options options) {
    Receiver r(options, 0);
    Pipe to_pc, to_board;
    Received out;
    int replies = 0;
    int64_t now = 0;
    // Every written byte is numbered from 1 for lose_reply. A lost byte still appears in `answers`
    // but never enters to_board.
    auto take = [&](const Step& st) {
        out.messages += st.messages;
        out.data += st.data;
        out.answers += st.write;
        for (char c : st.write) {
            if (board.faults.lose_reply && board.faults.lose_reply(++replies)) continue;
            to_board.put(now, QByteArray(1, c));
        }
        out.finished = st.finished;
        out.ok = st.ok;
    };
    Step st = r.begin(now);
    take(st);
    while (!st.finished && now < kGiveUpMs) {
        // The board sees only the bytes that have reached it by now. Its output then travels back
        // through to_pc with the same timing.
        to_pc.put(now, board.step(now, to_board.take(now)));
        const QByteArray in = to_pc.take(now);
        st = r.poll(now, in.constData(), static_cast<int>(in.size()), false);
        take(st);
        // The clock moves to the earliest of: the receiver's wait (at least 1 ms), the next byte
        // in either direction, and the board's deadline. It is never less than now + 1, so time
        // always moves forward.
        int64_t next = now + std::max(1, st.wait_ms);
        for (std::optional<int64_t> t : {to_pc.next(), to_board.next(), board.wakes()})
            if (t) next = std::min(next, std::max(now + 1, *t));
        now = next;
    }
    return out;
}

TEST(XmodemDamagedDownload, ArrivesWholeOrFailsAndSaysSo) {
    QByteArray with_cans = Pattern(1000);
    // Offsets 200 to 204 fall in block 2 (bytes 128 to 255). The receiver must treat CAN inside a
    // packet as data.
    with_cans.replace(200, 5, QByteArray(5, CAN));  // inside block 2
    struct Case {
        const char* name;
        QByteArray file;
        int block;
        Faults faults;
        bool whole;          // else: fails, and the message says so
        QString report;      // a report among the messages ("" none)
    };
    const Case cases[] = {
        {"clean", Pattern(1000), 128, {}, true, {}},
        {"header byte lost (SOH of block 2)", Pattern(1000), 128, Drop(2, 0), true, {}},
        {"SOH of block 4 lost: its number reads as EOT", Pattern(1000), 128, Drop(4, 0), true, {}},
        {"block number lost", Pattern(1000), 128, Drop(3, 1), true, {}},
        {"data byte lost", Pattern(1000), 128, Drop(2, 60), true, {}},
        {"checksum lost", Pattern(1000), 128, Drop(5, 131), true, {}},
        {"data byte changed", Pattern(1000), 128, Flip(6, 70), true, ErrorText(ErrChecksum, 6)},
        {"a byte added inside a block", Pattern(1000), 128, Insert(3, 40), true, {}},
        {"ACK lost: block repeated", Pattern(1000), 128, LoseReply(4), true, ErrorText(ErrRepeated, 4)},
        {"NAK lost", Pattern(1000), 128, LoseReply(3, Flip(2, 9)), true, {}},
        {"a lone EOT between blocks", Pattern(1000), 128, Before(4, QByteArray(1, EOT)), true, {}},
        {"CAN bytes in the data", with_cans, 128, {}, true, {}},
        {"CAN bytes in a block whose SOH was lost", with_cans, 128, Drop(2, 0), true, {}},
        {"the echo of the command before the first block", Pattern(1000), 128,
         Before(1, QByteArray("XMODEM SEND \"A.BIN\"\r\n")), true, {}},
        {"noise before the first block", Pattern(1000), 128, Before(1, QByteArray("\x03zz\r\nzz\r\n")), true, {}},
        {"1K block with a byte lost", Pattern(5000), 1024, Drop(2, 500), true, {}},
    };
    for (const Case& c : cases) {
        // With the listing's size, and without one (then the board's
        // padding of the last block stays).
        for (int64_t listed : {c.file.size(), qsizetype(-1)}) {
            // A listed size of -1 stands for a listing that gave no size.
            const std::string name = std::string(c.name) + (listed > 0 ? ", size listed" : ", no size");
            QByteArray expect = c.file;
            // Without a size the zero padding of the last block stays. 1000 bytes in 128-byte
            // blocks leave 104 over and add (128 - 104) % 128 = 24 zeros, giving 1024. The outer %
            // block adds none when the file fills whole blocks.
            if (listed < 0) expect.append((c.block - c.file.size() % c.block) % c.block, '\0');
            BoardSender board{.file = c.file, .block = c.block, .faults = c.faults};
            const Received got = Download(board, {.size = listed, .command = "XMODEM SEND \"A.BIN\""});
            ASSERT_TRUE(got.finished) << name;
            // An OK result must carry exactly the expected bytes. A failure must end with
            // DownloadFailed, and in every case ok must match `whole`.
            if (got.ok) {
                EXPECT_EQ(got.data, expect) << name << ": OK with other bytes";
                EXPECT_EQ(got.messages.last(), DownloadOk) << name;
            } else {
                EXPECT_EQ(got.messages.last(), DownloadFailed) << name;
            }
            EXPECT_EQ(got.ok, c.whole) << name << ": " << got.text();
            if (!c.report.isEmpty()) {
                EXPECT_TRUE(got.messages.contains(c.report)) << name << ": " << got.text();
            }
        }
    }
}

TEST(XmodemDamagedDownload, OneAnswerPerPacket) {
    // A clean run: one NAK to start, one ACK per block and one for the EOT
    // (once the listed size has come; without a size the first EOT is NAKed
    // and the second taken); the board's sender never waits out a time-out.
    for (int64_t listed : {1000, -1}) {
        BoardSender board{.file = Pattern(1000)};
        const Received got = Download(board, {.size = listed});
        ASSERT_TRUE(got.ok) << got.text();
        const QByteArray eot = listed > 0 ? QByteArray(1, ACK) : QByteArray(1, NAK) + ACK;
        // 1000 bytes are 8 blocks: one starting NAK, 8 block ACKs and the EOT answer. tx == 8
        // shows the board never resent.
        EXPECT_EQ(got.answers, QByteArray(1, NAK) + QByteArray(8, ACK) + eot) << listed;
        EXPECT_EQ(board.tx, 8);
    }

    // A changed block: its one NAK comes once the line is quiet, and the
    // resend is the only extra packet.
    BoardSender bad{.file = Pattern(1000), .faults = Flip(3, 20)};
    const Received again = Download(bad, {.size = 1000});
    ASSERT_TRUE(again.ok) << again.text();
    // Flip(3, 20) spoils the third transmission. The answers run NAK, ACK for blocks 1 and 2, NAK,
    // ACKs for blocks 3 to 8 and one for EOT, and the resend makes tx 9.
    EXPECT_EQ(again.answers, QByteArray(1, NAK) + QByteArray(2, ACK) + NAK + QByteArray(6, ACK) + ACK);
    EXPECT_EQ(bad.tx, 9);
}

TEST(XmodemDamagedDownload, EarlyEotIsAFailureWhenTheSizeIsKnown) {
    struct Case {
        const char* name;
        int size;
        int64_t stop_after;
        int64_t listed;
        bool ok;
        QString says;
    } cases[] = {
        {"one block of 5000", 5000, 1, 5000, false, "Only 128 of 5000 bytes arrived"},
        {"three blocks of 1000", 1000, 3, 1000, false, "Only 384 of 1000 bytes arrived"},
        {"all of it", 1000, 0, 1000, true, {}},
    };
    for (const Case& c : cases) {
        BoardSender board{.file = Pattern(c.size), .stop_after = c.stop_after};
        const Received got = Download(board, {.size = c.listed});
        ASSERT_TRUE(got.finished) << c.name;
        EXPECT_EQ(got.ok, c.ok) << c.name << ": " << got.text();
        if (!c.says.isEmpty()) {
            EXPECT_TRUE(got.messages.contains(c.says)) << c.name << ": " << got.text();
            EXPECT_EQ(got.messages.last(), DownloadFailed) << c.name;
        }
    }
}

// ------------------------------------------------------------------ upload

// The board's XMODEM RECEIVE: NAK every 2 s until a block comes; 1 s a byte
// inside a packet; a good block is stored (write_ms) before its ACK, a
// repeated one ACKed at once and dropped; after a bad or short block it
// waits for 1.5 s of silence and NAKs; EOT is ACKed.
struct BoardReceiver {
    // This is the time a good block spends being stored before its ACK. The sender must not resend
    // while it waits.
    int64_t write_ms = 0;
    Faults faults{};  // `change` edits the packets the PC sends, as they arrive

    // started turns true at the first SOH and stops the 2 s start NAKs. errors counts bad packets
    // over the whole transfer and is never reset. packets_seen numbers SOH-started packets from 1
    // for faults.change.
    enum class Phase { Header, Packet, Busy, Silence, Done } phase = Phase::Header;
    QByteArray data{};
    QByteArray in{};
    QByteArray packet{};
    int64_t expected = 1;
    int64_t last_byte = 0;
    int64_t busy_until = 0;
    int64_t next_nak = 0;
    bool started = false;
    int errors = 0;
    int packets_seen = 0;

    // last_byte moves only when bytes actually arrive. Any byte therefore restarts the 1 s
    // in-packet and 1.5 s silence timers.
    QByteArray arrive(int64_t now, const QByteArray& got) {
        if (!got.isEmpty()) last_byte = now;
        in += got;
        return run(now);
    }
    // This loops through the phases until one of them must wait for time or for more bytes,
    // collecting every reply due now.
    QByteArray run(int64_t now) {
        QByteArray out;
        for (;;) {
            switch (phase) {
            case Phase::Done: return out;
            case Phase::Busy:
                if (now < busy_until) return out;
                out += ACK;
                phase = Phase::Header;
                continue;
            // Input is thrown away while the line is not yet quiet, so a NAK only follows 1.5 s
            // without a byte.
            case Phase::Silence:
                in.clear();
                if (now - last_byte < 1500) return out;
                if (++errors > 25) {
                    phase = Phase::Done;
                    return out + QByteArray(3, CAN);
                }
                out += NAK;
                phase = Phase::Header;
                continue;
            // EOT is taken only here, between packets, and ends the transfer even before any
            // block. SOH is left in `in` so it becomes byte 0 of the packet. Any other byte is
            // skipped one at a time.
            case Phase::Header:
                if (in.isEmpty()) {
                    if (!started && now >= next_nak) {
                        out += NAK;
                        next_nak = now + 2000;
                    }
                    return out;
                }
                if (in[0] == EOT) {
                    phase = Phase::Done;
                    return out + ACK;
                }
                if (in[0] == SOH) {
                    phase = Phase::Packet;
                    packet.clear();
                    ++packets_seen;
                    started = true;
                }
                if (phase == Phase::Header) in.remove(0, 1);
                continue;
            case Phase::Packet: {
                // The edit applies to the packet as a whole, once it is all
                // here or the line went quiet.
                const int want = ChecksumPacketSize - static_cast<int>(packet.size());
                packet += in.left(want);
                in.remove(0, std::min<int>(want, static_cast<int>(in.size())));
                const bool full = packet.size() == ChecksumPacketSize;
                if (!full && now - last_byte < 1000) return out;
                if (faults.change) faults.change(packets_seen, packet);
                // A packet of the wrong size puts any extra bytes back in front of the input. It
                // then goes to Silence, which clears them and later NAKs.
                if (packet.size() != ChecksumPacketSize) {
                    in = packet.mid(ChecksumPacketSize) + in;
                    phase = Phase::Silence;
                    continue;
                }
                // The body is bytes 3 to 130, the checksum byte 131, the number byte 1 and its
                // complement byte 2.
                const QByteArray body = packet.mid(3, BlockSize);
                const bool sum_ok = static_cast<uint8_t>(packet[131]) == Checksum(body.constData(), BlockSize);
                const uint8_t num = static_cast<uint8_t>(packet[1]);
                const bool comp_ok = static_cast<uint8_t>(packet[2]) == 255 - num;
                // The expected number stores the block and ACKs after write_ms. The previous
                // number (expected 5, number 4) is a repeat, ACKed at once and not stored.
                // Anything else waits for silence and NAKs.
                if (sum_ok && comp_ok && num == (expected & 0xFF)) {
                    data += body;
                    ++expected;
                    busy_until = now + write_ms;
                    phase = Phase::Busy;
                } else if (sum_ok && comp_ok && num == ((expected - 1) & 0xFF)) {
                    out += ACK;
                    phase = Phase::Header;
                } else {
                    phase = Phase::Silence;
                }
                continue;
            }
            }
        }
    }
    // These are the times at which run must be called again without new bytes. Once started,
    // Header waits only for input.
    std::optional<int64_t> wakes(int64_t now) const {
        switch (phase) {
        case Phase::Busy: return busy_until;
        case Phase::Silence: return last_byte + 1500;
        case Phase::Packet: return last_byte + 1000;
        case Phase::Header: return started ? std::nullopt : std::optional<int64_t>(std::max(now + 1, next_nak));
        default: return std::nullopt;
        }
    }
};

struct Sent {
    bool ok = false;
    QStringList messages;
    // This counts writes of exactly one checksum packet, so an EOT or CAN write is not counted.
    int packets = 0;
    std::string text() const { return messages.join(" | ").toStdString(); }
};

// This drives the Sender against the BoardReceiver until the sender finishes or kGiveUpMs passes.
Sent Upload(const QByteArray& file, BoardReceiver& board) {
    Sender s(file, {.baud = 115200}, 0);
    Pipe to_board, to_pc;
    Sent out;
    int64_t now = 0;
    Step st = s.begin(now);
    while (!st.finished && now < kGiveUpMs) {
        out.messages += st.messages;
        // A write happens at the current time. drop_input first discards what already reached the
        // PC. sent() reports the time the bytes leave the wire (132 bytes: now + 11). The sender
        // is polled again at the same time, so several writes can follow each other before the
        // clock moves.
        if (!st.write.isEmpty()) {
            if (st.drop_input) to_pc.take(now);
            to_board.put(now, st.write);
            out.packets += st.write.size() == ChecksumPacketSize;
            s.sent(now + st.write.size() / kBytesPerMs, static_cast<int>(st.write.size()));
            st = s.poll(now, nullptr, 0, false);
            continue;
        }
        // The board is fed both before and after the clock advances, so its replies due at the new
        // time are already on to_pc when the sender reads.
        to_pc.put(now, board.arrive(now, to_board.take(now)));
        int64_t next = now + std::max(1, st.wait_ms);
        for (std::optional<int64_t> t : {to_pc.next(), to_board.next(), board.wakes(now)})
            if (t) next = std::min(next, std::max(now + 1, *t));
        now = next;
        to_pc.put(now, board.arrive(now, to_board.take(now)));
        const QByteArray in = to_pc.take(now);
        st = s.poll(now, in.constData(), static_cast<int>(in.size()), false);
    }
    out.messages += st.messages;
    // A run cut off at kGiveUpMs is not finished and so counts as a failure.
    out.ok = st.finished && st.ok;
    return out;
}

TEST(XmodemDamagedUpload, LateAcksAndLostBytes) {
    // 2560 bytes are 20 blocks of 128. Neither a 300 ms nor a 2.5 s store may cause a resend. A
    // byte dropped from block 3 or the checksum changed in block 20 each cost exactly one.
    const QByteArray file = Pattern(2560);  // 20 blocks
    struct Case {
        const char* name;
        int64_t write_ms;
        Faults faults;
        int resends;
    } cases[] = {
        {"clean", 0, {}, 0},
        {"each block stored in 300 ms", 300, {}, 0},
        {"each block stored in 2.5 s", 2500, {}, 0},
        {"a byte lost in block 3", 0, Drop(3, 50), 1},
        {"a byte changed in block 20, slow store", 300, Flip(20, 131), 1},
    };
    for (const Case& c : cases) {
        BoardReceiver board{.write_ms = c.write_ms, .faults = c.faults};
        const Sent sent = Upload(file, board);
        EXPECT_TRUE(sent.ok) << c.name << ": " << sent.text();
        EXPECT_EQ(board.data, file) << c.name;
        EXPECT_EQ(sent.packets, 20 + c.resends) << c.name << ": one packet per block and reply";
        EXPECT_TRUE(board.phase == BoardReceiver::Phase::Done) << c.name << ": the EOT was taken";
    }
}

}  // namespace
