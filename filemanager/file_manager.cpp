// The file manager window and its PC side.
#include "filemanager/file_manager.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QStandardPaths>

#include "filemanager/board_list.h"
#include "filemanager/file_manager_hooks.h"
#include "filemanager/file_manager_ids.h"
#include "filemanager/file_manager_settings.h"
#include "filemanager/file_manager_state.h"
#include "filemanager/flash_store.h"
#include "link/app_link.h"
#include "link/link_ids.h"
#include "platform/clock.h"
#include "platform/gui/controls.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/gui_thread.h"
#include "platform/gui/menus.h"
#include "platform/gui/window_frame.h"
#include "platform/gui/windows.h"
#include "platform/jobs.h"
#include "platform/process.h"
#include "platform/udp_socket.h"
#include "terminal/escape_text.h"
#include "terminal/terminal.h"

namespace {
constexpr int kButtonHeight = 25;
constexpr int kListMinimum = 50;
constexpr int64_t kWhite = 0xFFFFFF;

struct ButtonSpec {
    int id;
    QRect rect;
    const char16_t* caption;
    const char16_t* tooltip;
};

// The PC side's row, inside container 200.
constexpr ButtonSpec kPcButtons[] = {
    {ControlPcDelete, {5, 2, 42, kButtonHeight}, u"Del", u"Delete selected files on PC"},
    {ControlPcNewFolder, {50, 2, 87, kButtonHeight}, u"New folder", u"Create new folder on PC"},
    {ControlPcEdit, {140, 2, 47, kButtonHeight}, u"Edit", u"Edit selected PC file"},
    {ControlSendArchive, {190, 2, 47, kButtonHeight}, u"Zip>", u"Transfer files from ZIPed archive"},
    {ControlLibraryStore, {240, 2, 47, kButtonHeight}, u">Lib", u"Add file to Library"},
    {ControlCopyToDevice, {290, 2, 47, kButtonHeight}, u">>>", u"Copy selected files to Maximite"},
};

// The board side's rows, inside container 201; the family's name stands
// between the rows, clear of both.
constexpr ButtonSpec kDeviceButtons[] = {
    {ControlCopyToPc, {0, 2, 50, kButtonHeight}, u"<<<", u"Copy selected files to PC"},
    {ControlDeviceEdit, {50, 2, 50, kButtonHeight}, u"Edit", u"Edit Maximite program"},
    {ControlDeviceDelete, {100, 2, 50, kButtonHeight}, u"Del", u"Delete selected files on Maximite"},
    {ControlDeviceNewFolder, {150, 2, 90, kButtonHeight}, u"New folder", u"Create new folder on Maximite"},
    {ControlDeviceRefresh, {240, 2, 60, kButtonHeight}, u"Refresh", u"Refresh Maximite file list"},
    {ControlFlashView, {300, 2, 60, kButtonHeight}, u"Memory", u"switch from SDcard to flash memory"},
    {ControlDriveA, {50, 45, 50, kButtonHeight}, u"A:", nullptr},
    {ControlDriveB, {100, 45, 50, kButtonHeight}, u"B:", nullptr},
    {ControlCopyAToB, {150, 45, 90, kButtonHeight}, u"copy to B:", nullptr},
    {ControlCopyBToA, {150, 45, 90, kButtonHeight}, u"Copy to A:", nullptr},
    {ControlDeviceLoad, {250, 45, 90, kButtonHeight}, u"Load", nullptr},
};
constexpr int kFamilyLabelX = 150;
constexpr int kFamilyLabelY = 28;
constexpr int kFamilyLabelHeight = 16;

void MakeButtons(int parent, const ButtonSpec* first, const ButtonSpec* last) {
    for (const ButtonSpec* b = first; b != last; ++b) {
        control_create_button(b->id, parent, b->rect, QString::fromUtf16(b->caption));
        if (b->tooltip) control_set_tooltip(b->id, QString::fromUtf16(b->tooltip));
    }
}

QString WithSlash(QString folder) {
    if (!folder.isEmpty() && !folder.endsWith(u'/')) folder += u'/';
    return folder;
}

QString Documents() {
    QString d = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (d.isEmpty() || !QFileInfo(d).isDir()) d = QDir::homePath();
    return WithSlash(d);
}

QString Tx() { return AppLink().settings->TxLineEnding; }

bool IsPicoVgaLowRes() {
    return CurrentFamily().Fname == u"picoVGA" && FileManager().PicoVgaLowRes == 1;
}

// Sends the PC's date and time to a board whose clock was never set.
QString ClockLine() {
    const int64_t now = date_now();
    return QStringLiteral("If epoch(NOW) < 1000000000 then Date$ = \"%1\" : Time$ = \"%2\"")
        .arg(date_format(QStringLiteral("%dd/%mm/%yyyy"), now), date_format(QStringLiteral("%hh:%ii:%ss"), now));
}

void CreateWindowControls(const FileManagerSettings& s) {
    const int half = s.FileWindowRect.w / 2;
    control_create_container(ControlPcButtons, WindowFileManager, QRect(5, 5, half - 5, 40));
    MakeButtons(ControlPcButtons, std::begin(kPcButtons), std::end(kPcButtons));
    control_create_checkbox(ControlTftp, ControlPcButtons, QRect(340, 2, 50, kButtonHeight), QStringLiteral("TFTP"));
    control_set_tooltip(ControlTftp, QStringLiteral("Transfer files with TFTP (WEBmite only)"));
    control_create_edit(ControlPcFolder, WindowFileManager, QRect(5, 45, 490, kButtonHeight), s.PcFolder,
                        EditReadOnly);
    control_set_colour(ControlPcFolder, kWhite);
    control_create_button(ControlChangeFolder, WindowFileManager, QRect(430, 45, 60, kButtonHeight),
                          QStringLiteral("Change"));
    control_create_container(ControlDeviceButtons, WindowFileManager, QRect(half, 5, half - 50, 80));
    MakeButtons(ControlDeviceButtons, std::begin(kDeviceButtons), std::end(kDeviceButtons));
    control_create_label(ControlFamilyLabel, ControlDeviceButtons,
                         QRect(kFamilyLabelX, kFamilyLabelY, 400, kFamilyLabelHeight), CurrentFamily().Fname);
    control_create_button(ControlAbortTransfer, WindowFileManager, QRect(half, 7, 50, kButtonHeight),
                          QStringLiteral("Abort"));
    control_set_tooltip(ControlAbortTransfer, QStringLiteral("Abort current transfer"));
}

// The PC-side row needs 390 units for its buttons and the "TFTP" box, the
// board-side rows 360; "Abort" stands between them.
constexpr int kToolbarSplitMin = 410;
constexpr int kBoardRowWidth = 360;
constexpr int kBoardRowsRight = kBoardRowWidth + 45;  // from the split to the window's right edge
// The lists fill the window between the rows and the status line, which
// has room for two lines of text.
constexpr int kListsTop = 80;
constexpr int kStatusHeight = 34;
constexpr int kStatusBottomGap = 6;
QRect ListsRect(int width, int height) {
    return QRect(5, kListsTop, width - 10, height - kListsTop - kStatusHeight - kStatusBottomGap - 4);
}
QRect StatusRect(int width, int height) {
    return QRect(5, height - kStatusHeight - kStatusBottomGap, width - 10, kStatusHeight);
}

// The smallest inner size: both rows side by side, and lists that show a
// few lines.
constexpr QSize kMinimumInner(kToolbarSplitMin + kBoardRowsRight, 220 + kStatusHeight);

// Places the two button rows, the folder field and "Abort" from the
// splitter's position, never closer together than the rows need, so the
// rows follow the lists below them as far as the window allows.
void PlaceToolbars(int splitter, int width) {
    splitter = std::clamp(splitter, kToolbarSplitMin, std::max(kToolbarSplitMin, width - kBoardRowsRight));
    control_set_rect(ControlPcButtons, QRect(5, 5, splitter - 20, 40));
    control_set_rect(ControlPcFolder, QRect(5, 45, splitter - 20, kButtonHeight));
    const int board = width - splitter - 45;
    control_set_rect(ControlDeviceButtons, QRect(splitter + 40, 5, board, 70));
    control_set_rect(ControlFamilyLabel,
                     QRect(kFamilyLabelX, kFamilyLabelY, std::max(0, board - kFamilyLabelX), kFamilyLabelHeight));
    control_set_rect(ControlAbortTransfer, QRect(splitter - 15, 7, 50, kButtonHeight));
}

void EnableByFamily() {
    const FileManagerFamily& f = CurrentFamily();
    control_enable(ControlFlashView, f.flash == 1);
    for (int id : {ControlDriveA, ControlDriveB, ControlCopyAToB, ControlCopyBToA}) control_enable(id, f.drives >= 2);
    control_enable(ControlLibraryStore, f.flash != 0);
}

void FillLanIp(FileManagerSettings& s) {
    if (!s.ThisLanIp.isEmpty()) return;
    for (const QString& ip : net_local_ip_list())
        if (ip != u"127.0.0.1") {
            s.ThisLanIp = ip;
            return;
        }
}
}  // namespace

namespace {
// An opening under way: it waits for the link, or its board steps run on the
// board list's worker; the window opens when they and the list are done.
bool g_opening = false;
bool g_openingWaits = false;  // the opening waits for the link
// The closing command waits for the link (the window was closed while
// another job held it): a shutdown sends it once it has stopped that job.
bool g_closingWaits = false;
// Mode > File Manager was chosen and the window is not open yet: until it
// is, a notice says what the opening waits for.
bool g_announced = false;
QString g_openingNotice;  // the text of that notice, "" while none is shown

QString NoticeText() {
    const FileManagerHooks& h = FileManagerHooksOf();
    return h.NoticeText ? h.NoticeText() : QString();
}

// The opening is over (its window opened, or it was dropped): its notice goes.
void EndOpeningNotice() {
    g_announced = false;
    if (!g_openingNotice.isEmpty() && NoticeText() == g_openingNotice && FileManagerHooksOf().CloseNotice)
        FileManagerHooksOf().CloseNotice();
    g_openingNotice.clear();
}

// From the opening's worker: the next thing it waits for.
void PostOpeningWaits(const QString& what) {
    PostGuiCall([what] { SayFileManagerOpeningWaits(what); });
}

// A prompt wait of the opening that ran out: the terminal says which.
void NoteNoPrompt(const QString& reply, const QString& after) {
    if (reply == QLatin1String(ReplyTimeout))
        PostTerminalLine(QStringLiteral("The board gave no prompt after %1").arg(after));
}

void OpenWindow();
void RunOpening();
void ShowStatusRows();
void ClearFileManagerStatus();

// The opening and the closing take the link as jobs of their own kind: they
// wait for a job that holds it, with a line, and are never refused.
// True when it waits.
bool TakeLinkFor(const QString& what, std::function<void()> start) {
    LinkOwner& owner = AppLink().owner;
    const LinkTake take = owner.Take(LinkJob::Opening, what, [start = std::move(start)](LinkHold) { start(); });
    if (take != LinkTake::Waiting) return false;
    PrintTerminalLine(QStringLiteral("%1 waits for %2").arg(what, owner.HolderName()));
    return true;
}

// On the worker once the link is the closing's; a shutdown still sends it
// before the link closes.
void SendClosingMode() {
    const QString tx = Tx();
    g_closingWaits = true;
    TakeLinkFor(QStringLiteral("The file manager's closing command"), [tx] {
        g_closingWaits = false;
        // The board is back in its own mode once this has gone.
        FileManager().PicoVgaLowRes = 0;
        RunBoardWork(
            [tx](Link& link, const std::atomic<int>& abort) {
                NoteNoPrompt(SendCommand(link, QStringLiteral("MODE 2") + tx, WaitForPrompt, &abort),
                             QStringLiteral("\"MODE 2\""));
            },
            {}, true);
    });
}
}  // namespace

void OpenFileManager() {
    // The opening under way opens the window (unless its steps were dropped
    // at a shutdown).
    if (FileManagerOpening()) return;
    g_opening = true;
    ClearFileManagerStatus();
    // It holds the link from its first command until the list is shown: a
    // job asked for meanwhile follows it.
    g_openingWaits = TakeLinkFor(QStringLiteral("The file manager's opening"), [] {
        g_openingWaits = false;
        if (g_opening) RunOpening();
    });
    if (g_openingWaits) SayFileManagerOpeningWaits(AppLink().owner.HolderName() + QStringLiteral(" to end"));
}

void BeginFileManagerOpening(const QString& what) {
    if (window_is_open(WindowFileManager)) return;
    g_announced = true;
    SayFileManagerOpeningWaits(what);
}

void SayFileManagerOpeningWaits(const QString& what) {
    if (!(g_opening || g_announced) || window_is_open(WindowFileManager)) return;
    FileManagerHooks& h = FileManagerHooksOf();
    if (!h.ShowNotice) return;
    // Another notice (a device just detected) is not covered; this one
    // shows again with the next step once that has gone.
    const QString shown = NoticeText();
    if (!shown.isEmpty() && shown != g_openingNotice) return;
    g_openingNotice = QStringLiteral("Opening the file manager: waiting for %1\u2026").arg(what);
    h.ShowNotice(g_openingNotice, -1, false);
}

namespace {
void RunOpening() {
    // Known again once the board has told its screen width.
    FileManager().PicoVgaLowRes = 0;
    const QString tx = Tx();
    auto lowRes = std::make_shared<std::atomic<bool>>(false);
    // Break, the screen width, the board's clock: none of it holds the window.
    SayFileManagerOpeningWaits(QStringLiteral("the board to answer \"print mm.hres\""));
    RunBoardWork(
        [tx, lowRes](Link& link, const std::atomic<int>& abort) {
            SendString(link, QStringLiteral("\x03"));
            LinkSleep(link, 50, &abort);
            SendString(link, QStringLiteral("print mm.hres") + tx);
            LinkSleep(link, 200, &abort);
            const QString hres = SendCommand(link, QString(), WaitForPrompt, &abort);
            lowRes->store(hres.contains(u"320"));
            NoteNoPrompt(hres, QStringLiteral("\"print mm.hres\""));
            PostOpeningWaits(QStringLiteral("the board to answer the clock line"));
            LinkSleep(link, 50, &abort);
            SendString(link, ClockLine() + tx);
            LinkSleep(link, 200, &abort);
            NoteNoPrompt(SendCommand(link, QString(), WaitForPrompt, &abort), QStringLiteral("the clock line"));
        },
        [tx, lowRes] {
            FileManager().PicoVgaLowRes = lowRes->load() ? 1 : 0;
            MakeCurrentFamily();
            const bool mode1 = IsPicoVgaLowRes();
            if (mode1) SayFileManagerOpeningWaits(QStringLiteral("the board to answer \"MODE 1\""));
            // The board lines are collected before the window exists; the
            // refresh says itself what it waits for.
            RefreshDeviceFileListThen(
                [mode1, tx](Link& link, const std::atomic<int>& abort) {
                    if (mode1) NoteNoPrompt(SendCommand(link, QStringLiteral("MODE 1") + tx, WaitForPrompt, &abort),
                                            QStringLiteral("\"MODE 1\""));
                    LinkSleep(link, 100, &abort);
                },
                100, [] {
                    g_opening = false;
                    OpenWindow();
                });
        });
}
}  // namespace

bool FileManagerOpening() { return g_opening && (g_openingWaits || BoardListBusy()); }

namespace {
void OpenWindow() {
    Link& link = AppLink();
    FileManagerSettings& s = FileManagerSettingsOf();
    FileManagerState& fm = FileManager();

    WindowRect& r = s.FileWindowRect;
    r.w = std::max(r.w, kMinimumInner.width());
    r.h = std::max(r.h, kMinimumInner.height());
    if (FileManagerHooksOf().PlaceWindow) {
        const QRect place = FileManagerHooksOf().PlaceWindow(QRect(r.x, r.y, r.w, r.h));
        r = {place.x(), place.y(), place.width(), std::max(place.height(), kMinimumInner.height())};
    }
    window_open(WindowFileManager, QStringLiteral("Velk File Commander"), QRect(r.x, r.y, r.w, r.h));
    window_set_place(WindowFileManager, QRect(r.x, r.y, r.w, r.h));
    window_set_size_limits(WindowFileManager, kMinimumInner);
    CreateWindowControls(s);
    if (!QFileInfo(s.PcFolder).isDir() || !QDir(s.PcFolder).isReadable()) {
        s.PcFolder = Documents();
        control_set_text(ControlPcFolder, s.PcFolder);
    }
    control_show(ControlChangeFolder, false);
    control_set_state(ControlTftp, s.UseTftpInFileManager);

    control_create_file_list(ControlPcList, WindowFileManager, QRect(5, 80, 100, 100), s.PcFolder);
    control_set_redraw(ControlPcList, false);
    file_list_set_column_width(ControlPcList, FileListName, s.FileColumn1);
    file_list_set_column_width(ControlPcList, FileListSize, s.FileColumn2);
    file_list_set_column_width(ControlPcList, FileListModified, s.FileColumn3);
    control_create_listbox(ControlDeviceList, WindowFileManager, QRect(110, 80, 100, 100), ListMultiSelect);
    control_create_splitter(ControlFileSplitter, WindowFileManager, ListsRect(r.w, r.h), ControlPcList,
                            ControlDeviceList, kListMinimum, kListMinimum);
    control_create_label(ControlFileStatus, WindowFileManager, StatusRect(r.w, r.h), QString());
    EndOpeningNotice();
    splitter_set_position(ControlFileSplitter, s.FileSplitter);
    PlaceToolbars(s.FileSplitter, r.w);
    window_show(WindowFileManager);
    control_focus(ControlDeviceList);
    shortcut_add(WindowFileManager, ShortcutFileManagerHelp, QKeySequence(Qt::Key_F1));

    EnableByFamily();
    control_set_text(ControlFlashView, fm.DeviceFlashView == 1 ? QStringLiteral("drives") : QStringLiteral("memory"));
    ShowDeviceFileList();
    control_set_redraw(ControlPcList, true);

    if (link.TelnetMode.load() == 0) control_show(ControlTftp, false);
    else FillLanIp(s);
    // What the opening's list came to (incomplete, and why) is its first word.
    ShowStatusRows();
}
}  // namespace

void CloseFileManager() {
    if (!window_is_open(WindowFileManager)) {
        // Closed while still opening (a shutdown, which has stopped the
        // opening's steps): the window never opens, but the board may
        // already be in MODE 1.
        EndOpeningNotice();
        if (!g_opening) return;
        g_opening = false;
        g_openingWaits = false;
        if (IsPicoVgaLowRes()) SendClosingMode();
        return;
    }
    FileManagerSettings& s = FileManagerSettingsOf();
    s.UseTftpInFileManager = control_get_state(ControlTftp);
    s.FileSplitter = splitter_position(ControlFileSplitter);
    s.FileColumn1 = file_list_column_width(ControlPcList, FileListName);
    s.FileColumn2 = file_list_column_width(ControlPcList, FileListSize);
    s.FileColumn3 = file_list_column_width(ControlPcList, FileListModified);
    s.PcFolder = file_list_folder(ControlPcList);
    window_close(WindowFileManager);
    // Its own jobs stop first (a list being read; a button's commands end on
    // their own); the closing command then waits its turn behind whatever
    // still holds the link.
    StopBoardListing();
    CancelFlashStore();
    if (IsPicoVgaLowRes()) SendClosingMode();
    if (FileManagerHooksOf().LeaveFileManagerMode) FileManagerHooksOf().LeaveFileManagerMode();
    window_close(WindowFolderPicker);
}

void OnFileManagerMoved() {
    if (!window_is_open(WindowFileManager)) return;
    FileManagerSettings& s = FileManagerSettingsOf();
    const QRect place = window_place(WindowFileManager);
    s.FileWindowRect = {place.x(), place.y(), place.width(), place.height()};
    control_set_rect(ControlFileSplitter, ListsRect(place.width(), place.height()));
    control_set_rect(ControlFileStatus, StatusRect(place.width(), place.height()));
    s.FileSplitter = splitter_position(ControlFileSplitter);
    PlaceToolbars(s.FileSplitter, place.width());
}

void OnFileSplitterMoved() {
    if (!window_is_open(WindowFileManager)) return;
    FileManagerSettings& s = FileManagerSettingsOf();
    s.FileSplitter = splitter_position(ControlFileSplitter);
    PlaceToolbars(s.FileSplitter, window_place(WindowFileManager).width());
}

void RefreshPcFileList() {
    if (!window_is_open(WindowFileManager)) return;
    control_set_redraw(ControlPcList, false);
    file_list_reload(ControlPcList);
    control_set_redraw(ControlPcList, true);
}

void AddRecentFolder(const QString& folder) {
    QStringList& recent = FileManagerSettingsOf().RecentFolders;
    recent.removeAll(folder);
    recent.prepend(folder);
    control_clear_items(ControlFolderPickerList);
    for (const QString& f : recent) control_add_item(ControlFolderPickerList, f);
    control_add_item(ControlFolderPickerList, QStringLiteral("New folder..."));
}

void OpenFolderPicker() {
    const WindowRect& r = FileManagerSettingsOf().FileWindowRect;
    // Owned by the file manager, so it stays above it.
    window_open(WindowFolderPicker, QString(), QRect(r.x + 10, r.y + 105, 405, 200), WindowFlagPopup,
                WindowFileManager);
    control_create_listbox(ControlFolderPickerList, WindowFolderPicker, QRect(1, 1, 400, 195));
    for (const QString& f : FileManagerSettingsOf().RecentFolders) control_add_item(ControlFolderPickerList, f);
    control_add_item(ControlFolderPickerList, QStringLiteral("New folder..."));
    control_add_item(ControlFolderPickerList, QStringLiteral("Cancel"));
    // The keys a list that pops up answers to.
    shortcut_add(WindowFolderPicker, ShortcutPickerCancel, QKeySequence(Qt::Key_Escape));
    shortcut_add(WindowFolderPicker, ShortcutPickerTake,
                 QList<QKeySequence>{QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    window_show(WindowFolderPicker);
    window_activate(WindowFolderPicker);
}

void OnEditPcFile() {
    const std::vector<FileListItem> selected = SelectedPcItems();
    if (selected.empty() || selected.front().folder) return;
    if (!program_run(CompanionEditorProgram(), {PcListFolder() + selected.front().name}, ProgramFolder()))
        PrintTerminalLine(EditorNotStartedLine());
}

void OnNewPcFolder() {
    const QString name = dialog_input(QStringLiteral("New folder"), QStringLiteral("Name for new folder?"));
    if (name.isEmpty()) return;
    // One level inside the PC folder: no path, nothing that leaves it.
    if (name.contains(u'/') || name.contains(QChar(0)) || name == u"." || name == u"..") {
        dialog_message(QStringLiteral("New folder"),
                       QStringLiteral("\"%1\" cannot be a folder name: it may not hold \"/\" nor be \".\" or \"..\".")
                           .arg(name));
        return;
    }
    QDir().mkdir(PcListFolder() + name);
    // The list shows the new folder at once.
    RefreshPcFileList();
}

void DeletePcFiles() {
    const int answer = dialog_message(QStringLiteral("Deleting!"),
                                      QStringLiteral("Are you sure you want to delete files from the PC?"), DialogYesNo);
    if (answer == AnswerYes) {
        const QString folder = PcListFolder();
        for (const FileListItem& item : SelectedPcItems())
            if (!item.folder) QFile::remove(folder + item.name);
    }
    control_set_redraw(ControlPcList, false);
    file_list_reload(ControlPcList);
    control_set_redraw(ControlPcList, true);
}

std::vector<FileListItem> SelectedPcItems() { return file_list_selected(ControlPcList); }

QString PcListFolder() {
    return control_exists(ControlPcList) ? file_list_folder(ControlPcList) : WithSlash(FileManagerSettingsOf().PcFolder);
}

std::vector<int> SelectedDeviceRows() { return listbox_selected_rows(ControlDeviceList); }

void DeselectDeviceList() { listbox_clear_selection(ControlDeviceList); }

void SetPcListRedraw(bool on) { control_set_redraw(ControlPcList, on); }

bool AnotherJobHoldsLink() { return AppLink().owner.HeldByOther(); }

void FinishFileManager(int wait_ms) {
    if (window_is_open(WindowFileManager)) {
        CloseFileManager();
    } else if (g_closingWaits || g_opening) {
        // A closing command that waited for a stopped job was dropped with
        // it; an opening stopped on its way may have left the board in MODE 1.
        g_closingWaits = false;
        g_opening = false;
        g_openingWaits = false;
        EndOpeningNotice();
        if (IsPicoVgaLowRes()) SendClosingMode();
    }
    StopBoardJobs(wait_ms);
}

QString LinkRefusalLine() {
    LinkOwner& owner = AppLink().owner;
    switch (owner.HolderKind().value_or(LinkJob::UploadList)) {
    case LinkJob::FlashStore:
        return QStringLiteral("A program is being stored on the board: try again when it has finished");
    case LinkJob::BoardList:
    case LinkJob::BoardButton:
    case LinkJob::Opening:
        return QStringLiteral(" The file manager's work on the board is still running: try again when it has finished ");
    default:
        return LinkBusyLine(owner.HolderName()) + QStringLiteral(": try again when it has finished");
    }
}

bool RefuseWhileAnotherJobHoldsLink() {
    if (!AnotherJobHoldsLink()) return false;
    PrintTerminalLine(LinkRefusalLine());
    return true;
}

QString FileManagerStatusText(const QString& line) {
    const QString plain = WithoutEscapeSequences(line);
    QString out;
    out.reserve(plain.size());
    for (const QChar ch : plain) {
        const char16_t c = ch.unicode();
        if (c == u'\n' || c == u'\r' || c == u'\t') out += u' ';
        else if (c >= 0x20 && !(c >= 0x7F && c <= 0x9F)) out += ch;
    }
    return out.simplified();
}

namespace {
// The status line: the latest of the program's words (g_activity) below what
// happened while the window covered the terminal (a transfer's end, a change
// of the link: g_outcomes), which the lines after it do not replace.
constexpr qsizetype kOutcomesKept = 2;
QStringList g_outcomes;
QString g_activity;

void ShowStatusRows() {
    if (!window_is_open(WindowFileManager) || !control_exists(ControlFileStatus)) return;
    QStringList rows;
    if (!g_outcomes.isEmpty()) rows << g_outcomes.join(QStringLiteral("; "));
    if (!g_activity.isEmpty()) rows << g_activity;
    const QString shown = rows.join(u'\n');
    control_set_text(ControlFileStatus, shown);
    // Two lines show most of it; the whole of a longer one is under the mouse.
    control_set_tooltip(ControlFileStatus, shown);
}

// Taken while the window is open, and while it opens (shown once it is).
bool StatusTaken() { return on_gui_thread() && (window_is_open(WindowFileManager) || g_opening); }
}  // namespace

void ShowFileManagerStatus(const QString& text) {
    if (!StatusTaken()) return;
    const QString shown = FileManagerStatusText(text);
    // A line with nothing to read (a blank line, a colour reset after a red
    // line) says nothing: what it follows stays.
    if (shown.isEmpty()) return;
    g_activity = shown;
    ShowStatusRows();
}

void ShowFileManagerOutcome(const QString& text) {
    if (!on_gui_thread() || !window_is_open(WindowFileManager)) return;
    const QString shown = FileManagerStatusText(text);
    if (shown.isEmpty()) return;
    g_outcomes << shown;
    while (g_outcomes.size() > kOutcomesKept) g_outcomes.removeFirst();
    // The line it repeats goes.
    if (shown.contains(g_activity)) g_activity.clear();
    ShowStatusRows();
}

void ClearFileManagerOutcomes() {
    if (g_outcomes.isEmpty()) return;
    g_outcomes.clear();
    ShowStatusRows();
}

namespace {
// A new opening starts with an empty status line.
void ClearFileManagerStatus() {
    g_outcomes.clear();
    g_activity.clear();
    ShowStatusRows();
}
}  // namespace
