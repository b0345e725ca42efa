/*
 * Holds the fixed numbers of the main window's two menus and of their items, shared by the code
 * that builds the menus and the code that reads an item number, along with the two builders. The
 * numbers do not follow menu order. Several are read as ranges: line endings 11..16, presets
 * 111..140, View 235..240 and Mode 242..246. A new item placed inside one of these ranges would be
 * taken for a member of it.
 */
#pragma once
// The main window's menu bar (menu 3) and the terminal's pop-up menu (81).

constexpr int MenuMain = 3;
constexpr int MenuTerminal = 81;

// Menu item numbers.
constexpr int ItemShowFullMenus = 241;
constexpr int ItemTerminalSize = 37;
constexpr int ItemDefaultTerminalSize = 38;
constexpr int ItemAllowResize = 7;
constexpr int ItemTerminalFont = 9;
constexpr int ItemDarkBackground = 10;
constexpr int ItemWordWrap = 39;
constexpr int ItemAutoConfigure = 17;
constexpr int ItemTxCrLf = 11;
constexpr int ItemTxCr = 12;
constexpr int ItemTxLf = 13;
constexpr int ItemRxCrLf = 14;
constexpr int ItemRxCr = 15;
constexpr int ItemRxLf = 16;
constexpr int ItemRemoveIndents = 18;
constexpr int ItemTimestampNewlines = 32;
constexpr int ItemAutosaveCode = 89;
constexpr int ItemPasteText = 90;
constexpr int ItemPasteTextSlowly = 91;
constexpr int ItemCopyAll = 82;
constexpr int ItemCopyVisible = 83;
constexpr int ItemCopyFromFirstVisible = 84;
constexpr int ItemSaveAllAs = 86;
constexpr int ItemSaveVisibleAs = 87;
// Presets have the thirty numbers 111..140.
constexpr int ItemFirstPreset = 111;
constexpr int ItemLastPreset = 140;
constexpr int ItemSetTime = 19;
constexpr int ItemSetRtc = 20;
constexpr int ItemClearLocalScreen = 21;
constexpr int ItemGoToEnd = 22;
constexpr int ItemNew = 23;
constexpr int ItemListAll = 24;
constexpr int ItemOptionList = 28;
constexpr int ItemFiles = 29;
constexpr int ItemDriveFreeSpace = 30;
constexpr int ItemRun = 31;
constexpr int ItemStartCapture = 25;
constexpr int ItemEndCapture = 26;
constexpr int ItemSendListingToEditor = 27;
// View item n reads character n - ItemViewFirst of LinesToShow; for example, 238 reads the fourth
// character.
constexpr int ItemViewFirst = 235;  // 235..240: toolbar rows 252..257
constexpr int ItemViewLast = 240;
// Mode item n is checked when VtMode equals n - ItemModeFirst.
constexpr int ItemModeFirst = 242;  // 242..246: VtMode 0..4
constexpr int ItemModeLast = 246;
constexpr int ItemAbout = 61;
constexpr int ItemHelp = 62;
constexpr int ItemCopyInfFiles = 64;
constexpr int ItemCopyLogData = 63;
// Shortcut items.
constexpr int ItemCommandReturn = 65;
constexpr int ItemHistoryUp = 184;
constexpr int ItemHistoryDown = 185;
constexpr int ItemSyntaxHints = 160;
constexpr int ItemF10 = 158;
constexpr int ItemShiftF10 = 161;

// Builds the whole bar anew from the settings, with every check mark.
void BuildMainMenu();
// Builds the terminal's pop-up menu.
void BuildTerminalMenu();
