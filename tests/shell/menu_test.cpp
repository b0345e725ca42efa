// The menu bar in both forms, its check marks, and the items that change
// settings and the layout.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>

#include <functional>

#include "link/app_link.h"
#include "platform/gui/controls.h"
#include "platform/gui/menus.h"
#include "program_harness.h"
#include "shell/debug_log.h"
#include "shell/main_menu.h"
#include "shell/main_window_ids.h"
#include "shell/settings.h"
#include "shell/shell_ids.h"
#include "terminal/terminal.h"
#include "terminal/terminal_state.h"

namespace {
// The main window's menu bar titles, left to right, compared whole as a list in the tests below.
std::vector<QString> Titles() { return menu_bar_titles(WindowMain); }
}  // namespace

// With no settings file the short form is shown; the show-full-menus item switches to the full
// form, and a second choice switches back.
TEST(MainMenu, ShortAndFullForms) {
    ProgramRun run;
    EXPECT_EQ(Titles(), (std::vector<QString>{"Setup", "Edit", "Action", "Mode", "Help"}));
    // The Mode menu's item numbers: the short form lists only 242 and 246, the full form 242
    // through 246.
    EXPECT_EQ(menu_dropdown_items(WindowMain, "Mode"), (std::vector<int>{242, 246}));
    EXPECT_FALSE(menu_item_enabled(WindowMain, ItemCopyLogData));  // debug mode off

    // The item flips ShowFullMenus from 0 to 1, adds Presets and View to the bar, checks itself
    // and shows the preset row.
    ProgramRun::menu(ItemShowFullMenus);
    EXPECT_EQ(AppSettings().ShowFullMenus, 1);
    EXPECT_EQ(Titles(), (std::vector<QString>{"Setup", "Edit", "Presets", "Action", "View", "Mode", "Help"}));
    EXPECT_EQ(menu_dropdown_items(WindowMain, "Mode"), (std::vector<int>{242, 243, 244, 245, 246}));
    EXPECT_TRUE(menu_item_checked(WindowMain, ItemShowFullMenus));
    EXPECT_TRUE(control_is_shown(ControlPresetRow));
    EXPECT_EQ(menu_item_text(WindowMain, ItemRemoveIndents), "REmove indents on Load");

    // Twice toggled: every check mark equals its setting again.
    ProgramRun::menu(ItemShowFullMenus);
    // The second choice sets it back to 0: the preset row goes, the connection row stays, and
    // copying the log stays disabled while debug mode is off.
    EXPECT_EQ(AppSettings().ShowFullMenus, 0);
    EXPECT_FALSE(control_is_shown(ControlPresetRow));
    EXPECT_TRUE(control_is_shown(ControlConnectionRow));
    EXPECT_FALSE(menu_item_enabled(WindowMain, ItemCopyLogData));
}

TEST(MainMenu, CheckMarksFollowTheSettings) {
    // Each check mark is read from this settings file at start: Tx CR, Rx CRLF, no dark background
    // and word wrap on; with no mode given, the first mode item is checked.
    ProgramRun run("[Device]\nTx Line ending = CR\nRx Line ending = CRLF\n"
                   "[VTterminal]\nVT Terminal dark background = 0\nWordwrap = 1\n");
    EXPECT_FALSE(menu_item_checked(WindowMain, ItemDarkBackground));
    EXPECT_TRUE(menu_item_checked(WindowMain, ItemWordWrap));
    EXPECT_TRUE(menu_item_checked(WindowMain, ItemTxCr));
    EXPECT_FALSE(menu_item_checked(WindowMain, ItemTxLf));
    EXPECT_TRUE(menu_item_checked(WindowMain, ItemRxCrLf));
    EXPECT_TRUE(menu_item_checked(WindowMain, ItemModeFirst));

    // Choosing Tx LF stores both the name and the character and moves the check from CR to LF, so
    // only one Tx item is checked.
    ProgramRun::menu(ItemTxLf);
    EXPECT_EQ(AppSettings().TxLineEndingName, "LF");
    EXPECT_EQ(AppSettings().TxLineEnding, "\n");
    EXPECT_TRUE(menu_item_checked(WindowMain, ItemTxLf));
    EXPECT_FALSE(menu_item_checked(WindowMain, ItemTxCr));

    // Word wrap started at 1, so one choice turns it and its check mark to 0.
    ProgramRun::menu(ItemWordWrap);
    EXPECT_EQ(AppSettings().Wordwrap, 0);
    EXPECT_FALSE(menu_item_checked(WindowMain, ItemWordWrap));
}

// A Setup item takes effect at once in the running terminal and link, not
// only in the setting and its check mark.
TEST(MainMenu, SetupItemsTakeEffectInTheRunningTerminalAndLink) {
    // Both line endings start as CRLF, so each CR or LF item below is a real change.
    ProgramRun run("[General]\nShow full menus = 1\n[Device]\nTx Line ending = CRLF\nRx Line ending = CRLF\n");
    const Settings& s = AppSettings();
    const auto flag = [](int v) { return QString::number(v); };
    // The Tx line ending is used by the link and by the terminal.
    const auto txRunning = [] { return QString::fromLatin1(LinkTxLineEnding(AppLink())) + u'|' + Terminal().TxLineEnding; };
    // The setting is written twice to match the running "link|terminal" form: after Tx CR both
    // sides read "\r|\r".
    const auto txSetting = [&] { return s.TxLineEnding + u'|' + s.TxLineEnding; };
    struct Step {
        int item;
        const char* what;
        std::function<QString()> running;   // what the terminal or link uses now
        std::function<QString()> setting;   // the setting it must follow
    };
    // Order matters: Rx CR then Rx LF change the ending twice (CRLF, then CR, then LF), and
    // WordWrap comes twice so the toggle is checked in both directions.
    const Step steps[] = {
        {ItemWordWrap, "WordWrap", [&] { return flag(Terminal().Wordwrap); }, [&] { return flag(s.Wordwrap); }},
        {ItemTimestampNewlines, "Timestamp newlines", [&] { return flag(Terminal().TimestampNewlines); },
         [&] { return flag(s.TimestampNewlines); }},
        {ItemAllowResize, "Allow resize", [&] { return flag(Terminal().AutoResizeWindow); },
         [&] { return flag(s.AutoResizeWindow); }},
        {ItemDarkBackground, "dark background", [&] { return flag(Terminal().DarkBackground); },
         [&] { return flag(s.DarkBackground); }},
        {ItemRxCr, "Rx CR", [&] { return Terminal().RxLineEnding; }, [&] { return s.RxLineEnding; }},
        {ItemRxLf, "Rx LF", [&] { return Terminal().RxLineEnding; }, [&] { return s.RxLineEnding; }},
        {ItemTxCr, "Tx CR", txRunning, txSetting},
        {ItemTxLf, "Tx LF", txRunning, txSetting},
        {ItemModeFirst + VtModeMonitor, "Mode Monitor", [&] { return flag(AppLink().VtMode); },
         [&] { return flag(s.VtMode); }},
        {ItemWordWrap, "WordWrap again", [&] { return flag(Terminal().Wordwrap); }, [&] { return flag(s.Wordwrap); }},
    };
    // Line endings shown as \r and \n in failure messages.
    const auto shown = [](QString v) {
        // A CRLF value prints as the four visible characters backslash, r, backslash, n.
        return v.replace(u'\r', QStringLiteral("\\r")).replace(u'\n', QStringLiteral("\\n")).toStdString();
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The value before the choice is kept so the next check proves the item changed the
        // setting; without it, running and setting could agree only because nothing happened.
        const std::string before = shown(step.setting());
        ProgramRun::menu(step.item);
        EXPECT_NE(shown(step.setting()), before);
        // The running terminal or link must hold the new value at once, not only the stored
        // setting.
        EXPECT_EQ(shown(step.running()), shown(step.setting()));
    }
}

TEST(MainMenu, UnknownLineEndingNameChecksNothing) {
    // "CRCR" matches no Tx item's name, so none of the three is checked.
    ProgramRun run("[Device]\nTx Line ending = CRCR\n");
    for (int item : {ItemTxCrLf, ItemTxCr, ItemTxLf}) EXPECT_FALSE(menu_item_checked(WindowMain, item));
}

TEST(MainMenu, ViewItemsRebuildTheRows) {
    // Lines to show starts as six 1s; the Macrobuttons item flips only its fourth digit, so 111111
    // becomes 111011 and then 111111 again.
    ProgramRun run("[General]\nShow full menus = 1\n[Windows]\nLines to show = 111111\n");
    ASSERT_TRUE(control_is_shown(ControlMacroRow));
    ProgramRun::menu(238);  // "Macrobuttons"
    EXPECT_EQ(AppSettings().LinesToShow, "111011");
    EXPECT_FALSE(control_is_shown(ControlMacroRow));
    EXPECT_TRUE(control_is_shown(ControlCommandRow));
    ProgramRun::menu(238);
    EXPECT_EQ(AppSettings().LinesToShow, "111111");
    EXPECT_TRUE(control_is_shown(ControlMacroRow));
}

TEST(MainMenu, ModeItemsSetTheModeAndItsText) {
    ProgramRun run("[General]\nShow full menus = 1\n");
    // Item 244 sets VtMode to 2, shows "Monitor" as the mode text and moves the check away from
    // 242.
    ProgramRun::menu(244);
    EXPECT_EQ(AppSettings().VtMode, 2);
    EXPECT_EQ(control_get_text(ControlModeText), "Monitor");
    EXPECT_TRUE(menu_item_checked(WindowMain, 244));
    EXPECT_FALSE(menu_item_checked(WindowMain, 242));
    // File Manager while not connected: only the mode changes.
    ProgramRun::menu(246);
    EXPECT_EQ(AppSettings().VtMode, 4);
    EXPECT_EQ(control_get_text(ControlModeText), "File Manager");
}

TEST(MainMenu, CopyLogDataEmptiesTheLog) {
    // With debug mode on, the copy item is enabled; in the first test, with debug mode off, it
    // stays disabled.
    ProgramRun run("[General]\nDebug mode = 1\n");
    EXPECT_TRUE(menu_item_enabled(WindowMain, ItemCopyLogData));
    AppendDebugLog("first");
    AppendDebugLog("second");
    ProgramRun::menu(ItemCopyLogData);
    // The clipboard gets each entry followed by LF, in the order the entries were appended, and
    // copying also empties the log.
    EXPECT_EQ(QApplication::clipboard()->text(), "first\nsecond\n");
    EXPECT_EQ(TakeDebugLog(), "");
}
