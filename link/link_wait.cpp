// Waiting for the board's next byte without polling on a timer, for readers
// that answer each byte as soon as it comes (the program upload's echo wait).
#include "link/link.h"

#include <algorithm>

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
