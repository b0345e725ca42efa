/*
 * Implements the program's single queue. Posts from any thread change the deque under one mutex
 * and call the waker after the mutex is released; the GUI thread takes events from the front. A
 * job's progress events replace one another in place. Timer ticks are limited to one per timer
 * through a set of (window, timer) pairs, which take, cancel_tick and clear keep in step with the
 * queue. Replaced or dropped events are destroyed outside the lock, because an EventRelease inside
 * them may signal a waiting worker.
 */
#include "platform/events.h"

void EventQueue::post(ShellEvent e) {
    std::function<void()> waker;
    // If a queued progress event is swapped out, this is where it ends up, so its destructor runs
    // after the lock is gone.
    ShellEvent replaced;  // destroyed outside the lock
    {
        std::lock_guard lock(mutex_);
        waker = waker_;
        if (e.progress) {
            // At most one per job is queued, usually near the end.
            for (auto it = queue_.rbegin(); it != queue_.rend(); ++it) {
                // Searching from the back finds the job's queued line quickly. The new event takes
                // that line's slot, so the job keeps its place in the FIFO.
                if (it->progress && it->window == e.window && it->code == e.code && it->object == e.object) {
                    replaced = std::exchange(*it, std::move(e));
                    break;
                }
            }
        }
        // replaced.progress is true only when a swap happened; otherwise the event goes to the
        // back.
        if (!replaced.progress) queue_.push_back(std::move(e));
    }
    if (waker) waker();
}

void EventQueue::post_tick(int window, int timer) {
    std::function<void()> waker;
    {
        std::lock_guard lock(mutex_);
        // While this pair is in the set, a tick of this timer is already queued, so a second one
        // is dropped and the drain is not woken.
        if (!pending_ticks_.insert({window, timer}).second) return;
        ShellEvent e;
        e.window = window;
        e.code = EventTimerTick;
        e.object = timer;
        queue_.push_back(std::move(e));
        waker = waker_;
    }
    if (waker) waker();
}

void EventQueue::cancel_tick(int window, int timer) {
    std::lock_guard lock(mutex_);
    // The set guarantees at most one queued tick per timer, so removing the first match is enough.
    if (!pending_ticks_.erase({window, timer})) return;
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->code == EventTimerTick && it->window == window && it->object == timer) {
            queue_.erase(it);
            return;
        }
    }
}

bool EventQueue::take(ShellEvent& out) {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return false;
    out = std::move(queue_.front());
    queue_.pop_front();
    // Clearing the pair lets post_tick queue this timer's next tick.
    if (out.code == EventTimerTick) pending_ticks_.erase({out.window, out.object});
    return true;
}

void EventQueue::clear() {
    // Everything in the queue moves here and is destroyed when the function returns.
    std::deque<ShellEvent> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(queue_);
        pending_ticks_.clear();
    }
    // Destroyed outside the lock: releasing a semaphore may wake a worker
    // that posts again at once.
}

bool EventQueue::tick_pending(int window, int timer) const {
    std::lock_guard lock(mutex_);
    return pending_ticks_.count({window, timer}) != 0;
}

size_t EventQueue::size() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void EventQueue::set_waker(std::function<void()> waker) {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
}

EventQueue& event_queue() {
    // Never destroyed: a thread left blocked in a system call (a check of a
    // hung mount) may still post after main() has returned.
    static EventQueue* q = new EventQueue;
    return *q;
}

void event_post_typed(int window, int code, int object, int type, QByteArray data, QString text,
                      std::shared_ptr<Semaphore> release) {
    ShellEvent e;
    e.window = window;
    e.code = code;
    e.object = object;
    e.type = type;
    e.data = std::move(data);
    e.text = std::move(text);
    if (release) e.release = std::make_shared<EventRelease>(std::move(release));
    event_queue().post(std::move(e));
}

void event_post_progress(int window, int code, int object, int type, QString text) {
    ShellEvent e;
    e.window = window;
    e.code = code;
    e.object = object;
    e.type = type;
    e.text = std::move(text);
    e.progress = true;
    event_queue().post(std::move(e));
}

void PostGuiCall(std::function<void()> call) {
    ShellEvent e;
    e.code = EventGuiCall;
    e.call = std::move(call);
    event_queue().post(std::move(e));
}

bool RunOnGuiThread(std::function<void()> call, const std::atomic<int>* abort) {
    auto done = std::make_shared<Semaphore>();
    ShellEvent e;
    e.code = EventGuiCall;
    e.call = std::move(call);
    // The semaphore is signalled when this event is destroyed, either after the handler ran or
    // when clear drops it, so the wait below cannot outlast the event.
    e.release = std::make_shared<EventRelease>(done);
    event_queue().post(std::move(e));
    return done->wait(-1, abort);
}
