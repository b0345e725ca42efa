// The receiving side of XMODEM: the board's blocks checked and answered one
// by one, the file's length decided at EOT.
#include <algorithm>
#include <utility>

#include "transfer/xmodem_detail.h"
#include "transfer/xmodem_protocol.h"

namespace xmodem {

using detail::Hex;
using detail::Hex2;
using detail::RateText;
using detail::Remaining;

// ---------------------------------------------------------------- receiver

QString ShortFileText(int64_t received, int64_t listed) {
    return QStringLiteral("Only %1 of %2 bytes arrived").arg(received).arg(listed);
}

QString StaleListText(int64_t listed) {
    return QStringLiteral("The file changed on the board since the list was read: more than its listed %1 bytes "
                          "came. Refresh the list and fetch it again")
        .arg(listed);
}

Receiver::Receiver(Options options, int64_t start_ms)
    : options_(options), last_report_ms_(start_ms), text_(options_.command) {
    held_.reserve(LongBlockSize);
    packet_.reserve(LongPacketSize);
}

void Receiver::new_attempt(int64_t now) {
    phase_ = Phase::Header;
    attempt_start_ = now;
    nuls_ = 0;
    cans_ = 0;
    packet_.clear();
    need_ = 0;
}

// Whatever comes is dropped until the line has been quiet for QuietMs; then
// one NAK. A sender mid-packet or mid-resend never gets an answer it would
// take for another packet.
void Receiver::purge(int64_t now) {
    phase_ = Phase::Purge;
    purge_cans_ = 0;
    eot_nakked_ = false;
    packet_.clear();
    attempt_start_ = now;
}

int Receiver::wait_ms(int64_t now) const {
    int64_t until = attempt_start_ + AttemptMs;
    if (phase_ == Phase::Collect || phase_ == Phase::Purge) until = std::min(until, last_rx_ + QuietMs);
    if (phase_ == Phase::EotCheck) until = eot_at_ + EotQuietMs;
    return Remaining(until, now);
}

void Receiver::note(bool timed, const QString& text) {
    if (options_.debug) notes_.push_back({timed, text});
}

Step Receiver::with_debug(Step s) {
    s.debug = std::move(notes_);
    notes_.clear();
    return s;
}

Step Receiver::begin(int64_t now, QByteArrayView before) {
    new_attempt(now);
    last_rx_ = now;
    for (char c : before)
        if (text_.feed(c)) return with_debug(board_text(Step{}));
    note(true, QStringLiteral(" send starting <NAK>"));
    Step s;
    s.write = QByteArray(1, NAK);
    s.wait_ms = AttemptMs;
    return with_debug(std::move(s));
}

// The board answered the command with a line of text (its error): its
// sender never started, and the line says why.
Step Receiver::board_text(Step step) {
    note(false, text_.line());
    step.messages << text_.line();
    step.write += QByteArray(CancelBytes, CAN);
    return end_failed(std::move(step));
}

// A block beyond the listing's size, or a last block whose bytes past it are
// not fill: the file grew after the list was read.
bool Receiver::stale_block(const char* data, int len) const {
    if (options_.size <= 0) return false;
    if (total_ >= options_.size) return true;
    const int64_t past = total_ + len - options_.size;
    for (int64_t i = len - std::max<int64_t>(past, 0); i < len; ++i)
        if (data[i] != '\0' && data[i] != SUB) return true;
    return false;
}

Step Receiver::report(Step step, int code) {
    note(false, ErrorText(code, block_));
    step.messages << ErrorText(code, block_);
    return step;
}

Step Receiver::end_failed(Step step) {
    phase_ = Phase::Done;
    held_.clear();
    step.messages << DownloadFailed;
    step.finished = true;
    step.ok = false;
    return step;
}

// The EOT that ends the transfer: acknowledged either way; with the
// listing's size known, a file that came short is a failure.
Step Receiver::end_eot(Step step) {
    step.write += ACK;
    if (options_.size > 0 && total_ < options_.size) {
        step.messages << ShortFileText(total_, options_.size);
        return end_failed(std::move(step));
    }
    return end_ok(std::move(step));
}

Step Receiver::end_ok(Step step) {
    // The last block decides the length: the listing's size when known,
    // otherwise every byte received; text types then lose the block's
    // trailing fill (a file that came by XMODEM keeps its sender's fill,
    // and the listing counts it).
    QByteArray last = held_;
    held_.clear();
    int64_t keep = last.size();
    if (options_.size > 0) keep = std::clamp<int64_t>(options_.size - written_, 0, last.size());
    if (options_.trim)
        while (keep > 0 && (last.at(keep - 1) == '\0' || last.at(keep - 1) == SUB)) --keep;
    step.data += last.left(keep);
    written_ += keep;
    phase_ = Phase::Done;
    step.messages << DownloadOk;
    step.finished = true;
    step.ok = true;
    return step;
}

Step Receiver::failed_attempt(Step step, int64_t now, int code, Answer answer) {
    step = report(std::move(step), code);
    if (timeouts_ > MaxTimeouts) {
        step.write += QByteArray(CancelBytes, CAN);
        return end_failed(std::move(step));
    }
    if (++failed_ >= MaxFailedAttempts) {
        step = report(std::move(step), ErrMaximum);
        step.write += ErrorAnswer(ErrMaximum);
        return end_failed(std::move(step));
    }
    if (answer == Answer::Now) {
        step.write += ErrorAnswer(code);
        new_attempt(now);
    } else {
        purge(now);
    }
    return step;
}

Step Receiver::check_packet(int64_t now) {
    Step s;
    const int len = need_ - 4;
    const char* data = packet_.constData() + 3;
    const uint8_t got = static_cast<uint8_t>(packet_[need_ - 1]);
    if (options_.debug) {
        note(true, QStringLiteral(" checksum = ") + Hex2(static_cast<char>(Checksum(data, len))) +
                       QStringLiteral(" = ") + Hex2(static_cast<char>(got)));
        note(false, QStringLiteral("Pktoffset = ") + QString::number(packet_.size()));
        note(false, QStringLiteral("blocknumber = ") + QString::number(block_ & 0xFF));
    }
    if (Checksum(data, len) != got) return failed_attempt(std::move(s), now, ErrChecksum, Answer::WhenQuiet);
    const uint8_t num = static_cast<uint8_t>(packet_[1]);
    const uint8_t comp = static_cast<uint8_t>(packet_[2]);
    const uint8_t want = static_cast<uint8_t>(block_ & 0xFF);
    // A whole, well-formed copy of the previous block: its ACK was lost.
    if (num == static_cast<uint8_t>((block_ - 1) & 0xFF) && comp == static_cast<uint8_t>(255 - num) && accepted_)
        return failed_attempt(std::move(s), now, ErrRepeated, Answer::Now);
    if (num != want) return failed_attempt(std::move(s), now, ErrBlockNumber, Answer::WhenQuiet);
    if (comp != static_cast<uint8_t>(255 - want)) return failed_attempt(std::move(s), now, ErrComplement, Answer::WhenQuiet);

    if (stale_block(data, len)) {
        s.messages << StaleListText(options_.size);
        s.write += QByteArray(CancelBytes, CAN);
        return end_failed(std::move(s));
    }

    // A good block: the one held so far is not the last, so it goes whole
    // (up to the listing's size when that is known).
    if (block_ % 10 == 0)
        s.messages << QStringLiteral("Recv: ") + QString::number(block_) + QStringLiteral(" blocks\n") +
                          RateText(now, last_report_ms_);
    if (!held_.isEmpty()) {
        int64_t keep = held_.size();
        if (options_.size > 0) keep = std::clamp<int64_t>(options_.size - written_, 0, keep);
        s.data = held_.left(keep);
        written_ += keep;
    }
    held_ = QByteArray(data, len);
    total_ += len;
    s.write = QByteArray(1, ACK);
    note(false, QStringLiteral("sent <ACK>"));
    ++block_;
    accepted_ = true;
    eot_nakked_ = false;
    failed_ = 0;
    new_attempt(now);
    return s;
}

Step Receiver::header_byte(int64_t now, char c) {
    switch (c) {
    case SOH:
    case STX:
        note(true, QStringLiteral(" Underway"));
        packet_.clear();
        packet_.append(c);
        need_ = c == SOH ? ChecksumPacketSize : LongPacketSize;
        phase_ = Phase::Collect;
        cans_ = 0;
        return {};
    case EOT:
        note(true, QStringLiteral(" <EOT>"));
        // Taken at once when the listed size has come (nothing is missing
        // then), or when it comes again after our NAK.
        if (eot_nakked_ || (options_.size > 0 && total_ >= options_.size)) return end_eot(Step{});
        phase_ = Phase::EotCheck;
        eot_at_ = now;
        return {};
    case CAN:
        if (++cans_ >= CancelRun) {
            Step s = report(Step{}, ErrSenderAbort);
            s.write += ErrorAnswer(ErrSenderAbort) + QByteArray(CancelRun, CAN) + QByteArray(1, ACK);
            return end_failed(std::move(s));
        }
        return {};
    case '\0':
        cans_ = 0;
        if (++nuls_ > MaxHeaderNuls) {
            Step s = report(Step{}, ErrMaximum);
            s.write += ErrorAnswer(ErrMaximum);
            return end_failed(std::move(s));
        }
        return {};
    default:
        // Not a packet's start: the rest of a broken packet, or noise.
        purge(now);
        return {};
    }
}

namespace {

// CAN bytes at the end of what came (BS after them not counted): a sender
// that gave up in the middle of a packet.
int TrailingCans(const QByteArray& bytes) {
    qsizetype at = bytes.size();
    while (at > 0 && bytes.at(at - 1) == BS) --at;
    int cans = 0;
    while (at > 0 && bytes.at(at - 1) == CAN) --at, ++cans;
    return cans;
}

}  // namespace

// Nothing came for a while: what that means in each phase.
Step Receiver::quiet_line(int64_t now) {
    const int64_t quiet = now - last_rx_;
    switch (phase_) {
    case Phase::Collect:
        // A packet that stops short: the sender already waits for an answer.
        if (quiet >= QuietMs) {
            if (TrailingCans(packet_) < CancelRun) return failed_attempt(Step{}, now, ErrShortBlock, Answer::Now);
            purge_cans_ = CancelRun;
            phase_ = Phase::Purge;
            return quiet_line(now);
        }
        break;
    case Phase::Purge:
        if (quiet >= QuietMs) {
            if (purge_cans_ >= CancelRun) {
                Step s = report(Step{}, ErrSenderAbort);
                s.write += ErrorAnswer(ErrSenderAbort);
                return end_failed(std::move(s));
            }
            note(true, QStringLiteral(" sent <NAK>"));
            Step s;
            s.write = QByteArray(1, NAK);
            new_attempt(now);
            return s;
        }
        break;
    case Phase::EotCheck:
        if (now - eot_at_ >= EotQuietMs) {
            // The sender sends its EOT again; a byte of a broken packet
            // that only looked like one never comes twice.
            eot_nakked_ = true;
            Step s;
            s.write = QByteArray(1, NAK);
            new_attempt(now);
            return s;
        }
        break;
    default:
        break;
    }
    return {};
}

Step Receiver::poll(int64_t now, const char* bytes, int count, bool abort, QByteArrayView raw) {
    if (count > 0 && options_.debug && (phase_ == Phase::Header || phase_ == Phase::Collect)) {
        if (raw.isEmpty()) raw = QByteArrayView(bytes, count);
        const bool header = phase_ == Phase::Header;
        note(true, (header ? QStringLiteral(" Byte count tries = ") : QStringLiteral(" Byte count repeat = ")) +
                       QString::number(raw.size()));
        note(false, Hex(raw.data(), static_cast<int>(raw.size())));
        note(header, (header ? QStringLiteral(" Byte count = ") : QStringLiteral("Byte count = ")) +
                         QString::number(count));
        note(false, Hex(bytes, count));
    }
    return with_debug(poll_bytes(now, bytes, count, abort));
}

Step Receiver::poll_bytes(int64_t now, const char* bytes, int count, bool abort) {
    Step out;
    if (phase_ == Phase::Done || phase_ == Phase::Idle) {
        out.finished = true;
        return out;
    }
    if (count == PollLinkLost) return end_failed(std::move(out));
    // The thread looks at its abort flag after each block's result.
    auto merge = [&](Step s) {
        out.messages += s.messages;
        out.write += s.write;
        out.data += s.data;
        out.finished = s.finished;
        out.ok = s.ok;
        if (!out.finished && abort) {
            out.write += QByteArray(CancelBytes, CAN);
            out = end_failed(std::move(out));
        }
    };
    if (count > 0) last_rx_ = now;
    for (int i = 0; i < count && !out.finished; ++i) {
        const char c = bytes[i];
        // Until the first block, a line of text is the board's answer to the
        // command in place of its sender (an error): it ends the transfer.
        if (!accepted_ && phase_ != Phase::Collect && text_.feed(c)) {
            merge(board_text(Step{}));
            break;
        }
        switch (phase_) {
        case Phase::Header:
            merge(header_byte(now, c));
            break;
        case Phase::Collect:
            packet_.append(c);
            if (packet_.size() >= need_) merge(check_packet(now));
            break;
        case Phase::EotCheck:
            // Something followed the EOT: it came from a broken packet.
            purge(now);
            [[fallthrough]];
        case Phase::Purge:
            if (c == CAN) ++purge_cans_;
            else if (c != BS) purge_cans_ = 0;
            break;
        default:
            break;
        }
    }
    if (!out.finished && abort) merge(Step{});
    if (!out.finished && count == 0) merge(quiet_line(now));
    if (!out.finished && now - attempt_start_ >= AttemptMs) {
        // No packet in the whole attempt: asked again, unless the line
        // never went quiet (then the purge goes on).
        ++timeouts_;
        const bool babbling = phase_ == Phase::Purge || phase_ == Phase::Collect;
        if (babbling) {
            Step s = report(Step{}, ErrShortBlock);
            if (timeouts_ > MaxTimeouts) {
                s.write += QByteArray(CancelBytes, CAN);
                merge(end_failed(std::move(s)));
            } else {
                purge(now);
                merge(std::move(s));
            }
        } else {
            merge(failed_attempt(Step{}, now, ErrShortBlock, Answer::Now));
        }
    }
    out.wait_ms = out.finished ? 0 : wait_ms(now);
    return out;
}

}  // namespace xmodem
