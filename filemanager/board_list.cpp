// The board list of the file manager.
#include "filemanager/board_list.h"

#include "filemanager/board_listing.h"
#include "filemanager/file_manager_ids.h"
#include "filemanager/file_manager_state.h"
#include "platform/gui/controls.h"
#include "platform/gui/windows.h"

namespace {
void ShowDriveButtons(bool a, bool b, bool aToB, bool bToA) {
    control_show(ControlDriveA, a);
    control_show(ControlDriveB, b);
    control_show(ControlCopyAToB, aToB);
    control_show(ControlCopyBToA, bToA);
}
}  // namespace

void RefreshDeviceFileList() {}
void CollectDeviceListing() {}

void ShowDeviceFileList() {
    if (!window_is_open(WindowFileManager)) return;
    const FileManagerState& fm = FileManager();
    control_set_text(ControlFlashView, fm.DeviceFlashView == 1 ? QStringLiteral("drives") : QStringLiteral("memory"));
    control_clear_items(ControlDeviceList);
    for (const QString& line : fm.DeviceFileLines) control_add_item(ControlDeviceList, line);
    switch (ListingDrive(fm.DeviceFileLines)) {
    case ListedDrive::Keep: break;
    case ListedDrive::None: ShowDriveButtons(false, false, false, false); break;
    case ListedDrive::A: ShowDriveButtons(false, true, true, false); break;
    case ListedDrive::B: ShowDriveButtons(true, false, false, true); break;
    }
    window_activate(WindowFileManager);
}

void ChangeDeviceDirectory() {}
void OnRefreshDeviceFiles() {}
void OnToggleFlashView() {}
