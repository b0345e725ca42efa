#pragma once
// What the file manager's board-side buttons send, worked out from the board
// list's lines and the selection: the commands in order, how each one goes
// out, the pauses between them and the lines for names that may not go into
// a command. Pure: no link, no window, no clock.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

#include "filemanager/board_listing.h"
#include "platform/archive.h"

struct BoardStep {
    enum Kind {
        Send,            // SendString: the command and the line ending, no reply read
        SendAndPrint,    // SendCommand with the default wait; the reply printed
        SendAndDrop,     // SendCommand with the default wait; the reply dropped
        SendPrintError,  // SendCommand with the default wait; the reply printed only when it holds "error : "
        Wait,            // a pause of `ms`
        Note,            // a local line for the terminal
    };
    Kind kind = Wait;
    QString text;  // the command without its line ending, or the line to print
    int ms = 0;

    bool operator==(const BoardStep&) const = default;
};
using BoardPlan = std::vector<BoardStep>;

// The board list as a button sees it: its lines, the selected rows in list
// order, which view it shows and what the current family says of names.
struct BoardSelection {
    QStringList lines;     // DeviceFileLines
    QList<int> selected;   // selected rows, ascending
    bool flashView = false;
    ListingFamily family;

    int first() const { return selected.isEmpty() ? -1 : selected.first(); }
};

// The command word and a quoted name, or a Note naming the refused item.
// `command` holds one "%1" for the quoted name (it may appear twice).
// `wildcards`: the command takes "*" and "?" as wildcards (KILL, COPY,
// LOAD), so a name holding one is refused too.
BoardStep QuotedCommand(BoardStep::Kind kind, const QString& command, const QString& name, bool wildcards = false);

// "Load", "Del" and "<<<" act only on a name that is the board's own and a
// plain file name in the folder shown: a line whose name starts or ends with
// a blank (the rules trim it), or a name holding "/", "\\", a control
// character, or "." or "..", is left out with a Note saying why.

// "Load": LOAD with the first selected line's listing name (file view only:
// the program view's lines name no file).
BoardPlan PlanLoad(const BoardSelection& s);
// "copy to B:" / "Copy to A:": one COPY per selected line that names something.
BoardPlan PlanCopyBetweenDrives(const BoardSelection& s, bool aToB);
// "A:" / "B:": the DRIVE command with its pause (after it for A:, before it for B:).
BoardPlan PlanDriveSwitch(bool driveA);
// "New folder" once the user named it: mkdir, the settling pauses and a prompt.
BoardPlan PlanNewFolder(const QString& name);
// "Del" after the user said Yes: the erase or the rmdir/kill commands of the
// selection and the closing prompt whose error, if any, is printed. A
// selected line that gives nothing to delete gets a Note saying why.
BoardPlan PlanDelete(const BoardSelection& s);

// "<<<" and "Edit" in the program view: the listing command for the first
// selected item ("list all", "flash list k", "LIBRARY LIST ALL"); empty when
// nothing is to be listed.
QString ProgramListingCommand(const BoardSelection& s);

// "<<<" and "Edit" in the file view: the download queue's lines
// ("name,size" and LF each) and a line for every other selected line but
// "..", saying why it is left out. A name is taken only when it can go into
// a board command and, joined to the PC folder (after "copy_" for "Edit"),
// names a file right inside it; a size the listing does not show as a number
// goes as an empty field (unknown).
struct DownloadPlan {
    QString list;
    int count = 0;
    QStringList notes;
};
DownloadPlan PlanDownloads(const BoardSelection& s, bool edit = false);

// ">>>" in the file view: the PC files chosen (folders are skipped) as the
// upload queue's lines, their count and a line per refused name.
struct PcItem {
    QString name;
    bool isFile = false;
};
struct UploadPlan {
    QString list;
    int count = 0;
    QStringList notes;
};
UploadPlan PlanUploads(const QString& pcFolder, const std::vector<PcItem>& selected);

// "Zip>": the board folders the archive's entries need (parents first, each
// once, a settling pause after each), the entries to queue (their paths as
// stored, LF each), the room one extraction needs and a line per entry left out.
struct ArchiveUploadPlan {
    BoardPlan folderSteps;
    QStringList folders;  // the folders made, in order
    QString list;
    int64_t largest = 0;
    QStringList notes;
};
ArchiveUploadPlan PlanArchiveUpload(const std::vector<ArchiveEntryInfo>& entries);

// The pauses of the buttons, in milliseconds.
constexpr int DriveSwitchPauseMs = 500;
constexpr int NewFolderSettleMs = 1200;
constexpr int NewFolderPromptPauseMs = 1000;
constexpr int FlashErasePauseMs = 800;
constexpr int DeleteEachPauseMs = 20;
constexpr int DeleteBeforePromptMs = 200;
constexpr int DeleteAfterPromptMs = 1000;
constexpr int ArchiveFolderPauseMs = 100;
constexpr int CopyToPcRefreshPauseMs = 1000;
constexpr int ArchiveRefreshPauseMs = 200;
