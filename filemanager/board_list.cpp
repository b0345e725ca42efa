// The board list of the file manager: asking the board for its files or its
// program memory and flash slots, collecting the reply and showing it.
#include "filemanager/board_list.h"

#include <QFileInfo>

#include <algorithm>
#include <vector>

#include "filemanager/board_listing.h"
#include "filemanager/file_manager.h"
#include "filemanager/file_manager_hooks.h"
#include "filemanager/file_manager_ids.h"
#include "filemanager/file_manager_state.h"
#include "filemanager/flash_store.h"
#include "link/app_link.h"
#include "platform/cp1252.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/controls.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/windows.h"
#include "platform/process.h"
#include "platform/settings_file.h"
#include "platform/tcp_socket.h"
#include "terminal/terminal.h"
#include "transfer/board_names.h"
#include "transfer/transfer_queue.h"

namespace {
constexpr int kPollMs = 50;
// The editor runs on this machine: it answers at once or not at all.
constexpr int kEditorConnectMs = 500;
constexpr int kEditorSendMs = 500;
const char* const kPasteMessage = "/paste \r";
const char* const kSaveFilters = "Basic (*.bas)|*.bas|Text (*.txt)|*.txt|All files (*.*)|*.*";

QString Tx() { return AppLink().settings->TxLineEnding; }

void ShowDriveButtons(bool a, bool b, bool aToB, bool bToA) {
    control_show(ControlDriveA, a);
    control_show(ControlDriveB, b);
    control_show(ControlCopyAToB, aToB);
    control_show(ControlCopyBToA, bToA);
}

void BringWindowForward() {
    if (window_is_open(WindowFileManager)) window_activate(WindowFileManager);
}

// Keeps the receive pump off the link while the list is collected.
class PumpPause {
public:
    explicit PumpPause(Link& link) : link_(link) { link_.PumpPaused.store(1); }
    ~PumpPause() { link_.PumpPaused.store(0); }
    PumpPause(const PumpPause&) = delete;
    PumpPause& operator=(const PumpPause&) = delete;

private:
    Link& link_;
};

// The bytes of a listing as the board sent them (one character per byte).
QByteArray ListingBytes(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c.unicode() <= 0xFF) out += static_cast<char>(c.unicode());
        else out += cp1252_encode(QString(c));
    }
    return out;
}

void SaveListing(const CleanedListing& listing) {
    const SaveFileChoice choice = dialog_save_file(QStringLiteral("Save"), PcListFolder() + QStringLiteral("*.bas"),
                                                   QString::fromLatin1(kSaveFilters), 1);
    if (choice.path.isEmpty()) return;
    QString path = choice.path;
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".bas");
    if (QFileInfo::exists(path) &&
        dialog_message(QStringLiteral("File exists"), QStringLiteral("Do you wish to overwrite it?"), DialogYesNo) ==
            AnswerNo)
        return;
    QString error;
    if (!save_file_bytes(path, ListingBytes(listing.text), &error))
        PrintTerminalLine(QStringLiteral("Listing not saved to %1: %2").arg(path, error));
}

int ConnectToEditor() {
    const FileManagerHooks& h = FileManagerHooksOf();
    const int port = h.EditorControlPort ? h.EditorControlPort() : 0;
    if (port <= 0) return -1;
    return tcp_connect(QStringLiteral("localhost"), port, kEditorConnectMs);
}

// The listing goes to the companion editor through the clipboard; only a
// listing the board finished is put there.
void HandListingToEditor(const CleanedListing& listing) {
    Queues().EditAfterDownload = 0;
    if (!listing.complete) {
        PrintTerminalLine(QStringLiteral("The listing was incomplete: it was not handed to the editor"));
        return;
    }
    Link& link = AppLink();
    int fd = ConnectToEditor();
    if (fd < 0) {
        program_run(CompanionEditorProgram(), {});
        LinkSleep(link, 200);
        fd = ConnectToEditor();
        if (fd < 0) return;
    }
    clipboard_set_text(listing.text);
    tcp_send(fd, kPasteMessage, static_cast<int>(qstrlen(kPasteMessage)), kEditorSendMs);
    LinkSleep(link, 20);
    tcp_close(fd);
}

// Waits a little for an XMODEM worker that is just ending; true when one
// still uses the link (a terminal line says so).
bool TransferHoldsLink() {
    constexpr int kEndingWaitMs = 300;
    constexpr int kStepMs = 10;
    Link& link = AppLink();
    for (int waited = 0; waited < kEndingWaitMs; waited += kStepMs) {
        if (!RefuseWhileTransferRunsQuietly()) return false;
        LinkSleep(link, kStepMs);
    }
    return RefuseWhileTransferRuns();
}
}  // namespace

void RefreshDeviceFileList() {
    Link& link = AppLink();
    FileManagerState& fm = FileManager();
    {
        PumpPause pause(link);
        if (!LinkIsUp(link) && FileManagerHooksOf().Connect) FileManagerHooksOf().Connect();
        const FileManagerFamily& family = MakeCurrentFamily();
        if (family.drives == 0) fm.DeviceFlashView = 1;
        if (LinkIsUp(link) && !TransferHoldsLink()) {
            SendCommand(link, QString(), 0);
            LinkSleep(link, 20);
            SendCommand(link, QString(), 0);
            if (fm.DeviceFlashView == 1) {
                if (window_is_open(WindowFileManager)) control_clear_items(ControlDeviceList);
                fm.DeviceFileLines = {QStringLiteral("current program")};
                SendString(link, QStringLiteral("\x03"));
                if (family.flash == 1) {
                    LinkSleep(link, kPollMs);
                    const QString command = QStringLiteral("flash list");
                    SendString(link, command + Tx());
                    fm.ListingMode = 0;
                    CollectDeviceListing(command);
                } else {
                    ShowDeviceFileList();
                }
            } else {
                fm.DeviceFileLines = {QStringLiteral("..")};
                SendString(link, QStringLiteral("\x03"));
                LinkSleep(link, 200);
                SendString(link, family.filesCMD + Tx());
                fm.ListingMode = 0;
                CollectDeviceListing(family.filesCMD);
            }
        }
    }
    BringWindowForward();
}

void CollectDeviceListing(const QString& command) {
    Link& link = AppLink();
    FileManagerState& fm = FileManager();
    ListingCollector collector(command);
    {
        LinkReaderClaim claim(link);
        std::vector<char> buffer(static_cast<size_t>(std::max(1, link.pump.ReadChunkSize)));
        for (;;) {
            // Each poll waits 50 ms for the board; what comes sooner is read at once.
            WaitForDeviceInput(link, kPollMs);
            const int n = ReadFromDevice(link, buffer.data(), static_cast<int>(buffer.size()));
            if (n > 0) {
                collector.AddData(QByteArrayView(buffer.data(), n));
                for (const QString& line : collector.TakeLines()) PrintTerminalLine(line);
                continue;
            }
            const ListingCollector::Step step = collector.IdlePoll();
            if (step.sendBlank) SendString(link, QStringLiteral(" "));
            if (step.done || n == ReadNoLink) break;
        }
    }
    if (collector.pageLimitReached())
        PrintTerminalLine(QStringLiteral("The board kept asking for more pages: the listing may be incomplete"));
    if (fm.ListingMode == 1) {
        fm.ListingMode = 0;
        const CleanedListing listing = CleanProgramListing(collector.text(), command);
        if (Queues().EditAfterDownload == 1) HandListingToEditor(listing);
        else SaveListing(listing);
        return;
    }
    const ListingReply reply = FilterListingReply(collector.text(), CurrentFamily().listing());
    for (const QString& line : reply.printed) PrintTerminalLine(line);
    if (reply.summary) BringWindowForward();
    fm.DeviceFileLines += reply.lines;
    ShowDeviceFileList();
}

void ShowDeviceFileList() {
    if (!window_is_open(WindowFileManager)) return;
    const FileManagerState& fm = FileManager();
    control_set_text(ControlFlashView, fm.DeviceFlashView == 1 ? QStringLiteral("drives") : QStringLiteral("memory"));
    control_clear_items(ControlDeviceList);
    for (const QString& line : fm.DeviceFileLines) control_add_item(ControlDeviceList, line);
    switch (ListingDrive(fm.DeviceFileLines)) {
    case ListedDrive::Keep: break;
    case ListedDrive::None: ShowDriveButtons(false, false, false, false); break;
    case ListedDrive::A: ShowDriveButtons(false, true, true, false); break;
    case ListedDrive::B: ShowDriveButtons(true, false, false, true); break;
    }
    window_activate(WindowFileManager);
}

void ChangeDeviceDirectory() {
    const std::vector<int> rows = SelectedDeviceRows();
    const QString folder = rows.empty() ? QString() : ListingFolderTarget(control_item_text(ControlDeviceList, rows.front()));
    if (!folder.isEmpty() && !TransferHoldsLink()) {
        QString why;
        const std::optional<QString> quoted = QuoteBoardName(folder, &why);
        if (!quoted) {
            PrintTerminalLine(QStringLiteral("Folder %1 not entered: %2").arg(PrintableText(folder), why));
        } else {
            Link& link = AppLink();
            control_clear_items(ControlDeviceList);
            FileManager().DeviceFileLines = {QStringLiteral("..")};
            SendString(link, QStringLiteral("chdir ") + *quoted + Tx());
            LinkSleep(link, 200);
            SendString(link, CurrentFamily().filesCMD + Tx());
            LinkSleep(link, 200);
        }
    }
    if (window_is_open(WindowFileManager)) RefreshDeviceFileList();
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
