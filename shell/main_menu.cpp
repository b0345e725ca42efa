/*
 * Builds the main window's menu bar and the terminal's pop-up menu from a fixed table and the
 * settings. Each drop-down and item in the table says whether it exists always or only with full
 * menus. BuildMainMenu walks the table, skips Full entries unless ShowFullMenus is 1, fills the
 * Presets drop-down from the saved presets, and asks Checkable and Checked about each item's check
 * mark. The line-ending names are turned into their characters before the bar is built. The bar is
 * replaced whole on each call, so it must be built again after any setting it shows has changed.
 */
#include "shell/main_menu.h"

#include "platform/gui/menus.h"
#include "shell/settings.h"
#include "shell/shell_ids.h"

namespace {
// Always entries show in both menu modes; Full entries show only when ShowFullMenus is 1.
enum class Exists { Always, Full };

struct ItemRow {
    int item;
    const char16_t* text;
    Exists exists;
};

struct DropDownRow {
    const char16_t* title;
    Exists exists;
    std::vector<ItemRow> items;
};

// Built on the first call and kept for the program's life. The order here is the order of the
// drop-downs on the bar and of the items within each.
const std::vector<DropDownRow>& MenuTable() {
    static const std::vector<DropDownRow> table = {
        {u"Setup", Exists::Always,
         {{ItemShowFullMenus, u"Show full menus", Exists::Always},
          {ItemTerminalSize, u"Terminal Size", Exists::Always},
          {ItemDefaultTerminalSize, u"Default Terminal Size", Exists::Always},
          {ItemAllowResize, u"Allow resize", Exists::Always},
          {ItemTerminalFont, u"Terminal font...", Exists::Always},
          {ItemDarkBackground, u"Dark background", Exists::Always},
          {ItemWordWrap, u"WordWrap", Exists::Always},
          {ItemAutoConfigure, u"Auto Configure", Exists::Always},
          {ItemTxCrLf, u"Tx Line ending = CRLF", Exists::Always},
          {ItemTxCr, u"Tx Line ending = CR", Exists::Always},
          {ItemTxLf, u"Tx Line ending = LF", Exists::Always},
          {ItemRxCrLf, u"Rx Line ending = CRLF", Exists::Always},
          {ItemRxCr, u"Rx Line ending = CR", Exists::Always},
          {ItemRxLf, u"Rx Line ending = LF", Exists::Always},
          {ItemRemoveIndents, u"REmove indents on Load", Exists::Always},
          {ItemTimestampNewlines, u"Timestamp newlines", Exists::Always}}},
        {u"Edit", Exists::Always,
         {{ItemAutosaveCode, u"AUTOSAVE code", Exists::Always},
          {ItemPasteText, u"Paste text", Exists::Always},
          {ItemPasteTextSlowly, u"Paste text slowly", Exists::Always},
          {ItemCopyAll, u"Copy All", Exists::Always},
          {ItemCopyVisible, u"Copy Visible", Exists::Always},
          {ItemCopyFromFirstVisible, u"Copy From first visible to end", Exists::Always},
          {ItemSaveAllAs, u"Save All As...", Exists::Always},
          {ItemSaveVisibleAs, u"Save Visible As...", Exists::Always}}},
        {u"Presets", Exists::Always, {}},  // filled from the presets
        {u"Action", Exists::Always,
         {{ItemSetTime, u"Set Time", Exists::Always},
          {ItemSetRtc, u"Set RTC", Exists::Always},
          {ItemClearLocalScreen, u"Clear local screen", Exists::Always},
          {ItemGoToEnd, u"Go to end of local screen", Exists::Always},
          {ItemNew, u"New", Exists::Always},
          {ItemListAll, u"List All", Exists::Always},
          {ItemOptionList, u"Option List", Exists::Always},
          {ItemFiles, u"Files", Exists::Always},
          {ItemDriveFreeSpace, u"Drive Free Space", Exists::Always},
          {ItemRun, u"Run", Exists::Always},
          {ItemStartCapture, u"Start Capture", Exists::Always},
          {ItemEndCapture, u"End Capture", Exists::Always},
          {ItemSendListingToEditor, u"Send Listing to Editor", Exists::Always}}},
        {u"View", Exists::Full,
         {{235, u"Presets", Exists::Full},
          {236, u"Manual entry", Exists::Full},
          {237, u"Setup options", Exists::Full},
          {238, u"Macrobuttons", Exists::Full},
          {239, u"Command entry", Exists::Full},
          {240, u"Monitor", Exists::Full}}},
        {u"Mode", Exists::Always,
         {{242, u"VT Terminal", Exists::Always},
          {243, u"External VT helper", Exists::Full},
          {244, u"Monitor", Exists::Full},
          {245, u"HEX monitor", Exists::Full},
          {246, u"File Manager", Exists::Always}}},
        {u"Help", Exists::Always,
         {{ItemAbout, u"About", Exists::Always},
          {ItemHelp, u"Help", Exists::Always},
          {ItemCopyInfFiles, u"Copy INF files", Exists::Always},
          {ItemCopyLogData, u"Copy log data", Exists::Always}}},
    };
    return table;
}

// The toggles count as checked when their setting is nonzero. The line-ending items compare the
// stored name, View items read one flag character, and Mode items match VtMode. Any other item is
// unchecked.
bool Checked(const Settings& s, int item) {
    switch (item) {
    case ItemShowFullMenus: return s.ShowFullMenus != 0;
    case ItemAllowResize: return s.AutoResizeWindow != 0;
    case ItemDarkBackground: return s.DarkBackground != 0;
    case ItemWordWrap: return s.Wordwrap != 0;
    case ItemAutoConfigure: return s.AutoConfigureDeviceType != 0;
    case ItemTxCrLf: return s.TxLineEndingName == u"CRLF";
    case ItemTxCr: return s.TxLineEndingName == u"CR";
    case ItemTxLf: return s.TxLineEndingName == u"LF";
    case ItemRxCrLf: return s.RxLineEndingName == u"CRLF";
    case ItemRxCr: return s.RxLineEndingName == u"CR";
    case ItemRxLf: return s.RxLineEndingName == u"LF";
    case ItemRemoveIndents: return s.RemoveIndentsOnLoad != 0;
    case ItemTimestampNewlines: return s.TimestampNewlines != 0;
    default: break;
    }
    if (item >= ItemViewFirst && item <= ItemViewLast) {
        // Only while full menus are shown, and only a "1" counts here.
        int j = item - ItemViewFirst;
        // For example, item 237 gives j = 2, so it is checked only when LinesToShow has a third
        // character and that character is '1'.
        return s.ShowFullMenus == 1 && j < s.LinesToShow.size() && s.LinesToShow[j] == u'1';
    }
    // For example, VtMode 3 checks item 245, the HEX monitor entry. A VtMode outside 0..4 checks
    // no Mode item.
    if (item >= ItemModeFirst && item <= ItemModeLast) return s.VtMode == item - ItemModeFirst;
    return false;
}

// Items that show a check mark at all.
bool Checkable(int item) {
    // The range 11..16 holds exactly the six Tx and Rx line-ending items.
    return item == ItemShowFullMenus || item == ItemAllowResize || item == ItemDarkBackground ||
           item == ItemWordWrap || item == ItemAutoConfigure || (item >= ItemTxCrLf && item <= ItemRxLf) ||
           item == ItemRemoveIndents || item == ItemTimestampNewlines ||
           (item >= ItemViewFirst && item <= ItemViewLast) || (item >= ItemModeFirst && item <= ItemModeLast);
}

// The line-ending names set their characters; an unknown name changes none.
void ApplyLineEndings(Settings& s) {
    // A name that matches none leaves the output untouched, so the characters already stored stay
    // in force.
    auto chars = [](const QString& name, QString& out) {
        if (name == u"CRLF") out = QStringLiteral("\r\n");
        else if (name == u"CR") out = QStringLiteral("\r");
        else if (name == u"LF") out = QStringLiteral("\n");
    };
    chars(s.TxLineEndingName, s.TxLineEnding);
    chars(s.RxLineEndingName, s.RxLineEnding);
}
}  // namespace

void BuildMainMenu() {
    Settings& s = AppSettings();
    // Done first so that TxLineEnding and RxLineEnding agree with the names the check marks are
    // about to show.
    ApplyLineEndings(s);
    const bool full = s.ShowFullMenus == 1;
    std::vector<DropDownSpec> bar;
    for (const DropDownRow& row : MenuTable()) {
        if (row.exists == Exists::Full && !full) continue;
        DropDownSpec d;
        d.title = QString::fromUtf16(row.title);
        // This drop-down has no fixed items; its items come from the presets, numbered upward from
        // ItemFirstPreset. Without full menus and with no presets, it is left off the bar
        // altogether.
        if (d.title == u"Presets") {
            if (!full && s.Presets.empty()) continue;
            // The third preset, for example, becomes item ItemFirstPreset + 2. Presets beyond
            // kMaxPresets get no menu item.
            for (size_t i = 0; i < s.Presets.size() && i < static_cast<size_t>(kMaxPresets); ++i)
                d.items.push_back({ItemFirstPreset + static_cast<int>(i), s.Presets[i].nickname});
        }
        for (const ItemRow& item : row.items) {
            if (item.exists == Exists::Full && !full) continue;
            MenuItemSpec spec;
            spec.item = item.item;
            spec.text = QString::fromUtf16(item.text);
            spec.checkable = Checkable(item.item);
            spec.checked = Checked(s, item.item);
            // Copy log data is greyed out unless DebugMode is exactly 1; every other item is
            // enabled.
            spec.enabled = item.item != ItemCopyLogData || s.DebugMode == 1;
            d.items.push_back(spec);
        }
        bar.push_back(std::move(d));
    }
    // Replaces the whole bar at once.
    menu_bar_set(WindowMain, bar);
}

// Uses seven of the Edit drop-down's item numbers and texts; Copy From first visible to end is not
// among them.
void BuildTerminalMenu() {
    std::vector<MenuItemSpec> items = {
        {ItemAutosaveCode, QStringLiteral("AUTOSAVE code")},   {ItemPasteText, QStringLiteral("Paste text")},
        {ItemPasteTextSlowly, QStringLiteral("Paste text slowly")}, {ItemCopyAll, QStringLiteral("Copy All")},
        {ItemCopyVisible, QStringLiteral("Copy Visible")},     {ItemSaveAllAs, QStringLiteral("Save All As...")},
        {ItemSaveVisibleAs, QStringLiteral("Save Visible As...")},
    };
    menu_popup_set(MenuTerminal, WindowMain, items);
}
