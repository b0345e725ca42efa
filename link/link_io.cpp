#include "link/link.h"

#include "link/codec.h"
#include "platform/clock.h"
#include "platform/threads.h"

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace {

constexpr int kMinCommsBuffer = 2048;
constexpr int kMaxCommsBuffer = 65536;

// The device hung up: the GUI thread's next pump tick disconnects.
void mark_lost(Link& link) {
    link.lost.store(true);
    if (link.hooks.WakePump) link.hooks.WakePump();
}

int64_t steady_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Writes one send holding send_mutex, in pieces of at most CommsBufferSize
// bytes, until the deadline (real time: a write that blocks does not move a
// test's virtual clock). Returns the bytes taken. A piece that does not go
// out completely ends the send: nothing after it is written.
int write_locked(Link& link, const char* bytes, int count, int64_t deadline) {
    if (link.closing.load() || link.lost.load()) return 0;
    const bool tcp = link.LinkIsTcp.load() != 0;
    LinkTransport* t = tcp ? link.tcp.get() : link.serial.get();
    if (!t) return 0;
    auto left = [deadline] { return static_cast<int>(std::max<int64_t>(0, deadline - steady_ms())); };
    if (!tcp && link.Attiny85.load()) {
        // One byte per write, each followed by the gap, measured from the
        // moment the byte has left. The pacing itself is not a time-out:
        // each byte gets the whole bound.
        const int bound = static_cast<int>(std::max<int64_t>(0, deadline - steady_ms()));
        for (int i = 0; i < count; ++i) {
            if (link.closing.load()) return i;
            const int r = t->Write(bytes + i, 1, bound, &link.closing);
            if (r == TransportFailed) mark_lost(link);
            if (r != 1) return i;
            t->Drain(Attiny85DrainMs);
            LinkSleep(link, link.Attiny85CharDelay.load());
        }
        return count;
    }
    if (!tcp && link.DebugMode.load() && link.hooks.AppendDebugLog) {
        for (int i = 0; i < count; ++i) link.hooks.AppendDebugLog(HexBytesLine(bytes + i, 1));
        link.hooks.AppendDebugLog(QString::fromLatin1(LinkTxLineEnding(link)));
    }
    const int piece = std::max(1, link.CommsBufferSize.load());
    int done = 0;
    while (done < count && !link.closing.load()) {
        const int n = std::min(piece, count - done);
        const int r = t->Write(bytes + done, n, left(), &link.closing);
        if (r == TransportFailed) {
            mark_lost(link);
            break;
        }
        done += std::clamp(r, 0, n);
        if (r < n) break;
    }
    return done;
}

// write_some's answer for a worker whose job no longer holds the link.
constexpr int kNotTheHolder = -1;

int write_some(Link& link, const char* bytes, int count, int timeout_ms) {
    if (count <= 0) return 0;
    const int64_t deadline = steady_ms() + std::max(timeout_ms, 0);
    // A worker in the middle of a long send holds the lock: wait for it only
    // as long as the bound allows. (Polled: ThreadSanitizer cannot follow
    // the timed locks of std::timed_mutex.)
    std::unique_lock lock(link.send_mutex, std::defer_lock);
    while (!lock.try_lock()) {
        if (steady_ms() >= deadline) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A worker given up on (its hold revoked) sends nothing: checked under
    // the lock that Revoke takes, so it never writes into the next job.
    if (!LinkMaySend(link.owner)) return kNotTheHolder;
    return write_locked(link, bytes, count, deadline);
}

// A reply read: at most ReplyReadMax bytes, never more than the buffer size.
void read_reply_chunk(Link& link, QString& reply) {
    const int size = std::min(ReplyReadMax, link.CommsBufferSize.load() + 2);
    std::vector<char> buffer(static_cast<size_t>(size));
    const int n = ReadFromDevice(link, buffer.data(), size);
    if (n > 0) reply += DecodeReplyChunk(buffer.data(), n, link.TelnetMode.load() != 0);
}

bool stop_wanted(Link& link, const std::atomic<int>* abort) {
    return link.closing.load() || (abort && abort->load() != 0);
}

// The reader claim decides whether more than the send is done.
QString send_command(Link& link, const QString& command, int wait, const std::atomic<int>* abort) {
    const QString text = command.isEmpty() ? QString::fromLatin1(LinkTxLineEnding(link)) : command;
    if (wait == 0) wait = link.LineDelay.load();
    const QByteArray bytes = EncodeCommand(text, link.TelnetMode.load() != 0);

    LinkReaderClaim claim(link);
    WriteToDevice(link, bytes.constData(), static_cast<int>(bytes.size()));
    // Another thread owns the reader: only send, read nothing.
    if (!claim.owned()) return {};

    QString reply;
    if (wait > 0) {
        LinkSleep(link, wait, abort);
        read_reply_chunk(link, reply);
        return reply;
    }
    const bool prompt = wait < WaitForLineFeed;
    const int polls = prompt ? ReplyPollsPrompt : ReplyPollsLineFeed;
    const QChar mark = prompt ? u'>' : u'\n';
    for (int i = 0; i < polls; ++i) {
        LinkSleep(link, ReplyPollMs, abort);
        read_reply_chunk(link, reply);
        if (reply.contains(mark)) return reply;
        if (stop_wanted(link, abort)) break;
    }
    return prompt ? QString::fromLatin1(ReplyTimeout) : reply;
}

// Under reader_mutex: the claim of a worker given up on (its hold no
// longer the link's) is dropped, so that it keeps nobody from the reader.
void drop_revoked_claim(Link& link) {
    if (link.reader_depth == 0 || link.reader_hold == 0 || link.owner.HoldsId(link.reader_hold)) return;
    link.reader_depth = 0;
    link.reader_owner = std::thread::id();
    link.reader_hold = 0;
}

// Keeps the reader for the reply of a send-and-print. False when a worker
// owns it: the command is then only sent.
bool hold_reader_for_reply(Link& link) {
    std::lock_guard lock(link.reader_mutex);
    drop_revoked_claim(link);
    if (link.reader_depth > 0 && link.reader_owner != std::this_thread::get_id()) return false;
    link.reply_hold = true;
    return true;
}

// The reply's time has come: the hold becomes this thread's claim. False
// when a worker took the reader over meanwhile (the reply is its now).
bool claim_held_reader(Link& link) {
    std::lock_guard lock(link.reader_mutex);
    if (!link.reply_hold) return false;
    link.reply_hold = false;
    link.reader_owner = std::this_thread::get_id();
    link.reader_hold = 0;
    ++link.reader_depth;
    return true;
}

void next_print_step(Link& link);

// The steps are done: the link goes back (a waiting job may start).
void release_print_hold(Link& link) {
    LinkHold gone = std::move(link.print_hold);
    link.print_hold_console = false;
}

// The steps' hold is no longer the link's: none of them is sent.
void drop_print_steps(Link& link) {
    std::deque<LinkPrintStep> steps = std::move(link.print_steps);
    link.print_steps.clear();
    link.print_waiting = false;
    release_print_hold(link);
    LinkRefuseConsole(link);
    for (LinkPrintStep& step : steps)
        if (step.then) step.then();
}

// LineDelay after the send: one read of what came, printed; then the step's
// own follow-up, then the next step.
void print_reply(Link& link, int generation) {
    if (generation != link.print_generation || link.print_steps.empty()) return;
    QString reply;
    const bool mine = claim_held_reader(link);
    if (mine) {
        read_reply_chunk(link, reply);
        LinkReleaseReader(link);
    }
    LinkPrintStep step = std::move(link.print_steps.front());
    link.print_steps.pop_front();
    link.print_waiting = false;
    if (mine && link.hooks.PrintTerminalLine) link.hooks.PrintTerminalLine(TrimReplyEnd(reply));
    if (step.then) step.then();
    next_print_step(link);
}

// Sends the typed keys of step `at` and takes the step out.
void send_typed_step(Link& link, size_t at) {
    const QByteArray keys = std::move(link.print_steps[at].keys);
    link.print_steps.erase(link.print_steps.begin() + static_cast<std::ptrdiff_t>(at));
    WriteToDevice(link, keys.constData(), static_cast<int>(keys.size()));
}

// Sends the first waiting step unless one waits for its reply. A step whose
// reply belongs to a worker is done at once. Keys typed behind the step that
// waits go out now: they never wait for a reply.
void next_print_step(Link& link) {
    for (;;) {
        if (link.print_waiting) {
            while (link.print_steps.size() > 1 && link.print_steps[1].typed) send_typed_step(link, 1);
            return;
        }
        if (link.print_steps.empty()) {
            release_print_hold(link);
            return;
        }
        // Each step asks the owner before its bytes go out.
        if (!link.owner.Holds(link.print_hold)) {
            drop_print_steps(link);
            return;
        }
        if (link.print_steps.front().typed) {
            send_typed_step(link, 0);
            continue;
        }
        LinkPrintStep& step = link.print_steps.front();
        const QString text =
            step.command.isEmpty() ? QString::fromLatin1(LinkTxLineEnding(link)) : step.command;
        const QByteArray bytes = EncodeCommand(text, link.TelnetMode.load() != 0);
        const bool held = hold_reader_for_reply(link);
        WriteToDevice(link, bytes.constData(), static_cast<int>(bytes.size()));
        if (held) {
            link.print_waiting = true;
            LinkRunLater(link, link.LineDelay.load(),
                         [&link, generation = link.print_generation] { print_reply(link, generation); });
            continue;
        }
        std::function<void()> then = std::move(step.then);
        link.print_steps.pop_front();
        if (then) then();
    }
}

}  // namespace

void LinkInit(Link& link, int comms_buffer_size) {
    const int comms = std::clamp(comms_buffer_size, kMinCommsBuffer, kMaxCommsBuffer);
    link.CommsBufferSize.store(comms);
    ReceivePump& p = link.pump;
    p.PendingReceive.assign(static_cast<size_t>(comms) * PendingReceiveFactor, 0);
    p.PendingReceiveCount = 0;
    p.ReceiveBuffer.assign(static_cast<size_t>(comms) + 2, 0);
    p.HandOver.assign(PumpHandOverMax + 2, 0);
    p.ReadChunkSize = comms;
    LinkDropPrintSteps(link);
}

void LinkSetTxLineEnding(Link& link, const QByteArray& characters) {
    std::lock_guard lock(link.misc_mutex);
    link.tx_line_ending = characters;
}

QByteArray LinkTxLineEnding(Link& link) {
    std::lock_guard lock(link.misc_mutex);
    return link.tx_line_ending;
}

void LinkSetDeviceFamily(Link& link, const QString& family) {
    link.Attiny85.store(family.toLower() == QLatin1String("attiny85") ? 1 : 0);
}

void LinkInstallTransport(Link& link, int slot, std::unique_ptr<LinkTransport> transport) {
    const bool opened = transport != nullptr;
    if (link.hooks.TransportClosing) link.hooks.TransportClosing();
    link.closing.store(true);
    std::unique_ptr<LinkTransport> old;
    {
        std::scoped_lock lock(link.send_mutex, link.read_mutex);
        std::unique_ptr<LinkTransport>& target = slot == LinkSlotTcp ? link.tcp : link.serial;
        std::atomic<bool>& open = slot == LinkSlotTcp ? link.tcp_open : link.serial_open;
        old = std::move(target);
        target = std::move(transport);
        open.store(target != nullptr);
        if (target) {
            link.lost.store(false);  // a fresh device has not hung up
            link.stalled.store(false);
        }
        old.reset();  // closed under the locks: no reader or writer uses it
        link.closing.store(false);
    }
    if (opened && link.hooks.LinkOpened) link.hooks.LinkOpened();
}

void LinkCloseTransports(Link& link) {
    if (link.hooks.TransportClosing) link.hooks.TransportClosing();
    link.closing.store(true);
    std::scoped_lock lock(link.send_mutex, link.read_mutex);
    link.serial.reset();
    link.tcp.reset();
    link.serial_open.store(false);
    link.tcp_open.store(false);
    link.lost.store(false);
    link.stalled.store(false);
    link.closing.store(false);
}

bool LinkSerialIsOpen(const Link& link) { return link.serial_open.load(); }
bool LinkTcpIsOpen(const Link& link) { return link.tcp_open.load(); }

int LinkReadDescriptor(Link& link) {
    std::lock_guard lock(link.read_mutex);
    const LinkTransport* t = link.LinkIsTcp.load() ? link.tcp.get() : link.serial.get();
    return t ? t->Descriptor() : -1;
}

void LinkRaiseDtr(Link& link) {
    std::lock_guard lock(link.send_mutex);
    if (link.serial) link.serial->RaiseDtr();
}

bool LinkSetSerialSpeed(Link& link, int speed) {
    std::lock_guard lock(link.send_mutex);
    return link.serial && link.serial->SetSpeed(speed);
}

bool LinkClaimReader(Link& link) {
    // A worker given up on reads nothing: the reader is the next job's.
    if (LinkRevoked(link.owner)) return false;
    std::lock_guard lock(link.reader_mutex);
    drop_revoked_claim(link);
    const std::thread::id me = std::this_thread::get_id();
    if (link.reader_depth > 0 && link.reader_owner != me) return false;
    link.reply_hold = false;
    if (link.reader_depth == 0) link.reader_hold = LinkBoundHold();
    link.reader_owner = me;
    ++link.reader_depth;
    return true;
}

void LinkReleaseReader(Link& link) {
    std::lock_guard lock(link.reader_mutex);
    if (link.reader_depth > 0 && link.reader_owner == std::this_thread::get_id()) {
        if (--link.reader_depth == 0) {
            link.reader_owner = std::thread::id();
            link.reader_hold = 0;
        }
    }
}

bool LinkReaderIsOther(Link& link) {
    std::lock_guard lock(link.reader_mutex);
    drop_revoked_claim(link);
    return link.reply_hold || (link.reader_depth > 0 && link.reader_owner != std::this_thread::get_id());
}

void LinkSleep(Link& link, int ms, const std::atomic<int>* abort) {
    while (ms > 0 && !stop_wanted(link, abort)) {
        const int slice = std::min(ms, kWaitSliceMs);
        sleep_ms(slice);
        ms -= slice;
    }
}

void LinkRunLater(Link& link, int ms, std::function<void()> step) {
    if (link.hooks.RunLater) {
        link.hooks.RunLater(ms, std::move(step));
        return;
    }
    LinkSleep(link, ms);
    step();
}

int WriteToDeviceSome(Link& link, const char* bytes, int count, int timeout_ms) {
    const int sent = std::max(write_some(link, bytes, count, timeout_ms), 0);
    if (count > 0 && sent == count) link.stalled.store(false);
    return sent;
}

int WriteToDevice(Link& link, const char* bytes, int count, int timeout_ms) {
    if (count <= 0) return 0;
    const int sent = write_some(link, bytes, count, link.stalled.load() ? 0 : timeout_ms);
    // Not this worker's link any more: dropped without a word, as for a
    // closed link (its job has said what happened to it).
    if (sent == kNotTheHolder) return 0;
    if (sent == count) {
        link.stalled.store(false);
        return sent;
    }
    // A closed or lost link drops its bytes without a word, as ever.
    if (LinkIsUp(link)) LinkNoteUnsent(link, count - sent);
    return sent;
}

int SendByte(Link& link, int value) {
    if (!link.serial_open.load() && !link.tcp_open.load()) return 0;
    // The low byte decides: a value such as 256 must not send a zero.
    const char byte = static_cast<char>(value & 0xFF);
    if (byte == 0) return 0;
    return WriteToDevice(link, &byte, 1);
}

int SendString(Link& link, const QString& text, int timeout_ms) {
    if (text.isEmpty()) return 0;
    const QByteArray bytes = LowBytes(text);
    return WriteToDevice(link, bytes.constData(), static_cast<int>(bytes.size()), timeout_ms);
}

bool LinkIsUp(Link& link) {
    if (link.closing.load() || link.lost.load()) return false;
    return link.LinkIsTcp.load() ? link.tcp_open.load() : link.serial_open.load();
}

void LinkNoteUnsent(Link& link, int64_t count) {
    if (count <= 0) return;
    link.unsent.fetch_add(count);
    link.stalled.store(true);
    if (link.hooks.WakePump) link.hooks.WakePump();
}

void LinkReportUnsent(Link& link) {
    const int64_t n = link.unsent.exchange(0);
    if (n <= 0) return;
    PrintStatusLine(link, SgrRed,
                    QString::fromLatin1(NotTakingDataText) + QString::number(n) +
                        QString::fromLatin1(n == 1 ? NotSentByteText : NotSentBytesText));
}

int ReadFromDevice(Link& link, char* buffer, int max) {
    // Not this worker's link any more (it was given up on): as if the link
    // were gone, so that its run ends.
    if (LinkRevoked(link.owner)) return ReadNoLink;
    if (LinkReaderIsOther(link)) return ReadNothing;
    if (link.lost.load()) return ReadNoLink;
    std::lock_guard lock(link.read_mutex);
    // Again under the lock that Revoke takes: none of the next job's
    // replies goes to it.
    if (LinkRevoked(link.owner)) return ReadNoLink;
    LinkTransport* t = link.LinkIsTcp.load() ? link.tcp.get() : link.serial.get();
    if (!t) return ReadNoLink;
    if (max <= 0) return ReadNothing;
    const int waiting = t->Poll();
    if (waiting == TransportFailed) {
        mark_lost(link);
        return ReadNoLink;
    }
    if (waiting == 0) return ReadNothing;
    const int n = t->Read(buffer, std::min(waiting, max));
    if (n == TransportFailed) {
        mark_lost(link);
        return ReadNoLink;
    }
    return n;
}

QString SendCommand(Link& link, const QString& command, int wait, const std::atomic<int>* abort) {
    return send_command(link, command, wait, abort);
}

namespace {
LinkHold console_hold(const Link& link) { return link.print_hold_console ? link.print_hold : LinkHold(); }
}  // namespace

bool LinkRefuseConsole(Link& link, const LinkHold& mine) {
    const std::optional<LinkQueue::Turn> holder = link.owner.OtherHolder(mine);
    if (!holder) return false;
    if (holder->id != link.refused_turn) {
        link.refused_turn = holder->id;
        PrintStatusLine(link, SgrRed, u' ' + LinkBusyLine(holder->name) + QStringLiteral(": not sent "));
    }
    return true;
}

void SendCommandAndPrint(Link& link, const QString& command, std::function<void()> then) {
    // A key or macro while another job holds the link would put its bytes
    // into that job's: it is not sent (a job's own steps act for it).
    if (LinkRefuseConsole(link, console_hold(link))) {
        if (then) then();
        return;
    }
    if (!link.print_hold) {
        // A job's own step goes out under the job's hold; a key's under the
        // reply keys' own, kept until the last reply is printed.
        if (const LinkHold acting = link.owner.Acting(); acting && link.owner.Holds(acting)) {
            link.print_hold = acting;
        } else {
            link.owner.Take(LinkJob::ReplyKey, QStringLiteral("a key's reply"), [&link](LinkHold hold) {
                link.print_hold = std::move(hold);
                link.print_hold_console = true;
            });
        }
    }
    link.print_steps.push_back({command, std::move(then), false, {}});
    next_print_step(link);
}

void LinkDropPrintSteps(Link& link) {
    link.print_steps.clear();
    link.print_waiting = false;
    ++link.print_generation;
    release_print_hold(link);
    std::lock_guard lock(link.reader_mutex);
    link.reply_hold = false;
}

bool SendTypedKeys(Link& link, const QByteArray& keys) {
    if (keys.isEmpty()) return true;
    // Typed into another job's bytes they would break it: they are dropped.
    if (LinkRefuseConsole(link, console_hold(link))) return false;
    // A step not sent yet is ahead of these keys: they follow it.
    const size_t sent = link.print_waiting ? 1 : 0;
    if (link.print_steps.size() > sent) {
        LinkPrintStep step;
        step.typed = true;
        step.keys = keys;
        link.print_steps.push_back(std::move(step));
        return true;
    }
    WriteToDevice(link, keys.constData(), static_cast<int>(keys.size()));
    return true;
}

void PrintStatusLine(Link& link, const char* sgr, const QString& text) {
    if (link.hooks.WriteToTerminal) link.hooks.WriteToTerminal(QString::fromLatin1(sgr));
    if (link.hooks.PrintTerminalLine) link.hooks.PrintTerminalLine(text);
    if (link.hooks.WriteToTerminal) link.hooks.WriteToTerminal(QString::fromLatin1(SgrNormal));
}

void ReportLinkChange(Link& link, const QString& text) {
    if (link.hooks.LinkChanged) link.hooks.LinkChanged(text.trimmed());
}
