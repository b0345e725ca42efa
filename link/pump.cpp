#include "link/pump.h"

#include "link/codec.h"
#include "link/connect.h"
#include "link/link.h"

#include <algorithm>
#include <cstring>

int PumpReadLimit(int64_t pending, int comms_buffer_size, int read_chunk_size) {
    const int64_t room = static_cast<int64_t>(comms_buffer_size) - 1 - pending;
    return static_cast<int>(std::clamp<int64_t>(room, 0, std::max(read_chunk_size, 0)));
}

bool PumpDefers(int read_count, int64_t pending_after, int comms_buffer_size) {
    return read_count >= PumpDeferMin && pending_after + read_count < comms_buffer_size;
}

int PumpHandOverSize(int64_t pending) {
    return static_cast<int>(std::clamp<int64_t>(pending, 0, PumpHandOverMax));
}

void PumpPause(Link& link) { link.PumpPaused.fetch_add(1); }

void PumpResume(Link& link) {
    int owners = link.PumpPaused.load();
    // Never below zero: a resume without its pause must not pause the next owner's run.
    while (owners > 0 && !link.PumpPaused.compare_exchange_weak(owners, owners - 1)) {
    }
}

void PumpTick(Link& link) {
    // A hang-up seen by any reader is acted on here, on the GUI thread.
    LinkCheckLost(link);
    // So is what a send could not get out, whichever thread sent it.
    LinkReportUnsent(link);
    link.pump.QuietTick = false;
    if (link.PumpPaused.load()) return;

    // While a job holds the link, the board's bytes are the job's (a paste
    // and the reply keys only write: the terminal shows what comes back).
    if (link.owner.PumpMayRead() && !LinkReaderIsOther(link)) {
        ReceivePump& p = link.pump;
        const int comms = link.CommsBufferSize.load();
        // A tty read returns what its line buffer holds (about 4 KB), so the
        // tick reads again while bytes wait, up to ReadChunkSize in all. The
        // driver refills that buffer a moment after each read: after a
        // burst's read the tick waits that moment (PumpRefillWaitMs at most)
        // before it takes the silence for the burst's end.
        int n = 0;
        int last = ReadNothing;
        bool tried = false;
        for (;;) {
            const int limit = PumpReadLimit(p.PendingReceiveCount, comms, p.ReadChunkSize - n);
            if (limit <= 0) break;
            const bool burst = tried && last >= PumpDeferMin;
            tried = true;
            last = ReadFromDevice(link, p.ReceiveBuffer.data(), limit);
            if (last == ReadNothing && burst) {
                LinkWaitReadable(link, PumpRefillWaitMs);
                last = ReadFromDevice(link, p.ReceiveBuffer.data(), limit);
            }
            if (last <= 0) break;
            std::memcpy(p.PendingReceive.data() + p.PendingReceiveCount, p.ReceiveBuffer.data(),
                        static_cast<size_t>(last));
            p.PendingReceiveCount += last;
            n += last;
        }
        p.QuietTick = tried && n == 0 && last == ReadNothing && p.PendingReceiveCount == 0 && !link.lost.load() &&
                      link.unsent.load() == 0;
        if (!(n > 0 && PumpDefers(n, p.PendingReceiveCount, comms))) {
            // What the tick read is handed on in chunks of PumpHandOverMax,
            // each routed as a chunk of its own; the listing step runs
            // between them as it does after each tick.
            int handed = 0;
            int m = 0;
            while (handed < std::max(p.ReadChunkSize, PumpHandOverMax) &&
                   (m = PumpHandOverSize(p.PendingReceiveCount)) > 0) {
                if (handed > 0 && link.hooks.ListingHandOver) link.hooks.ListingHandOver();
                std::memcpy(p.HandOver.data(), p.PendingReceive.data(), static_cast<size_t>(m));
                p.HandOver[m] = 0;
                p.HandOver[m + 1] = 0;
                p.PendingReceiveCount -= m;
                std::memmove(p.PendingReceive.data(), p.PendingReceive.data() + m,
                             static_cast<size_t>(p.PendingReceiveCount));
                if (link.DebugMode.load() && link.hooks.AppendDebugLog) {
                    link.hooks.AppendDebugLog(QStringLiteral("Bytes rec = ") + QString::number(m));
                    link.hooks.AppendDebugLog(HexBytesLine(p.HandOver.data(), m));
                }
                RouteDeviceData(link, p.HandOver.data(), m);
                handed += m;
            }
        }
    }
    if (link.hooks.ListingHandOver) link.hooks.ListingHandOver();
}

bool PumpQuiet(const Link& link) { return link.pump.QuietTick; }

bool PumpIdle(Link& link) {
    return !LinkSerialIsOpen(link) && !LinkTcpIsOpen(link) && !link.lost.load() && link.unsent.load() == 0 &&
           link.pump.PendingReceiveCount == 0;
}

void RouteDeviceData(Link& link, const char* bytes, int count) {
    if (count <= 0) return;
    const LinkHooks& h = link.hooks;
    auto to_client = [&] {
        if (h.DataClientConnected && h.DataClientConnected() && h.SendToDataClient)
            h.SendToDataClient(QByteArray(bytes, count));
    };
    const int mode = link.VtMode.load();
    switch (mode) {
    case VtModeTerminal:
        if (link.TelnetCheckPending.exchange(0) && TelnetDetect(bytes, count)) {
            link.TelnetMode.store(1);
            WriteToDevice(link, TelnetReply().constData(), TelnetReplySize);
        }
        if (!h.WriteToTerminal) return;
        // The negotiation the link answers is no text for the terminal, its
        // capture or a saved copy.
        if (link.TelnetMode.load())
            h.WriteToTerminal(TelnetStripCommands(link.pump.TelnetIn, bytes, count));
        else
            h.WriteToTerminal(TelnetFilter(bytes, count));
        return;
    case VtModeExternalHelper:
        to_client();
        return;
    case VtModeMonitor:
    case VtModeHexMonitor:
        to_client();
        if (h.WriteToTerminal) h.WriteToTerminal(QString::fromLatin1(SgrNormal));
        if (mode == VtModeMonitor) {
            if (h.ShowMonitorBytes) h.ShowMonitorBytes(bytes, count);
        } else if (h.ShowHexMonitorBytes) {
            h.ShowHexMonitorBytes(bytes, count);
        }
        return;
    default:
        return;  // File Manager: it reads the link itself
    }
}

void TelnetWindowEnded(Link& link) { link.TelnetCheckPending.store(0); }
