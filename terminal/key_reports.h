#pragma once
// What the terminal canvas sends to the board for keys, characters, mouse
// clicks and wheel turns. Pure: the canvas and the event loop pass in the
// key, the settings and the geometry and send the bytes returned.
#include <QByteArray>
#include <QString>
#include <Qt>

#include <cstdint>

// Windows virtual-key numbers: the key-down rule is written against these,
// so a Qt key is translated once (KeyToWindowsKey) and compared here.
constexpr int WinKeyBack = 8;
constexpr int WinKeyTab = 9;
constexpr int WinKeyReturn = 13;
constexpr int WinKeyEscape = 27;
constexpr int WinKeyPageUp = 33;
constexpr int WinKeyPageDown = 34;
constexpr int WinKeyEnd = 35;
constexpr int WinKeyHome = 36;
constexpr int WinKeyLeft = 37;
constexpr int WinKeyUp = 38;
constexpr int WinKeyRight = 39;
constexpr int WinKeyDown = 40;
constexpr int WinKeyInsert = 45;
constexpr int WinKeyDelete = 46;
constexpr int WinKeyA = 65;
constexpr int WinKeyZ = 90;
constexpr int WinKeyF1 = 112;
constexpr int WinKeyF10 = 121;
constexpr int WinKeyF12 = 123;

// Modifier bits as the canvas reports them; several held give their sum.
constexpr int ModShift = 1;
constexpr int ModAlt = 2;
constexpr int ModCtrl = 4;

// SendFunctionKey numbers: F1 is 11, F12 is 22 (the key-down rule passes
// the virtual-key number less this).
constexpr int FunctionKeyOffset = 101;
constexpr int FunctionKeyFirst = 11;
constexpr int FunctionKeyLast = 22;

constexpr char KeyEsc = '\x1b';
constexpr char KeyCtrlC = 3;
constexpr char KeyCtrlZ = 26;

// Shortcut items 158 (F10) and 161 (Shift+F10) send these whatever the
// function-key settings.
constexpr const char* F10Sequence = "\x1b[21~";
constexpr const char* ShiftF10Sequence = "\x1b[34~";

// The Windows key number of a Qt key, 0 for keys the terminal ignores.
int KeyToWindowsKey(int qtKey);
// Qt modifiers as the canvas's sum of 1 Shift, 2 Alt, 4 Ctrl.
int ModifiersFromQt(Qt::KeyboardModifiers modifiers);

struct KeyOptions {
    int Vt100FunctionKeys = 0;   // "VT100 Function keys"
    int XtermFunctionKeys = 0;   // "XTERM Function keys"
    QString TxLineEnding = QStringLiteral("\r\n");
};

// What one key-down sends.
struct KeyReport {
    QByteArray bytes;            // empty: nothing is sent
    bool withReply = false;      // sent with SendCommandAndPrint (Esc) instead of SendString
    bool abortUpload = false;    // Esc, Ctrl+C and Ctrl+Z stop a running upload (its abort flag, first)
};

// The key-down rule: windowsKey from KeyToWindowsKey, modifiers as the
// canvas reports them.
KeyReport KeyDownReport(int windowsKey, int modifiers, const KeyOptions& options);

// SendFunctionKey(n), n = 11 (F1) to 22 (F12): the sequence for the
// modifiers (Shift counts only when alone). Empty for Shift+F11/F12 without
// the XTERM setting and for n outside 11..22.
QByteArray FunctionKeySequence(int n, int modifiers, const KeyOptions& options);

// The characters a Qt key event types (the canvas's character events):
// every code above 31 as its low byte. Keys with their own key-down report
// (cursor, editing, function keys, BS, Tab, Return, Esc) and keys held with
// Ctrl or Alt type nothing, so Delete's DEL or Ctrl+A's 0x01 never doubles
// the key-down report.
QByteArray CharacterReport(int qtKey, int modifiers, const QString& text);

// SendMouseReport: ESC [ M, a blank (left press) and the cell under the
// mouse as 32 + column and 32 + row (each at least 33, low 8 bits).
QByteArray MouseReport(int x, int y, int ClickXShift, int ClickYShift, int CharWidth, int LineHeight);

// What OnTerminalWheel does with one wheel event.
struct WheelAction {
    QByteArray bytes;            // cursor keys for the board (reporting on)
    int scrollPosition = -1;     // new scroll-bar position, -1 to leave the view
};

// notches > 0 for a turn away from the user. With MouseReportingOn exactly 1
// the wheel sends cursor up/down; otherwise it moves the scroll-back view
// from scrollPosition.
WheelAction OnTerminalWheel(int notches, int MouseReportingOn, int MouseScrollRate, int scrollPosition,
                            int ScrollBackBuffer);
