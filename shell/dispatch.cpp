/*
 * Routes every event taken from the main loop to its handler. DispatchEvent first records the
 * event's code, window and object in the shell state, then passes the event on by window.
 * Main-window events go by event code, and control events go by object number, where the macro and
 * preset buttons are matched as ranges before the switch. Timer ticks are handled in OnTimerTick,
 * and most one-shot timers are removed there before their handler runs. Events posted by workers
 * (file hand-overs, transfer progress and ends, server traffic) reach OnPostedEvent through the
 * main switch's default branch, which takes the code range from EventOpenFile to
 * EventUploadProgress.
 */
#include "shell/dispatch.h"

#include "filemanager/board_commands.h"
#include "filemanager/file_manager.h"
#include "filemanager/file_manager_ids.h"
#include "link/connect.h"
#include "link/link.h"
#include "link/pump.h"
#include "platform/gui/controls.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/event_loop.h"
#include "platform/gui/timers.h"
#include "platform/gui/windows.h"
#include "shell/device_spec_gui.h"
#include "shell/editor_link.h"
#include "shell/file_manager_glue.h"
#include "shell/help_viewer.h"
#include "shell/link_gui.h"
#include "shell/main_window.h"
#include "shell/main_window_ids.h"
#include "shell/menu_actions.h"
#include "shell/notice.h"
#include "shell/rows_bar.h"
#include "shell/settings.h"
#include "shell/shell_ids.h"
#include "shell/shell_state.h"
#include "shell/startup.h"
#include "shell/syntax_hints.h"
#include "shell/typing.h"
#include "shell/upload_glue.h"
#include "terminal/terminal.h"
#include "transfer/transfer_queue.h"
#include "transfer/upload.h"

namespace {
// The command line's file, once: at its timer, or earlier when a second start
// hands a file over first, so that the two reach the board in the order they
// were started.
void TakeStartupFile() {
    // Removing the timer first makes the take happen once. When a hand-over calls this early,
    // timer_armed is false afterwards, so neither the later tick nor another hand-over repeats it.
    timer_remove(WindowMain, TimerStartupFile);
    if (AppSettings().ShowFullMenus == 1) PrintTerminalLine(QStringLiteral("started"));
    LoadStartupFile(Shell().StartupFile);
}

void OnTimerTick(int timer) {
    switch (timer) {
    case TimerTelnetWindow:
        // One-shot timers are removed before their handler, so each arming gives one call. The
        // receive pump, cursor blink, paste, device-watch and link-step timers are left armed here
        // and keep ticking.
        timer_remove(WindowMain, TimerTelnetWindow);
        TelnetWindowEnded(AppLink());
        break;
    case TimerReceivePump:
        // The link is read first; AfterReceivePumpTick then runs on what this tick brought in.
        PumpTick(AppLink());
        AfterReceivePumpTick();
        break;
    case TimerCursorBlink:
        BlinkCursor();
        break;
    case TimerStartupFile:
        TakeStartupFile();
        break;
    case TimerRunAfterUpload:
        timer_remove(WindowMain, TimerRunAfterUpload);
        RunAfterUpload();
        break;
    case TimerControlLoad:
        OnControlLoadTimer();
        break;
    case TimerNoticeClose:
        OnNoticeTimer();
        break;
    case TimerPasteStep:
        OnPasteStep();
        break;
    case TimerDeviceWatch:
        DeviceWatcherTick();
        break;
    case TimerLinkStep:
        LinkStepsDue();
        break;
    case TimerPcListRefresh:
        timer_remove(WindowMain, TimerPcListRefresh);
        OnCopyToPcTimer();
        break;
    case TimerUploadPacing:
    case TimerDownloadPacing:
        // Both pacing timers share one handler, which is given the timer number to tell upload
        // from download.
        timer_remove(WindowMain, timer);
        OnQueueTimer(timer);
        break;
    case TimerAbortCleanup:
        timer_remove(WindowMain, TimerAbortCleanup);
        // The notice is closed before the queue's transfers are ended, and their workers get
        // AbortWorkerWaitMs to finish.
        CloseNotice();
        EndQueueTransfers(AbortWorkerWaitMs);
        break;
    default:
        break;
    }
}

// A worker's status message: into the open notice when it carries the
// prefix, otherwise a terminal line. The worker did not wait for it; while
// the loop was behind, later progress lines replaced queued ones.
void OnWorkerMessage(const QString& message, const QString& prefix) {
    // A message with the prefix is dropped when no notice is open; it never falls back to the
    // terminal.
    if (message.startsWith(prefix)) {
        if (NoticeOpen()) control_set_text(ControlNoticeText, message);
    } else {
        PrintTerminalLine(message);
    }
}

void OnPostedEvent(const ShellEvent& e) {
    switch (e.code) {
    case EventOpenFile:
        BringMainWindowToFront();
        // If the start-up file's timer is still armed, that file is taken now, ahead of the
        // handed-over one, so the board sees them in start order.
        if (timer_armed(WindowMain, TimerStartupFile)) TakeStartupFile();
        // kNoneReceived marks a hand-over without a file; then the window is only raised.
        if (e.text != kNoneReceived) {
            PrintTerminalLine(PrintableText(e.text));
            // A refused path stops here, after its printable form has already been shown.
            if (RefuseUnusablePath(e.text)) break;
            // The path is captured by value because the event is gone by the time the file
            // manager's board work is done and the lambda runs.
            AfterFileManagerBoardWork(
                PrintableText(e.text), [path = e.text] { ProcessHandedOverFile(path); }, LinkJob::HandOver);
        }
        break;
    case EventTerminalReply:
        // An answer to the board's query (cursor position, identity) while a
        // job holds the link would land inside the job's bytes: dropped.
        if (AppLink().owner.PumpMayRead()) SendString(AppLink(), e.text);
        break;
    case EventServerStatus:
        OnServerStatus(e);
        break;
    case EventServerData:
        OnServerData(e);
        break;
    case EventXmodemUploadStatus:
        OnWorkerMessage(e.text, QString::fromLatin1(SentPrefix));
        break;
    case EventXmodemDownloadStatus:
        OnWorkerMessage(e.text, QString::fromLatin1(RecvPrefix));
        break;
    case EventUploadProgress:
        OnWorkerMessage(e.text, QString::fromLatin1(ProgressPrefix));
        // The status row's progress box shows how far the upload is ("20/120"),
        // also while no notice is open.
        if (e.text.startsWith(QString::fromLatin1(ProgressPrefix)) && control_is_shown(ControlProgressText))
            control_set_text(ControlProgressText, e.text.mid(qsizetype(qstrlen(ProgressPrefix))).trimmed());
        break;
    case EventXmodemUploadDone:
        CloseNotice();
        // Said before what the queue does next (its refresh of the board
        // list), which does not replace it.
        ShowFileManagerOutcome(e.text);
        OnUploadEndEvent(e.object);
        break;
    case EventXmodemDownloadDone:
        CloseNotice();
        ShowFileManagerOutcome(e.text);
        OnDownloadEndEvent(e.object, e.type == 1);
        break;
    case EventUploadDone:
        // An end for an upload that is not the current one is ignored, so it cannot close the
        // notice of a later upload.
        if (!IsCurrentUploadEnd(e.object)) break;
        CloseNotice();
        OnAutosaveFinished(e.type, e.data.toInt(), e.text);
        break;
    default:
        break;
    }
}

void OnConnectButton() {
    // An empty box blocks the connection only with full menus; otherwise GuiConnect runs even when
    // the box is empty.
    if (control_get_text(ControlDeviceSpec).isEmpty() && AppSettings().ShowFullMenus == 1) {
        dialog_message(QStringLiteral("Oops..."), QStringLiteral("No device specifications set!"));
        return;
    }
    GuiConnect();
    control_focus(ControlTerminal);
}

void OnMainControl(const ShellEvent& e) {
    const int id = e.object;
    // Macro and preset buttons have consecutive ids: ControlFirstMacroButton + 2 sends macro 2.
    // The half-open range stops at the button count.
    if (id >= ControlFirstMacroButton && id < ControlFirstMacroButton + MacroButtonCount)
        return SendMacro(id - ControlFirstMacroButton);
    if (id >= ControlFirstPresetButton && id < ControlFirstPresetButton + PresetButtonCount)
        return ChoosePresetAt(id - ControlFirstPresetButton);
    switch (id) {
    case ControlTerminal: OnTerminalCanvasEvent(e); break;
    case ControlScrollbar: OnRowsBarMoved(e.value); break;
    case ControlTerminalView: ShowRowsBar(); break;
    case ControlSerialPort: OnPortChosen(); break;
    case ControlIpAddress:
        // Only change notifications rebuild the box; other notifications from the address field do
        // nothing.
        if (e.type == NotifyChange) RebuildDeviceSpecFromControls();
        break;
    case ControlBaud: OnSpeedChosen(); break;
    case ControlDeviceType:
        // The family is set on the link before the box is rebuilt, so the rebuilt text carries the
        // new family.
        LinkSetDeviceFamily(AppLink(), control_get_text(ControlDeviceType));
        RebuildDeviceSpecFromControls();
        break;
    case ControlSavePreset: SavePresetFromControls(); break;
    case ControlSpecOptions: AddSpecTokenFromOptions(); break;
    case ControlMouse: OnKeyButton(ControlMouse); break;
    // The checkbox state is written straight into the settings.
    case ControlOverride: AppSettings().OverrideFileSettings = control_get_state(ControlOverride); break;
    case ControlDetectDevice: CheckDeviceFromButton(); break;
    case ControlCommandLine:
        // Only focus gained and focus lost are passed on; other notifications from the command
        // line are ignored.
        if (e.type == NotifyFocus) OnCommandLineFocus(true);
        else if (e.type == NotifyLostFocus) OnCommandLineFocus(false);
        break;
    case ControlSend: SendCommandLine(0); break;
    case ControlSendCr: SendCommandLine(1); break;
    case ControlExpand: SendExpandedCommandLine(); break;
    case ControlClearCommand:
        control_set_text(ControlCommandLine, QString());
        control_focus(ControlCommandLine);
        break;
    case ControlSpecConnect:
    case ControlRowConnect: OnConnectButton(); break;
    case ControlSpecDisconnect:
    case ControlRowDisconnect: GuiDisconnect(); break;
    case ControlSaveMacro: SaveMacroFromCommandLine(); break;
    case ControlKeyTab:
    case ControlKeyEsc:
    case ControlKeyCtrlC:
    case ControlKeyCtrlZ:
    case ControlKeyRun: OnKeyButton(id); break;
    case ControlClearScreen:
        ClearTerminal(ControlTerminal);
        // After the clear, ESC[0m resets the text attributes, so later output starts from the
        // defaults.
        WriteToTerminal(QStringLiteral("\x1b[0m"));
        control_focus(ControlTerminal);
        break;
    case ControlScrollToEnd: ScrollToLiveEnd(); break;
    case ControlHistoryOlder: RecallHistoryInto(true); break;
    case ControlHistoryNewer: RecallHistoryInto(false); break;
    default: break;
    }
}

// Dropped files reach the board once the file manager's work on it is done.
void AfterDroppedFiles(const QStringList& files) {
    // A single file is named by its printable path, and several by count: three files give "3
    // dropped files".
    const QString what = files.size() == 1 ? PrintableText(files.first())
                                           : QStringLiteral("%1 dropped files").arg(files.size());
    // The list is captured by value, since it is sent only after the file manager's board work
    // ends.
    AfterFileManagerBoardWork(what, [files] { SendDroppedFiles(files); });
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
        // The quit is marked as requested before the event loop is ended.
        Shell().QuitRequested = 1;
        event_loop_quit();
        break;
    case EventWindowMoved:
        // Where the user puts the window, it stays.
        LayoutMainWindow(true);
        break;
    case EventWindowSized:
        LayoutMainWindow();
        break;
    case EventDropOnWindow:
        BringMainWindowToFront();
        if (!e.files.isEmpty()) AfterDroppedFiles(e.files);
        break;
    case EventDropOnControl:
        // A text dropped on the terminal is a program; dropped files go to
        // the transfer queue.
        BringMainWindowToFront();
        // A drop on any control other than the terminal only raises the window.
        if (e.object != ControlTerminal) break;
        if (!e.files.isEmpty())
            AfterDroppedFiles(e.files);
        else if (!e.text.isEmpty())
            AfterFileManagerBoardWork(QStringLiteral("The dropped text"), [text = e.text] { UploadDroppedText(text); });
        break;
    case EventGuiCall:
        // A GUI call carries a function to run here on the GUI thread; an empty one is skipped.
        if (e.call) e.call();
        break;
    case EventVolumeChecked:
        DeviceVolumeChecked(e.text, e.type == 1);
        break;
    default:
        // Posted worker events are matched as one range of codes, so that range must hold only the
        // codes OnPostedEvent handles.
        if (e.code >= EventOpenFile && e.code <= EventUploadProgress) OnPostedEvent(e);
        break;
    }
}
}  // namespace

void DispatchEvent(const ShellEvent& e) {
    ShellState& s = Shell();
    // The current event is recorded before any handler runs, so handlers can read which event
    // called them; DeviceCheckRuns reads it to see whether the "Device?" button is the current
    // event.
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
    case WindowFileManager:
    case WindowFolderPicker:
        OnFileManagerEvent(e);
        break;
    default:
        break;  // windows not built yet, or unknown: ignored
    }
}

void BringMainWindowToFront() {
    if (AppSettings().DontGrabFocus) return;
    ShellWindow* w = window_get(WindowMain);
    if (!w) return;
    // A minimized window is restored first; activating it alone would leave it minimized.
    if (w->isMinimized()) w->showNormal();
    window_activate(WindowMain);
    control_focus(ControlTerminal);
}
