#pragma once
// The program's terminal: the one instance behind the terminal canvas, and
// the operations of terminal_ops.h on it, for the code that reports to the
// user (PrintTerminalLine) or feeds the board's output (WriteToTerminal).
// Main thread only.
#include "terminal/terminal_ops.h"

// The object numbers are in terminal_ids.h.
// The program's terminal (created with default settings on first use).
TerminalState& Terminal();
// Makes the program's terminal a fresh one built from the settings
// (start-up and tests). The hooks survive.
inline void TerminalCreate(const TerminalSettings& settings) { TerminalInit(Terminal(), settings); }
inline void ApplyTerminalSettings(const TerminalSettings& settings) { ApplyTerminalSettings(Terminal(), settings); }
inline void SetTerminalHooks(TerminalHooks hooks) { Terminal().hooks = std::move(hooks); }
inline void TerminalDisplayTaken() { TerminalDisplayTaken(Terminal()); }

inline void WriteToTerminal(const QString& text) { WriteToTerminal(Terminal(), text); }
inline void WriteToTerminalBytes(const char* data, size_t size) { WriteToTerminalBytes(Terminal(), data, size); }
inline void WriteToTerminalBytes(const QByteArray& bytes) { WriteToTerminalBytes(Terminal(), bytes); }
inline void PrintTerminalLine(const QString& text) { PrintTerminalLine(Terminal(), text); }

inline void PutTextAtCursor(const QString& text) { PutTextAtCursor(Terminal(), text); }
inline void AdvanceTerminalBuffer(int64_t n) { AdvanceTerminalBuffer(Terminal(), n); }
inline void ScrollTerminalView(int64_t n) { ScrollTerminalView(Terminal(), n); }
inline void ScrollViewBy(int64_t n) { ScrollViewBy(Terminal(), n); }
inline void ScrollToLiveEnd() { ScrollToLiveEnd(Terminal()); }
inline void OnScrollbarChange(int64_t position) { OnScrollbarChange(Terminal(), position); }
inline void RedrawTerminal() { RedrawTerminal(Terminal()); }
inline void ResetTerminalColours() { ResetTerminalColours(Terminal()); }
inline void EraseInLine(int mode) { EraseInLine(Terminal(), mode); }
inline void ClearTerminal(int canvas) { ClearTerminal(Terminal(), canvas); }
inline void SetTerminalSize(int columns, int rows) { SetTerminalSize(Terminal(), columns, rows); }
inline void SetTerminalFont(const QString& face, int points) { SetTerminalFont(Terminal(), face, points); }
inline void BlinkCursor() { BlinkCursor(Terminal()); }

inline QString TerminalSizeText() { return TerminalSizeText(Terminal()); }
inline void OnTerminalSizeAnswer(const QString& answer) { OnTerminalSizeAnswer(Terminal(), answer); }
inline void OnDefaultTerminalSizeMenu() { OnDefaultTerminalSizeMenu(Terminal()); }
inline int64_t TerminalScrollMaximum() { return TerminalScrollMaximum(Terminal()); }
inline int64_t TerminalScrollPosition() { return TerminalScrollPosition(Terminal()); }
