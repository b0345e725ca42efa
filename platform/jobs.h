#pragma once
// What the GUI thread shares with one worker thread. Each start of a job
// gets a fresh abort flag, so a worker that was given up on keeps its own and
// can never touch the next job's. Workers hand their texts over inside posted
// events and never wait for the main loop to take them.
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/threads.h"

struct TransferJob {
    int thread = 0;
    std::shared_ptr<std::atomic<int>> abort;
    QString source;
    QString target;
    int64_t startTime = 0;
    int64_t size = 0;
    // The number the job's end event carries, so that whoever started the
    // job (a queue) can tell its own end event from another's.
    int number = 0;
    // GUI thread: takes the link from the worker when it is given up on (its
    // hold revoked); set by whoever starts a worker that holds the link.
    std::function<void()> revoke;
};

struct JobStore {
    TransferJob XmodemUploadJob;
    TransferJob XmodemDownloadJob;
    TransferJob SourceUploadJob;
};

JobStore& Jobs();

// A fresh job number (never 0) for a job's end event; any thread.
int NextJobNumber();

// Prepares a job for a new run: a fresh abort flag.
void ResetJob(TransferJob& job);
bool JobRunning(const TransferJob& job);
// The abort flag's value when the program ends: the worker stops as for
// Abort, and then still gives the board the moment it needs to leave what the
// job began (an XMODEM transfer after its CAN), which the shutdown waits for.
constexpr int JobStopAtExit = 2;
// Sets the job's abort flag (to `how`), without waiting; a flag that asks
// for more (JobStopAtExit) is kept.
void AskJobToStop(TransferJob& job, int how = 1);
// Sets the job's abort flag (keeping JobStopAtExit), waits up to
// `wait_ms` for the worker to end and gives it up (never kills it) if it
// does not: its link is then taken from it (`revoke`). Returns true when
// the worker ended.
bool StopJob(TransferJob& job, int wait_ms);
