// Waiting for the board's next byte without polling on a timer, for readers
// that answer each byte as soon as it comes (the program upload's echo wait).
#include "link/link.h"

#include <algorithm>

#include <poll.h>

#include "platform/clock.h"

namespace {
// Short enough that a close of the link never waits long for a waiter.
constexpr int kWaitReadableSliceMs = 20;

// Waits on the link's descriptor itself, without the read lock: nobody who
// reads or closes the link waits behind this wait, and the poll wakes the
// moment a byte comes. The descriptor may be closed meanwhile; the poll then
// ends at once or at the slice's end, and the read that follows takes the
// lock and finds the link gone. A transport with no descriptor (a stand-in)
// is asked under the lock.
void WaitOnLink(Link& link, int ms) {
    const int fd = LinkReadDescriptor(link);
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, ms);
        return;
    }
    std::lock_guard lock(link.read_mutex);
    LinkTransport* t = link.LinkIsTcp.load() ? link.tcp.get() : link.serial.get();
    if (t) t->WaitReadable(ms);
}

}  // namespace

void LinkWaitReadable(Link& link, int ms) {
    if (ms <= 0) return;
    const int slice = std::min(ms, kWaitReadableSliceMs);
    if (LinkReaderIsOther(link) || link.closing.load() || link.lost.load()) {
        LinkSleep(link, slice);
        return;
    }
    WaitOnLink(link, slice);
}

bool WaitForDeviceInput(Link& link, int timeout_ms, const std::atomic<int>* abort) {
    const int64_t end = clock_ms() + std::max(0, timeout_ms);
    for (;;) {
        // A worker given up on: its next read finds no link.
        if (link.closing.load() || link.lost.load() || (abort && abort->load()) || LinkRevoked(link.owner))
            return true;
        const int64_t left = end - clock_ms();
        if (left <= 0) return false;
        WaitOnLink(link, static_cast<int>(std::min<int64_t>(left, kWaitReadableSliceMs)));
        std::lock_guard lock(link.read_mutex);
        LinkTransport* t = link.LinkIsTcp.load() ? link.tcp.get() : link.serial.get();
        if (!t) return true;  // the read that follows reports the missing link
        if (t->Poll() != 0) return true;  // bytes, or a failure the next read reports
    }
}

void DrainToDevice(Link& link, int timeout_ms) {
    if (link.LinkIsTcp.load()) return;
    std::lock_guard lock(link.send_mutex);
    if (link.serial) link.serial->Drain(timeout_ms);
}
