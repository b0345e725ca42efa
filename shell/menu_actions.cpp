/*
 * Runs the main window's menu and shortcut items. OnMainMenuItem first checks the item ranges
 * (presets, view rows, display modes, send and receive line endings) and then switches on single
 * items, handing each one to a helper here or to another subsystem. The Setup toggles flip an int
 * setting, keep its menu check mark in step and call SettingsChanged. View and font changes re-run
 * LayoutMainWindow so the window follows the terminal. Most items that send a command to the board
 * give the focus back to the terminal afterwards.
 */
#include "shell/menu_actions.h"

#include "filemanager/file_manager.h"
#include "link/link.h"
#include "platform/gui/controls.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/menus.h"
#include "shell/about_box.h"
#include "shell/debug_log.h"
#include "shell/device_spec_gui.h"
#include "shell/help_viewer.h"
#include "shell/link_gui.h"
#include "shell/main_menu.h"
#include "shell/main_window.h"
#include "shell/main_window_ids.h"
#include "shell/settings.h"
#include "shell/settings_changed.h"
#include "shell/shell_ids.h"
#include "shell/shell_state.h"
#include "shell/syntax_hints.h"
#include "shell/terminal_text_actions.h"
#include "shell/typing.h"
#include "shell/upload_glue.h"
#include "terminal/terminal.h"
#include "terminal/terminal_state.h"
#include "terminal/terminal_text.h"

namespace {
// A Setup item takes effect at once: the running link and terminal are told.
void Toggle(int& value, int item) {
    // Any nonzero value counts as on, so a stored 5 becomes 0 and the check mark follows the new
    // value.
    value = value ? 0 : 1;
    menu_item_check(WindowMain, item, value != 0);
    SettingsChanged();
}

// The chosen item's offset from the first item of its group indexes both tables, so each group's
// three items must be consecutive in CRLF, CR, LF order; e.g. ItemTxCrLf + 2 gives k = 2,
// TxLineEnding "\n" and name "LF".
void ChooseLineEnding(bool tx, int chosen) {
    Settings& s = AppSettings();
    static const QString kNames[] = {QStringLiteral("CRLF"), QStringLiteral("CR"), QStringLiteral("LF")};
    static const QString kChars[] = {QStringLiteral("\r\n"), QStringLiteral("\r"), QStringLiteral("\n")};
    const int first = tx ? ItemTxCrLf : ItemRxCrLf;
    const int k = chosen - first;
    (tx ? s.TxLineEnding : s.RxLineEnding) = kChars[k];
    (tx ? s.TxLineEndingName : s.RxLineEndingName) = kNames[k];
    // Only the chosen item of the three keeps its check mark, so the group acts like radio
    // buttons.
    for (int i = 0; i < 3; ++i) menu_item_check(WindowMain, first + i, i == k);
    SettingsChanged();
}

void ToggleViewRow(int item) {
    Settings& s = AppSettings();
    // The menu check marks hold the state: the clicked one is flipped first, then LinesToShow is
    // rebuilt from all of them.
    menu_item_check(WindowMain, item, !menu_item_checked(WindowMain, item));
    QString flags;
    // One '1' or '0' per view item in menu order; e.g. six items with only the second checked give
    // "010000".
    for (int i = ItemViewFirst; i <= ItemViewLast; ++i) flags += menu_item_checked(WindowMain, i) ? u'1' : u'0';
    s.LinesToShow = flags;
    LayoutMainWindow();
}

void ChooseMode(int item) {
    Settings& s = AppSettings();
    for (int i = ItemModeFirst; i <= ItemModeLast; ++i) menu_item_check(WindowMain, i, i == item);
    // The mode number is the item's offset from ItemModeFirst, so mode order follows menu order;
    // it also picks the name shown in the status row's mode text.
    s.VtMode = item - ItemModeFirst;
    SettingsChanged();
    control_set_text(ControlModeText, Shell().VtModeNames.value(s.VtMode));
    // The file manager opens once the board said what it is; until its
    // window is there, a notice says what it waits for.
    if (s.VtMode == VtModeFileManager && AppLink().Connected) {
        // The waiting notice appears only while a device check is running; either way the file
        // manager opens from the detection callback.
        if (DeviceCheckRuns()) BeginFileManagerOpening(QStringLiteral("the board to say what it is"));
        DetectDeviceTypeOnBoard([] { OpenFileManager(); });
    }
}

void FocusTerminal() { control_focus(ControlTerminal); }

void SendAndFocus(const QString& command) {
    SendLine(command);
    FocusTerminal();
}

void AskTerminalSize() {
    const TerminalState& t = Terminal();
    // The answer is prefilled with the current size, e.g. "80 x 24".
    QString answer = dialog_input(QStringLiteral("New size"), QStringLiteral("Enter new terminal size W x H"),
                                  QStringLiteral("%1 x %2").arg(t.TerminalColumns).arg(t.TerminalRows));
    // An empty answer, from cancelling or clearing the box, leaves the size unchanged.
    if (!answer.isEmpty()) OnTerminalSizeAnswer(answer);
}

void ChooseTerminalFont() {
    Settings& s = AppSettings();
    FontChoice f = dialog_font(s.TerminalFontName, s.TerminalFontSize, 0);
    // A cancelled dialog changes neither the settings nor the terminal.
    if (!f.chosen) return;
    s.TerminalFontName = f.face;
    s.TerminalFontSize = f.size;
    SetTerminalFont(f.face, f.size);
    ClearTerminal(ControlTerminal);
    // The terminal's pixel size follows its font, so the window is laid out again to fit it.
    LayoutMainWindow();
}

void ToggleDarkBackground() {
    Settings& s = AppSettings();
    Toggle(s.DarkBackground, ItemDarkBackground);
    // The default and current colours are reset together, so text drawn after the clear uses the
    // new scheme.
    s.DefaultBackColour = s.DarkBackground ? 0x000000 : 0xFFFFFF;
    s.DefaultForeColour = s.DarkBackground ? 0xFFFFFF : 0x000000;
    s.CurrentBackColour = s.DefaultBackColour;
    s.CurrentForeColour = s.DefaultForeColour;
    ClearTerminal(ControlTerminal);
    ResetTerminalColours();
}

void ToggleFullMenus() {
    Settings& s = AppSettings();
    s.ShowFullMenus = 1 - s.ShowFullMenus;
    menu_item_check(WindowMain, ItemShowFullMenus, s.ShowFullMenus != 0);
    // Without full menus the row flags in force become "010000" and the row colour and buttons
    // depend on this setting, so they are refreshed before the layout and the menu is rebuilt
    // last.
    ColourConnectionRow();
    ShowConnectButtons();
    LayoutMainWindow();
    BuildMainMenu();
}
}  // namespace

void CopyInfFiles() {
    const Settings& s = AppSettings();
    for (const InfCopy& copy : kInfCopies) {
        SaveFileChoice choice = dialog_save_file(QString::fromUtf16(copy.title),
                                                 QString::fromUtf16(copy.default_name), QStringLiteral("*.*|*.*"));
        // An empty path, from a cancelled dialog, skips that file and the loop moves on to the
        // next copy.
        if (choice.path.isEmpty()) continue;
        QString error = CopyInfFile(s.DataFolder + QString::fromUtf16(copy.source_name), choice.path);
        // Each failed copy shows its own message and the remaining copies still run.
        if (!error.isEmpty()) dialog_message(QStringLiteral("Copy INF files"), error);
    }
}

void OnMainMenuItem(int item) {
    Settings& s = AppSettings();
    // The ranges are tested before the switch, so an item inside a range never reaches it; the
    // preset index starts at 0 for ItemFirstPreset.
    if (item >= ItemFirstPreset && item <= ItemLastPreset) return ChoosePresetAt(item - ItemFirstPreset);
    if (item >= ItemViewFirst && item <= ItemViewLast) return ToggleViewRow(item);
    if (item >= ItemModeFirst && item <= ItemModeLast) return ChooseMode(item);
    if (item >= ItemTxCrLf && item <= ItemTxLf) return ChooseLineEnding(true, item);
    if (item >= ItemRxCrLf && item <= ItemRxLf) return ChooseLineEnding(false, item);
    switch (item) {
    case ItemShowFullMenus: ToggleFullMenus(); break;
    case ItemAllowResize: Toggle(s.AutoResizeWindow, item); break;
    case ItemWordWrap: Toggle(s.Wordwrap, item); break;
    case ItemAutoConfigure: Toggle(s.AutoConfigureDeviceType, item); break;
    case ItemRemoveIndents: Toggle(s.RemoveIndentsOnLoad, item); break;
    case ItemTimestampNewlines: Toggle(s.TimestampNewlines, item); break;
    case ItemDarkBackground: ToggleDarkBackground(); break;
    case ItemTerminalSize: AskTerminalSize(); break;
    case ItemDefaultTerminalSize: OnDefaultTerminalSizeMenu(); break;
    case ItemTerminalFont: ChooseTerminalFont(); break;
    case ItemAutosaveCode: UploadClipboard(); break;
    case ItemPasteText: PasteToDevice(0); break;
    // The slow paste waits LineDelay milliseconds between lines; 0 sends them without a pause.
    case ItemPasteTextSlowly: PasteToDevice(s.LineDelay); break;
    case ItemCopyAll: CopyTerminalText(TextAll); break;
    case ItemCopyVisible: CopyTerminalText(TextVisible); break;
    case ItemCopyFromFirstVisible: CopyTerminalText(TextVisibleToEnd); break;
    case ItemSaveAllAs: SaveTerminalText(TextAll); break;
    case ItemSaveVisibleAs: SaveTerminalText(TextVisible); break;
    case ItemStartCapture: OnStartCapture(); break;
    case ItemEndCapture: OnEndCapture(); break;
    case ItemSendListingToEditor: OnSendListingToEditor(); break;
    case ItemSetTime:
        SendClockLines();
        FocusTerminal();
        break;
    case ItemSetRtc:
        SendRtcSetTime();
        FocusTerminal();
        break;
    case ItemClearLocalScreen:
        ClearTerminal(ControlTerminal);
        ResetTerminalColours();
        FocusTerminal();
        break;
    case ItemGoToEnd: ScrollToLiveEnd(); break;
    case ItemNew: SendAndFocus(QStringLiteral("NEW")); break;
    case ItemListAll: SendLine(QStringLiteral("LIST ALL")); break;
    case ItemOptionList: SendAndFocus(QStringLiteral("OPTION LIST")); break;
    case ItemFiles: SendAndFocus(QStringLiteral("FILES")); break;
    case ItemDriveFreeSpace: SendAndFocus(QStringLiteral("PRINT MM.INFO(FREE SPACE)")); break;
    case ItemRun:
        // The view jumps to the live end first, so the program's output is seen as it arrives.
        ScrollToLiveEnd();
        SendAndFocus(QStringLiteral("RUN"));
        break;
    case ItemCommandReturn: SendCommandLine(1); break;
    case ItemHistoryUp: RecallHistoryInto(true); break;
    case ItemHistoryDown: RecallHistoryInto(false); break;
    case ItemF10:
    case ItemShiftF10: OnFunctionKeyShortcut(item); break;
    case ItemAbout: OnAboutMenu(); break;
    case ItemHelp: OnHelpMenu(); break;
    case ItemCopyInfFiles: CopyInfFiles(); break;
    case ItemCopyLogData: CopyDebugLog(); break;
    case ItemSyntaxHints: ShowSyntaxHints(); break;
    // Items not handled here are ignored.
    default: break;
    }
}
