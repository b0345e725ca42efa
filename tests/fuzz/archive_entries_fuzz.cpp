// Archive entry names and sizes come from whoever made the archive: any list
// of them must plan without a crash, and nothing planned may be unsafe on
// the board or escape the folder the archive is unpacked into.
#include <QSet>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "transfer/archive_entries.h"
#include "transfer/board_names.h"

namespace {

void check_path(const QString& path) {
    if (path.isEmpty() || path.startsWith(u'/') || path.endsWith(u'/') || path.contains(u'\\')) __builtin_trap();
    if (!IsSafeBoardName(path)) __builtin_trap();
    const QStringList parts = path.split(u'/');
    if (parts.first().contains(u':')) __builtin_trap();
    for (const QString& part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) __builtin_trap();
    }
}

QString parent_of(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QString() : path.left(slash);
}

}  // namespace

// Input: entries of one type byte, four size bytes and a name up to a NUL.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<ArchiveEntryInfo> entries;
    size_t at = 0;
    while (at + 5 <= size && entries.size() < 64) {
        ArchiveEntryInfo e;
        const uint8_t type = data[at];
        e.type = type % 3 == 0 ? ArchiveEntryType::File : type % 3 == 1 ? ArchiveEntryType::Folder : ArchiveEntryType::Other;
        uint32_t raw = 0;
        std::memcpy(&raw, data + at + 1, 4);
        // The top bits spread sizes over unknown, small, around the cap and huge.
        e.size = (type & 0x80) ? -1 : (type & 0x40) ? int64_t(raw) << 8 : int64_t(raw);
        at += 5;
        const void* end = std::memchr(data + at, 0, size - at);
        const size_t len = end ? static_cast<const uint8_t*>(end) - (data + at) : size - at;
        e.path = QString::fromUtf8(reinterpret_cast<const char*>(data + at), static_cast<qsizetype>(len));
        at += len + 1;
        entries.push_back(e);
    }

    ArchivePlan plan = PlanArchiveEntries(entries);
    QSet<QString> folders;
    for (const QString& folder : plan.folders) {
        check_path(folder);
        if (folders.contains(folder)) __builtin_trap();  // each made once
        const QString parent = parent_of(folder);
        if (!parent.isEmpty() && !folders.contains(parent)) __builtin_trap();  // parents first
        folders.insert(folder);
    }
    if (plan.largest < 0 || plan.largest > ArchiveEntryCap) __builtin_trap();
    for (const ArchiveFileItem& f : plan.files) {
        check_path(f.boardName);
        if (f.size == 0 || f.size > plan.largest) __builtin_trap();
        const QString parent = parent_of(f.boardName);
        if (!parent.isEmpty() && !folders.contains(parent)) __builtin_trap();
        // The stored name becomes one line of the upload list.
        if (f.stored.contains(u'\n') || f.stored.contains(u'\r')) __builtin_trap();
    }
    for (const QString& line : plan.lines) {
        for (QChar c : line) {
            if (c.unicode() < 0x20) __builtin_trap();
        }
    }
    return 0;
}
