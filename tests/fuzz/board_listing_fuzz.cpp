// Listing lines come from the board, which may print anything: every rule
// must take any text without a crash, names come out trimmed and on one
// line, and the collector always comes to an end.
#include <QString>

#include <cstddef>
#include <cstdint>

#include "filemanager/board_command_plan.h"
#include "filemanager/board_listing.h"

namespace {

void check_field(const QString& s) {
    if (s.startsWith(u' ') || s.endsWith(u' ') || s.contains(u'\n') || s.contains(u'\r')) __builtin_trap();
}

// A command built from board lines stays one command: no control
// characters, and every name it carries sits between its own pair of quotes.
void check_plan(const BoardPlan& plan) {
    for (const BoardStep& step : plan) {
        if (step.kind == BoardStep::Wait || step.kind == BoardStep::Note) continue;
        for (QChar c : step.text)
            if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.unicode() > 0xFF) __builtin_trap();
        if (step.text.count(u'"') % 2 != 0) __builtin_trap();
    }
}

}  // namespace

// Input: one byte choosing the family's columns, one byte of chunk size,
// then the board's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const int64_t kColumns[] = {0, 13, 30, 1, 2};
    const int64_t fnstart = data[0] < 5 * 40 ? kColumns[data[0] % 5] : data[0];
    const size_t chunk = 1 + data[1] % 64;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 2), static_cast<qsizetype>(size - 2));
    const QString text = QString::fromLatin1(bytes);
    const ListingFamily family{data[0] & 1 ? QStringLiteral("files") : QStringLiteral("ls"), fnstart, data[0] & 2};

    ListingReply reply = FilterListingReply(text, family);
    for (const QString& line : reply.lines) {
        if (line.contains(u'\n') || line.contains(u'\r')) __builtin_trap();
        check_field(ListingName(line, fnstart));
        check_field(ListingDeletionTarget(line, fnstart));
        check_field(ListingFolderTarget(line, fnstart));
        if (auto entry = ListingDownloadEntry(line, fnstart)) {
            check_field(entry->name);
            if (entry->name.isEmpty() || entry->size < -1) __builtin_trap();
        }
    }
    for (int i = 0; i <= reply.lines.size(); ++i) {
        FlashItem item = FlashItemForLine(reply.lines, i);
        if (item.slot < 0 || (item.kind == FlashItem::None) != (i >= reply.lines.size())) __builtin_trap();
    }
    ListingDrive(reply.lines);

    // The buttons with every line selected, in both views.
    for (bool flashView : {false, true}) {
        BoardSelection all{reply.lines, {}, flashView, family};
        for (int i = 0; i < reply.lines.size(); ++i) all.selected.append(i);
        check_plan(PlanLoad(all));
        check_plan(PlanCopyBetweenDrives(all, true));
        check_plan(PlanDelete(all));
        const QString listing = ProgramListingCommand(all);
        for (QChar c : listing)
            if (c.unicode() < 0x20) __builtin_trap();
        const DownloadPlan downloads = PlanDownloads(all);
        for (QStringView item : QStringView(downloads.list).split(u'\n', Qt::SkipEmptyParts)) {
            const QStringView name = item.left(item.indexOf(u','));
            if (item.count(u',') != 1 || name.isEmpty() || name == u".." || name.contains(u'/') ||
                name.contains(u'\\') || name.contains(u'"'))
                __builtin_trap();
        }
    }

    CleanedListing cleaned = CleanProgramListing(text, QStringLiteral("list all"));
    if (!text.contains(cleaned.text)) __builtin_trap();

    // The board's bytes in chunks with an empty read between them, then
    // silence: the collection ends within the silence limit.
    ListingCollector collector(family.filesCMD);
    bool done = false;
    for (qsizetype at = 0; at < bytes.size() && !done; at += static_cast<qsizetype>(chunk)) {
        collector.AddData(bytes.mid(at, static_cast<qsizetype>(chunk)));
        done = collector.IdlePoll().done;
    }
    for (int polls = 0; !done; ++polls) {
        if (polls > 101) __builtin_trap();
        done = collector.IdlePoll().done;
    }
    collector.TakeLines();
    return 0;
}
