// The flash-slot and library store: a PC program typed into program memory,
// then copied into the slot picked in the board list or into the library.
#include "filemanager/flash_store.h"

#include <QDir>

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
#include "platform/jobs.h"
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

// TransferActive for the length of a store: the terminal shows nothing the
// board sends meanwhile.
class TransferActiveScope {
public:
    TransferActiveScope() { AppLink().TransferActive.store(1); }
    ~TransferActiveScope() {
        AppLink().TransferActive.store(0);
        if (window_is_open(WindowFileManager)) window_activate(WindowFileManager);
    }
    TransferActiveScope(const TransferActiveScope&) = delete;
    TransferActiveScope& operator=(const TransferActiveScope&) = delete;
};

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
    // A board list being read gives the link up to the store.
    StopBoardListing();
    if (RefuseWhileTransferRuns()) return true;
    if (!JobRunning(Jobs().SourceUploadJob)) return false;
    PrintRed(QStringLiteral(" An upload is still running: wait for its end or stop it "));
    return true;
}

// The program memory is typed in under the "Transfering now" notice.
bool TypeIn(const QString& program) {
    CloseNotice();
    ShowNotice(QStringLiteral("Transfering now"), 0);
    const bool typed = AutosaveUpload(program);
    CloseNotice();
    return typed;
}

void StoreIntoLine(int index) {
    FileManagerState& fm = FileManager();
    const FlashStoreChoice choice = ChooseFlashStore(fm.DeviceFileLines, index);
    if (choice.kind == FlashStoreChoice::Refused) {
        // The program stays pending: another line may be picked.
        PrintRed(choice.refusal);
        return;
    }
    if (RefuseWhileLinkBusy()) return;
    Link& link = AppLink();
    fm.FlashStorePending = 0;
    const QString program = fm.FlashProgramText;
    fm.FlashProgramText.clear();
    const bool typed = TypeIn(program);
    bool sent = false;
    if (typed && !choice.command.isEmpty()) {
        LinkSleep(link, kBeforeCommandMs);
        SendString(link, choice.command + TxLineEnding());
        sent = true;
    }
    LinkSleep(link, kBeforeFirstBlankMs);
    QString reply = SendCommand(link, QString(), 0);
    LinkSleep(link, kBeforeSecondBlankMs);
    link.TransferActive.store(0);
    reply += SendCommand(link, QString(), 0);
    if (sent) ReportBoardErrors(reply);
    RefreshDeviceFileList();
}

void StoreIntoLibrary(const QString& path) {
    std::optional<QString> program = path.isEmpty() ? QString() : ReadProgram(path);
    if (!program) return;
    if (program->isEmpty()) {
        Print(QStringLiteral("Nothing to load."));
        return;
    }
    if (RefuseWhileLinkBusy() || !TypeIn(*program)) return;
    Link& link = AppLink();
    LinkSleep(link, kBeforeCommandMs);
    SendString(link, QStringLiteral("LIBRARY SAVE") + TxLineEnding());
    // The board's answer tells whether the library took the program.
    LinkSleep(link, kBeforeFirstBlankMs);
    const QString reply = SendCommand(link, QString(), 0);
    CloseNotice();
    if (!ReportBoardErrors(reply)) ShowNotice(QStringLiteral("Transfered to library."), kLibraryNoticeMs);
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

void StoreToFlashOrLibrary(const QString& path, int slot) {
    TransferActiveScope active;
    FileManagerState& fm = FileManager();
    if (slot == -1) {
        if (path.isEmpty()) return;
        std::optional<QString> program = ReadProgram(path);
        if (!program) return;
        fm.FlashProgramText = *program;
        fm.FlashStorePending = 1;
    } else if (slot == -2) {
        StoreIntoLibrary(path);
    } else if (slot >= 0) {
        StoreIntoLine(slot);
    }
}

void CancelFlashStore() {
    FileManagerState& fm = FileManager();
    fm.FlashStorePending = 0;
    fm.FlashProgramText.clear();
}

void OnCopyToFlash() {
    ShowNotice(QStringLiteral("Select flash slot or main memory"), kSelectSlotNoticeMs);
    const QString path = SelectedPcPath();
    if (path.isEmpty() || !MayCopyToFlash()) return;
    StoreToFlashOrLibrary(path, -1);
}

void OnLibraryStore() {
    const QString path = SelectedPcPath();
    if (!path.isEmpty() && MayCopyToFlash()) StoreToFlashOrLibrary(path, -2);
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
