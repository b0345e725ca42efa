#include "shell/typing.h"

#include <QGuiApplication>
#include <QKeySequence>

#include "link/command_line.h"
#include "link/link.h"
#include "platform/clock.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/controls.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/menus.h"
#include "platform/gui/windows.h"
#include "platform/jobs.h"
#include "shell/debug_log.h"
#include "shell/link_gui.h"
#include "shell/main_menu.h"
#include "shell/main_window.h"
#include "shell/main_window_ids.h"
#include "shell/settings.h"
#include "shell/shell_ids.h"
#include "terminal/key_reports.h"
#include "terminal/terminal.h"
#include "terminal/terminal_ids.h"
#include "terminal/terminal_state.h"

namespace {
constexpr int kCharReturn = 13;

KeyOptions Options() {
    const Settings& s = AppSettings();
    KeyOptions o;
    o.Vt100FunctionKeys = s.Vt100FunctionKeys;
    o.XtermFunctionKeys = s.XtermFunctionKeys;
    o.TxLineEnding = s.TxLineEnding;
    return o;
}

void SendBytes(const QByteArray& bytes) {
    if (!bytes.isEmpty()) WriteToDevice(AppLink(), bytes.constData(), static_cast<int>(bytes.size()));
}

ClockReading ReadClock() {
    // One reading for everything one expansion sends, so midnight cannot
    // split a date from its time.
    ClockReading now;
    now.utc = date_now_utc();
    now.local = now.utc + (date_now() - date_now_utc());
    return now;
}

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
                                    control_get_state(ControlScrollbar), s.ScrollBackBuffer);
    SendBytes(a.bytes);
    if (a.scrollPosition >= 0) {
        control_set_state(ControlScrollbar, a.scrollPosition);
        OnScrollbarChange(a.scrollPosition);
    }
}
}  // namespace

void StopUpload() {
    TransferJob& job = Jobs().SourceUploadJob;
    if (JobRunning(job) && job.abort) job.abort->store(1);
}

void SendLine(const QString& command) { SendString(AppLink(), command + AppSettings().TxLineEnding); }

void OnTerminalCanvasEvent(const ShellEvent& e) {
    TerminalState& t = Terminal();
    switch (e.type) {
    case NotifyKeyDown: {
        KeyReport r = KeyDownReport(KeyToWindowsKey(e.key), e.modifiers, Options());
        if (r.bytes.isEmpty()) break;
        if (r.withReply) {
            SendCommandAndPrint(AppLink(), QString::fromLatin1(r.bytes));
            if (r.abortUpload) StopUpload();
        } else {
            if (r.abortUpload) StopUpload();
            SendBytes(r.bytes);
        }
        break;
    }
    case NotifyChar:
        if (e.character != kCharReturn) SendBytes(QByteArray(1, static_cast<char>(e.character & 0xFF)));
        break;
    case NotifyFocus:
        shortcut_add(WindowMain, ItemF10, QKeySequence(Qt::Key_F10));
        shortcut_add(WindowMain, ItemShiftF10, QKeySequence(Qt::SHIFT | Qt::Key_F10));
        ColourTerminalFrame(true);
        break;
    case NotifyLostFocus:
        shortcut_remove(WindowMain, ItemF10);
        shortcut_remove(WindowMain, ItemShiftF10);
        ColourTerminalFrame(false);
        break;
    case NotifyClick:
        if (t.MouseReportingOn) SendMouseReport(e);
        break;
    case NotifyLeftUp:
        if (t.MouseReportingOn && AppSettings().MouseOnButtonUp) SendMouseReport(e);
        break;
    case NotifyRightClick:
        ShowTerminalMenu(e);
        break;
    case NotifyMouseMove:
        if (e.buttons & 2) ShowTerminalMenu(e);
        break;
    case NotifyWheel:
        OnWheel(e);
        break;
    default:
        break;
    }
}

void OnFunctionKeyShortcut(int item) {
    SendString(AppLink(), QLatin1String(item == ItemF10 ? F10Sequence : ShiftF10Sequence));
}

void SendClockLines() { SendString(AppLink(), ClockLines(ReadClock().local, AppSettings().TxLineEnding)); }

void SendRtcSetTime() {
    const int64_t now = ReadClock().local;
    SendLine(QStringLiteral("RTC SETTIME ") + date_format(QStringLiteral("%yy,%mm,%dd"), now) + u',' +
             date_format(QStringLiteral("%hh,%ii,%ss"), now));
}

void OnKeyButton(int control) {
    Link& link = AppLink();
    switch (control) {
    case ControlKeyTab: SendCommandAndPrint(link, QStringLiteral("\t")); break;
    case ControlKeyEsc:
        SendCommandAndPrint(link, QString(QChar(KeyEsc)));
        StopUpload();
        break;
    case ControlKeyCtrlC: SendCommandAndPrint(link, QString(QChar(KeyCtrlC))); break;
    case ControlKeyCtrlZ:
        SendCommandAndPrint(link, QString(QChar(KeyCtrlZ)));
        StopUpload();
        break;
    case ControlKeyRun:
        ScrollToLiveEnd();
        if (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier) SendClockLines();
        SendLine(QStringLiteral("RUN"));
        break;
    case ControlMouse:
        Terminal().MouseReportingOn = 1 - (Terminal().MouseReportingOn ? 1 : 0);
        break;
    default:
        return;
    }
    control_focus(ControlTerminal);
}

void SendCommandLine(int withLineEnding) {
    Settings& s = AppSettings();
    QString line = RecordCommandLine(s.CommandHistory, s.HistoryIndex, control_get_text(ControlCommandLine));
    if (AppLink().LinkState != 0) {
        control_focus(ControlTerminal);
        AppendDebugLog(QStringLiteral("One line: ") + line);
        SendString(AppLink(), CommandLineToSend(line, withLineEnding != 0, s.TxLineEnding));
    }
    control_set_text(ControlCommandLine, QString());
}

void RecallHistoryInto(bool older) {
    Settings& s = AppSettings();
    if (std::optional<QString> text = RecallHistory(s.CommandHistory, s.HistoryIndex, older))
        control_set_text(ControlCommandLine, *text);
}

void OnCommandLineFocus(bool focused) {
    if (focused) {
        shortcut_add(WindowMain, ItemCommandReturn, QKeySequence(Qt::Key_Return));
        shortcut_add(WindowMain, ItemHistoryUp, QKeySequence(Qt::Key_Up));
        shortcut_add(WindowMain, ItemHistoryDown, QKeySequence(Qt::Key_Down));
        shortcut_add(WindowMain, ItemSyntaxHints, QKeySequence(Qt::Key_F12));
    } else {
        for (int item : {ItemCommandReturn, ItemHistoryUp, ItemHistoryDown, ItemSyntaxHints})
            shortcut_remove(WindowMain, item);
    }
}

void SendExpandedCommandLine() {
    SendCommandAndPrint(AppLink(), ExpandEscapes(control_get_text(ControlCommandLine), ReadClock()));
    control_focus(ControlTerminal);
}

void SaveMacroFromCommandLine() {
    Settings& s = AppSettings();
    const QString command = control_get_text(ControlCommandLine);
    const QString name = dialog_input(QStringLiteral("Macro"), QStringLiteral("Nickname for macro?"));
    if (name.isEmpty()) return;
    SaveMacroResult r = SaveMacro(s.Macros, name, command);
    if (!r.message.isEmpty()) dialog_message(QStringLiteral("Macro"), r.message);
    LabelMacroButtons();
}

void SendMacro(int index) {
    if (std::optional<QString> text = MacroText(AppSettings().Macros, index, ReadClock())) {
        SendCommandAndPrint(AppLink(), *text);
        control_focus(ControlTerminal);
    }
}

void PasteToDevice(int delay_ms) {
    const QString tx = AppSettings().TxLineEnding;
    for (const QString& line : PasteLines(clipboard_get_text())) {
        SendString(AppLink(), line + tx);
        if (delay_ms > 0) sleep_ms(delay_ms);
    }
}
