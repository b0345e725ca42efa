#pragma once
// The board side of the file manager: asking the board for its files or its
// program memory and flash slots, collecting the reply and showing it.
#include <QString>

#include <atomic>
#include <functional>

#include "filemanager/board_command_plan.h"
#include "filemanager/board_listing.h"

struct Link;

// The name the file manager's board jobs hold the link under.
constexpr const char16_t* BoardJobName = u"the file manager's work on the board";

// The lists are read by a worker that owns the link's reader while it runs;
// the window goes on meanwhile and the list is shown when the worker is done.
// One list is read at a time. A list the board did not give whole (Abort, a
// lost link, a board that stopped answering, the size or time bound) is
// marked incomplete in the list and with a terminal line.
//
// The same worker sends the board-side buttons' commands with their pauses
// and the opening's commands, one job at a time: a job asked for while one
// runs follows it, except that a button's commands take the link from a list
// being read. The window never waits on the board meanwhile.

// Work for the worker: it owns the link's reader while it runs and gives up
// early when *abort is set.
using BoardWork = std::function<void(Link& link, const std::atomic<int>& abort)>;
// Runs `work` on the worker when the jobs before it are done, then `then` on
// the GUI thread. `closing`: the window's closing command, which a shutdown
// still sends (StopBoardJobs) after stopping what runs before it.
void RunBoardWork(BoardWork work, std::function<void()> then = {}, bool closing = false);
// Runs a button's commands (replies printed as the plan says, in order with
// its notes) on the worker, taking the link from a list being read; `then`
// runs on the GUI thread with true when every step went out, false when
// Abort stopped them ("The board commands were stopped by Abort") or a file
// transfer or a flash store held the link (a line says so; nothing was sent).
void RunBoardCommands(BoardPlan plan, std::function<void(bool done)> then = {});
// Runs `call` on the GUI thread once no button's commands are being sent: at
// once, stopping a list being read (a button's own use of the link), or
// after the commands. A transfer's start may give `cancelled`: Abort then
// drops the call while it waits, and runs `cancelled` in its place.
void WhenBoardLinkFree(std::function<void()> call, std::function<void()> cancelled = {});
// Abort: the calls waiting for the link or in WhenBoardLinkFree with a
// `cancelled` are dropped, each saying so through it.
void CancelWaitingTransfers();
// From a worker: a line for the terminal, printed on the GUI thread in order.
void PostTerminalLine(const QString& line);

// Asks the board for the lines of the current view and shows them when they
// have come. Asked for while a list is read, it follows that one.
void RefreshDeviceFileList();
// The refresh of the opening: `first` runs on the worker before the refresh's
// own commands, `afterMs` is a pause after the list came, and `then` runs on
// the GUI thread when it is over (also when no list could be asked for).
void RefreshDeviceFileListThen(BoardWork first, int afterMs, std::function<void()> then);
// Collects the reply to `command`, just sent; disposes of it by ListingMode
// (a program listing is saved, or handed to the editor when
// EditAfterDownload is set, without its echoed command and the prompt),
// then runs `then` on the GUI thread.
void CollectDeviceListing(const QString& command = {}, std::function<void()> then = {});
// A list or listing is being read, or a job of the worker runs or waits.
bool BoardListBusy();
// A button's commands (or the opening's) are being sent, or a job waits to
// follow what the worker does: something will use the link, which a list
// being read would give up.
bool BoardCommandsPending();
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
// Shutdown: whatever the worker does (a button's commands too) is stopped
// and given up to wait_ms; the jobs still waiting are dropped, except the
// window's closing command, which is then sent and waited for the same way
// (with `closingToo` false it is kept for a later call).
void StopBoardJobs(int wait_ms, bool closingToo = true);
// The bounds of a list read (size, time, silence); the defaults lie far above
// any real folder. Tests make them small.
void SetBoardListLimits(const ListingLimits& limits);
// Shows DeviceFileLines in the board list when the window exists.
void ShowDeviceFileList();
// A double click on the board list.
void ChangeDeviceDirectory();
void OnRefreshDeviceFiles();
void OnToggleFlashView();
