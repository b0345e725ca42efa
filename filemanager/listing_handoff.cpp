// Where a program listing read from the board goes: saved to a file the user
// picks, or handed to the companion editor through the clipboard.
#include "filemanager/listing_handoff.h"

#include <QFileInfo>

#include "filemanager/file_manager.h"
#include "filemanager/file_manager_hooks.h"
#include "link/app_link.h"
#include "platform/cp1252.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/dialogs.h"
#include "platform/process.h"
#include "platform/settings_file.h"
#include "platform/tcp_socket.h"
#include "terminal/terminal.h"
#include "transfer/transfer_queue.h"

namespace {
// The editor runs on this machine: it answers at once or not at all.
constexpr int kEditorConnectMs = 500;
constexpr int kEditorSendMs = 500;
const char* const kPasteMessage = "/paste \r";
const char* const kSaveFilters = "Basic (*.bas)|*.bas|Text (*.txt)|*.txt|All files (*.*)|*.*";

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

}  // namespace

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

namespace {
int ConnectToEditor() {
    const FileManagerHooks& h = FileManagerHooksOf();
    const int port = h.EditorControlPort ? h.EditorControlPort() : 0;
    if (port <= 0) return -1;
    return tcp_connect(QStringLiteral("localhost"), port, kEditorConnectMs);
}

}  // namespace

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
