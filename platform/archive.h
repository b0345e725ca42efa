#pragma once
// Reading zip and tar archives (plain, gzip, bzip2 or xz) with libarchive:
// walk the entries, extract one entry by its path into memory. Archives are
// only read; nothing here touches the disk beyond the archive file itself.
#include <QByteArray>
#include <QString>

#include <cstdint>

struct archive;

// The archive kinds a caller asks for. A zip reader accepts only zip files;
// a tar reader accepts tar files, compressed or not. Any other kind opens
// nothing.
constexpr int ArchiveKindNone = 0;
constexpr int ArchiveKindZip = 1;
constexpr int ArchiveKindTar = 3;

enum class ArchiveEntryType {
    File,    // a regular file with data
    Folder,  // a directory
    Other,   // symlink, hard link, device, fifo, socket
};

struct ArchiveEntryInfo {
    QString path;                  // as the archive stores it, decoded
    ArchiveEntryType type = ArchiveEntryType::Other;
    int64_t size = -1;             // declared size in bytes, -1 when unknown
};

struct Archive {
    QString path;
    int kind = ArchiveKindNone;
    ::archive* reader = nullptr;
    bool walked = false;           // a header was read since the last open
};

enum class ArchiveStep { Entry, End, Failed };

// Opens the archive file as the given kind; false (reason in *error) when
// the file is missing, unreadable or not of that kind.
bool archive_open(Archive& a, const QString& path, int kind, QString* error = nullptr);
bool archive_is_open(const Archive& a);
// Begins walking the entries from the first one, reopening the archive when
// entries were already read.
bool archive_walk_start(Archive& a, QString* error = nullptr);
// The next entry of the walk.
ArchiveStep archive_walk_next(Archive& a, ArchiveEntryInfo& entry, QString* error = nullptr);
// Extracts the first regular file whose stored path equals `entry_path`
// into `block` (replaced). At most `capacity` bytes are ever held: an entry
// that declares or turns out to hold more fails before or while reading.
// Returns the entry's length, or -1 with a reason in *error.
int64_t archive_extract_to_memory(Archive& a, const QString& entry_path, int64_t capacity,
                                  QByteArray& block, QString* error = nullptr);
void archive_close(Archive& a);
