#pragma once
// The settings the file manager works with, in one record. The program's
// settings extend this record (as they extend the link's), so the settings
// file fills it and the file manager reads and writes it in place through
// FileManagerSettingsOf(); no copy is kept anywhere else.
#include <QString>
#include <QStringList>

#include "platform/window_rect.h"

struct FileManagerSettings {
    WindowRect FileWindowRect;        // place of the file manager window
    int FileSplitter = 430;           // width of the PC list
    int FileColumn1 = 180;            // PC list columns: Name, Size, Modified
    int FileColumn2 = 90;
    int FileColumn3 = 130;
    QString PcFolder;                 // ends with "/"
    int UseTftpInFileManager = 1;     // the "TFTP" box
    QStringList RecentFolders;        // newest first
    QString ThisLanIp;                // this PC's address for TFTP
    int WarnWhenCopyingToFlash = 1;   // ask before a flash or library store
};

// The record the file manager uses: the program's settings once the shell
// has pointed it there, else a record of its own with the defaults.
FileManagerSettings& FileManagerSettingsOf();
void SetFileManagerSettings(FileManagerSettings* settings);
