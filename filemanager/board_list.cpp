// The board list of the file manager: asking the board for its files or its
// program memory and flash slots, collecting the reply in a worker that reads
// the link as the bytes arrive (the window goes on meanwhile), and showing it.
#include "filemanager/board_list.h"
#include "filemanager/board_worker.h"
#include "filemanager/listing_handoff.h"

#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "filemanager/board_listing.h"
#include "filemanager/file_manager.h"
#include "filemanager/file_manager_hooks.h"
#include "filemanager/file_manager_ids.h"
#include "filemanager/file_manager_state.h"
#include "filemanager/flash_store.h"
#include "link/app_link.h"
#include "link/codec.h"
#include "link/pump.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/cp1252.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/controls.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/windows.h"
#include "platform/process.h"
#include "platform/settings_file.h"
#include "platform/threads.h"
#include "platform/tcp_socket.h"
#include "terminal/terminal.h"
#include "transfer/board_names.h"
#include "transfer/transfer_queue.h"

namespace {
void ShowDriveButtons(bool a, bool b, bool aToB, bool bToA) {
    control_show(ControlDriveA, a);
    control_show(ControlDriveB, b);
    control_show(ControlCopyAToB, aToB);
    control_show(ControlCopyBToA, bToA);
}

void BringWindowForward() {
    if (window_is_open(WindowFileManager)) window_activate(WindowFileManager);
}

// Waits a little for an XMODEM worker that is just ending; true when one
// still uses the link (a terminal line says so).
bool TransferHoldsLink() {
    constexpr int kEndingWaitMs = 300;
    constexpr int kStepMs = 10;
    Link& link = AppLink();
    for (int waited = 0; waited < kEndingWaitMs; waited += kStepMs) {
        if (!AnotherJobHoldsLink()) return false;
        LinkSleep(link, kStepMs);
    }
    return RefuseWhileAnotherJobHoldsLink();
}

// Why a collection does not give the whole list ("" when it does). A listing
// without the summary is whole when the board came back to its prompt.
QString IncompleteReason(const CollectResult& r, const ListingLimits& limits) {
    if (r.otherReader) return QStringLiteral("a file transfer took the link");
    if (r.aborted) return QStringLiteral("aborted");
    if (r.linkLost) return QStringLiteral("the link to the board was lost");
    if (r.timeLimit)
        return QStringLiteral("the board was still listing after %1 minutes").arg(limits.maxMs / 60000);
    if (!r.collected) return QString();
    switch (r.end) {
    case ListingCollector::End::SizeLimit:
        return QStringLiteral("the board sent more than %1 characters").arg(limits.maxChars);
    case ListingCollector::End::Silence:
        return r.endsWithPrompt ? QString() : QStringLiteral("the board stopped answering");
    default:
        return QString();
    }
}

// The "Timeout N" lines of the gaps in the board's reply.
void PrintGaps(const CollectResult& r) {
    for (const QString& line : r.timeouts) PrintTerminalLine(line);
}

// What the board list shows, for the status line.
QString ViewWords() {
    return FileManager().DeviceFlashView == 1 ? QStringLiteral("its program memory and flash slots")
                                              : QStringLiteral("its files");
}

// The status line while the board is asked for the list: shown at once, as
// the board may take a while (during an opening, in its notice).
void ShowListWaiting() {
    ShowFileManagerStatus(QStringLiteral("Waiting for the board: %1\u2026").arg(ViewWords()));
    SayFileManagerOpeningWaits(QStringLiteral("the board to list %1").arg(ViewWords()));
}

// The reply of a file list or flash list becomes the board list.
void ShowCollectedList(const CollectResult& r, const QString& header) {
    FileManagerState& fm = FileManager();
    fm.DeviceFileLines = {header};
    ListingReply reply;
    if (r.collected) reply = FilterListingReply(r.text, CurrentFamily().listing());
    // An endless listing fills the list only up to its cap: the window
    // never stands still while rows go in. Else the board's own error line
    // says why the list is short (a command it does not know, a folder it
    // cannot read): it is the reason, said once, and the gaps and silence
    // around it add nothing.
    fm.DeviceListIncomplete = reply.cut ? QStringLiteral("the list shows the first %1 lines the board sent").arg(ListingLinesMax)
                              : !reply.errors.isEmpty() ? reply.errors.first()
                                                        : IncompleteReason(r, Limits());
    if (reply.errors.isEmpty()) PrintGaps(r);
    for (const QString& line : reply.errors)
        if (line != fm.DeviceListIncomplete) PrintTerminalLine(line);
    for (const QString& line : reply.printed) PrintTerminalLine(line);
    if (reply.summary) BringWindowForward();
    fm.DeviceFileLines += reply.lines;
    if (!fm.DeviceListIncomplete.isEmpty()) {
        const QString line = QStringLiteral("The board list is incomplete: ") + fm.DeviceListIncomplete;
        PrintTerminalLine(line);
        ShowFileManagerStatus(line);
    } else {
        ShowFileManagerStatus(QStringLiteral("The board listed %1").arg(ViewWords()));
    }
    ShowDeviceFileList();
}

void DisposeProgramListing(const CollectResult& r, const QString& command) {
    PrintGaps(r);
    const QString why = r.end == ListingCollector::End::Silence ? QString() : IncompleteReason(r, Limits());
    if (!why.isEmpty()) {
        Queues().EditAfterDownload = 0;
        PrintTerminalLine(QStringLiteral("The listing is incomplete (%1): it was not kept").arg(why));
        return;
    }
    const CleanedListing listing = CleanProgramListing(r.text, command);
    if (Queues().EditAfterDownload == 1) HandListingToEditor(listing);
    else SaveListing(listing);
}
}  // namespace

namespace {
struct RefreshRequest {
    QStringList before;     // a double click's chdir and listing command
    BoardWork first;        // the opening's commands before the refresh's own
    int afterMs = 0;        // the opening's pause once the list came
    std::function<void()> then;
    bool connectTried = false;  // a connect for it has ended
};

void StartRefresh(const RefreshRequest& req) {
    Collection& run = Run();
    ShowListWaiting();
    if (run.thread != 0) {
        // One job at a time: this one follows. Plain refreshes asked for
        // meanwhile become one.
        if (req.then || req.first || !req.before.isEmpty()) run.next.push_back({[req] { StartRefresh(req); }, {}});
        else run.again = true;
        return;
    }
    Link& link = AppLink();
    FileManagerState& fm = FileManager();
    PumpPause(link);
    if (!req.connectTried && !LinkIsUp(link) && FileManagerHooksOf().Connect) {
        // The refresh goes on once the connect has ended, with the pump
        // still kept off the link as it was during the connect.
        RefreshRequest after = req;
        after.connectTried = true;
        FileManagerHooksOf().Connect([after] {
            PumpResume(AppLink());
            StartRefresh(after);
        });
        return;
    }
    const FileManagerFamily& family = MakeCurrentFamily();
    if (family.drives == 0 && fm.DeviceFlashView != 1) {
        fm.DeviceFlashView = 1;
        ShowListWaiting();
    }
    if (!LinkIsUp(link)) ShowFileManagerStatus(QStringLiteral("No link to the board: the board list was not read"));
    if (!LinkIsUp(link) || TransferHoldsLink()) {
        PumpResume(link);
        BringWindowForward();
        if (req.then) req.then();
        return;
    }
    CollectPlan plan;
    plan.first = req.first;
    plan.before = req.before;
    plan.afterMs = req.afterMs;
    plan.preamble = true;
    QString header;
    if (fm.DeviceFlashView == 1) {
        header = QStringLiteral("current program");
        plan.settleMs = family.flash == 1 ? BoardPollMs : 0;
        plan.collect = family.flash == 1;
        plan.send = true;
        plan.command = QStringLiteral("flash list");
    } else {
        header = QStringLiteral("..");
        plan.settleMs = 200;
        plan.send = true;
        plan.command = family.filesCMD;
    }
    // The board's prompt after the reply ends it, summary or not: a reply
    // without one (the program slots, an error of a board that lacks the
    // command) is not waited on for seconds of silence.
    plan.endsAtPrompt = true;
    fm.ListingMode = 0;
    // A refresh that others follow (the opening's) is not cut short by them.
    const bool uncut = static_cast<bool>(req.then);
    StartCollection(
        std::move(plan), true,
        [header, then = req.then](const CollectResult& r) {
            FileManager().ListingMode = 0;
            ShowCollectedList(r, header);
            BringWindowForward();
            if (then) then();
        },
        uncut);
}

// A button's commands on the worker: each step as the plan says, the
// replies and notes posted to the terminal in order.
void RunSteps(Link& link, const BoardPlan& plan, const std::atomic<int>& abort) {
    const QString tx = QString::fromLatin1(LinkTxLineEnding(link));
    for (const BoardStep& step : plan) {
        if (abort.load()) return;
        if (step.kind == BoardStep::Wait) {
            LinkSleep(link, step.ms, &abort);
            continue;
        }
        if (step.kind == BoardStep::Note) {
            PostTerminalLine(step.text);
            continue;
        }
        // Names in the steps hold the bytes the listing gave, one character
        // each: SendString sends them as they are, SendCommand is given the
        // text that it encodes back into the same bytes.
        const QString raw = step.text.isEmpty() ? tx : step.text + tx;
        const QString command = BoardCommandText(raw);
        switch (step.kind) {
        case BoardStep::Send:
            SendString(link, raw);
            break;
        case BoardStep::SendAndPrint:
            PostTerminalLine(TrimReplyEnd(SendCommand(link, command, 0, &abort)));
            break;
        case BoardStep::SendAndDrop:
            SendCommand(link, command, 0, &abort);
            break;
        case BoardStep::SendPrintError: {
            const QString reply = SendCommand(link, command, 0, &abort);
            if (reply.contains(QLatin1String("error : "), Qt::CaseInsensitive)) PostTerminalLine(TrimReplyEnd(reply));
            break;
        }
        default:
            break;
        }
    }
}
}  // namespace

void RefreshDeviceFileList() { StartRefresh({}); }

void RefreshDeviceFileListThen(BoardWork first, int afterMs, std::function<void()> then) {
    StartRefresh({{}, std::move(first), afterMs, std::move(then)});
}

void RunBoardCommands(BoardPlan plan, std::function<void(bool done)> then) {
    WhenBoardLinkFree([plan = std::move(plan), then = std::move(then)] {
        if (RefuseWhileAnotherJobHoldsLink()) {
            if (then) then(false);
            return;
        }
        CollectPlan work;
        work.first = [plan](Link& link, const std::atomic<int>& abort) { RunSteps(link, plan, abort); };
        work.collect = false;
        PumpPause(AppLink());
        StartCollection(
            std::move(work), true,
            [then](const CollectResult& r) {
                if (r.otherReader)
                    PrintTerminalLine(QStringLiteral("A file transfer is using the link: the board commands were not sent"));
                else if (r.aborted)
                    PrintTerminalLine(QStringLiteral("The board commands were stopped by Abort"));
                if (then) then(!r.aborted && !r.otherReader);
            },
            true);
    });
}

void CollectDeviceListing(const QString& command, std::function<void()> then) {
    WhenBoardLinkFree([command, then = std::move(then)] {
        const int mode = FileManager().ListingMode;
        CollectPlan plan;
        plan.command = command;
        plan.endsAtPrompt = mode == 0;
        PumpPause(AppLink());
        StartCollection(std::move(plan), true, [command, mode, then](const CollectResult& r) {
            FileManager().ListingMode = 0;
            if (mode == 1) DisposeProgramListing(r, command);
            else ShowCollectedList(r, FileManager().DeviceFileLines.value(0, QStringLiteral("..")));
            if (then) then();
        });
    });
}

void ShowDeviceFileList() {
    if (!window_is_open(WindowFileManager)) return;
    const FileManagerState& fm = FileManager();
    control_set_text(ControlFlashView, fm.DeviceFlashView == 1 ? QStringLiteral("drives") : QStringLiteral("memory"));
    control_clear_items(ControlDeviceList);
    for (const QString& line : fm.DeviceFileLines) control_add_item(ControlDeviceList, line);
    const bool incomplete = !fm.DeviceListIncomplete.isEmpty();
    // The mark follows the board's lines, so that no row of them moves.
    if (incomplete) control_add_item(ControlDeviceList, QStringLiteral("*** incomplete: %1 ***").arg(fm.DeviceListIncomplete));
    switch (ListingDrive(fm.DeviceFileLines)) {
    case ListedDrive::Keep: break;
    case ListedDrive::None:
        // A list cut short before its drive line says nothing of the drive.
        if (!incomplete) ShowDriveButtons(false, false, false, false);
        break;
    case ListedDrive::A: ShowDriveButtons(false, true, true, false); break;
    case ListedDrive::B: ShowDriveButtons(true, false, false, true); break;
    }
    window_activate(WindowFileManager);
}

void ChangeDeviceDirectory() {
    StopBoardListing();
    const std::vector<int> rows = SelectedDeviceRows();
    const QString folder = rows.empty() ? QString()
                                        : ListingFolderTarget(control_item_text(ControlDeviceList, rows.front()),
                                                              CurrentFamily().fnstart);
    QStringList before;
    if (!folder.isEmpty() && !TransferHoldsLink()) {
        QString why;
        const std::optional<QString> quoted = QuoteBoardName(folder, &why);
        if (!quoted) {
            PrintTerminalLine(QStringLiteral("Folder %1 not entered: %2").arg(PrintableText(folder), why));
        } else {
            control_clear_items(ControlDeviceList);
            FileManager().DeviceFileLines = {QStringLiteral("..")};
            // The worker sends them, each followed by its 200 ms pause.
            before = {QStringLiteral("chdir ") + *quoted, CurrentFamily().filesCMD};
        }
    }
    if (window_is_open(WindowFileManager)) StartRefresh({before, {}, 0, {}});
}

void OnRefreshDeviceFiles() {
    if (window_is_open(WindowFileManager)) RefreshDeviceFileList();
}

void OnToggleFlashView() {
    // A program picked for a slot waits for a line of the program view only.
    CancelFlashStore();
    FileManagerState& fm = FileManager();
    fm.DeviceFlashView = CurrentFamily().flash == 1 ? 1 - fm.DeviceFlashView : 0;
    RefreshDeviceFileList();
}
