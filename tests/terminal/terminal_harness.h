#pragma once
// Small helpers for the terminal tests: a terminal of the tests' own (not
// the program's), a small one, its screen as text, and feeding input in
// chunks.
#include <QByteArray>
#include <QString>
#include <functional>
#include <ostream>
#include <vector>

#include "terminal/terminal_ops.h"

constexpr uint32_t Red = VtDefaultPalette[1];
constexpr uint32_t Green = VtDefaultPalette[2];
constexpr uint32_t Blue = VtDefaultPalette[4];
constexpr uint32_t White = RgbWhite;
constexpr uint32_t Black = RgbBlack;

// Readable failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// The terminal the helpers below work on.
TerminalState& TestTerminal();
// 20 x 4 cells, 20 lines of scroll-back, CR LF line endings both ways.
TerminalSettings SmallTerminal();
// A fresh test terminal from the settings (its hooks are kept).
void StartTerminal(const TerminalSettings& s);

// Cells 1..length of a line, a never-written cell as '.', and '\' after a
// line that continues on the next one.
QString LineText(const TerminalLine& line);
// The rows of the view joined by '|'.
QString ScreenText();
// What the display grid shows on a row: characters, ' ' where none is drawn.
QString DrawnRow(int row);

// Feeds the input in pieces ending at the given positions (ascending).
void FeedChunks(const QByteArray& input, const std::vector<qsizetype>& cuts);
// Runs start, feeds the input and runs check, for every way of cutting the
// input: whole, cut once at each position, and one byte per chunk. The
// check gets a label for its failure messages.
void ForEachChunking(const QByteArray& input, const std::function<void()>& start,
                     const std::function<void(const QString& how)>& check);
