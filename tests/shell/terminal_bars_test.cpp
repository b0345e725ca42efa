// The terminal's scroll bars where the window shows only part of the
// terminal (a 1024x700 screen, a 12-point font): each bar's thumb, as drawn,
// stands where the view is, the bar beside the terminal spans the lines
// there are, and the view comes back to column 1 after a long line.
#include <gtest/gtest.h>

#include <QImage>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "platform/gui/controls.h"
#include "program_harness.h"
#include "shell/main_window_ids.h"
#include "terminal/terminal.h"
#include "terminal/terminal_ids.h"
#include "terminal/terminal_state.h"

namespace {
constexpr int kWaitMs = 10000;
const QString kSettings = QStringLiteral("[General]\nShow full menus = 1\n[VTterminal]\nFont size = 12\n");

// Where the thumb is drawn along the bar's track (the bar less its two
// arrow buttons), read from the bar's pixels as the user reads them: of the
// two tones the track is drawn in, the darker one marks the thumb; its
// longest run is taken.
struct Drawn {
    int track = 0;  // the track's length
    int first = -1;
    int last = -1;  // from the track's start; -1: no second tone
};

Drawn DrawnThumb(QScrollBar* bar) {
    const QImage img = bar->grab().toImage();
    const bool across = bar->orientation() == Qt::Horizontal;
    const int thick = across ? img.height() : img.width();
    const int length = across ? img.width() : img.height();
    std::vector<int> grey;
    for (int i = thick; i < length - thick; ++i)
        grey.push_back(qGray(across ? img.pixel(i, thick / 2) : img.pixel(thick / 2, i)));
    Drawn d;
    d.track = static_cast<int>(grey.size());
    // The two tones: the most frequent grey, and the most frequent of those
    // clearly apart from it.
    std::array<int, 256> count{};
    for (int g : grey) ++count[g];
    constexpr int kApart = 8;
    const int one = static_cast<int>(std::max_element(count.begin(), count.end()) - count.begin());
    int two = -1;
    for (int g = 0; g < 256; ++g)
        if (std::abs(g - one) > kApart && count[g] > 0 && (two < 0 || count[g] > count[two])) two = g;
    if (two < 0) return d;
    const int middle = (one + two) / 2;
    for (int i = 0, run = -1; i <= d.track; ++i) {
        const bool dark = i < d.track && grey[i] < middle;
        if (dark && run < 0) run = i;
        if (!dark && run >= 0) {
            if (i - run > d.last - d.first + 1 || d.first < 0) {
                d.first = run;
                d.last = i - 1;
            }
            run = -1;
        }
    }
    return d;
}

// The thumb's length as the bar's range and page give it.
int ThumbLength(QScrollBar* bar, int track) {
    return track * bar->pageStep() / (bar->maximum() - bar->minimum() + bar->pageStep());
}

// At `value` the thumb is drawn at the track's start (0) or its end (the
// bar's maximum), about as long as it is.
void ExpectThumbAt(QScrollBar* bar, int value, const char* what) {
    SCOPED_TRACE(what);
    bar->setValue(value);
    ProgramRun::pump(20);
    const Drawn d = DrawnThumb(bar);
    ASSERT_GE(d.first, 0) << "the track is drawn in one tone";
    constexpr int kSlack = 4;
    if (value == bar->minimum())
        EXPECT_LE(d.first, kSlack) << d.first << ".." << d.last << " of " << d.track;
    else
        EXPECT_GE(d.last, d.track - 1 - kSlack) << d.first << ".." << d.last << " of " << d.track;
    EXPECT_GE(d.last - d.first + 1, ThumbLength(bar, d.track) * 3 / 4) << d.first << ".." << d.last;
}

// Every line of the program's start is in: its own "started" and the two
// editor servers' lines, which may come before or after it.
bool StartLinesShown() {
    return ProgramRun::pump_until(
        [] {
            int servers = 0;
            bool started = false;
            for (const QString& line : ProgramRun::terminal_text().split(u'\n')) {
                if (line.trimmed() == u"started") started = true;
                if (line.contains(QStringLiteral(" server on port "))) ++servers;
            }
            return started && servers == 2;
        },
        kWaitMs);
}

// The output so far is drawn and the view has followed the cursor to it:
// a later move of the cursor would take the view along again.
bool Settled() {
    return ProgramRun::pump_until([] { return !Terminal().display.dirty; }, kWaitMs);
}

QScrollArea* View() { return qobject_cast<QScrollArea*>(control_widget(ControlTerminalView)); }
QWidget* Canvas() { return control_widget(ControlTerminal); }
QScrollBar* RowsBar() { return qobject_cast<QScrollBar*>(control_widget(ControlScrollbar)); }
}  // namespace

// The bar under the terminal moves the view the way its thumb goes: thumb
// at the left, column 1 in view; at the right, the last column.
TEST(TerminalBars, TheThumbAcrossStandsWhereTheViewIs) {
    ProgramRun run(kSettings);
    ASSERT_TRUE(StartLinesShown()) << ProgramRun::terminal_text().toStdString();
    QScrollArea* view = View();
    ASSERT_TRUE(view && Canvas());
    QScrollBar* across = view->horizontalScrollBar();
    ASSERT_GT(across->maximum(), 0) << "the terminal fits across: nothing to scroll";
    ASSERT_TRUE(Settled());
    ExpectThumbAt(across, across->maximum(), "at the right end");
    EXPECT_EQ(Canvas()->x() + Canvas()->width(), view->viewport()->width());
    ExpectThumbAt(across, 0, "at the left end");
    EXPECT_EQ(Canvas()->x(), 0);
}

// A line echoed past the view's right edge takes the view along; the prompt
// on the next line brings it back to column 1.
TEST(TerminalBars, TheViewComesBackToColumnOneAfterALongLine) {
    ProgramRun run(kSettings);
    ASSERT_TRUE(StartLinesShown()) << ProgramRun::terminal_text().toStdString();
    QScrollArea* view = View();
    ASSERT_TRUE(view && Canvas());
    ASSERT_GT(view->horizontalScrollBar()->maximum(), 0) << "the terminal fits across: nothing to scroll";
    WriteToTerminal(QStringLiteral("> PRINT \"") + QString(Terminal().TerminalColumns - 11, u'x') + u'"');
    EXPECT_TRUE(ProgramRun::pump_until([&] { return Canvas()->x() < 0; }, kWaitMs)) << "the view did not follow";
    WriteToTerminal(QStringLiteral("\r\n") + QString(Terminal().TerminalColumns - 11, u'x') + QStringLiteral("\r\n> "));
    EXPECT_TRUE(ProgramRun::pump_until([&] { return Canvas()->x() == 0; }, kWaitMs)) << Canvas()->x();
    EXPECT_EQ(view->horizontalScrollBar()->value(), 0);
}

// The bar beside the terminal goes from the oldest line kept to the last
// row: with the newest line in view its thumb is at the bottom, and at the
// top it shows the oldest line.
TEST(TerminalBars, TheBarBesideSpansTheLinesThereAre) {
    ProgramRun run(kSettings);
    ASSERT_TRUE(StartLinesShown()) << ProgramRun::terminal_text().toStdString();
    QScrollArea* view = View();
    QScrollBar* bar = RowsBar();
    ASSERT_TRUE(view && Canvas() && bar);
    for (int i = 1; i <= 60; ++i) PrintTerminalLine(QStringLiteral("line %1").arg(i));
    const TerminalState& t = Terminal();
    ASSERT_GT(t.LiveTop, 0);
    const int out_of_sight = (Canvas()->height() - view->viewport()->height() + t.LineHeight / 2) / t.LineHeight;
    ASSERT_GT(out_of_sight, 0) << "every row in sight";
    EXPECT_EQ(bar->maximum(), t.LiveTop + out_of_sight);
    // The view follows the cursor to the last row: the newest line is in view.
    EXPECT_TRUE(ProgramRun::pump_until([&] { return bar->value() == bar->maximum(); }, kWaitMs))
        << bar->value() << " of " << bar->maximum();
    EXPECT_EQ(Canvas()->y() + Canvas()->height(), view->viewport()->height());
    ASSERT_TRUE(Settled());
    ExpectThumbAt(bar, bar->maximum(), "the newest line in view");
    ExpectThumbAt(bar, 0, "the oldest line in view");
    EXPECT_TRUE(ProgramRun::pump_until([&] { return t.ViewTop == 0 && Canvas()->y() == 0; }, kWaitMs));
}
