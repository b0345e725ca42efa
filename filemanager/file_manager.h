#pragma once
// The file manager window: opening and closing it, the PC side (its list,
// folder field and folder picker) and the PC-side buttons.
#include <QString>

void OpenFileManager();
void CloseFileManager();
// Reloads the PC list when the window exists.
void RefreshPcFileList();
void AddRecentFolder(const QString& folder);
void OpenFolderPicker();
void OnEditPcFile();
void OnNewPcFolder();
void DeletePcFiles();
