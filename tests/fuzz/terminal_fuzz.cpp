// Received bytes through the terminal's parser and screen model, mixed with
// the operations the user and the program run between chunks (scrolling
// the view, clearing, resizing, local messages, the cursor blink), with the
// replies and the debug lines about unknown sequences taken.
//
// Input: two bytes of settings, then chunks of received bytes separated by
// 0xFE; the byte after each 0xFE picks an operation (low four bits) and its
// amount (high four bits).
#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "terminal/terminal.h"
#include "terminal/terminal_ids.h"

namespace {
constexpr uint8_t OperationMark = 0xFE;

void check(bool ok) {
    if (!ok) abort();
}

void check_invariants() {
    const TerminalState& t = Terminal();
    check(0 <= t.TopLine && t.TopLine <= t.LiveTop && t.LiveTop <= t.ScrollBackBuffer);
    check(0 <= t.ViewTop && t.ViewTop <= t.LiveTop);
    check(t.ScreenLines.size() >= 1 + std::max(t.TopLine, t.ViewTop) + t.TerminalRows);
    check(t.CursorRow >= 1 && t.CursorRow <= t.TerminalRows);
    check(t.CursorColumn >= 1 && t.CursorColumn <= MaximumCursorColumn);
    check(t.TerminalColumns >= 1 && t.TerminalColumns <= MaximumTerminalColumns);
    check(t.TerminalRows >= 1 && t.TerminalRows <= MaximumTerminalRows);
    check(t.display.columns == t.TerminalColumns && t.display.rows == t.TerminalRows);
    check(t.CharWidth >= 1 && t.LineHeight >= 1);
    for (int64_t i = 0; i < t.ScreenLines.size(); ++i) {
        const TerminalLine& line = t.ScreenLines[i];
        check(line.length >= 0 && line.length < TerminalLineCells);
    }
}

void operation(uint8_t op, const uint8_t* data, size_t size) {
    const int k = op >> 4;
    switch (op & 0x0F) {
    case 0: ScrollViewBy(-k); break;
    case 1: ScrollViewBy(k); break;
    case 2: OnScrollbarChange(k * 3); break;
    case 3: ScrollToLiveEnd(); break;
    case 4: BlinkCursor(); break;
    case 5: RedrawTerminal(); break;
    case 6: ResetTerminalColours(); break;
    case 7: ClearTerminal(ControlTerminal); break;
    case 8:
        SetTerminalSize(k * 17 - 20, k * 5 - 10);
        if (k & 1) ClearTerminal(ControlTerminal);
        break;
    case 9:
        // A local message, read as UTF-16 so that surrogates come along.
        PrintTerminalLine(QString::fromUtf16(reinterpret_cast<const char16_t*>(data), qsizetype(size / 2)));
        break;
    case 10: EraseInLine(k % 4); break;
    case 11: AdvanceTerminalBuffer(k); break;
    case 12: Terminal().Wordwrap = k & 1; break;
    case 13: SetTerminalFont(QStringLiteral("Courier New"), k); break;
    case 14: Terminal().CaptureOn = k & 1; Terminal().ListingToEditorState = k & 1; break;
    default: OnDefaultTerminalSizeMenu(); break;
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    TerminalSettings s;
    s.columns = 1 + data[0] % 40;
    s.rows = 1 + data[1] % 12;
    s.wordwrap = data[0] >> 7;
    s.scrollBackLines = data[1] >> 4;
    s.tabStops = (data[0] >> 3) % 12 - 2;
    s.timestampNewlines = (data[1] >> 3) & 1;
    static const char* endings[] = {"\r\n", "\n", "\r", "\r\n"};
    s.rxLineEnding = QString::fromLatin1(endings[(data[0] >> 6) & 1 ? 1 : (data[1] >> 2) & 3]);
    TerminalCreate(s);
    TerminalHooks& h = Terminal().hooks;
    h.reply = [](const QString& r) { check(r.startsWith(QStringLiteral("\x1b[")) && r.endsWith(u'R')); };
    h.debugLog = [](const QString& line) {
        check(line.startsWith(QStringLiteral("Unknown escape sequence: ESC")));
        for (QChar c : line) check(c.unicode() >= 0x20 && c.unicode() < 0x7F);
    };
    size_t i = 2;
    while (i < size) {
        size_t j = i;
        while (j < size && data[j] != OperationMark) ++j;
        WriteToTerminalBytes(reinterpret_cast<const char*>(data + i), j - i);
        check_invariants();
        if (j + 1 < size) {
            operation(data[j + 1], data + i, j - i);
            check_invariants();
            j += 2;
        } else {
            j = size;
        }
        i = j;
    }
    if (Terminal().CaptureText.size() > (1 << 20)) Terminal().CaptureText.clear();
    return 0;
}
