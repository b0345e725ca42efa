#pragma once
// What the file manager keeps between its calls: the board list's lines,
// which view it shows, the one-shot listing flags and a pending flash store.
// One record for the process, used on the GUI thread only.
#include <QString>
#include <QStringList>

// EditAfterDownload, ArchivePath and ArchiveMaxEntrySize are the transfer
// queues' (transfer/transfer_queue.h).
struct FileManagerState {
    QStringList DeviceFileLines;   // the board list: ".." or "current program" first
    QString DeviceListIncomplete;  // why the board list is not whole; "" when it is
    int DeviceFlashView = 0;       // 1 = program view, 0 = file view
    int ListingMode = 0;           // the collector gathers 0 a file list, 1 a program listing
    int PicoVgaLowRes = 0;         // this opening found a 320-pixel screen
    int FlashStorePending = 0;     // a program was read; a click on the board list stores it
    QString FlashProgramText;      // the program read for that store
    QStringList CreatedDeviceFolders;  // folders "Zip>" already made on the board
    QString FolderPickerSaved;     // the picker's text when it opened ("Cancel" puts it back)
    int FolderPickerGuard = 0;     // swallows the focus that returns after the picker
};

FileManagerState& FileManager();
