#pragma once
// What the main loop does for each menu and shortcut item of window 0.
void OnMainMenuItem(int item);
// Help menu "Copy INF files": both settings files to places the user picks.
void CopyInfFiles();
