/*
 * Fills two hook tables at start-up so the XMODEM transfers and the transfer queue can reach the
 * link, the settings, the windows and the companion editor. TransferStartup fills the XMODEM hooks
 * and then calls QueueStartup for the queue's hooks, and both tables get the address of AppLink.
 * Most hooks are lambdas that read AppSettings or a control each time they are called rather than
 * copying values now, so a setting changed later is seen on the next call.
 */
#include "shell/transfer_setup.h"

#include <QDir>
#include <QFileInfo>

#include "filemanager/board_commands.h"
#include "filemanager/board_list.h"
#include "filemanager/file_manager.h"
#include "filemanager/file_manager_hooks.h"
#include "filemanager/file_manager_ids.h"
#include "link/app_link.h"
#include "link/connect.h"
#include "platform/gui/controls.h"
#include "platform/gui/windows.h"
#include "platform/process.h"
#include "shell/families.h"
#include "shell/link_gui.h"
#include "shell/main_window_ids.h"
#include "shell/notice.h"
#include "shell/settings.h"
#include "terminal/terminal.h"
#include "transfer/transfer_queue.h"
#include "transfer/upload.h"
#include "transfer/xmodem.h"

namespace {
// The queue's own hook table; its Settings hook builds a fresh QueueSettings holding only the
// three fields the queue reads.
void QueueStartup() {
    QueueHooks& q = QueueHooksOf();
    q.link = &AppLink();
    q.Settings = [] {
        const Settings& s = AppSettings();
        QueueSettings x;
        x.TextTypes = s.TextTypes;
        x.UseXmodemForDragDrop = s.UseXmodemForDragDrop;
        x.ThisLanIp = s.ThisLanIp;
        return x;
    };
    q.StoreThisLanIp = [](const QString& ip) { AppSettings().ThisLanIp = ip; };
    q.FileManagerOpen = [] { return window_is_open(WindowFileManager); };
    q.RefreshDeviceFileList = [] { RefreshDeviceFileList(); };
    q.RefreshPcFileList = [] { RefreshPcFileList(); };
    q.TftpChosen = [] { return FileManagerChoosesTftp(); };
    // When the PC list shows no folder, its path is empty and the home directory is used.
    q.PcFolder = [] {
        const QString folder = PcListFolder();
        return folder.isEmpty() ? QDir::homePath() : folder;
    };
    // Looks up the family by the device-type control's current text; when nothing in FamilyList
    // matches, the name is an empty string.
    q.FamilyName = [] {
        const DeviceFamily* f = FindFamily(AppSettings().FamilyList, control_get_text(ControlDeviceType));
        return f ? f->Fname : QString();
    };
    // Only files of the text types open in the editor.
    q.OpenInEditor = [](const QString& path) {
        const QString ext = QFileInfo(path).suffix();
        if (ext.isEmpty() || !xmodem::ExtensionInList(ext, AppSettings().TextTypes, Qt::CaseInsensitive)) return;
        // When the editor program cannot be started, a line is printed in the terminal; the caller
        // is not told.
        if (!program_run(CompanionEditorProgram(), {path}, ProgramFolder()))
            PrintTerminalLine(EditorNotStartedLine());
    };
    q.CloseNotice = CloseNotice;
    q.Disconnect = [] { GuiDisconnect(); };
    q.Firmware = [](const QString& path) { TouchPortAt1200(AppLink(), path); };
}
}  // namespace

void TransferStartup() {
    XmodemHooks& hooks = TransferHooks();
    hooks.link = &AppLink();
    hooks.ShowNotice = ShowNotice;
    // Read when a transfer starts, so a changed setting applies to the next one.
    hooks.ReadSettings = [] {
        const Settings& s = AppSettings();
        XmodemSettings x;
        // The integer settings become flags, so any nonzero value counts as on.
        x.TrimFilesOnTransfer = s.TrimFilesOnTransfer != 0;
        x.FileTypesToTrim = s.FileTypesToTrim;
        x.PadWithSub = s.XmodemPadCharacter != 0;
        return x;
    };
    // The queue's hooks are filled in the same start-up call, right after the XMODEM ones.
    QueueStartup();
}
