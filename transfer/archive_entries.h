#pragma once
// Which entries of an archive may reach the board, under which names, and
// which board folders must be made for them, in what order. Entry names come
// from whoever made the archive: each one is cleaned or refused here before
// it goes near a board command.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/archive.h"

// No entry above this size is extracted or sent.
constexpr int64_t ArchiveEntryCap = 16 * 1024 * 1024;

// The archive kind a file's extension stands for: "zip" a zip archive;
// "tar", "gz" and "tgz" a tar archive, compressed or not; any other none.
int ArchiveKindForPath(const QString& path);

// The board path for an entry path as the archive stores it: "\" becomes
// "/", a leading "./", "." segments, doubled and trailing "/" are dropped.
// Nothing (a reason in *why) for a path that is absolute, starts with a
// drive prefix, holds a ".." segment or cannot go inside a board command.
// An entry naming the archive's own top ("./") gives an empty path.
std::optional<QString> CleanArchiveEntryPath(const QString& stored, QString* why = nullptr);

struct ArchiveFileItem {
    QString stored;      // the path as stored: what extraction looks for
    QString boardName;   // the cleaned path the board gets
    int64_t size = -1;   // declared size, -1 when the archive does not say
};

struct ArchivePlan {
    QStringList folders;                 // board folders to make: parents first, each once
    std::vector<ArchiveFileItem> files;  // regular files to send, in archive order
    QStringList lines;                   // one terminal line per entry left out
    int64_t largest = 0;                 // room one extraction needs (at most ArchiveEntryCap)
};

// Folder entries make their folder and its parents; files to send make their
// parents too, since many archives hold no folder entries at all. Empty files
// (parents made), links and devices, entries above ArchiveEntryCap and
// unsafe names are left out with a line each.
ArchivePlan PlanArchiveEntries(const std::vector<ArchiveEntryInfo>& entries);

