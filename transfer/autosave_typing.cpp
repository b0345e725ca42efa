// The worker's side of typing a program into AUTOSAVE: writes the lines,
// reads every reply into the echo check, and stops at the first that is
// no echo.
#include "transfer/autosave_typing.h"

#include <algorithm>
#include <vector>

#include "link/codec.h"
#include "link/link.h"
#include "link/link_ids.h"
#include "platform/clock.h"

namespace {

constexpr int64_t kEchoWaitMs = int64_t(ReplyPollsLineFeed) * ReplyPollMs;
// After Ctrl+C: the board's last words end with a quiet line.
constexpr int kInterruptQuietMs = 300;
constexpr int kInterruptReadMaxMs = 2000;

}  // namespace

AutosaveTypist::AutosaveTypist(Link& link, const std::atomic<int>* abort)
    : link_(link), abort_(abort), telnet_(link.TelnetMode.load() != 0) {}

bool AutosaveTypist::Gone() const { return gone_ || link_.lost.load() || link_.closing.load(); }

QString AutosaveTypist::Take() {
    std::vector<char> buffer(ReplyReadMax);
    const int n = ReadFromDevice(link_, buffer.data(), ReplyReadMax);
    if (n == ReadNoLink) gone_ = true;
    if (n <= 0) return {};
    const QString text = DecodeReplyChunk(buffer.data(), n, telnet_);
    read_ += text;
    if (feed_) echoes_.Feed(text);
    return text;
}

bool AutosaveTypist::ReadUntil(int64_t ms, const std::function<bool()>& done) {
    const int64_t deadline = clock_ms() + ms;
    for (;;) {
        if (done && done()) return true;
        if (echoes_.Stopped() || Aborted() || Gone()) return false;
        if (!Take().isEmpty()) continue;
        const int64_t left = deadline - clock_ms();
        if (left <= 0) return done && done();
        LinkWaitReadable(link_, static_cast<int>(std::min<int64_t>(left, ReplyPollMs)));
    }
}

QString AutosaveTypist::Start(const QString& commandLine, int refusalMs) {
    const QByteArray bytes = EncodeCommand(commandLine, telnet_);
    WriteToDevice(link_, bytes.constData(), static_cast<int>(bytes.size()));
    QString command = commandLine;
    while (command.endsWith(u'\r') || command.endsWith(u'\n')) command.chop(1);
    const QByteArray sent = EncodeCommand(command, telnet_);
    const QString echo = EchoOf(DecodeReplyChunk(sent.constData(), static_cast<int>(sent.size()), telnet_));
    // What was left on the line before the echo (a prompt, a banner) is not
    // checked, only what follows it.
    read_.clear();
    feed_ = false;
    StartEcho found;
    ReadUntil(kEchoWaitMs, [&] {
        found = FindStartEcho(read_, echo);
        return found.kind == StartEcho::Found;
    });
    feed_ = true;
    found = FindStartEcho(read_, echo);
    if (found.kind == StartEcho::Other) {
        // An error line, a prompt, other output in place of the echo: the
        // board is not in AUTOSAVE, and a program line would run there.
        echoes_.StopOn(read_);
        return read_;
    }
    if (found.kind != StartEcho::Found) {
        // Nothing yet, or a beginning: the echo may still come, ahead of
        // the first line's.
        echoes_.ExpectLateStartEcho(command);
        if (found.kind == StartEcho::Pending) echoes_.Feed(read_.mid(found.at));
        return read_;
    }
    startEchoed_ = true;
    if (found.openCr) echoes_.StartEchoEndedInCr();
    echoes_.Feed(read_.mid(found.at + found.length));
    // A board that refuses says so right after the echo; the first line's
    // echo check catches a later refusal.
    int64_t quietSince = clock_ms();
    while (!echoes_.Stopped() && !Aborted() && !Gone() && clock_ms() - quietSince < refusalMs) {
        if (!Take().isEmpty())
            quietSince = clock_ms();
        else
            LinkWaitReadable(link_, ReplyPollMs);
    }
    return read_;
}

void AutosaveTypist::Type(const QString& line, const QString& tx, int fixedMs, bool needEcho) {
    read_.clear();
    // The echo comes back in the code the reply is read in.
    const QByteArray sent = EncodeCommand(line, telnet_);
    echoes_.Expect(DecodeReplyChunk(sent.constData(), static_cast<int>(sent.size()), telnet_),
                   tx.contains(u'\r'), fixedMs >= 0);
    const QByteArray bytes = EncodeCommand(line + tx, telnet_);
    WriteToDevice(link_, bytes.constData(), static_cast<int>(bytes.size()));
    const auto echoed = [this] { return echoes_.LatestEchoed(); };
    if (fixedMs < 0) {
        ReadUntil(kEchoWaitMs, echoed);
        return;
    }
    ReadUntil(fixedMs, {});
    if (needEcho && !missedFirst_ && !echoes_.Heard()) {
        // Until the board has echoed a line it may not be in AUTOSAVE: no
        // second line before its answer. A board that never echoes is
        // paced by the delay alone.
        if (!ReadUntil(kEchoWaitMs, echoed) && !echoes_.Stopped()) missedFirst_ = true;
    }
}

QString AutosaveTypist::EndAndAwaitSave(const QString& endKey, int firstMs, int polls, int pollMs,
                                        Qt::CaseSensitivity cs, int* pollsMade) {
    const QByteArray bytes = EncodeCommand(endKey, telnet_);
    WriteToDevice(link_, bytes.constData(), static_cast<int>(bytes.size()));
    echoes_.EndKeySent();
    const QString saved = QStringLiteral("Saved");
    // A line counts once it is whole: the rest of it ("Saved 51 bytes" from
    // a slow board) would otherwise reach the terminal after the upload's
    // own lines.
    const auto whole = [](const QString& t, qsizetype at) {
        return at >= 0 && (t.indexOf(u'\r', at) > 0 || t.indexOf(u'\n', at) > 0);
    };
    const auto decided = [&] {
        const QString t = echoes_.BoardText();
        return whole(t, t.indexOf(saved, 0, cs)) || whole(t, t.indexOf(QStringLiteral("Error")));
    };
    ReadUntil(firstMs, [&] { return decided() || echoes_.BoardText().contains(u'>'); });
    int n = 0;
    while (n < polls && !decided() && !Aborted() && !Gone()) {
        ++n;
        LinkSleep(link_, pollMs, abort_);
        Take();
    }
    if (pollsMade) *pollsMade = n;
    return echoes_.BoardText();
}

void AutosaveTypist::FinishEchoes() {
    const int64_t deadline = clock_ms() + kEchoWaitMs;
    while (!echoes_.LatestEchoed() && !echoes_.Stopped() && !Gone() && clock_ms() < deadline) {
        if (Take().isEmpty()) LinkWaitReadable(link_, ReplyPollMs);
    }
}

QString AutosaveTypist::Interrupt() {
    if (!Gone()) WriteToDevice(link_, "\x03", 1);
    const qsizetype from = read_.size();
    const int64_t start = clock_ms();
    int64_t quietSince = start;
    while (!Gone() && clock_ms() - quietSince < kInterruptQuietMs && clock_ms() - start < kInterruptReadMaxMs) {
        if (!Take().isEmpty())
            quietSince = clock_ms();
        else
            LinkWaitReadable(link_, ReplyPollMs);
    }
    return read_.mid(from);
}
