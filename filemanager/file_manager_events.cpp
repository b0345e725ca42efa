// What the file manager window's controls and the folder picker do when the
// user acts on them.
#include <QKeySequence>

#include "filemanager/board_commands.h"
#include "filemanager/board_list.h"
#include "filemanager/file_manager.h"
#include "filemanager/file_manager_hooks.h"
#include "filemanager/file_manager_ids.h"
#include "filemanager/file_manager_settings.h"
#include "filemanager/file_manager_state.h"
#include "filemanager/flash_store.h"
#include "platform/clock.h"
#include "platform/gui/controls.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/menus.h"
#include "platform/gui/windows.h"

namespace {
// The Del key deletes on the list clicked last, once.
void ArmDeleteKey(int item) {
    // Both Del shortcuts are removed before one is added, so the window holds at most one Del
    // binding. Clicking the PC list and then the device list leaves Del on the device list.
    shortcut_remove(WindowFileManager, ShortcutDeletePcFiles);
    shortcut_remove(WindowFileManager, ShortcutDeleteDeviceFiles);
    shortcut_add(WindowFileManager, item, QKeySequence(Qt::Key_Delete));
}

void OnShortcut(int item) {
    // The help hook may be unset, in which case F-help does nothing. Menu items other than help
    // and the two delete shortcuts fall through and are ignored.
    if (item == ShortcutFileManagerHelp) {
        if (FileManagerHooksOf().ShowHelp) FileManagerHooksOf().ShowHelp();
        return;
    }
    if (item != ShortcutDeletePcFiles && item != ShortcutDeleteDeviceFiles) return;
    // The shortcut removes itself before deleting, so a repeated Del does nothing more until a
    // click on a list arms it again through ArmDeleteKey.
    shortcut_remove(WindowFileManager, item);
    if (item == ShortcutDeletePcFiles) DeletePcFiles();
    else DeleteDeviceFiles();
}

// A change from the PC list means the list itself moved to another folder. The saved setting and
// the folder field follow the list, with the list's drawing suspended around the update.
void OnPcListFolderChanged() {
    FileManagerSettings& s = FileManagerSettingsOf();
    control_set_redraw(ControlPcList, false);
    s.PcFolder = file_list_folder(ControlPcList);
    control_set_text(ControlPcFolder, s.PcFolder);
    control_set_redraw(ControlPcList, true);
}

// The focus that comes back to the folder field when the picker closes
// arrives at once; a later one is the user's own click.
constexpr int64_t kReturningFocusMs = 500;
// -1 until the picker is first closed, so the time test in OnFolderFieldFocus cannot pass before
// then.
int64_t g_pickerClosedAt = -1;

void ClosePicker() {
    window_close(WindowFolderPicker);
    g_pickerClosedAt = clock_ms();
}

// A guard of 1 means the last focus opened the picker. The next focus counts as the one coming
// back while the picker is open or closed under 500 ms ago: closed at 10000 and focused at 10200
// is swallowed, but at 10700 it reopens. The guard is cleared either way, so only one returning
// focus is swallowed.
void OnFolderFieldFocus() {
    FileManagerState& fm = FileManager();
    if (fm.FolderPickerGuard == 1) {
        fm.FolderPickerGuard = 0;
        const bool returning = window_is_open(WindowFolderPicker) ||
                               (g_pickerClosedAt >= 0 && clock_ms() - g_pickerClosedAt < kReturningFocusMs);
        if (returning) return;
    }
    fm.FolderPickerGuard = 1;
    OpenFolderPicker();
    // The picker list's text is saved right after opening, so CancelPicker can put it back.
    fm.FolderPickerSaved = control_get_text(ControlFolderPickerList);
}

// The window's buttons: each starts something new, so what the status line
// kept of the last transfer's end or the link's change has been seen.
bool IsButton(int id) {
    switch (id) {
    case ControlPcDelete:
    case ControlPcNewFolder:
    case ControlPcEdit:
    case ControlSendArchive:
    case ControlLibraryStore:
    case ControlCopyToDevice:
    case ControlCopyToPc:
    case ControlDeviceEdit:
    case ControlDeviceDelete:
    case ControlDeviceNewFolder:
    case ControlDeviceRefresh:
    case ControlFlashView:
    case ControlDriveA:
    case ControlDriveB:
    case ControlCopyAToB:
    case ControlCopyBToA:
    case ControlDeviceLoad:
    case ControlAbortTransfer: return true;
    default: return false;
    }
}

void OnControl(const ShellEvent& e) {
    // Outcomes are cleared before dispatch, so the lines of the new action do not sit under the
    // last transfer's end. A device-list double click counts because it changes the directory.
    if (IsButton(e.object) || (e.object == ControlDeviceList && e.type == NotifyDoubleClick))
        ClearFileManagerOutcomes();
    switch (e.object) {
    case ControlPcList:
        if (e.type == NotifyChange) OnPcListFolderChanged();
        else if (e.type == NotifyClick) ArmDeleteKey(ShortcutDeletePcFiles);
        break;
    case ControlDeviceList:
        if (e.type == NotifyDoubleClick) {
            ChangeDeviceDirectory();
        } else if (e.type == NotifyClick) {
            ArmDeleteKey(ShortcutDeleteDeviceFiles);
            // While a flash store is pending (1), a click on the device list also passes the
            // list's state to the store, besides arming Del.
            if (FileManager().FlashStorePending == 1) OnDeviceListClickForStore(control_get_state(ControlDeviceList));
        }
        break;
    case ControlPcFolder:
        if (e.type == NotifyFocus) OnFolderFieldFocus();
        break;
    case ControlFileSplitter:
        if (e.type == NotifyChange) OnFileSplitterMoved();
        break;
    // The Change button opens the picker without the focus guard, but saves the picker text for
    // Cancel as the focus path does.
    case ControlChangeFolder:
        OpenFolderPicker();
        FileManager().FolderPickerSaved = control_get_text(ControlFolderPickerList);
        break;
    case ControlPcDelete: DeletePcFiles(); break;
    case ControlPcNewFolder: OnNewPcFolder(); break;
    case ControlPcEdit: OnEditPcFile(); break;
    case ControlSendArchive: OnSendArchive(); break;
    case ControlLibraryStore: OnLibraryStore(); break;
    case ControlCopyToDevice: OnCopyToDevice(); break;
    case ControlCopyToPc: CopyDeviceFilesToPc(); break;
    case ControlDeviceEdit: OnEditDeviceProgram(); break;
    case ControlDeviceDelete: DeleteDeviceFiles(); break;
    case ControlDeviceNewFolder: OnNewDeviceFolder(); break;
    case ControlDeviceRefresh: OnRefreshDeviceFiles(); break;
    case ControlFlashView: OnToggleFlashView(); break;
    case ControlDriveA:
    case ControlDriveB: OnDriveButton(e.object); break;
    // true copies drive A to B, false copies B to A.
    case ControlCopyAToB: CopyBetweenDrives(true); break;
    case ControlCopyBToA: CopyBetweenDrives(false); break;
    case ControlDeviceLoad: LoadSelectedDeviceFile(); break;
    case ControlAbortTransfer: OnAbortTransfer(); break;
    default: break;
    }
}

// The setting, the list, the picker text and the folder field are all set to one folder so they
// agree.
void ShowPcFolder(const QString& folder) {
    FileManagerSettingsOf().PcFolder = folder;
    control_set_redraw(ControlPcList, false);
    file_list_set_folder(ControlPcList, folder);
    control_set_text(ControlFolderPickerList, folder);
    control_set_text(ControlPcFolder, folder);
    control_set_redraw(ControlPcList, true);
}

void CancelPicker() {
    control_set_text(ControlFolderPickerList, FileManager().FolderPickerSaved);
    ClosePicker();
}

// The picker's list also serves as its menu: the "Cancel" and "New folder..." entries are matched
// by text, and any other entry is taken as a folder. An empty result from the folder dialog leaves
// the folder as it was but still closes the picker.
void OnPickerChoice() {
    const QString chosen = control_get_text(ControlFolderPickerList);
    if (chosen == u"Cancel") {
        CancelPicker();
    } else {
        QString folder = chosen;
        if (chosen == u"New folder...")
            folder = dialog_folder(QStringLiteral("Folder..."), FileManagerSettingsOf().PcFolder);
        if (!folder.isEmpty()) {
            AddRecentFolder(folder);
            ShowPcFolder(folder);
        }
        ClosePicker();
    }
    // Focus goes to the PC list whatever the choice was.
    control_focus(ControlPcList);
}
}  // namespace

void OnFileManagerEvent(const ShellEvent& e) {
    // Picker events are handled before the window check and then return. Click and change on the
    // list, and the take shortcut, all take the current choice. A close request closes without
    // restoring the saved text, unlike Cancel.
    if (e.window == WindowFolderPicker) {
        if (e.code == EventControl && e.object == ControlFolderPickerList &&
            (e.type == NotifyClick || e.type == NotifyChange)) {
            OnPickerChoice();
        } else if (e.code == EventMenuItem && e.object == ShortcutPickerTake) {
            OnPickerChoice();
        } else if (e.code == EventMenuItem && e.object == ShortcutPickerCancel) {
            CancelPicker();
            control_focus(ControlPcList);
        } else if (e.code == EventCloseRequest) {
            ClosePicker();
        }
        return;
    }
    if (e.window != WindowFileManager) return;
    switch (e.code) {
    case EventControl: OnControl(e); break;
    case EventMenuItem: OnShortcut(e.object); break;
    // Moving and sizing both lay out the place, the splitter and the rows again.
    case EventWindowMoved:
    case EventWindowSized: OnFileManagerMoved(); break;
    case EventCloseRequest: CloseFileManager(); break;
    default: break;
    }
}
