#pragma once
// A probe for the waits on the board that could stand the window still: while
// one runs, no handler of the event loop waits long, a second start (`velk
// FILE`) is acknowledged during the wait, Abort ends the wait and says so,
// and the link still works after. Each case says how its wait begins, how to
// tell that it runs, how it is stopped and what the stop prints.
#include <QString>

#include <functional>

struct WaitCase {
    // Begins the wait, as the user does (a button, a menu item).
    std::function<void()> start{};
    // True while the wait is under way.
    std::function<bool()> waiting{};
    // Abort is pressed once this holds (default: as soon as a second start
    // was acknowledged during the wait).
    std::function<bool()> abortWhen{};
    // Stops the wait, as the user does (default: the file manager's "Abort").
    std::function<void()> abort{};
    // The line the program prints when Abort ended the wait (not a time-out
    // or the board giving up).
    QString abortedSays{};
    // After it: the link still carries a command and its answer (default:
    // CommandAnswered).
    std::function<bool()> linkWorks{};
};

// Runs the case and fails the current test (GoogleTest) on what it finds:
// - a handler of the event loop waited 500 ms or more (the window stood
//   still), as the loop records it: time spent computing or queued for a
//   processor on a busy machine is not waiting and is left out;
// - a second start during the wait was not acknowledged (its exit status is
//   not 0), or only once the wait was over;
// - Abort did not end the wait, or the wait ended without saying Abort
//   ended it;
// - the link did not work after.
// How long Abort took is printed: Abort is looked at by every wait of a
// worker at least every tenth of a second, which is what keeps it short.
// This process answers other starts for the probe's time, under a runtime
// folder of its own; the second start is the real program.
void ProbeWait(const WaitCase& c);

// The default link check: the board answers "PRINT 1234+4321".
bool CommandAnswered();

// Limits the probe holds a wait to.
constexpr int kProbeStandStillMs = 500;
