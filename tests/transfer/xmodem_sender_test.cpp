// The XMODEM sender on virtual time: whole files, the start handshake,
// and what it does with a receiver that misbehaves or a board slow to
// answer.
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

// Drives a Sender on virtual time against a scripted receiver: `answer` is
// asked after every packet or EOT that left and returns the bytes the
// receiver sends back (empty: silence).
struct SenderRun {
    int64_t now = 1000;
    std::vector<QByteArray> writes;
    std::vector<bool> drops;
    QStringList messages;
    Step last;
    int64_t sent_at = 0;

    Step drive(Sender& s, Step st, const std::function<QByteArray(const QByteArray&)>& answer,
               QByteArray first_input = {}, int limit_ms = 200000) {
        QByteArray pending = first_input;
        const int64_t end = now + limit_ms;
        while (!st.finished && now < end) {
            messages += st.messages;
            if (st.drop_input && !pending.isEmpty()) {
                // The thread drops what waits, and the sender looks at it.
                const QByteArray gone = pending;
                pending.clear();
                Step stop = s.dropped(now, gone.constData(), static_cast<int>(gone.size()));
                if (stop.finished) {
                    st = stop;
                    break;
                }
            }
            if (!st.write.isEmpty()) {
                writes.push_back(st.write);
                drops.push_back(st.drop_input);
                s.sent(now, static_cast<int>(st.write.size()));
                sent_at = now;
                pending += answer(st.write);
                st = s.poll(now, nullptr, 0, false);
                continue;
            }
            if (!pending.isEmpty()) {
                const QByteArray in = pending;
                pending.clear();
                st = s.poll(now, in.constData(), static_cast<int>(in.size()), false);
                continue;
            }
            now += std::max(1, st.wait_ms);
            st = s.poll(now, nullptr, 0, false);
        }
        messages += st.messages;
        if (!st.write.isEmpty()) writes.push_back(st.write);
        last = st;
        return st;
    }
};

// A well-behaved receiver of our packets: checks them and keeps the data.
struct GoodReceiver {
    bool crc = false;
    QByteArray data;
    int64_t next = 1;
    bool got_eot = false;
    QByteArray operator()(const QByteArray& w) {
        if (w == QByteArray(1, EOT)) {
            got_eot = true;
            return QByteArray(1, ACK);
        }
        if (w.size() != (crc ? CrcPacketSize : ChecksumPacketSize)) return QByteArray(1, NAK);
        if (static_cast<uint8_t>(w[1]) == (next & 0xFF)) {
            data += w.mid(3, BlockSize);
            ++next;
        }
        return QByteArray(1, ACK);
    }
};

TEST(XmodemSender, WholeFilesInBothModes) {
    for (bool crc : {false, true}) {
        for (int size : {0, 1, 127, 128, 129, 4500}) {
            const QByteArray file = Pattern(size);
            Sender s(file, {.baud = 115200, .pad_sub = crc, .command = "XMODEM RECEIVE \"x\""}, 0);
            SenderRun r;
            GoodReceiver rx;
            rx.crc = crc;
            Step st = s.begin(r.now);
            st = r.drive(s, st, std::ref(rx), QByteArray("XMODEM RECEIVE \"x\"\r\n") + (crc ? 'C' : NAK));
            const std::string name = (crc ? "crc " : "sum ") + std::to_string(size);
            EXPECT_TRUE(st.ok) << name << " " << r.messages.join("|").toStdString();
            EXPECT_EQ(r.messages.last(), UploadOk) << name;
            EXPECT_EQ(s.crc(), crc) << name;
            EXPECT_TRUE(rx.got_eot) << name;
            ASSERT_EQ(rx.data.size(), BlockCount(size) * BlockSize) << name;
            EXPECT_EQ(rx.data.left(size), file) << name;
            EXPECT_EQ(rx.data.mid(size), QByteArray(rx.data.size() - size, crc ? SUB : '\0')) << name;
        }
    }
}

TEST(XmodemSender, StartHandshake) {
    const QByteArray command = "XMODEM RECEIVE \"a\"";
    const QString error = "Error : Argument count";
    struct Case {
        const char* name;
        QByteArray input;
        bool ok;
        bool crc;
        QStringList messages;  // the first messages, when it fails
    } cases[] = {
        {"NAK after the echo", command + "\r\n" + NAK, true, false, {}},
        {"C after the echo", command + "\r\nC", true, true, {}},
        {"echo after the prompt", "> " + command + "\r\n" + NAK, true, false, {}},
        {"echo split at the C of RECEIVE", QByteArray("CEIVE \"a\"\r\n") + NAK, true, false, {}},
        {"CAN", QByteArray(1, CAN), false, false, {UploadNoStart}},
        {"nothing", {}, false, false, {UploadNoStart}},
        {"only the echo", command + "\r\n", false, false, {UploadNoStart}},
        // The board refuses the command: its line is shown at once.
        {"an error line", command + "\r\n" + error.toLatin1() + "\r\n> ", false, false, {error, UploadNoStart}},
        {"an error line that starts with C", command + "\r\nCould not find \"a\"\r\n", false, false,
         {"Could not find \"a\"", UploadNoStart}},
        {"an error line in CR CR LF", command + "\r\r\n\r\n" + error.toLatin1() + "\r\r\n", false, false,
         {error, UploadNoStart}},
        // Older output still on its way comes before the echo: no answer.
        {"the rest of a listing, then NAK", "12:01 01-01-2024  1234  TEST.BAS\r\n> " + command + "\r\n" + NAK, true,
         false, {}},
    };
    for (const Case& c : cases) {
        Sender s(Pattern(10), {.command = command}, 0);
        SenderRun r;
        GoodReceiver rx;
        rx.crc = c.crc;
        const int64_t t0 = r.now;
        Step st = r.drive(s, s.begin(r.now), std::ref(rx), c.input);
        EXPECT_EQ(st.ok, c.ok) << c.name;
        EXPECT_EQ(s.crc(), c.crc) << c.name;
        if (c.ok) continue;
        EXPECT_EQ(r.messages, c.messages) << c.name;
        // Nothing was sent but CAN, so a receiver that starts after all
        // does not stay in XMODEM.
        EXPECT_EQ(r.writes, std::vector<QByteArray>{QByteArray(CancelBytes, CAN)}) << c.name;
        if (c.messages.size() > 1) {
            EXPECT_LT(r.now - t0, 100) << c.name << ": the board's line ends the wait";
        } else if (c.input != QByteArray(1, CAN)) {
            EXPECT_GE(r.now - t0, StartWaitMs) << c.name;
        }
    }

    // A board that takes 15 s for its first NAK, as boards may.
    Sender late(Pattern(10), {.command = command}, 0);
    Step st = late.begin(0);
    st = late.poll(200, (command + "\r\n").constData(), static_cast<int>(command.size()) + 2, false);
    EXPECT_FALSE(st.finished);
    st = late.poll(15000, nullptr, 0, false);
    EXPECT_FALSE(st.finished);
    EXPECT_TRUE(st.write.isEmpty());
    st = late.poll(15100, "\x15", 1, false);
    EXPECT_EQ(st.write.size(), ChecksumPacketSize);
}

TEST(XmodemSender, WaitsSecondsForAReplyAtAnySpeed) {
    // A board stores the block before it answers: no resend before the
    // reply wait has passed after the drain, on TCP as on a fast line.
    for (int baud : {0, 9600, 115200}) {
        Sender s(Pattern(10), {.baud = baud}, 0);
        SenderRun r;
        std::vector<int64_t> times;
        auto silent = [&](const QByteArray&) {
            times.push_back(r.now);
            return QByteArray();
        };
        Step st = r.drive(s, s.begin(r.now), silent, QByteArray(1, NAK));
        ASSERT_GE(times.size(), 2u);
        EXPECT_GE(times[1] - times[0], ReplyWaitMs + RetryPauseMs) << baud;
        EXPECT_LE(times[1] - times[0], ReplyWaitMs + RetryPauseMs + 2) << baud;
        EXPECT_FALSE(st.ok);
    }
}

TEST(XmodemSender, FaultsOfTheReceiver) {
    struct Case {
        const char* name;
        std::function<QByteArray(int index, const QByteArray& w)> answer;
        bool ok;
        QStringList tail;  // the last messages
        int packets;       // packets written (not counting EOT or CAN)
    } cases[] = {
        // Never acknowledged: ten attempts, then the block fails; it is
        // never counted as delivered.
        {"silent", [](int, const QByteArray&) { return QByteArray(); }, false,
         {ErrorText(ErrMaximum, 1), UploadFailed}, MaxFailedAttempts},
        {"NAK forever", [](int, const QByteArray&) { return QByteArray(1, NAK); }, false,
         {ErrorText(ErrMaximum, 1), UploadFailed}, MaxFailedAttempts},
        {"noise then ACK", [](int i, const QByteArray&) { return i < 3 ? QByteArray("zz") : QByteArray(1, ACK); }, true,
         {UploadOk}, 4},
        {"cancelled", [](int, const QByteArray&) { return QByteArray(3, CAN); }, false, {UploadFailed}, 1},
        {"lone CAN resends without counting",
         [](int i, const QByteArray&) { return i < 15 ? QByteArray(1, CAN) : QByteArray(1, ACK); }, true, {UploadOk}, 16},
        {"EOT never acknowledged",
         [](int, const QByteArray& w) { return w.size() == 1 ? QByteArray() : QByteArray(1, ACK); }, false,
         {UploadFailed}, 1},
        {"EOT NAKed once",
         [](int i, const QByteArray& w) { return w.size() == 1 && i == 1 ? QByteArray(1, NAK) : QByteArray(1, ACK); },
         true, {UploadOk}, 1},
    };
    for (const Case& c : cases) {
        Sender s(Pattern(100), {.baud = 38400}, 0);
        SenderRun r;
        int index = 0;
        auto answer = [&](const QByteArray& w) { return c.answer(index++, w); };
        Step st = r.drive(s, s.begin(r.now), answer, QByteArray(1, NAK));
        EXPECT_EQ(st.ok, c.ok) << c.name;
        ASSERT_GE(r.messages.size(), c.tail.size()) << c.name;
        EXPECT_EQ(r.messages.mid(r.messages.size() - c.tail.size()), c.tail) << c.name;
        int packets = 0;
        for (const QByteArray& w : r.writes) packets += w.size() == ChecksumPacketSize;
        EXPECT_EQ(packets, c.packets) << c.name;
        if (!c.ok && QString(c.name) != "EOT never acknowledged") {
            EXPECT_EQ(r.writes.back(), QByteArray(CancelBytes, CAN)) << c.name;
        }
    }
}

// A board whose write fails in the middle prints its error and goes back to
// its prompt: whatever comes next it reads as typed lines. Its line is
// shown, and nothing more goes: no resend, no next block, no CAN.
TEST(XmodemSender, ABoardLineWhereAReplyIsDueEndsTheTransfer) {
    const QString disk_full = "Error : Disk full";
    const QByteArray error_and_prompt = "\r\nError : Disk full\r\n> ";
    struct Case {
        const char* name;
        int at;              // the write (from 0: packets, then EOT) the board answers with `words`
        QByteArray words;
        QByteArray before;   // sent before the words in the same answer
        QStringList tail;    // the last messages
    } cases[] = {
        {"an error line for block 4", 3, error_and_prompt, {}, {disk_full, UploadFailed}},
        {"the prompt alone", 3, "\r\n> ", {}, {BoardAtPrompt, UploadFailed}},
        {"a coloured error line in CR CR LF", 3, "\x1b[91mError : Disk full\x1b[0m\r\r\n> ", {},
         {disk_full, UploadFailed}},
        // The ACK of block 3 and the error in one read: the next block would
        // meet the prompt, so it never goes.
        {"an error line right after an ACK", 2, error_and_prompt, QByteArray(1, ACK), {disk_full, UploadFailed}},
        {"an error line in place of the EOT's ACK", 5, error_and_prompt, {}, {disk_full, UploadFailed}},
        // The board closes the file after the EOT's ACK: a close that fails.
        {"an error line after the EOT's ACK", 5, error_and_prompt, QByteArray(1, ACK), {disk_full, UploadFailed}},
    };
    for (const Case& c : cases) {
        Sender s(Pattern(5 * BlockSize), {.baud = 115200}, 0);
        SenderRun r;
        int index = 0;
        int answered_at = -1;
        auto answer = [&](const QByteArray&) {
            const int i = index++;
            if (i != c.at) return QByteArray(1, ACK);
            answered_at = static_cast<int>(r.writes.size());
            return c.before + c.words;
        };
        const int64_t t0 = r.now;
        const Step st = r.drive(s, s.begin(r.now), answer, QByteArray(1, NAK));
        EXPECT_TRUE(st.finished) << c.name;
        EXPECT_FALSE(st.ok) << c.name;
        ASSERT_GE(r.messages.size(), c.tail.size()) << c.name;
        EXPECT_EQ(r.messages.mid(r.messages.size() - c.tail.size()), c.tail) << c.name;
        EXPECT_EQ(static_cast<int>(r.writes.size()), answered_at) << c.name << ": nothing goes after the board's words";
        EXPECT_LT(r.now - t0, 1000) << c.name << ": the board's words end it at once";
    }

    // After the EOT's ACK the board's prompt ends the transfer at once; a
    // peer that says nothing more ends it after a short quiet.
    for (const QByteArray& after : {QByteArray("\r\n> "), QByteArray()}) {
        Sender s(Pattern(300), {}, 0);
        SenderRun r;
        auto answer = [&](const QByteArray& w) { return w.size() == 1 ? QByteArray(1, ACK) + after : QByteArray(1, ACK); };
        const int64_t t0 = r.now;
        const Step st = r.drive(s, s.begin(r.now), answer, QByteArray(1, NAK));
        EXPECT_TRUE(st.ok);
        EXPECT_EQ(r.messages.last(), UploadOk);
        if (after.isEmpty()) EXPECT_GE(r.now - t0, BoardQuietMs);
        else EXPECT_LT(r.now - t0, BoardQuietMs);
    }

    // A line that came while an earlier block was answered waits among the
    // bytes dropped before the next block: that block never goes.
    Sender d(Pattern(5 * BlockSize), {}, 0);
    Step st = d.begin(0);
    st = d.poll(1, "\x15", 1, false);
    ASSERT_EQ(st.write.size(), ChecksumPacketSize);
    d.sent(2, ChecksumPacketSize);
    st = d.poll(3, "\x06", 1, false);
    ASSERT_TRUE(st.drop_input);
    ASSERT_EQ(st.write.size(), ChecksumPacketSize);
    const QByteArray waiting = "Error : Disk full\r\n> ";
    st = d.dropped(4, waiting.constData(), static_cast<int>(waiting.size()));
    EXPECT_TRUE(st.finished);
    EXPECT_FALSE(st.ok);
    EXPECT_TRUE(st.write.isEmpty());
    EXPECT_EQ(st.messages, QStringList({disk_full, UploadFailed}));
}

TEST(XmodemSender, StaleInputDroppedBeforeEveryNewBlock) {
    Sender s(Pattern(300), {}, 0);
    SenderRun r;
    int index = 0;
    // The first packet goes unanswered once, then everything is acknowledged.
    auto answer = [&](const QByteArray&) { return index++ == 0 ? QByteArray() : QByteArray(1, ACK); };
    Step st = r.drive(s, s.begin(r.now), answer, QByteArray(1, NAK));
    ASSERT_TRUE(st.ok);
    // Packet 1, its resend, packets 2 and 3, EOT: what waits is dropped
    // before each new block and the EOT; a resend keeps it, as a late reply
    // to the first copy still counts for the block.
    ASSERT_EQ(r.writes.size(), 5u);
    EXPECT_EQ(r.drops, (std::vector<bool>{true, false, true, true, true}));

    // An ACK that was waiting before the EOT went out does not end it.
    Sender e(Pattern(10), {}, 0);
    SenderRun q;
    Step t = q.drive(e, e.begin(q.now), [](const QByteArray& w) {
        return w.size() == 1 ? QByteArray() : QByteArray(2, ACK);  // a doubled ACK to the packet
    }, QByteArray(1, NAK));
    EXPECT_FALSE(t.ok);
    EXPECT_EQ(q.messages.last(), UploadFailed);
    EXPECT_EQ(q.writes.back(), QByteArray(CancelBytes, CAN));
}

// A board that reads nothing while it stores a block (a flash erase can take
// longer than the reply window) and answers in order, one reply per copy:
// `answer_ms` is when the reply to a copy that arrived at `at` goes, given
// the board is free again at `free`. The board keeps blocks in order only.
struct SlowBoard {
    std::function<int64_t(int64_t at, int64_t free, bool stores, int64_t block)> answer_ms;
    int damaged_copy = 0;  // this packet on the wire (from 1) arrives damaged
    int64_t nak_with = 0;  // a time-out NAK (answering no packet) follows the first reply to this block
    QByteArray data = {};
    int64_t next = 1;
    int64_t free = 0;
    int packets = 0;
    bool eot = false;
    std::vector<std::pair<int64_t, char>> out = {};  // replies by time

    void take(int64_t at, const QByteArray& w) {
        char reply = ACK;
        bool stores = false;
        if (w.size() == ChecksumPacketSize) {
            const int64_t n = static_cast<uint8_t>(w[1]);
            if (++packets == damaged_copy) {
                reply = NAK;
            } else if (n == (next & 0xFF)) {
                data += w.mid(3, BlockSize);
                ++next;
                stores = true;
            } else if (n != ((next - 1) & 0xFF)) {
                reply = NAK;
            }
        } else if (w == QByteArray(1, EOT)) {
            eot = true;
        } else {
            return;
        }
        free = answer_ms(at, free, stores, next - 1);
        out.push_back({free, reply});
        if (stores && next - 1 == nak_with) out.push_back({free, NAK});
    }
};

// Drives a sender against a SlowBoard on virtual time.
Step DriveSlow(Sender& s, SlowBoard& board, QStringList* messages, int64_t limit_ms = 400000) {
    int64_t now = 0;
    Step st = s.begin(now);
    board.out.push_back({0, NAK});
    while (!st.finished && now < limit_ms) {
        *messages += st.messages;
        if (!st.write.isEmpty()) {
            if (st.drop_input)
                std::erase_if(board.out, [&](const auto& o) { return o.first <= now; });
            s.sent(now, static_cast<int>(st.write.size()));
            board.take(now, st.write);
            st = s.poll(now, nullptr, 0, false);
            continue;
        }
        QByteArray in;
        for (auto it = board.out.begin(); it != board.out.end();) {
            if (it->first <= now) {
                in += it->second;
                it = board.out.erase(it);
            } else {
                ++it;
            }
        }
        if (!in.isEmpty()) {
            st = s.poll(now, in.constData(), static_cast<int>(in.size()), false);
            continue;
        }
        int64_t next = now + std::max(1, st.wait_ms);
        for (const auto& o : board.out) next = std::min(next, std::max(o.first, now + 1));
        now = next;
        st = s.poll(now, nullptr, 0, false);
    }
    *messages += st.messages;
    return st;
}

TEST(XmodemSender, AnAckNeverCountsForTwoBlocks) {
    constexpr int64_t kSlow = ReplyWaitMs + 1000;  // a flash erase, longer than the reply window
    using Answer = std::function<int64_t(int64_t, int64_t, bool, int64_t)>;
    // The board stores block 3 slowly, the others at once; each reply goes
    // in order, a repeated copy's right after the block it repeats.
    const Answer erase_at_3 = [](int64_t at, int64_t free, bool stores, int64_t block) {
        return std::max(at, free) + (stores && block == 3 ? kSlow : 5);
    };
    // A board that writes every copy it takes while block 7 is being stored,
    // a repeat in half the time (the sector is erased by then): the reply
    // to the resend comes while the next block waits for its own.
    const Answer every_copy_slow = [](int64_t at, int64_t free, bool stores, int64_t block) {
        return std::max(at, free) + (block == 7 ? (stores ? kSlow : kSlow / 2) : 5);
    };
    // Slower than the sender waits for any block: it must fail, not succeed.
    const Answer always_late = [](int64_t at, int64_t free, bool, int64_t) {
        return std::max(at, free) + ReplyWaitMs * (MaxFailedAttempts + 1);
    };
    struct Case {
        const char* name;
        Answer answer;
        int damaged_copy;  // the packet on the wire that arrives damaged; 0 none
        bool ok;
        int64_t nak_with = 0;
    } cases[] = {
        {"a late ACK, the copy ACKed after it", erase_at_3, 0, true},
        {"a late ACK, the copy damaged and NAKed", erase_at_3, 4, true},
        {"every copy written", every_copy_slow, 0, true},
        // Packets 7 and 8 are block 7 and its resend, 9 is block 8: the
        // resend's late ACK must not count for it.
        {"every copy written, the last block damaged", every_copy_slow, 9, true},
        {"the same, and a time-out NAK right after the late ACK", every_copy_slow, 9, true, 7},
        {"never in time", always_late, 0, false},
    };
    for (const Case& c : cases) {
        const QByteArray file = Pattern(8 * BlockSize);
        Sender s(file, {.baud = 115200}, 0);
        SlowBoard board{.answer_ms = c.answer, .damaged_copy = c.damaged_copy, .nak_with = c.nak_with};
        QStringList messages;
        const Step st = DriveSlow(s, board, &messages);
        ASSERT_TRUE(st.finished) << c.name;
        EXPECT_EQ(st.ok, c.ok) << c.name << ": " << messages.join("|").toStdString();
        if (st.ok) {
            // "OK" only with the whole file on the board and its EOT taken.
            EXPECT_EQ(board.data, file) << c.name;
            EXPECT_TRUE(board.eot) << c.name;
        } else {
            EXPECT_FALSE(messages.contains(UploadOk)) << c.name;
        }
    }
}

TEST(XmodemSender, LostLinkAndAbortEndAtOnce) {
    Sender s(Pattern(1000), {}, 0);
    Step st = s.begin(0);
    st = s.poll(5, "\x15", 1, false);
    ASSERT_EQ(st.write.size(), ChecksumPacketSize);
    s.sent(5, ChecksumPacketSize);
    st = s.poll(6, nullptr, PollLinkLost, false);
    EXPECT_TRUE(st.finished);
    EXPECT_FALSE(st.ok);
    EXPECT_TRUE(st.write.isEmpty());
    EXPECT_EQ(st.messages, QStringList{UploadFailed});

    Sender a(Pattern(1000), {}, 0);
    a.begin(0);
    a.poll(5, "\x15", 1, false);
    a.sent(5, ChecksumPacketSize);
    st = a.poll(6, "\x06", 1, true);
    EXPECT_TRUE(st.finished);
    EXPECT_EQ(st.write, QByteArray(CancelBytes, CAN));
}

TEST(XmodemSender, ProgressEveryTenthBlock) {
    Sender s(Pattern(25 * 128), {}, 0);
    SenderRun r;
    GoodReceiver rx;
    r.now = 0;
    Step st = s.begin(0);
    // The receiver answers 1 ms after each packet.
    st = r.drive(s, st, std::ref(rx), QByteArray(1, NAK));
    ASSERT_TRUE(st.ok);
    QStringList progress;
    for (const QString& m : r.messages)
        if (m.startsWith("Sent: ")) progress << m.section(u'\n', 0, 0);
    EXPECT_EQ(progress, (QStringList{"Sent: 10/25", "Sent: 20/25"}));
    EXPECT_TRUE(r.messages.first().contains("\nat ")) << r.messages.first().toStdString();
}

}  // namespace
