// The flash-slot and library store: a PC program typed into program memory,
// then copied into the slot picked in the board list or into the library.
#include "filemanager/flash_store.h"

#include <QDir>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "filemanager/board_list.h"
#include "filemanager/file_manager.h"
#include "filemanager/file_manager_hooks.h"
#include "filemanager/file_manager_ids.h"
#include "filemanager/file_manager_settings.h"
#include "filemanager/file_manager_state.h"
#include "filemanager/flash_choice.h"
#include "link/app_link.h"
#include "link/link_ids.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/file_list.h"
#include "platform/gui/windows.h"
#include "platform/events.h"
#include "platform/jobs.h"
#include "platform/threads.h"
#include "transfer/upload.h"

namespace {

constexpr int kSelectSlotNoticeMs = 4000;
// Long enough to be read; the store itself has nothing more to show.
constexpr int kLibraryNoticeMs = 3000;
constexpr int kBeforeCommandMs = 100;
constexpr int kBeforeFirstBlankMs = 800;
constexpr int kBeforeSecondBlankMs = 200;

void Print(const QString& text) {
    if (AppLink().hooks.PrintTerminalLine) AppLink().hooks.PrintTerminalLine(text);
}

void PrintRed(const QString& text) { PrintStatusLine(AppLink(), SgrRed, text); }

void ShowNotice(const QString& text, int ms) {
    if (FileManagerHooksOf().ShowNotice) FileManagerHooksOf().ShowNotice(text, ms, false);
}

void CloseNotice() {
    if (FileManagerHooksOf().CloseNotice) FileManagerHooksOf().CloseNotice();
}

QString TxLineEnding() { return QString::fromLatin1(LinkTxLineEnding(AppLink())); }

// The end of a store brings the file manager to the front.
void EndTransfer() {
    if (window_is_open(WindowFileManager)) window_activate(WindowFileManager);
}

// The store under way: its worker types the program in and gives the store
// command, the window goes on meanwhile. One at a time.
struct StoreResult {
    bool otherReader = false;  // another worker kept the link
    bool typed = false;
    bool sent = false;         // the store command went out
    QString reply;
};
using StoreBody = std::function<void(Link&, const std::atomic<int>&, StoreResult&)>;
using StoreFinish = std::function<void(const StoreResult&)>;

struct StoreRun {
    int thread = 0;
    std::shared_ptr<std::atomic<int>> abort;
    int generation = 0;  // which start a result belongs to
    // The store holds the link from its first byte until its result is
    // shown (the refresh that follows acts for it); the worker has a copy.
    LinkHold hold;
};
StoreRun& Store() {
    static StoreRun run;
    return run;
}

// A worker that has just reported its end may still hold the reader for a moment.
constexpr int kClaimWaitMs = 3000;
constexpr int kClaimStepMs = 10;
// The worker ends right after it posted its result.
constexpr int kEndWaitMs = 1000;

bool ClaimForStore(Link& link, const LinkHold& hold, const std::atomic<int>& abort) {
    if (!link.owner.Holds(hold)) return false;
    for (int waited = 0; !LinkClaimReader(link); waited += kClaimStepMs) {
        if (waited >= kClaimWaitMs || abort.load()) return false;
        LinkSleep(link, kClaimStepMs, &abort);
    }
    return true;
}

void StoreEnded(int generation, const StoreResult& r, const StoreFinish& finish) {
    StoreRun& run = Store();
    // A worker given up on comes back late: nothing of it is left.
    if (generation != run.generation || run.thread == 0) return;
    thread_wait(run.thread, kEndWaitMs);
    run.thread = 0;
    run.abort.reset();
    const LinkHold hold = std::move(run.hold);
    LinkActing acting(AppLink().owner, hold);
    if (r.otherReader) {
        CloseNotice();
        PrintRed(u' ' + LinkRefusalLine().trimmed() + u' ');
    }
    if (finish) finish(r);
}

void StartStore(StoreBody body, StoreFinish finish) {
    StoreRun& run = Store();
    Link& link = AppLink();
    run.abort = std::make_shared<std::atomic<int>>(0);
    const int generation = ++run.generation;
    auto abort = run.abort;
    link.owner.Take(LinkJob::FlashStore, QStringLiteral("a flash store"), [&run](LinkHold h) { run.hold = std::move(h); });
    run.thread = thread_create([&link, hold = run.hold, abort, generation, body = std::move(body),
                                finish = std::move(finish)]() mutable {
        auto result = std::make_shared<StoreResult>();
        {
            const LinkSendsFor sends(hold);
            if (!ClaimForStore(link, hold, *abort)) {
                result->otherReader = true;
            } else {
                body(link, *abort, *result);
                LinkReleaseReader(link);
            }
        }
        PostGuiCall([result, generation, finish] { StoreEnded(generation, *result, finish); });
        hold.reset();
    });
}

// The board's own errors after a store command are the only sign that it
// did not store; they are shown, not swallowed.
bool ReportBoardErrors(const QString& reply) {
    const QStringList errors = BoardErrorLines(reply);
    for (const QString& line : errors) PrintRed(u' ' + line + u' ');
    return !errors.isEmpty();
}

std::optional<QString> ReadProgram(const QString& path) {
    std::optional<QString> text = ReadProgramFile(path);
    if (!text) Print(QStringLiteral("File read failed!!"));
    return text;
}

// A transfer thread that holds the link would get the program typed into
// its stream; the store waits for the user to try again.
bool RefuseWhileLinkBusy() {
    // The board commands of a button are never cut short, nor are the jobs
    // that wait to follow them put behind a store.
    if (BoardCommandsPending()) {
        PrintRed(QStringLiteral(" The file manager's work on the board is still running: try again when it has finished "));
        return true;
    }
    // A board list being read gives the link up to the store.
    StopBoardListing();
    if (JobRunning(Jobs().SourceUploadJob) || FlashStoreBusy()) {
        PrintRed(QStringLiteral(" An upload is still running: wait for its end or stop it "));
        return true;
    }
    return RefuseWhileAnotherJobHoldsLink();
}

// The program memory is typed in under the "Transfering now" notice; the
// worker closes it when the board has it. Nothing when the upload cannot
// start (the reason was printed and the notice closed).
std::optional<AutosaveJob> BeginTypeIn(const QString& program) {
    CloseNotice();
    ShowNotice(QStringLiteral("Transfering now"), 0);
    std::optional<AutosaveJob> job = PrepareAutosaveUpload(program);
    if (!job) CloseNotice();
    return job;
}

bool TypeIn(Link& link, const AutosaveJob& job, const std::atomic<int>& abort) {
    const bool typed = AutosaveUpload(link, job, &abort);
    PostGuiCall([] { CloseNotice(); });
    return typed;
}

// Starts the store into a line of the program view; false when it did not start.
bool StoreIntoLine(int index, const std::function<void()>& done) {
    FileManagerState& fm = FileManager();
    const FlashStoreChoice choice = ChooseFlashStore(fm.DeviceFileLines, index);
    if (choice.kind == FlashStoreChoice::Refused) {
        // The program stays pending: another line may be picked.
        PrintRed(choice.refusal);
        return false;
    }
    if (RefuseWhileLinkBusy()) return false;
    fm.FlashStorePending = 0;
    const QString program = fm.FlashProgramText;
    fm.FlashProgramText.clear();
    // The list comes back only once the board has stored the program.
    Print(QStringLiteral("Storing the program into %1; the list follows when the board is done")
              .arg(choice.command.isEmpty() ? QStringLiteral("main memory") : choice.command));
    const std::optional<AutosaveJob> job = BeginTypeIn(program);
    const QString command = choice.command.isEmpty() ? QString() : choice.command + TxLineEnding();
    StartStore(
        [job, command](Link& link, const std::atomic<int>& abort, StoreResult& r) {
            if (job) r.typed = TypeIn(link, *job, abort);
            if (r.typed && !command.isEmpty()) {
                LinkSleep(link, kBeforeCommandMs, &abort);
                SendString(link, command);
                r.sent = true;
            }
            LinkSleep(link, kBeforeFirstBlankMs, &abort);
            r.reply = SendCommand(link, QString(), 0, &abort);
            LinkSleep(link, kBeforeSecondBlankMs, &abort);
            r.reply += SendCommand(link, QString(), 0, &abort);
        },
        [done](const StoreResult& r) {
            if (r.sent) ReportBoardErrors(r.reply);
            RefreshDeviceFileList();
            done();
        });
    return true;
}

// Starts the store into the library; false when it did not start.
bool StoreIntoLibrary(const QString& path, const std::function<void()>& done) {
    std::optional<QString> program = path.isEmpty() ? QString() : ReadProgram(path);
    if (!program) return false;
    if (program->isEmpty()) {
        Print(QStringLiteral("Nothing to load."));
        return false;
    }
    if (RefuseWhileLinkBusy()) return false;
    const std::optional<AutosaveJob> job = BeginTypeIn(*program);
    if (!job) return false;
    const QString command = QStringLiteral("LIBRARY SAVE") + TxLineEnding();
    StartStore(
        [job, command](Link& link, const std::atomic<int>& abort, StoreResult& r) {
            r.typed = TypeIn(link, *job, abort);
            if (!r.typed) return;
            LinkSleep(link, kBeforeCommandMs, &abort);
            SendString(link, command);
            r.sent = true;
            // The board's answer tells whether the library took the program.
            LinkSleep(link, kBeforeFirstBlankMs, &abort);
            r.reply = SendCommand(link, QString(), 0, &abort);
        },
        [done](const StoreResult& r) {
            if (r.sent) {
                CloseNotice();
                if (!ReportBoardErrors(r.reply)) ShowNotice(QStringLiteral("Transfered to library."), kLibraryNoticeMs);
            }
            done();
        });
    return true;
}

// The copy question, asked once a run: the answer clears the setting.
bool MayCopyToFlash() {
    int& warn = FileManagerSettingsOf().WarnWhenCopyingToFlash;
    if (warn != 1) return true;
    const int answer = dialog_message(
        QStringLiteral("Warning!"),
        QStringLiteral("Copying to flash slot will also overwrite main memory. Do you want to continue?"), DialogYesNo);
    warn = 0;
    return answer != AnswerNo;
}

// The first selected item of the PC list, with the PC folder before it.
QString SelectedPcPath() {
    const std::vector<FileListItem> selected = file_list_selected(ControlPcList);
    if (selected.empty()) return {};
    return QDir(FileManagerSettingsOf().PcFolder).filePath(selected.front().name);
}

}  // namespace

void StoreToFlashOrLibrary(const QString& path, int slot, std::function<void()> then) {
    FileManagerState& fm = FileManager();
    const auto done = [then] {
        EndTransfer();
        if (then) then();
    };
    if (slot == -1) {
        if (!path.isEmpty()) {
            if (std::optional<QString> program = ReadProgram(path)) {
                fm.FlashProgramText = *program;
                fm.FlashStorePending = 1;
            }
        }
        return done();
    }
    const bool started = slot == -2 ? StoreIntoLibrary(path, done) : slot >= 0 && StoreIntoLine(slot, done);
    if (!started) done();
}

bool FlashStoreBusy() { return Store().thread != 0; }

void AbortFlashStore() {
    if (Store().abort) Store().abort->store(1);
}

bool WaitForFlashStoreWorker(int timeout_ms) {
    const int thread = Store().thread;
    return thread == 0 || thread_wait(thread, timeout_ms);
}

void StopFlashStore(int wait_ms) {
    StoreRun& run = Store();
    if (run.thread == 0) return;
    AbortFlashStore();
    // Never killed: a worker that does not end in time is given up, and
    // the link with it.
    if (!thread_wait(run.thread, wait_ms)) {
        thread_abandon(run.thread);
        AppLink().owner.Revoke(run.hold);
    }
    // Its result, still in the event queue, finds nothing to finish.
    ++run.generation;
    run.thread = 0;
    run.abort.reset();
    run.hold.reset();
}

void CancelFlashStore() {
    FileManagerState& fm = FileManager();
    fm.FlashStorePending = 0;
    fm.FlashProgramText.clear();
}

void OnCopyToFlash() {
    const QString path = SelectedPcPath();
    const bool go = !path.isEmpty() && MayCopyToFlash();
    // After the copy question: shown before it, the instruction would sit
    // behind the question's box and be gone when it is answered.
    ShowNotice(QStringLiteral("Select flash slot or main memory"), kSelectSlotNoticeMs);
    if (go) StoreToFlashOrLibrary(path, -1);
}

void OnLibraryStore() {
    const QString path = SelectedPcPath();
    // The board list is asked for again once the store has ended.
    if (!path.isEmpty() && MayCopyToFlash())
        StoreToFlashOrLibrary(path, -2, [] { RefreshDeviceFileList(); });
    else
        RefreshDeviceFileList();
}

void OnDeviceListClickForStore(int index) {
    FileManagerState& fm = FileManager();
    // Only the program view lists slots; a click elsewhere stores nothing.
    if (fm.FlashStorePending != 1 || fm.DeviceFlashView != 1 || index < 0) return;
    if (!LinkIsUp(AppLink())) {
        Print(QStringLiteral("Not connected!"));
        return;
    }
    StoreToFlashOrLibrary(QString(), index);
}
