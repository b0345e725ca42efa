#pragma once
// A probe for the waits on the board that could stand the window still: while
// one runs, no handler of the event loop holds it for long, a second start
// (`velk FILE`) is acknowledged at once, Abort ends the wait within a second
// and the link still works after. Each case says how its wait begins, how to
// tell that it runs, and how it is stopped.
#include <QString>

#include <functional>

struct WaitCase {
    // Begins the wait, as the user does (a button, a menu item).
    std::function<void()> start;
    // True while the wait is under way.
    std::function<bool()> waiting;
    // Abort is pressed once this holds (default: as soon as a second start
    // was acknowledged during the wait).
    std::function<bool()> abortWhen;
    // Stops the wait, as the user does (default: the file manager's "Abort").
    std::function<void()> abort;
    // After it: the link still carries a command and its answer (default:
    // CommandAnswered).
    std::function<bool()> linkWorks;
};

// Runs the case and fails the current test (GoogleTest) on what it finds:
// - the longest handler of the event loop, as the loop records it, was 500
//   ms or more (the window stood still);
// - a second start during the wait was not acknowledged (its exit status is
//   not 0), or only once the wait was over;
// - Abort did not end the wait within a second;
// - the link did not work after.
// This process answers other starts for the probe's time, under a runtime
// folder of its own; the second start is the real program.
void ProbeWait(const WaitCase& c);

// The default link check: the board answers "PRINT 1234+4321".
bool CommandAnswered();

// Limits the probe holds a wait to.
constexpr int kProbeStandStillMs = 500;
constexpr int kProbeAbortMs = 1000;
