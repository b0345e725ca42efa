#pragma once
// The file manager window: opening and closing it, the PC side (its list,
// folder field and folder picker) and the PC-side buttons.
#include <QString>

#include <vector>

#include "platform/events.h"
#include "platform/gui/file_list.h"

// Opens the window once the board's opening steps and its list are done,
// which a worker waits for; asked for again meanwhile it does nothing more.
void OpenFileManager();
// Mode > File Manager, before what precedes OpenFileManager (the device
// check): the opening has begun, waiting for `what`.
void BeginFileManagerOpening(const QString& what);
// Until the window of an opening is there, a notice says what the opening
// waits for ("Opening the file manager: waiting for the board to answer the
// clock line..."): the board may take seconds, and nothing else shows. It
// does not cover another notice, and goes when the window opens or the
// opening is dropped. Does nothing while no opening is under way.
void SayFileManagerOpeningWaits(const QString& what);
// An opening is under way (the window is not open yet).
bool FileManagerOpening();
// Closes the window; its own work on the board stops, and then the closing
// command (PicoMite VGA's MODE 2) waits its turn for the link.
void CloseFileManager();
// Shutdown, once every job was asked to stop, each has left the board and
// the link is free (LinkOwner::FreeAll): closes the window and sends the
// closing command, also one that waited for a stopped job, waiting up to
// wait_ms for it (StopBoardJobs), without the event loop.
void FinishFileManager(int wait_ms);
// Reloads the PC list when the window exists.
void RefreshPcFileList();
void AddRecentFolder(const QString& folder);
void OpenFolderPicker();
void OnEditPcFile();
void OnNewPcFolder();
void DeletePcFiles();

// Window 195 was moved or resized: its place, the splitter and the rows.
void OnFileManagerMoved();
// The user dragged the splitter: the rows follow it.
void OnFileSplitterMoved();
// The events of the file manager window (195) and the folder picker (218).
void OnFileManagerEvent(const ShellEvent& e);

// Selections for the buttons, in list order.
std::vector<FileListItem> SelectedPcItems();
// The folder the PC list shows (PcFolder while the window is closed), "/" at the end.
QString PcListFolder();
std::vector<int> SelectedDeviceRows();
void DeselectDeviceList();
// Suspends (false) and resumes (true) the drawing of the PC list.
void SetPcListRedraw(bool on);

// True, with a terminal line naming the job, while any job holds the link
// but the one the GUI thread acts for (code that acts for the holder is let
// through): the board-side buttons then send nothing.
bool RefuseWhileAnotherJobHoldsLink();
// The same without the line.
bool AnotherJobHoldsLink();
// The line for a job refused because another holds the link.
QString LinkRefusalLine();

// The status line at the foot of the window: what the board is being asked,
// its answer, and the program's own terminal lines, which the window covers.
// A line with nothing to read leaves it as it is. Does nothing off the GUI
// thread and while the window is closed, except while it opens: the window
// then opens with the last of them (what its list came to).
void ShowFileManagerStatus(const QString& text);
// What happened while the window covers the terminal and must not be missed:
// the end of a transfer (OK or failed, and why) and a change of the link.
// It stays in the status line, above the lines that follow, until the user's
// next button (ClearFileManagerOutcomes); the last two are kept.
void ShowFileManagerOutcome(const QString& text);
void ClearFileManagerOutcomes();
// The status line's text: a terminal line without its escape sequences and
// control characters, trimmed.
QString FileManagerStatusText(const QString& line);
