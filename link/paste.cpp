/*
 * Sends queued paste lines to the link a piece at a time, with the caller calling PasteStep again
 * after the pause it returns. PasteStart appends lines converted by LowBytes. PasteStep writes
 * from the front line at `offset`. Progress state resets only when no paste runs, so lines added
 * behind a running paste join it.
 */
#include "link/paste.h"

#include "link/codec.h"
#include "link/link.h"
#include "platform/clock.h"

#include <algorithm>

void PasteStart(PasteSender& paste, const QStringList& lines, const QString& line_ending, int delay_ms) {
    if (!PasteRunning(paste)) {
        paste.offset = 0;
        paste.last_progress_ms = clock_ms();
    }
    for (const QString& line : lines) paste.lines.push_back(LowBytes(line + line_ending));
    paste.delay_ms = std::max(delay_ms, 0);
}

bool PasteRunning(const PasteSender& paste) { return !paste.lines.empty(); }

int PasteStep(Link& link, PasteSender& paste) {
    while (!paste.lines.empty() && paste.lines.front().isEmpty()) paste.lines.pop_front();
    if (paste.lines.empty()) return -1;
    if (!LinkIsUp(link)) {
        paste.lines.clear();
        paste.offset = 0;
        return -1;
    }
    const QByteArray& line = paste.lines.front();
    const int n = static_cast<int>(std::min<qsizetype>(PastePieceMax, line.size() - paste.offset));
    const int sent = WriteToDeviceSome(link, line.constData() + paste.offset, n, PasteStepMs);
    const int64_t now = clock_ms();
    if (sent > 0) {
        paste.last_progress_ms = now;
        paste.offset += sent;
        if (paste.offset < line.size()) return 0;
        paste.lines.pop_front();
        paste.offset = 0;
        // The pause follows whole lines only; the last line ends the paste with no pause.
        return paste.lines.empty() ? -1 : paste.delay_ms;
    }
    if (!LinkIsUp(link)) {
        paste.lines.clear();
        paste.offset = 0;
        return -1;
    }
    // When no byte was taken, steps retry until LinkWriteBoundMs passes without progress; then the
    // rest is counted. For example, lines of 10 and 6 bytes at offset 4 leave 12 unsent.
    if (now - paste.last_progress_ms < LinkWriteBoundMs) return 0;
    int64_t left = -paste.offset;
    for (const QByteArray& l : paste.lines) left += l.size();
    paste.lines.clear();
    paste.offset = 0;
    LinkNoteUnsent(link, left);
    LinkReportUnsent(link);
    return -1;
}
