// XMODEM packets, checks and Telnet escaping, the start text, and the sending side.
#include "transfer/xmodem_protocol.h"

#include "transfer/xmodem_detail.h"

#include <QStringView>

#include "link/codec.h"
#include "terminal/escape_text.h"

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

namespace detail {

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
int Remaining(int64_t until, int64_t now) { return static_cast<int>(std::max<int64_t>(1, until - now)); }

}  // namespace detail

using detail::Hex;
using detail::Hex2;
using detail::RateText;
using detail::Remaining;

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
        for (QChar ch : WithoutEscapeSequences(QString::fromLatin1(line)))
            if (ch.unicode() >= 0x20 && ch.unicode() != 0x7F) text += ch;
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

// ---------------------------------------------------------------- board words

bool BoardWords::feed(char c) {
    const auto u = static_cast<uint8_t>(c);
    if (escape_ == 1) {  // ESC and one byte, or the start of a CSI sequence
        escape_ = c == '[' ? 2 : 0;
        return false;
    }
    if (escape_ == 2) {
        if (u < 0x20 || u >= 0x40) escape_ = 0;  // its final byte (or a byte that breaks it)
        if (u >= 0x20) return false;
    }
    if (c == 0x1B) {
        escape_ = 1;
        return false;
    }
    if (c == '\r' || c == '\n') {
        const QByteArray line = line_.trimmed();
        line_.clear();
        // A single character before a line end is more likely noise than words.
        if (line.size() < 2) return false;
        line_text_ = QString::fromLatin1(line);
        prompt_ = false;
        return true;
    }
    if ((u >= 0x20 && u != 0x7F) || c == '\t') {
        constexpr int kLongestLine = 256;  // a longer "line" is no board message
        if (line_.size() < kLongestLine) line_.append(c);
        if (line_ == "> ") {
            line_.clear();
            line_text_.clear();
            prompt_ = true;
            return true;
        }
        return false;
    }
    line_.clear();  // a protocol byte or noise: no words across it
    return false;
}

bool BoardWords::error() const { return !prompt_ && line_text_.startsWith(QLatin1String("Error"), Qt::CaseInsensitive); }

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
    for (int i = 0; i < count; ++i)
        if (words_.feed(bytes[i])) return board_left();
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

// The board has left XMODEM (its line or its prompt came where a reply was
// due): it reads whatever comes now as typed lines, so nothing more goes,
// not even a CAN.
Step Sender::board_left() {
    const QString line = words_.prompt() ? BoardAtPrompt : words_.line();
    note(true, QStringLiteral(" Board: ") + line);
    Step s = finish(false, UploadFailed);
    s.messages.prepend(line);
    return s;
}

Step Sender::dropped(int64_t, const char* bytes, int count) {
    for (int i = 0; i < count; ++i)
        if (words_.feed(bytes[i])) return with_debug(board_left());
    return with_debug(Step{});
}

// The EOT is acknowledged; the board closes the file now and reports a
// close that fails before its prompt.
Step Sender::closing(int64_t now, const char* bytes, int count) {
    if (phase_ != Phase::Closing) {
        note(true, QStringLiteral(" EOT acknowledged"));
        phase_ = Phase::Closing;
        closing_start_ = last_word_ = now;
    }
    for (int i = 0; i < count; ++i) {
        if (!words_.feed(bytes[i])) continue;
        if (words_.prompt()) return finish(true, UploadOk);
        if (words_.error()) return board_left();
        note(false, words_.line());
    }
    if (count > 0) last_word_ = now;
    const int64_t until = std::min(last_word_ + BoardQuietMs, closing_start_ + BoardWordsMaxMs);
    if (now >= until) return finish(true, UploadOk);
    Step s;
    s.wait_ms = Remaining(until, now);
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
            // The packet's reply; a line of text before it is the board's
            // own, any other byte noise.
            for (int i = 0; i < count; ++i) {
                if (IsReply(bytes[i])) return replies(now, bytes + i, count - i - 1, abort);
                if (words_.feed(bytes[i])) return board_left();
            }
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
    case Phase::Closing:
        return closing(now, bytes, std::max(count, 0));
    case Phase::EotWait: {
        if (count > 0) {
            for (int i = 0; i < count; ++i) {
                if (bytes[i] == ACK) return closing(now, bytes + i + 1, count - i - 1);
                if (words_.feed(bytes[i])) return board_left();
            }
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

}  // namespace xmodem
