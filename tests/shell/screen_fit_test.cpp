// The program started fresh on a small screen of an X server of its own
// (its size from VELK_TEST_SCREEN, "1366x768" or "1024x700"): the main
// window, without and with every toolbar, the help viewer and the file
// manager lie wholly inside the screen's available area, and the main
// window's controls are still sound (the terminal's view then scrolls, with
// one bar for the rows).
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "e2e_support.h"
#include "filemanager/file_manager_ids.h"
#include "layout_check.h"
#include "own_x_server.h"
#include "platform/gui/controls.h"
#include "platform/gui/windows.h"
#include "program_harness.h"
#include "shell/main_menu.h"
#include "shell/main_window_ids.h"
#include "shell/shell_ids.h"
#include "terminal/terminal.h"
#include "terminal/terminal_ids.h"
#include "terminal/terminal_state.h"

namespace {

constexpr int kWaitMs = 10000;

std::string ScreenSize() {
    const char* size = std::getenv("VELK_TEST_SCREEN");
    return size && *size ? size : "1366x768";
}

bool Shown(int window) {
    ShellWindow* w = window_get(window);
    return w && w->windowHandle() && w->windowHandle()->isExposed();
}

// Wholly inside the available area of the screen it is on.
void ExpectInside(int window, const char* what) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(ProgramRun::pump_until([window] { return Shown(window); }, kWaitMs));
    ProgramRun::pump(50);
    ShellWindow* w = window_get(window);
    const QRect frame = w->frameGeometry();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(area.contains(frame)) << what << ": " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                      << frame.height() << " on " << area.width() << "x" << area.height();
    const QStringList faults = LayoutFaults(window);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
}

}  // namespace

TEST(ScreenFit, EveryWindowLiesInsideASmallScreen) {
    OwnXServer x(ScreenSize() + "x24");
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    e2e::Board board({"--family", "picomite"});
    {
        ProgramRun run;  // a first start: no settings file
        ExpectInside(WindowMain, "main window of a first start");
        ASSERT_TRUE(e2e::ConnectSerial(board.port()));
        ProgramRun::menu(ItemModeLast);  // "File Manager", after the device check
        ASSERT_TRUE(ProgramRun::pump_until([] { return window_is_open(WindowFileManager); }, kWaitMs));
        ExpectInside(WindowFileManager, "file manager");
        run.stop();
    }
    ProgramRun run(QStringLiteral("[General]\nShow full menus = 1\n[Windows]\nLines to show = 111111\n"));
    ExpectInside(WindowMain, "main window with every toolbar");
    // The program's own line at its start comes first: printed later, it
    // would scroll the terminal (and the bar) while the view is checked. The
    // editor servers' lines end in "started" too and may come before it.
    ASSERT_TRUE(ProgramRun::pump_until(
        [] {
            const QStringList lines = ProgramRun::terminal_text().split(u'\n');
            return std::any_of(lines.begin(), lines.end(),
                               [](const QString& line) { return line.trimmed() == u"started"; });
        },
        kWaitMs));
    {
        // The terminal's view shows part of it and follows the cursor down.
        QWidget* canvas = control_widget(ControlTerminal);
        auto* view = qobject_cast<QScrollArea*>(control_widget(ControlTerminalView));
        ASSERT_TRUE(canvas && view);
        EXPECT_LT(view->viewport()->height(), canvas->height());
        for (int i = 1; i <= 60; ++i) PrintTerminalLine(QStringLiteral("line %1").arg(i));
        const TerminalState& t = Terminal();
        auto cursor_shown = [&] {
            const int y = (t.CursorRow - 1) * t.LineHeight;
            const QPoint at = canvas->mapTo(view->viewport(), QPoint(0, y));
            return at.y() >= 0 && at.y() + t.LineHeight <= view->viewport()->height();
        };
        EXPECT_TRUE(ProgramRun::pump_until(cursor_shown, kWaitMs)) << t.CursorRow;
        // The view's own vertical bar is kept out of sight.
        EXPECT_EQ(view->verticalScrollBar()->value(), -canvas->y());
        EXPECT_GT(-canvas->y(), 0);
        // One vertical bar for the rows, beside the view: it goes through
        // the scroll-back and on through the rows out of sight.
        int vertical_bars = 0;
        for (QScrollBar* bar : window_get(WindowMain)->findChildren<QScrollBar*>())
            if (bar->orientation() == Qt::Vertical && bar->isVisible()) ++vertical_bars;
        EXPECT_EQ(vertical_bars, 1);
        auto* rows_bar = qobject_cast<QScrollBar*>(control_widget(ControlScrollbar));
        ASSERT_TRUE(rows_bar && rows_bar->isVisible());
        const int out_of_sight = (canvas->height() - view->viewport()->height() + t.LineHeight - 1) / t.LineHeight;
        EXPECT_EQ(rows_bar->maximum(), t.ScrollBackBuffer + out_of_sight);
        // The first line shown, read from the view as it is now.
        auto shown_from = [&] {
            return static_cast<int>(t.ViewTop) + (-canvas->y() + t.LineHeight / 2) / t.LineHeight;
        };
        EXPECT_TRUE(ProgramRun::pump_until([&] { return rows_bar->value() == shown_from(); }, kWaitMs))
            << rows_bar->value() << " " << shown_from();
        ASSERT_GT(rows_bar->value(), t.LiveTop);
        // Dragged to the live screen's top, row 1 is at the view's top; to
        // the end, the last row is at its bottom.
        rows_bar->setValue(static_cast<int>(t.LiveTop));
        EXPECT_TRUE(ProgramRun::pump_until(
            [&] { return canvas->y() == 0 && rows_bar->value() == t.LiveTop; }, kWaitMs))
            << canvas->y() << " " << rows_bar->value();
        EXPECT_EQ(t.ViewTop, t.LiveTop);
        rows_bar->setValue(rows_bar->maximum());
        EXPECT_TRUE(ProgramRun::pump_until(
            [&] { return canvas->y() + canvas->height() == view->viewport()->height(); }, kWaitMs))
            << canvas->y();
        EXPECT_EQ(t.ViewTop, t.LiveTop);
        // Up into the scroll-back: the view shows the terminal's top, older lines in it.
        if (t.LiveTop > 0) {
            rows_bar->setValue(static_cast<int>(t.LiveTop) - 1);
            EXPECT_TRUE(ProgramRun::pump_until([&] { return t.ViewTop == t.LiveTop - 1; }, kWaitMs));
            EXPECT_EQ(canvas->y(), 0);
        }
    }
    ProgramRun::menu(ItemHelp);
    ExpectInside(WindowHelp, "help viewer");
    // Clear of every toolbar row shown, the menus too.
    const QRect help = window_get(WindowHelp)->frameGeometry();
    for (int row = ControlPresetRow; row < ControlPresetRow + ToolbarRowCount; ++row) {
        QWidget* r = control_widget(row);
        if (!r || !r->isVisible()) continue;
        const QRect shown(r->mapToGlobal(QPoint(0, 0)), r->size());
        EXPECT_FALSE(help.intersects(shown)) << "row " << row - ControlPresetRow + 1 << " at " << shown.y() << ".."
                                             << shown.bottom() << ", help " << help.y() << ".." << help.bottom();
    }
}
