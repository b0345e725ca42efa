// The terminal canvas on Qt's offscreen platform: what it paints and the
// events it posts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include "platform/events.h"
#include "terminal/terminal_ids.h"
#include "terminal/terminal_text.h"
#include "terminal/view/terminal_canvas.h"
#include "terminal_harness.h"

namespace {
// Builds the single QApplication on the first call and returns it afterwards. argc and argv are
// static because Qt needs them to stay valid for the application's whole lifetime.
QApplication* App() {
    static int argc = 1;
    static char name[] = "canvas_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

class Canvas : public ::testing::Test {
protected:
    // Each test restarts the shared terminal at 20 x 4 with no hooks and an empty queue. The hooks
    // are cleared first because StartTerminal keeps them, and an earlier test's lambdas may
    // capture its own locals.
    void SetUp() override {
        App();
        TestTerminal().hooks = {};
        event_queue().clear();
        StartTerminal(SmallTerminal());
        canvas_ = std::make_unique<TerminalCanvas>(TestTerminal());
        ClearTerminal(TestTerminal(), ControlTerminal);
    }
    void TearDown() override {
        // The canvas was built over the shared terminal, so it goes before the next SetUp restarts
        // that terminal.
        canvas_.reset();
        event_queue().clear();
    }
    // Sizing to the hint makes the image cover the terminal's cells and margins. RGB32 reads every
    // pixel back with full alpha, so pixels compare equal to the qRgb constants.
    QImage Grab() {
        canvas_->resize(canvas_->sizeHint());
        return canvas_->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    // The box of a cell on the canvas, in pixels.
    static QRect Box(int column, int row) {
        const TerminalState& t = TestTerminal();
        // Cells count from 1 and start 2 pixels in and 1 pixel down. With an 8 x 14 cell, Box(3,
        // 2) is the 8 x 14 rectangle at (18, 15).
        return {2 + (column - 1) * t.CharWidth, 1 + (row - 1) * t.LineHeight, t.CharWidth, t.LineHeight};
    }
    // right() and bottom() are the last pixels inside the rectangle, so the inclusive loops visit
    // exactly width * height pixels.
    static int Count(const QImage& img, const QRect& r, QRgb colour) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) n += img.pixel(x, y) == colour;
        return n;
    }
    // Pixels in the box that are neither of the two colours' extremes but
    // lean towards the text colour: the glyph.
    static int Bright(const QImage& img, const QRect& r) {
        int n = 0;
        // qGray weighs red, green and blue as 11, 16 and 5 out of 32. The red and blue fills below
        // therefore stay under 128, and only near-white pixels count.
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) n += qGray(img.pixel(x, y)) > 128;
        return n;
    }
    std::unique_ptr<TerminalCanvas> canvas_;
};

const QRgb QtRed = qRgb(0xCD, 0, 0);
const QRgb QtBlack = qRgb(0, 0, 0);
const QRgb QtWhite = qRgb(255, 255, 255);
const QRgb QtBlue = qRgb(0, 0, 0xE1);

TEST_F(Canvas, MeasuresItsFontAndSizesItself) {
    const TerminalState& t = TestTerminal();
    EXPECT_GT(t.CharWidth, 4);
    EXPECT_GT(t.LineHeight, 8);
    EXPECT_EQ(canvas_->sizeHint(), QSize(20 * t.CharWidth + 4, 4 * t.LineHeight + 4));
    EXPECT_EQ(t.TerminalFontName, "Lucida Console");  // the stored face, not the fallback
}

TEST_F(Canvas, PaintsTextColoursAndTheBorder) {
    PrintTerminalLine(TestTerminal(), QStringLiteral("\x1b[41mError\x1b[0m"));
    WriteToTerminal(TestTerminal(), QStringLiteral("\x1b[7mhi\x1b[0m\x1b[44m\x1b[K"));
    const QImage img = Grab();
    // Pixel (0, 0) lies left of and above Box(1, 1), in the margin.
    EXPECT_EQ(img.pixel(0, 0), QtBlack);
    // Red boxes behind the white text.
    EXPECT_GT(Count(img, Box(1, 1), QtRed), 0);
    EXPECT_GT(Bright(img, Box(1, 1)), 0);
    // Column 7 lies past the five letters, so the red ends with the line's text.
    EXPECT_EQ(Count(img, Box(7, 1), QtRed), 0);
    // Inverse: black text on white boxes.
    EXPECT_GT(Count(img, Box(1, 2), QtWhite), Box(1, 2).width() * Box(1, 2).height() / 2);
    // The erased rest of the row takes the current background.
    EXPECT_EQ(Count(img, Box(10, 2), QtBlue), Box(10, 2).width() * Box(10, 2).height());
    // Row 3 was never written, so every pixel in its box stays black.
    EXPECT_EQ(Count(img, Box(10, 3), QtBlack), Box(10, 3).width() * Box(10, 3).height());
}

TEST_F(Canvas, FollowsScrollingAndShowsTheCursorBar) {
    // Each line starts with CR LF, and line i holds i hashes. The six line feeds on four rows
    // scroll three rows out, leaving the lines of 3 to 6 hashes, so row r ends at column r + 2.
    for (int i = 1; i <= 6; ++i) WriteToTerminal(TestTerminal(), QStringLiteral("\r\n%1").arg(QString(i, u'#')));
    // One blink shows the bar in its first phase.
    BlinkCursor(TestTerminal());
    const QImage img = Grab();
    // Rows 1..4 now show the lines of 3, 4, 5 and 6 hashes.
    for (int row = 1; row <= 4; ++row) {
        // The box after the last hash must be empty. On row 4 that box is the cursor cell, whose
        // bottom pixel row carries the bar, so the adjust cuts that row off.
        EXPECT_GT(Bright(img, Box(row + 2, row)), 0) << row;
        EXPECT_EQ(Bright(img, Box(row + 3, row).adjusted(0, 0, 0, -1)), 0) << row;  // the bar lies below
    }
    // The cursor bar under column 7 of the last row.
    const QRect cursor = Box(7, 4);
    // The bar is white at the cell's bottom and does not reach its top.
    EXPECT_EQ(img.pixel(cursor.left(), cursor.bottom()), QtWhite);
    EXPECT_EQ(img.pixel(cursor.left(), cursor.top()), QtBlack);
    ClearTerminal(TestTerminal(), ControlTerminal);
    ResetTerminalColours(TestTerminal());
    // After the clear and the colour reset, no pixel of the image is bright, margins and cursor
    // cell included.
    const QImage cleared = Grab();
    EXPECT_EQ(Bright(cleared, QRect(0, 0, cleared.width(), cleared.height())), 0);
}

TEST_F(Canvas, FollowsAResize) {
    // A request for 10 rows by 40 columns, followed by one letter. Grab resizes the widget to the
    // new hint, so the image follows the terminal.
    WriteToTerminal(TestTerminal(), QStringLiteral("\x1b[8;10;40tx"));
    const QImage img = Grab();
    const TerminalState& t = TestTerminal();
    EXPECT_EQ(img.size(), QSize(40 * t.CharWidth + 4, 10 * t.LineHeight + 4));
    EXPECT_GT(Bright(img, Box(1, 1)), 0);
}

TEST_F(Canvas, PostsItsInputAsEvents) {
    auto take_all = [] {
        std::vector<ShellEvent> out;
        ShellEvent e;
        while (event_queue().take(e)) out.push_back(e);
        return out;
    };
    // Drops anything already queued, so that only the events sent below are compared.
    take_all();
    const QPointF at(30, 20);
    QMouseEvent press(QEvent::MouseButtonPress, at, canvas_->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(canvas_.get(), &press);
    QMouseEvent move(QEvent::MouseMove, at, canvas_->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(canvas_.get(), &move);
    QMouseEvent up(QEvent::MouseButtonRelease, at, canvas_->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QApplication::sendEvent(canvas_.get(), &up);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, QStringLiteral("\x01"));
    QApplication::sendEvent(canvas_.get(), &key);
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_B, Qt::ShiftModifier, QStringLiteral("B"));
    QApplication::sendEvent(canvas_.get(), &letter);
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
    QApplication::sendEvent(canvas_.get(), &tab);
    QWheelEvent wheel(at, canvas_->mapToGlobal(at), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas_.get(), &wheel);

    // The table keeps the order the events were sent in. The release also posts a click at the
    // same point. Ctrl+A and Tab post only a key-down, while Shift+B adds a character. The angle
    // delta of 240 counts as two wheel notches of 120 each.
    const std::vector<ShellEvent> got = take_all();
    struct Want {
        int type, x, y, buttons, key, modifiers;
        char16_t ch;
    } want[] = {
        {NotifyLeftDown, 30, 20, 1, 0, 0, 0},
        {NotifyMouseMove, 30, 20, 1, 0, 1, 0},
        {NotifyLeftUp, 30, 20, 0, 0, 0, 0},
        {NotifyClick, 30, 20, 0, 0, 0, 0},
        {NotifyKeyDown, 0, 0, 0, Qt::Key_A, 4, 0},
        {NotifyKeyDown, 0, 0, 0, Qt::Key_B, 1, 0},
        {NotifyChar, 0, 0, 0, 0, 1, u'B'},
        {NotifyKeyDown, 0, 0, 0, Qt::Key_Tab, 0, 0},
        {NotifyWheel, 30, 20, 0, 2, 0, 0},
    };
    ASSERT_EQ(got.size(), std::size(want));
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        // Every event carries window 0, EventControl and ControlTerminal, whatever the input.
        EXPECT_EQ(got[i].window, 0);
        EXPECT_EQ(got[i].code, EventControl);
        EXPECT_EQ(got[i].object, ControlTerminal);
        EXPECT_EQ(got[i].type, want[i].type);
        EXPECT_EQ(got[i].x, want[i].x);
        EXPECT_EQ(got[i].y, want[i].y);
        EXPECT_EQ(got[i].buttons, want[i].buttons);
        EXPECT_EQ(got[i].key, want[i].key);
        EXPECT_EQ(got[i].modifiers, want[i].modifiers);
        EXPECT_EQ(got[i].character, want[i].ch);
    }
}
TEST_F(Canvas, InvertsTheSelectedCellsUntilTheCopy) {
    TerminalState& t = TestTerminal();
    // From the second cell of row 1 to the fourth: three cells inverted.
    TrackMouseSelection(t, t.CharWidth + 1, 1, 5, 5);
    TrackMouseSelection(t, 3 * t.CharWidth + 1, 1, 5, 5);
    QImage img = Grab();
    const QRgb inverted = qRgb(0x40, 0x40, 0x40);
    const int area = t.CharWidth * t.LineHeight;
    // The selected cells are covered in full, while the cells on either side and the row below are
    // untouched.
    for (int column = 2; column <= 4; ++column) EXPECT_EQ(Count(img, Box(column, 1), inverted), area) << column;
    EXPECT_EQ(Count(img, Box(1, 1), inverted), 0);
    EXPECT_EQ(Count(img, Box(5, 1), inverted), 0);
    EXPECT_EQ(Count(img, Box(2, 2), inverted), 0);
    // The copy ends the highlight, so the middle cell draws normally again.
    CopySelection(t);
    img = Grab();
    EXPECT_EQ(Count(img, Box(3, 1), inverted), 0);
}
}  // namespace
