#include "shell/dispatch.h"

#include "platform/gui/controls.h"
#include "platform/gui/event_loop.h"
#include "platform/gui/timers.h"
#include "platform/gui/windows.h"
#include "shell/help_viewer.h"
#include "shell/jobs.h"
#include "shell/main_window.h"
#include "shell/main_window_ids.h"
#include "shell/menu_actions.h"
#include "shell/notice.h"
#include "shell/settings.h"
#include "shell/shell_ids.h"
#include "shell/shell_state.h"
#include "shell/startup.h"
#include "shell/syntax_hints.h"

namespace {
void OnTimerTick(int timer) {
    switch (timer) {
    case TimerStartupFile:
        timer_remove(WindowMain, TimerStartupFile);
        break;
    case TimerNoticeClose:
        OnNoticeTimer();
        break;
    case TimerAbortCleanup:
        timer_remove(WindowMain, TimerAbortCleanup);
        CloseNotice();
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
    case EventXmodemUploadDone:
    case EventXmodemDownloadDone:
    case EventUploadDone:
        CloseNotice();
        break;
    default:
        break;
    }
}

void OnMainControl(const ShellEvent& e) {
    switch (e.object) {
    case ControlTerminal:
        if (e.type == NotifyFocus) ColourTerminalFrame(true);
        else if (e.type == NotifyLostFocus) ColourTerminalFrame(false);
        break;
    case ControlOverride:
        AppSettings().OverrideFileSettings = control_get_state(ControlOverride);
        break;
    default:
        break;
    }
}

void DispatchMain(const ShellEvent& e) {
    switch (e.code) {
    case EventControl:
        OnMainControl(e);
        break;
    case EventMenuItem:
        OnMainMenuItem(e.object);
        break;
    case EventTimerTick:
        OnTimerTick(e.object);
        break;
    case EventCloseRequest:
        Shell().QuitRequested = 1;
        event_loop_quit();
        break;
    case EventWindowMoved:
    case EventWindowSized:
        LayoutMainWindow();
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
    case WindowHelp:
        OnHelpWindowEvent(e);
        break;
    case WindowNotice:
        OnNoticeEvent(e);
        break;
    case WindowSyntaxHint:
        OnHintWindowEvent(e);
        break;
    default:
        break;  // windows not built yet, or unknown: ignored
    }
}

void BringMainWindowToFront() {
    if (AppSettings().DontGrabFocus) return;
    ShellWindow* w = window_get(WindowMain);
    if (!w) return;
    if (w->isMinimized()) w->showNormal();
    window_activate(WindowMain);
    control_focus(ControlTerminal);
}
