#pragma once
// The program's start-up after the single-instance check, and its shutdown.
// ApplicationMain runs them around the event loop; tests run them around
// their own steps to drive the whole program in-process.

// The version, the VT mode names and the program folder.
void SetProcessDefaults();
// Reads the settings (from AppSettings().DataFolder), builds the main window
// with its menus and terminal, opens the link's side of things, restores the
// last device, prints the banner and installs the dispatch.
void StartProgram();
// "Bye", the settings file, the workers, the link, the windows.
void StopProgram();
