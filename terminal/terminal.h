#pragma once
// The terminal: operations on the one process-wide terminal instance.
// Main thread only.
#include <QByteArray>
#include <QString>
#include <cstdint>

#include "terminal/terminal_settings.h"
#include "terminal/terminal_state.h"

// --- Instance -------------------------------------------------------------
// The object numbers are in terminal_ids.h.
// The process-wide terminal (created with default settings on first use).
TerminalState& Terminal();
// Replaces the terminal with a fresh one built from the settings (start-up
// and tests). The hooks survive.
void TerminalCreate(const TerminalSettings& settings);
// Applies the settings that may change while running (word wrap, line
// endings, tab stops, time stamps, palette, dark background, ...). Size and
// font change through SetTerminalSize and SetTerminalFont.
void ApplyTerminalSettings(const TerminalSettings& settings);
void SetTerminalHooks(TerminalHooks hooks);
// The renderer has painted everything the display grid held.
void TerminalDisplayTaken();

// --- Escape-sequence parser ----------------------------------------------
// Interprets the text (control characters and escape sequences) and writes
// the rest at the cursor.
void WriteToTerminal(const QString& text);
// Received bytes: each byte is one character of the same code.
void WriteToTerminalBytes(const char* data, size_t size);
inline void WriteToTerminalBytes(const QByteArray& bytes) {
    WriteToTerminalBytes(bytes.constData(), static_cast<size_t>(bytes.size()));
}
// A local message on a row of its own: written, then the cursor goes to the
// start of the next row.
void PrintTerminalLine(const QString& text);

// --- Screen model and drawing --------------------------------------------
void PutTextAtCursor(const QString& text);
void PutTextAtCursor(const char16_t* text, size_t size);
void AdvanceTerminalBuffer(int64_t n);
void ScrollTerminalView(int64_t n);
void ScrollViewBy(int64_t n);
void ScrollToLiveEnd();
// Follows the scroll bar, which the user moved to this position.
void OnScrollbarChange(int64_t position);
void RedrawTerminal();
void ResetTerminalColours();
void EraseInLine(int mode);
void ClearTerminal(int canvas);
void SetTerminalSize(int columns, int rows);
void SetTerminalFont(const QString& face, int points);
void BlinkCursor();

// "101 x 40 char, 812 x 644 pixels" for the size text (control 259).
QString TerminalSizeText();
QString TerminalSizeText(int columns, int rows, int width, int height);
// The answer to the "Terminal Size" prompt: true with the size when it lies
// within the sizes the menu accepts.
bool ParseTerminalSizeAnswer(const QString& answer, int& columns, int& rows);
// "Terminal Size" after the prompt was answered, and "Default Terminal Size":
// set the size, clear, rewrite the size text and ask for a new layout.
void OnTerminalSizeAnswer(const QString& answer);
void OnDefaultTerminalSizeMenu();

// Scroll bar: its maximum (the scroll-back limit) and position.
int64_t TerminalScrollMaximum();
int64_t TerminalScrollPosition();
