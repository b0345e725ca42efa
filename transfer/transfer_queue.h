#pragma once
// The upload and download queues: a list of files turned into single
// transfers, one item per call, the next item on the transfer's end event.
#include <QString>

#include <cstdint>

struct TransferQueueState {
    QString UploadQueue;            // one item per line, each ended by LF
    int64_t UploadQueueIndex = 0;   // current item from 1; 0 after an abort
    int64_t UploadQueueMode = 0;    // 3 while the list is an archive's entries
    QString DownloadQueue;          // "name,size" lines, each ended by LF
    int64_t DownloadQueueIndex = 0;
    QString ArchivePath;            // the archive whose entries are queued
    int64_t ArchiveMaxEntrySize = 0;
    int EditAfterDownload = 0;      // 1 = what is fetched goes to the editor
    QString EditCopyPath;           // the PC copy made for the editor
};

TransferQueueState& Queues();

// text: a new list (items joined by LF) or "$$$next$$$" / "$$$abort$$$".
// listMode: 0 drops and hand-overs, 1 the file manager's ">>>", 3 archive entries.
void RunUploadQueue(const QString& text, int listMode);
void RunDownloadQueue(const QString& text);
// treatment: 0 firmware, program or file; 1 firmware or file; 3 archive entry.
void ProcessTransferFile(const QString& item, int treatment);
