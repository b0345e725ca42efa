/*
 * Runs the help window. OpenHelpViewer creates it at the saved place, kept clear of the main
 * window's toolbars, with four buttons above a browser. ShowHelpPage and ShowOwnHelpPage point the
 * browser at a local file address and fall back, in order, from the data folder to VELK's own help
 * folder and then to an inline "not found" message. The window's events drive the buttons. On
 * resize and on close they store the window's place into HelpWindowRect, and on resize they also
 * fit the browser to the new size. url_encode is a separate percent-encoder.
 */
#include "shell/help_viewer.h"

#include "filemanager/file_manager_ids.h"

#include <QDir>
#include <QFileInfo>
#include <QRect>
#include <QUrl>

#include "platform/gui/controls.h"
#include "platform/gui/window_frame.h"
#include "platform/gui/windows.h"
#include "shell/file_manager_glue.h"
#include "shell/main_window_ids.h"
#include "shell/settings.h"
#include "shell/shell_ids.h"
#include "shell/shell_state.h"

namespace {
constexpr int kButtonY = 5;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 25;
// The browser sits under the button row. Example: for an 800x600 window, BrowserRect gives (10,40)
// 780x550.
constexpr int kBrowserX = 10;
constexpr int kBrowserY = 40;
constexpr int kBrowserLessWidth = 20;
constexpr int kBrowserLessHeight = 50;

struct HelpButton {
    int id;
    int x;
    const char16_t* caption;
    const char16_t* tooltip;
};
// Buttons are 80 wide and start 90 or 100 apart, on the row at y 5.
constexpr HelpButton kButtons[] = {
    {ControlHelpEditorButton, 10, u"Tarvex", u"View Tarvex help index"},
    {ControlHelpSyntaxButton, 100, u"MM Basic", u"View MMBasic syntax index"},
    {ControlHelpBack, 200, u"Back", u"Previous page"},
    {ControlHelpForward, 300, u"Forward", u"Next page"},
};

QString DataFolder() { return AppSettings().DataFolder; }

QRect BrowserRect(const QSize& client) {
    return QRect(kBrowserX, kBrowserY, client.width() - kBrowserLessWidth, client.height() - kBrowserLessHeight);
}

// Keeps the window's place in the settings, in the same x, y, width, height form that
// OpenHelpViewer reads back.
void StorePlace() {
    const QRect p = window_place(WindowHelp);
    AppSettings().HelpWindowRect = WindowRect{p.x(), p.y(), p.width(), p.height()};
}

bool SafeByte(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    // The loop stops at the array's terminating NUL, so byte 0 is never taken as a kept character.
    static constexpr char kKept[] = "@!#$&'()*,-./:;=?_~";
    for (const char* k = kKept; *k; ++k)
        if (c == static_cast<unsigned char>(*k)) return true;
    return false;
}
}  // namespace

QString url_encode(const QString& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    QString out;
    // The text is encoded byte by byte in UTF-8, so a non-ASCII character becomes several escapes.
    // A space (0x20) gives "%20": c>>4 is 2 and c&15 is 0.
    for (char b : text.toUtf8()) {
        const auto c = static_cast<unsigned char>(b);
        if (SafeByte(c)) {
            out += QChar(c);
        } else {
            out += u'%';
            out += QChar(kHex[c >> 4]);
            out += QChar(kHex[c & 15]);
        }
    }
    return out;
}

QString OwnHelpFolder(const QString& program_folder) {
    // cleanPath resolves the "..": for "/usr/bin/" the result is "/usr/share/velk/help/".
    // program_folder must end in "/" for the join to work.
    const QString installed = QDir::cleanPath(program_folder + QStringLiteral("../share/velk/help")) + u'/';
    if (QFileInfo(installed + kOwnHelpIndex).isFile()) return installed;
    // This fallback is not checked for existence here. Callers test the file before using it.
    return program_folder + kOwnHelpFolder;
}

QString HelpPageAddress(const QString& data_folder, const QString& page) {
    // toEncoded returns percent-encoded ASCII, so reading it as Latin-1 loses nothing.
    return QString::fromLatin1(QUrl::fromLocalFile(data_folder + page).toEncoded());
}

void OpenHelpViewer() {
    // An open viewer keeps its current place. The saved rectangle is used only when the window is
    // created.
    if (window_is_open(WindowHelp)) {
        window_activate(WindowHelp);
        return;
    }
    const WindowRect& r = AppSettings().HelpWindowRect;
    // Clear of the main window's toolbars, where the user works beside it.
    const QRect place = FileManagerPlace(QRect(r.x, r.y, r.w, r.h));
    // If opening fails, no browser exists, and the page functions then return without doing
    // anything.
    if (!window_open(WindowHelp, QStringLiteral("Help Viewer"), place)) return;
    window_set_place(WindowHelp, place);
    for (const HelpButton& b : kButtons)
        control_create_button(b.id, WindowHelp, QRect(b.x, kButtonY, kButtonWidth, kButtonHeight),
                              QString::fromUtf16(b.caption));
    // Sized for the window as placed: a small screen may have shrunk it.
    control_create_browser(ControlHelpBrowser, WindowHelp, BrowserRect(window_place(WindowHelp).size()));
    for (const HelpButton& b : kButtons) control_set_tooltip(b.id, QString::fromUtf16(b.tooltip));
    window_show(WindowHelp);
}

void ShowHelpPage(const QString& page) {
    // Without a browser, that is with the viewer closed or failed to open, nothing is shown.
    if (!control_exists(ControlHelpBrowser)) return;
    const QString folder = DataFolder();
    const QString path = folder + page;
    if (QFileInfo(path).isFile()) {
        control_set_text(ControlHelpBrowser, HelpPageAddress(folder, page));
        return;
    }
    const QString own_folder = OwnHelpFolder(Shell().ProgramFolder);
    // The syntax page falls back to the page about the MMBasic manual. Every other page falls back
    // to VELK's own index.
    const QString own_page = page == kSyntaxHelpPage ? kOwnSyntaxPage : kOwnHelpIndex;
    // The own folder is used only as an absolute path.
    if (QDir::isAbsolutePath(own_folder) && QFileInfo(own_folder + own_page).isFile()) {
        control_set_text(ControlHelpBrowser, HelpPageAddress(own_folder, own_page));
        return;
    }
    // The message lists both paths that were tried, escaped for HTML.
    browser_show_html(ControlHelpBrowser, QStringLiteral("<h3>Help page not found</h3><p>") + path.toHtmlEscaped() +
                                              QStringLiteral("<br>") + (own_folder + own_page).toHtmlEscaped() +
                                              QStringLiteral("</p>"));
}

void ShowOwnHelpPage(const QString& page) {
    // Opens the viewer first so the browser exists. This path never looks in the data folder.
    OpenHelpViewer();
    if (!control_exists(ControlHelpBrowser)) return;
    const QString folder = OwnHelpFolder(Shell().ProgramFolder);
    if (QDir::isAbsolutePath(folder) && QFileInfo(folder + page).isFile())
        control_set_text(ControlHelpBrowser, HelpPageAddress(folder, page));
    else
        browser_show_html(ControlHelpBrowser, QStringLiteral("<h3>Help page not found</h3><p>") +
                                                  (folder + page).toHtmlEscaped() + QStringLiteral("</p>"));
    window_activate(WindowHelp);
}

void OnHelpMenu() {
    // While the file manager is open, Help shows its page instead of the editor help.
    if (window_is_open(WindowFileManager)) {
        ShowOwnHelpPage(kFileManagerHelpPage);
        return;
    }
    OpenHelpViewer();
    ShowHelpPage(kEditorHelpPage);
    window_activate(WindowHelp);
}

void OnHelpWindowEvent(const ShellEvent& e) {
    switch (e.code) {
    case EventControl:
        if (e.type != NotifyClick) break;
        switch (e.object) {
        case ControlHelpEditorButton: ShowHelpPage(kEditorHelpPage); break;
        case ControlHelpSyntaxButton: ShowHelpPage(kSyntaxHelpPage); break;
        // Back and forward are the browser's own history.
        case ControlHelpBack: control_set_state(ControlHelpBrowser, BrowserBack); break;
        case ControlHelpForward: control_set_state(ControlHelpBrowser, BrowserForward); break;
        default: break;
        }
        break;
    case EventWindowSized:
        if (!window_is_open(WindowHelp)) break;
        // The place is stored on each resize, and the browser is fitted to the new size.
        StorePlace();
        control_set_rect(ControlHelpBrowser, BrowserRect(window_place(WindowHelp).size()));
        break;
    case EventCloseRequest:
        if (!window_is_open(WindowHelp)) break;
        // Stored before closing, so the last size and position survive to the next open.
        StorePlace();
        window_close(WindowHelp);
        break;
    default:
        break;  // a move alone is taken at the next resize or close
    }
}
