/*
 * Connects the terminal to the settings and to the main window. Settings values are copied into a
 * TerminalSettings record at creation and on each settings change; in the second case the running
 * size, font and glyph size are kept. SetUpTerminal must run before the main window exists,
 * because it installs the hooks through which the terminal updates window controls and posts
 * replies and drops as events, and through which the main window makes and sizes the terminal
 * canvas. StoreTerminalInSettings copies the running size and font back into the settings.
 */
#include "shell/terminal_setup.h"

#include <QDropEvent>
#include <QMimeData>
#include <QSize>
#include <QUrl>

#include "filemanager/file_manager.h"
#include "platform/events.h"
#include "platform/gui/controls.h"
#include "platform/gui/timers.h"
#include "shell/debug_log.h"
#include "shell/main_window.h"
#include "shell/main_window_ids.h"
#include "shell/rows_bar.h"
#include "shell/settings.h"
#include "shell/shell_ids.h"
#include "terminal/terminal.h"
#include "terminal/terminal_ids.h"
#include "terminal/terminal_state.h"
#include "terminal/view/terminal_canvas.h"

TerminalSettings TerminalSettingsFrom(const Settings& s) {
    TerminalSettings t;
    t.columns = s.TerminalColumns;
    t.rows = s.TerminalRows;
    t.defaultColumns = s.DefaultColumns;
    t.defaultRows = s.DefaultRows;
    t.scrollBackLines = s.ScrollBackBuffer;
    t.tabStops = s.TabStops;
    t.darkBackground = s.DarkBackground;
    t.wordwrap = s.Wordwrap;
    t.autoResizeWindow = s.AutoResizeWindow;
    t.xtermMouse = s.XtermMouse;
    t.timestampNewlines = s.TimestampNewlines;
    t.maximumLineLength = s.MaximumLineLength;
    t.rxLineEnding = s.RxLineEnding;
    t.txLineEnding = s.TxLineEnding;
    const int64_t palette[VtPaletteSize] = {s.VtBlack, s.VtRed,     s.VtGreen, s.VtYellow,
                                            s.VtBlue,  s.VtMagenta, s.VtCyan,  s.VtWhite};
    // Only the low 24 bits of each stored colour are kept: 0x1FF0000 becomes 0xFF0000.
    for (int i = 0; i < VtPaletteSize; ++i) t.palette[i] = static_cast<uint32_t>(palette[i] & 0xFFFFFF);
    t.fontName = s.TerminalFontName;
    t.fontSize = s.TerminalFontSize;
    t.extraCharPixels = s.ExtraCharPixels;
    t.extraLinePixels = s.ExtraLinePixels;
    return t;
}

void TerminalSettingsChanged() {
    TerminalSettings t = TerminalSettingsFrom(AppSettings());
    const TerminalSettings& running = Terminal().settings;
    // These come from the running terminal, so a Setup change never resizes it or changes its
    // font. The glyph size is taken over because TerminalSettingsFrom does not set it.
    t.columns = running.columns;
    t.rows = running.rows;
    t.fontName = running.fontName;
    t.fontSize = running.fontSize;
    t.glyphWidth = running.glyphWidth;
    t.glyphHeight = running.glyphHeight;
    ApplyTerminalSettings(t);
}

void SetUpTerminal() {
    TerminalCreate(TerminalSettingsFrom(AppSettings()));
    // Starts from the terminal's current hooks, so any hook not set below stays as the terminal
    // had it.
    TerminalHooks h = Terminal().hooks;
    h.sizeTextChanged = [] { control_set_text(ControlSizeText, TerminalSizeText()); };
    h.resizeRequested = [] { LayoutMainWindow(); };
    h.scrollbarChanged = [](int64_t) { ShowRowsBar(); };
    h.restartCursorBlink = [] { timer_add(WindowMain, TimerCursorBlink, CursorBlinkIntervalMs); };
    // Answers go to the board from the main loop, after the current tick.
    h.reply = [](const QString& reply) { event_post_typed(WindowMain, EventTerminalReply, 0, 0, {}, reply); };
    // Debug mode is fixed for the run.
    h.debugLog = nullptr;
    // Without debug mode the hook stays empty, and the terminal gets no log function at all.
    if (AppSettings().DebugMode != 0) h.debugLog = [](const QString& line) { AppendDebugLog(line); };
    // The file manager covers the terminal: the program's own lines show
    // in its status line too while it is open.
    h.ownLine = [](const QString& line) { ShowFileManagerStatus(line); };
    SetTerminalHooks(h);

    MainWindowHooks& m = MainHooks();
    m.TerminalCanvasFactory = [](QWidget* parent) -> QWidget* { return new TerminalCanvas(parent); };
    m.TerminalCanvasCreated = [] {
        ClearTerminal(ControlTerminal);
        // Drops become events, their text or file list captured now.
        if (auto* canvas = dynamic_cast<TerminalCanvas*>(control_widget(ControlTerminal)))
            canvas->setDropHandler([](QDropEvent* d) {
                ShellEvent e;
                e.window = WindowMain;
                e.code = EventDropOnControl;
                e.object = ControlTerminal;
                for (const QUrl& u : d->mimeData()->urls())
                    if (u.isLocalFile()) e.files.append(u.toLocalFile());
                // Text is taken only when no local file was dropped: a drop carrying both gives
                // just the files.
                if (e.files.isEmpty()) e.text = d->mimeData()->text();
                event_queue().post(std::move(e));
            });
    };
    // The canvas size in pixels is read from the terminal state each time, so it follows any
    // resize the terminal made.
    m.TerminalPixelSize = [] { return QSize(Terminal().VtWidth, Terminal().VtHeight); };
    m.RedrawTerminal = [] { RedrawTerminal(); };
}

void StoreTerminalInSettings() {
    Settings& s = AppSettings();
    const TerminalState& t = Terminal();
    // Only size, font and pixel size go back; the other terminal settings are not changed by the
    // terminal itself, so they need no copy.
    s.TerminalColumns = t.TerminalColumns;
    s.TerminalRows = t.TerminalRows;
    s.TerminalFontName = t.TerminalFontName;
    s.TerminalFontSize = t.TerminalFontSize;
    s.VtWidth = t.VtWidth;
    s.VtHeight = t.VtHeight;
}
