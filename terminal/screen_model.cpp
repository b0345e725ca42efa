// The screen model: writing cells at the cursor, line advances and the
// scroll-back, the view the user sees, erasing, clearing, size and font,
// and the cursor bar. Each operation also paints what it changed into the
// display grid, the way the canvas shows it.
#include <algorithm>
#include <utility>

#include "terminal/terminal_internal.h"

namespace {
void reset_colours_for_scroll(TerminalState& t) {
    t.CurrentBackColour = t.DefaultBackColour;
    t.CurrentForeColour = t.DefaultForeColour;
}

// A row drawn from its line after a scroll: every cell of the line's text
// gets its box filled (the default background for a cell never written)
// and its character drawn.
void draw_row_from_line(TerminalState& t, int r) {
    const TerminalLine& line = t.ScreenLines[t.ViewTop + r];
    DisplayCell* out = DisplayRowForWrite(t.display, r);
    const int64_t last = std::min<int64_t>(line.length, t.TerminalColumns);
    for (int64_t c = 1; c <= last; ++c) {
        const TerminalCell& cell = line.cells[c];
        uint32_t text = cell.flags == AttributeConcealed ? cell.backColour : cell.foreColour;
        uint32_t fill = cell.backColour;
        if (cell.flags == AttributeInverse) std::swap(text, fill);
        if (cell.character == 0) fill = t.DefaultBackColour;
        out[c - 1] = {DisplayChar(cell.character), FontForAttributes(cell.flags), 0, text, fill, 0};
    }
}

// The whole view painted again from the lines, after the lines under it
// moved without the picture moving along.
void refresh_view(TerminalState& t) {
    DisplayFillAll(t.display, t.CurrentBackColour);
    for (int r = 1; r <= t.TerminalRows; ++r) draw_row_from_line(t, r);
}

// Every row of the frame and of the view must have its line.
void ensure_lines(TerminalState& t) {
    const int64_t top = std::max({t.TopLine, t.ViewTop, t.LiveTop});
    while (t.ScreenLines.size() < 1 + top + t.TerminalRows) t.ScreenLines.push_back_blank();
}
}  // namespace

void NextRow(TerminalState& t) {
    if (t.CursorRow < t.TerminalRows)
        ++t.CursorRow;
    else
        AdvanceTerminalBuffer(t, 1);
}

void PutTextAtCursor(TerminalState& t, const QString& text) {
    PutTextAtCursor(t, reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

void PutTextAtCursor(TerminalState& t, const char16_t* s, size_t n) {
    TerminalCall call(t);
    // One drawing style for the whole run. The cells keep these colours
    // too, also after a wrap has scrolled the picture and reset the current
    // colours: they are stored as they were drawn.
    const uint16_t attr = t.CurrentAttributes;
    const uint32_t fore = t.CurrentForeColour;
    const uint32_t back = t.CurrentBackColour;
    uint32_t text = attr == AttributeConcealed ? back : fore;
    uint32_t fill = back;
    if (attr == AttributeInverse) std::swap(text, fill);
    const uint8_t font = FontForAttributes(attr);
    const int columns = t.TerminalColumns;

    int64_t e = t.TopLine + t.CursorRow;
    TerminalLine* line = &t.ScreenLines[e];
    line->wrapped = 0;
    if (t.CursorColumn > line->length) {
        // Blanks fill the gap up to the cursor; a cell that holds a character
        // keeps it.
        for (int64_t c = std::max<int64_t>(line->length, 0); c <= t.CursorColumn; ++c) {
            TerminalCell& cell = line->cells[c];
            if (cell.character == 0) cell = {u' ', AttributePlain, t.CurrentBackColour, t.CurrentForeColour};
        }
    }
    int vr = ViewRowOf(t, e);
    DisplayCell* drawn = vr ? DisplayRowForWrite(t.display, vr) : nullptr;

    for (size_t i = 0; i < n; ++i) {
        if (t.CursorColumn > columns && t.Wordwrap) {
            line->wrapped = 1;
            t.CursorColumn = 1;
            if (t.CursorRow < t.TerminalRows) {
                ++t.CursorRow;
            } else {
                const bool followed = t.ViewTop == t.TopLine;
                AdvanceTerminalBuffer(t, 1);
                if (followed) DisplayFillCells(t.display, t.TerminalRows, 1, columns, t.CurrentBackColour);
            }
            e = t.TopLine + t.CursorRow;
            line = &t.ScreenLines[e];
            vr = ViewRowOf(t, e);
            drawn = vr ? DisplayRowForWrite(t.display, vr) : nullptr;
        }
        const char16_t ch = s[i];
        line->cells[t.CursorColumn] = {ch, attr, back, fore};
        if (t.CursorColumn <= columns) {
            if (drawn) drawn[t.CursorColumn - 1] = {DisplayChar(ch), font, 0, text, fill, 0};
            ++t.CursorColumn;
        }
        // Without word wrap further characters overwrite the hidden cell one
        // column past the last.
        if (t.CursorColumn > MaximumCursorColumn) t.CursorColumn = MaximumCursorColumn;
        if (line->length < t.CursorColumn) {
            line->length = t.CursorColumn;
            line->openEnd = true;
        }
    }
}

void AdvanceTerminalBuffer(TerminalState& t, int64_t n) {
    TerminalCall call(t);
    if (n < 0) n = 0;
    // Beyond a whole scroll-back and screen every kept line is new anyway.
    n = std::min<int64_t>(n, t.ScrollBackBuffer + t.TerminalRows + 1);
    const bool followed = t.ViewTop == t.TopLine;
    t.TopLine += n;
    if (t.TopLine > t.LiveTop) {
        for (int64_t i = t.LiveTop; i < t.TopLine; ++i) t.ScreenLines.push_back_blank();
        // The bar's range grows with the scroll-back, also while the view
        // stays where the user reads.
        if (t.LiveTop < t.ScrollBackBuffer) t.scrollbarPending = true;
        t.LiveTop = std::min(t.TopLine, t.ScrollBackBuffer);
    }
    int64_t dropped = 0;
    if (t.TopLine > t.ScrollBackBuffer) {
        dropped = t.TopLine - t.ScrollBackBuffer;
        t.ScreenLines.pop_front(dropped);
        t.TopLine = t.ScrollBackBuffer;
    }
    if (followed) {
        t.ViewTop = t.TopLine;
        t.scrollbarPending = true;
        ScrollTerminalView(t, n);
        return;
    }
    // The user reads the scroll-back: the view keeps its lines while they
    // are kept, the output goes on at the live end.
    if (n != 0) reset_colours_for_scroll(t);
    t.blinkRestartPending = true;
    if (dropped) {
        const bool lost = t.ViewTop < dropped;
        t.ViewTop = std::max<int64_t>(0, t.ViewTop - dropped);
        t.scrollbarPending = true;
        if (lost) refresh_view(t);
    }
}

void ScrollTerminalView(TerminalState& t, int64_t n) {
    TerminalCall call(t);
    t.blinkRestartPending = true;
    if (n == 0) return;
    // Every scroll of the picture starts the following text in the default
    // colours.
    reset_colours_for_scroll(t);
    if (t.DrawnCursor.column) DisplaySetBar(t.display, t.DrawnCursor.column, t.DrawnCursor.row, t.CurrentBackColour);
    const int rows = t.TerminalRows;
    if (n > 0) {
        DisplayScroll(t.display, static_cast<int>(std::min<int64_t>(n, rows)), t.CurrentBackColour);
        const int first = static_cast<int>(std::max<int64_t>(1, rows - n));
        for (int r = first; r <= rows; ++r) draw_row_from_line(t, r);
    } else {
        DisplayScroll(t.display, -static_cast<int>(std::min<int64_t>(-n, rows)), t.CurrentBackColour);
        for (int r = 1; r <= rows; ++r) draw_row_from_line(t, r);
    }
}

void ScrollViewBy(TerminalState& t, int64_t n) {
    TerminalCall call(t);
    int64_t target;
    if (n < -t.ViewTop)
        target = 0;
    else if (n > t.LiveTop - t.ViewTop)
        target = t.LiveTop;
    else
        target = t.ViewTop + n;
    const int64_t d = target - t.ViewTop;
    t.ViewTop = target;
    t.scrollbarPending = true;
    ScrollTerminalView(t, d);
}

void ScrollToLiveEnd(TerminalState& t) {
    TerminalCall call(t);
    const int64_t d = t.LiveTop - t.ViewTop;
    t.TopLine = t.LiveTop;
    t.ViewTop = t.LiveTop;
    t.scrollbarPending = true;
    ScrollTerminalView(t, d);
}

void OnScrollbarChange(TerminalState& t, int64_t p) {
    TerminalCall call(t);
    if (p > t.ViewTop) {
        // Never past the live end; the scroll bar is put back when it was.
        const int64_t target = std::min(t.LiveTop, p);
        const int64_t d = target - t.ViewTop;
        t.ViewTop = target;
        t.scrollbarPending = true;
        ScrollTerminalView(t, d);
    } else if (p < t.ViewTop) {
        ScrollViewBy(t, p - t.ViewTop);
    }
}

void ReverseIndex(TerminalState& t) {
    const bool followed = t.ViewTop == t.TopLine;
    if (t.TopLine > 0) {
        --t.TopLine;
        if (followed) {
            t.ViewTop = t.TopLine;
            t.scrollbarPending = true;
            ScrollTerminalView(t, -1);
        } else {
            reset_colours_for_scroll(t);
            t.blinkRestartPending = true;
        }
        return;
    }
    // Nothing above to move back to: the frame's lines move down one row,
    // the bottom one drops out and a blank line comes in at the top. The
    // board's full-screen editor scrolls down this way.
    t.ScreenLines.insert_blank(1);
    t.ScreenLines.erase(t.TerminalRows + 1);
    if (followed) {
        ScrollTerminalView(t, -1);
    } else {
        reset_colours_for_scroll(t);
        t.blinkRestartPending = true;
        refresh_view(t);
    }
}

void RedrawTerminal(TerminalState& t) {
    TerminalCall call(t);
    DisplayFillAll(t.display, t.CurrentBackColour);
    for (int r = 1; r <= t.TerminalRows; ++r) {
        const TerminalLine& line = t.ScreenLines[t.ViewTop + r];
        DisplayCell* out = DisplayRowForWrite(t.display, r);
        const int64_t last = std::min<int64_t>(line.length, t.TerminalColumns);
        for (int64_t c = 1; c <= last; ++c) {
            const TerminalCell& cell = line.cells[c];
            const uint8_t font = FontForAttributes(cell.flags);
            if (cell.flags == AttributeInverse) {
                out[c - 1] = {DisplayChar(cell.character), font, 0, cell.backColour, cell.foreColour, 0};
            } else if (cell.character != 0) {
                // Only the text's own extent is painted: a cell never written
                // keeps the canvas colour.
                const uint32_t text = cell.flags == AttributeConcealed ? cell.backColour : cell.foreColour;
                out[c - 1] = {DisplayChar(cell.character), font, 0, text, cell.backColour, 0};
            }
        }
    }
}

void ResetTerminalColours(TerminalState& t) {
    TerminalCall call(t);
    t.CurrentBackColour = t.DefaultBackColour;
    t.CurrentForeColour = t.DefaultForeColour;
    RedrawTerminal(t);
}

void EraseLineAt(TerminalState& t, int row, int mode) {
    if (mode < 0 || mode > 2) return;
    const int64_t e = t.TopLine + row;
    TerminalLine& line = t.ScreenLines[e];
    const int vr = ViewRowOf(t, e);
    const int col = t.CursorColumn;
    const uint32_t back = t.CurrentBackColour;
    const uint32_t fore = t.CurrentForeColour;
    // Erased cells are emptied, so nothing stale comes back when the line
    // grows again (padding keeps written characters).
    auto empty_from = [&](int first) {
        for (int c = first; c < TerminalLineCells; ++c) line.cells[c] = {0, AttributePlain, back, fore};
    };
    switch (mode) {
    case 0:
        if (vr) DisplayFillCells(t.display, vr, col, t.TerminalColumns, back);
        line.cells[col].character = 0;
        line.cells[col].backColour = back;
        line.cells[col].foreColour = fore;
        empty_from(col + 1);
        line.length = col;
        line.openEnd = true;
        break;
    case 1:
        if (vr) DisplayFillCells(t.display, vr, 1, col - 1, back);
        for (int c = 1; c < col; ++c) line.cells[c] = {u' ', AttributePlain, back, fore};
        break;
    default:
        if (vr) DisplayFillCells(t.display, vr, 1, t.TerminalColumns, back);
        empty_from(1);
        line.length = 0;
        line.wrapped = 0;
        line.openEnd = false;
        break;
    }
}

void EraseInLine(TerminalState& t, int mode) {
    TerminalCall call(t);
    EraseLineAt(t, t.CursorRow, mode);
}

void ClearTerminal(TerminalState& t, int) {
    TerminalCall call(t);
    DisplayFillAll(t.display, t.CurrentBackColour);
    t.CursorColumn = 1;
    t.CursorRow = 1;
    t.TopLine = 0;
    t.ViewTop = 0;
    t.LiveTop = 0;
    t.DefaultBackColour = t.DarkBackground ? RgbBlack : RgbWhite;
    t.DefaultForeColour = t.DarkBackground ? RgbWhite : RgbBlack;
    t.CurrentBackColour = t.DefaultBackColour;
    t.CurrentForeColour = t.DefaultForeColour;
    t.ScreenLines.clear();
    for (int i = 0; i <= t.TerminalRows; ++i) t.ScreenLines.push_back_blank();
    // No scroll-back left: the bar's range shrinks to the screen.
    t.scrollbarPending = true;
}

void SetTerminalSize(TerminalState& t, int columns, int rows) {
    TerminalCall call(t);
    if (columns <= 0 || rows <= 0) return;
    columns = std::min(columns, MaximumTerminalColumns);
    rows = std::min(rows, MaximumTerminalRows);
    if (columns == t.TerminalColumns && rows == t.TerminalRows) return;
    t.TerminalColumns = columns;
    t.TerminalRows = rows;
    UpdateCellMetrics(t);
    DisplayResize(t.display, columns, rows, t.CurrentBackColour);
    t.DrawnCursor = {};
    // The callers clear the lines next; until then the frame, the view and
    // the cursor stay inside what exists.
    ensure_lines(t);
    t.CursorRow = std::min(t.CursorRow, rows);
}

void SetTerminalFont(TerminalState& t, const QString& face, int points) {
    TerminalCall call(t);
    t.TerminalFontName = face;
    t.TerminalFontSize = points;
    double w = 0, h = 0;
    if (t.hooks.loadFont && t.hooks.loadFont(face, points, w, h)) {
        t.GlyphWidth = w;
        t.GlyphHeight = h;
        UpdateCellMetrics(t);
    }
    t.sizeTextPending = true;
}

void BlinkCursor(TerminalState& t) {
    TerminalCall call(t);
    t.BlinkPhase = 1 - t.BlinkPhase;
    if (t.DrawnCursor.column) DisplaySetBar(t.display, t.DrawnCursor.column, t.DrawnCursor.row, t.CurrentBackColour);
    const int64_t e = t.TopLine + t.CursorRow;
    const uint32_t colour = (t.BlinkPhase == 1 && t.CursorVisible) ? t.CurrentForeColour
                                                                   : t.ScreenLines[e].cells[t.CursorColumn].backColour;
    const int vr = ViewRowOf(t, e);
    if (vr && t.CursorColumn <= t.TerminalColumns) {
        DisplaySetBar(t.display, t.CursorColumn, vr, colour);
        t.DrawnCursor = {t.CursorColumn, vr};
    } else {
        t.DrawnCursor = {};
    }
}
