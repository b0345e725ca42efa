// The command line (control 65): sending it, its history, its shortcuts
// while it has the focus, and the "Expand" button.
#include <QKeySequence>

#include "link/app_link.h"
#include "link/codec.h"
#include "link/command_line.h"
#include "platform/gui/controls.h"
#include "platform/gui/menus.h"
#include "platform/gui/windows.h"
#include "shell/debug_log.h"
#include "shell/main_menu.h"
#include "shell/main_window_ids.h"
#include "shell/settings.h"
#include "shell/shell_ids.h"
#include "shell/typing.h"
#include "shell/typing_internal.h"
#include "terminal/terminal_ids.h"

// The line is recorded in the history before anything is sent, so it is kept even with no link;
// the box is emptied in both cases. A non-zero withLineEnding adds the configured TX line ending.
void SendCommandLine(int withLineEnding) {
    Settings& s = AppSettings();
    QString line = RecordCommandLine(s.CommandHistory, s.HistoryIndex, control_get_text(ControlCommandLine));
    // Only with a link (LinkState not 0) does the focus move to the terminal and the line go out.
    if (AppLink().LinkState != 0) {
        control_focus(ControlTerminal);
        AppendDebugLog(QStringLiteral("One line: ") + line);
        SendBytes(LowBytes(CommandLineToSend(line, withLineEnding != 0, s.TxLineEnding)));
    }
    control_set_text(ControlCommandLine, QString());
}

void RecallHistoryInto(bool older) {
    Settings& s = AppSettings();
    // When RecallHistory has nothing further in that direction, the box keeps its text.
    if (std::optional<QString> text = RecallHistory(s.CommandHistory, s.HistoryIndex, older))
        control_set_text(ControlCommandLine, *text);
}

void OnCommandLineFocus(bool focused) {
    // Return, Up, Down and F12 act on the command line only while it has the focus, so elsewhere
    // those keys keep their usual meaning; losing the focus removes all four.
    if (focused) {
        shortcut_add(WindowMain, ItemCommandReturn, {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
        shortcut_add(WindowMain, ItemHistoryUp, QKeySequence(Qt::Key_Up));
        shortcut_add(WindowMain, ItemHistoryDown, QKeySequence(Qt::Key_Down));
        shortcut_add(WindowMain, ItemSyntaxHints, QKeySequence(Qt::Key_F12));
    } else {
        for (int item : {ItemCommandReturn, ItemHistoryUp, ItemHistoryDown, ItemSyntaxHints})
            shortcut_remove(WindowMain, item);
    }
}

void SendExpandedCommandLine() {
    // Unlike SendCommandLine, this records no history and leaves the box's text in place.
    SendCommandAndPrint(AppLink(), ExpandEscapes(control_get_text(ControlCommandLine), ReadClock()));
    control_focus(ControlTerminal);
}
