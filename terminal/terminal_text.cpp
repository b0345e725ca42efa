// The mouse selection and its copy, the buffer as text, the capture and the
// listing for the companion editor, and the two monitor displays.
#include "terminal/terminal_text.h"

#include <algorithm>

#include "terminal/terminal_internal.h"

namespace {
// The selection's margin: moves this close to the canvas's bottom edge or
// below it are ignored, and the click shifts count from it.
constexpr int SelectionMargin = 5;
// The board's echo of "LIST ALL" and the first character of its line end.
constexpr int ListingEchoLength = 9;
constexpr int HexRowBytes = 16;
constexpr int HexHalfRow = 8;

CellPosition cell_of(const TerminalState& t, int64_t index) {
    // Truncating division: an index above the view gives a negative column.
    return {static_cast<int>(index % t.TerminalColumns), static_cast<int>(index / t.TerminalColumns)};
}

void selection_changed(TerminalState& t) {
    if (t.hooks.selectionChanged) t.hooks.selectionChanged();
}

void clear_selection(TerminalState& t) {
    t.selection = TerminalSelection{};
    selection_changed(t);
}

bool blank_text(const QString& text) {
    for (QChar c : text)
        if (c != u' ' && c != u'\r' && c != u'\n') return false;
    return true;
}

// The hex digits' column of a byte's position in the row, and its
// character's column; the second half of the row sits two columns further.
int hex_column(int i) { return i < HexHalfRow ? 3 * i + 2 : 3 * i + 4; }
int char_column(int i) { return i < HexHalfRow ? i + 55 : i + 57; }

int64_t selection_index(const TerminalState& t, int x, int y, int clickXShift, int clickYShift) {
    const int64_t width = std::max(1, t.CharWidth), height = std::max(1, t.LineHeight);
    // Far to the right the column stays in the last one, so the end never
    // counts into rows below the view; the row stays above the view's end.
    const int64_t column = std::clamp<int64_t>((int64_t{x} + clickXShift - SelectionMargin) / width, 0,
                                               t.TerminalColumns - 1);
    const int64_t row = std::min<int64_t>((int64_t{y} + clickYShift - SelectionMargin) / height, t.TerminalRows - 1);
    return row * t.TerminalColumns + column;
}
}  // namespace

void PressMouseSelection(TerminalState& t, int x, int y) {
    TerminalSelection& s = t.selection;
    s.pressed = true;
    s.pressX = x;
    s.pressY = y;
}

bool TrackMouseSelection(TerminalState& t, int x, int y, int clickXShift, int clickYShift) {
    if (y >= t.VtHeight - SelectionMargin) return false;
    const int64_t index = selection_index(t, x, y, clickXShift, clickYShift);
    TerminalSelection& s = t.selection;
    if (!s.active) {
        // The drag began where the button went down, not where the first
        // move was seen: that may be cells further on.
        const bool fromPress = s.pressed && s.pressY < t.VtHeight - SelectionMargin;
        const int64_t anchor = fromPress ? selection_index(t, s.pressX, s.pressY, clickXShift, clickYShift) : index;
        s.active = true;
        s.highlighted = false;
        s.start = s.end = cell_of(t, anchor);
        s.anchor = s.current = s.lastIndex = anchor;
    }
    if (index == s.lastIndex) return false;
    s.lastIndex = s.current = index;
    s.start = cell_of(t, std::min(s.anchor, s.current));
    s.end = cell_of(t, std::max(s.anchor, s.current));
    s.highlighted = true;
    selection_changed(t);
    return true;
}

bool SelectionHighlight(const TerminalState& t, int64_t& first, int64_t& last) {
    const TerminalSelection& s = t.selection;
    if (!s.active || !s.highlighted) return false;
    first = std::max<int64_t>(0, std::min(s.anchor, s.current));
    last = std::min<int64_t>(int64_t{t.TerminalColumns} * t.TerminalRows - 1, std::max(s.anchor, s.current));
    return first <= last;
}

std::optional<QString> CopySelection(TerminalState& t) {
    TerminalCall call(t);
    t.selection.pressed = false;
    const TerminalSelection s = t.selection;
    if (!s.active) return std::nullopt;
    // Begun above the view: kept, so the next drag goes on from its anchor.
    if (s.start.column < 0 || s.start.row < 0) return std::nullopt;
    QString text;
    const int firstRow = s.start.row + 1, lastRow = s.end.row + 1;
    for (int r = firstRow; r <= lastRow; ++r) {
        const int64_t e = t.ViewTop + r;
        if (e >= t.ScreenLines.size()) break;
        const TerminalLine& line = t.ScreenLines[e];
        const int64_t first = r == firstRow ? s.start.column + 1 : 1;
        int64_t last = r == lastRow ? std::min<int64_t>(line.length, s.end.column + 1) : line.length;
        last = std::clamp<int64_t>(last, 0, TerminalLineCells - 1);
        for (int64_t c = first; c <= last; ++c)
            if (line.cells[c].character != 0) text += QChar(line.cells[c].character);
        // LF between lines, as Linux programs that paste it expect.
        if (r != lastRow && !line.wrapped) text += u'\n';
    }
    // The picture without the highlight, in the default colours.
    ResetTerminalColours(t);
    clear_selection(t);
    if (blank_text(text)) return std::nullopt;
    return text;
}

QString GetTerminalText(const TerminalState& t, int kind) {
    const int64_t n = t.ScreenLines.size();
    int64_t first = t.ViewTop + 1, last = n - 1;
    if (kind == TextAll)
        first = 1;
    else if (kind != TextVisibleToEnd)
        last = std::min(last, t.ViewTop + t.TerminalRows);
    QString text;
    for (int64_t e = first; e <= last; ++e) {
        const TerminalLine& line = t.ScreenLines[e];
        int64_t cells = std::clamp<int64_t>(std::min<int64_t>(line.length, t.MaximumLineLength), 0,
                                            TerminalLineCells - 1);
        // The open cell after the last written one (a line still being
        // written, or one that wrapped) is no part of the text.
        while (cells > 0 && line.cells[cells].character == 0) --cells;
        for (int64_t c = 1; c <= cells; ++c) {
            const char16_t ch = line.cells[c].character;
            text += ch == 0 ? QChar(u' ') : QChar(ch);
        }
        if (!line.wrapped) text += t.TxLineEnding;
    }
    qsizetype keep = text.size();
    while (keep > 0 && (text[keep - 1] == u'\r' || text[keep - 1] == u'\n')) --keep;
    text.truncate(keep);
    return text + t.TxLineEnding;
}

void StartCapture(TerminalState& t) {
    t.CaptureText.clear();
    t.CaptureBack = 0;
    t.CaptureOn = 1;
}

void StartListingCapture(TerminalState& t) {
    StartCapture(t);
    t.ListingToEditorState = 1;
}

std::optional<QString> TakeListingForEditor(TerminalState& t) {
    if (t.ListingToEditorState != 2) return std::nullopt;
    t.ListingToEditorState = 0;
    QString& c = t.CaptureText;
    c.remove(0, ListingEchoLength);
    if (!c.isEmpty() && (c[0] == u'\r' || c[0] == u'\n')) c.remove(0, 1);
    t.CaptureBack = 0;
    return c;
}

void ShowMonitorBytes(TerminalState& t, const char* bytes, int count, bool chr0AsSpace) {
    TerminalCall call(t);
    QString text;
    text.reserve(std::max(count, 0));
    for (int i = 0; i < count; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b != 0)
            text += QChar(b);
        else if (chr0AsSpace)
            text += u' ';
    }
    // Only pairs within this chunk count as one line end.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    QString run;
    for (QChar c : text) {
        if (c != u'\n') {
            run += c;
            continue;
        }
        if (!run.isEmpty()) PutTextAtCursor(t, run);
        run.clear();
        NextRow(t);
        t.CursorColumn = 1;
    }
    if (!run.isEmpty()) PutTextAtCursor(t, run);
}

void ShowHexMonitorBytes(TerminalState& t, const char* bytes, int count) {
    TerminalCall call(t);
    static const char Digits[] = "0123456789ABCDEF";
    for (int k = 0; k < count; ++k) {
        const auto b = static_cast<unsigned char>(bytes[k]);
        int i = std::clamp(t.HexByteIndex, 0, HexRowBytes - 1);
        t.CursorColumn = hex_column(i);
        const char16_t pair[2] = {static_cast<char16_t>(Digits[b >> 4]), static_cast<char16_t>(Digits[b & 15])};
        PutTextAtCursor(t, pair, 2);
        t.CursorColumn = char_column(i);
        const char16_t shown = b < 32 ? u'.' : static_cast<char16_t>(b);
        PutTextAtCursor(t, &shown, 1);
        if (++i >= HexRowBytes) {
            i = 0;
            NextRow(t);
        }
        t.HexByteIndex = i;
    }
}
