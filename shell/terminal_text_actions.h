#pragma once
// The terminal's text leaving the program from the window: the mouse
// selection, the copy and save items, the capture items and the listing
// handed to the companion editor.
#include <QString>

#include "platform/events.h"

// Canvas mouse events while the board has not asked for mouse reports.
void OnSelectionButtonDown(const ShellEvent& e);
void OnSelectionMouseMove(const ShellEvent& e);
void OnSelectionButtonUp();
// "Copy All" (1), "Copy Visible" (0), "Copy From first visible to end" (2).
void CopyTerminalText(int kind);
// "Save Visible As..." (0), "Save All As..." (1), the capture (2). Returns
// true when the text was written.
bool SaveTerminalText(int kind);
void OnStartCapture();
// Saves the capture; a cancelled dialog or a failed write keeps it going.
void OnEndCapture();
void OnSendListingToEditor();
// The receive pump's last step: a completed listing goes to the editor
// when it answers on its control port.
void ListingHandOverStep();

// The chosen path, with ".bas" or ".txt" added when it has no extension
// and the first or second pattern was chosen.
QString SavePathWithExtension(const QString& path, int filter);
// Text for a file: each character up to 255 as the byte of that code (what
// the board sent comes back unchanged), others in Windows-1252.
QByteArray TerminalTextBytes(const QString& text);
