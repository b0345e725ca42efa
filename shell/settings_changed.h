#pragma once
// Telling the running link and terminal that settings changed. The settings
// themselves have one owner (AppSettings); the link reads its part in place
// and the worker-thread copies and the terminal's values are refreshed here.

// Call after any setting the link or the terminal uses was changed (a Setup
// menu item, a device-specification line, a preset, the port boxes).
void SettingsChanged();
