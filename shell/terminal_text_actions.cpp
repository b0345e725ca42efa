// The terminal's text from the window: selection, copy, save, capture and
// the listing for the companion editor.
#include "shell/terminal_text_actions.h"

#include <QFileInfo>

#include "platform/cp1252.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/controls.h"
#include "platform/gui/dialogs.h"
#include "platform/settings_file.h"
#include "platform/tcp_socket.h"
#include "shell/debug_log.h"
#include "shell/link_gui.h"
#include "shell/main_window_ids.h"
#include "shell/notice.h"
#include "shell/settings.h"
#include "shell/typing.h"
#include "terminal/terminal.h"
#include "terminal/terminal_text.h"

namespace {
// How long the "copied" notices stay up, in milliseconds.
constexpr int CopiedNoticeMs = 2000;
// The editor runs on this machine: it answers at once or not at all, and
// the window must not hang on it.
constexpr int EditorConnectMs = 500;
constexpr int EditorSendMs = 500;
// Filter numbers count the pairs of SaveFilters from 1: Basic is 1, Text is 2, All files is 3.
constexpr int FilterBasic = 1;
constexpr int FilterText = 2;
const char* const SaveFilters = "Basic (*.bas)|*.bas|Text (*.txt)|*.txt|All files (*.*)|*.*";
// The command sent to the editor after the listing is put on the clipboard.
const char* const PasteMessage = "/paste \r";
}  // namespace

QString SavePathWithExtension(const QString& path, int filter) {
    // An extension is added only when the name has none: "prog" with filter 1 becomes "prog.bas",
    // while "prog.txt" and a path saved with filter 3 stay as they are.
    if (path.isEmpty() || !QFileInfo(path).suffix().isEmpty()) return path;
    if (filter == FilterBasic) return path + QStringLiteral(".bas");
    if (filter == FilterText) return path + QStringLiteral(".txt");
    return path;
}

QByteArray TerminalTextBytes(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text) {
        // Characters up to U+00FF go out as their own byte. Any other character goes through
        // cp1252_encode, so U+20AC becomes that code page's single byte for it.
        if (c.unicode() <= 0xFF)
            out += static_cast<char>(c.unicode());
        else
            out += cp1252_encode(QString(c));
    }
    return out;
}

void OnSelectionButtonDown(const ShellEvent& e) { PressMouseSelection(Terminal(), e.x, e.y); }

void OnSelectionMouseMove(const ShellEvent& e) {
    const Settings& s = AppSettings();
    TrackMouseSelection(Terminal(), e.x, e.y, s.ClickXShift, s.ClickYShift);
}

void OnSelectionButtonUp() {
    const std::optional<QString> text = CopySelection(Terminal());
    if (!text) return;
    clipboard_set_text(*text);
    // The text is placed in both the clipboard and the selection, so pasting works either way; the
    // notice depends on the setting.
    clipboard_set_selection_text(*text);
    if (AppSettings().AdviseWhenCopied)
        ShowNotice(QStringLiteral("Selection copied to clipboard"), CopiedNoticeMs, 0);
}

void CopyTerminalText(int kind) {
    clipboard_set_text(GetTerminalText(Terminal(), kind));
    // Any kind other than TextAll and TextVisibleToEnd gets the visible-text notice.
    const char* notice = kind == TextAll           ? "All data including scrollback copied to clipboard"
                         : kind == TextVisibleToEnd ? "Visible to end of data copied to clipboard"
                                                    : "Visible text copied to clipboard";
    ShowNotice(QString::fromLatin1(notice), CopiedNoticeMs, 0);
}

bool SaveTerminalText(int kind) {
    const SaveFileChoice choice =
        dialog_save_file(QStringLiteral("Save"), QString(), QString::fromLatin1(SaveFilters), FilterBasic);
    // A cancelled dialog gives an empty path and counts as not saved.
    if (choice.path.isEmpty()) return false;
    const QString path = SavePathWithExtension(choice.path, choice.filter);
    TerminalState& t = Terminal();
    // For TextVisibleToEnd the capture buffer is saved instead of the screen text.
    const QString text = kind == TextVisibleToEnd ? t.CaptureText : GetTerminalText(t, kind);
    QString error;
    if (!save_file_bytes(path, TerminalTextBytes(text), &error)) {
        dialog_message(QStringLiteral("Save"), QStringLiteral("Could not write ") + path + QStringLiteral(": ") + error);
        return false;
    }
    // The capture buffer is emptied only after a successful write, so a failed save keeps what was
    // collected.
    if (kind == TextVisibleToEnd) t.CaptureText.clear();
    return true;
}

void OnStartCapture() {
    StartCapture(Terminal());
    control_focus(ControlTerminal);
}

void OnEndCapture() {
    TerminalState& t = Terminal();
    // The previous capture state is kept so it can be restored when the save does not happen.
    const int was = t.CaptureOn;
    t.CaptureOn = 0;
    // Nothing collected is lost: without a saved file the capture goes on.
    if (!SaveTerminalText(TextVisibleToEnd)) t.CaptureOn = was;
}

void OnSendListingToEditor() {
    SendLine(QStringLiteral("LIST ALL"));
    StartListingCapture(Terminal());
    StartReceivePump();  // its last step hands the listing over
}

void ListingHandOverStep() {
    // An empty result means the listing capture has not finished, and this step does nothing.
    const std::optional<QString> listing = TakeListingForEditor(Terminal());
    if (!listing) return;
    // The editor must answer before the clipboard is touched: without it
    // the user's clipboard stays as it was.
    QString why;
    // The editor listens on the configured port on this machine; after 500 ms without a connection
    // the listing is dropped, and only the debug log records why.
    const int fd = tcp_connect(QStringLiteral("localhost"), AppSettings().EditorControlPort, EditorConnectMs, &why);
    if (fd < 0) {
        AppendDebugLog(QStringLiteral("Listing not handed to the editor: ") + why);
        return;
    }
    clipboard_set_text(*listing);
    // The editor is told to paste after the clipboard holds the listing, so it reads the new text.
    // The socket is closed straight after the send.
    tcp_send(fd, PasteMessage, static_cast<int>(qstrlen(PasteMessage)), EditorSendMs);
    tcp_close(fd);
}
