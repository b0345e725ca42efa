// Waiting for the board's next byte without polling on a timer, for readers
// that answer each byte as soon as it comes (the program upload's echo wait).
#include "link/link.h"

#include <algorithm>

#include "platform/clock.h"

namespace {
// Short enough that a close of the link never waits long for the read lock.
constexpr int kWaitReadableSliceMs = 20;
}  // namespace

void LinkWaitReadable(Link& link, int ms) {
    if (ms <= 0) return;
    const int slice = std::min(ms, kWaitReadableSliceMs);
    if (LinkReaderIsOther(link) || link.closing.load() || link.lost.load()) {
        LinkSleep(link, slice);
        return;
    }
    std::lock_guard lock(link.read_mutex);
    LinkTransport* t = link.LinkIsTcp.load() ? link.tcp.get() : link.serial.get();
    if (!t) return;
    t->WaitReadable(slice);
}

bool WaitForDeviceInput(Link& link, int timeout_ms, const std::atomic<int>* abort) {
    const int64_t end = clock_ms() + std::max(0, timeout_ms);
    for (;;) {
        if (link.closing.load() || link.lost.load() || (abort && abort->load())) return true;
        const int64_t left = end - clock_ms();
        if (left <= 0) return false;
        std::lock_guard lock(link.read_mutex);
        LinkTransport* t = link.LinkIsTcp.load() ? link.tcp.get() : link.serial.get();
        if (!t) return true;  // the read that follows reports the missing link
        t->WaitReadable(static_cast<int>(std::min<int64_t>(left, kWaitReadableSliceMs)));
        if (t->Poll() != 0) return true;  // bytes, or a failure the next read reports
    }
}

void DrainToDevice(Link& link, int timeout_ms) {
    if (link.LinkIsTcp.load()) return;
    std::lock_guard lock(link.send_mutex);
    if (link.serial) link.serial->Drain(timeout_ms);
}
