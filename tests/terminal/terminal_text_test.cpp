// The terminal's text leaving it: selection math and copy, the buffer as
// text, the capture and the listing for the editor, and the two monitor
// layouts. Tables on a small terminal of the tests' own.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "terminal/escape_text.h"
#include "terminal/terminal_text.h"
#include "terminal_harness.h"

namespace {
// The same name mapping as in the table test, used by the three suites below.
std::string CaseName(const char* name) {
    std::string s;
    for (const char* p = name; *p; ++p) s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return s;
}

// --- Selection ---------------------------------------------------------------

// A mouse position: a cell, plus pixels into it.
struct Move {
    // Moves count cells from 0: {6, 0} is the 'w' of "hello world" in the first row.
    int column;
    int row;
    // A default offset of 1,1 places the point just inside the cell's top-left corner. The pixel x
    // is column * CharWidth + dx.
    int dx = 1;
    int dy = 1;
};

struct SelectionCase {
    const char* name;
    QByteArray input;
    std::vector<Move> moves;
    // nullopt means CopySelection is expected to return nothing.
    std::optional<QString> copied;
    // The expected selection.active after the copy. It is true only for the case that begins above
    // the view.
    bool keptAfterRelease = false;
    // Passed as the last argument of every move. The cases with 9 and 40 show it changing which
    // row a y position falls in.
    int clickYShift = 5;
    std::function<void(TerminalSettings&)> setup = {};
    std::optional<Move> press = {};  // where the left button went down, when seen
};

std::vector<SelectionCase> SelectionCases() {
    // Three written rows on the 4-row terminal. Row 3 stays blank, which the blanks-only case
    // relies on.
    const QByteArray text = "hello world\r\nsecond line\r\nab";
    // Trace of the first case: anchor at column 6 of row 0 and end at column 3 of row 1. Both ends
    // are included, so the copy is "world" plus a line end plus columns 0 to 3, "seco".
    return {
        {"middle of one row to middle of the next", text, {{6, 0}, {3, 1}}, QStringLiteral("world\nseco")},
        {"back across the anchor keeps anchor to mouse", text, {{6, 0}, {10, 0}, {2, 0}}, QStringLiteral("llo w")},
        {"moves within one cell change nothing", text, {{2, 0}, {4, 0, 1}, {4, 0, 5}}, QStringLiteral("llo")},
        {"end right of a short line takes only its text", text, {{0, 1}, {15, 1}}, QStringLiteral("second line")},
        {"end right of a short last row", text, {{9, 0}, {15, 2}}, QStringLiteral("ld\nsecond line\nab")},
        {"far right of the canvas stays in the row", text, {{0, 0}, {500, 0}}, QStringLiteral("hello world")},
        {"a tiny move copies the one character", text, {{1, 0}}, QStringLiteral("e")},
        {"only blanks and line ends are not copied", text, {{5, 3}, {9, 3}}, std::nullopt},
        {"a release without a move copies nothing", text, {}, std::nullopt},
        {"begun above the view: nothing, and it stays", text, {{3, 0}, {3, -2}}, std::nullopt, true},
        {"moves in the bottom margin are ignored", text, {{0, 4}, {5, 4}}, std::nullopt},
        {"click Y shift 9 counts from y + 4", text, {{0, 0, 1, 1}, {3, 0, 1, 10}}, QStringLiteral("hello world\nseco"),
         false, 9},
        {"a row shifted past the last is the last", text + "\r\nlast", {{0, 0, 1, 1}, {1, 3, 1, 1}},
         QStringLiteral("ab\nla"), false, 40},
        {"a wrapped line joins its continuation", "0123456789abcdefghijKLMN", {{18, 0}, {1, 1}},
         QStringLiteral("ijKL"), false, 5, [](TerminalSettings& s) { s.wordwrap = 1; }},
        // The first move may come cells after the press: the drag starts at the press.
        {"the press anchors, not the first move", text, {{6, 0}}, QStringLiteral("hello w"), false, 5, {}, Move{0, 0}},
        {"a press and a move back before it", text, {{2, 1}}, QStringLiteral("ld\nsec"), false, 5, {}, Move{9, 0}},
        {"a press and a tiny move copy one character", text, {{1, 0, 4}}, QStringLiteral("e"), false, 5, {},
         Move{1, 0}},
        {"a press and a release copy nothing", text, {}, std::nullopt, false, 5, {}, Move{3, 0}},
        {"a press in the bottom margin: the first move anchors", text, {{0, 0}, {2, 0}}, QStringLiteral("hel"), false,
         5, {}, Move{0, 4}},
    };
}

class Selection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(Selection, CopiesTheCellsBetweenAnchorAndMouse) {
    const SelectionCase& c = GetParam();
    TerminalSettings s = SmallTerminal();
    if (c.setup) c.setup(s);
    StartTerminal(s);
    TerminalState& t = TestTerminal();
    WriteToTerminalBytes(t, c.input);
    // The press is converted to pixels the same way as the moves, before any of them.
    if (c.press) PressMouseSelection(t, c.press->column * t.CharWidth + c.press->dx, c.press->row * t.LineHeight + c.press->dy);
    for (const Move& m : c.moves)
        TrackMouseSelection(t, m.column * t.CharWidth + m.dx, m.row * t.LineHeight + m.dy, 5, c.clickYShift);
    // Copying ends the selection, so the state checks below read what is left after it.
    EXPECT_EQ(CopySelection(t), c.copied);
    EXPECT_EQ(t.selection.active, c.keptAfterRelease);
    if (!c.keptAfterRelease) {
        // A start row of -1 is what the test expects when no anchor remains.
        EXPECT_EQ(t.selection.start.row, -1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Selection, ::testing::ValuesIn(SelectionCases()),
                         [](const auto& info) { return CaseName(info.param.name); });

// The first move only sets the anchor, at cell 5 of row 0, so there is no range yet. The move to
// column 2 of row 1 gives a range counted as row * 20 + column on the 20-column terminal: 5 to 22.
TEST(SelectionHighlight, ShowsTheRangeOnlyAfterTheMouseLeftTheFirstCell) {
    StartTerminal(SmallTerminal());
    TerminalState& t = TestTerminal();
    int changes = 0;
    t.hooks.selectionChanged = [&] { ++changes; };
    int64_t first = 0, last = 0;
    TrackMouseSelection(t, 5 * t.CharWidth + 1, 1, 5, 5);
    EXPECT_FALSE(SelectionHighlight(t, first, last));
    TrackMouseSelection(t, 2 * t.CharWidth + 1, t.LineHeight + 1, 5, 5);
    ASSERT_TRUE(SelectionHighlight(t, first, last));
    EXPECT_EQ(first, 5);
    EXPECT_EQ(last, 20 + 2);
    TrackMouseSelection(t, 2 * t.CharWidth + 3, t.LineHeight + 2, 5, 5);  // same cell
    // Only the move into a new cell fired the hook. The move within the same cell did not.
    EXPECT_EQ(changes, 1);
    CopySelection(t);
    EXPECT_FALSE(SelectionHighlight(t, first, last));
    EXPECT_EQ(changes, 2);
    // The hook captures the local counter, so it is removed before the test returns.
    t.hooks = {};
}

// --- Text of the buffer --------------------------------------------------------

struct TextCase {
    const char* name;
    QByteArray input;
    // One of TextVisible, TextAll or TextVisibleToEnd, passed straight to GetTerminalText.
    int kind;
    QString expected;
    std::function<void(TerminalSettings&)> setup = {};
    int scrollBack = 0;  // rows the view is scrolled back before reading
};

std::vector<TextCase> TextCases() {
    const QByteArray six = "1\r\n2\r\n3\r\n4\r\n5\r\n6";
    const auto wrap = [](TerminalSettings& s) { s.wordwrap = 1; };
    return {
        {"empty buffer gives one line end", "", TextVisible, "\r\n"},
        {"trailing empty rows are cut", "A\r\nB\r\n", TextVisible, "A\r\nB\r\n"},
        {"no blank after the last written cell", "ab", TextVisible, "ab\r\n"},
        {"prompt keeps its own blank", "x\r\n> ", TextVisible, "x\r\n> \r\n"},
        {"wrapped line is one line without a blank", "abcdefghijklmnopqrstuvwxy", TextVisible,
         "abcdefghijklmnopqrstuvwxy\r\n", wrap},
        {"gap inside a line is a blank", "a\x1b[1;5Hb", TextVisible, "a   b\r\n"},
        {"visible rows only", six, TextVisible, "3\r\n4\r\n5\r\n6\r\n"},
        {"all includes the scroll-back", six, TextAll, "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n"},
        {"visible to end from a view scrolled back", six, TextVisibleToEnd, "2\r\n3\r\n4\r\n5\r\n6\r\n", {}, 1},
        {"visible rows of a view scrolled back", six, TextVisible, "1\r\n2\r\n3\r\n4\r\n", {}, 2},
        {"Tx line ending CR", "x\r\ny", TextVisible, "x\ry\r",
         [](TerminalSettings& s) { s.txLineEnding = QStringLiteral("\r"); }},
        {"maximum line length", "abcdef", TextVisible, "abc\r\n",
         [](TerminalSettings& s) { s.maximumLineLength = 3; }},
    };
}

class TerminalText : public ::testing::TestWithParam<TextCase> {};

TEST_P(TerminalText, TakesTheLinesOfItsKind) {
    const TextCase& c = GetParam();
    TerminalSettings s = SmallTerminal();
    if (c.setup) c.setup(s);
    StartTerminal(s);
    TerminalState& t = TestTerminal();
    WriteToTerminalBytes(t, c.input);
    if (c.scrollBack) ScrollViewBy(t, -c.scrollBack);
    EXPECT_EQ(GetTerminalText(t, c.kind), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TerminalText, ::testing::ValuesIn(TextCases()),
                         [](const auto& info) { return CaseName(info.param.name); });

// --- Capture -----------------------------------------------------------------

TEST(Capture, CollectsOnlyWhileOnWithTheTxLineEnding) {
    TerminalSettings s = SmallTerminal();
    // Captured line ends come out as this ending: the incoming "x\r\ny" is stored as "x\ry".
    s.txLineEnding = QStringLiteral("\r");
    StartTerminal(s);
    TerminalState& t = TestTerminal();
    WriteToTerminalBytes(t, QByteArray("before\r\n"));
    StartCapture(t);
    WriteToTerminalBytes(t, QByteArray("x\r\ny"));
    EXPECT_EQ(t.CaptureText, QStringLiteral("x\ry"));
    // Calling StartCapture again while it is on empties the text but keeps collecting.
    StartCapture(t);  // again while on: emptied, still collecting
    WriteToTerminalBytes(t, QByteArray("z\r\n"));
    EXPECT_EQ(t.CaptureText, QStringLiteral("z\r"));
    // Turning the flag off directly stops collecting. The text is kept.
    t.CaptureOn = 0;
    WriteToTerminalBytes(t, QByteArray("after\r\n"));
    EXPECT_EQ(t.CaptureText, QStringLiteral("z\r"));
}

TEST(Capture, ListingForTheEditorDropsEchoAndPrompt) {
    StartTerminal(SmallTerminal());
    TerminalState& t = TestTerminal();
    StartListingCapture(t);
    // The echoed "LIST ALL" line is not part of what the editor gets.
    WriteToTerminalBytes(t, QByteArray("LIST ALL\r\n10 PRINT 1\r\n20 END\r\n"));
    EXPECT_EQ(TakeListingForEditor(t), std::nullopt);  // no prompt yet
    // The prompt marks the end of the listing. Until it arrives, TakeListingForEditor returns
    // nothing.
    WriteToTerminalBytes(t, QByteArray("> "));
    EXPECT_EQ(TakeListingForEditor(t), QStringLiteral("10 PRINT 1\r\n20 END\r\n"));
    // The listing state returns to 0 while CaptureOn stays 1, and a second take returns nothing.
    EXPECT_EQ(t.ListingToEditorState, 0);
    EXPECT_EQ(t.CaptureOn, 1);
    EXPECT_EQ(TakeListingForEditor(t), std::nullopt);  // handed over once
}

// --- Monitors ----------------------------------------------------------------

struct MonitorCase {
    const char* name;
    // Chunks are fed one call at a time, so CR and LF split across calls count as two line ends.
    std::vector<QByteArray> chunks;
    QString screen;
    // When false, a NUL byte is dropped instead of shown as a blank.
    bool chr0AsSpace = true;
};

std::vector<MonitorCase> MonitorCases() {
    return {
        {"CR LF is one line end", {QByteArray("A\r\nB")}, "A.|B.||"},
        {"lone CR is a line end", {QByteArray("A\rB")}, "A.|B.||"},
        {"LF CR leaves an empty row", {QByteArray("A\n\rB")}, "A.||B.|"},
        {"CR and LF in two chunks are two line ends", {QByteArray("A\r"), QByteArray("\nB")}, "A.||B.|"},
        {"NUL as a blank", {QByteArray("A\0B", 3)}, "A B.|||"},
        {"NUL dropped", {QByteArray("A\0B", 3)}, "AB.|||", false},
        {"control characters and escapes are shown", {QByteArray("\x1b[1m\t")}, "\x1b[1m\t.|||"},
    };
}

class Monitor : public ::testing::TestWithParam<MonitorCase> {};

TEST_P(Monitor, ShowsTheBytesBreakingOnlyAtLineEnds) {
    const MonitorCase& c = GetParam();
    StartTerminal(SmallTerminal());
    TerminalState& t = TestTerminal();
    for (const QByteArray& chunk : c.chunks)
        ShowMonitorBytes(t, chunk.constData(), static_cast<int>(chunk.size()), c.chr0AsSpace);
    EXPECT_EQ(ScreenText(), c.screen);
}

INSTANTIATE_TEST_SUITE_P(Cases, Monitor, ::testing::ValuesIn(MonitorCases()),
                         [](const auto& info) { return CaseName(info.param.name); });

// Row and column index the cells exactly as in the table test: 1-based rows counted from TopLine.
char16_t CellAt(int row, int column) {
    const TerminalState& t = TestTerminal();
    return t.ScreenLines[t.TopLine + row].cells[column].character;
}

// Reads n neighbouring cells of one row, left to right, as text.
QString CellsAt(int row, int column, int n) {
    QString out;
    for (int i = 0; i < n; ++i) out += QChar(CellAt(row, column + i));
    return out;
}

// The layout reaches column 72, so the terminal is widened to 80 columns. From the checks, the
// byte at position i of a row (0 to 15) has its hex at column 2 + 3i and its character at column
// 55 + i. From position 8 on, both shift 2 more: the 9th byte's hex is at 28, not 26.
TEST(HexMonitor, LaysOutRowsOfSixteenContinuedAcrossChunks) {
    TerminalSettings s = SmallTerminal();
    s.columns = 80;
    StartTerminal(s);
    TerminalState& t = TestTerminal();
    // ESC is shown as '.' in the character column, while 0xFF is shown as itself.
    ShowHexMonitorBytes(t, "\x41\x1b\xff", 3);
    struct Expect {
        int column;
        QString text;
    };
    for (const Expect& e : std::vector<Expect>{{2, "41"}, {5, "1B"}, {8, "FF"}, {55, "A"}, {56, "."}})
        EXPECT_EQ(CellsAt(1, e.column, static_cast<int>(e.text.size())), e.text) << "column " << e.column;
    EXPECT_EQ(CellAt(1, 57), u'\xff');
    // HexByteIndex is the position in the current row where the next byte goes.
    EXPECT_EQ(t.HexByteIndex, 3);
    // The next chunk goes on at position 3; a clear keeps the position.
    ClearTerminal(t, 0);
    // Only the first 6 bytes are shown, at positions 3 to 8. '3' (0x33) goes to hex column 2 + 9 =
    // 11 and character column 58.
    ShowHexMonitorBytes(t, "34567890", 6);
    EXPECT_EQ(CellsAt(1, 11, 2), QStringLiteral("33"));
    EXPECT_EQ(CellAt(1, 58), u'3');
    EXPECT_EQ(CellsAt(1, 28, 2), QStringLiteral("38"));  // the 9th byte
    EXPECT_EQ(CellAt(1, 65), u'8');
    // 'a' to 'g' fill positions 9 to 15. 'g' (0x67) lands at 2 + 45 + 2 = 49 and 55 + 15 + 2 = 72.
    // 'h' wraps to position 0 of row 2, which leaves the index at 1.
    ShowHexMonitorBytes(t, "abcdefgh", 8);  // the 16th completes the row, the 17th starts the next
    EXPECT_EQ(CellsAt(1, 49, 2), QStringLiteral("67"));
    EXPECT_EQ(CellAt(1, 72), u'g');
    EXPECT_EQ(CellsAt(2, 2, 2), QStringLiteral("68"));
    EXPECT_EQ(CellAt(2, 55), u'h');
    EXPECT_EQ(t.HexByteIndex, 1);
}

// A board line quoted in a message keeps none of its escape sequences.
TEST(QuotedBoardLine, EscapeSequencesGoWhole) {
    // Covered here: CSI sequences, OSC ended by BEL or by ESC \, DCS, ESC ( B, ESC 7 and ESC 8,
    // and CSI with an intermediate byte. A bracket without ESC is plain text, and a sequence cut
    // off at the end is dropped along with its ESC.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"\x1b[?25h\x1b[0mError: Argument count", "Error: Argument count"},
        {"\x1b[1;31mError : Disk full\x1b[0m\r\n", "Error : Disk full\r\n"},
        {"\x1b]0;title\x07> ", "> "},
        {"\x1b]2;title\x1b\\Saved", "Saved"},
        {"\x1bPq#0\x1b\\A", "A"},
        {"\x1b(BX\x1b" "7Y\x1b" "8", "XY"},
        {"\x1b[2 qZ", "Z"},
        {"plain [0m text", "plain [0m text"},
        {"cut \x1b[12", "cut "},
        {"end \x1b", "end "},
    };
    // fromLatin1 maps each byte to one character. Streaming c.in names the failing input.
    for (const auto& c : cases) EXPECT_EQ(WithoutEscapeSequences(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
}

}  // namespace
