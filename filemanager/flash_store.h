#pragma once
// Storing a PC program into a flash slot or the library of the board.
#include <QString>

// slot -1: read the program and wait for a click on the board list;
// slot 0 or above: store the pending program there; slot -2: read the
// program and store it into the library.
void StoreToFlashOrLibrary(const QString& path, int slot);

// ">>>" in the program view: the notice, the copy question, then slot -1.
void OnCopyToFlash();
// ">Lib": the copy question, then slot -2; the board list is refreshed.
void OnLibraryStore();
// A click on the board list: stores a pending program into the clicked line.
void OnDeviceListClickForStore(int index);
// Forgets a pending store: the view changed, the window closed or the link
// went down, and the list that was to be picked from is gone.
void CancelFlashStore();
