/*
 * Builds the main window: six toolbar rows laid out from constant tables, a framed and scrolling
 * terminal canvas with its scroll bar, and the lists and texts the controls start with, all taken
 * from the settings. CreateMainWindow creates everything once, stacking the rows downward through
 * Settings::ButtonHeight. LayoutMainWindow later shows or hides rows by the row flags in force,
 * stacks the shown ones again, fits the terminal view into the window's room and resizes the
 * window. MainHooks lets other code supply the menu builders, the canvas, its measurement and a
 * redraw; each hook is checked before use. MainState's connected flag drives the connect buttons
 * and the connection row's colour.
 */
#include "shell/main_window.h"

#include <algorithm>
#include <cmath>

#include "platform/gui/controls.h"
#include "platform/gui/fonts.h"
#include "platform/gui/timers.h"
#include "platform/gui/window_frame.h"
#include "platform/gui/windows.h"
#include "shell/main_window_ids.h"
#include "shell/rows_bar.h"
#include "shell/settings.h"
#include "shell/shell_ids.h"
#include "shell/shell_state.h"
#include "terminal/terminal.h"

namespace {
// DropDown and EditCombo both become combo boxes; only EditCombo can be typed into.
enum class Kind { Button, Label, Edit, Check, DropDown, EditCombo };

// One control of a toolbar row: y 1 and height 20 inside the row.
struct ToolbarControl {
    int id;
    Kind kind;
    // Both x and width are measured inside the row's container, not the window.
    int x;
    int width;
    const char16_t* caption;
    // An empty tooltip string means that no tooltip is set.
    const char16_t* tooltip;
};

constexpr int kControlY = 1;
constexpr int kControlHeight = 20;
// Preset button i starts at 66·i and is 65 wide, leaving a one-pixel gap; the fifth button, for
// example, starts at 264.
constexpr int kPresetButtonStep = 66;
constexpr int kPresetButtonWidth = 65;
constexpr int kMacroButtonX = 5;
// Ten macro buttons end before "Tab" at 570.
constexpr int kMacroButtonStep = 56;
// With macro button i at 5 + 56·i, the tenth (i = 9) starts at 509 and ends at 564.
constexpr int kMacroButtonWidth = 55;
constexpr int kTabCatcherSize = 10;
constexpr int kFrameBorder = 5;      // canvas inset inside its frame
constexpr int kScrollbarGap = 17;    // scroll bar x = terminal width + this
// Added to the view's width and height to get the window's content size in FitTerminal, and taken
// off the room there.
constexpr int kWindowExtraWidth = 40;
constexpr int kWindowExtraHeight = 35;
constexpr int kTerminalExtraPixels = 4;  // canvas = cells + 4 each way

// Pairs of controls here share a place. Baud and IP address both sit at 280, and ShowPort shows
// only one of them. Row Connect and Disconnect both sit at 600 over Device?, and
// ShowConnectButtons shows at most one of the three.
constexpr ToolbarControl kConnectionRow[] = {
    {ControlDeviceType, Kind::DropDown, 5, 95, u"", u"Connected device"},
    // Editable: a pseudo-terminal or any other device path can be typed in,
    // and a typical path shows whole.
    {ControlSerialPort, Kind::EditCombo, 105, 170, u"", u"Serial port"},
    {ControlBaud, Kind::DropDown, 280, 70, u"", u"Serial baud rate"},
    {ControlIpAddress, Kind::EditCombo, 280, 190, u"", u"IPaddress : Port"},
    {ControlSpecOptions, Kind::DropDown, 475, 90, u"", u"Additional options"},
    {ControlDetectDevice, Kind::Button, 570, 70, u"Device?", u""},
    {ControlMouse, Kind::Button, 645, 50, u"Mouse", u"Toggle sending mouse info"},
    {ControlSavePreset, Kind::Button, 700, 100, u"Save settings", u"Save setup as preset"},
    {ControlRowConnect, Kind::Button, 600, 95, u"Connect", u"Connnect to device"},
    {ControlRowDisconnect, Kind::Button, 600, 95, u"Disconnect", u"Disconnect device"},
};

// The two buttons at 600 show only with full menus, and then only one of them at a time.
constexpr ToolbarControl kSpecRow[] = {
    {ControlNickname, Kind::Edit, 5, 80, u"", u"Device nickname"},
    {ControlDeviceSpec, Kind::Edit, 95, 500, u"", u"Device specifications"},
    {ControlSpecConnect, Kind::Button, 600, 95, u"Connect", u"Connnect to device"},
    {ControlSpecDisconnect, Kind::Button, 600, 95, u"Disconnect", u"Disconnect device"},
    {ControlOverride, Kind::Check, 700, 100, u"Override", u"These setting override any in file"},
};

// These buttons go onto the macro row, to the right of the macro buttons.
constexpr ToolbarControl kKeyButtons[] = {
    {ControlKeyTab, Kind::Button, 570, 30, u"Tab", u""},
    {ControlKeyEsc, Kind::Button, 601, 30, u"Esc", u""},
    {ControlKeyCtrlC, Kind::Button, 632, 30, u"^C", u""},
    {ControlKeyCtrlZ, Kind::Button, 663, 30, u"^Z", u""},
    {ControlClearScreen, Kind::Button, 693, 35, u"Cls", u"Clear local screen"},
    {ControlScrollToEnd, Kind::Button, 729, 35, u"End", u"Cursor to end of local screen"},
    {ControlKeyRun, Kind::Button, 765, 35, u"Run", u""},
};

constexpr ToolbarControl kCommandRow[] = {
    {ControlCommandLine, Kind::Edit, 5, 370, u"", u"Commands to send to device"},
    {ControlClearCommand, Kind::Button, 380, 25, u"X", u"Clear command line"},
    {ControlHistoryOlder, Kind::Button, 410, 25, u"<", u"Cycle through recent commands"},
    {ControlHistoryNewer, Kind::Button, 440, 25, u">", u"Cycle through recent commands"},
    {ControlSend, Kind::Button, 470, 50, u"Send", u"Send as is"},
    {ControlSendCr, Kind::Button, 525, 60, u"Send+CR", u"Send with CR"},
    {ControlExpand, Kind::Button, 615, 90, u"Expand", u"Expand Escape codes and send"},
    {ControlSaveMacro, Kind::Button, 710, 90, u"Save macro", u"Save commandline as Macro"},
};

constexpr ToolbarControl kStatusRow[] = {
    {ControlSizeText, Kind::Label, 5, 250, u"", u""},
    {ControlModeText, Kind::Label, 420, 100, u"Mode", u""},
    {ControlProgressText, Kind::Label, 530, 60, u"", u""},
};

// ShowSerialSpeed appends any other positive whole speed to this list when it is asked to show
// one.
constexpr const char16_t* kBaudRates[] = {u"115200", u"1200",   u"4800",   u"9600",   u"19200",  u"38400",
                                          u"57600",  u"115200", u"230400", u"460800", u"576000", u"921600"};
constexpr const char16_t* kSpecOptions[] = {u" ", u"settime", u"setRTC", u"norun", u"nonew", u"discon", u"file"};

constexpr char16_t kCaptionDevice[] = u"Device";
constexpr char16_t kCaptionMacro[] = u"Macro";
constexpr char16_t kTcpip[] = u"TCPIP";
// Without full menus only the second row, the connection row, is shown.
constexpr char16_t kRowFlagsWithoutFullMenus[] = u"010000";

QString text(const char16_t* t) { return QString::fromUtf16(t); }

// Places the control in its row at the shared y and height and sets its tooltip only when one is
// given.
void CreateControl(const ToolbarControl& c, int row) {
    const QRect r(c.x, kControlY, c.width, kControlHeight);
    switch (c.kind) {
    case Kind::Button: control_create_button(c.id, row, r, text(c.caption)); break;
    case Kind::Label: control_create_label(c.id, row, r, text(c.caption)); break;
    case Kind::Edit: control_create_edit(c.id, row, r, text(c.caption)); break;
    case Kind::Check: control_create_checkbox(c.id, row, r, text(c.caption)); break;
    case Kind::DropDown: control_create_combo(c.id, row, r); break;
    case Kind::EditCombo: control_create_combo(c.id, row, r, ComboEditable); break;
    }
    if (*c.tooltip) control_set_tooltip(c.id, text(c.tooltip));
}

// The row's container spans the full toolbar width at height y, and its controls are placed inside
// it.
template <size_t N>
void CreateRow(int row, int y, const ToolbarControl (&controls)[N]) {
    control_create_container(row, WindowMain, QRect(RowX, y, PresetRowWidthUnits, RowHeight));
    for (const ToolbarControl& c : controls) CreateControl(c, row);
}

// When set, the hook's size replaces the font measurement.
QSize TerminalPixelSize() {
    if (MainHooks().TerminalPixelSize) return MainHooks().TerminalPixelSize();
    return MeasureTerminalPixelSize();
}

// Only exactly 1 counts as full menus; other nonzero values do not.
bool FullMenus() { return AppSettings().ShowFullMenus == 1; }

void UpdateSizeText(bool with_prefix) {
    const Settings& s = AppSettings();
    control_set_text(ControlSizeText,
                     TerminalSizeText(s.TerminalColumns, s.TerminalRows, s.VtWidth, s.VtHeight, with_prefix));
}

void FillLists() {
    Settings& s = AppSettings();
    for (const char16_t* b : kBaudRates) control_add_item(ControlBaud, text(b));
    for (const DeviceFamily& f : s.FamilyList) control_add_item(ControlDeviceType, f.Fname);
    // An index outside the list selects nothing: no family is pretended.
    const int family = s.DefaultFamilyIndex;
    // With three families, for example, an index of 3 or -1 selects nothing.
    control_set_state(ControlDeviceType,
                      family >= 0 && family < static_cast<int>(s.FamilyList.size()) ? family : -1);
    for (const char16_t* o : kSpecOptions) control_add_item(ControlSpecOptions, text(o));
}

// Shows the LastUsed preset, falling back to the first preset when LastUsed is out of range; with
// no presets nothing changes. For example, LastUsed 12 shows the thirteenth preset if it exists
// and sets PresetGroup to 1. Nothing here ever sets PresetGroup back to 0.
void ShowRememberedPreset() {
    Settings& s = AppSettings();
    if (s.Presets.empty()) return;
    const int n = static_cast<int>(s.Presets.size());
    const Preset& p = s.Presets[s.LastUsed >= 0 && s.LastUsed < n ? s.LastUsed : 0];
    control_set_text(ControlNickname, p.nickname);
    control_set_text(ControlDeviceSpec, p.spec);
    if (MainHooks().ParseDeviceSpec) MainHooks().ParseDeviceSpec(p.spec, 1);
    if (s.LastUsed > 9) s.PresetGroup = 1;
}

// The port name "TCPIP" swaps the baud box for the IP box, filled as address ':' port. LinkIsTcp
// is set to match either way.
void ShowPort() {
    Settings& s = AppSettings();
    control_set_text(ControlSerialPort, s.Comport);
    const bool tcp = s.Comport == text(kTcpip);
    control_show(ControlIpAddress, tcp);
    control_show(ControlBaud, !tcp);
    if (tcp) control_set_text(ControlIpAddress, s.TcpipAddress + u':' + s.TcpipPort);
    s.LinkIsTcp = tcp ? 1 : 0;
}
}  // namespace

// Created on first use and shared by every caller for the program's life.
MainWindowState& MainState() {
    static MainWindowState s;
    return s;
}

MainWindowHooks& MainHooks() {
    static MainWindowHooks h;
    return h;
}

QString TerminalSizeText(int columns, int rows, int width, int height, bool with_prefix) {
    QString t = TerminalSizeText(columns, rows, width, height);
    // The prefix is added only when asked for; the four-argument form gives the rest of the text.
    return with_prefix ? QStringLiteral("Terminal size: ") + t : t;
}

// k counts from 1 and reads character k - 1 of the flags. Only a digit from 1 to 9 shows the row;
// '0', any other character, or a k past the end hides it. With "010000", for example, k = 2 shows
// and k = 7 hides.
bool RowFlagShows(const QString& flags, int k) {
    if (k < 1 || k > flags.size()) return false;
    const QChar c = flags[k - 1];
    return c >= u'1' && c <= u'9';
}

// The user's LinesToShow is used only when ShowFullMenus is exactly 1.
QString RowFlagsInForce(int show_full_menus, const QString& lines_to_show) {
    return show_full_menus == 1 ? lines_to_show : text(kRowFlagsWithoutFullMenus);
}

// The cell width is measured on "W" and the line height on "Wg", so that a descender is counted.
// Each gets its extra pixels, is rounded, and is multiplied by the columns or rows, with 4 added.
// For example, 80 columns of 8-pixel cells give 644. The result is also written into VtWidth and
// VtHeight.
QSize MeasureTerminalPixelSize() {
    Settings& s = AppSettings();
    // Halves go to the even neighbour (the default rounding mode).
    const long cw = std::lrint(s.ExtraCharPixels + font_measure(s.TerminalFontName, s.TerminalFontSize, QStringLiteral("W")).width());
    const long lh = std::lrint(s.ExtraLinePixels + font_measure(s.TerminalFontName, s.TerminalFontSize, QStringLiteral("Wg")).height());
    s.VtWidth = static_cast<int>(s.TerminalColumns * cw + kTerminalExtraPixels);
    s.VtHeight = static_cast<int>(s.TerminalRows * lh + kTerminalExtraPixels);
    return QSize(s.VtWidth, s.VtHeight);
}

void LoadShellFonts() {
    font_load_styled(FontDefault, text(kControlFontFace), FontDefaultPoints);
    // The command font takes the terminal's point size, not the default size.
    font_load_styled(FontCommand, text(kControlFontFace), AppSettings().TerminalFontSize);
}

void ShowSerialSpeed(const QString& speed) {
    bool number = false;
    const int value = speed.toInt(&number);
    const QStringList items = control_items(ControlBaud);
    // Only a speed written as a plain positive number is added, such as "9600" but not "09600" or
    // "+9600", and only if it is not listed already. A speed that is still not listed selects
    // nothing, so the previous choice stays.
    if (number && value > 0 && speed == QString::number(value) && !items.contains(speed))
        control_add_item(ControlBaud, speed);
    const int index = static_cast<int>(control_items(ControlBaud).indexOf(speed));
    if (index >= 0) control_set_state(ControlBaud, index);
}

void ColourConnectionRow() {
    // The row's colour reports the connection only without full menus; with full menus it keeps
    // the default colour.
    if (FullMenus())
        control_set_colour(ControlConnectionRow, ColourDefault);
    else
        control_set_colour(ControlConnectionRow, MainState().Connected ? ColourRowConnected : ColourRowDisconnected);
}

void ShowConnectButtons() {
    const bool full = FullMenus();
    const bool connected = MainState().Connected != 0;
    // Spec options, Device?, Mouse and Save settings show only with full menus. Device? sits under
    // the row's Connect button, so the two never show together.
    for (int id : {ControlSpecOptions, ControlDetectDevice, ControlMouse, ControlSavePreset}) control_show(id, full);
    if (full) {
        control_show(ControlRowConnect, false);
        control_show(ControlRowDisconnect, false);
        control_show(ControlSpecConnect, !connected);
        control_show(ControlSpecDisconnect, connected);
    } else {
        control_show(ControlRowConnect, !connected);
        control_show(ControlRowDisconnect, connected);
    }
}

void ColourTerminalFrame(bool focused) {
    control_set_colour(ControlTerminalFrame, focused ? ColourFrameFocused : ColourFrameUnfocused);
}

void LabelPresetButtons() {
    const std::vector<Preset>& presets = AppSettings().Presets;
    // Buttons beyond the presets read "Device", have no tooltip and are disabled. Presets beyond
    // PresetButtonCount get no button.
    for (int i = 0; i < PresetButtonCount; ++i) {
        const int id = ControlFirstPresetButton + i;
        const bool used = i < static_cast<int>(presets.size());
        control_set_text(id, used ? presets[i].nickname : text(kCaptionDevice));
        control_set_tooltip(id, used ? presets[i].spec : QString());
        control_enable(id, used);
    }
}

void LabelMacroButtons() {
    const std::vector<Macro>& macros = AppSettings().Macros;
    // Buttons beyond the macros read "Macro", have no tooltip and are disabled. Macros beyond
    // MacroButtonCount get no button.
    for (int i = 0; i < MacroButtonCount; ++i) {
        const int id = ControlFirstMacroButton + i;
        const bool used = i < static_cast<int>(macros.size());
        control_set_text(id, used ? macros[i].name : text(kCaptionMacro));
        control_set_tooltip(id, used ? macros[i].command : QString());
        control_enable(id, used);
    }
}

void CreateMainWindow() {
    Settings& s = AppSettings();
    MainWindowHooks& hooks = MainHooks();
    // Both fonts are loaded again when either one is missing.
    if (!font_exists(FontDefault) || !font_exists(FontCommand)) LoadShellFonts();

    const WindowRect& r = s.MainWindowRect;
    const QRect place(r.x, r.y, r.w, r.h);
    // If the window cannot be opened, nothing else is created.
    if (!window_open(WindowMain, kMainWindowTitle, place)) return;
    window_set_place(WindowMain, place);
    window_use_inner_menu_bar(WindowMain);
    control_set_creation_font(FontDefault);

    // ButtonHeight is the running y of the next row, and each block below adds RowHeight before
    // placing its row.
    s.ButtonHeight = FirstRowY;
    control_create_button(ControlTabCatcher, WindowMain, QRect(0, 0, kTabCatcherSize, kTabCatcherSize), QString());
    // The terminal canvas takes Tab itself here, so the catcher that hands
    // Tab back to it is never needed and stays out of sight.
    control_show(ControlTabCatcher, false);

    control_create_container(ControlPresetRow, WindowMain, QRect(RowX, s.ButtonHeight, PresetRowWidthUnits, RowHeight));
    for (int i = 0; i < PresetButtonCount; ++i) {
        const int id = ControlFirstPresetButton + i;
        control_create_button(id, ControlPresetRow,
                              QRect(kPresetButtonStep * i, kControlY, kPresetButtonWidth, kControlHeight),
                              text(kCaptionDevice));
        control_enable(id, false);
    }
    if (hooks.BuildMainMenu)
        hooks.BuildMainMenu();
    else
        LabelPresetButtons();

    s.ButtonHeight += RowHeight;
    CreateRow(ControlConnectionRow, s.ButtonHeight, kConnectionRow);
    control_set_colour(ControlIpAddress, ColourWhite);

    s.ButtonHeight += RowHeight;
    CreateRow(ControlSpecRow, s.ButtonHeight, kSpecRow);
    control_set_colour(ControlNickname, ColourWhite);
    control_set_colour(ControlDeviceSpec, ColourWhite);
    control_show(ControlSpecDisconnect, false);

    s.ButtonHeight += RowHeight;
    control_create_container(ControlMacroRow, WindowMain, QRect(RowX, s.ButtonHeight, PresetRowWidthUnits, RowHeight));
    for (int i = 0; i < MacroButtonCount; ++i) {
        const int id = ControlFirstMacroButton + i;
        control_create_button(id, ControlMacroRow,
                              QRect(kMacroButtonX + kMacroButtonStep * i, kControlY, kMacroButtonWidth, kControlHeight),
                              text(kCaptionMacro));
        control_enable(id, false);
    }
    for (const ToolbarControl& c : kKeyButtons) CreateControl(c, ControlMacroRow);

    s.ButtonHeight += RowHeight;
    CreateRow(ControlCommandRow, s.ButtonHeight, kCommandRow);
    control_set_colour(ControlCommandLine, ColourWhite);

    s.ButtonHeight += RowHeight;
    CreateRow(ControlStatusRow, s.ButtonHeight, kStatusRow);
    control_set_colour(ControlProgressText, ColourWhite);
    control_show(ControlProgressText, false);
    UpdateSizeText(true);

    // The terminal: a frame whose colour shows the focus, the canvas inside.
    s.ButtonHeight += RowHeight;
    // Sized at first from the stored VtWidth and VtHeight, plus five pixels on each side. A
    // 644×404 canvas, for example, gets a 654×414 frame.
    control_create_container(ControlTerminalFrame, WindowMain,
                             QRect(RowX, s.ButtonHeight, s.VtWidth + 2 * kFrameBorder, s.VtHeight + 2 * kFrameBorder));
    control_create_scroll_view(ControlTerminalView, ControlTerminalFrame,
                               QRect(kFrameBorder, kFrameBorder, s.VtWidth, s.VtHeight));
    // If the canvas is not created, TerminalCanvas is left unset and the stored sizes stay as they
    // are.
    if (control_create_custom(ControlTerminal, ControlTerminalView, QRect(0, 0, s.VtWidth, s.VtHeight),
                              hooks.TerminalCanvasFactory)) {
        MainState().TerminalCanvas = ControlTerminal;
        if (!hooks.TerminalCanvasFactory) control_set_colour(ControlTerminal, s.DefaultBackColour);
        if (hooks.TerminalCanvasCreated) hooks.TerminalCanvasCreated();
        // Replaces the stored size with the measured one, which the size text and the scroll bar
        // below then use.
        const QSize px = TerminalPixelSize();
        s.VtWidth = px.width();
        s.VtHeight = px.height();
    }
    UpdateSizeText(false);

    // Placed 17 pixels past the terminal's width: 661 for a width of 644.
    control_create_scrollbar(ControlScrollbar, WindowMain,
                             QRect(s.VtWidth + kScrollbarGap, s.ButtonHeight, ScrollbarWidth, s.VtHeight));
    SetUpRowsBar();

    if (hooks.BuildTerminalMenu) hooks.BuildTerminalMenu();
    window_accept_drops(WindowMain, true);
    control_set_font(ControlTerminal, FontCommand);
    control_set_font(ControlCommandLine, FontCommand);
    control_set_font(ControlIpAddress, FontCommand);

    FillLists();
    LabelMacroButtons();
    ShowRememberedPreset();
    ShowPort();
    // LastDevice holds the nickname and the spec split by '|'. Because this runs after
    // ShowRememberedPreset, its texts replace the preset's, even when they are empty.
    control_set_text(ControlNickname, s.LastDevice.section(u'|', 0, 0));
    control_set_text(ControlDeviceSpec, s.LastDevice.section(u'|', 1, 1));

    timer_add(WindowMain, TimerCursorBlink, CursorBlinkIntervalMs);
    // A hand-over may change IncomingFilePath before the timer fires.
    Shell().StartupFile = Shell().IncomingFilePath;
    // The startup file is taken up only when this timer fires, after StartupFileDelayMs.
    timer_add(WindowMain, TimerStartupFile, StartupFileDelayMs);

    ColourConnectionRow();
    // Newest first in the settings, each put on top: the oldest ends up first.
    for (const QString& address : s.RecentTcpip) control_insert_item(ControlIpAddress, 0, address);
    // The Override box follows the stored setting.
    control_set_state(ControlOverride, s.OverrideFileSettings);
    // Shown by the first layout, at its final size: a window manager then
    // puts the frame where it belongs at once, with nothing to correct.
}

// Gives the view size and the window's content size. With no room known, the view is the whole
// terminal. Otherwise the view is limited to room minus 40 across and room minus toolbars minus 35
// down, never below 40. Take a terminal of 800×400, room of 700×600, toolbars of 132 and a
// scroll-bar extent of 15. The view is 660 wide, and the height test is 415 against 433, so the
// view is 660×415. The content is then max(700, rows width) × 582.
TerminalFit FitTerminal(const QSize& terminal, int toolbars, const QSize& room, int scrollBarExtent) {
    // Never narrower than the toolbar rows, whatever the terminal's size.
    const int rowsWidth = RowX + PresetRowWidthUnits + RowX;
    auto content = [&](const QSize& view) {
        return QSize(std::max(view.width() + kWindowExtraWidth, rowsWidth),
                     view.height() + toolbars + kWindowExtraHeight);
    };
    if (room.isEmpty()) return {terminal, content(terminal)};
    // Some rows stay in sight however small the screen.
    constexpr int kLeastView = 40;
    const int most_w = std::max(kLeastView, room.width() - kWindowExtraWidth);
    const int most_h = std::max(kLeastView, room.height() - toolbars - kWindowExtraHeight);
    QSize view = terminal;
    // The bar across takes room from the rows; the rows' bar is the one
    // beside the view, which has its room already.
    const bool across = terminal.width() > most_w;
    const bool down = terminal.height() + (across ? scrollBarExtent : 0) > most_h;
    view.setWidth(across ? most_w : terminal.width());
    view.setHeight(down ? most_h : terminal.height() + (across ? scrollBarExtent : 0));
    return {view, content(view)};
}

// First records the window's current place in the settings. When keepPlace is false, the window is
// also pulled back onto the screen after resizing, and it is shown if it is not shown yet.
void LayoutMainWindow(bool keepPlace) {
    if (!window_is_open(WindowMain)) return;
    Settings& s = AppSettings();
    const QRect place = window_place(WindowMain);
    s.MainWindowRect = WindowRect{place.x(), place.y(), place.width(), place.height()};

    const QString flags = RowFlagsInForce(s.ShowFullMenus, s.LinesToShow);
    s.ButtonHeight = FirstRowY;
    // Row k is control ControlPresetRow + k - 1. Each shown row takes RowHeight and hidden rows
    // take none. With "010000", for example, only the connection row stays, at FirstRowY, and
    // ButtonHeight ends at FirstRowY + RowHeight.
    for (int k = 1; k <= ToolbarRowCount; ++k) {
        const int row = ControlPresetRow + k - 1;
        if (RowFlagShows(flags, k)) {
            control_set_rect(row, QRect(RowX, s.ButtonHeight, PresetRowWidthUnits, RowHeight));
            control_show(row, true);
            s.ButtonHeight += RowHeight;
        } else {
            control_show(row, false);
        }
    }

    const QSize px = TerminalPixelSize();
    QSize room = window_client_room(WindowMain);
    // The menu bar's height is taken off the room, so that only the space below it is counted.
    room.setHeight(room.height() - window_menu_bar_height(WindowMain));
    const TerminalFit fit = FitTerminal(px, s.ButtonHeight, room, control_scroll_bar_extent());
    const int w = fit.view.width(), h = fit.view.height();
    control_set_rect(ControlTerminalFrame, QRect(RowX, s.ButtonHeight, w + 2 * kFrameBorder, h + 2 * kFrameBorder));
    control_set_rect(ControlTerminalView, QRect(kFrameBorder, kFrameBorder, w, h));
    // The canvas keeps its full pixel size; when the view is smaller, it scrolls within the view.
    control_set_rect(ControlTerminal, QRect(0, 0, px.width(), px.height()));
    control_set_rect(ControlScrollbar, QRect(w + kScrollbarGap, s.ButtonHeight, ScrollbarWidth, h));

    // The current colours go back to the defaults before the terminal is redrawn.
    s.CurrentBackColour = s.DefaultBackColour;
    s.CurrentForeColour = s.DefaultForeColour;
    if (MainHooks().RedrawTerminal) MainHooks().RedrawTerminal();
    control_focus(ControlTerminal);
    ColourTerminalFrame(true);
    ShowConnectButtons();

    // The window takes FitTerminal's content size, so it is never narrower than the toolbar rows.
    window_resize_content(WindowMain, fit.content);
    ShowRowsBar();
    if (!keepPlace) window_keep_on_screen(WindowMain);
    if (!window_is_shown(WindowMain)) window_show(WindowMain);
}
