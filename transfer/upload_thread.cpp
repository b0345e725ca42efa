#include "transfer/upload_thread.h"

#include <QStringList>

#include <algorithm>
#include <limits>
#include <vector>

#include "link/codec.h"
#include "link/link.h"
#include "link/link_ids.h"
#include "link/pump.h"
#include "platform/clock.h"
#include "platform/cp1252.h"
#include "platform/events.h"
#include "platform/gui/dialogs.h"
#include "transfer/directives.h"
#include "transfer/source_text.h"
#include "transfer/transfer_ids.h"

namespace {

class Worker {
public:
    explicit Worker(const UploadRun& run) : r_(run), link_(*run.link), abort_(run.abort.get()) {}

    void Run() {
        {
            LinkReaderClaim claim(link_);
            if (!r_.source.isEmpty()) Upload();
        }
        // The pump may read again before the main loop hears of the end.
        PumpResume(link_);
        event_post_typed(EventWindowMain, EventUploadDone, 0, 0);
    }

private:
    bool Aborted() const { return abort_ && abort_->load() != 0; }

    // Hands a message to the main loop and waits until it has been taken.
    void Message(const QString& text) {
        event_post_typed(EventWindowMain, EventUploadProgress, 0, 0, {}, text, r_.semaphore);
        if (r_.semaphore) r_.semaphore->wait(-1, abort_);
    }

    // A line and its reply. The echo wait answers the line feed as soon as it
    // arrives rather than on the next 20 ms poll, with the same limit.
    QString Send(const QString& text, int wait) {
        if (wait != WaitForLineFeed) return SendCommand(link_, text, wait, abort_);
        const bool telnet = link_.TelnetMode.load() != 0;
        const QByteArray bytes = EncodeCommand(text, telnet);
        WriteToDevice(link_, bytes.constData(), static_cast<int>(bytes.size()));
        const int64_t deadline = clock_ms() + int64_t(ReplyPollsLineFeed) * ReplyPollMs;
        QString reply;
        std::vector<char> buffer(ReplyReadMax);
        for (;;) {
            const int n = ReadFromDevice(link_, buffer.data(), ReplyReadMax);
            if (n > 0) reply += DecodeReplyChunk(buffer.data(), n, telnet);
            if (reply.contains(u'\n') || Aborted() || link_.closing.load() || n == ReadNoLink) return reply;
            const int64_t left = deadline - clock_ms();
            if (left <= 0) return reply;
            if (n == 0) LinkWaitReadable(link_, static_cast<int>(std::min<int64_t>(left, ReplyPollMs)));
        }
    }

    void Upload() {
        const QString tx = QString::fromLatin1(LinkTxLineEnding(link_));
        Message(Send(r_.command + tx, WaitForLineFeed));
        QString text = StripMarkerLines(NormaliseLineEndings(r_.source));
        if (!text.endsWith(u'\n')) text += u'\n';
        QStringList lines = text.split(u'\n');
        lines.removeLast();
        if (r_.commandBoard)
            CommandLines(lines, tx);
        else
            ProgramLines(lines, tx);
    }

    void ProgramLines(const QStringList& lines, const QString& tx) {
        const qsizetype count = lines.size();
        const QString total = u'/' + QString::number(count);
        Message(QString::fromLatin1(ProgressPrefix) + QStringLiteral(" 1") + total);
        const int wait = r_.webmiteTcp ? r_.lineDelay / 4 : r_.useLineDelay ? r_.lineDelay : WaitForLineFeed;
        for (qsizetype j = 1; j <= count && !Aborted(); ++j) {
            const QString& raw = lines[j - 1];
            Send((r_.removeIndents ? raw.trimmed() : raw) + tx, wait);
            if (j % UploadProgressEvery == 0)
                Message(QString::fromLatin1(ProgressPrefix) + u' ' + QString::number(j) + total);
        }
        if (Aborted()) {
            // The board leaves AUTOSAVE; nothing more is waited for.
            SendCommand(link_, r_.terminator, WaitForPrompt, abort_);
            return;
        }
        QString reply = SendCommand(link_, r_.terminator, WaitForPrompt, abort_);
        int n = 0;
        std::vector<char> buffer(SavedReadMax);
        const QString saved = QString::fromLatin1(SavedWord);
        while (n < SavedPolls && !Aborted()) {
            ++n;
            SleepAbortable(link_, SavedPollMs, abort_);
            const int got = ReadFromDevice(link_, buffer.data(), SavedReadMax);
            if (got > 0) reply += cp1252_decode(QByteArray(buffer.data(), got));
            if (reply.contains(saved)) break;
        }
        if (Aborted()) return;
        Message(QStringLiteral("Upload completed ") + QString::number(n) + r_.rxLineEnding + reply);
    }

    void CommandLines(const QStringList& lines, const QString& tx) {
        const qsizetype count = lines.size();
        for (qsizetype i = 1; i <= count && !Aborted(); ++i) {
            const QString line = TrimBlanks(lines[i - 1]);
            if (line.isEmpty()) {
                SendString(link_, tx);
                continue;
            }
            const int answer = r_.askLine ? r_.askLine(line) : AnswerCancel;
            if (answer == AnswerCancel || Aborted()) break;
            if (answer != AnswerYes) continue;
            const CommandLineAction a = ClassifyCommandLine(line, i);
            switch (a.kind) {
            case CommandLineKind::Echo: Message(a.text); break;
            case CommandLineKind::SkipOnload: break;
            case CommandLineKind::SetTime:
                Message(Send(ClockLine(r_.now ? r_.now() : date_now()) + tx, WaitForLineFeed));
                break;
            case CommandLineKind::Reconnect: {
                const QString previous = r_.reconnectBegin ? r_.reconnectBegin(a.portSpeed) : QString();
                SleepAbortable(link_, a.ms, abort_);
                if (r_.reconnectEnd) r_.reconnectEnd(previous);
                break;
            }
            case CommandLineKind::Nap: SleepAbortable(link_, a.ms, abort_); break;
            case CommandLineKind::Send: Message(Send(line + tx, WaitForLineFeed)); break;
            }
            if (i % CommandProgressEvery == 0)
                Message(QString::fromLatin1(ProgressPrefix) + u' ' + QString::number(i) + u'/' +
                        QString::number(count));
        }
    }

    const UploadRun& r_;
    Link& link_;
    const std::atomic<int>* abort_;
};

}  // namespace

void SleepAbortable(Link& link, int64_t ms, const std::atomic<int>* abort) {
    constexpr int64_t kPiece = std::numeric_limits<int>::max() / 2;
    while (ms > 0 && !(abort && abort->load() != 0) && !link.closing.load()) {
        const int64_t piece = ms < kPiece ? ms : kPiece;
        LinkSleep(link, static_cast<int>(piece), abort);
        ms -= piece;
    }
}

void UploadSourceThread(const UploadRun& run) { Worker(run).Run(); }
