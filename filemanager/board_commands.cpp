// The file manager's board commands and transfer buttons: each reads the
// selection, works out its commands (board_command_plan) and has the board
// list's worker send them with their pauses; what follows them runs when
// they are done, so the window never waits on the board.
#include "filemanager/board_commands.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "filemanager/board_command_plan.h"
#include "filemanager/board_list.h"
#include "filemanager/file_manager.h"
#include "filemanager/file_manager_hooks.h"
#include "filemanager/file_manager_ids.h"
#include "filemanager/file_manager_state.h"
#include "filemanager/flash_store.h"
#include "link/app_link.h"
#include "link/codec.h"
#include "link/connect.h"
#include "platform/events.h"
#include "platform/gui/controls.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/windows.h"
#include "platform/jobs.h"
#include "platform/threads.h"
#include "terminal/terminal.h"
#include "terminal/terminal_ops.h"
#include "transfer/archive_entries.h"
#include "transfer/archive_reader.h"
#include "transfer/board_names.h"
#include "transfer/transfer_queue.h"

namespace {

constexpr int kNoticeMs = 4000;

bool window_exists() { return window_is_open(WindowFileManager); }

bool xmodem_upload_running() { return JobRunning(Jobs().XmodemUploadJob); }

BoardSelection device_selection() {
    BoardSelection s;
    s.lines = FileManager().DeviceFileLines;
    for (int row : SelectedDeviceRows()) s.selected.append(row);
    std::sort(s.selected.begin(), s.selected.end());
    s.flashView = FileManager().DeviceFlashView == 1;
    s.family = CurrentFamily().listing();
    return s;
}

void print_lines(const QStringList& lines) {
    for (const QString& line : lines) PrintTerminalLine(line);
}

bool sends_something(const BoardPlan& plan) {
    return std::any_of(plan.begin(), plan.end(), [](const BoardStep& s) {
        return s.kind != BoardStep::Wait && s.kind != BoardStep::Note;
    });
}

// Runs a plan on the worker, then `then` with true when every step went
// out. Nothing goes out while an XMODEM thread or a flash store uses the
// link (a line says so). A plan of notes only is printed at once and takes nothing from a
// list being read.
void run_plan(const BoardPlan& plan, std::function<void(bool done)> then = {}) {
    if (!sends_something(plan)) {
        for (const BoardStep& step : plan)
            if (step.kind == BoardStep::Note) PrintTerminalLine(step.text);
        if (then) then(true);
        return;
    }
    RunBoardCommands(plan, std::move(then));
}

// "<<<" and "Edit": a program listing in the program view, the download
// queue in the file view. `edit` is what EditAfterDownload becomes, and only
// when something will really be fetched.
void copy_to_pc_tail() {
    // The pause before the PC list is read again is a timer, so the window
    // goes on meanwhile. The board list is deselected now: a deselection
    // after the pause would take what the user chose meanwhile.
    DeselectDeviceList();
    const FileManagerHooks& h = FileManagerHooksOf();
    if (h.StartPcListRefresh) h.StartPcListRefresh();
    else RefreshPcFileList();
}

void copy_to_pc(bool edit) {
    const BoardSelection s = device_selection();
    if (s.selected.isEmpty()) return;
    if (s.flashView) {
        const QString command = ProgramListingCommand(s);
        if (command.isEmpty()) return;
        // A listing is being fetched from now on: "Load" and the copy
        // buttons wait for it.
        FileManager().ListingMode = 1;
        run_plan({BoardStep{BoardStep::Send, command, 0}}, [command, edit](bool done) {
            if (!done) {
                FileManager().ListingMode = 0;
                return;
            }
            FileManager().ListingMode = 1;
            Queues().EditAfterDownload = edit ? 1 : 0;
            // The listing is read by a worker; the rest follows once it is kept.
            CollectDeviceListing(command, copy_to_pc_tail);
        });
        return;
    }
    FileManager().ListingMode = 0;
    const DownloadPlan plan = PlanDownloads(s, edit);
    print_lines(plan.notes);
    if (plan.count == 0) {
        copy_to_pc_tail();
        return;
    }
    // The queue starts once the board's commands before it are done.
    WhenBoardLinkFree(
        [list = plan.list, edit] {
            if (RefuseWhileAnotherJobHoldsLink()) return;
            Queues().EditAfterDownload = edit ? 1 : 0;
            RunDownloadQueue(list);
            copy_to_pc_tail();
        },
        [] { PrintTerminalLine(QStringLiteral("The chosen board files: not fetched, stopped by Abort")); });
}

}  // namespace

void DeleteDeviceFiles() {
    const int answer = dialog_message(QStringLiteral("Deleting!"),
                                      QStringLiteral("Are you sure you want to delete files from the 'mite?"),
                                      DialogYesNo);
    auto after = [](bool done) {
        DeselectDeviceList();
        if (done && window_exists()) RefreshDeviceFileList();
    };
    if (answer == AnswerYes) run_plan(PlanDelete(device_selection()), after);
    else after(true);
}

void LoadSelectedDeviceFile() {
    if (FileManager().ListingMode != 0) return;
    run_plan(PlanLoad(device_selection()));
}

void CopyDeviceFilesToPc() { copy_to_pc(false); }

void OnEditDeviceProgram() { copy_to_pc(true); }

void CopyBetweenDrives(bool aToB) {
    if (FileManager().ListingMode != 0) return;
    run_plan(PlanCopyBetweenDrives(device_selection(), aToB));
}

void OnDriveButton(int control) {
    run_plan(PlanDriveSwitch(control == ControlDriveA), [](bool done) {
        if (done && window_exists()) RefreshDeviceFileList();
    });
}

void OnNewDeviceFolder() {
    const QString name =
        dialog_input(QStringLiteral("New folder"), QStringLiteral("Name for new folder?"), QString());
    if (name.isEmpty()) return;
    const BoardPlan plan = PlanNewFolder(name);
    const bool sends = sends_something(plan);
    run_plan(plan, [sends](bool done) {
        if (done && sends) RefreshDeviceFileList();
    });
}

void OnCopyToDevice() {
    auto refresh = [] {
        // The queue refreshes the list itself when its XMODEM upload ends
        // (also one that waits for its pacing to start).
        if (!xmodem_upload_running() && !UploadQueueStarting()) RefreshDeviceFileList();
        SetPcListRedraw(true);
    };
    if (FileManager().DeviceFlashView == 1) {
        OnCopyToFlash();
        refresh();
        return;
    }
    const std::vector<FileListItem> chosen = SelectedPcItems();
    UploadPlan plan;
    if (!chosen.empty()) {
        std::vector<PcItem> items;
        for (const FileListItem& item : chosen) items.push_back({item.name, !item.folder});
        plan = PlanUploads(PcListFolder(), items);
    }
    // The queue's prompt step would read the link under a running transfer
    // or the board's commands: it starts once they are done.
    WhenBoardLinkFree(
        [plan, any = !chosen.empty(), refresh] {
            if (RefuseWhileAnotherJobHoldsLink()) return;
            if (any) {
                print_lines(plan.notes);
                PrintTerminalLine(QStringLiteral("Sending %1 files").arg(plan.count));
            }
            SetPcListRedraw(false);
            if (control_exists(ControlPcList)) file_list_reload(ControlPcList);
            RunUploadQueue(plan.list, 1);
            refresh();
        },
        chosen.empty() ? std::function<void()>{}
                       : [] { PrintTerminalLine(QStringLiteral("The chosen files: not sent, stopped by Abort")); });
}

namespace {
// The end of "Zip>": a short pause (a timer: the window goes on), then the
// list, unless the queue's XMODEM upload will refresh it when it ends.
void archive_tail(bool queued) {
    LinkRunLater(AppLink(), ArchiveRefreshPauseMs, [queued] {
        if (!queued || (!xmodem_upload_running() && !UploadQueueStarting())) RefreshDeviceFileList();
    });
}

// The archives whose entries are being read: a worker each, since an archive
// on a slow or network file system (or not a file at all) may take long.
struct ArchiveRead {
    int number = 0;
    int thread = 0;
    QString path;
    std::shared_ptr<std::atomic<int>> abort;
};
struct ArchiveReads {
    std::vector<ArchiveRead> running;
    int lastNumber = 0;
};
ArchiveReads& Reads() {
    static ArchiveReads reads;
    return reads;
}

// The entries came (GUI thread): the board's folders are made on the board
// list's worker and the queue starts when they are.
void archive_entries_read(const QString& path, const ArchiveListing& listing) {
    if (!listing.ok) {
        PrintTerminalLine(listing.line);
        archive_tail(false);
        return;
    }
    const ArchiveUploadPlan plan = PlanArchiveUpload(listing.entries);
    WhenBoardLinkFree(
        [plan, path] {
            if (RefuseWhileAnotherJobHoldsLink()) return;
            Queues().ArchivePath = path;
            print_lines(plan.notes);
            run_plan(plan.folderSteps, [plan](bool done) {
                if (!done) return;
                FileManager().CreatedDeviceFolders = plan.folders;
                Queues().ArchiveMaxEntrySize = plan.largest;
                RunUploadQueue(plan.list, 3);
                archive_tail(true);
            });
        },
        [path] { PrintTerminalLine(QStringLiteral("%1: not sent, stopped by Abort").arg(PrintableText(path))); });
}

void read_archive_entries(const QString& path) {
    ArchiveReads& reads = Reads();
    ArchiveRead read;
    read.number = ++reads.lastNumber;
    read.path = path;
    read.abort = std::make_shared<std::atomic<int>>(0);
    read.thread = thread_create([path, number = read.number, abort = read.abort] {
        auto listing = std::make_shared<ArchiveListing>(ReadArchiveEntries(path, abort.get()));
        PostGuiCall([path, number, listing] {
            std::vector<ArchiveRead>& running = Reads().running;
            const auto it = std::find_if(running.begin(), running.end(),
                                         [number](const ArchiveRead& r) { return r.number == number; });
            // Abort or the shutdown dropped it: nothing of it is left.
            if (it == running.end()) return;
            running.erase(it);
            archive_entries_read(path, *listing);
        });
    });
    reads.running.push_back(std::move(read));
}

// Drops every archive being read; the workers end on their own (between two
// entries at the latest) and their results find nothing. `say`: a line for each.
void drop_archive_reads(bool say) {
    std::vector<ArchiveRead> running = std::move(Reads().running);
    Reads().running.clear();
    for (const ArchiveRead& r : running) {
        r.abort->store(1);
        if (say) PrintTerminalLine(QStringLiteral("%1: not sent, stopped by Abort").arg(PrintableText(r.path)));
    }
}
}  // namespace

void OnSendArchive() {
    FileManager().CreatedDeviceFolders.clear();
    const std::vector<FileListItem> chosen = SelectedPcItems();
    if (!chosen.empty()) {
        const QString path = PcListFolder() + chosen.front().name;
        if (chosen.front().folder || ArchiveKindForPath(path) == ArchiveKindNone) {
            if (FileManagerHooksOf().ShowNotice)
                FileManagerHooksOf().ShowNotice(QStringLiteral("Not a known archive"), kNoticeMs, false);
        } else {
            // The entries are read by a worker; the rest follows when they came.
            read_archive_entries(path);
            return;
        }
    }
    archive_tail(false);
}

bool ArchiveReadBusy() { return !Reads().running.empty(); }

void StopArchiveReads(int wait_ms) {
    std::vector<int> threads;
    for (const ArchiveRead& r : Reads().running) threads.push_back(r.thread);
    drop_archive_reads(false);
    // Never killed: a worker still held by the file system is given up.
    for (int thread : threads)
        if (!thread_wait(thread, wait_ms)) thread_abandon(thread);
}

void OnAbortTransfer() {
    // A transfer, drop or hand-over still waiting for the board list's
    // worker does not start.
    CancelWaitingTransfers();
    drop_archive_reads(true);
    LinkAbortConnect(AppLink());
    AbortBoardListing();
    AbortFlashStore();
    RunUploadQueue(QStringLiteral("$$$abort$$$"), 0);
    RunDownloadQueue(QStringLiteral("$$$abort$$$"));
    // Nothing is fetched any more, so nothing goes to the editor.
    Queues().EditAfterDownload = 0;
    // The running transfer ends now, not only when the clean-up timer runs.
    StopQueueTransfers();
    const FileManagerHooks& h = FileManagerHooksOf();
    if (h.StartAbortCleanup) h.StartAbortCleanup();
    if (h.CloseNotice) h.CloseNotice();
}

void OnCopyToPcTimer() {
    if (window_exists()) RefreshPcFileList();  // unless it was closed meanwhile
}

bool FileManagerChoosesTftp() {
    return window_exists() && control_exists(ControlTftp) && control_is_shown(ControlTftp) &&
           control_get_state(ControlTftp) == 1;
}
