/*
 * Implements the test helpers over one function-local static TerminalState. Every test in a
 * process therefore works on the same object, and StartTerminal re-initialises it in place. The
 * text helpers read its line model and its display grid. The feeding helpers push bytes through
 * WriteToTerminalBytes in chosen pieces, so a test can compare input split across writes with the
 * same input fed whole.
 */
#include "terminal_harness.h"

#include <QStringList>

TerminalSettings SmallTerminal() {
    TerminalSettings s;
    s.columns = 20;
    s.rows = 4;
    s.scrollBackLines = 20;
    s.rxLineEnding = QStringLiteral("\r\n");
    s.txLineEnding = QStringLiteral("\r\n");
    return s;
}

TerminalState& TestTerminal() {
    static TerminalState terminal;
    return terminal;
}

void StartTerminal(const TerminalSettings& s) { TerminalInit(TestTerminal(), s); }

QString LineText(const TerminalLine& line) {
    QString out;
    // Cells are indexed from 1. The second bound keeps the read inside the cell array even when
    // length is larger.
    for (int64_t c = 1; c <= line.length && c < TerminalLineCells; ++c) {
        const char16_t ch = line.cells[c].character;
        out += ch ? QChar(ch) : QChar(u'.');
    }
    if (line.wrapped) out += u'\\';
    return out;
}

QString ScreenText() {
    const TerminalState& t = TestTerminal();
    QStringList rows;
    // The view's rows sit at ViewTop + 1 to ViewTop + rows.
    for (int r = 1; r <= t.TerminalRows; ++r) rows << LineText(t.ScreenLines[t.ViewTop + r]);
    return rows.join(u'|');
}

QString DrawnRow(int row) {
    const TerminalState& t = TestTerminal();
    QString out;
    for (int c = 1; c <= t.display.columns; ++c) {
        const char16_t ch = DisplayCellAt(t.display, c, row).ch;
        out += ch ? QChar(ch) : QChar(u' ');
    }
    return out;
}

void FeedChunks(const QByteArray& input, const std::vector<qsizetype>& cuts) {
    qsizetype from = 0;
    for (qsizetype cut : cuts) {
        WriteToTerminalBytes(TestTerminal(), input.mid(from, cut - from));
        from = cut;
    }
    WriteToTerminalBytes(TestTerminal(), input.mid(from));
}

void ForEachChunking(const QByteArray& input, const std::function<void()>& start,
                     const std::function<void(const QString& how)>& check) {
    std::vector<std::pair<QString, std::vector<qsizetype>>> ways;
    ways.push_back({QStringLiteral("whole"), {}});
    // For n bytes this gives one whole run, n - 1 single cuts and, only when n > 2, one
    // byte-by-byte run. With 2 bytes that last run would repeat the cut at 1. A 3-byte input
    // therefore runs four times.
    for (qsizetype k = 1; k < input.size(); ++k) ways.push_back({QStringLiteral("cut at %1").arg(k), {k}});
    if (input.size() > 2) {
        std::vector<qsizetype> all;
        for (qsizetype k = 1; k < input.size(); ++k) all.push_back(k);
        ways.push_back({QStringLiteral("byte by byte"), all});
    }
    for (const auto& [how, cuts] : ways) {
        start();
        FeedChunks(input, cuts);
        check(how);
    }
}
