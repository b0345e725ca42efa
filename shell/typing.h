#pragma once
// Typing to the board: the terminal canvas's keys, characters, clicks and
// wheel, the key buttons of the macro row, and the command line with its
// history, macros, escapes and paste. GUI thread only. One file per
// concern: typing_keys, typing_mouse, command_entry, macros, paste,
// clock_lines, upload_abort.
#include "platform/events.h"

// Events of the terminal canvas (control 33).
void OnTerminalCanvasEvent(const ShellEvent& e);
// Key buttons 162 "Tab", 163 "Esc", 166 "^C", 178 "^Z", 181 "Run"; 58 "Mouse".
void OnKeyButton(int control);
// F10 and Shift+F10 while the terminal has the focus (items 158, 161).
void OnFunctionKeyShortcut(int item);

// Command line (control 65) and its buttons.
void SendCommandLine(int withLineEnding);
void RecallHistoryInto(bool older);
void OnCommandLineFocus(bool focused);
void SendExpandedCommandLine();
// Macro buttons.
void SaveMacroFromCommandLine();
void SendMacro(int index);
// Starts sending the clipboard's lines; the rest goes out in steps of the
// paste timer (OnPasteStep), between turns of the event loop.
// A paste holds the link for its whole run; while another job holds it the
// paste is refused.
void PasteToDevice(int delay_ms);
void OnPasteStep();
// Drops what is left of a paste and the keys waiting for their replies,
// and gives their link back (shutdown).
void StopConsoleWork();
// The "Date$ = ..." and "Time$ = ..." lines (Shift+"Run", "Set Time").
void SendClockLines();
// "Set RTC".
void SendRtcSetTime();
// A command with the Tx line ending.
void SendLine(const QString& command);
// Stops the program upload through its abort flag (and a device check or a
// flash store that runs). True when a program upload was running: the key
// that asked has done its job, "Upload aborted" follows, and its own bytes,
// which the upload's hold would refuse, are not sent.
bool StopUpload();
