#pragma once
// The file manager inside the running program: its settings and hooks.

// Start-up: points the file manager at the program's settings and fills its hooks.
void FileManagerStartup();
// VT mode 0, with the Mode menu's mark and the mode text.
void LeaveFileManagerMode();
