#pragma once
#include "terminal/terminal_ids.h"  // the canvas, its frame, scroll bar and size text
// Numbers of the main window's controls, and of the controls of the shell's
// small windows (notice, help viewer, syntax hints). Windows, timers and
// posted events are in shell_ids.h; menu items in main_menu.h.
#include <cstdint>

// Fonts.
constexpr int FontDefault = 70;  // "Courier New" 8, every control
constexpr int FontCommand = 71;  // "Courier New" at the terminal font size
constexpr int FontDefaultPoints = 8;
inline constexpr char16_t kControlFontFace[] = u"Courier New";

// Toolbar rows, top to bottom; the k-th character of "Lines to show"
// (k = 1..6) shows row ControlPresetRow + k - 1.
constexpr int ControlPresetRow = 252;
constexpr int ControlConnectionRow = 253;
constexpr int ControlSpecRow = 254;
constexpr int ControlMacroRow = 255;
constexpr int ControlCommandRow = 256;
constexpr int ControlStatusRow = 257;
constexpr int ToolbarRowCount = 6;

// Window-level controls.
constexpr int ControlTabCatcher = 80;

// Row 252: preset buttons.
constexpr int ControlFirstPresetButton = 111;
constexpr int PresetButtonCount = 12;

// Row 253: connection.
constexpr int ControlDeviceType = 52;
constexpr int ControlSerialPort = 48;
constexpr int ControlBaud = 51;
constexpr int ControlIpAddress = 50;
constexpr int ControlSpecOptions = 57;
constexpr int ControlDetectDevice = 60;
constexpr int ControlMouse = 58;
constexpr int ControlSavePreset = 56;
constexpr int ControlRowConnect = 77;
constexpr int ControlRowDisconnect = 78;

// Row 254: device specification.
constexpr int ControlNickname = 54;
constexpr int ControlDeviceSpec = 55;
constexpr int ControlSpecConnect = 75;
constexpr int ControlSpecDisconnect = 76;
constexpr int ControlOverride = 59;

// Row 255: macros and keys.
constexpr int ControlFirstMacroButton = 94;
constexpr int MacroButtonCount = 10;
constexpr int ControlKeyTab = 162;
constexpr int ControlKeyEsc = 163;
constexpr int ControlKeyCtrlC = 166;
constexpr int ControlKeyCtrlZ = 178;
constexpr int ControlClearScreen = 179;
constexpr int ControlScrollToEnd = 180;
constexpr int ControlKeyRun = 181;

// Row 256: command line.
constexpr int ControlCommandLine = 65;
constexpr int ControlClearCommand = 69;
constexpr int ControlHistoryOlder = 186;
constexpr int ControlHistoryNewer = 187;
constexpr int ControlSend = 66;
constexpr int ControlSendCr = 67;
constexpr int ControlExpand = 68;
constexpr int ControlSaveMacro = 93;

// Row 257: status.
constexpr int ControlModeText = 261;
constexpr int ControlProgressText = 46;

// Geometry, in 96-DPI units.
constexpr int PresetRowWidthUnits = 810;
constexpr int RowHeight = 25;
constexpr int RowX = 5;
constexpr int FirstRowY = 5;
constexpr int ScrollbarWidth = 18;

// Colours, 0xBBGGRR.
constexpr int64_t ColourRowConnected = 0x98FF98;     // RGB 152, 255, 152
constexpr int64_t ColourRowDisconnected = 0xAFAFFF;  // RGB 255, 175, 175
constexpr int64_t ColourFrameFocused = 0xFFC27F;     // RGB 127, 194, 255
constexpr int64_t ColourFrameUnfocused = 0xF0F0F0;
constexpr int64_t ColourWhite = 0xFFFFFF;

// Notice window 229.
constexpr int ControlNoticeText = 231;
constexpr int ControlNoticeAbort = 232;

// Help viewer window 189.
constexpr int ControlHelpBrowser = 190;
constexpr int ControlHelpEditorButton = 191;
constexpr int ControlHelpSyntaxButton = 192;
constexpr int ControlHelpBack = 193;
constexpr int ControlHelpForward = 194;

// Syntax-hint window 233.
constexpr int ControlHintList = 234;
