// The file manager window and its PC side.
#include "filemanager/file_manager.h"

void OpenFileManager() {}
void CloseFileManager() {}
void RefreshPcFileList() {}
void AddRecentFolder(const QString&) {}
void OpenFolderPicker() {}
void OnEditPcFile() {}
void OnNewPcFolder() {}
void DeletePcFiles() {}
