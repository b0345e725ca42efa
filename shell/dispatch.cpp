#include "shell/dispatch.h"

#include "platform/gui/event_loop.h"
#include "platform/gui/timers.h"
#include "platform/gui/windows.h"
#include "shell/jobs.h"
#include "shell/shell_ids.h"
#include "shell/shell_state.h"
#include "shell/startup.h"

namespace {
void OnTimerTick(int timer) {
    switch (timer) {
    case TimerStartupFile:
        timer_remove(WindowMain, TimerStartupFile);
        break;
    case TimerAbortCleanup:
        timer_remove(WindowMain, TimerAbortCleanup);
        StopJob(Jobs().XmodemUploadJob, AbortWorkerWaitMs);
        StopJob(Jobs().XmodemDownloadJob, AbortWorkerWaitMs);
        break;
    default:
        break;
    }
}

void OnPostedEvent(const ShellEvent& e) {
    switch (e.code) {
    case EventOpenFile:
        BringMainWindowToFront();
        break;
    default:
        break;
    }
}

void DispatchMain(const ShellEvent& e) {
    switch (e.code) {
    case EventTimerTick:
        OnTimerTick(e.object);
        break;
    case EventCloseRequest:
        Shell().QuitRequested = 1;
        event_loop_quit();
        break;
    default:
        if (e.code >= EventOpenFile && e.code <= EventUploadProgress) OnPostedEvent(e);
        break;
    }
}
}  // namespace

void DispatchEvent(const ShellEvent& e) {
    ShellState& s = Shell();
    s.CurrentEventType = e.code;
    s.CurrentEventWindow = e.window;
    s.CurrentEventObject = e.object;
    switch (e.window) {
    case WindowMain:
        DispatchMain(e);
        break;
    default:
        break;  // windows not built yet, or unknown: ignored
    }
}

void BringMainWindowToFront() {
    ShellWindow* w = window_get(WindowMain);
    if (!w) return;
    if (w->isMinimized()) w->showNormal();
    window_activate(WindowMain);
}
