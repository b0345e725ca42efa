#pragma once
// What the file manager needs from the rest of the program, filled once by
// the shell at start-up, and the device family it works with.
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

#include "filemanager/board_listing.h"

// What the file manager reads of the current device family.
struct FileManagerFamily {
    QString Fname;
    int64_t drives = 0;   // 0 no file system, 1 one drive, 2 drives A: and B:
    QString filesCMD;     // "files", "ls" or empty
    int64_t flash = 0;    // 1 = flash slots and library
    int64_t fnstart = 0;  // column of a file name in a listing; 0 = first word

    ListingFamily listing() const { return {filesCMD, fnstart, flash}; }
};

struct FileManagerHooks {
    // The "Connected device" box's text, and the family row it names
    // (compared ignoring case); nothing when no row matches.
    std::function<QString()> DeviceFamilyText;
    std::function<std::optional<FileManagerFamily>(const QString& name)> FindFamily;
    // Opens the link with the current settings; a failure leaves an unplugged
    // board awaited (not the user's own "Connect"). `done` runs on the GUI
    // thread once the connect has ended.
    std::function<void(std::function<void()> done)> Connect;
    // The notice window, and the text it shows ("" while none is open).
    std::function<void(const QString& text, int ms, bool withAbort)> ShowNotice;
    std::function<void()> CloseNotice;
    std::function<QString()> NoticeText;
    // "Abort": arms the clean-up that stops XMODEM threads still running
    // a few seconds later.
    std::function<void()> StartAbortCleanup;
    // "<<<": arms the one-shot timer whose tick calls OnCopyToPcTimer
    // (CopyToPcRefreshPauseMs); without it that runs at once.
    std::function<void()> StartPcListRefresh;
    // The companion editor's own control port ("Tarvex control port").
    std::function<int()> EditorControlPort;
    // VT mode 0: the Mode menu's mark and the mode text follow.
    std::function<void()> LeaveFileManagerMode;
    // Shows the file manager's help page (F1).
    std::function<void()> ShowHelp;
    // Where the window opens, given the place it was last at (outer x and y,
    // inner width and height): clear of the main window's toolbars.
    std::function<QRect(const QRect& wanted)> PlaceWindow;
};

FileManagerHooks& FileManagerHooksOf();

// The companion editor: "Tarvex" in the program's folder when it is there,
// else the bare name (looked up on PATH); and the folder it starts in.
QString CompanionEditorProgram();
QString ProgramFolder();
// The terminal line for an editor that could not be started: the program
// tried and where it has to be.
QString EditorNotStartedLine();

// The family of the "Connected device" box, or, when no row matches, a board
// with one drive listed by "files" with names as the first word (the safest
// reading of an unknown board: no flash commands, no drive switching).
FileManagerFamily FindCurrentFamily();
// The family the last opening or refresh made current.
const FileManagerFamily& CurrentFamily();
// Makes the family of the "Connected device" box current again.
const FileManagerFamily& MakeCurrentFamily();
