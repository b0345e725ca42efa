// Bytes in, screen out: every control character and sequence the terminal
// interprets, on a 20 x 4 terminal. Each case also runs with its input cut
// into chunks at every position.
#include <gtest/gtest.h>

#include <functional>

#include "platform/clock.h"
#include "terminal_harness.h"

// E is a separate literal, so adjacent-literal concatenation splices it in without merging with
// what follows: E "7" stays ESC then '7'. For the same reason, "a\x07" "b" is split so that the
// hex escape cannot swallow the letter after it.
#define E "\x1b"

namespace {
// One cell to check after the input has been written. Row and column use the same 1-based numbers
// as the expected cursor, and the test adds row to TopLine to read it.
struct CellCheck {
    int row;
    int column;
    char16_t ch;
    // Compared exactly with the cell's flags, so a cell that has both bold and underline would
    // fail a check for either one alone.
    uint16_t flags;
    // Colours are compared as raw values. The true-colour cases show the packing: 38;2;255;0;0 is
    // expected as 0x0000FF, and 1;38;2;0;0;255 as 0xFF0000, so the first component ends up in the
    // lowest byte.
    uint32_t fore;
    uint32_t back;
};

// One table row, built as an aggregate in this order: name, bytes in, expected screen text,
// expected cursor row and column, optional cell checks, optional settings change. A case that
// needs only setup passes {} for cells.
struct Case {
    const char* name;
    QByteArray input;
    QString screen;
    // The cursor is 1-based. A terminal with nothing written reports 1,1, and column 21 on the
    // 20-column terminal means the cursor is parked past the last cell.
    int row;
    int column;
    std::vector<CellCheck> cells = {};
    // Runs on the SmallTerminal settings before StartTerminal, once for every chunking of the
    // input.
    std::function<void(TerminalSettings&)> setup = {};
};

// With wrap off, "without word wrap the hidden cell takes the overflow" shows 20 a's followed by
// xyz leaving only 'z' past column 20, with the cursor held at 21.
const auto WithWrap = [](TerminalSettings& s) { s.wordwrap = 1; };
// Makes a lone LF a full line end. Without it, "ab\ncd" only moves down and keeps the column, so
// cd lands in columns 3 and 4 of row 2.
const auto RxLf = [](TerminalSettings& s) { s.rxLineEnding = QStringLiteral("\n"); };
// A lone CR becomes a line end, so CR LF moves down twice: "a\r\nb" puts b on row 3.
const auto RxCr = [](TerminalSettings& s) { s.rxLineEnding = QStringLiteral("\r"); };

QByteArray Repeat(char c, int n) { return QByteArray(n, c); }

// The whole table is built once, when the suite is instantiated, and each entry becomes one
// parameter.
std::vector<Case> Cases() {
    // Exactly one row of the 20-column terminal, so the byte after it shows what happens past the
    // last column.
    const QByteArray a20 = Repeat('a', 20);
    return {
        // Text and line ends.
        {"text", "abc", "abc.|||", 1, 4},
        {"CR LF", "abc\r\nde", "abc|de.||", 2, 3},
        {"LF with Rx line ending LF", "x\ny", "x|y.||", 2, 2, {}, RxLf},
        {"LF with Rx line ending CR LF keeps the column", "ab\ncd", "ab|  cd.||", 2, 5},
        {"CR with Rx line ending CR", "a\rb", "a|b.||", 2, 2, {}, RxCr},
        {"CR LF with Rx line ending CR double-spaces", "a\r\nb", "a||b.|", 3, 2, {}, RxCr},
        {"lone CR overwrites", "abc\rX", "Xbc|||", 1, 2},
        {"second CR takes nothing more off the line", "abc\r\r", "abc|||", 1, 1},
        {"progress on one line", "50%\r60%\r", "60%|||", 1, 1},
        {"padding keeps a written character", "abc\r\n" E "[1;6Hx", "abc  x.|||", 1, 7},
        {"other control characters are text", "a\x07" "b", "a\x07" "b.|||", 1, 4},
        // Backspace, tab, delete.
        {"BS moves back and the next character overwrites", "AB\bC", "AC.|||", 1, 3},
        {"BS erases nothing", "AB" E "[0m\b\r", "AB|||", 1, 1},
        {"BS at column 1 stays", "\b", "|||", 1, 1},
        {"BS after the last column", a20 + "\bx", QString(19, u'a') + "x.|||", 1, 21},
        // The board's line editor: BS blank BS erases the last character; a
        // line edited in the middle is redrawn by moving back with BS,
        // printing the rest of the line and a blank, and one BS per
        // character printed.
        {"board erases the last character", "> PRINT 1234\b \b", "> PRINT 123 .|||", 1, 12},
        {"board moves left", "> PRINT 12345\b\b", "> PRINT 12345.|||", 1, 12},
        {"board deletes in the middle", "> PRINT 12345\b\b\b45 \b\b\b", "> PRINT 1245 .|||", 1, 11},
        {"board inserts in the middle", "> PRINT 1245\b\b345\b\b", "> PRINT 12345.|||", 1, 12},
        {"board runs a line edited in the middle", "> PRINT 12345\b\b\b45 \b\b\b945\b\b\r\n 12945\r\n> ",
         "> PRINT 12945| 12945|> .|", 3, 3},
        {"TAB to the next multiple of the tab size", "\tx", "       x.|||", 1, 9},
        {"TAB at a tab column adds a full stop", "1234567\tx", "1234567        x.|||", 1, 17},
        {"TAB with tab stops 0 adds nothing", "\tx", "x.|||", 1, 2, {}, [](TerminalSettings& s) { s.tabStops = 0; }},
        {"TAB with negative tab stops adds nothing", "\tx", "x.|||", 1, 2, {},
         [](TerminalSettings& s) { s.tabStops = -4; }},
        {"DEL writes a blank", "ab\x7f" "c", "ab c.|||", 1, 5},
        // Cursor.
        {"cursor position", E "[2;3Hx", "|  x.||", 2, 4},
        {"cursor home", E "[3;3H" E "[Hx", "x.|||", 1, 2},
        {"cursor position 0;0", E "[3;3H" E "[0;0Hx", "x.|||", 1, 2},
        {"cursor position clamps", E "[99;300H", "|||", 4, 20},
        {"moves without a number stay", E "[3;5H" E "[A" E "[B" E "[C" E "[D", "|||", 3, 5},
        {"up clamps", E "[3;5H" E "[5A", "|||", 1, 5},
        {"down clamps", E "[2;5H" E "[9B", "|||", 4, 5},
        {"right", E "[1;5H" E "[3C", "|||", 1, 8},
        {"right clamps", E "[30C", "|||", 1, 20},
        {"left clamps", E "[1;5H" E "[9D", "|||", 1, 1},
        {"save and restore the cursor", E "[2;5H" E "7" E "[H" E "8x", "|    x.||", 2, 6},
        {"restore before any save goes home", E "[3;3H" E "8x", "x.|||", 1, 2},
        {"parameters saturate", E "[99999999999999999999;5H", "|||", 4, 5},
        {"a saturated move clamps", E "[3;1H" E "[99999999999999999999A", "|||", 1, 1},
        // Erasing.
        {"erase to end of line empties the cells", "abcdef" E "[1;3H" E "[K" E "[1;8Hx", "ab     x.|||", 1, 9},
        {"erase to end of line in column 1", "abc" E "[1;1H" E "[K", ".|||", 1, 1},
        {"erase from start of line", "abcdef" E "[1;4H" E "[1K", "   def.|||", 1, 4},
        {"erase from start in column 1 erases nothing", "abc" E "[1;1H" E "[1K", "abc.|||", 1, 1},
        {"erase whole line", "abcdef" E "[1;4H" E "[2Kx", "   x.|||", 1, 5},
        {"unknown erase mode", "ab" E "[3K", "ab.|||", 1, 3},
        {"erase below", "a\r\nb\r\nc" E "[2;1H" E "[J", "a|.||", 2, 1},
        {"erase above", "aaaa\r\nbbbb\r\ncccc" E "[2;3H" E "[1J", "|  bb|cccc.|", 2, 3},
        {"erase all keeps the cursor", "ab\r\ncd" E "[2J", "|||", 2, 3},
        // Colours and attributes.
        {"colour", E "[31mX", "X.|||", 1, 2, {{1, 1, u'X', AttributePlain, Red, Black}}},
        {"the first colour sequence builds on the default colours", E "[41mX", "X.|||", 1, 2,
         {{1, 1, u'X', AttributePlain, White, Red}}},
        {"position resets the colours the next sequence starts from", E "[31mX" E "[2;1H" E "[1mY", "X.|Y.||", 2, 2,
         {{1, 1, u'X', AttributePlain, Red, Black}, {2, 1, u'Y', AttributeBold, White, Black}}},
        {"true colour", E "[38;2;255;0;0mX", "X.|||", 1, 2, {{1, 1, u'X', AttributePlain, 0x0000FF, Black}}},
        {"true colour background", E "[48;2;0;255;0mX", "X.|||", 1, 2, {{1, 1, u'X', AttributePlain, White, 0x00FF00}}},
        {"256-colour form is skipped", E "[32m" E "[38;5;196mX", "X.|||", 1, 2, {{1, 1, u'X', AttributePlain, Green, Black}}},
        {"nothing after a true colour is read", E "[1;38;2;0;0;255;4mX", "X.|||", 1, 2,
         {{1, 1, u'X', AttributeBold, 0xFF0000, Black}}},
        {"bright white text and background", E "[97;107mX", "X.|||", 1, 2, {{1, 1, u'X', AttributePlain, White, White}}},
        {"end-of-program colours are white on black", E "[31;44m" E "[97;40mX", "X.|||", 1, 2,
         {{1, 1, u'X', AttributePlain, White, Black}}},
        {"bright codes give the palette colours", E "[92;101mX", "X.|||", 1, 2, {{1, 1, u'X', AttributePlain, Green, Red}}},
        {"attributes replace each other", E "[1;4mX", "X.|||", 1, 2, {{1, 1, u'X', AttributeUnderline, White, Black}}},
        {"inverse", E "[7mX", "X.|||", 1, 2, {{1, 1, u'X', AttributeInverse, White, Black}}},
        {"concealed", E "[8mX", "X.|||", 1, 2, {{1, 1, u'X', AttributeConcealed, White, Black}}},
        {"empty sequence resets", E "[31;1m" E "[mX", "X.|||", 1, 2, {{1, 1, u'X', AttributePlain, White, Black}}},
        {"default text colour", E "[31;41m" E "[39mX", "X.|||", 1, 2, {{1, 1, u'X', AttributePlain, White, Red}}},
        {"default background", E "[31;41m" E "[49mX", "X.|||", 1, 2, {{1, 1, u'X', AttributePlain, Red, Black}}},
        {"tenth parameter adds to the ninth", E "[0;0;0;0;0;0;0;0;3;1mX", "X.|||", 1, 2,
         {{1, 1, u'X', AttributePlain, Red, Black}}},
        {"huge colour parameters", E "[38;2;99999999999;99999999999;99999999999mX", "X.|||", 1, 2},
        // Index, reverse index, word wrap.
        {"index moves the frame one line", "top" E "D" "x", "   x.|||", 1, 5},
        {"reverse index at the top inserts a blank line", "a\r\nb" E "Mx", "|ax.|b.|", 2, 3},
        {"reverse index with lines above moves the frame back", "1\r\n2\r\n3\r\n4\r\n5" E "[H" E "M", "1|2|3|4", 1, 1},
        {"wrap is deferred", a20, a20 + ".|||", 1, 21, {}, WithWrap},
        {"wrap continues on the next row", a20 + "b", a20 + ".\\|b.||", 2, 2, {}, WithWrap},
        {"without word wrap the hidden cell takes the overflow", a20 + "xyz", a20 + "z|||", 1, 21},
        {"a run that wraps on the last row keeps its colour", E "[4;1H" E "[31m" + Repeat('x', 21),
         "||" + QString(20, u'x') + ".\\|x.", 4, 2,
         {{3, 1, u'x', AttributePlain, Red, Black}, {4, 1, u'x', AttributePlain, Red, Black}}, WithWrap},
        // Sequences that end early or are ignored.
        {"private sequence ends at any final byte", E "[?2Jtext", "text.|||", 1, 5},
        {"ESC restarts a sequence", E "[31" E "[32mX", "X.|||", 1, 2, {{1, 1, u'X', AttributePlain, Green, Black}}},
        {"ESC in a private sequence clears every parameter", E "[1;2;31?" E "[;;mX", "X.|||", 1, 2,
         {{1, 1, u'X', AttributePlain, White, Black}}},
        {"unknown final is ignored", E "[5Xab", "ab.|||", 1, 3},
        {"a character that is no parameter ends the sequence", E "[>cab", "cab.|||", 1, 4},
        {"unknown escape is ignored", E "Zab", "ab.|||", 1, 3},
        // Time stamps.
        {"time stamp before the first character of a line", "a\n" E "[32mb", "a|[06:13:20] b.||", 2, 13,
         {{2, 1, u'[', AttributePlain, Green, Black}, {2, 12, u'b', AttributePlain, Green, Black}},
         [](TerminalSettings& s) {
             // A stamp goes in before the first character of a new line and takes that character's
             // colour. "[06:13:20] " is 11 characters, so b lands in column 12 and the cursor ends
             // at 13.
             s.timestampNewlines = 1;
             // LF must be the line ending here, or the lone LF would not start a new line at
             // column 1.
             s.rxLineEnding = QStringLiteral("\n");
         }},
    };
}

// Installs a fixed clock for each case, so time-stamp text is the same on every run.
class TerminalTable : public ::testing::TestWithParam<Case> {
protected:
    // 1718000000 is 06:13:20 UTC.
    void SetUp() override { clock_set_source(&clock_); }
    // Clears the source set in SetUp so the member clock, which is destroyed with the fixture, is
    // not left installed for later tests.
    void TearDown() override { clock_set_source(nullptr); }
    VirtualClock clock_{1718000000, 0};
};

TEST_P(TerminalTable, ScreenAfterInput) {
    const Case& c = GetParam();
    // The first callback must build a fresh terminal, because it runs again for each way the input
    // is cut. The second callback checks the result of that run.
    ForEachChunking(
        c.input,
        [&] {
            // The settings are rebuilt on every run so a setup lambda starts from the same
            // SmallTerminal values each time.
            TerminalSettings s = SmallTerminal();
            if (c.setup) c.setup(s);
            StartTerminal(s);
        },
        [&](const QString& how) {
            // "how" names the chunking, so a failure shows which split gave the wrong screen.
            SCOPED_TRACE(how.toStdString());
            const TerminalState& t = TestTerminal();
            EXPECT_EQ(ScreenText(), c.screen);
            EXPECT_EQ(t.CursorRow, c.row);
            EXPECT_EQ(t.CursorColumn, c.column);
            for (const CellCheck& k : c.cells) {
                // Rows are counted from TopLine, so checks still point at the visible rows after
                // output has scrolled. In the wrap-on-last-row case, the red x's end up on rows 3
                // and 4.
                const TerminalCell& cell = t.ScreenLines[t.TopLine + k.row].cells[k.column];
                SCOPED_TRACE(QStringLiteral("cell %1,%2").arg(k.row).arg(k.column).toStdString());
                EXPECT_EQ(cell.character, k.ch);
                EXPECT_EQ(cell.flags, k.flags);
                EXPECT_EQ(cell.foreColour, k.fore);
                EXPECT_EQ(cell.backColour, k.back);
            }
        });
}

// gtest parameter names may hold only letters, digits and '_', so everything else becomes '_': "CR
// LF" becomes "CR_LF". Two names that map to the same string would collide. The cast to unsigned
// char keeps isalnum defined for bytes above 127.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string n;
    for (char ch : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return n;
}

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Passing CaseName makes each case show up under its readable name instead of an index.
INSTANTIATE_TEST_SUITE_P(Sequences, TerminalTable, ::testing::ValuesIn(Cases()), CaseName);
}  // namespace
