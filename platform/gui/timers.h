#pragma once
// Numbered timers on the program's windows. A tick becomes an EventTimerTick
// event (object = timer number); while one tick of a timer waits in the
// queue, further ticks of that timer are dropped. Timers repeat until
// removed; a one-shot timer is removed by its handler in its first tick.
// Arming a timer that is already armed restarts it. GUI thread only.
#include <functional>

void timer_add(int window, int timer, int interval_ms);
void timer_remove(int window, int timer);
bool timer_armed(int window, int timer);
int timer_interval(int window, int timer);
void timer_remove_all();

// A descriptor watched by Qt's loop: `ready` runs on the GUI thread each time
// `fd` is readable (with `priority`: each time poll(2) shows POLLPRI on it).
// It runs straight from Qt's loop, not through the event queue, so it only
// takes what made the descriptor ready (it must not block) and arms a
// timer, whose tick is then handled in order like any other. One watch per
// descriptor (adding another replaces it); remove it before the descriptor
// is closed. Removing is safe from the watch's own `ready`.
void fd_watch_add(int fd, bool priority, std::function<void()> ready);
void fd_watch_remove(int fd);
