/*
 * Owns QTimers keyed by window and timer number and QSocketNotifiers keyed by descriptor. Timeouts
 * become ticks on the event queue, and a ready descriptor calls its function directly. timer_add
 * reuses an existing timer, so a second call only restarts it with the new interval.
 */
#include "platform/gui/timers.h"

#include <QSocketNotifier>
#include <QTimer>

#include <map>
#include <memory>

#include "platform/events.h"

namespace {
std::map<std::pair<int, int>, std::unique_ptr<QTimer>>& timers() {
    static std::map<std::pair<int, int>, std::unique_ptr<QTimer>> t;
    return t;
}
std::map<int, std::unique_ptr<QSocketNotifier>>& fd_watches() {
    static std::map<int, std::unique_ptr<QSocketNotifier>> w;
    return w;
}
}  // namespace

void timer_add(int window, int timer, int interval_ms) {
    // operator[] creates an empty slot, so the timeout is connected once per timer and a re-add
    // never doubles its ticks.
    auto& slot = timers()[{window, timer}];
    if (!slot) {
        slot = std::make_unique<QTimer>();
        slot->setTimerType(Qt::PreciseTimer);
        QObject::connect(slot.get(), &QTimer::timeout,
                         [window, timer] { event_queue().post_tick(window, timer); });
    }
    // Drops a tick queued under the old interval, so it is not delivered after the restart.
    event_queue().cancel_tick(window, timer);
    // A negative interval becomes 0 ms, which fires again whenever Qt's loop has nothing else
    // pending.
    slot->start(interval_ms < 0 ? 0 : interval_ms);
}

void timer_remove(int window, int timer) {
    // Erasing destroys the QTimer, which stops it.
    timers().erase({window, timer});
    event_queue().cancel_tick(window, timer);
}

bool timer_armed(int window, int timer) {
    auto it = timers().find({window, timer});
    return it != timers().end() && it->second->isActive();
}

int timer_interval(int window, int timer) {
    auto it = timers().find({window, timer});
    return it == timers().end() ? -1 : it->second->interval();
}

void timer_remove_all() { timers().clear(); }

void fd_watch_add(int fd, bool priority, std::function<void()> ready) {
    if (fd < 0) return;
    fd_watch_remove(fd);
    // A priority watch waits for exceptional conditions on the descriptor instead of readable
    // data. Any earlier watch on the same descriptor was removed just above.
    auto notifier = std::make_unique<QSocketNotifier>(fd, priority ? QSocketNotifier::Exception : QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [ready = std::move(ready)] { ready(); });
    fd_watches()[fd] = std::move(notifier);
}

void fd_watch_remove(int fd) {
    auto it = fd_watches().find(fd);
    if (it == fd_watches().end()) return;
    // The watch may be removed from its own `ready`: it stops at once (the
    // descriptor may be closed next) and is deleted once its signal is done.
    it->second->setEnabled(false);
    // release() hands the notifier to deferred deletion, so it is not destroyed while its own
    // activated signal is still running.
    it->second.release()->deleteLater();
    fd_watches().erase(it);
}
