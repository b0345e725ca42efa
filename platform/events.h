#pragma once
// The program's one event queue. Every source (control signals, menu items,
// timer ticks, drops, window moves, posts from worker threads) becomes a
// ShellEvent in one FIFO, drained one event at a time on the GUI thread.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "platform/threads.h"

// Event codes of the platform's vocabulary.
constexpr int EventControl = 13100;
constexpr int EventMenuItem = 13101;
constexpr int EventDropOnWindow = 13105;
constexpr int EventDropOnControl = 13106;
constexpr int EventTimerTick = 13110;
constexpr int EventCloseRequest = 13116;
constexpr int EventWindowMoved = 13117;
constexpr int EventWindowSized = 13118;
constexpr int EventRightButtonDown = 516;
// A worker asks the GUI thread to run a call for it (RunOnGuiThread).
constexpr int EventGuiCall = 65600;

// Control event types.
constexpr int NotifyClick = 0;
constexpr int NotifyRightClick = 1;
constexpr int NotifyDoubleClick = 2;
constexpr int NotifyChange = 768;
constexpr int NotifyFocus = 14000;
constexpr int NotifyLostFocus = 14001;
constexpr int NotifyMouseMove = 65539;
constexpr int NotifyLeftDown = 65540;
constexpr int NotifyLeftUp = 65541;
constexpr int NotifyKeyDown = 65547;
constexpr int NotifyChar = 65549;

// Releases a worker's semaphore exactly once, when the last copy of the event
// carrying it is gone: after the handler ran, or when the event was dropped.
class EventRelease {
public:
    explicit EventRelease(std::shared_ptr<Semaphore> s) : sem_(std::move(s)) {}
    ~EventRelease() {
        if (sem_) sem_->signal();
    }
    EventRelease(const EventRelease&) = delete;
    EventRelease& operator=(const EventRelease&) = delete;

private:
    std::shared_ptr<Semaphore> sem_;
};

struct ShellEvent {
    int window = 0;
    int code = 0;
    int object = 0;
    int type = 0;
    // Input details of canvas events, captured when the event happened
    // (mouse position in pixels, buttons held: 1 left + 2 right, the key's
    // Windows key number, modifiers: 1 Shift, 2 Alt, 4 Ctrl, the character).
    int x = 0;
    int y = 0;
    int buttons = 0;
    int key = 0;
    int modifiers = 0;
    char16_t character = 0;
    // A scroll bar's position when the user moved it: the program may set
    // the bar again before the event is handled.
    int value = 0;
    // Payload travels inside the event, never in a shared record.
    QByteArray data;
    QString text;
    QStringList files;
    // EventGuiCall: what the GUI thread runs for the worker.
    std::function<void()> call;
    std::shared_ptr<EventRelease> release;
    // A worker's progress line: a later one of the same window, code and
    // object (one job) takes its place while it is still queued.
    bool progress = false;
};

class EventQueue {
public:
    // Thread-safe. Wakes the drain. A progress event whose job still has a
    // progress event queued replaces that one's text and type in place, so
    // a drain that is behind finds at most one per job and only the latest.
    void post(ShellEvent e);
    // A timer tick; dropped while a tick of the same timer is still queued.
    void post_tick(int window, int timer);
    // Removes a queued tick of this timer (the timer was removed or restarted).
    void cancel_tick(int window, int timer);
    bool take(ShellEvent& out);
    // Drops everything queued (their semaphores are released).
    void clear();
    size_t size() const;
    // True while a tick of this timer waits in the queue.
    bool tick_pending(int window, int timer) const;
    // Called (from any thread) after each post; set by the loop.
    void set_waker(std::function<void()> waker);

private:
    mutable std::mutex mutex_;
    std::deque<ShellEvent> queue_;
    std::set<std::pair<int, int>> pending_ticks_;
    std::function<void()> waker_;
};

EventQueue& event_queue();

// Posts an event from any thread. When `release` is given, it is signalled
// once the main loop has handled or dropped the event.
void event_post_typed(int window, int code, int object, int type, QByteArray data = {},
                      QString text = {}, std::shared_ptr<Semaphore> release = nullptr);

// Posts a worker's progress line ("Sent: 10/40 ...") from any thread without
// waiting. While the main loop is behind, a progress line of the same window,
// code and object still queued is replaced by this one; every other event
// (the lines that must all appear, the end events) is queued as it comes.
void event_post_progress(int window, int code, int object, int type, QString text);

// From a worker: has the main loop (window 0) run `call` in its turn, after
// everything posted before it, without waiting for it.
void PostGuiCall(std::function<void()> call);

// From a worker: has the main loop (window 0) run `call` and waits until it
// has run or the event was dropped. Gives up early, returning false, when
// *abort becomes non-zero; the call may then still run later, so it must
// hold what it touches by value or shared_ptr.
bool RunOnGuiThread(std::function<void()> call, const std::atomic<int>* abort);
