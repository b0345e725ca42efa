#pragma once
// The main window: up to six toolbar rows above the terminal, its frame and
// its scroll bar. The window's size always follows the terminal's.
#include <QSize>
#include <QString>

#include <functional>

class QWidget;

// Main-window state that the settings file does not hold.
struct MainWindowState {
    int Connected = 0;       // 1 while a link is marked connected (set by Connect/Disconnect)
    int TerminalCanvas = 0;  // 33 once the terminal canvas exists
};
MainWindowState& MainState();

// What the main window needs from the other subsystems; empty hooks are
// skipped (the terminal canvas then is a plain placeholder).
struct MainWindowHooks {
    // Makes the terminal canvas (control 33) inside the frame.
    std::function<QWidget*(QWidget* parent)> TerminalCanvasFactory;
    // Runs once the canvas exists: fonts, cell size, screen lines, ClearTerminal.
    std::function<void()> TerminalCanvasCreated;
    // The canvas size in pixels (VtWidth x VtHeight). Unset: measured from
    // the terminal font and stored into the settings' VtWidth and VtHeight.
    std::function<QSize()> TerminalPixelSize;
    std::function<void()> RedrawTerminal;
    std::function<void()> BuildMainMenu;
    std::function<void()> BuildTerminalMenu;
    std::function<void(const QString& spec, int apply)> ParseDeviceSpec;
};
MainWindowHooks& MainHooks();

// Loads FontDefault (70) and FontCommand (71).
void LoadShellFonts();
// Builds window 0 with every control and arms timers 143, 144 and 145; the
// first LayoutMainWindow shows it. Call once, after the settings and the syntax hints are loaded.
void CreateMainWindow();
// Shows the rows "Lines to show" asks for, places the terminal and the
// scroll bar, sizes the window to fit and stores its place in MainWindowRect.
// On a screen too small for the whole terminal the terminal's view shows
// part of it and scrolls; the terminal keeps its size. The window is then
// moved inside the screen's available area unless `keepPlace` (the user has
// just moved it), and shown if it was not yet.
void LayoutMainWindow(bool keepPlace = false);

// The terminal's view and the window's content area for a terminal of
// `terminal` pixels below toolbars `toolbars` high, in a content area of at
// most `room` (empty: no limit). A view smaller than the terminal scrolls:
// across with its own bar `scrollBarExtent` high inside it, down with the
// bar beside it (rows_bar.h).
struct TerminalFit {
    QSize view;
    QSize content;
};
TerminalFit FitTerminal(const QSize& terminal, int toolbars, const QSize& room, int scrollBarExtent);

// The speed box shows `speed`: a speed its list lacks (2400, 300) is added
// to the list, so the box never shows blank for the speed in use. A text
// that is no speed leaves the box as it is.
void ShowSerialSpeed(const QString& speed);

// Row 253's colour by the display mode and the link state.
void ColourConnectionRow();
// The Connect/Disconnect pair of the display mode, by the link state.
void ShowConnectButtons();
// The frame around the terminal shows whether the terminal has the focus.
void ColourTerminalFrame(bool focused);
// Captions, tooltips and enabled state of the twelve preset buttons.
void LabelPresetButtons();
// The same for the ten macro buttons.
void LabelMacroButtons();

// "C x R char, W x H pixels", with "Terminal size: " before it when asked.
QString TerminalSizeText(int columns, int rows, int width, int height, bool with_prefix);
// Whether character k (1..6) of the row flags shows its row: a digit 1 to 9.
bool RowFlagShows(const QString& flags, int k);
// The row flags in force: "Lines to show" with full menus, else "010000".
QString RowFlagsInForce(int show_full_menus, const QString& lines_to_show);
// The measured canvas size of the terminal font (see TerminalPixelSize).
QSize MeasureTerminalPixelSize();
