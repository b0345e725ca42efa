#include "platform/gui/event_loop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

#include "platform/thread_checker.h"

namespace {
DispatchFunction g_dispatch;
std::atomic<bool> g_scheduled{false};
std::atomic<bool> g_quit{false};
bool g_draining = false;
std::atomic<int64_t> g_longest_ms{0};
QString g_longest_event;  // GUI thread only

int64_t steady_ns() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

// Nanoseconds this thread has so far spent on a processor or queued for one,
// from the kernel's scheduler statistics; -1 where the kernel keeps none.
// What a handler's time holds beyond that, it spent blocked: waiting on a
// device, a socket, a file, a lock or a sleep.
int64_t thread_scheduled_ns() {
    static thread_local int fd = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buf[96];
    const ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return -1;
    buf[n] = 0;
    unsigned long long on_cpu = 0, queued = 0;
    if (std::sscanf(buf, "%llu %llu", &on_cpu, &queued) != 2) return -1;
    return static_cast<int64_t>(on_cpu + queued);
}

// Receives the wake-ups on the GUI thread. A wake-up is a plain QEvent
// rather than a queued functor, so the worker can mark its hand-off after
// building it: Qt orders the post and the delivery with a lock of its own,
// which a ThreadSanitizer build cannot see, and a functor's slot object is
// built inside Qt's call, where no mark of ours fits.
std::atomic<uint64_t> g_wakeups{0};

class Drainer : public QObject {
public:
    static QEvent::Type Type() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    bool event(QEvent* e) override {
        g_wakeups.load(std::memory_order_acquire);  // pairs with the post's mark
        if (e->type() != Type()) return QObject::event(e);
        event_loop_drain();
        return true;
    }
};
std::atomic<Drainer*> g_drainer{nullptr};

void schedule_drain() {
    if (g_scheduled.exchange(true)) return;
    Drainer* drainer = g_drainer.load();
    if (!drainer || !QCoreApplication::instance()) {
        g_scheduled = false;
        return;
    }
    auto* wakeup = new QEvent(Drainer::Type());
    g_wakeups.fetch_add(1, std::memory_order_release);  // the event is built before it is handed over
    // Qt appends it to the GUI thread's posted-event list under that list's
    // own lock, which the thread checker cannot see.
    QtGuardedCall guarded;
    QCoreApplication::postEvent(drainer, wakeup);
}
}  // namespace

void event_loop_install(DispatchFunction dispatch) {
    // Made on the GUI thread, so the wake-ups are handled there; it lives as
    // long as the program.
    static Drainer* const drainer = [] {
        Drainer::Type();
        return new Drainer;
    }();
    g_drainer = drainer;
    g_dispatch = std::move(dispatch);
    g_quit = false;
    event_queue().set_waker(schedule_drain);
    if (event_queue().size() > 0) schedule_drain();
}

void event_loop_drain() {
    g_scheduled = false;
    if (g_draining) return;
    g_draining = true;
    ShellEvent e;
    while (!g_quit && event_queue().take(e)) {
        const int64_t start = steady_ns();
        const int64_t scheduled = thread_scheduled_ns();
        if (g_dispatch) g_dispatch(e);
        int64_t took = steady_ns() - start;
        const int64_t scheduled_end = scheduled < 0 ? -1 : thread_scheduled_ns();
        if (scheduled_end >= 0) took = std::max<int64_t>(0, took - (scheduled_end - scheduled));
        took /= 1000000;
        if (took > g_longest_ms.load()) {
            g_longest_ms.store(took);
            g_longest_event = QStringLiteral("window %1 code %2 object %3 type %4")
                                  .arg(e.window)
                                  .arg(e.code)
                                  .arg(e.object)
                                  .arg(e.type);
        }
        e = ShellEvent();  // releases the event's semaphore now, not at the next take
    }
    g_draining = false;
}

void event_loop_quit() {
    g_quit = true;
    event_queue().clear();
    if (QCoreApplication::instance()) QCoreApplication::exit(0);
}

bool event_loop_quitting() { return g_quit; }

bool event_loop_in_handler() { return g_draining; }

void event_loop_reset() {
    event_queue().set_waker(nullptr);
    event_queue().clear();
    g_dispatch = nullptr;
    g_quit = false;
    g_scheduled = false;
}

int64_t event_loop_longest_handler_ms() { return g_longest_ms.load(); }

QString event_loop_longest_handler_event() { return g_longest_event; }

void event_loop_reset_longest_handler() {
    g_longest_ms.store(0);
    g_longest_event.clear();
}
