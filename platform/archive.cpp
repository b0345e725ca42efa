// Zip and tar archives read through libarchive.
#include "platform/archive.h"

#include <QFile>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>

#include "platform/cp1252.h"

namespace {

// Serves both as the block size libarchive reads the file in and as the size of the stack buffer
// that extraction copies entry data through.
constexpr size_t kBlockSize = 64 * 1024;
// Caps how much room extraction reserves up front from an entry's declared size.
constexpr int64_t kReserveAhead = 1024 * 1024;

// Falls back to the given text when there is no reader or libarchive has no message to give.
QString reader_error(::archive* reader, const char* fallback) {
    const char* text = reader ? archive_error_string(reader) : nullptr;
    return QString::fromLocal8Bit(text ? text : fallback);
}

// Always returns false, so a caller can write return fail(...); error may be null, and the reason
// is then dropped.
bool fail(QString* error, const QString& reason) {
    if (error) *error = reason;
    return false;
}

// Names are stored in UTF-8 by most tools; older ones wrote the PC's code
// page, which for the boards' users is Windows-1252.
QString entry_path(archive_entry* entry) {
    if (const char* utf8 = archive_entry_pathname_utf8(entry)) {
        QByteArray bytes(utf8);
        if (is_valid_utf8(bytes)) return QString::fromUtf8(bytes);
    }
    if (const char* raw = archive_entry_pathname(entry)) {
        QByteArray bytes(raw);
        return is_valid_utf8(bytes) ? QString::fromUtf8(bytes) : cp1252_decode(bytes);
    }
    if (const wchar_t* wide = archive_entry_pathname_w(entry)) return QString::fromWCharArray(wide);
    return QString();
}

ArchiveEntryType entry_type(archive_entry* entry) {
    // A hard link in a tar carries no data of its own.
    if (archive_entry_hardlink(entry)) return ArchiveEntryType::Other;
    switch (archive_entry_filetype(entry)) {
    case AE_IFREG: return ArchiveEntryType::File;
    case AE_IFDIR: return ArchiveEntryType::Folder;
    default: return ArchiveEntryType::Other;
    }
}

// On success the new reader belongs to the Archive until archive_close or archive_walk_start frees
// it, and walked is reset. Any kind other than zip or tar, ArchiveKindNone included, frees the
// reader and fails.
bool open_reader(Archive& a, QString* error) {
    ::archive* reader = archive_read_new();
    if (!reader) return fail(error, QStringLiteral("out of memory"));
    if (a.kind == ArchiveKindZip) {
        archive_read_support_format_zip(reader);
    } else if (a.kind == ArchiveKindTar) {
        archive_read_support_format_tar(reader);
        archive_read_support_format_gnutar(reader);
        archive_read_support_filter_gzip(reader);
        archive_read_support_filter_bzip2(reader);
        archive_read_support_filter_xz(reader);
    } else {
        archive_read_free(reader);
        return fail(error, QStringLiteral("not a known archive"));
    }
    const QByteArray name = QFile::encodeName(a.path);
    // On failure the reader is freed here and a.reader is left untouched, which after archive_open
    // is nullptr.
    if (archive_read_open_filename(reader, name.constData(), kBlockSize) != ARCHIVE_OK) {
        QString reason = reader_error(reader, "cannot be read");
        archive_read_free(reader);
        return fail(error, reason);
    }
    a.reader = reader;
    a.walked = false;
    return true;
}

}  // namespace

// Closes any earlier reader first. A failed open therefore leaves the Archive closed but with path
// and kind set, and a later archive_walk_start tries to open it again.
bool archive_open(Archive& a, const QString& path, int kind, QString* error) {
    archive_close(a);
    a.path = path;
    a.kind = kind;
    return open_reader(a, error);
}

bool archive_is_open(const Archive& a) { return a.reader != nullptr; }

bool archive_walk_start(Archive& a, QString* error) {
    // A reader that has not read a header yet is already at the first entry and is reused.
    // Otherwise it is freed and reopened, because walking here only moves forward.
    if (a.reader && !a.walked) return true;
    if (a.reader) {
        archive_read_free(a.reader);
        a.reader = nullptr;
    }
    if (a.path.isEmpty()) return fail(error, QStringLiteral("no archive is open"));
    return open_reader(a, error);
}

ArchiveStep archive_walk_next(Archive& a, ArchiveEntryInfo& info, QString* error) {
    if (!a.reader) {
        fail(error, QStringLiteral("no archive is open"));
        return ArchiveStep::Failed;
    }
    // Set before the header is read, so even an End or Failed step makes the next walk start
    // reopen the file.
    a.walked = true;
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(a.reader, &entry);
    if (rc == ARCHIVE_EOF) return ArchiveStep::End;
    // ARCHIVE_WARN still yields the entry; only other codes, or a missing entry, end the walk as
    // Failed.
    if ((rc != ARCHIVE_OK && rc != ARCHIVE_WARN) || !entry) {
        fail(error, reader_error(a.reader, "damaged archive"));
        return ArchiveStep::Failed;
    }
    info.path = entry_path(entry);
    info.type = entry_type(entry);
    info.size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    return ArchiveStep::Entry;
}

// Each call walks from the first entry, reopening when needed, and stops at the first regular file
// with that exact path. A folder or link with the same path is passed over.
int64_t archive_extract_to_memory(Archive& a, const QString& wanted, int64_t capacity,
                                  QByteArray& block, QString* error) {
    block.clear();
    if (!archive_walk_start(a, error)) return -1;
    ArchiveEntryInfo info;
    for (;;) {
        ArchiveStep step = archive_walk_next(a, info, error);
        if (step == ArchiveStep::End) {
            fail(error, QStringLiteral("no such entry"));
            return -1;
        }
        if (step == ArchiveStep::Failed) return -1;
        if (info.path == wanted && info.type == ArchiveEntryType::File) break;
    }
    // The declared size is only a claim: it decides nothing but an early
    // refusal, and the data read is counted against the capacity as it comes.
    if (info.size > capacity) {
        // An unknown size (-1) never trips this check; such an entry is held back only by the
        // running count below.
        fail(error, QStringLiteral("it declares %1 bytes, more than %2").arg(info.size).arg(capacity));
        return -1;
    }
    // Room grows with the data that really arrives, never ahead of it by
    // more than a little.
    if (info.size > 0) block.reserve(static_cast<qsizetype>(std::min<int64_t>(info.size, kReserveAhead)));
    char buffer[kBlockSize];
    for (;;) {
        la_ssize_t n = archive_read_data(a.reader, buffer, sizeof buffer);
        // A read of 0 bytes means the entry's data has ended.
        if (n == 0) break;
        if (n < 0) {
            fail(error, reader_error(a.reader, "damaged entry"));
            block.clear();
            return -1;
        }
        // Checked before appending, so block never exceeds capacity. With capacity 100000, the
        // first 65536-byte read passes and the second would make 131072, so extraction fails and
        // block is cleared.
        if (block.size() + n > capacity) {
            fail(error, QStringLiteral("it holds more than %1 bytes").arg(capacity));
            block.clear();
            return -1;
        }
        block.append(buffer, static_cast<qsizetype>(n));
    }
    return block.size();
}

// Path and kind are kept. A second call finds no reader and only resets the fields.
void archive_close(Archive& a) {
    if (a.reader) archive_read_free(a.reader);
    a.reader = nullptr;
    a.walked = false;
}
