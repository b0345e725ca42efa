/*
 * Connects the program upload to the main window. UploadStartup fills UploadHooks with lambdas
 * over the settings, the device-type and spec controls, the link, the notice and the timers, and
 * most of them read their values each time they are called. The other functions are entry points:
 * pasted or dropped text is stored in Source(), with SourceIsPasted set, before UploadSource runs.
 * Files instead go through Shell().IncomingFilePath, the upload queue or a hand-over job.
 * RefuseUnusablePath screens a start-up path before any of this runs.
 */
#include "shell/upload_glue.h"

#include "link/connect.h"
#include "shell/device_spec_gui.h"
#include "link/link.h"
#include "link/app_link.h"
#include "shell/link_gui.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/controls.h"
#include "platform/gui/timers.h"
#include "shell/dispatch.h"
#include "shell/file_manager_glue.h"
#include "shell/main_window_ids.h"
#include "shell/notice.h"
#include "shell/settings.h"
#include "shell/shell_ids.h"
#include "shell/shell_state.h"
#include "shell/startup.h"
#include "terminal/terminal.h"
#include "terminal/terminal_ops.h"
#include "transfer/transfer_queue.h"
#include "transfer/upload.h"

namespace {
// The list item is matched case-insensitively so that the control shows its own spelling; with no
// match the control keeps its old text. Either way, the link and the spec are then updated from
// whatever the control shows, and the spec is rebuilt last.
void SelectDeviceFamily(const QString& family) {
    for (const QString& item : control_items(ControlDeviceType))
        if (item.compare(family, Qt::CaseInsensitive) == 0) {
            control_set_text(ControlDeviceType, item);
            break;
        }
    LinkSetDeviceFamily(AppLink(), control_get_text(ControlDeviceType));
    RebuildDeviceSpecFromControls();
}

}  // namespace

void UploadStartup() {
    UploadHooks& h = UploadHooksOf();
    h.link = &AppLink();
    // Copies the upload's settings into a new UploadSettings on each call.
    h.Settings = [] {
        const Settings& s = AppSettings();
        UploadSettings u;
        u.LineDelay = s.LineDelay;
        u.UseLineDelayOnAutosave = s.UseLineDelayOnAutosave;
        u.RemoveIndentsOnLoad = s.RemoveIndentsOnLoad;
        u.AutosaveEndDelay = s.AutosaveEndDelay;
        u.Attiny85CharDelay = s.Attiny85CharDelay;
        u.TxLineEnding = s.TxLineEnding;
        u.RxLineEnding = s.RxLineEnding;
        u.EncodePassphrase = s.EncodePassphrase;
        u.DataFolder = s.DataFolder;
        u.TextTypes = s.TextTypes;
        return u;
    };
    // Hands out a reference to the shared spec state, not a copy.
    h.SpecState = []() -> DeviceSpecState& { return SpecState(); };
    h.DeviceFamilyText = [] { return control_get_text(ControlDeviceType); };
    h.SelectDeviceFamily = SelectDeviceFamily;
    h.DeviceSpecText = [] { return control_get_text(ControlDeviceSpec); };
    // Reading the Override box also stores it in the settings, so that setting follows the
    // control; any nonzero state counts as checked.
    h.OverrideChecked = [] {
        AppSettings().OverrideFileSettings = control_get_state(ControlOverride);
        return AppSettings().OverrideFileSettings != 0;
    };
    h.IncomingFilePath = [] { return Shell().IncomingFilePath; };
    // The source's path and pasted flag are copied into the spec state before the line is applied,
    // so ApplyDeviceSpecLine works on the current source.
    h.ApplySpecLine = [](const QString& text, const CrunchFunction& crunch) {
        DeviceSpecState& st = SpecState();
        st.SourceFilePath = Source().SourceFilePath;
        st.SourceIsPasted = Source().SourceIsPasted;
        return ApplyDeviceSpecLine(text, false, crunch);
    };
    h.Connect = [](std::function<void()> done) { Connect(AppLink(), false, false, std::move(done)); };
    h.Disconnect = [] { GuiDisconnect(); };
    // After the port speed or the port changes, ShowLinkInUse is called so the main window shows
    // the link now in use.
    h.ApplyPortSpeed = [](const QString& text) {
        ApplyPortSpeed(AppLink(), text);
        ShowLinkInUse();
    };
    h.Comport = [] { return AppSettings().Comport; };
    h.SetComport = [](const QString& port) {
        AppSettings().Comport = port;
        ShowLinkInUse();
    };
    h.DeviceCheckRuns = [] { return DeviceCheckRuns(); };
    h.ApplyDeviceCheck = [](const QString& reply) { ApplyDeviceAnswer(reply); };
    // The text is cleared whether the field is shown or hidden, so a field that is shown again
    // starts empty.
    h.ShowProgressText = [](bool shown) {
        control_set_text(ControlProgressText, QString());
        control_show(ControlProgressText, shown);
    };
    // The flag becomes the 0 or 1 that ShowNotice takes.
    h.ShowNotice = [](const QString& text, int ms, bool withAbort) { ShowNotice(text, ms, withAbort ? 1 : 0); };
    h.SetNoticeText = [](const QString& text) { control_set_text(ControlNoticeText, text); };
    h.BringMainWindowToFront = [] { BringMainWindowToFront(); };
    h.FocusTerminal = [] { control_focus(ControlTerminal); };
    h.ArmRunTimer = [](int ms) { timer_add(WindowMain, TimerRunAfterUpload, ms); };
    h.Firmware = [](const QString& path) { TouchPortAt1200(AppLink(), path); };
    // Compares family names in lower case and returns the ends of the first matching row; with no
    // match it returns nullopt.
    h.FamilyRow = [](const QString& family) -> std::optional<FamilyEnds> {
        for (const DeviceFamily& f : AppSettings().FamilyList)
            if (f.Fname.toLower() == family.toLower()) return FamilyEnds{f.autostart, f.autoend};
        return std::nullopt;
    };
}

void UploadClipboard() {
    // The pasted flag and the text are set before UploadSource, which uploads the text held in
    // Source().
    Source().SourceIsPasted = 1;
    Source().SourceText = clipboard_get_text();
    UploadSource();
}

void UploadDroppedText(const QString& text) {
    Source().SourceIsPasted = 1;
    Source().SourceText = text;
    // The "Drop text" line is printed before the upload starts.
    PrintTerminalLine(QStringLiteral("Drop text"));
    UploadSource();
}

bool RefuseUnusablePath(const QString& path) {
    const QString why = UnusablePathReason(path);
    // An empty reason means the path is usable; otherwise a red status line names the path in
    // printable form and returns true.
    if (why.isEmpty()) return false;
    PrintStatusLine(AppLink(), SgrRed, QStringLiteral(" Cannot use %1: %2 ").arg(PrintableText(path), why));
    return true;
}

void LoadStartupFile(const QString& path) {
    // An empty or refused path does nothing. The path is captured by value because the lambda runs
    // only once the board work ahead of it has finished.
    if (path.isEmpty() || RefuseUnusablePath(path)) return;
    AfterFileManagerBoardWork(
        PrintableText(path),
        [path] {
            Shell().IncomingFilePath = path;
            LoadFileForDevice(path);
        },
        LinkJob::HandOver);
}

void ProcessHandedOverFile(const QString& path) {
    Shell().IncomingFilePath = path;
    ProcessTransferFile(path, 0);
}

// The list is not kept in IncomingFilePath, which names one program's file.
void SendDroppedFiles(const QStringList& files) {
    const QString list = DroppedFilesList(files);
    // When no list is built from the dropped files, nothing is queued.
    if (list.isEmpty()) return;
    RunUploadQueue(list, 0);
}
