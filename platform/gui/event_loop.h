#pragma once
// The program's event loop on top of Qt's: every queued ShellEvent is handed
// to one dispatch function, one at a time, on the GUI thread.
#include <QString>

#include <cstdint>
#include <functional>

#include "platform/events.h"

using DispatchFunction = std::function<void(const ShellEvent&)>;

// Connects the event queue to Qt's loop. Needs a QCoreApplication.
void event_loop_install(DispatchFunction dispatch);
// Dispatches what is queued. Not re-entrant: while a handler shows a modal
// dialog or a pop-up menu, new events are only queued.
void event_loop_drain();
// Ends the loop: drops every queued event and leaves QCoreApplication::exec().
void event_loop_quit();
bool event_loop_quitting();
// True while a dispatched event is being handled: events queued meanwhile
// wait for the handler to return.
bool event_loop_in_handler();
// For tests: forget the quit request and the dispatch function.
void event_loop_reset();

// The longest time one handler held the loop waiting, in milliseconds, since
// the last reset: how long the window stood still on a board, a socket, a
// file, a lock or a sleep at most. Time the handler computed, or waited for
// a processor on a busy machine, is left out where the kernel tells it (on
// Linux it does); elsewhere the whole time of the handler counts. Handlers
// are timed on the monotonic clock of the machine, never the program's
// (virtual) clock.
int64_t event_loop_longest_handler_ms();
// Which event that handler had: "window W code C object O type T".
QString event_loop_longest_handler_event();
void event_loop_reset_longest_handler();
