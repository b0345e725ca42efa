// Cleaning archive entry names and planning what an archive puts on the board.
#include "transfer/archive_entries.h"

#include <QSet>

#include "terminal/terminal_ops.h"
#include "transfer/board_names.h"

namespace {

// Takes the name after the last "/" or "\" so that a dot in a folder name is never read as the
// extension, then returns what follows its last dot, lowercased. For example, "a.d/X.TGZ" gives
// "tgz", and "a.d/x" gives "".
QString file_extension(const QString& path) {
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    const QString name = path.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

// The reason is stored only when the caller passed somewhere to put it.
bool refuse(QString* why, const QString& reason) {
    if (why) *why = reason;
    return false;
}

// Appends every folder on the way to `path` (and `path` itself when
// `include_last`) that is not yet in the plan.
void add_folders(ArchivePlan& plan, QSet<QString>& made, const QString& path, bool include_last) {
    // Each "/" found ends one more folder, so "a/b/c" adds "a" and then "a/b". Because parents
    // come before children and `made` holds the folders of every earlier entry too, plan.folders
    // stays parents-first with no repeats.
    qsizetype from = 0;
    for (;;) {
        const qsizetype slash = path.indexOf(u'/', from);
        if (slash < 0) break;
        const QString folder = path.left(slash);
        if (!made.contains(folder)) {
            made.insert(folder);
            plan.folders.append(folder);
        }
        from = slash + 1;
    }
    // An empty path (an entry for "./") adds nothing.
    if (include_last && !path.isEmpty() && !made.contains(path)) {
        made.insert(path);
        plan.folders.append(path);
    }
}

}  // namespace

int ArchiveKindForPath(const QString& path) {
    // Matching is done on the lowercased extension, so "X.ZIP" counts as zip.
    const QString ext = file_extension(path);
    if (ext == QLatin1String("zip")) return ArchiveKindZip;
    if (ext == QLatin1String("tar") || ext == QLatin1String("gz") || ext == QLatin1String("tgz"))
        return ArchiveKindTar;
    return ArchiveKindNone;
}

std::optional<QString> CleanArchiveEntryPath(const QString& stored, QString* why) {
    QString path = stored;
    // Backslashes are turned into "/" first, so that "\x" and "..\x" are caught by the checks
    // below.
    path.replace(u'\\', u'/');
    if (path.startsWith(u'/')) {
        refuse(why, QStringLiteral("absolute path"));
        return std::nullopt;
    }
    // Doubled, leading and trailing slashes leave empty parts, which are dropped along with ".".
    // For example, "./a//b/" splits to ".", "a", "", "b", "" and keeps "a/b".
    const QStringList parts = path.split(u'/');
    QStringList kept;
    for (const QString& part : parts) {
        // ".." is refused in any position, even where it would stay inside the archive, as in
        // "a/../b".
        if (part == QLatin1String("..")) {
            refuse(why, QStringLiteral("\"..\" in the path"));
            return std::nullopt;
        }
        if (part.isEmpty() || part == QLatin1String(".")) continue;
        kept.append(part);
    }
    // Judged on what is left, so "./B:x" is a drive prefix as much as "B:x".
    if (!kept.isEmpty() && kept.first().contains(u':')) {
        refuse(why, QStringLiteral("drive prefix"));
        return std::nullopt;
    }
    QString clean = kept.join(u'/');
    QString reason;
    // An empty result skips the board-name check and comes back as an empty path.
    if (!clean.isEmpty() && !IsSafeBoardName(clean, &reason)) {
        refuse(why, reason);
        return std::nullopt;
    }
    return clean;
}

ArchivePlan PlanArchiveEntries(const std::vector<ArchiveEntryInfo>& entries) {
    ArchivePlan plan;
    QSet<QString> made;
    for (const ArchiveEntryInfo& entry : entries) {
        // The name as stored, made printable, is used in every line about this entry.
        const QString shown = PrintableText(entry.path);
        QString why;
        std::optional<QString> clean = CleanArchiveEntryPath(entry.path, &why);
        if (!clean) {
            plan.lines.append(QStringLiteral("Skipped unsafe entry %1 (%2)").arg(shown, why));
            continue;
        }
        switch (entry.type) {
        case ArchiveEntryType::Folder:
            // A folder entry that cleans to an empty path makes no folder at all.
            add_folders(plan, made, *clean, true);
            break;
        case ArchiveEntryType::Other:
            plan.lines.append(QStringLiteral("Skipped %1 (not a regular file)").arg(shown));
            break;
        case ArchiveEntryType::File:
            if (clean->isEmpty()) {
                plan.lines.append(QStringLiteral("Skipped unsafe entry %1 (the name is empty)").arg(shown));
            } else if (entry.size == 0) {
                // An empty file is not sent, but its parent folders are still made.
                add_folders(plan, made, *clean, false);
                plan.lines.append(QStringLiteral("Skipped empty file %1").arg(shown));
            } else if (entry.size > ArchiveEntryCap) {
                plan.lines.append(QStringLiteral("Skipped %1 (%2 bytes, more than %3)")
                                      .arg(shown)
                                      .arg(entry.size)
                                      .arg(ArchiveEntryCap));
            } else {
                add_folders(plan, made, *clean, false);
                // Both names are kept: the stored one to find the entry at extraction time, the
                // cleaned one for the board.
                plan.files.push_back({entry.path, *clean, entry.size});
                // An entry that does not declare its size may need the whole cap.
                plan.largest = std::max(plan.largest, entry.size < 0 ? ArchiveEntryCap : entry.size);
            }
            break;
        }
    }
    return plan;
}
