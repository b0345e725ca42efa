#include "transfer/upload_thread.h"

#include <QStringList>

#include <algorithm>
#include <limits>
#include <vector>

#include "link/codec.h"
#include "link/device_query.h"
#include "link/link.h"
#include "link/link_ids.h"
#include "link/pump.h"
#include "platform/clock.h"
#include "platform/cp1252.h"
#include "platform/events.h"
#include "platform/gui/dialogs.h"
#include "platform/jobs.h"
#include "terminal/escape_text.h"
#include "transfer/autosave_typing.h"
#include "transfer/directives.h"
#include "transfer/source_text.h"
#include "transfer/transfer_ids.h"

namespace {

constexpr char16_t kCtrlC = u'\x03';

QString Timeout() { return QString::fromLatin1(ReplyTimeout); }

bool HasPinQuestion(const QString& reply) {
    return reply.contains(QString::fromLatin1(PinQuestion), Qt::CaseInsensitive);
}

// The board's error line in a reply ("Error : Syntax"), or "".
QString ErrorLine(const QString& text) {
    const QString reply = WithoutEscapeSequences(text);
    const qsizetype at = reply.indexOf(QStringLiteral("Error"));
    if (at < 0) return {};
    qsizetype end = at;
    while (end < reply.size() && reply[end] != u'\r' && reply[end] != u'\n') ++end;
    return reply.mid(at, end - at).trimmed();
}

// The bytes that carry a PIN stay out of the debug log's hex dump.
class DebugLogPause {
public:
    explicit DebugLogPause(Link& link) : link_(link), was_(link.DebugMode.exchange(0)) {}
    ~DebugLogPause() { link_.DebugMode.store(was_); }
    DebugLogPause(const DebugLogPause&) = delete;
    DebugLogPause& operator=(const DebugLogPause&) = delete;

private:
    Link& link_;
    int was_;
};

class Worker {
public:
    explicit Worker(const UploadRun& run) : r_(run), link_(*run.link), abort_(run.abort.get()) {}

    void Run() {
        began_ = clock_ms();
        if (ClaimReader()) {
            if (!r_.prepare || Prepare()) {
                started_ = clock_ms();
                if (r_.prepare && r_.prepare->attiny85)
                    WriteAttiny85();
                else if (!r_.source.isEmpty())
                    Upload();
            }
            LinkReleaseReader(link_);
        }
        // The pump may read again before the main loop hears of the end, but
        // only after it has shown every message: the board's next bytes (its
        // prompt after "Saved") must not reach the terminal ahead of them.
        Link* link = &link_;
        PostGuiCall([link] { PumpResume(*link); });
        // An upload stopped before its program began took its time all the same.
        const int64_t from = started_ ? started_ : began_;
        const int elapsed = static_cast<int>(std::min<int64_t>(clock_ms() - from, INT32_MAX));
        event_post_typed(EventWindowMain, EventUploadDone, r_.number, end_, QByteArray::number(elapsed), why_);
    }

private:
    bool Aborted() const { return abort_ && abort_->load() != 0; }
    bool NoLink() const { return noLink_ || link_.lost.load() || link_.closing.load(); }

    // The link's reader for the whole run. A device check that is still
    // asking the board has it for a few seconds at most.
    bool ClaimReader() {
        const int64_t start = clock_ms();
        while (!LinkClaimReader(link_)) {
            if (Aborted()) return false;
            if (clock_ms() - start >= UploadReaderWaitMs) {
                Fail(QStringLiteral("Upload not started: another transfer is using the link"));
                return false;
            }
            LinkSleep(link_, ReplyPollMs, abort_);
        }
        return true;
    }

    // Hands a message to the main loop without waiting for it: a window that
    // is behind must not hold up the board. A "Progress:" line replaces one
    // of this run that is still queued; every other message is kept.
    void Message(const QString& text) {
        if (text.startsWith(QLatin1String(ProgressPrefix)))
            event_post_progress(EventWindowMain, EventUploadProgress, run_, 0, text);
        else
            event_post_typed(EventWindowMain, EventUploadProgress, run_, 0, {}, text);
    }

    void Fail(const QString& why) {
        end_ = UploadEndFailed;
        why_ = why;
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
            if (n == ReadNoLink) noLink_ = true;
            if (n > 0) reply += DecodeReplyChunk(buffer.data(), n, telnet);
            if (reply.contains(u'\n') || Aborted() || NoLink()) return reply;
            const int64_t left = deadline - clock_ms();
            if (left <= 0) return reply;
            if (n == 0) LinkWaitReadable(link_, static_cast<int>(std::min<int64_t>(left, ReplyPollMs)));
        }
    }

    // A send-and-wait until the prompt that also ends on a locked board's
    // PIN question, which never comes with a ">".
    QString SendAwaitPromptOrPin(const QString& command) {
        const bool telnet = link_.TelnetMode.load() != 0;
        const QByteArray bytes = EncodeCommand(command, telnet);
        WriteToDevice(link_, bytes.constData(), static_cast<int>(bytes.size()));
        QString reply;
        std::vector<char> buffer(ReplyReadMax);
        for (int i = 0; i < ReplyPollsPrompt && !Aborted() && !NoLink(); ++i) {
            LinkSleep(link_, ReplyPollMs, abort_);
            const int n = ReadFromDevice(link_, buffer.data(), ReplyReadMax);
            if (n == ReadNoLink) noLink_ = true;
            if (n > 0) reply += DecodeReplyChunk(buffer.data(), n, telnet);
            if (reply.contains(u'>') || HasPinQuestion(reply)) return reply;
        }
        return Timeout();
    }

    // A reply for the terminal. A wait that Abort cut short timed nothing
    // out: it shows nothing.
    void ShowReply(const QString& reply) {
        if (!(Aborted() && reply == Timeout())) Message(reply);
    }

    // A command with the wait until the prompt, its reply shown; false on no prompt.
    bool SendAndShow(const QString& command) {
        const QString reply = SendCommand(link_, command, WaitForPrompt, abort_);
        ShowReply(reply);
        return reply != Timeout() && !Aborted();
    }

    // The PIN step; false when the upload ends here.
    bool EnterPin(const UploadPrepare& p) {
        const QString pin = p.askPin ? p.askPin() : QString();
        if (pin.isEmpty() || Aborted()) {
            Message(QStringLiteral("Aborting upload"));
            return false;
        }
        Message(QStringLiteral("Sending PIN"));
        QString reply;
        {
            DebugLogPause quiet(link_);
            reply = SendCommand(link_, pin + p.txLineEnding, p.pinWaitMs, abort_);
        }
        std::vector<char> buffer(static_cast<size_t>(std::max(link_.pump.ReadChunkSize, 1)));
        for (int reads = 0; !Aborted();) {
            if (reply.contains(u'>')) {
                Message(QStringLiteral("PIN accepted"));
                return true;
            }
            if (reply.contains(QStringLiteral("PIN")) || reads == PinReads) break;
            LinkSleep(link_, p.pinWaitMs, abort_);
            const int n = ReadFromDevice(link_, buffer.data(), static_cast<int>(buffer.size()));
            reply = n > 0 ? cp1252_decode(QByteArray(buffer.data(), n)) : QString();
            if (++reads == PinReads) break;
        }
        Message(QStringLiteral("Wrong PIN"));
        Message(QStringLiteral("Aborting upload"));
        return false;
    }

    // Break, the board's prompt (or its PIN), the device check, NEW and the
    // clocks, in the front end's order. False when the upload ends here.
    bool Prepare() {
        const UploadPrepare& p = *r_.prepare;
        const QString ctrlC(kCtrlC);
        SendCommand(link_, ctrlC, p.breakWaitMs, abort_);
        if (p.attiny85) return !Aborted();
        QString reply = SendAwaitPromptOrPin(ctrlC);
        if (Aborted()) return false;
        if (reply == Timeout()) {
            Message(QStringLiteral("Not responding!"));
            return false;
        }
        if (!HasPinQuestion(reply)) {
            if (!r_.commandBoard && p.deviceCheck) {
                // The board is asked here; only its answer goes to the window.
                const std::optional<QString> answer = AskDeviceName(link_, p.txLineEnding, abort_);
                if (Aborted()) return false;
                if (answer && p.applyDeviceCheck) {
                    auto webmite = std::make_shared<bool>(webmiteTcp_);
                    const auto apply = p.applyDeviceCheck;
                    const QString reply = *answer;
                    RunOnGuiThread([webmite, apply, reply] { *webmite = apply(reply); }, abort_);
                    webmiteTcp_ = *webmite;
                }
            }
            reply = SendAwaitPromptOrPin(ctrlC);
            if (reply == Timeout() || Aborted()) return false;
        }
        if (HasPinQuestion(reply) && !EnterPin(p)) return false;
        if (!p.noNew && !SendAndShow(QStringLiteral("NEW") + p.txLineEnding)) return false;
        // One clock reading for both lines: midnight cannot split them.
        const int64_t now = r_.now ? r_.now() : date_now();
        if (p.setTime) {
            Message(QStringLiteral("Setting clock"));
            if (!SendAndShow(ClockLine(now) + p.txLineEnding)) return false;
        }
        if (p.setRtc) {
            Message(QStringLiteral("Setting RTC"));
            if (!SendAndShow(RtcLine(now) + p.txLineEnding)) return false;
        }
        // Not waited for: the main loop opens the notice before it takes the
        // first progress line, which comes after it in the queue.
        if (!r_.commandBoard && p.showNotice) PostGuiCall(p.showNotice);
        return !Aborted();
    }

    // An ATTiny85 takes the program as typed characters, paced by the PC.
    void WriteAttiny85() {
        const UploadPrepare& p = *r_.prepare;
        if (!p.noNew) ShowReply(SendCommand(link_, QStringLiteral("NEW") + p.txLineEnding, WaitForPrompt, abort_));
        if (link_.LinkIsTcp.load() || !LinkSerialIsOpen(link_)) {
            Fail(QStringLiteral("An ATTiny85 upload needs a serial port"));
            return;
        }
        const QByteArray bytes = cp1252_encode(r_.source);
        for (char byte : bytes) {
            if (Aborted() || NoLink()) break;
            WriteToDevice(link_, &byte, 1);
            if (p.attinyCharDelay > 0) LinkSleep(link_, p.attinyCharDelay, abort_);
        }
        Message(QString::number(r_.source.size()) + QStringLiteral(" byte sent"));
        if (!Aborted()) end_ = UploadEndConfirmed;
    }

    void Upload() {
        const QString tx = QString::fromLatin1(LinkTxLineEnding(link_));
        QString text = StripMarkerLines(NormaliseLineEndings(r_.source));
        if (!text.endsWith(u'\n')) text += u'\n';
        QStringList lines = text.split(u'\n');
        lines.removeLast();
        if (r_.commandBoard) {
            Message(Send(r_.command + tx, WaitForLineFeed));
            CommandLines(lines, tx);
            return;
        }
        AutosaveTypist typist(link_, abort_);
        const QString reply = typist.Start(r_.command + tx, UploadRefusalWaitMs);
        Message(reply);
        if (typist.echoes().Stopped()) return StopOnReply(typist, 0, lines.size(), true);
        if (typist.Gone() || NoLink()) {
            Fail(QStringLiteral("Upload failed: the board is not connected"));
            return;
        }
        if (!typist.StartEchoed()) missingEchoes_ = 1;
        ProgramLines(typist, lines, tx);
    }

    // Stops a half-typed program: Ctrl+C leaves AUTOSAVE without saving.
    void StopAfter(qsizetype confirmed, qsizetype count, const QString& reason) {
        if (!NoLink()) SendString(link_, QString(kCtrlC));
        Fail(QStringLiteral("Upload failed after line %1 of %2: %3").arg(confirmed).arg(count).arg(reason));
    }

    // The board answered with something other than the echo: Ctrl+C at
    // once, so that no further line reaches a board that left AUTOSAVE.
    // `started`: the answer to the start command, already shown.
    void StopOnReply(AutosaveTypist& typist, qsizetype confirmed, qsizetype count, bool started = false) {
        const QString more = typist.Interrupt();
        const QString shown = started ? more : typist.echoes().Rest();
        if (!shown.isEmpty()) Message(shown);
        Fail(EchoStopReason(typist.echoes().Why(), confirmed, count, r_.command, started));
    }

    // After the end key without "Saved": the board may still be in AUTOSAVE,
    // where what the user types next would go into the program. Ctrl+C
    // leaves it unsaved, unless Ctrl+C is the end key itself (AUTO), which
    // was just sent.
    void LeaveUnsaved() {
        if (!NoLink() && r_.terminator != QString(kCtrlC)) SendString(link_, QString(kCtrlC));
    }

    void ProgramLines(AutosaveTypist& typist, const QStringList& lines, const QString& tx) {
        const qsizetype count = lines.size();
        const QString total = u'/' + QString::number(count);
        Message(QString::fromLatin1(ProgressPrefix) + QStringLiteral(" 1") + total);
        const bool webmite = r_.prepare ? webmiteTcp_ : r_.webmiteTcp;
        const int wait = webmite ? r_.lineDelay / 4 : r_.useLineDelay ? r_.lineDelay : WaitForLineFeed;
        const bool paced = wait != WaitForLineFeed;
        EchoTracker& echoes = typist.echoes();
        qsizetype confirmed = 0;
        for (qsizetype j = 1; j <= count && !Aborted(); ++j) {
            const QString& raw = lines[j - 1];
            typist.Type(r_.removeIndents ? raw.trimmed() : raw, tx, paced ? wait : -1, true);
            if (NoLink() || typist.Gone())
                return StopAfter(paced ? confirmed : echoes.Echoed(), count, QStringLiteral("the board is gone"));
            if (echoes.Stopped()) return StopOnReply(typist, paced ? confirmed : echoes.Echoed(), count);
            if (paced || echoes.LatestEchoed()) {
                confirmed = j;
                missingEchoes_ = 0;
            } else if (!Aborted()) {
                // Until the board echoed a line it may be at its prompt: a
                // second line would run there.
                if (!echoes.Heard() || ++missingEchoes_ >= UploadMissingEchoes)
                    return StopAfter(echoes.Echoed(), count, QStringLiteral("the board stopped answering"));
                echoes.GiveUp();
            }
            if (j % UploadProgressEvery == 0)
                Message(QString::fromLatin1(ProgressPrefix) + u' ' + QString::number(j) + total);
        }
        if (Aborted()) {
            // Ctrl+C leaves AUTOSAVE without saving: no half program stays.
            typist.FinishEchoes();
            SendString(link_, QString(kCtrlC));
            return;
        }
        int n = 0;
        const QString reply = typist.EndAndAwaitSave(r_.terminator, ReplyPollsPrompt * ReplyPollMs, SavedPolls,
                                                     SavedPollMs, Qt::CaseSensitive, &n);
        if (Aborted()) return LeaveUnsaved();
        if (!reply.contains(QString::fromLatin1(SavedWord))) {
            const QString error = ErrorLine(reply);
            Message(reply);
            LeaveUnsaved();
            Fail(QStringLiteral("Upload failed: the board did not save the program") +
                 (error.isEmpty() ? QString() : QStringLiteral(" (") + error + u')'));
            return;
        }
        Message(QStringLiteral("Upload completed ") + QString::number(std::max(n, 1)) + r_.rxLineEnding + reply);
        end_ = UploadEndConfirmed;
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
        // A "command" board confirms each line itself; Cancel ends it as its last line would.
        if (!Aborted()) end_ = UploadEndConfirmed;
    }

    const UploadRun& r_;
    Link& link_;
    const std::atomic<int>* abort_;
    // Keeps this run's progress lines apart from another run's in the queue.
    const int run_ = NextJobNumber();
    bool webmiteTcp_ = r_.webmiteTcp;
    bool noLink_ = false;
    int missingEchoes_ = 0;
    int64_t began_ = 0;    // the run's start
    int64_t started_ = 0;  // the program's first byte
    int end_ = UploadEndNotStarted;
    QString why_;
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
