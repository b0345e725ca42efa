#pragma once
// The terminal's screen lines as plain text, one line each, for the file
// manager's tests to read what the program printed.
#include <QString>
#include <QStringList>

#include "terminal/terminal.h"
#include "terminal/terminal_state.h"

inline QString ScreenText() {
    const TerminalState& t = Terminal();
    QStringList lines;
    for (int64_t i = 0; i < t.ScreenLines.size(); ++i) {
        const TerminalLine& line = t.ScreenLines[i];
        QString text;
        for (int64_t c = 1; c < TerminalLineCells && c <= line.length; ++c)
            text += line.cells[c].character ? QChar(line.cells[c].character) : QChar(u' ');
        lines.append(text);
    }
    return lines.join(u'\n');
}
