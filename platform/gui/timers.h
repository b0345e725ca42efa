#pragma once
// Numbered timers on the program's windows. A tick becomes an EventTimerTick
// event (object = timer number); while one tick of a timer waits in the
// queue, further ticks of that timer are dropped. Timers repeat until
// removed; a one-shot timer is removed by its handler in its first tick.
// Arming a timer that is already armed restarts it. GUI thread only.
void timer_add(int window, int timer, int interval_ms);
void timer_remove(int window, int timer);
bool timer_armed(int window, int timer);
int timer_interval(int window, int timer);
void timer_remove_all();
