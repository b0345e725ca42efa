#pragma once
// Storing a PC program into a flash slot or the library of the board. A
// worker types the program in and gives the store command; the window goes
// on meanwhile, and the file manager's "Abort" (or Esc, Ctrl+Z) ends it.
#include <QString>

#include <functional>

// slot -1: read the program and wait for a click on the board list;
// slot 0 or above: store the pending program there; slot -2: read the
// program and store it into the library. `then` runs on the GUI thread when
// the store has ended (at once when nothing went to the board).
void StoreToFlashOrLibrary(const QString& path, int slot, std::function<void()> then = {});
// A store's worker is under way.
bool FlashStoreBusy();
// Abort: the typing stops (Ctrl+C leaves AUTOSAVE) and nothing is stored.
void AbortFlashStore();
// Tests: waits up to timeout_ms for the worker; true when none runs.
bool WaitForFlashStoreWorker(int timeout_ms);
// Shutdown: the store ends without a word, given up after wait_ms.
void StopFlashStore(int wait_ms);

// ">>>" in the program view: the notice, the copy question, then slot -1.
void OnCopyToFlash();
// ">Lib": the copy question, then slot -2; the board list is refreshed.
void OnLibraryStore();
// A click on the board list: stores a pending program into the clicked line.
void OnDeviceListClickForStore(int index);
// Forgets a pending store: the view changed, the window closed or the link
// went down, and the list that was to be picked from is gone.
void CancelFlashStore();
