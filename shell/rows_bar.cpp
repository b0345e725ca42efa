// The terminal's one vertical bar, through the scroll-back and the rows.
#include "shell/rows_bar.h"

#include <algorithm>

#include "platform/gui/controls.h"
#include "shell/main_window_ids.h"
#include "terminal/terminal.h"
#include "terminal/terminal_ids.h"

namespace {
int LineHeight() { return std::max(1, Terminal().LineHeight); }

// Rows of the terminal below the view's lower edge when it shows its top,
// to the nearest row: what is hidden may be the canvas's lower border and a
// sliver of the last row, which leave no row to scroll to. The view at its
// lowest place then reads as the bar's end.
int RowsOutOfSight() {
    const int hidden = control_scroll_view_hidden_height(ControlTerminalView);
    return (hidden + LineHeight() / 2) / LineHeight();
}

int RowsScrolled() {
    const int top = control_scroll_view_top(ControlTerminalView);
    return std::min(RowsOutOfSight(), (top + LineHeight() / 2) / LineHeight());
}
}  // namespace

void SetUpRowsBar() {
    control_scroll_view_use_outer_bar(ControlTerminalView);
    ShowRowsBar();
}

int RowsBarMaximum() { return static_cast<int>(TerminalScrollMaximum()) + RowsOutOfSight(); }

void ShowRowsBar() {
    // The bar spans the lines there are, the view's rows its page: its thumb
    // is at the bottom while the newest line is in view.
    const int page = std::max(1, Terminal().TerminalRows - RowsOutOfSight());
    control_set_range(ControlScrollbar, 0, RowsBarMaximum(), page);
    control_set_state(ControlScrollbar, static_cast<int>(Terminal().ViewTop) + RowsScrolled());
}

void OnRowsBarMoved(int value) {
    const TerminalState& t = Terminal();
    // Up to the live screen's top the bar reads the scroll-back; past it,
    // the live screen's rows.
    if (value <= t.LiveTop) {
        control_scroll_view_set_top(ControlTerminalView, 0);
        OnScrollbarChange(value);
    } else {
        OnScrollbarChange(t.LiveTop);
        const int out = RowsOutOfSight();
        const int rows = std::min<int64_t>(value - t.LiveTop, out);
        // The bar's end shows the canvas to its lower edge.
        const int hidden = control_scroll_view_hidden_height(ControlTerminalView);
        control_scroll_view_set_top(ControlTerminalView, rows == out ? hidden : std::min(rows * LineHeight(), hidden));
    }
    ShowRowsBar();
}
