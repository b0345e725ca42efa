// The board list of the file manager.
#include "filemanager/board_list.h"

void RefreshDeviceFileList() {}
void CollectDeviceListing() {}
void ShowDeviceFileList() {}
void ChangeDeviceDirectory() {}
void OnRefreshDeviceFiles() {}
void OnToggleFlashView() {}
