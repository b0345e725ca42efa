#include "shell/file_manager_glue.h"

#include "filemanager/file_manager_hooks.h"
#include "filemanager/file_manager_settings.h"
#include "link/connect.h"
#include "platform/gui/controls.h"
#include "platform/gui/menus.h"
#include "platform/gui/timers.h"
#include "shell/families.h"
#include "shell/link_gui.h"
#include "shell/main_menu.h"
#include "shell/main_window_ids.h"
#include "shell/notice.h"
#include "shell/settings.h"
#include "shell/settings_changed.h"
#include "shell/shell_ids.h"
#include "shell/shell_state.h"

void FileManagerStartup() {
    SetFileManagerSettings(&AppSettings());
    FileManagerHooks& h = FileManagerHooksOf();
    h.DeviceFamilyText = [] { return control_get_text(ControlDeviceType); };
    h.FindFamily = [](const QString& name) -> std::optional<FileManagerFamily> {
        const DeviceFamily* f = FindFamily(AppSettings().FamilyList, name);
        if (!f) return std::nullopt;
        return FileManagerFamily{f->Fname, f->drives, f->filesCMD, f->flash, f->fnstart};
    };
    // Not the user's own connect: a board that is unplugged stays awaited.
    h.Connect = [] { Connect(AppLink()); };
    h.ShowNotice = [](const QString& text, int ms, bool withAbort) { ShowNotice(text, ms, withAbort ? 1 : 0); };
    h.CloseNotice = [] { CloseNotice(); };
    h.StartAbortCleanup = [] { timer_add(WindowMain, TimerAbortCleanup, AbortCleanupDelayMs); };
    h.EditorControlPort = [] { return AppSettings().EditorControlPort; };
    h.LeaveFileManagerMode = LeaveFileManagerMode;
}

void LeaveFileManagerMode() {
    Settings& s = AppSettings();
    for (int i = ItemModeFirst; i <= ItemModeLast; ++i) menu_item_check(WindowMain, i, i == ItemModeFirst);
    s.VtMode = 0;
    SettingsChanged();
    control_set_text(ControlModeText, Shell().VtModeNames.value(0));
}
