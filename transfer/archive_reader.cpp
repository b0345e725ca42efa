// Archive entry lists and single-entry extraction for the upload queue.
#include "transfer/archive_reader.h"

#include <algorithm>

#include "terminal/terminal_ops.h"
#include "transfer/archive_entries.h"

namespace {

QString cannot_open(const QString& path, const QString& reason) {
    return QStringLiteral("Cannot open archive %1: %2").arg(path, reason);
}

}  // namespace

ArchiveListing ReadArchiveEntries(const QString& archive_path, const std::atomic<int>* abort) {
    ArchiveListing listing;
    const int kind = ArchiveKindForPath(archive_path);
    if (kind == ArchiveKindNone) {
        listing.line = QStringLiteral("Not a known archive");
        return listing;
    }
    Archive a;
    QString error;
    // archive_close runs on every way out after this point, including when the open itself failed.
    if (!archive_open(a, archive_path, kind, &error) || !archive_walk_start(a, &error)) {
        archive_close(a);
        listing.line = cannot_open(archive_path, error);
        return listing;
    }
    ArchiveEntryInfo info;
    for (;;) {
        // Abort is checked before each entry, so at most the entry under way is read after it is
        // set. Entries already read stay in the listing, with ok left false.
        if (abort && abort->load()) {
            archive_close(a);
            listing.line = QStringLiteral("Reading archive %1 stopped by Abort").arg(archive_path);
            return listing;
        }
        ArchiveStep step = archive_walk_next(a, info, &error);
        if (step == ArchiveStep::End) break;
        if (step == ArchiveStep::Failed) {
            archive_close(a);
            listing.line = QStringLiteral("Cannot read archive %1: %2").arg(archive_path, error);
            return listing;
        }
        // `info` is reused on every step; each entry is pushed as a copy.
        listing.entries.push_back(info);
    }
    archive_close(a);
    listing.ok = true;
    return listing;
}

ExtractedEntry ExtractArchiveItem(const QString& archive_path, const QString& stored, int64_t capacity) {
    ExtractedEntry result;
    const QString shown = PrintableText(stored);
    Archive a;
    QString error;
    if (!archive_open(a, archive_path, ArchiveKindForPath(archive_path), &error)) {
        result.line = cannot_open(archive_path, error);
        return result;
    }
    // Set as soon as the open succeeds, so a caller can tell an unreadable archive apart from one
    // entry that failed.
    result.opened = true;
    // A negative capacity gives 0, and anything above the cap gives the cap. For example, 20 MiB
    // becomes 16 MiB.
    const int64_t room = std::clamp<int64_t>(capacity, 0, ArchiveEntryCap);
    int64_t n = archive_extract_to_memory(a, stored, room, result.data, &error);
    archive_close(a);
    // A negative count means failure; otherwise it is the number of bytes reported in the line.
    if (n < 0) {
        result.line = QStringLiteral("Extract failed: %1: %2").arg(shown, PrintableText(error));
        return result;
    }
    result.ok = true;
    result.line = QStringLiteral("Extracted %1 %2 bytes").arg(shown).arg(n);
    return result;
}
