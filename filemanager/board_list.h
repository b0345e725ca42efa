#pragma once
// The board side of the file manager: asking the board for its files or its
// program memory and flash slots, collecting the reply and showing it.
#include <QString>

#include <functional>

#include "filemanager/board_listing.h"

// The lists are read by a worker that owns the link's reader while it runs;
// the window goes on meanwhile and the list is shown when the worker is done.
// One list is read at a time. A list the board did not give whole (Abort, a
// lost link, a board that stopped answering, the size or time bound) is
// marked incomplete in the list and with a terminal line.

// Asks the board for the lines of the current view and shows them when they
// have come. Asked for while a list is read, it follows that one.
void RefreshDeviceFileList();
// Collects the reply to `command`, just sent; disposes of it by ListingMode
// (a program listing is saved, or handed to the editor when
// EditAfterDownload is set, without its echoed command and the prompt),
// then runs `then` on the GUI thread.
void CollectDeviceListing(const QString& command = {}, std::function<void()> then = {});
// A list or listing is being read.
bool BoardListBusy();
// "Abort": the reading ends within a second, the board is sent Ctrl+C and
// the list shows what came, marked incomplete.
void AbortBoardListing();
// Waits up to timeout_ms for the reading worker to end (its result is then
// in the event queue); true when none runs any more.
bool WaitForBoardListWorker(int timeout_ms);
// A board command, or the window closing, takes the link from a list being
// read: the reading is stopped (its worker gets a second) and dropped, and
// the list keeps the lines it showed.
void StopBoardListing();
// The bounds of a list read (size, time, silence); the defaults lie far above
// any real folder. Tests make them small.
void SetBoardListLimits(const ListingLimits& limits);
// Shows DeviceFileLines in the board list when the window exists.
void ShowDeviceFileList();
// A double click on the board list.
void ChangeDeviceDirectory();
void OnRefreshDeviceFiles();
void OnToggleFlashView();
