#pragma once
// Helpers shared by the terminal's source files; not for other subsystems.
// They see only the operations on a given terminal, never the program's one.
#include "terminal/terminal_ops.h"

// Every public operation opens one of these: the notifications gathered
// while it runs (display, scroll bar, size, blink, replies) go out once,
// when the outermost call ends.
struct TerminalCall {
    TerminalState& t;
    explicit TerminalCall(TerminalState& terminal) : t(terminal) { ++t.callDepth; }
    ~TerminalCall();
    TerminalCall(const TerminalCall&) = delete;
    TerminalCall& operator=(const TerminalCall&) = delete;
};

// Screen row (1..TerminalRows) of the view that shows ScreenLines element e,
// or 0 when that line is not in view.
inline int ViewRowOf(const TerminalState& t, int64_t e) {
    int64_t r = e - t.ViewTop;
    return (r >= 1 && r <= t.TerminalRows) ? static_cast<int>(r) : 0;
}

inline TerminalLine& CursorLine(TerminalState& t) { return t.ScreenLines[t.TopLine + t.CursorRow]; }

inline uint8_t FontForAttributes(uint16_t flags) {
    return flags == AttributeBold ? FontBold : flags == AttributeUnderline ? FontUnderline : FontNormal;
}

// A line end: the line's length stops counting the column past its last
// written cell. Only once per line: a second line end takes nothing.
inline void TakeLineEnd(TerminalLine& line) {
    if (line.openEnd && line.length > 0) --line.length;
    line.openEnd = false;
}

// Down one row, or one line further at the last row.
void NextRow(TerminalState& t);
// Erase in line on screen row `row` of the frame, relative to the cursor
// column (the erase in display runs it on every row).
void EraseLineAt(TerminalState& t, int row, int mode);
// ESC M.
void ReverseIndex(TerminalState& t);
// Derived sizes after a change of size, font or extra pixels.
void UpdateCellMetrics(TerminalState& t);
