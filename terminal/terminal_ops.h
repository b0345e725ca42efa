#pragma once
// The terminal's operations, each on the terminal it is given. What the
// terminal has to tell the code around it (picture changed, scroll bar,
// replies for the board, debug lines) goes out through the terminal's hooks
// (terminal_state.h) when the outermost operation ends. Main thread only.
#include <QByteArray>
#include <QString>
#include <cstdint>

#include "terminal/terminal_settings.h"
#include "terminal/terminal_state.h"

// --- Set-up ----------------------------------------------------------------
// Makes the terminal a fresh one built from the settings (start-up and
// tests). Its hooks are kept.
void TerminalInit(TerminalState& t, const TerminalSettings& settings);
// Applies the settings that may change while running (word wrap, line
// endings, tab stops, time stamps, palette, dark background, ...). Size and
// font change through SetTerminalSize and SetTerminalFont.
void ApplyTerminalSettings(TerminalState& t, const TerminalSettings& settings);
// The renderer has painted everything the display grid held.
void TerminalDisplayTaken(TerminalState& t);

// --- Escape-sequence parser ----------------------------------------------
// Interprets the text (control characters and escape sequences) and writes
// the rest at the cursor.
void WriteToTerminal(TerminalState& t, const QString& text);
// Received bytes: each byte is one character of the same code.
void WriteToTerminalBytes(TerminalState& t, const char* data, size_t size);
inline void WriteToTerminalBytes(TerminalState& t, const QByteArray& bytes) {
    WriteToTerminalBytes(t, bytes.constData(), static_cast<size_t>(bytes.size()));
}
// A local message on a row of its own: it starts on the next row when the
// cursor is not at column 1, is written, then the cursor goes to the start
// of the next row.
void PrintTerminalLine(TerminalState& t, const QString& text);
// Outside text (a path, a board or archive name) made safe to put in such a
// line: every control character (C0, DEL, C1) is shown as "?".
QString PrintableText(QString text);

// --- Screen model and drawing --------------------------------------------
void PutTextAtCursor(TerminalState& t, const QString& text);
void PutTextAtCursor(TerminalState& t, const char16_t* text, size_t size);
void AdvanceTerminalBuffer(TerminalState& t, int64_t n);
void ScrollTerminalView(TerminalState& t, int64_t n);
void ScrollViewBy(TerminalState& t, int64_t n);
void ScrollToLiveEnd(TerminalState& t);
// Follows the scroll bar, which the user moved to this position.
void OnScrollbarChange(TerminalState& t, int64_t position);
void RedrawTerminal(TerminalState& t);
void ResetTerminalColours(TerminalState& t);
void EraseInLine(TerminalState& t, int mode);
void ClearTerminal(TerminalState& t, int canvas);
void SetTerminalSize(TerminalState& t, int columns, int rows);
void SetTerminalFont(TerminalState& t, const QString& face, int points);
void BlinkCursor(TerminalState& t);

// "101 x 40 char, 812 x 644 pixels" for the size text (control 259).
QString TerminalSizeText(const TerminalState& t);
QString TerminalSizeText(int columns, int rows, int width, int height);
// The answer to the "Terminal Size" prompt: true with the size when it lies
// within the sizes the menu accepts.
bool ParseTerminalSizeAnswer(const QString& answer, int& columns, int& rows);
// "Terminal Size" after the prompt was answered, and "Default Terminal Size":
// set the size, clear, rewrite the size text and ask for a new layout.
void OnTerminalSizeAnswer(TerminalState& t, const QString& answer);
void OnDefaultTerminalSizeMenu(TerminalState& t);

// Scroll bar: its maximum (the scroll-back lines in use) and position.
inline int64_t TerminalScrollMaximum(const TerminalState& t) { return t.LiveTop; }
inline int64_t TerminalScrollPosition(const TerminalState& t) { return t.ViewTop; }
