#pragma once
// Numbers of the file manager's windows and controls.

// Windows.
constexpr int WindowFileManager = 195;
constexpr int WindowFolderPicker = 218;

// Controls of the file manager window.
constexpr int ControlPcList = 196;        // the PC's folder: folders and files, multi-select
constexpr int ControlDeviceList = 197;    // the board's lines, extended multi-select
constexpr int ControlFileSplitter = 198;  // holds the two lists side by side
constexpr int ControlPcButtons = 200;     // container of the PC-side buttons
constexpr int ControlDeviceButtons = 201; // container of the board-side buttons
constexpr int ControlCopyToDevice = 202;  // ">>>"
constexpr int ControlCopyToPc = 203;      // "<<<"
constexpr int ControlDeviceDelete = 204;  // "Del" (board)
constexpr int ControlDeviceNewFolder = 205;
constexpr int ControlPcDelete = 206;      // "Del" (PC)
constexpr int ControlPcNewFolder = 207;
constexpr int ControlFlashView = 208;     // "Memory" / "drives" / "memory"
constexpr int ControlDriveA = 210;
constexpr int ControlDriveB = 211;
constexpr int ControlCopyAToB = 212;
constexpr int ControlCopyBToA = 213;
constexpr int ControlDeviceLoad = 214;
constexpr int ControlDeviceRefresh = 216;
constexpr int ControlAbortTransfer = 217;
constexpr int ControlPcFolder = 219;      // read-only folder field; focus opens the picker
constexpr int ControlChangeFolder = 220;  // always hidden
constexpr int ControlFolderPickerList = 221;
constexpr int ControlFamilyLabel = 222;
constexpr int ControlPcEdit = 223;
constexpr int ControlDeviceEdit = 224;
constexpr int ControlTftp = 226;
constexpr int ControlLibraryStore = 227;  // ">Lib"
constexpr int ControlSendArchive = 228;   // "Zip>"
constexpr int ControlFileStatus = 290;    // the status line at the window's foot

// Keyboard shortcuts of the file manager window (menu item numbers): the Del
// key after a click on the PC list or on the board list.
constexpr int ShortcutDeletePcFiles = 209;
constexpr int ShortcutDeleteDeviceFiles = 215;
// F1: the file manager's help page.
constexpr int ShortcutFileManagerHelp = 199;
// Keys of the folder picker (window 218): Escape closes it as "Cancel" does,
// Return (or Enter) takes the highlighted entry as a click does.
constexpr int ShortcutPickerCancel = 291;
constexpr int ShortcutPickerTake = 292;
