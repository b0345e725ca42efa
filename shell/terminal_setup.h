#pragma once
// The terminal inside the main window: its settings from the settings file,
// its canvas and its hooks to the window's controls, and what the settings
// file keeps of it at exit.
#include "terminal/terminal_settings.h"

struct Settings;

TerminalSettings TerminalSettingsFrom(const Settings& s);
// Creates the terminal from the settings and tells the main window how to
// make its canvas. Call before CreateMainWindow.
void SetUpTerminal();
// The settings that may change while the terminal runs (word wrap, line
// endings, time stamps, resize, colours, ...) into the running terminal.
// Size and font keep their own paths (SetTerminalSize, SetTerminalFont).
void TerminalSettingsChanged();
// The terminal's size and font back into the settings.
void StoreTerminalInSettings();
