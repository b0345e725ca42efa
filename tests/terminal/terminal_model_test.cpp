// The screen model's operations: scroll-back and the view, sizes and fonts,
// what is drawn, the cursor bar, replies, private modes and the capture.
#include <gtest/gtest.h>

#include "platform/events.h"
#include "terminal/terminal_ids.h"
#include "terminal_harness.h"

namespace {
// The terminal is shared by every test, and hooks capture a test's locals. Hooks and the event
// queue are therefore cleared both before and after each test.
class TerminalModel : public ::testing::Test {
protected:
    void SetUp() override {
        t().hooks = {};
        event_queue().clear();
        StartTerminal(SmallTerminal());
    }
    void TearDown() override {
        t().hooks = {};
        event_queue().clear();
    }
    static TerminalState& t() { return TestTerminal(); }
    static void Feed(const QByteArray& b) { WriteToTerminalBytes(t(), b); }
    // Lines 1..n as "L1\r\n" ... "Ln".
    static void FeedNumberedLines(int n) {
        // The last line gets no line end, so the cursor stays on its row. The screen texts below
        // show that row with a trailing '.'.
        for (int i = 1; i <= n; ++i) Feed(QStringLiteral("L%1%2").arg(i).arg(i < n ? "\r\n" : "").toLatin1());
    }
    static QString AllLines() {
        QStringList out;
        // Index 0 of ScreenLines is unused, and lines run from 1.
        for (int64_t i = 1; i < t().ScreenLines.size(); ++i) out << LineText(t().ScreenLines[i]);
        return out.join(u'|');
    }
};

TEST_F(TerminalModel, ScrollBackIsBoundedAndDropsTheOldestLines) {
    // Only 4 + 20 = 24 lines are kept, so L1 to L6 are dropped and L7 sits at index 1. The live
    // screen starts after TopLine 20.
    FeedNumberedLines(30);  // 20 x 4 screen, 20 lines of scroll-back
    EXPECT_EQ(t().LiveTop, 20);
    EXPECT_EQ(t().TopLine, 20);
    EXPECT_EQ(t().ScreenLines.size(), 1 + 20 + 4);
    EXPECT_EQ(LineText(t().ScreenLines[1]), "L7");
    EXPECT_EQ(ScreenText(), "L27|L28|L29|L30.");
}

TEST_F(TerminalModel, OutputWhileScrolledBackKeepsTheScrollBackAndTheView) {
    FeedNumberedLines(12);
    const QString before = AllLines();
    ScrollViewBy(t(), -5);
    EXPECT_EQ(t().ViewTop, t().TopLine - 5);
    const QString viewed = ScreenText();
    // In the expected text, chopped(1) drops the trailing '.' of L12, because the line end fed
    // here closes that line.
    Feed("\r\nnew one\r\nnew two");
    // Nothing above the live screen was written over and no line was lost.
    EXPECT_EQ(AllLines(), before.chopped(1) + "|new one|new two.");
    // The view keeps showing the same lines, on the display grid as well as in the model.
    EXPECT_EQ(ScreenText(), viewed);
    EXPECT_EQ(DrawnRow(1).trimmed(), viewed.section(u'|', 0, 0));
    ScrollToLiveEnd(t());
    EXPECT_EQ(ScreenText(), "L11|L12|new one|new two.");
    EXPECT_EQ(DrawnRow(4).trimmed(), "new two");
}

TEST_F(TerminalModel, ScrolledBackViewFollowsTheLinesItShowsWhenTheOldestAreDropped) {
    FeedNumberedLines(30);
    ScrollViewBy(t(), -3);
    const QString viewed = ScreenText();
    // Two more lines drop the two oldest and shift the indices, and the view moves with them. Of
    // 32 lines, 24 are kept, so L9 comes first.
    Feed("\r\nx\r\ny");
    EXPECT_EQ(ScreenText(), viewed);
    ScrollViewBy(t(), -100);
    EXPECT_EQ(t().ViewTop, 0);
    EXPECT_EQ(LineText(t().ScreenLines[1]), "L9");
}

TEST_F(TerminalModel, ViewMovesStayWithinTheLines) {
    // On an empty buffer the view cannot go above 0.
    ScrollViewBy(t(), -1);
    EXPECT_EQ(t().ViewTop, 0);
    FeedNumberedLines(10);
    int64_t reported = -1;
    TerminalHooks hooks;
    hooks.scrollbarChanged = [&](int64_t p) { reported = p; };
    t().hooks = hooks;
    OnScrollbarChange(t(), 2);
    EXPECT_EQ(t().ViewTop, 2);
    EXPECT_EQ(reported, 2);
    // The clamped value is also what scrollbarChanged reports.
    OnScrollbarChange(t(), 1000);  // beyond the live end: put back
    EXPECT_EQ(t().ViewTop, t().LiveTop);
    EXPECT_EQ(reported, t().LiveTop);
}

TEST_F(TerminalModel, EveryScrollStartsTheNextTextInTheDefaultColours) {
    // The line feed on row 4 scrolls, so B is written in white on black although red on blue was
    // set.
    Feed("\x1b[4;1H\x1b[31;44mA\r\nB");
    const TerminalCell& b = t().ScreenLines[t().TopLine + 4].cells[1];
    EXPECT_EQ(b.foreColour, White);
    EXPECT_EQ(b.backColour, Black);
    // The parser's own colours survive: the next sequence builds on them.
    Feed("\x1b[1mC");
    EXPECT_EQ(t().ScreenLines[t().TopLine + 4].cells[2].foreColour, Red);
}

TEST_F(TerminalModel, ClearPaintsTheCanvasInTheColourItFinds) {
    // Clearing fills the display and margin with the background set at that moment, blue here, yet
    // sets CurrentBackColour back to black. ResetTerminalColours then repaints black.
    Feed("\x1b[44mx");
    ClearTerminal(t(), ControlTerminal);
    EXPECT_EQ(DisplayCellAt(t().display, 5, 3).fill, Blue);
    EXPECT_EQ(t().display.marginColour, Blue);
    EXPECT_EQ(t().CurrentBackColour, Black);
    ResetTerminalColours(t());
    EXPECT_EQ(DisplayCellAt(t().display, 5, 3).fill, Black);
}

TEST_F(TerminalModel, SizesAreBounded) {
    struct {
        int columns, rows, wantColumns, wantRows;
    } cases[] = {{0, 10, 20, 4}, {30, 0, 20, 4}, {-5, 10, 20, 4}, {300, 300, 254, 255}, {1, 1, 1, 1}};
    // Zero or negative sizes leave 20 x 4 in place, and large ones stop at 254 columns and 255
    // rows.
    for (const auto& c : cases) {
        StartTerminal(SmallTerminal());
        SetTerminalSize(t(), c.columns, c.rows);
        ClearTerminal(t(), ControlTerminal);
        EXPECT_EQ(t().TerminalColumns, c.wantColumns) << c.columns << "x" << c.rows;
        EXPECT_EQ(t().TerminalRows, c.wantRows) << c.columns << "x" << c.rows;
    }
    // Writing on the widest terminal never leaves the line's cells.
    StartTerminal(SmallTerminal());
    SetTerminalSize(t(), 1000, 3);
    ClearTerminal(t(), ControlTerminal);
    // 300 letters, a move to column 999, an erase, one more letter and a hidden cursor: the cursor
    // column ends at MaximumCursorColumn.
    Feed(QByteArray(300, 'w') + "\x1b[1;999H\x1b[Kz\x1b[?25l");
    EXPECT_EQ(t().CursorColumn, MaximumCursorColumn);
    // Non-positive settings fall back to 101 x 40, the same size the default-size menu gives.
    TerminalSettings s = SmallTerminal();
    s.columns = 0;
    s.rows = -3;
    StartTerminal(s);
    EXPECT_EQ(t().TerminalColumns, 101);
    EXPECT_EQ(t().TerminalRows, 40);
}

TEST_F(TerminalModel, BoardResizeRequest) {
    int resized = 0;
    TerminalHooks hooks;
    hooks.resizeRequested = [&] { ++resized; };
    t().hooks = hooks;
    // The request names rows before columns. It clears the screen, so ten empty rows give nine
    // '|', and it calls resizeRequested once. The size text uses the default 8 x 14 cell: 30 * 8 +
    // 4 = 244 and 10 * 14 + 4 = 144 pixels.
    Feed("abc\x1b[8;10;30t");
    EXPECT_EQ(t().TerminalColumns, 30);
    EXPECT_EQ(t().TerminalRows, 10);
    EXPECT_EQ(ScreenText(), QString(9, u'|'));
    EXPECT_EQ(resized, 1);
    EXPECT_EQ(TerminalSizeText(t()), QStringLiteral("30 x 10 char, %1 x %2 pixels").arg(30 * 8 + 4).arg(10 * 14 + 4));
    // Zero or negative values are ignored without a callback, and oversized ones are capped at the
    // maxima. With AutoResizeWindow at 0, requests are ignored.
    Feed("\x1b[8;0;30t\x1b[8;10;0t\x1b[8;-1;5t");
    EXPECT_EQ(t().TerminalColumns, 30);
    EXPECT_EQ(resized, 1);
    Feed("\x1b[8;999;99999t");
    EXPECT_EQ(t().TerminalColumns, MaximumTerminalColumns);
    EXPECT_EQ(t().TerminalRows, MaximumTerminalRows);
    t().AutoResizeWindow = 0;
    Feed("\x1b[8;10;30t");
    EXPECT_EQ(t().TerminalColumns, MaximumTerminalColumns);
}

TEST_F(TerminalModel, SavedCursorIsClampedToTheCurrentSize) {
    SetTerminalSize(t(), 100, 30);
    ClearTerminal(t(), ControlTerminal);
    // Saves the cursor at row 25, column 90 on a 100 x 30 screen and restores it on 20 x 4. It
    // lands on row 4, column 21, one past the last column, and x is written there.
    Feed("\x1b[25;90H\x1b" "7");
    SetTerminalSize(t(), 20, 4);
    ClearTerminal(t(), ControlTerminal);
    Feed("\x1b" "8x");
    EXPECT_EQ(t().CursorRow, 4);
    EXPECT_EQ(t().CursorColumn, 21);
    EXPECT_EQ(LineText(t().ScreenLines[4]), "                    x");
}

TEST_F(TerminalModel, CellMetricsAndFont) {
    TerminalSettings s = SmallTerminal();
    // Non-positive glyph sizes and extra pixels still leave cells of at least 1 x 1.
    s.glyphWidth = 0;
    s.glyphHeight = -20;
    s.extraCharPixels = -3;
    StartTerminal(s);
    EXPECT_EQ(t().CharWidth, 1);
    EXPECT_EQ(t().LineHeight, 1);

    StartTerminal(SmallTerminal());
    SetTerminalFont(t(), QStringLiteral("Courier New"), 10);  // nothing can draw yet: metrics stay
    EXPECT_EQ(t().CharWidth, 8);
    EXPECT_EQ(t().TerminalFontName, "Courier New");
    int sizeTexts = 0;
    TerminalHooks hooks;
    hooks.loadFont = [](const QString& face, int points, double& w, double& h) {
        w = points * 0.75;  // 7.5: rounds to the even 8 with the extra pixel
        h = 13.5;
        return face == "Courier New";
    };
    hooks.sizeTextChanged = [&] { ++sizeTexts; };
    t().hooks = hooks;
    // With a loadFont hook, the metrics come from the hook, the canvas size is rebuilt from them
    // (164 x 68), and sizeTextChanged runs once.
    SetTerminalFont(t(), QStringLiteral("Courier New"), 10);
    EXPECT_EQ(t().CharWidth, 8);     // 1 + 7.5 = 8.5 -> 8
    EXPECT_EQ(t().LineHeight, 16);   // 2 + 13.5 = 15.5 -> 16
    EXPECT_EQ(t().VtWidth, 20 * 8 + 4);
    EXPECT_EQ(t().VtHeight, 4 * 16 + 4);
    EXPECT_EQ(sizeTexts, 1);
}

TEST_F(TerminalModel, TerminalSizeAnswers) {
    struct {
        const char* answer;
        bool ok;
        int columns, rows;
    } cases[] = {{"80x24", true, 80, 24},     {"80 X 24", true, 80, 24},  {"80  x  24", true, 80, 24},
                 {"$50 x %1000", true, 80, 8}, {"150 x 24", false, 0, 0}, {"11 x 5", false, 0, 0},
                 {"11 x 6", true, 11, 6},      {"", false, 0, 0},         {"wide", false, 0, 0}};
    // The separator is x in either case, with any spaces around it. 150 columns and 5 rows are
    // refused, while 11 x 6 is accepted.
    for (const auto& c : cases) {
        int w = 0, h = 0;
        EXPECT_EQ(ParseTerminalSizeAnswer(QString::fromLatin1(c.answer), w, h), c.ok) << c.answer;
        if (c.ok) {
            EXPECT_EQ(w, c.columns) << c.answer;
            EXPECT_EQ(h, c.rows) << c.answer;
        }
    }
    // An accepted answer resizes the terminal.
    OnTerminalSizeAnswer(t(), QStringLiteral("40 x 12"));
    EXPECT_EQ(t().TerminalColumns, 40);
    OnDefaultTerminalSizeMenu(t());
    EXPECT_EQ(t().TerminalColumns, 101);
    EXPECT_EQ(t().TerminalRows, 40);
}

TEST_F(TerminalModel, CursorPositionReportsGoBackToTheCallerInOrder) {
    QStringList replies;
    t().hooks.reply = [&](const QString& r) { replies << r; };
    // Each 6n answers with the row and column at that moment, in order. The 5n adds no reply, and
    // replies go only to the reply hook.
    Feed("\x1b[3;7H\x1b[6n\x1b[5n\x1b[1;2H\x1b[6n");
    EXPECT_EQ(replies, QStringList({"\x1b[3;7R", "\x1b[1;2R"}));
    // The terminal posts nothing itself.
    ShellEvent e;
    EXPECT_FALSE(event_queue().take(e));
}

TEST_F(TerminalModel, EachTerminalKeepsItsOwnStateAndReplies) {
    // A second terminal on the stack has its own lines, cursor and hooks. Its cursor at row 2,
    // column 3, plus five letters, replies column 8, and its printed line goes on the row below.
    TerminalState other;
    TerminalInit(other, SmallTerminal());
    QStringList ours, theirs;
    t().hooks.reply = [&](const QString& r) { ours << r; };
    other.hooks.reply = [&](const QString& r) { theirs << r; };
    Feed("mine\x1b[6n");
    WriteToTerminalBytes(other, QByteArray("\x1b[2;3Hother\x1b[6n"));
    PrintTerminalLine(other, QStringLiteral("line"));
    EXPECT_EQ(ScreenText(), "mine.|||");
    EXPECT_EQ(ours, QStringList({"\x1b[1;5R"}));
    EXPECT_EQ(theirs, QStringList({"\x1b[2;8R"}));
    EXPECT_EQ(LineText(other.ScreenLines[other.TopLine + 2]), "  other");
    EXPECT_EQ(LineText(other.ScreenLines[other.TopLine + 3]), "line");
}

TEST_F(TerminalModel, UnknownSequencesGoToTheDebugLogWhileOneIsKept) {
    struct {
        QByteArray input;
        QStringList logged;
    } cases[] = {
        {"\x1b[5Xab", {"Unknown escape sequence: ESC[5X"}},
        {"\x1b[1;31;4q", {"Unknown escape sequence: ESC[1;31;4q"}},
        {"\x1b(B", {"Unknown escape sequence: ESC("}},
        {"\x1b[?1049h\x1b[?25l\x1b[?7r", {"Unknown escape sequence: ESC[?1049h", "Unknown escape sequence: ESC[?7r"}},
        {"\x1b[3\r", {"Unknown escape sequence: ESC[3<0D>"}},
        // What the terminal interprets is not logged.
        {"\x1b[2J\x1b[H\x1b[31m\x1b[K\x1b[6n\x1b[5n\x1b[M\x1b" "7\x1b" "8\x1b[?1000h\x1b[?25h", {}},
    };
    // Each unknown sequence is logged once, with ESC spelled out and a control byte shown as its
    // hex code in angle brackets. Several unknown sequences in one write are logged separately.
    for (const auto& c : cases) {
        QStringList logged;
        t().hooks.debugLog = [&](const QString& line) { logged << line; };
        Feed(c.input);
        EXPECT_EQ(logged, c.logged) << c.input.toStdString();
    }
    // Without a log nothing is built or kept, and the sequence is still dropped.
    t().hooks.debugLog = nullptr;
    StartTerminal(SmallTerminal());
    Feed("\x1b[5Xab");
    EXPECT_EQ(ScreenText(), "ab.|||");
}

TEST_F(TerminalModel, PrivateModes) {
    struct {
        int xtermMouse;
        const char* input;
        int mouse, cursor;
    } cases[] = {{1, "\x1b[?1000h", 1, 1},        {0, "\x1b[?1000h", 0, 1},          {1, "\x1b[?9h\x1b[?9l", 0, 1},
                 {1, "\x1b[?25l", 0, 0},          {1, "\x1b[?25l\x1b[?25h", 0, 1}, {1, "\x1b[?1000;1006h", 0, 1},
                 {1, "\x1b[?h\x1b[?l", 0, 1}};
    // Mouse reporting starts only with xtermMouse set and 1000 alone. The combined 1000;1006 turns
    // nothing on, while 25l and 25h hide and show the cursor.
    for (const auto& c : cases) {
        TerminalSettings s = SmallTerminal();
        s.xtermMouse = c.xtermMouse;
        StartTerminal(s);
        Feed(c.input);
        EXPECT_EQ(t().MouseReportingOn, c.mouse) << c.input;
        EXPECT_EQ(t().CursorVisible, c.cursor) << c.input;
    }
}

TEST_F(TerminalModel, CaptureHoldsTheTextAsWritten) {
    t().CaptureOn = 1;
    t().TxLineEnding = QStringLiteral("\r");
    // In the capture, the tab becomes spaces and the received CR LF becomes the CR send ending.
    // The colour sequence is dropped, and the 0x7F after x becomes a space.
    Feed("ab\tc\r\n\x1b[31mx\x7f\r\r");
    EXPECT_EQ(t().CaptureText, QStringLiteral("ab     c\rx \r\r"));
    t().CaptureText.clear();
    t().RxLineEnding = QStringLiteral("\n");
    Feed("\n");  // an empty line adds no line end
    EXPECT_EQ(t().CaptureText, QString());
}

TEST_F(TerminalModel, CaptureFollowsTheBoardsLineEditing) {
    struct {
        QByteArray input;
        QString capture;
    } cases[] = {
        {"PRIMT\b \b\b \bNT 2\r\n", "PRINT 2\r\n"},
        {"> PRINT 12345\b\b\b45 \b\b\b945\b\b\r\n 12945\r\n> ", "> PRINT 12945\r\n 12945\r\n> "},
        {"ab\r\n\b\bc", "ab\r\nc"},  // BS never moves back over a line end
    };
    for (const auto& c : cases) {
        // Backspace, space, backspace removes the character before it from the capture. Each way
        // of cutting the input, down to one byte per write, starts fresh and must give the same
        // capture.
        ForEachChunking(
            c.input,
            [] {
                StartTerminal(SmallTerminal());
                t().CaptureOn = 1;
            },
            [&](const QString& how) { EXPECT_EQ(t().CaptureText, c.capture) << c.input.toStdString() << ", " << how.toStdString(); });
    }
}

TEST_F(TerminalModel, ListingPromptCutsTheCaptureWhereThePromptStarts) {
    struct {
        QByteArray input;
        QString capture;
        int state;
    } cases[] = {
        {"10 PRINT 1\r\n> ", "10 PRINT 1\r\n", 2},
        {"10 PRINT 1\r\n> RUN", "10 PRINT 1\r\n", 2},  // typing already followed the prompt
        {"10 PRINT 1\r\n", "10 PRINT 1\r\n", 1},
        {"10 IF a > b", "10 IF a > b", 1},
    };
    // With ListingToEditorState at 1, a line end followed by the prompt moves the state to 2 and
    // ends the capture before the prompt, even when typing follows. A '>' in the middle of a line
    // changes nothing.
    for (const auto& c : cases) {
        StartTerminal(SmallTerminal());
        t().CaptureOn = 1;
        t().ListingToEditorState = 1;
        Feed(c.input);
        EXPECT_EQ(t().CaptureText, c.capture) << c.input.toStdString();
        EXPECT_EQ(t().ListingToEditorState, c.state) << c.input.toStdString();
    }
}

// The program's own line stands on a row of its own: below a line the board
// has not ended (a prompt, a slow board's half line), never run into it, and
// with no empty row after a line end. The colours set for it stay, also when
// the move down scrolls.
TEST_F(TerminalModel, PrintTerminalLineStandsOnARowOfItsOwn) {
    const struct {
        const char* what;
        QByteArray board;
        const char* screen;
        int row;
    } cases[] = {
        {"after the board's prompt", "> ", "> |Connected||", 3},
        {"after a line end", "> \r\n", "> |Connected||", 3},
        {"on an empty screen", "", "Connected|||", 2},
        {"after a half line on the last row", "1\r\n2\r\n3\r\nSaved", "3|Saved|Connected|", 4},
        {"after a full row", "12345678901234567890", "12345678901234567890|Connected||", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartTerminal(SmallTerminal());
        Feed(c.board);
        // The colour set before the call carries into the printed line, so its first cell has a
        // red background.
        WriteToTerminal(t(), QStringLiteral("\x1b[41m"));
        PrintTerminalLine(t(), QStringLiteral("Connected"));
        EXPECT_EQ(ScreenText(), c.screen);
        EXPECT_EQ(t().CursorRow, c.row);
        EXPECT_EQ(t().CursorColumn, 1);
        // The printed line is the row above the cursor, and the cursor waits at column 1 of the
        // next row.
        const TerminalLine& own = t().ScreenLines[t().TopLine + c.row - 1];
        EXPECT_EQ(LineText(own), "Connected");
        EXPECT_EQ(own.cells[1].backColour, Red);
    }
    // The line's own colour sequences and what follows it.
    StartTerminal(SmallTerminal());
    // A line with its own colour sequences keeps its red background, and the board's output after
    // it starts on the next row.
    PrintTerminalLine(t(), QStringLiteral("\x1b[41mfailed\x1b[0m"));
    Feed("> ");
    EXPECT_EQ(ScreenText(), "failed|> .||");
    EXPECT_EQ(t().ScreenLines[1].cells[1].backColour, Red);
}

// What the canvas shows, cell by cell.
TEST_F(TerminalModel, DrawnCells) {
    // In the table, 7 swaps text and fill, and 8 draws the text in the fill colour. 1 and 4 give
    // the bold and underline fonts, and 0 goes back to white on black.
    Feed("\x1b[31;44mA\x1b[7mB\x1b[8mC\x1b[1mD\x1b[4mE\x1b[0mF");
    struct {
        int column;
        char16_t ch;
        uint8_t font;
        uint32_t text, fill;
    } cells[] = {{1, u'A', FontNormal, Red, Blue}, {2, u'B', FontNormal, Blue, Red},   {3, u'C', FontNormal, Blue, Blue},
                 {4, u'D', FontBold, Red, Blue},   {5, u'E', FontUnderline, Red, Blue}, {6, u'F', FontNormal, White, Black}};
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& c : cells) {
            const DisplayCell& d = DisplayCellAt(t().display, c.column, 1);
            SCOPED_TRACE(testing::Message() << "pass " << pass << " column " << c.column);
            EXPECT_EQ(d.ch, c.ch);
            EXPECT_EQ(d.font, c.font);
            EXPECT_EQ(d.text, c.text);
            EXPECT_EQ(d.fill, c.fill);
        }
        RedrawTerminal(t());  // a full repaint draws them the same way
    }
    // A cell never written shows the canvas colour after a repaint.
    EXPECT_EQ(DisplayCellAt(t().display, 9, 1).ch, 0);
    EXPECT_EQ(DisplayCellAt(t().display, 9, 1).fill, Black);
}

TEST_F(TerminalModel, ErasedAreasTakeTheCurrentBackground) {
    // The erase from column 3 blanks columns 3 to 20 in the blue set just before it, while columns
    // 1 and 2 keep their black fill.
    Feed("abcdef\x1b[44m\x1b[1;3H\x1b[K");
    EXPECT_EQ(DrawnRow(1).left(6), "ab    ");
    EXPECT_EQ(DisplayCellAt(t().display, 2, 1).fill, Black);
    EXPECT_EQ(DisplayCellAt(t().display, 3, 1).fill, Blue);
    EXPECT_EQ(DisplayCellAt(t().display, 20, 1).fill, Blue);
    // Clearing the whole screen fills every row with that blue as well.
    Feed("\x1b[2J");
    EXPECT_EQ(DisplayCellAt(t().display, 1, 4).fill, Blue);
}

TEST_F(TerminalModel, ScrollMovesThePictureAndDrawsTheNewRow) {
    FeedNumberedLines(4);
    // Five lines on four rows: L1 scrolls out and the picture moves up one row before the new row
    // is drawn.
    Feed("\x1b[32m\r\nnew");
    EXPECT_EQ(DrawnRow(1).trimmed(), "L2");
    EXPECT_EQ(DrawnRow(3).trimmed(), "L4");
    EXPECT_EQ(DrawnRow(4).trimmed(), "new");
    EXPECT_EQ(DisplayCellAt(t().display, 1, 4).text, White);  // colours were reset by the scroll
}

TEST_F(TerminalModel, LoneSurrogatesAreDrawnAsReplacementCharacters) {
    // The emoji is one surrogate pair, stored as two cells, and each cell is drawn as U+FFFD.
    PrintTerminalLine(t(), QString::fromUtf16(u"a\U0001F600b"));
    EXPECT_EQ(DisplayCellAt(t().display, 2, 1).ch, 0xFFFD);
    EXPECT_EQ(DisplayCellAt(t().display, 3, 1).ch, 0xFFFD);
    EXPECT_EQ(DisplayCellAt(t().display, 4, 1).ch, u'b');
    // The text itself keeps the pair.
    EXPECT_EQ(t().ScreenLines[1].cells[2].character, 0xD83D);
}

TEST_F(TerminalModel, CursorBarBlinks) {
    // The bar sits in the cell after the last letter, column 3.
    Feed("\x1b[44mab");
    BlinkCursor(t());  // phase 1: the bar in the text colour
    const DisplayCell& at = DisplayCellAt(t().display, 3, 1);
    EXPECT_TRUE(at.hasBar);
    EXPECT_EQ(at.bar, White);
    BlinkCursor(t());  // phase 0: the cell's own background
    EXPECT_EQ(DisplayCellAt(t().display, 3, 1).bar, t().ScreenLines[1].cells[3].backColour);
    // After the cursor is hidden and moved, the next blink paints the bar in the new cell's blue
    // background and wipes the old bar with blue.
    Feed("\x1b[?25l\x1b[1;1H");
    BlinkCursor(t());  // hidden: still painted, in the cell's background
    EXPECT_EQ(DisplayCellAt(t().display, 1, 1).bar, Blue);
    EXPECT_EQ(DisplayCellAt(t().display, 3, 1).bar, Blue);  // the old bar was wiped
}

TEST_F(TerminalModel, NotificationsGoOutOncePerCall) {
    int display = 0, blinks = 0;
    TerminalHooks hooks;
    hooks.displayChanged = [&] { ++display; };
    hooks.restartCursorBlink = [&] { ++blinks; };
    t().hooks = hooks;
    FeedNumberedLines(1);
    // Five more line feeds, scrolls included, still give a single displayChanged and a single
    // restartCursorBlink.
    Feed("a\r\nb\r\nc\r\nd\r\ne\r\nf");
    EXPECT_EQ(display, 1);  // not again until the renderer took the picture
    EXPECT_EQ(blinks, 1);
    TerminalDisplayTaken(t());
    Feed("g");
    EXPECT_EQ(display, 2);
}
}  // namespace
