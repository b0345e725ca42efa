#pragma once
// Reading an archive chosen on the PC side: its entry list for planning, and
// one entry extracted into memory when its turn in the queue comes. Each
// outcome comes with the terminal line that tells the user about it.
#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/archive.h"

struct ArchiveListing {
    bool ok = false;
    QString line;                           // why the archive could not be (wholly) read
    std::vector<ArchiveEntryInfo> entries;  // those read before any failure
};

// Walks the archive, its kind taken from the extension (ArchiveKindForPath).
// Safe on a worker; the walk gives up between entries once *abort is set.
ArchiveListing ReadArchiveEntries(const QString& archive_path, const std::atomic<int>* abort = nullptr);

struct ExtractedEntry {
    bool ok = false;
    bool opened = false;  // the archive itself could be opened
    QByteArray data;
    QString line;  // "Extracted NAME N bytes", or why nothing was extracted
};

// Extracts the entry stored as `stored` into memory, holding at most
// `capacity` bytes (never more than ArchiveEntryCap) whatever the entry
// claims.
ExtractedEntry ExtractArchiveItem(const QString& archive_path, const QString& stored, int64_t capacity);
