#pragma once
// The upload and download queues: a list of files turned into single
// transfers, one item per call, the next item on the transfer's end event.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

#include "link/link_owner.h"
#include "transfer/tftp.h"

struct Link;

struct TransferQueueState {
    QString UploadQueue;            // one item per line, each ended by LF
    int64_t UploadQueueIndex = 0;   // current item from 1; 0 after an abort
    int64_t UploadQueueMode = 0;    // 3 while the list is an archive's entries
    QString DownloadQueue;          // "name,size" lines, each ended by LF
    int64_t DownloadQueueIndex = 0;
    QString ArchivePath;            // the archive whose entries are queued
    int64_t ArchiveMaxEntrySize = 0;
    int EditAfterDownload = 0;      // 1 = what is fetched goes to the editor
    QString EditCopyPath;           // the PC copy made for the editor
    // The job number whose end event takes the next item (0: none). End
    // events of transfers the queue did not start leave the list alone.
    int UploadWaitJob = 0;
    int DownloadWaitJob = 0;
    // An XMODEM send under the 'discon directive: the link is closed when
    // its end event comes back to the queue.
    bool DisconnectAfterSend = false;
    // A TFTP send under the 'discon directive: the link is closed when the
    // end event of this job comes (0: none).
    int DisconnectAfterJob = 0;
    // The pacing of an upload item sent by TFTP, waited for after its end
    // event (0: none).
    int UploadPauseAfterEndMs = 0;
    // "Abort" came while the list's transfer ran: after its end event the
    // board gets its moment to leave XMODEM before the closing prompt step.
    bool UploadAbortedRunning = false;
    bool DownloadAbortedRunning = false;
    // A queue step waiting for its pacing timer or for the reply of its
    // prompt step: what it does then. A new call drops it.
    std::function<void()> UploadPaced;
    std::function<void()> DownloadPaced;
    // The end of a call waiting for the reply of its closing prompt step. A
    // new call first ends the one before.
    std::function<void()> UploadClosing;
    std::function<void()> DownloadClosing;
    // Each list holds the link from its first step to its end, its pauses
    // and the waits for its workers' end events included; the workers it
    // starts keep copies.
    LinkHold UploadHold;
    LinkHold DownloadHold;
};

TransferQueueState& Queues();

// Settings the queues read, as they are at the moment of reading.
struct QueueSettings {
    QString TextTypes = QStringLiteral("bas txt inc");
    int UseXmodemForDragDrop = 1;
    QString ThisLanIp;
};

// What the queues need from above: the file manager (when its window is
// open), the notice window and the settings. The shell fills these at
// start-up; the transfer seams default to the real transfers and tests
// replace them.
struct QueueHooks {
    Link* link = nullptr;
    std::function<QueueSettings()> Settings;
    std::function<void(const QString&)> StoreThisLanIp;  // the address a TFTP transfer settled on
    // The file manager. Without its window: no refreshes, TFTP off, the PC
    // folder is the settings' one.
    std::function<bool()> FileManagerOpen;
    std::function<void()> RefreshDeviceFileList;
    std::function<void()> RefreshPcFileList;
    std::function<bool()> TftpChosen;  // the "TFTP" box is shown and ticked
    std::function<QString()> PcFolder;
    std::function<QString()> FamilyName;  // the current family's Fname
    std::function<void()> CloseNotice;
    std::function<void()> Disconnect;
    std::function<void(const QString& path)> Firmware;  // TouchPortAt1200
    // A file fetched for editing: the companion editor starts on it.
    std::function<void(const QString& path)> OpenInEditor;
    std::function<void()> UploadProgram;                // UploadSource of Source().SourceText

    // Transfer seams. The XMODEM starters give the number of the job whose
    // end event will follow (0: none follows).
    std::function<bool(const QString& pcPath, const QString& boardName, int64_t blockLength, int* job)> XmodemUpload;
    std::function<bool(const QString& boardName, const QString& pcPath, int64_t size, int* job)> XmodemDownload;
    std::function<TftpOutcome(TftpEndpoint&, const QString& pcPath, const QString& boardName,
                              const std::optional<QByteArray>& block)>
        TftpPut;
    std::function<TftpOutcome(TftpEndpoint&, const QString& boardName, const QString& pcTarget)> TftpGet;
    // Posts an end event (EventXmodemUploadDone / EventXmodemDownloadDone)
    // carrying the job number; `ok` 1 when a fetched file arrived; `text`
    // the transfer's end in one line (TransferEndLine), "" for an item that
    // was not transferred.
    std::function<void(int event, int job, int ok, const QString& text)> PostEndEvent;
    // Sends the Tx line ending, and LineDelay later prints the reply; then
    // `then` runs (the rest of the queue call).
    std::function<void(std::function<void()> then)> PromptStep;
    // Pacing: arms the one-shot timer (TimerUploadPacing or
    // TimerDownloadPacing) whose tick calls OnQueueTimer, or removes it.
    // Without them a paced step runs at once.
    std::function<void(int timer, int ms)> ArmTimer;
    std::function<void(int timer)> RemoveTimer;
};
QueueHooks& QueueHooksOf();

// The name the lists hold the link under.
constexpr const char16_t* QueueJobName = u"a file transfer";

constexpr const char16_t* QueueNext = u"$$$next$$$";
constexpr const char16_t* QueueAbort = u"$$$abort$$$";

// The upload list for paths dropped on the program, each path whole: one
// holding a control character (an LF would split it into two items, the
// second read against the working folder) or that is not a full path is
// left out with a line. Empty when none is left.
QString DroppedFilesList(const QStringList& paths);

// text: a new list (items joined by LF) or "$$$next$$$" / "$$$abort$$$".
// listMode: 0 drops and hand-overs, 1 the file manager's ">>>", 3 archive
// entries (items are the entries' paths as the archive stores them, inside
// ArchivePath).
void RunUploadQueue(const QString& text, int listMode);
void RunDownloadQueue(const QString& text);
// treatment: 0 firmware, program or file; 1 firmware or file; 3 archive entry.
void ProcessTransferFile(const QString& item, int treatment);

// The main loop's side of the end events: the queue goes on only when the
// event carries the number of the job it is waiting for. A download for
// editing opens in the editor first when the file arrived (`fetched`).
void OnUploadEndEvent(int job);
void OnDownloadEndEvent(int job, bool fetched);
// The tick of a pacing timer: the waiting step of that queue goes on.
void OnQueueTimer(int timer);
// True while an upload item waits for its pacing before its transfer starts.
bool UploadQueueStarting();
// "Abort": the transfers the queues started stop now (XMODEM and TFTP
// workers see their abort flag), not only when the clean-up timer runs.
void StopQueueTransfers();
// Abort's clean-up: each transfer still running gets up to wait_ms to end.
// One that does not is given up on: it loses the link (it neither sends nor
// reads any more), and its list waits no more for its end event and gives
// the link back.
void EndQueueTransfers(int wait_ms);

// What one upload item came to (for the queue's next step).
enum class ItemOutcome {
    XmodemStarted,  // its end event will follow (job)
    XmodemReady,    // ready to go: `start` starts the XMODEM send
    TftpStarted,    // runs on a worker; its end event will follow (job)
    Skipped,        // refused or failed with a line; the queue goes on
    Stopped,        // nothing more can be sent: the list stops here
    Firmware,       // the firmware update started: the list stops here
    Program,        // a program upload started: the list stops here
};
struct ItemResult {
    ItemOutcome outcome = ItemOutcome::Skipped;
    int job = 0;
    int64_t bytes = -1;  // what was sent, when known
    std::function<ItemResult()> start{};  // XmodemReady: gives XmodemStarted or Stopped
};
// With `deferXmodem` an XMODEM send is only made ready (the queue starts it
// after its pacing); otherwise it starts at once.
ItemResult HandleTransferItem(const QString& item, int treatment, bool deferXmodem = false);
