// The program's start-up and its shutdown.
#include "shell/lifecycle.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

#include <initializer_list>

#include "filemanager/board_commands.h"
#include "filemanager/board_list.h"
#include "filemanager/file_manager.h"
#include "filemanager/flash_store.h"
#include "link/app_link.h"
#include "link/connect.h"
#include "link/link_ids.h"
#include "link/link.h"
#include "platform/clock.h"
#include "platform/gui/controls.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/event_loop.h"
#include "platform/gui/timers.h"
#include "platform/gui/window_frame.h"
#include "platform/gui/windows.h"
#include "platform/jobs.h"
#include "platform/single_instance.h"
#include "shell/device_spec_gui.h"
#include "shell/file_manager_glue.h"
#include "shell/dispatch.h"
#include "shell/editor_link.h"
#include "shell/link_gui.h"
#include "shell/main_menu.h"
#include "shell/main_window.h"
#include "shell/main_window_ids.h"
#include "shell/notice.h"
#include "shell/settings.h"
#include "shell/shell_ids.h"
#include "shell/shell_state.h"
#include "shell/syntax_hints.h"
#include "shell/upload_glue.h"
#include "transfer/upload.h"
#include "shell/terminal_setup.h"
#include "shell/transfer_setup.h"
#include "shell/typing.h"
#include "terminal/terminal.h"

namespace {
constexpr int kShutdownPauseMs = 50;

QString ExecutableFolder() {
    QFileInfo exe(QStringLiteral("/proc/self/exe"));
    QString path = exe.exists() ? exe.canonicalFilePath() : QString();
    QString folder = QFileInfo(path).absolutePath();
    if (!folder.endsWith(u'/')) folder += u'/';
    return folder;
}

std::vector<QRect> MonitorRects() {
    std::vector<QRect> out;
    if (QScreen* primary = QGuiApplication::primaryScreen()) out.push_back(primary->geometry());
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != QGuiApplication::primaryScreen()) out.push_back(screen->geometry());
    return out;
}

void SetDefaultsOf(ShellState& s) {
    s.ProgramFolder = ExecutableFolder();
    s.VtModeNames = {QStringLiteral("VT Terminal"), QStringLiteral("External VT helper"), QStringLiteral("Monitor"),
                     QStringLiteral("HEX monitor"), QStringLiteral("File Manager")};
    while (s.VtModeNames.size() < 11) s.VtModeNames.append(QString());
}

void PrintBanner() {
    const Settings& cfg = AppSettings();
    const QString csi = QStringLiteral("\x1b[");
    WriteToTerminal(csi + QStringLiteral("0m"));
    if (cfg.ShowFullMenus == 1) {
        WriteToTerminal(csi + (cfg.DarkBackground == 1 ? QStringLiteral("44m") : QStringLiteral("46m")));
        PrintTerminalLine(QStringLiteral(" Velk Control Centre "));
        PrintTerminalLine(QStringLiteral(" Build date: ") + cfg.BuildDate + QStringLiteral(" "));
        WriteToTerminal(csi + QStringLiteral("0m"));
    } else {
        PrintTerminalLine(QStringLiteral(" To show all toolbars, select 'Show full menus' in Setup menu "));
    }
}

// What the settings file keeps of the window's controls.
void StoreControlsInSettings() {
    Settings& cfg = AppSettings();
    StoreTerminalInSettings();
    const QString manual = BuildManualSetting(control_get_text(ControlSerialPort), control_get_text(ControlIpAddress),
                                              control_get_text(ControlBaud), control_get_text(ControlDeviceType));
    if (!manual.isEmpty()) cfg.ManualSetting = manual;
    cfg.LastDevice = control_get_text(ControlNickname) + u'|' + control_get_text(ControlDeviceSpec);
    // The last move may have been the window system's own, which no layout
    // stored (a close request can come before its event).
    if (window_is_open(WindowMain)) {
        const QRect place = window_place(WindowMain);
        cfg.MainWindowRect = WindowRect{place.x(), place.y(), place.width(), place.height()};
    }
}

// The jobs on the board end in this order, without the event loop (workers
// are never killed): every job is asked to stop; each gets its time, bounded,
// to leave the board (its Ctrl+C or CAN written), and a worker given up on is
// revoked; the link is then free, whoever still keeps a copy of a hold; the
// file manager's closing command goes out and is waited for; only then does
// the link close.
void StopBoardJobsInOrder() {
    JobStore& j = Jobs();
    const std::initializer_list<TransferJob*> transfers = {&j.XmodemUploadJob, &j.XmodemDownloadJob,
                                                           &j.SourceUploadJob};
    for (TransferJob* job : transfers) AskJobToStop(*job, JobStopAtExit);
    AbortDeviceCheck();
    AbortFlashStore();
    AppLink().owner.DropWaiting();
    for (TransferJob* job : transfers) StopJob(*job, ShutdownWorkerWaitMs);
    StopDeviceCheck(ShutdownWorkerWaitMs);
    StopFlashStore(ShutdownWorkerWaitMs);
    StopBoardJobs(ShutdownWorkerWaitMs, false);
    StopArchiveReads(ShutdownWorkerWaitMs);
    AppLink().owner.FreeAll();
    FinishFileManager(ShutdownWorkerWaitMs);
}

void ShutdownSteps() {
    WriteToTerminal(QStringLiteral("\x1b[7mBye\x1b[0m"));
    // A paste or a key's reply holding the link would keep the closing
    // commands from it: they go first, then every job in its order.
    StopConsoleWork();
    StopBoardJobsInOrder();
    StoreControlsInSettings();
    // A user started from the desktop never sees standard error.
    QString error;
    if (!SaveSettings(&error)) {
        const Settings& cfg = AppSettings();
        dialog_message(QStringLiteral("Settings not saved"),
                       QStringLiteral("The settings could not be written to\n%1\n%2\n"
                                      "Changes made since the start are lost.")
                           .arg(cfg.DataFolder + cfg.SettingsFileName, error));
    }
    StopEditorServers();
    LinkShutdown();
    Disconnect(AppLink());
    DropRunAfterUpload();
    timer_remove_all();
    CloseNotice();
    window_close(WindowSyntaxHint);
    sleep_ms(kShutdownPauseMs);
    window_close(-1);
}
}  // namespace


void SetProcessDefaults() { SetDefaultsOf(Shell()); }

void StartProgram() {
    ShellState& s = Shell();
    Settings& cfg = AppSettings();
    SetMonitorProvider(MonitorRects);
    LoadSettings();
    LoadSyntaxHints();
    MainWindowHooks& hooks = MainHooks();
    hooks.BuildMainMenu = [] {
        BuildMainMenu();
        LabelPresetButtons();
    };
    hooks.BuildTerminalMenu = BuildTerminalMenu;
    SetUpTerminal();
    hooks.ParseDeviceSpec = [](const QString& spec, int apply) { ApplyDeviceSpecLine(spec, apply != 0); };
    CreateMainWindow();
    LayoutMainWindow();
    LinkStartup();
    UploadStartup();
    FileManagerStartup();
    TransferStartup();
    control_set_text(ControlModeText, s.VtModeNames.value(cfg.VtMode));
    RestoreLastDevice();
    PrintBanner();
    if (!cfg.LoadProblem.isEmpty()) PrintStatusLine(AppLink(), SgrRed, cfg.LoadProblem);
    StartEditorServers();
    event_loop_install(DispatchEvent);
}

void StopProgram() {
    ShutdownSteps();
    event_loop_reset();
}
