#pragma once
// The program upload's front end: a program text from a file, a drop or the
// clipboard, its first-line directive, the board prepared (break, family,
// PIN, NEW, clock), then the upload thread or, for an ATTiny85, the program
// written byte by byte; the encode flow for an 'encode line; the end of an
// upload and RUN after it; the flash store's AutosaveUpload. GUI thread only,
// but for AutosaveUpload's worker half.
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

#include "link/device_spec.h"

struct Link;

// Settings the upload reads, as they are at the moment of reading.
struct UploadSettings {
    int LineDelay = 120;
    int UseLineDelayOnAutosave = 0;
    int RemoveIndentsOnLoad = 0;
    int AutosaveEndDelay = 1500;
    int Attiny85CharDelay = 2;
    QString TxLineEnding = QStringLiteral("\r\n");
    QString RxLineEnding = QStringLiteral("\r\n");
    QString EncodePassphrase;
    QString DataFolder;
    QString TextTypes;
};

// A family row's upload columns.
struct FamilyEnds {
    QString autostart;
    QString autoend;
};

// What the upload needs of the main window, the settings and the link glue;
// the shell fills these once at start-up.
struct UploadHooks {
    Link* link = nullptr;
    std::function<UploadSettings()> Settings;
    std::function<DeviceSpecState&()> SpecState;
    std::function<QString()> DeviceFamilyText;             // "Connected device" box
    std::function<void(const QString&)> SelectDeviceFamily;
    std::function<QString()> DeviceSpecText;               // device-specification box
    std::function<bool()> OverrideChecked;                 // "Override" box
    std::function<QString()> IncomingFilePath;
    // ParseDeviceSpec with apply 0 and the control work it asks for; the
    // parsed text ("" without a directive).
    std::function<QString(const QString& text, const CrunchFunction& crunch)> ApplySpecLine;
    // Opens the link for the upload, keeping what the directive set; `done`
    // runs on the GUI thread once the connect has ended.
    std::function<void(std::function<void()> done)> Connect;
    std::function<void()> Disconnect;
    std::function<void(const QString&)> ApplyPortSpeed;
    std::function<QString()> Comport;
    std::function<void(const QString&)> SetComport;
    // The device check: whether it runs for this upload, and on the GUI
    // thread the board's reply to "PRINT MM.DEVICE$" taken onto the family.
    // The upload's worker asks the board.
    std::function<bool()> DeviceCheckRuns;
    std::function<void(const QString& reply)> ApplyDeviceCheck;
    std::function<void(bool shown)> ShowProgressText;
    std::function<void(const QString& text, int ms, bool withAbort)> ShowNotice;
    std::function<void(const QString&)> SetNoticeText;
    std::function<void()> BringMainWindowToFront;
    std::function<void()> FocusTerminal;
    std::function<void(int ms)> ArmRunTimer;               // TimerRunAfterUpload
    std::function<std::optional<FamilyEnds>(const QString& family)> FamilyRow;
    // A .uf2 file: restart the board into its bootloader and copy it there.
    std::function<void(const QString& path)> Firmware;
};

UploadHooks& UploadHooksOf();

// The program text the front end works on.
struct SourceState {
    QString SourceText;
    int SourceIsPasted = 0;
    QString SourceFilePath;
};
SourceState& Source();

void UploadSource();
// The whole file as text (UTF-8 when it is valid UTF-8, else the ANSI code
// page); "File read failed!!" and an empty text when it cannot be read.
QString ReadTextFile(const QString& path);
// The same reading without a message and without touching Source():
// nothing (and why) when it is no regular file, too large or unreadable.
std::optional<QString> ReadProgramFile(const QString& path, QString* why = nullptr);
// Whether an EventUploadDone's number is the upload that runs now. The end of
// an earlier run, handled after the next one began, must change nothing: it
// would collect the new worker, take Abort from it and arm RUN within it.
bool IsCurrentUploadEnd(int number);
// The current upload's EventUploadDone (its type an UploadEnd, its data the
// time taken, its text why it failed): time taken, and RUN after the end
// delay unless told not to (the link stays the upload's until RUN went);
// only a program the board confirmed is run.
void OnAutosaveFinished(int end, int elapsedMs, const QString& why);
// TimerRunAfterUpload, after the timer was removed.
void RunAfterUpload();
// Shutdown: a RUN still waiting for its delay is not sent, and the link it
// kept is given back.
void DropRunAfterUpload();
// The flash and library store's upload with the current family's own start
// command and end key: made ready on the GUI thread, typed in by the
// store's worker.
struct AutosaveJob {
    QString program;
    QString autostart;   // the family's start command
    QString terminator;  // its end key and the Tx line ending
    QString tx;          // the Tx line ending
    int lineDelay = 120;
};
// GUI thread: nothing (with a line) for an empty text, no link or no family
// row for the "Connected device" box.
std::optional<AutosaveJob> PrepareAutosaveUpload(const QString& text);
// On the thread that owns the link's reader (the store's worker). True only
// when the board said it saved the program; false (with a line) for a
// refused start command, a board that stopped answering, no "Saved", or
// *abort (Ctrl+C leaves AUTOSAVE, " Upload aborted "), so that nothing is
// stored after it. Its lines and the notice's count reach the window
// through the event queue.
bool AutosaveUpload(Link& link, const AutosaveJob& job, const std::atomic<int>* abort);
// A file from the command line or the companion editor: firmware or a program.
void LoadFileForDevice(const QString& path);

// What a file handed over by a second instance becomes.
enum class HandOverKind { Firmware, Program, SendFile };
HandOverKind ClassifyHandOver(const QString& path, const QString& textTypes);
