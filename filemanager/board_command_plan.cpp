// The commands of the file manager's board-side buttons, worked out from the
// board list and the selection.
#include "filemanager/board_command_plan.h"

#include <QFile>

#include "terminal/terminal_ops.h"
#include "transfer/archive_entries.h"
#include "transfer/board_names.h"

namespace {

// These build steps: wait carries only a pause in ms, note carries only text.
BoardStep step(BoardStep::Kind kind, const QString& text = {}, int ms = 0) { return BoardStep{kind, text, ms}; }
BoardStep wait(int ms) { return step(BoardStep::Wait, {}, ms); }
BoardStep note(const QString& text) { return step(BoardStep::Note, text); }

// This is the message every refusal note carries; the name goes through PrintableText before it is
// shown.
QString skipped(const QString& name, const QString& why) {
    return QStringLiteral("Skipped %1: %2").arg(PrintableText(name), why);
}

// Selected rows outside the list, such as -1 or lines.size(), fail this check, and callers drop
// them without a note.
bool in_list(const BoardSelection& s, int row) { return row >= 0 && row < s.lines.size(); }

// The longest file name the PC's file system takes, in bytes.
constexpr qsizetype kPcNameMax = 255;

// Only U+0020 is trimmed; for example, "  a b  " gives "a b", and a line of spaces alone gives an
// empty string.
QString trimmed_line(const QString& line) {
    qsizetype b = 0, e = line.size();
    while (b < e && line[b] == u' ') ++b;
    while (e > b && line[e - 1] == u' ') --e;
    return line.mid(b, e - b);
}

// Why a name taken from a list line is not to be acted on: the line's name
// field has a blank at its start or end that the name rules trimmed, or the
// name could reach outside the folder shown or be cut by the board's
// command. Empty when the name is the board's own plain file name.
QString listed_name_refusal(const QString& line, int64_t fnstart, const QString& name) {
    // The padding test runs first, so callers may pass an empty name for a padded line and still
    // get this note. The field is quoted from index fnstart - 1 to the line's end.
    if (ListingNameIsPadded(line, fnstart))
        return skipped(QStringLiteral("'%1'").arg(line.mid(fnstart - 1)),
                       QStringLiteral("the name starts or ends with a blank, which would be lost"));
    QString why;
    // Names that pass the board-name check must also be plain leaf names.
    if (!IsSafeBoardName(name, &why)) return skipped(name, why);
    if (!IsPlainLeafName(name)) return skipped(name, QStringLiteral("not a plain file name"));
    return {};
}

QString names_no_file(const QString& line) { return skipped(trimmed_line(line), QStringLiteral("the line names no file")); }

// The command for a name from a list line, or a Note saying why it is left out.
BoardStep listed_name_command(BoardStep::Kind kind, const QString& command, const QString& line, int64_t fnstart,
                              const QString& name, bool wildcards) {
    // A non-empty refusal becomes a Note step in place of the command.
    const QString refusal = listed_name_refusal(line, fnstart, name);
    if (!refusal.isEmpty()) return note(refusal);
    return QuotedCommand(kind, command, name, wildcards);
}

}  // namespace

// When wildcards is true, names holding * or ? are refused. The command's %1 is replaced at every
// place with the quoted name, so "COPY A2B %1 TO %1" gets it twice.
BoardStep QuotedCommand(BoardStep::Kind kind, const QString& command, const QString& name, bool wildcards) {
    if (wildcards && HoldsBoardWildcard(name))
        return note(skipped(name, QStringLiteral("the name holds * or ?, which the board takes as a wildcard")));
    QString why;
    const std::optional<QString> quoted = QuoteBoardName(name, &why);
    if (!quoted) return note(skipped(name, why));
    return step(kind, command.arg(*quoted));
}

BoardPlan PlanLoad(const BoardSelection& s) {
    // Only the first selected row is loaded. The flash view, an out-of-range row, or an empty
    // unpadded name all give an empty plan with no note.
    if (s.flashView || !in_list(s, s.first())) return {};
    const QString& line = s.lines[s.first()];
    const QString name = ListingName(line, s.family.fnstart);
    if (name.isEmpty() && !ListingNameIsPadded(line, s.family.fnstart)) return {};
    return {listed_name_command(BoardStep::SendAndPrint, QStringLiteral("LOAD %1"), line, s.family.fnstart, name, true)};
}

BoardPlan PlanCopyBetweenDrives(const BoardSelection& s, bool aToB) {
    if (s.flashView) return {};
    const QString command = aToB ? QStringLiteral("COPY A2B %1 TO %1") : QStringLiteral("COPY B2A %1 TO %1");
    BoardPlan plan;
    // Selected rows are taken in order. Unlike PlanDelete, rows naming nothing are dropped without
    // a note.
    for (int row : s.selected) {
        if (!in_list(s, row)) continue;
        const QString& line = s.lines[row];
        const QString name = ListingName(line, s.family.fnstart);
        if (name.isEmpty() && !ListingNameIsPadded(line, s.family.fnstart)) continue;
        plan.push_back(listed_name_command(BoardStep::SendAndPrint, command, line, s.family.fnstart, name, true));
    }
    return plan;
}

BoardPlan PlanDriveSwitch(bool driveA) {
    // The order differs by drive: A sends and then pauses, while B pauses before it sends.
    if (driveA) return {step(BoardStep::Send, QStringLiteral("DRIVE \"A:\"")), wait(DriveSwitchPauseMs)};
    return {wait(DriveSwitchPauseMs), step(BoardStep::Send, QStringLiteral("DRIVE \"B:\""))};
}

BoardPlan PlanNewFolder(const QString& name) {
    if (name.isEmpty()) return {};
    // The name is the user's own: a drive or path in it is theirs to give.
    QString why;
    const std::optional<QString> quoted = QuoteUserBoardName(name, &why);
    if (!quoted) return {note(skipped(name, why))};
    // After mkdir and its settle pause comes a SendAndDrop step with no text, then a pause before
    // the prompt.
    return {step(BoardStep::Send, QStringLiteral("mkdir %1").arg(*quoted)), wait(NewFolderSettleMs),
            step(BoardStep::SendAndDrop), wait(NewFolderPromptPauseMs)};
}

BoardPlan PlanDelete(const BoardSelection& s) {
    // An empty selection gives an empty plan, without the closing prompt steps.
    if (s.selected.isEmpty()) return {};
    BoardPlan plan;
    if (s.flashView) {
        // The flash view acts on the first selected row alone; kinds other than Library and Slot
        // add no command, only the closing steps.
        const FlashItem item = FlashItemForLine(s.lines, s.first());
        if (item.kind == FlashItem::Library) {
            plan.push_back(step(BoardStep::Send, QStringLiteral("LIBRARY DELETE")));
            plan.push_back(wait(FlashErasePauseMs));
        } else if (item.kind == FlashItem::Slot) {
            plan.push_back(step(BoardStep::Send, QStringLiteral("flash erase %1").arg(item.slot)));
            plan.push_back(wait(FlashErasePauseMs));
        }
    } else {
        for (int row : s.selected) {
            if (!in_list(s, row)) continue;
            const QString& line = s.lines[row];
            if (line == QLatin1String("..")) continue;
            const int64_t fnstart = s.family.fnstart;
            const QString target = ListingDeletionTarget(line, fnstart);
            // An empty target gets exactly one note. A padded line gets the padding refusal, a
            // file line is refused because this listing deletes only folders, and anything else
            // names no file.
            if (target.isEmpty()) {
                // Said, as "<<<" says it: the user chose these lines.
                if (ListingNameIsPadded(line, fnstart))
                    plan.push_back(note(listed_name_refusal(line, fnstart, {})));
                else if (IsListingFileLine(line, fnstart))
                    plan.push_back(note(skipped(ListingName(line, fnstart),
                                                QStringLiteral("this board's listing lets Del remove folders only"))));
                else
                    plan.push_back(note(names_no_file(line)));
                continue;
            }
            const bool folder = IsListingFolderLine(line, fnstart);
            const QString command = folder ? QStringLiteral("rmdir %1") : QStringLiteral("kill %1");
            // Wildcards are checked only for kill, so rmdir takes folder names holding * or ? as
            // they are. A pause follows each command.
            plan.push_back(listed_name_command(BoardStep::SendAndPrint, command, line, fnstart, target, !folder));
            plan.push_back(wait(DeleteEachPauseMs));
        }
    }
    // The closing steps are added whenever the selection is non-empty, even when every row became
    // a note.
    plan.push_back(wait(DeleteBeforePromptMs));
    plan.push_back(step(BoardStep::SendPrintError));
    plan.push_back(wait(DeleteAfterPromptMs));
    return plan;
}

QString ProgramListingCommand(const BoardSelection& s) {
    const FlashItem item = FlashItemForLine(s.lines, s.first());
    // The current program is listed on any family; the library and slots need family.flash, and
    // anything else gives an empty command.
    if (item.kind == FlashItem::CurrentProgram) return QStringLiteral("list all");
    if (!s.family.flash) return {};
    if (item.kind == FlashItem::Library) return QStringLiteral("LIBRARY LIST ALL");
    if (item.kind == FlashItem::Slot) return QStringLiteral("flash list %1").arg(item.slot);
    return {};
}

DownloadPlan PlanDownloads(const BoardSelection& s, bool edit) {
    DownloadPlan plan;
    if (s.flashView) return plan;
    for (int row : s.selected) {
        if (!in_list(s, row)) continue;
        const QString& line = s.lines[row];
        if (line == QLatin1String("..")) continue;
        if (IsListingFolderLine(line, s.family.fnstart)) {
            plan.notes.append(skipped(ListingFolderTarget(line, s.family.fnstart), QStringLiteral("folders are not fetched")));
            continue;
        }
        const std::optional<DownloadEntry> entry = ListingDownloadEntry(line, s.family.fnstart);
        // When the entry is missing but the line is padded, the padding refusal below is taken.
        // The code after the refusal check therefore always has an entry.
        if (!entry && !ListingNameIsPadded(line, s.family.fnstart)) {
            plan.notes.append(names_no_file(line));
            continue;
        }
        const QString refusal = listed_name_refusal(line, s.family.fnstart, entry ? entry->name : QString());
        if (!refusal.isEmpty()) {
            plan.notes.append(refusal);
            continue;
        }
        // A plain name stays a plain name after "copy_".
        const QString local = edit ? QStringLiteral("copy_") + entry->name : entry->name;
        // The length is checked on the local name. For example, a 251-byte name becomes 256 bytes
        // with "copy_" and is refused only when editing.
        if (QFile::encodeName(local).size() > kPcNameMax) {
            plan.notes.append(skipped(entry->name, QStringLiteral("the name is too long for a PC file")));
        } else if (entry->name.contains(u',')) {
            // The queue's lines are "name,size": a comma would cut the name.
            plan.notes.append(skipped(entry->name, QStringLiteral("the name holds a comma")));
        } else {
            // An unknown, negative size leaves the field empty, as in "A.BAS,\n". The count
            // matches the number of list lines.
            const QString size = entry->size >= 0 ? QString::number(entry->size) : QString();
            plan.list += entry->name + u',' + size + u'\n';
            ++plan.count;
        }
    }
    return plan;
}

UploadPlan PlanUploads(const QString& pcFolder, const std::vector<PcItem>& selected) {
    UploadPlan plan;
    QString folder = pcFolder;
    // For example, "/home/u" and "A.BAS" give "/home/u/A.BAS\n"; an empty folder leaves names
    // bare.
    if (!folder.isEmpty() && !folder.endsWith(u'/')) folder += u'/';
    for (const PcItem& item : selected) {
        // Entries that are not files are left out without a note.
        if (!item.isFile) continue;
        QString why;
        if (!IsSafeBoardName(item.name, &why)) {
            plan.notes.append(skipped(item.name, why));
            continue;
        }
        // The list is one path a line: a line end in the folder would split one.
        if (folder.contains(u'\n') || folder.contains(u'\r')) {
            // The folder is tested for each item, so every file in a folder with a line end gets
            // its own note.
            plan.notes.append(skipped(folder + item.name, QStringLiteral("the folder's path holds a line end")));
            continue;
        }
        plan.list += folder + item.name + u'\n';
        ++plan.count;
    }
    return plan;
}

ArchiveUploadPlan PlanArchiveUpload(const std::vector<ArchiveEntryInfo>& entries) {
    const ArchivePlan archive = PlanArchiveEntries(entries);
    ArchiveUploadPlan plan;
    plan.notes = archive.lines;
    plan.folders = archive.folders;
    // Each folder gets a MKDIR and a pause, in PlanArchiveEntries' order; a folder whose name
    // cannot be quoted gets a note step instead.
    for (const QString& folder : archive.folders) {
        plan.folderSteps.push_back(QuotedCommand(BoardStep::SendAndDrop, QStringLiteral("MKDIR %1"), folder));
        plan.folderSteps.push_back(wait(ArchiveFolderPauseMs));
    }
    // The list holds each file's stored path, one per line.
    for (const ArchiveFileItem& file : archive.files) plan.list += file.stored + u'\n';
    plan.largest = archive.largest;
    return plan;
}
