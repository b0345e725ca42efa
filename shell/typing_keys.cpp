// Keys to the board: the terminal canvas's keys and characters, F10 and
// Shift+F10, and the key buttons of the macro row.
#include <QGuiApplication>
#include <QKeySequence>

#include "link/app_link.h"
#include "platform/gui/controls.h"
#include "platform/gui/menus.h"
#include "platform/gui/windows.h"
#include "shell/main_menu.h"
#include "shell/main_window.h"
#include "shell/main_window_ids.h"
#include "shell/settings.h"
#include "shell/shell_ids.h"
#include "shell/typing.h"
#include "shell/typing_internal.h"
#include "terminal/key_reports.h"
#include "terminal/terminal.h"
#include "terminal/terminal_ids.h"
#include "terminal/terminal_state.h"

namespace {
// Return's character code, which the NotifyChar case drops: the key-down path already sends the Tx
// line ending for Return, so the line ending would otherwise go out twice.
constexpr int kCharReturn = 13;

// Built fresh for each key, so a changed function-key or line-ending setting applies to the very
// next key.
KeyOptions Options() {
    const Settings& s = AppSettings();
    KeyOptions o;
    o.Vt100FunctionKeys = s.Vt100FunctionKeys;
    o.XtermFunctionKeys = s.XtermFunctionKeys;
    o.TxLineEnding = s.TxLineEnding;
    return o;
}
}  // namespace

void OnTerminalCanvasEvent(const ShellEvent& e) {
    switch (e.type) {
    case NotifyKeyDown: {
        // A Qt key that is not in the key table maps to 0, and KeyDownReport then returns no
        // bytes, so nothing is sent.
        KeyReport r = KeyDownReport(KeyToWindowsKey(e.key), e.modifiers, Options());
        if (r.bytes.isEmpty()) break;
        // A stop key that stopped the upload did its job: no "not sent".
        if (r.abortUpload && StopUpload()) break;
        // Of the keys KeyDownReport handles, only Escape asks for a reply; fromLatin1 keeps each
        // byte as one character of the same code.
        if (r.withReply)
            SendCommandAndPrint(AppLink(), QString::fromLatin1(r.bytes));
        else
            SendBytes(r.bytes);
        break;
    }
    case NotifyChar:
        // Only the low byte of the character goes out, so U+00E9 is sent as 0xE9 and U+20AC as
        // 0xAC.
        if (e.character != kCharReturn) SendBytes(QByteArray(1, static_cast<char>(e.character & 0xFF)));
        break;
    case NotifyFocus:
        // The F10 shortcuts exist only while the canvas has the focus; NotifyLostFocus removes
        // them again.
        shortcut_add(WindowMain, ItemF10, QKeySequence(Qt::Key_F10));
        shortcut_add(WindowMain, ItemShiftF10, QKeySequence(Qt::SHIFT | Qt::Key_F10));
        ColourTerminalFrame(true);
        break;
    case NotifyLostFocus:
        shortcut_remove(WindowMain, ItemF10);
        shortcut_remove(WindowMain, ItemShiftF10);
        ColourTerminalFrame(false);
        break;
    default:
        // Clicks, button-up, moves and the wheel all go to the mouse handler.
        OnTerminalMouseEvent(e);
        break;
    }
}

void OnFunctionKeyShortcut(int item) {
    // Any item other than ItemF10 sends the Shift+F10 sequence.
    SendBytes(QByteArray(item == ItemF10 ? F10Sequence : ShiftF10Sequence));
}

void OnKeyButton(int control) {
    Link& link = AppLink();
    switch (control) {
    case ControlKeyTab: SendCommandAndPrint(link, QStringLiteral("\t")); break;
    case ControlKeyEsc:
        // Esc and ^Z are sent only when no upload was stopped; the ^C button is sent even while an
        // upload runs.
        if (!StopUpload()) SendCommandAndPrint(link, QString(QChar(KeyEsc)));
        break;
    case ControlKeyCtrlC: SendCommandAndPrint(link, QString(QChar(KeyCtrlC))); break;
    case ControlKeyCtrlZ:
        if (!StopUpload()) SendCommandAndPrint(link, QString(QChar(KeyCtrlZ)));
        break;
    case ControlKeyRun:
        // The view jumps to the live end before RUN. With Shift held, the clock lines are sent
        // ahead of RUN.
        ScrollToLiveEnd();
        if (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier) SendClockLines();
        SendLine(QStringLiteral("RUN"));
        break;
    case ControlMouse:
        // Flips between 0 and 1; any nonzero value counts as on and becomes 0.
        Terminal().MouseReportingOn = 1 - (Terminal().MouseReportingOn ? 1 : 0);
        break;
    default:
        // An unknown control returns here and leaves the focus where it is.
        return;
    }
    // Each handled button gives the keyboard focus back to the terminal canvas.
    control_focus(ControlTerminal);
}
