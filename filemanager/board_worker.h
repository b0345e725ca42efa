#pragma once
// The board list's worker, shared by the board list's own files: what a job
// of the worker does, what it brings back, and the one job that may run.
#include <QString>
#include <QStringList>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>

#include "filemanager/board_list.h"
#include "filemanager/board_listing.h"
#include "link/link_owner.h"

// How often the worker looks at the link while it waits for a list.
constexpr int BoardPollMs = 50;

// What the worker does, fixed on the GUI thread before it starts.
struct CollectPlan {
    BoardWork first;        // run first (a button's commands, the opening's)
    QStringList before;     // commands sent first (Tx line ending added), 200 ms apart
    bool preamble = false;  // the refresh's two empty commands, Ctrl+C and its pause
    int settleMs = 0;       // the pause after that Ctrl+C
    bool collect = true;    // false: the preamble only (a program view without flash)
    int afterMs = 0;        // a pause once the list came
    bool send = false;      // send the command first (else the caller has sent it)
    QString command;
    QString tx;
    int chunk = 1;
    ListingLimits limits;
    bool endsAtPrompt = false;  // a list: the prompt after the reply ends it
};

struct CollectResult {
    bool collected = false;
    bool otherReader = false;  // a transfer took the link first
    bool aborted = false;
    bool linkLost = false;
    bool timeLimit = false;
    ListingCollector::End end = ListingCollector::End::Running;
    bool endsWithPrompt = false;
    QString text;
    QStringList timeouts;  // "Timeout N" lines
};

using CollectFinish = std::function<void(const CollectResult&)>;

// A job asked for while another ran. `cancelled` is set for a hand-over
// that Abort may drop: it says so when that happens.
struct NextJob {
    std::function<void()> start;
    std::function<void()> cancelled;
    bool closing = false;  // the window's closing command: a shutdown sends it
};

// The one job of the worker that may run (GUI thread only).
struct Collection {
    int thread = 0;
    std::shared_ptr<std::atomic<int>> abort;
    bool pumpPaused = false;  // a PumpPause to give back when it ends
    bool commands = false;    // commands or a step others follow: never cut short, others wait for it
    bool again = false;       // a refresh was asked for while it ran
    bool closing = false;     // the window's closing command: a shutdown waits for it, never aborts it
    std::deque<NextJob> next;  // jobs asked for while it ran, in order
    int generation = 0;       // which start a result belongs to
    // Its hold on the link, kept until its result is shown and the jobs that
    // follow it have started (they act for it); the worker has a copy.
    LinkHold hold;
};
Collection& Run();

// The bounds of a list read (SetBoardListLimits).
ListingLimits& Limits();

// Starts the worker; its result comes back through the event queue to
// `finish` on the GUI thread. `pumpPaused`: the caller paused the pump, and
// the end of the collection resumes it.
// `commands`: the job is never cut short by another one (only Abort stops it);
// a button's commands wait for it.
void StartCollection(CollectPlan plan, bool pumpPaused, CollectFinish finish, bool commands = false);
// The jobs asked for while one ran start in order once it is over.
void StartNext();
