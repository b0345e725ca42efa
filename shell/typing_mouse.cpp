// The mouse on the terminal canvas: reports to the board while mouse
// reporting is on, the selection while it is off, the pop-up menu, and the
// wheel (report or scroll-back).
#include <QWidget>

#include "link/app_link.h"
#include "platform/gui/controls.h"
#include "platform/gui/menus.h"
#include "shell/rows_bar.h"
#include "shell/main_menu.h"
#include "shell/main_window_ids.h"
#include "shell/settings.h"
#include "shell/terminal_text_actions.h"
#include "shell/typing_internal.h"
#include "terminal/key_reports.h"
#include "terminal/terminal.h"
#include "terminal/terminal_ids.h"
#include "terminal/terminal_state.h"

namespace {
void SendMouseReport(const ShellEvent& e) {
    const Settings& s = AppSettings();
    const TerminalState& t = Terminal();
    SendBytes(MouseReport(e.x, e.y, s.ClickXShift, s.ClickYShift, t.CharWidth, t.LineHeight));
}

void ShowTerminalMenu(const ShellEvent& e) {
    if (QWidget* canvas = control_widget(ControlTerminal))
        menu_popup_show(MenuTerminal, canvas->mapToGlobal(QPoint(e.x, e.y)));
}

void OnWheel(const ShellEvent& e) {
    const Settings& s = AppSettings();
    WheelAction a = OnTerminalWheel(e.key, Terminal().MouseReportingOn, s.MouseScrollRate,
                                    control_get_state(ControlScrollbar), RowsBarMaximum());
    SendBytes(a.bytes);
    if (a.scrollPosition >= 0) OnRowsBarMoved(a.scrollPosition);
}
}  // namespace

void OnTerminalMouseEvent(const ShellEvent& e) {
    TerminalState& t = Terminal();
    switch (e.type) {
    case NotifyClick:
        if (t.MouseReportingOn) SendMouseReport(e);
        break;
    case NotifyLeftDown:
        if (!t.MouseReportingOn) OnSelectionButtonDown(e);
        break;
    case NotifyLeftUp:
        if (!t.MouseReportingOn)
            OnSelectionButtonUp();
        else if (AppSettings().MouseOnButtonUp)
            SendMouseReport(e);
        break;
    case NotifyRightClick:
        ShowTerminalMenu(e);
        break;
    case NotifyMouseMove:
        if (e.buttons & 2) ShowTerminalMenu(e);
        // With mouse reports on, the left button belongs to the board.
        if ((e.buttons & 1) && !t.MouseReportingOn) OnSelectionMouseMove(e);
        break;
    case NotifyWheel:
        OnWheel(e);
        break;
    default:
        break;
    }
}
