/*
 * Checks the main window as the shell builds it. A fixed table sets out each numbered toolbar
 * control's widget type, parent row, geometry, caption and tooltip. Further tests cover which rows
 * and buttons show for each full-menus, connected and row-flag setting, and how presets, macros,
 * the port and recent addresses fill the controls. Fixture tests change AppSettings, MainState or
 * MainHooks first and then call Open, which builds and lays out the window, and they read the
 * shell's events from `seen`. The pure rules for row flags, the size text and fitting the terminal
 * view to a screen are checked without a window.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>

#include "platform/gui/controls.h"
#include "platform/gui/timers.h"
#include "platform/gui/window_frame.h"
#include "platform/gui/windows.h"
#include "shell/main_window.h"
#include "shell/main_window_ids.h"
#include "shell/settings.h"
#include "shell/shell_ids.h"
#include "shell_window_fixture.h"
#include "terminal/terminal.h"
#include "terminal/terminal_state.h"

namespace {
// DropDown and EditCombo are both QComboBox, told apart by whether the box is editable.
enum class K { Button, Label, Edit, Check, DropDown, EditCombo };
// ParentOf maps it to the main window's content widget instead of looking up a control.
constexpr int kWindow = -1;  // placed in the window itself

// One row of the expected toolbar; rect is in the parent's coordinates, as QWidget::geometry
// reports it, and parent is a row control's id or kWindow.
struct Expected {
    int id;
    int parent;
    K kind;
    QRect rect;
    const char* caption;  // not checked for combo boxes
    const char* tooltip;
};

// The main window's controls as the toolbar design lists them.
const Expected kControls[] = {
    {80, kWindow, K::Button, {0, 0, 10, 10}, "", ""},
    {52, 253, K::DropDown, {5, 1, 95, 20}, "", "Connected device"},
    {48, 253, K::EditCombo, {105, 1, 170, 20}, "", "Serial port"},
    {51, 253, K::DropDown, {280, 1, 70, 20}, "", "Serial baud rate"},
    {50, 253, K::EditCombo, {280, 1, 190, 20}, "", "IPaddress : Port"},
    {57, 253, K::DropDown, {475, 1, 90, 20}, "", "Additional options"},
    {60, 253, K::Button, {570, 1, 70, 20}, "Device?", ""},
    {58, 253, K::Button, {645, 1, 50, 20}, "Mouse", "Toggle sending mouse info"},
    {56, 253, K::Button, {700, 1, 100, 20}, "Save settings", "Save setup as preset"},
    {77, 253, K::Button, {600, 1, 95, 20}, "Connect", "Connnect to device"},
    {78, 253, K::Button, {600, 1, 95, 20}, "Disconnect", "Disconnect device"},
    {54, 254, K::Edit, {5, 1, 80, 20}, "", "Device nickname"},
    {55, 254, K::Edit, {95, 1, 500, 20}, "", "Device specifications"},
    {75, 254, K::Button, {600, 1, 95, 20}, "Connect", "Connnect to device"},
    {76, 254, K::Button, {600, 1, 95, 20}, "Disconnect", "Disconnect device"},
    {59, 254, K::Check, {700, 1, 100, 20}, "Override", "These setting override any in file"},
    {162, 255, K::Button, {570, 1, 30, 20}, "Tab", ""},
    {163, 255, K::Button, {601, 1, 30, 20}, "Esc", ""},
    {166, 255, K::Button, {632, 1, 30, 20}, "^C", ""},
    {178, 255, K::Button, {663, 1, 30, 20}, "^Z", ""},
    {179, 255, K::Button, {693, 1, 35, 20}, "Cls", "Clear local screen"},
    {180, 255, K::Button, {729, 1, 35, 20}, "End", "Cursor to end of local screen"},
    {181, 255, K::Button, {765, 1, 35, 20}, "Run", ""},
    {65, 256, K::Edit, {5, 1, 370, 20}, "", "Commands to send to device"},
    {69, 256, K::Button, {380, 1, 25, 20}, "X", "Clear command line"},
    {186, 256, K::Button, {410, 1, 25, 20}, "<", "Cycle through recent commands"},
    {187, 256, K::Button, {440, 1, 25, 20}, ">", "Cycle through recent commands"},
    {66, 256, K::Button, {470, 1, 50, 20}, "Send", "Send as is"},
    {67, 256, K::Button, {525, 1, 60, 20}, "Send+CR", "Send with CR"},
    {68, 256, K::Button, {615, 1, 90, 20}, "Expand", "Expand Escape codes and send"},
    {93, 256, K::Button, {710, 1, 90, 20}, "Save macro", "Save commandline as Macro"},
    {259, 257, K::Label, {5, 1, 250, 20}, "101 x 40 char, 812 x 644 pixels", ""},
    {261, 257, K::Label, {420, 1, 100, 20}, "Mode", ""},
    {46, 257, K::Label, {530, 1, 60, 20}, "", ""},
};

// A QCheckBox is not a QPushButton, so Check and Button cannot both match; the final return is
// reached only for a value outside the enum.
bool IsKind(QWidget* w, K k) {
    switch (k) {
    case K::Button: return qobject_cast<QPushButton*>(w) != nullptr;
    case K::Label: return qobject_cast<QLabel*>(w) != nullptr;
    case K::Edit: return qobject_cast<QLineEdit*>(w) != nullptr;
    case K::Check: return qobject_cast<QCheckBox*>(w) != nullptr;
    case K::DropDown: return qobject_cast<QComboBox*>(w) && !qobject_cast<QComboBox*>(w)->isEditable();
    case K::EditCombo: return qobject_cast<QComboBox*>(w) && qobject_cast<QComboBox*>(w)->isEditable();
    }
    return false;
}

QWidget* ParentOf(int parent) { return parent == kWindow ? window_get(WindowMain)->content() : control_widget(parent); }

class MainWindowTest : public ShellWindowTest {
protected:
    // Builds and lays out the window from the current settings and state, so tests set those
    // first.
    void Open() {
        CreateMainWindow();
        LayoutMainWindow();
    }
    static bool Shown(int id) { return control_is_shown(id); }
};
}  // namespace

TEST_F(MainWindowTest, ControlsHaveTheirKindPlaceCaptionAndTooltip) {
    Open();
    for (const Expected& e : kControls) {
        SCOPED_TRACE(e.id);
        QWidget* w = control_widget(e.id);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(IsKind(w, e.kind));
        EXPECT_EQ(w->parentWidget(), ParentOf(e.parent));
        EXPECT_EQ(w->geometry(), e.rect);
        if (e.kind != K::DropDown && e.kind != K::EditCombo) {
            EXPECT_EQ(control_get_text(e.id), QString::fromUtf8(e.caption));
        }
        EXPECT_EQ(control_tooltip(e.id), QString::fromUtf8(e.tooltip));
    }
    // Ids 111 to 122 are the preset buttons in row 252 on a 66-pixel pitch: button i is 65 wide at
    // x = 66·i, so the fourth sits at 198. With no presets they read Device and are disabled.
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(111 + i);
        QWidget* w = control_widget(111 + i);
        ASSERT_TRUE(qobject_cast<QPushButton*>(w));
        EXPECT_EQ(w->parentWidget(), control_widget(252));
        EXPECT_EQ(w->geometry(), QRect(66 * i, 1, 65, 20));
        EXPECT_EQ(control_get_text(111 + i), "Device");
        EXPECT_FALSE(control_is_enabled(111 + i));
    }
    // Ids 94 to 103 are the macro buttons in row 255, 55 wide on a 56-pixel pitch from x 5, so the
    // sixth sits at 285.
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(94 + i);
        QWidget* w = control_widget(94 + i);
        ASSERT_TRUE(qobject_cast<QPushButton*>(w));
        EXPECT_EQ(w->parentWidget(), control_widget(255));
        EXPECT_EQ(w->geometry(), QRect(5 + 56 * i, 1, 55, 20));
        EXPECT_EQ(control_get_text(94 + i), "Macro");
        EXPECT_FALSE(control_is_enabled(94 + i));
    }
    EXPECT_TRUE(qobject_cast<QScrollBar*>(control_widget(ControlScrollbar)));
    // Every row in sight: the bar goes through the scroll-back lines in use.
    EXPECT_EQ(qobject_cast<QScrollBar*>(control_widget(ControlScrollbar))->maximum(), Terminal().LiveTop);
    // The canvas is shown by the terminal's view inside the frame.
    EXPECT_EQ(control_widget(ControlTerminalView)->parentWidget(), control_widget(ControlTerminalFrame));
    EXPECT_TRUE(control_widget(ControlTerminalView)->isAncestorOf(control_widget(ControlTerminal)));
    EXPECT_EQ(window_get(WindowMain)->windowTitle(), "Velk Control Centre");

    EXPECT_EQ(control_items(ControlBaud),
              QStringList({"115200", "1200", "4800", "9600", "19200", "38400", "57600", "115200", "230400", "460800",
                           "576000", "921600"}));
    EXPECT_EQ(control_items(ControlSpecOptions),
              QStringList({" ", "settime", "setRTC", "norun", "nonew", "discon", "file"}));
    // The device-type box lists the families in settings order and selects the default family's
    // index.
    QStringList families;
    for (const DeviceFamily& f : AppSettings().FamilyList) families.append(f.Fname);
    EXPECT_EQ(control_items(ControlDeviceType), families);
    EXPECT_EQ(control_get_state(ControlDeviceType), AppSettings().DefaultFamilyIndex);

    // Controls 50, 54, 55, 65 and 46 are the address box, nickname, specification, command line
    // and the last row-257 label from the table, all given a white background.
    for (int id : {50, 54, 55, 65, 46}) EXPECT_EQ(control_colour(id), ColourWhite) << id;
    EXPECT_FALSE(Shown(ControlProgressText));

    // Nothing the program set up is reported as a user's change or click.
    spin_for(50);
    for (const ShellEvent& e : seen)
        if (e.code == EventControl) {
            EXPECT_TRUE(e.type == NotifyFocus || e.type == NotifyLostFocus) << e.object;
        }
}

TEST_F(MainWindowTest, RowsButtonsAndColoursFollowFullMenusAndConnected) {
    struct Case {
        int full;
        int connected;
        const char* lines;
        std::vector<int> rows;
        int frame_y;
    };
    // Rows 252 to 257 follow flag characters 1 to 6. Without full menus only the connection row
    // 253 shows. A 9 shows its row but an a does not, as RowFlagShows below confirms.
    const Case cases[] = {
        {1, 0, "111111", {252, 253, 254, 255, 256, 257}, 155},
        {1, 1, "111111", {252, 253, 254, 255, 256, 257}, 155},
        {0, 0, "111111", {253}, 30},
        {0, 1, "000000", {253}, 30},
        {1, 0, "000000", {}, 5},
        {1, 0, "1a1", {252, 254}, 55},
        {1, 0, "090", {253}, 30},
    };
    const int w = kTestTerminalSize.width(), h = kTestTerminalSize.height();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.full << c.connected << c.lines);
        AppSettings().ShowFullMenus = c.full;
        AppSettings().LinesToShow = QString::fromUtf8(c.lines);
        MainState().Connected = c.connected;
        Open();
        for (int row = 252; row <= 257; ++row)
            EXPECT_EQ(Shown(row), std::count(c.rows.begin(), c.rows.end(), row) == 1) << row;
        // Shown rows stack from y 5 at a 25-pixel pitch, so the frame's top is 5 plus 25 per row:
        // 155 for six rows, 30 for one and 5 for none.
        int y = 5;
        for (int row : c.rows) {
            EXPECT_EQ(control_rect(row), QRect(5, y, 810, 25)) << row;
            y += 25;
        }
        EXPECT_EQ(AppSettings().ButtonHeight, c.frame_y);
        // The frame is 10 larger than the view, which sits 5 in from its corner; the 18-wide
        // scroll bar starts at w + 17, 2 past the frame's right edge at w + 15.
        EXPECT_EQ(control_rect(ControlTerminalFrame), QRect(5, c.frame_y, w + 10, h + 10));
        EXPECT_EQ(control_rect(ControlTerminalView), QRect(5, 5, w, h));
        EXPECT_EQ(control_rect(ControlTerminal), QRect(0, 0, w, h));
        EXPECT_EQ(control_rect(ControlScrollbar), QRect(w + 17, c.frame_y, 18, h));
        EXPECT_EQ(control_colour(ControlTerminalFrame), ColourFrameFocused);

        // Content is 40 wider than the terminal and 35 taller than the frame's top plus the
        // terminal, so six rows give h + 190.
        const QSize content(w + 40, h + c.frame_y + 35);
        EXPECT_TRUE(spin_until([&] { return window_content_size(WindowMain) == content; }, 2000))
            << window_content_size(WindowMain).width() << "x" << window_content_size(WindowMain).height();
        EXPECT_EQ(window_place(WindowMain).height(), content.height() + window_menu_bar_height(WindowMain));

        const bool full = c.full == 1, on = c.connected == 1;
        // Options, Device?, Mouse and Save settings show only with full menus. The connect pair in
        // row 253 serves without them and the pair in row 254 with them. Only the reduced row is
        // coloured by connection state.
        for (int id : {57, 60, 58, 56}) EXPECT_EQ(Shown(id), full) << id;
        if (full) {
            EXPECT_FALSE(Shown(77));
            EXPECT_FALSE(Shown(78));
            EXPECT_EQ(Shown(75), !on);
            EXPECT_EQ(Shown(76), on);
            EXPECT_EQ(control_colour(ControlConnectionRow), ColourDefault);
        } else {
            EXPECT_EQ(Shown(77), !on);
            EXPECT_EQ(Shown(78), on);
            EXPECT_EQ(control_colour(ControlConnectionRow), on ? ColourRowConnected : ColourRowDisconnected);
        }
    }
}

TEST_F(MainWindowTest, ConnectingWithoutFullMenusTurnsTheRowGreenAndSwapsTheButtons) {
    AppSettings().ShowFullMenus = 0;
    Open();
    // The state is applied by calling the two refresh functions directly, so the test checks them
    // without any connection event.
    MainState().Connected = 1;
    ColourConnectionRow();
    ShowConnectButtons();
    EXPECT_EQ(control_colour(ControlConnectionRow), ColourRowConnected);
    EXPECT_FALSE(Shown(77));
    EXPECT_TRUE(Shown(78));
}

TEST_F(MainWindowTest, AUserResizeSnapsBackAndAMoveIsStored) {
    Open();
    ShellWindow* w = window_get(WindowMain);
    const QSize computed = window_place(WindowMain).size();
    // Waiting until the first layout has set the content height keeps that layout from being
    // mistaken for the snap-back below.
    ASSERT_TRUE(spin_until([&] {
        return window_content_size(WindowMain).height() == kTestTerminalSize.height() + AppSettings().ButtonHeight + 35;
    }));

    w->resize(500, 300);  // as a drag of the border would
    // The window returns to the size it computed, and a sized event reaches the shell on the way.
    EXPECT_TRUE(spin_until([&] { return window_place(WindowMain).size() == computed; }));
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const ShellEvent& e) {
        return e.window == WindowMain && e.code == EventWindowSized;
    }));

    // A move is kept: the new corner is stored in MainWindowRect with the computed size, and the
    // window's size stays as it was.
    w->move(321, 234);
    EXPECT_TRUE(spin_until([&] { return AppSettings().MainWindowRect.x == 321; }));
    const WindowRect& r = AppSettings().MainWindowRect;
    EXPECT_EQ(r, (WindowRect{321, 234, computed.width(), computed.height()}));
    EXPECT_EQ(window_place(WindowMain).size(), computed);
}

TEST_F(MainWindowTest, PresetsMacrosPortAndRecentAddressesFillTheToolbar) {
    Settings& s = AppSettings();
    // Fourteen presets exceed the twelve buttons and LastUsed 12 points at the thirteenth, so
    // PresetGroup becomes 1 while the buttons still show p0 to p11, each with its spec as tooltip.
    for (int i = 0; i < 14; ++i)
        s.Presets.push_back({QStringLiteral("p%1").arg(i), QStringLiteral("'target port\\COM%1:38400").arg(i)});
    // Three macros fill the first three macro buttons; the other seven stay Macro, disabled and
    // without tooltips.
    s.Macros = {{"m0", "PRINT 0"}, {"m1", "PRINT 1"}, {"m2", "PRINT 2"}};
    s.LastUsed = 12;
    s.LastDevice = QStringLiteral("shown|'target ip\\10.0.0.9:23");
    s.Comport = QStringLiteral("TCPIP");
    s.TcpipAddress = QStringLiteral("192.168.1.7");
    s.TcpipPort = QStringLiteral("23");
    // Recent addresses are stored newest first but listed oldest first in the address box.
    s.RecentTcpip = {QStringLiteral("new:1"), QStringLiteral("mid:2"), QStringLiteral("old:3")};
    s.OverrideFileSettings = 1;
    QStringList parsed;
    // The hook records each call, so the single entry shows the chosen preset's spec was parsed
    // once, with apply set to 1.
    MainHooks().ParseDeviceSpec = [&](const QString& spec, int apply) {
        parsed.append(spec + QStringLiteral(" apply=%1").arg(apply));
    };
    Open();

    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(control_get_text(111 + i), QStringLiteral("p%1").arg(i));
        EXPECT_EQ(control_tooltip(111 + i), s.Presets[i].spec);
        EXPECT_TRUE(control_is_enabled(111 + i));
    }
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(control_get_text(94 + i), i < 3 ? QStringLiteral("m%1").arg(i) : QStringLiteral("Macro"));
        EXPECT_EQ(control_is_enabled(94 + i), i < 3);
        EXPECT_EQ(control_tooltip(94 + i), i < 3 ? s.Macros[i].command : QString());
    }
    // The thirteenth preset is applied; the remembered device line is shown.
    EXPECT_EQ(parsed, QStringList({"'target port\\COM12:38400 apply=1"}));
    EXPECT_EQ(s.PresetGroup, 1);
    EXPECT_EQ(control_get_text(ControlNickname), "shown");
    EXPECT_EQ(control_get_text(ControlDeviceSpec), "'target ip\\10.0.0.9:23");

    EXPECT_TRUE(Shown(ControlIpAddress));
    EXPECT_FALSE(Shown(ControlBaud));
    EXPECT_EQ(s.LinkIsTcp, 1);
    // A TCPIP port shows the address box instead of the baud box, with address and port joined by
    // a colon.
    EXPECT_EQ(control_get_text(ControlIpAddress), "192.168.1.7:23");
    EXPECT_EQ(control_items(ControlIpAddress), QStringList({"old:3", "mid:2", "new:1"}));
    EXPECT_EQ(control_get_state(ControlOverride), 1);
}

TEST_F(MainWindowTest, AnOutOfRangePresetIndexFallsBackToTheFirstAndASerialPortHidesTheAddress) {
    Settings& s = AppSettings();
    s.Presets = {{"a", "spec-a"}, {"b", "spec-b"}, {"c", "spec-c"}};
    // LastUsed 5 is past the three presets, so the first preset is parsed and PresetGroup stays 0;
    // a serial port name shows the baud box and clears LinkIsTcp.
    s.LastUsed = 5;
    s.Comport = QStringLiteral("ttyUSB0");
    QStringList parsed;
    MainHooks().ParseDeviceSpec = [&](const QString& spec, int) { parsed.append(spec); };
    Open();
    EXPECT_EQ(parsed, QStringList({"spec-a"}));
    EXPECT_EQ(s.PresetGroup, 0);
    EXPECT_FALSE(Shown(ControlIpAddress));
    EXPECT_TRUE(Shown(ControlBaud));
    EXPECT_EQ(s.LinkIsTcp, 0);
}

TEST(MainWindowRules, RowFlagsAndSizeText) {
    // Without full menus the flags are forced to show only the second row, the connection row;
    // with them the flags pass through unchanged, even when shorter than six.
    EXPECT_EQ(RowFlagsInForce(0, "111111"), "010000");
    EXPECT_EQ(RowFlagsInForce(1, "101"), "101");
    struct Case {
        const char* flags;
        int k;
        bool shows;
    };
    // k counts from 1. A 0, or a k past the end, hides the row; a 9 shows it and an a does not. An
    // empty string shows nothing.
    for (const Case& c : {Case{"111111", 6, true}, Case{"1a1", 2, false}, Case{"1a1", 4, false}, Case{"090", 2, true},
                          Case{"000000", 1, false}, Case{"", 1, false}})
        EXPECT_EQ(RowFlagShows(QString::fromUtf8(c.flags), c.k), c.shows) << c.flags << " " << c.k;
    EXPECT_EQ(TerminalSizeText(101, 40, 913, 654, true), "Terminal size: 101 x 40 char, 913 x 654 pixels");
    EXPECT_EQ(TerminalSizeText(80, 24, 644, 388, false), "80 x 24 char, 644 x 388 pixels");
}

// A screen too small for the whole terminal: the view shows part of it, with
// a bar across (15 high here) inside it and the rows' bar beside it, and the window's content fits the room; where
// everything fits nothing changes.
TEST(MainWindowRules, TerminalViewFitsTheRoom) {
    const QSize terminal(812, 644);
    struct Case {
        const char* what;
        QSize room, view, content;
    };
    const Case cases[] = {
        {"no screen", QSize(), QSize(812, 644), QSize(852, 834)},
        {"fits", QSize(1900, 1000), QSize(812, 644), QSize(852, 834)},
        {"fits exactly", QSize(852, 834), QSize(812, 644), QSize(852, 834)},
        {"too low", QSize(1900, 700), QSize(812, 510), QSize(852, 700)},
        {"too narrow", QSize(600, 1000), QSize(560, 659), QSize(820, 849)},
        {"too low and too narrow", QSize(600, 700), QSize(560, 510), QSize(820, 700)},
        {"too low once the bar across is there", QSize(600, 845), QSize(560, 655), QSize(820, 845)},
        {"far too small", QSize(100, 100), QSize(60, 40), QSize(820, 230)},
    };
    for (const Case& c : cases) {
        // With 155 above the terminal, the content is the view plus 40 by 190, so 812 by 644 gives
        // 852 by 834. Too low, the view loses height: 700 − 190 = 510. Too narrow, it loses width,
        // 600 − 40 = 560, and gains the 15-high bar: 644 + 15 = 659. At 845 high the bar pushes
        // 834 to 849, so the view drops to 655. Every narrow case keeps the content 820 wide.
        const TerminalFit fit = FitTerminal(terminal, 155, c.room, 15);
        EXPECT_EQ(fit.view, c.view) << c.what;
        EXPECT_EQ(fit.content, c.content) << c.what;
    }
}

TEST_F(MainWindowTest, AUserActionIsReportedOnceWithItsTypeAndProgramChangesNotAtAll) {
    Open();
    // Removing timers keeps periodic work from adding events, and the short wait plus clear drops
    // anything setup queued.
    timer_remove_all();  // only control events matter here
    spin_for(20);
    seen.clear();
    qobject_cast<QPushButton*>(control_widget(ControlSendCr))->click();
    auto* family = qobject_cast<QComboBox*>(control_widget(ControlDeviceType));
    // Emitting activated directly stands for a user's pick, since QComboBox signals that through
    // activated and not for a program's setCurrentIndex.
    family->activated(2);  // the user picks the third family
    ASSERT_TRUE(spin_until([&] { return seen.size() >= 2; }));
    spin_for(20);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].window, WindowMain);
    EXPECT_EQ(seen[0].code, EventControl);
    EXPECT_EQ(seen[0].object, ControlSendCr);
    EXPECT_EQ(seen[0].type, NotifyClick);
    EXPECT_EQ(seen[1].object, ControlDeviceType);
    EXPECT_EQ(seen[1].type, NotifyChange);

    // Setting a drop-down's text picks the equal item ignoring case, and
    // keeps the selection when nothing is equal; neither is reported.
    seen.clear();
    // Family 5 spelled in capitals still selects index 5, and an unknown name then leaves it
    // there.
    control_set_text(ControlDeviceType, AppSettings().FamilyList[5].Fname.toUpper());
    EXPECT_EQ(control_get_state(ControlDeviceType), 5);
    control_set_text(ControlDeviceType, "no such family");
    EXPECT_EQ(control_get_state(ControlDeviceType), 5);
    control_set_text(ControlCommandLine, "typed by the program");
    // Range and position changes on the scroll bar are program changes too, and must not be
    // reported.
    control_set_range(ControlScrollbar, 0, 100, 10);
    control_set_state(ControlScrollbar, 10);
    spin_for(20);
    EXPECT_TRUE(seen.empty());
}
