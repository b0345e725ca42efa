#include "transfer/xmodem.h"

#include <algorithm>
#include <vector>

#include "link/codec.h"
#include "link/link.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/jobs.h"
#include "platform/save_file.h"
#include "terminal/terminal_ops.h"
#include "transfer/board_names.h"

namespace {

constexpr int kReadMax = 4096;
constexpr int kDropReadsMax = 64;
constexpr int kCommandPauseMs = 100;
constexpr int kUploadEndPauseMs = 1200;
constexpr int kDownloadEndPauseMs = 1000;
constexpr int kDoneEventPauseMs = 50;
constexpr int kDrainExtraMs = 100;

void DebugText(Link& link, bool timed, const QString& text) {
    if (link.DebugMode.load() && link.hooks.AppendDebugLog)
        link.hooks.AppendDebugLog(timed ? date_format(QStringLiteral("%ii:%ss"), date_now()) + text : text);
}

void DebugLine(Link& link, const QString& text) { DebugText(link, true, text); }

// What waits on the link, taken off it; the machine still looks at it.
QByteArray DropInput(Link& link, std::vector<char>& buf) {
    QByteArray gone;
    for (int i = 0; i < kDropReadsMax; ++i) {
        const int n = ReadFromDevice(link, buf.data(), static_cast<int>(buf.size()));
        if (n <= 0) break;
        gone.append(buf.data(), n);
    }
    return gone;
}

// Runs a machine until it finishes: its messages go to `report`, its writes
// to the board (escaped in Telnet mode), its data to `sink`.
template <class Machine>
bool Drive(Link& link, Machine& m, xmodem::Step st, int baud, const std::atomic<int>* abort,
           const XmodemReport& report, const std::function<bool(const QByteArray&)>& sink, QString* end,
           QString* why) {
    const bool telnet = link.TelnetMode.load() != 0;
    xmodem::TelnetUnescaper unescape;
    std::vector<char> buf(kReadMax);
    for (;;) {
        if (st.finished && !st.messages.isEmpty()) {
            if (end) *end = st.messages.takeLast();
            // The end of a failure comes right after the text that says why.
            if (why && !st.ok)
                for (const QString& text : st.messages)
                    if (!text.startsWith(QLatin1String(SentPrefix)) && !text.startsWith(QLatin1String(RecvPrefix)))
                        *why = text;
        }
        for (const xmodem::DebugLine& d : st.debug) DebugText(link, d.timed, d.text);
        for (const QString& text : st.messages)
            if (report) report(text);
        if (st.drop_input) {
            const QByteArray gone = DropInput(link, buf);
            // A board line among the dropped bytes: nothing more is written.
            if constexpr (requires { m.dropped(int64_t{}, buf.data(), int{}); }) {
                if (!gone.isEmpty()) {
                    const QByteArray plain = telnet ? unescape.feed(gone.constData(), static_cast<int>(gone.size())) : gone;
                    xmodem::Step stop = m.dropped(clock_ms(), plain.constData(), static_cast<int>(plain.size()));
                    if (stop.finished) {
                        st = std::move(stop);
                        continue;
                    }
                }
            }
        }
        const bool wrote = !st.write.isEmpty();
        if (wrote) {
            const QByteArray wire = telnet ? xmodem::TelnetEscape(st.write) : st.write;
            if (st.log_wire) {
                DebugText(link, false, QStringLiteral("Byte count = ") + QString::number(wire.size()));
                DebugText(link, false, HexBytesLine(wire.constData(), static_cast<int>(wire.size())));
            }
            WriteToDevice(link, wire.constData(), static_cast<int>(wire.size()));
            DrainToDevice(link, kDrainExtraMs + 2 * xmodem::WireMs(wire.size(), baud));
            if constexpr (requires { m.sent(int64_t{}, int{}); }) m.sent(clock_ms(), static_cast<int>(wire.size()));
        }
        if (!st.data.isEmpty() && sink && !sink(st.data)) {
            const QByteArray cancel(xmodem::CancelBytes, xmodem::CAN);
            WriteToDevice(link, cancel.constData(), static_cast<int>(cancel.size()));
            return false;
        }
        if (st.finished) return st.ok;
        // Right after a write the machine is asked at once, without a read,
        // how long its reply window is; the wait for the reply comes next,
        // so a read here would only cost two calls to the port per block.
        // Once the stop is asked the machine itself decides how long it still
        // waits (the reply to the block on its way): the wait then no longer
        // ends at the flag, or the loop would spin until that reply came.
        if (!wrote && st.wait_ms > 0) {
            const std::atomic<int>* cut = abort && abort->load() == 0 ? abort : nullptr;
            WaitForDeviceInput(link, std::min(st.wait_ms, kWaitSliceMs), cut);
        }
        const int n = wrote ? 0 : ReadFromDevice(link, buf.data(), static_cast<int>(buf.size()));
        const bool stop = abort && abort->load();
        if (n > 0 && telnet) {
            const QByteArray plain = unescape.feed(buf.data(), n);
            if constexpr (requires { m.poll(int64_t{}, buf.data(), n, stop, QByteArrayView()); })
                st = m.poll(clock_ms(), plain.constData(), static_cast<int>(plain.size()), stop,
                            QByteArrayView(buf.data(), n));
            else
                st = m.poll(clock_ms(), plain.constData(), static_cast<int>(plain.size()), stop);
        } else {
            st = m.poll(clock_ms(), buf.data(), n < 0 ? xmodem::PollLinkLost : n, stop);
        }
    }
}

void Pause(Link& link, int ms, const std::atomic<int>* abort) { LinkSleep(link, ms, abort); }

// What cuts the pause after a transfer short: Abort does, the program's end
// does not: the board needs its moment to leave XMODEM after our CAN, or the
// closing command that follows is lost in it.
const std::atomic<int>* EndPauseAbort(const XmodemTask& t) {
    return t.abort && t.abort->load() == JobStopAtExit ? nullptr : t.abort.get();
}

// One read whose bytes are not wanted; their count (0 when nothing came).
int DiscardOneRead(Link& link, QByteArray* got = nullptr) {
    std::vector<char> buf(kReadMax);
    const int n = ReadFromDevice(link, buf.data(), static_cast<int>(buf.size()));
    if (got && n > 0) *got = QByteArray(buf.data(), n);
    return std::max(n, 0);
}

// A name for a message line: control characters shown as "?".
QString PrintableName(const QString& name) { return QLatin1Char('"') + PrintableText(name) + QLatin1Char('"'); }

// "Sent: 10/40 ..." and "Recv: 10 blocks ...": the next one replaces it.
bool IsProgressLine(int event, const QString& text) {
    if (event == EventXmodemUploadStatus) return text.startsWith(QLatin1String(SentPrefix));
    if (event == EventXmodemDownloadStatus) return text.startsWith(QLatin1String(RecvPrefix));
    return false;
}

bool Refused(Link* link, const QString& text) {
    if (link) PrintStatusLine(*link, SgrRed, text);
    return false;
}

// The hold of an XMODEM job: the caller's (a queue's item) or one of its own.
// Null when another job holds the link.
LinkHold TakeForXmodem(Link& link, LinkJob kind, const QString& name) {
    LinkHold hold;
    link.owner.Take(kind, name, [&hold](LinkHold h) { hold = std::move(h); });
    return hold;
}

// A worker that does not hold the link sends nothing: the line that says
// so, or nothing while the link is its own.
QString NotHoldingLine(const XmodemTask& t) {
    if (t.link->owner.Holds(t.hold)) return {};
    return LinkBusyLine(t.link->owner.HolderName()) + QStringLiteral(": nothing was sent");
}

// What takes the link from the task's worker when it is given up on.
std::function<void()> RevokeOf(const XmodemTask& t) {
    return [link = t.link, hold = std::weak_ptr<LinkHoldToken>(t.hold)] {
        if (const LinkHold h = hold.lock()) link->owner.Revoke(h);
    };
}

std::shared_ptr<XmodemTask> NewTask(TransferJob& job, Link* link) {
    ResetJob(job);
    auto task = std::make_shared<XmodemTask>();
    task->link = link;
    task->abort = job.abort;
    task->settings = TransferHooks().ReadSettings ? TransferHooks().ReadSettings() : XmodemSettings{};
    if (link && !link->LinkIsTcp.load()) task->baud = link->settings->SerialSpeed.toInt();
    // Texts travel inside their events, and the worker never waits for the
    // main loop: a GUI that is behind must not hold up the board. Every event
    // carries the job's number, which keeps one job's progress lines apart
    // from another's.
    job.number = NextJobNumber();
    task->post = [number = job.number](int event, const QString& text, int type) {
        if (IsProgressLine(event, text))
            event_post_progress(0, event, number, type, text);
        else
            event_post_typed(0, event, number, type, {}, text);
    };
    return task;
}

}  // namespace

XmodemHooks& TransferHooks() {
    static XmodemHooks hooks;
    return hooks;
}

QByteArray& SendDataBlock() {
    static QByteArray block;
    return block;
}

bool RunXmodemSender(Link& link, xmodem::Sender& sender, int baud, const std::atomic<int>* abort,
                     const XmodemReport& report, QString* end, QString* why) {
    return Drive(link, sender, sender.begin(clock_ms()), baud, abort, report, {}, end, why);
}

bool RunXmodemReceiver(Link& link, xmodem::Receiver& receiver, SafeFile& file, const std::atomic<int>* abort,
                       const XmodemReport& report, QString* end, const QByteArray& before, QString* why) {
    QString error;
    bool write_failed = false;
    auto sink = [&](const QByteArray& data) {
        if (file.write(data, &error)) return true;
        write_failed = true;
        return false;
    };
    const bool ok = Drive(link, receiver, receiver.begin(clock_ms(), before), 0, abort, report, sink, end, why);
    if (write_failed) {
        const QString line = QStringLiteral("Cannot write the file: ") + error;
        if (report) report(line);
        if (why) *why = line;
        if (end) *end = xmodem::DownloadFailed;
    }
    return ok && !write_failed;
}

QString TransferEndLine(const QString& name, const QString& end, const QString& why) {
    QString line = PrintableText(name) + QStringLiteral(": ") + end;
    if (!why.isEmpty()) line += QStringLiteral(" (") + why + u')';
    return line;
}

void XmodemUploadThread(XmodemTask& t) {
    Link& link = *t.link;
    LinkReaderClaim claim(link);
    DebugLine(link, QStringLiteral(" start here "));
    const int64_t start = clock_ms();
    auto status = [&](const QString& text) { t.post(EventXmodemUploadStatus, text, 0); };
    // The end event carries the end in one line, with why it failed.
    QString why;
    auto end_line = [&](const QString& end) { return TransferEndLine(t.target, end, why); };
    auto done = [&](const QString& end) {
        status(end);
        Pause(link, kUploadEndPauseMs, EndPauseAbort(t));
        DiscardOneRead(link);
        t.post(EventXmodemUploadDone, end_line(end), 0);
    };
    auto refused = [&](const QString& text) {
        why = text;
        status(text);
    };
    if (const QString busy = NotHoldingLine(t); !busy.isEmpty()) {
        refused(busy);
        status(xmodem::UploadFailed);
        return t.post(EventXmodemUploadDone, end_line(xmodem::UploadFailed), 0);
    }

    QByteArray image;
    QString error;
    if (t.from_block) {
        image = std::move(t.block);
    } else if (!ReadWholeFile(t.source, image, &error)) {
        refused(QStringLiteral("Cannot read ") + t.source + QStringLiteral(": ") + error);
        return done(xmodem::UploadFailed);
    }
    const auto quoted = QuoteBoardName(t.target);
    const QString command = QStringLiteral("XMODEM RECEIVE ") + quoted.value_or(QString());
    xmodem::Sender sender(std::move(image),
                          {.baud = t.baud,
                           .pad_sub = t.settings.PadWithSub,
                           .debug = link.DebugMode.load() != 0,
                           .command = command.toLatin1()},
                          start);

    DiscardOneRead(link);
    status(QStringLiteral("Blocks: ") + QString::number(sender.blocks()));
    if (!quoted || t.abort->load()) return done(xmodem::UploadFailed);
    SendString(link, command + QString::fromLatin1(LinkTxLineEnding(link)));
    Pause(link, kCommandPauseMs, t.abort.get());

    QString end;
    RunXmodemSender(link, sender, t.baud, t.abort.get(), status, &end, &why);
    done(end.isEmpty() ? xmodem::UploadFailed : end);
}

void XmodemDownloadThread(XmodemTask& t) {
    Link& link = *t.link;
    LinkReaderClaim claim(link);
    DebugLine(link, QStringLiteral(" start here "));
    const int64_t start = clock_ms();
    auto status = [&](const QString& text) { t.post(EventXmodemDownloadStatus, text, 0); };
    // The end event carries the end in one line, with why it failed.
    QString why;
    auto end_line = [&](const QString& end) {
        return TransferEndLine(t.source, end, end == xmodem::DownloadOk ? QString() : why);
    };
    auto done = [&](const QString& end) {
        status(end);
        Pause(link, kDoneEventPauseMs, nullptr);
        // The end event's type tells whether the file arrived (1) or not (0).
        t.post(EventXmodemDownloadDone, end_line(end), end == xmodem::DownloadOk ? 1 : 0);
    };
    auto failed = [&](const QString& text) {
        why = text;
        status(text);
    };
    if (const QString busy = NotHoldingLine(t); !busy.isEmpty()) {
        failed(busy);
        status(xmodem::DownloadFailed);
        return t.post(EventXmodemDownloadDone, end_line(xmodem::DownloadFailed), 0);
    }

    SafeFile file;
    QString error;
    const auto quoted = QuoteBoardName(t.source);
    if (!file.open(t.target, &error)) {
        failed(QStringLiteral("Cannot write ") + t.target + QStringLiteral(": ") + error);
        return done(xmodem::DownloadFailed);
    }
    if (!quoted) return done(xmodem::DownloadFailed);

    const QString reply = SendCommand(link, QString(), WaitForPrompt, t.abort.get());
    DebugLine(link, QStringLiteral("RESP ") + reply);
    const QString command = QStringLiteral("XMODEM SEND ") + *quoted;
    SendString(link, command + QString::fromLatin1(LinkTxLineEnding(link)));
    Pause(link, kCommandPauseMs, t.abort.get());
    QByteArray first, second;
    DiscardOneRead(link, &first);
    DiscardOneRead(link, &second);
    DebugLine(link, QStringLiteral(" starting  = ") + QString::number(first.size()));
    DebugText(link, false, QString::fromLatin1(first));
    DebugText(link, false, HexBytesLine(first.constData(), static_cast<int>(first.size())));
    DebugLine(link, QStringLiteral(" flushing  = ") + QString::number(second.size()));
    DebugText(link, false, HexBytesLine(second.constData(), static_cast<int>(second.size())));

    const bool trim = t.settings.TrimFilesOnTransfer &&
                      xmodem::ExtensionInList(xmodem::PathExtension(t.target), t.settings.FileTypesToTrim,
                                              Qt::CaseSensitive);
    xmodem::Receiver receiver({.size = t.size > 0 ? t.size : -1,
                               .trim = trim,
                               .debug = link.DebugMode.load() != 0,
                               .command = command.toLatin1()},
                              start);
    QString end;
    bool ok = RunXmodemReceiver(link, receiver, file, t.abort.get(), status, &end, first + second, &why);
    if (ok && !file.commit(&error)) {
        failed(QStringLiteral("Cannot write ") + t.target + QStringLiteral(": ") + error);
        ok = false;
    }
    if (!ok) file.discard();
    Pause(link, kDownloadEndPauseMs, EndPauseAbort(t));
    DiscardOneRead(link);
    done(ok ? xmodem::DownloadOk : xmodem::DownloadFailed);
}

bool StartXmodemDownload(const QString& deviceName, const QString& pcPath, int64_t expectedSize, int* jobNumber) {
    XmodemHooks& hooks = TransferHooks();
    TransferJob& job = Jobs().XmodemDownloadJob;
    if (jobNumber) *jobNumber = 0;
    if (JobRunning(job))
        return Refused(hooks.link, QStringLiteral("An XMODEM download is running; ") + PrintableName(deviceName) +
                                       QStringLiteral(" was not fetched"));
    // One job owns the link: a program upload's lines must not meet XMODEM.
    LinkHold hold = hooks.link ? TakeForXmodem(*hooks.link, LinkJob::XmodemDownload, QStringLiteral("a file transfer"))
                               : LinkHold{};
    if (hooks.link && !hold)
        return Refused(hooks.link, LinkBusyLine(hooks.link->owner.HolderName(), QStringLiteral("running")) +
                                       QStringLiteral("; ") + PrintableName(deviceName) +
                                       QStringLiteral(" was not fetched"));
    QString why;
    if (!hooks.link || !IsSafeBoardName(deviceName, &why)) {
        Refused(hooks.link, QStringLiteral("Cannot download this board file: ") + why);
        const int number = NextJobNumber();
        if (jobNumber) *jobNumber = number;
        event_post_typed(0, EventXmodemDownloadDone, number, 0);
        return false;
    }
    if (hooks.ShowNotice) hooks.ShowNotice(QStringLiteral("Downloading ") + deviceName, 0, 0);
    auto task = NewTask(job, hooks.link);
    task->hold = std::move(hold);
    job.source = task->source = deviceName;
    job.target = task->target = pcPath;
    job.size = task->size = expectedSize;
    if (jobNumber) *jobNumber = job.number;
    job.revoke = RevokeOf(*task);
    // The link is given back as the worker ends, after its end event.
    job.thread = thread_create([task] {
        {
            const LinkSendsFor sends(task->hold);
            XmodemDownloadThread(*task);
        }
        task->hold.reset();
    });
    return true;
}

bool StartXmodemUpload(const QString& pcPath, const QString& deviceName, int64_t blockLength, int* jobNumber) {
    XmodemHooks& hooks = TransferHooks();
    TransferJob& job = Jobs().XmodemUploadJob;
    if (jobNumber) *jobNumber = 0;
    if (JobRunning(job))
        return Refused(hooks.link, QStringLiteral("An XMODEM upload is running; ") + PrintableName(deviceName) +
                                       QStringLiteral(" was not sent"));
    LinkHold hold = hooks.link ? TakeForXmodem(*hooks.link, LinkJob::XmodemUpload, QStringLiteral("a file transfer"))
                               : LinkHold{};
    if (hooks.link && !hold) {
        SendDataBlock().clear();
        return Refused(hooks.link, LinkBusyLine(hooks.link->owner.HolderName(), QStringLiteral("running")) +
                                       QStringLiteral("; ") + PrintableName(deviceName) +
                                       QStringLiteral(" was not sent"));
    }
    QString why;
    if (!hooks.link || !IsSafeBoardName(deviceName, &why) || blockLength < 0) {
        if (blockLength < 0) why = QStringLiteral("no data to send");
        Refused(hooks.link, QStringLiteral("Cannot upload to this board file: ") + why);
        SendDataBlock().clear();
        const int number = NextJobNumber();
        if (jobNumber) *jobNumber = number;
        event_post_typed(0, EventXmodemUploadDone, number, 0);
        return false;
    }
    if (hooks.ShowNotice) hooks.ShowNotice(QStringLiteral("Uploading ") + deviceName, 0, 0);
    auto task = NewTask(job, hooks.link);
    task->hold = std::move(hold);
    job.source = task->source = pcPath;
    job.target = task->target = deviceName;
    job.size = task->size = blockLength;
    if (blockLength != 0) {
        task->block = std::move(SendDataBlock());
        SendDataBlock().clear();
        task->block.truncate(blockLength);
        task->from_block = true;
    }
    if (jobNumber) *jobNumber = job.number;
    job.revoke = RevokeOf(*task);
    job.thread = thread_create([task] {
        {
            const LinkSendsFor sends(task->hold);
            XmodemUploadThread(*task);
        }
        task->hold.reset();
    });
    return true;
}
