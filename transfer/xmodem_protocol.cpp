#include "transfer/xmodem_protocol.h"

#include <QStringView>

#include "link/codec.h"

#include <algorithm>
#include <utility>

namespace xmodem {

QString ErrorText(int code, int64_t block) {
    const QString n = QString::number(block);
    switch (code) {
    case ErrShortBlock: return QStringLiteral("Short Block in #") + n;
    case ErrLongBlock: return QStringLiteral("Long Block in #") + n;
    case ErrChecksum: return QStringLiteral("Checksum Error in #") + n;
    case ErrCrc: return QStringLiteral("CRC Error in #") + n;
    case ErrBlockNumber: return QStringLiteral("Block # Error in #") + n;
    case ErrComplement: return QStringLiteral("Complement Error in #") + n;
    case ErrRepeated: return QStringLiteral("Block # Repeated in #") + QString::number(block - 1);
    case ErrUnexpected: return QStringLiteral("Unexpected Error!");
    case ErrCancelled: return QStringLiteral("Transfer Cancelled");
    case ErrUserAbort: return QStringLiteral("Transfer Aborted by User");
    case ErrSenderAbort: return QStringLiteral("Transfer Aborted by Sender");
    case ErrNoCarrier: return QStringLiteral("No Carrier");
    case ErrMaximum: return QStringLiteral("Maximum Errors. Transfer Aborted.");
    default: return {};
    }
}

QByteArray ErrorAnswer(int code) {
    if (code <= 9) return QByteArray(1, code == ErrRepeated ? ACK : NAK);
    return QByteArray(CancelBytes, CAN) + QByteArray(CancelBytes, BS);
}

uint8_t Checksum(const char* data, int count) {
    uint8_t sum = 0;
    for (int i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(data[i]));
    return sum;
}

uint16_t Crc16(const char* data, int count) {
    uint16_t crc = 0;
    for (int i = 0; i < count; ++i) {
        crc ^= static_cast<uint16_t>(static_cast<uint8_t>(data[i]) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

int64_t BlockCount(int64_t size) { return std::max<int64_t>(1, (size + BlockSize - 1) / BlockSize); }

QByteArray BuildPacket(const QByteArray& file, int64_t n, bool crc, bool pad_sub) {
    QByteArray p;
    p.reserve(CrcPacketSize);
    p.append(SOH);
    p.append(static_cast<char>(n & 0xFF));
    p.append(static_cast<char>(255 - (n & 0xFF)));
    const int64_t from = (n - 1) * BlockSize;
    const int64_t have = std::clamp<int64_t>(file.size() - from, 0, BlockSize);
    if (have > 0) p.append(file.constData() + from, have);
    p.append(static_cast<int>(BlockSize - have), pad_sub ? SUB : '\0');
    const char* data = p.constData() + 3;
    if (crc) {
        const uint16_t c = Crc16(data, BlockSize);
        p.append(static_cast<char>(c >> 8));
        p.append(static_cast<char>(c & 0xFF));
    } else {
        p.append(static_cast<char>(Checksum(data, BlockSize)));
    }
    return p;
}

int WireMs(int64_t count, int baud) {
    if (baud <= 0) return 0;
    return static_cast<int>((count * 10 * 1000 + baud - 1) / baud);
}

QByteArray TelnetEscape(const QByteArray& bytes) {
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char c : bytes) {
        out.append(c);
        if (c == '\r') out.append('\0');
        else if (c == '\xFF') out.append('\xFF');
    }
    return out;
}

QByteArray TelnetUnescaper::feed(const char* bytes, int count) {
    QByteArray out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        const char c = bytes[i];
        if (c == '\0' && after_cr_) {
            after_cr_ = false;
            continue;
        }
        if (c == '\xFF' && after_ff_) {
            after_ff_ = false;
            continue;
        }
        after_cr_ = c == '\r';
        after_ff_ = c == '\xFF';
        out.append(c);
    }
    return out;
}

bool ExtensionInList(const QString& ext, const QString& list, Qt::CaseSensitivity cs) {
    if (ext.isEmpty()) return false;
    const auto words = QStringView(list).split(u' ', Qt::SkipEmptyParts);
    return std::any_of(words.begin(), words.end(),
                       [&](QStringView w) { return w.trimmed().compare(ext, cs) == 0; });
}

QString PathExtension(const QString& path) {
    const int slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    const int dot = path.lastIndexOf(u'.');
    return dot > slash ? path.mid(dot + 1) : QString();
}

namespace {

// "at N kB/s": 1280 bytes (ten 128-byte blocks) over the time since the last
// report; a report in the same millisecond counts as one.
QString RateText(int64_t now, int64_t& last) {
    const int64_t ms = std::max<int64_t>(1, now - last);
    last = now;
    return QStringLiteral("at ") + QString::number(1280 / ms) + QStringLiteral(" kB/s");
}

// Debug log forms: one byte as two upper-case hex digits, a read as
// "XX XX ...".
QString Hex2(char c) { return QStringLiteral("%1").arg(static_cast<uint8_t>(c), 2, 16, QLatin1Char('0')).toUpper(); }
QString Hex(const char* bytes, int count) { return HexBytesLine(bytes, count); }

}  // namespace

// ---------------------------------------------------------------- start text

bool StartText::feed(char c) {
    if (!active_) return false;
    const auto u = static_cast<uint8_t>(c);
    if (c == '\r' || c == '\n') {
        const QByteArray line = line_.trimmed();
        line_.clear();
        // Lines before the echo of our command (maybe after the prompt) are
        // what the board printed before it; only a line after it answers.
        if (!echoed_) {
            echoed_ = !command_.isEmpty() && line.contains(command_);
            return false;
        }
        if (line.isEmpty() || line == ">" || line.contains(command_)) return false;
        QString text;
        for (char ch : line)
            if (static_cast<uint8_t>(ch) >= 0x20 && ch != 0x7F) text += QChar::fromLatin1(ch);
        answer_ = text;
        active_ = false;
        return true;
    }
    if (u >= 0x20 || c == '\t' || c == 0x1B) {
        constexpr int kLongestLine = 256;  // a longer "line" is no board message
        if (line_.size() < kLongestLine) line_.append(c);
        return false;
    }
    active_ = false;  // a protocol byte (or binary noise): no text from here on
    return false;
}

// ---------------------------------------------------------------- sender

Sender::Sender(QByteArray file, Options options, int64_t start_ms)
    : file_(std::move(file)), options_(options), blocks_(BlockCount(file_.size())), last_report_ms_(start_ms),
      text_(options_.command) {}

Step Sender::begin(int64_t now) {
    phase_ = Phase::Start;
    phase_start_ = now;
    Step s;
    s.wait_ms = StartWaitMs;
    return s;
}

Step Sender::finish(bool ok, const QString& message) {
    phase_ = Phase::Done;
    Step s;
    if (!message.isEmpty()) s.messages << message;
    s.finished = true;
    s.ok = ok;
    return s;
}

Step Sender::cancel(const QString& first_message) {
    note(true, QStringLiteral(" Sent CAN"));
    Step s = finish(false, UploadFailed);
    if (!first_message.isEmpty()) s.messages.prepend(first_message);
    s.write = QByteArray(CancelBytes, CAN);
    return s;
}

// The transfer never started; a receiver that starts late must not stay in
// XMODEM and take the next command as data: CAN goes out all the same.
Step Sender::no_start(const QString& first_message) {
    note(true, QStringLiteral(" Sent CAN"));
    Step s = finish(false, UploadNoStart);
    if (!first_message.isEmpty()) s.messages.prepend(first_message);
    s.write = QByteArray(CancelBytes, CAN);
    return s;
}

Step Sender::choose(int64_t now, char start) {
    note(true, QStringLiteral(" received W ") + QString::number(static_cast<uint8_t>(start)));
    if (start == CAN) return no_start();
    crc_ = start == CRC_REQUEST;
    block_ = 1;
    return send_block(now, true);
}

Step Sender::send_block(int64_t now, bool fresh) {
    Step s;
    if (fresh) {
        packet_ = BuildPacket(file_, block_, crc_, options_.pad_sub);
        block_deadline_ = now + BlockDeadlineMs;
        failed_ = 0;
        owed_ = 0;
        // Whatever still waits answers an earlier block, never this one. A
        // resend keeps it: a late reply to an earlier copy counts there.
        s.drop_input = true;
    }
    first_copy_ = fresh;
    ++owed_;
    if (block_ % 10 == 0) {
        s.messages << QStringLiteral("Sent: ") + QString::number(block_) + u'/' + QString::number(blocks_) + u'\n' +
                          RateText(now, last_report_ms_);
    }
    cans_ = 0;
    s.write = packet_;
    if (options_.debug) {  // the texts are not built for nothing on every block
        note(true, QStringLiteral(" Byte count = ") + QString::number(packet_.size()));
        note(false, Hex(packet_.constData(), static_cast<int>(packet_.size())));
        s.log_wire = true;
    }
    phase_ = Phase::Reply;
    awaiting_sent_ = true;
    first_sent_ = fresh ? now : first_sent_;
    last_sent_ = now;
    window_end_ = now + ReplyWaitMs;
    return s;
}

Step Sender::next_block(int64_t now) {
    if (block_ < blocks_) {
        ++block_;
        return send_block(now, true);
    }
    eot_pass_ = 1;
    return send_eot(now);
}

Step Sender::send_eot(int64_t now) {
    Step s;
    note(true, QStringLiteral(" Sent EOT"));
    s.drop_input = true;  // only an answer to this EOT counts
    s.write = QByteArray(1, EOT);
    phase_ = Phase::EotWait;
    phase_start_ = now;
    awaiting_sent_ = true;
    return s;
}

void Sender::sent(int64_t now, int) {
    if (!awaiting_sent_) return;
    awaiting_sent_ = false;
    if (phase_ == Phase::Reply) {
        window_end_ = now + ReplyWaitMs;
        if (first_copy_) first_sent_ = now;
        last_sent_ = now;
    }
    if (phase_ == Phase::EotWait) phase_start_ = now;
}

Step Sender::fail_attempt(int64_t now) {
    if (++failed_ >= MaxFailedAttempts) return cancel(ErrorText(ErrMaximum, block_));
    phase_ = Phase::RetryPause;
    pause_end_ = now + RetryPauseMs;
    Step s;
    s.wait_ms = RetryPauseMs;
    return s;
}

namespace {

// CancelRun CAN bytes in a row anywhere in the read.
bool HasCancelRun(const char* bytes, int count, int carried, int* run_out) {
    int run = carried;
    bool seen = false;
    for (int i = 0; i < count; ++i) {
        run = bytes[i] == CAN ? run + 1 : 0;
        if (run >= CancelRun) seen = true;
    }
    *run_out = run;
    return seen;
}

int Remaining(int64_t until, int64_t now) { return static_cast<int>(std::max<int64_t>(1, until - now)); }

bool IsReply(char c) { return c == ACK || c == NAK || c == CAN; }

}  // namespace

void Sender::note(bool timed, const QString& text) {
    if (options_.debug) notes_.push_back({timed, text});
}

Step Sender::with_debug(Step s) {
    s.debug = std::move(notes_);
    notes_.clear();
    return s;
}

Step Sender::poll(int64_t now, const char* bytes, int count, bool abort) {
    if (count > 0 && options_.debug) {
        switch (phase_) {
        case Phase::Start:
            note(true, QStringLiteral(" Byte count = ") + QString::number(count));
            note(false, Hex(bytes, count));
            break;
        case Phase::Reply:
        case Phase::RetryPause:
        case Phase::Settle:
            note(true, QStringLiteral(" Bytes rec = ") + QString::number(count));
            note(false, Hex(bytes, count));
            break;
        case Phase::EotWait:
            note(false, QStringLiteral("Byte count = ") + QString::number(count));
            note(false, Hex(bytes, count));
            break;
        default:
            break;
        }
    }
    if (count > 0) last_first_ = bytes[0];
    if (options_.debug && phase_ == Phase::EotWait && !awaiting_sent_)
        note(false, QStringLiteral("rec ") + Hex2(last_first_));
    return with_debug(poll_phase(now, bytes, count, abort));
}

// The first reply in a read decides; with the block acknowledged, the further
// replies in the read pay what its other copies are owed.
Step Sender::replies(int64_t now, const char* reply, int after, bool abort) {
    owed_ = std::max(0, owed_ - 1);
    if (*reply == ACK) {
        if (abort) return cancel();
        return settle(now, reply + 1, after, false);
    }
    if (*reply == CAN || phase_ == Phase::RetryPause) {
        // A lone CAN, or a late NAK while pausing: send the packet again now.
        if (abort || now >= block_deadline_) return cancel();
        return send_block(now, false);
    }
    return fail_attempt(now);
}

// The block is acknowledged; the ACKs its other copies still owe are taken
// before the next block goes, or given up once they can no longer come. A
// NAK pays nothing: it may answer a damaged copy, or be a receiver's time-out
// that answers none, and an ACK still owed must never reach the next block.
Step Sender::settle(int64_t now, const char* bytes, int count, bool abort) {
    if (phase_ != Phase::Settle) {
        phase_ = Phase::Settle;
        settle_end_ = last_sent_ + std::max<int64_t>(0, now - first_sent_) + SettleMarginMs;
        cans_ = 0;
    }
    int run = 0;
    if (HasCancelRun(bytes, count, cans_, &run)) return cancel();
    cans_ = run;
    if (abort) return cancel();
    for (int i = 0; i < count && owed_ > 0; ++i)
        if (bytes[i] == ACK) --owed_;
    if (owed_ == 0 || now >= settle_end_) {
        if (owed_ > 0) note(true, QStringLiteral(" Settled"));
        return next_block(now);
    }
    Step s;
    s.wait_ms = Remaining(settle_end_, now);
    return s;
}

Step Sender::poll_phase(int64_t now, const char* bytes, int count, bool abort) {
    if (phase_ == Phase::Done || phase_ == Phase::Idle) return finish(phase_ == Phase::Done, {});
    if (count == PollLinkLost) return finish(false, UploadFailed);
    switch (phase_) {
    case Phase::Start: {
        if (abort) return cancel();
        for (int i = 0; i < count; ++i) {
            const char c = bytes[i];
            if (c == NAK || c == CAN) return choose(now, c);
            // "C" starts CRC mode where it stands alone, not as the first
            // letter of a line of text ("Could not ...").
            if (c == CRC_REQUEST && text_.at_line_start() && i == count - 1) return choose(now, c);
            if (text_.feed(c)) return no_start(text_.line());
        }
        if (now - phase_start_ >= StartWaitMs) return no_start();
        Step s;
        s.wait_ms = Remaining(phase_start_ + StartWaitMs, now);
        return s;
    }
    case Phase::Settle:
        return settle(now, bytes, std::max(count, 0), abort);
    case Phase::Reply:
    case Phase::RetryPause: {
        const bool pausing = phase_ == Phase::RetryPause;
        if (count > 0) {
            int run = 0;
            if (HasCancelRun(bytes, count, cans_, &run)) return cancel();
            cans_ = run;
            // The packet's reply; anything else before it is noise.
            const char* end = bytes + count;
            const char* reply = std::find_if(bytes, end, IsReply);
            if (reply != end) return replies(now, reply, static_cast<int>(end - reply - 1), abort);
        }
        if (pausing) {
            if (now < pause_end_) {
                Step s;
                s.wait_ms = Remaining(pause_end_, now);
                return s;
            }
            if (abort || now >= block_deadline_) return cancel();
            return send_block(now, false);
        }
        if (!awaiting_sent_ && now >= window_end_) return fail_attempt(now);
        Step s;
        s.wait_ms = awaiting_sent_ ? ReplyWaitMs : Remaining(window_end_, now);
        return s;
    }
    case Phase::EotWait: {
        if (count > 0) {
            if (QByteArray::fromRawData(bytes, count).contains(ACK)) return finish(true, UploadOk);
            int run = 0;
            if (HasCancelRun(bytes, count, 0, &run)) return finish(false, UploadFailed);
            if (bytes[count - 1] == NAK && !awaiting_sent_) {
                if (++eot_pass_ > EotPasses) return cancel();
                return send_eot(now);
            }
        }
        if (!awaiting_sent_ && now - phase_start_ >= EotPassMs) {
            if (++eot_pass_ > EotPasses) return cancel();
            return send_eot(now);
        }
        Step s;
        s.wait_ms = Remaining(phase_start_ + EotPassMs, now);
        return s;
    }
    default: return finish(false, UploadFailed);
    }
}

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
    // The last block decides the length: the listing's size when known, the
    // trimmed block for text types, otherwise every byte received.
    QByteArray last = held_;
    held_.clear();
    int64_t keep = last.size();
    if (options_.size > 0) {
        keep = std::clamp<int64_t>(options_.size - written_, 0, last.size());
    } else if (options_.trim) {
        while (keep > 0 && (last.at(keep - 1) == '\0' || last.at(keep - 1) == SUB)) --keep;
    }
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
