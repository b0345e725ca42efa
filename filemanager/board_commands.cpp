// The file manager's board commands and transfer buttons.
#include "filemanager/board_commands.h"

void DeleteDeviceFiles() {}
void LoadSelectedDeviceFile() {}
void CopyDeviceFilesToPc() {}
void OnEditDeviceProgram() {}
void CopyBetweenDrives(bool) {}
void OnDriveButton(int) {}
void OnNewDeviceFolder() {}
void OnCopyToDevice() {}
void OnSendArchive() {}
void OnAbortTransfer() {}
