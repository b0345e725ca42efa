// The file manager window: its controls and geometry, the PC list, the
// folder picker, the buttons' enabling and what closing keeps.
#include <algorithm>
#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QApplication>
#include <QTest>
#include <QTreeWidget>

#include "filemanager/board_list.h"
#include "filemanager/file_manager.h"
#include "filemanager/file_manager_hooks.h"
#include "filemanager/file_manager_ids.h"
#include "filemanager/file_manager_state.h"
#include "link/app_link.h"
#include "screen_text.h"
#include "platform/gui/controls.h"
#include "platform/gui/event_loop.h"
#include "platform/gui/file_list.h"
#include "platform/gui/menus.h"
#include "platform/gui/window_frame.h"
#include "platform/gui/windows.h"
#include "platform/process.h"
#include "platform/udp_socket.h"
#include "terminal/terminal.h"
#include "terminal/terminal_state.h"
#include "window_fixture.h"

namespace {

// Folders are bracketed, so "[sub]" is told apart from a file named "sub".
QStringList Names(const std::vector<FileListItem>& items) {
    QStringList out;
    for (const FileListItem& i : items) out << (i.folder ? QStringLiteral("[%1]").arg(i.name) : i.name);
    return out;
}

// An alias of the fixture that names these tests' suite.
class FileManagerWindow : public FileManagerWindowTest {};

// A terminal line in the status line: its colours and line ends go, its
// words stay whole.
TEST(FileManagerStatus, TextOfATerminalLine) {
    // Colour and cursor escape sequences are removed, line ends and tabs become one space and the
    // ends are trimmed: "two\r\nlines\tand a tab" becomes "two lines and a tab".
    struct Case {
        const char* line;
        const char* shown;
    } cases[] = {
        {"\x1b[41m Device check aborted \x1b[0m", "Device check aborted"},
        {"plain", "plain"},
        {"two\r\nlines\tand a tab", "two lines and a tab"},
        {"\x1b" "7saved\x1b[1;31;40mred", "savedred"},
        {"bell\x07 and \x1b[", "bell and"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(FileManagerStatusText(QString::fromUtf8(c.line)), QString::fromUtf8(c.shown)) << c.line;
    // A line of 304 characters comes back whole: the text is not cut to any width.
    const QString long_line = QString(300, u'x') + QStringLiteral(" END");
    EXPECT_EQ(FileManagerStatusText(long_line), long_line);
}

TEST_F(FileManagerWindow, StatusLineShowsWhatItIsGivenWhileOpen) {
    // Given while the window is closed: after opening, the status shows the list's result, not
    // "before".
    ShowFileManagerStatus(QStringLiteral("before"));  // closed: nothing to show it in
    OpenFileManager();
    settle();
    // It opens with what its list came to.
    EXPECT_EQ(control_get_text(ControlFileStatus), QStringLiteral("The board listed its files"));
    // The red background, the reset and the spaces inside them go; the tooltip carries the same
    // text.
    ShowFileManagerStatus(QStringLiteral("\x1b[41m Why it did nothing \x1b[0m"));
    EXPECT_EQ(control_get_text(ControlFileStatus), QStringLiteral("Why it did nothing"));
    EXPECT_EQ(control_tooltip(ControlFileStatus), QStringLiteral("Why it did nothing"));
}

// What happened while the window covers the terminal (a transfer's end, a
// change of the link) stays above the lines that follow it (the queue's
// refresh of the board list) until the user's next button; the last two are
// kept. A line with nothing to read (the blank line and the colour reset
// around a red one) leaves the status line as it is.
TEST_F(FileManagerWindow, StatusLineKeepsTransferEndsAndLinkChangesUntilTheNextButton) {
    OpenFileManager();
    const auto status = [] { return control_get_text(ControlFileStatus); };
    // The two plain statuses are replaced by the outcome that follows; the outcome then stays on
    // the first line while later statuses replace each other below it.
    ShowFileManagerStatus(QStringLiteral("Error : Disk full"));
    ShowFileManagerStatus(QStringLiteral("Transfer failed!"));
    ShowFileManagerOutcome(QStringLiteral("SENT.BAS: Transfer failed! (Error : Disk full)"));
    ShowFileManagerStatus(QStringLiteral("Finished"));
    ShowFileManagerStatus(QStringLiteral("Waiting for the board: its files\u2026"));
    EXPECT_EQ(status(), QStringLiteral("SENT.BAS: Transfer failed! (Error : Disk full)\n"
                                       "Waiting for the board: its files\u2026"));

    // An empty status and a reset-only status change nothing; the red line in between replaces the
    // waiting line.
    ShowFileManagerStatus(QString());
    ShowFileManagerStatus(QStringLiteral("\x1b[31m 12:00:01 Port: /dev/ttyACM0 removed "));
    ShowFileManagerStatus(QStringLiteral("\x1b[0m"));
    // The change repeats the line that said it: shown once.
    ShowFileManagerOutcome(QStringLiteral("12:00:01 Port: /dev/ttyACM0 removed"));
    EXPECT_EQ(status(), QStringLiteral("SENT.BAS: Transfer failed! (Error : Disk full); 12:00:01 Port: /dev/ttyACM0 removed"));
    ShowFileManagerOutcome(QStringLiteral("Disconnected"));
    // A third outcome pushes out the oldest: only the last two are kept.
    EXPECT_EQ(status(), QStringLiteral("12:00:01 Port: /dev/ttyACM0 removed; Disconnected"));
    EXPECT_EQ(control_tooltip(ControlFileStatus), status());

    // The next button starts afresh.
    act(ControlDeviceRefresh, NotifyClick);
    EXPECT_EQ(status(), QStringLiteral("The board listed its files"));
}

// A board of a family VELK does not know (another port of MMBasic) lacks the
// listing command: until the window is there, a notice says what the opening
// waits for, step by step; the window opens with its status line naming why
// the list is incomplete, and the notice is gone. Another notice open
// meanwhile is not covered.
TEST_F(FileManagerWindow, OpeningSaysWhatItWaitsForAndWhyTheListIsIncomplete) {
    // A family missing from the test table, so FindFamily finds no row.
    family = QStringLiteral("MMB4L");
    // Only the listing command is refused; every other line gets just its prompt.
    answer = [](const QByteArray& line) {
        return line == "files\r\n" ? QByteArray("Error : Unknown command\r\n") : QByteArray();
    };
    QStringList shown;
    QString open;
    FileManagerHooks& h = FileManagerHooksOf();
    // Records every notice shown and keeps the open one, so the test can check both the order and
    // what is left open.
    h.ShowNotice = [&](const QString& text, int, bool) { shown << (open = text); };
    h.CloseNotice = [&] { open.clear(); };
    h.NoticeText = [&] { return open; };

    OpenFileManager();
    ASSERT_TRUE(window_is_open(WindowFileManager));
    const QString waiting = QStringLiteral("Opening the file manager: waiting for %1\u2026");
    // One notice per step: the screen width query, the clock line and the listing, in that order.
    EXPECT_EQ(shown, (QStringList{waiting.arg(u"the board to answer \"print mm.hres\""),
                                  waiting.arg(u"the board to answer the clock line"),
                                  waiting.arg(u"the board to list its files")}));
    // The last notice is closed once the window is open.
    EXPECT_TRUE(open.isEmpty());
    // The board's refusal, without its line end, is kept as the reason.
    EXPECT_EQ(FileManager().DeviceListIncomplete, QStringLiteral("Error : Unknown command"));
    EXPECT_EQ(control_get_text(ControlFileStatus),
              QStringLiteral("The board list is incomplete: Error : Unknown command"));

    // A device just detected keeps its notice.
    CloseFileManager();
    shown.clear();
    // A notice already open before the opening.
    open = QStringLiteral("\"picomite\" detected.");
    OpenFileManager();
    ASSERT_TRUE(window_is_open(WindowFileManager));
    // With a notice already open the opening shows none of its own and leaves that one open.
    EXPECT_TRUE(shown.isEmpty()) << shown.join(u'|').toStdString();
    EXPECT_EQ(open, QStringLiteral("\"picomite\" detected."));
}

TEST_F(FileManagerWindow, OpensWithEveryControlInPlace) {
    OpenFileManager();
    settle();
    ASSERT_TRUE(window_is_open(WindowFileManager));
    EXPECT_EQ(window_get(WindowFileManager)->windowTitle(), QStringLiteral("Velk File Commander"));
    // Never narrower than both button rows need.
    EXPECT_EQ(window_place(WindowFileManager), QRect(100, 100, 815, 287));
    EXPECT_EQ(settings.FileWindowRect, (WindowRect{100, 100, 815, 287}));

    struct Expected {
        int id;
        const char* caption;
        const char* tooltip;
    };
    // An empty tooltip means the control is expected to have none.
    const Expected controls[] = {
        {ControlPcDelete, "Del", "Delete selected files on PC"},
        {ControlPcNewFolder, "New folder", "Create new folder on PC"},
        {ControlPcEdit, "Edit", "Edit selected PC file"},
        {ControlSendArchive, "Zip>", "Transfer files from ZIPed archive"},
        {ControlLibraryStore, ">Lib", "Add file to Library"},
        {ControlCopyToDevice, ">>>", "Copy selected files to Maximite"},
        {ControlTftp, "TFTP", "Transfer files with TFTP (WEBmite only)"},
        {ControlCopyToPc, "<<<", "Copy selected files to PC"},
        {ControlDeviceEdit, "Edit", "Edit Maximite program"},
        {ControlDeviceDelete, "Del", "Delete selected files on Maximite"},
        {ControlDeviceNewFolder, "New folder", "Create new folder on Maximite"},
        {ControlDeviceRefresh, "Refresh", "Refresh Maximite file list"},
        {ControlFlashView, "memory", "switch from SDcard to flash memory"},
        {ControlDriveA, "A:", ""},
        {ControlDriveB, "B:", ""},
        {ControlCopyAToB, "copy to B:", ""},
        {ControlCopyBToA, "Copy to A:", ""},
        {ControlDeviceLoad, "Load", ""},
        {ControlAbortTransfer, "Abort", "Abort current transfer"},
        {ControlFamilyLabel, "picomite", ""},
        {ControlPcFolder, "", ""},
    };
    for (const Expected& c : controls) {
        SCOPED_TRACE(c.id);
        ASSERT_TRUE(control_exists(c.id));
        // The folder field is checked against settings.PcFolder after the loop.
        if (c.id != ControlPcFolder) {
            EXPECT_EQ(control_get_text(c.id), QString::fromUtf8(c.caption));
        }
        EXPECT_EQ(control_tooltip(c.id), QString::fromUtf8(c.tooltip));
    }
    EXPECT_EQ(control_get_text(ControlPcFolder), settings.PcFolder);
    EXPECT_TRUE(control_exists(ControlChangeFolder));
    // The change-folder control exists but starts hidden.
    EXPECT_FALSE(control_is_shown(ControlChangeFolder));
    EXPECT_TRUE(control_exists(ControlPcList));
    EXPECT_TRUE(control_exists(ControlDeviceList));
    EXPECT_TRUE(control_redraw_on(ControlPcList));

    // The rows follow the splitter (430 by default) and the window's width,
    // but the PC-side row keeps room for ">>>" and "TFTP" and the board side
    // for its six buttons.
    EXPECT_EQ(control_rect(ControlFileSplitter), QRect(5, 80, 805, 163));
    // The status line below the lists, saying what the list came to.
    EXPECT_EQ(control_rect(ControlFileStatus), QRect(5, 247, 805, 34));
    EXPECT_EQ(control_get_text(ControlFileStatus), QStringLiteral("The board listed its files"));
    EXPECT_EQ(control_rect(ControlPcButtons), QRect(5, 5, 390, 40));
    EXPECT_EQ(control_rect(ControlPcFolder), QRect(5, 45, 390, 25));
    // The board row ends at 810, five short of the window's width like the splitter.
    EXPECT_EQ(control_rect(ControlDeviceButtons), QRect(450, 5, 360, 70));
    EXPECT_EQ(control_rect(ControlAbortTransfer), QRect(395, 7, 50, 25));
    EXPECT_EQ(splitter_position(ControlFileSplitter), 430);
    // Both controls' right edges stay inside the PC row's width.
    for (int id : {ControlCopyToDevice, ControlTftp})
        EXPECT_LE(control_rect(id).right(), control_rect(ControlPcButtons).width()) << id;
}

TEST_F(FileManagerWindow, PcListIsFilledAtOnceAndFollowsFolderChanges) {
    // 2000 bytes are shown in the size column as "2 KB".
    writeFile(QStringLiteral("b.bas"), QByteArray(2000, 'b'));
    writeFile(QStringLiteral("A.txt"));
    ASSERT_TRUE(QDir(pc.path()).mkdir(QStringLiteral("sub")));
    OpenFileManager();
    settle();
    EXPECT_EQ(Names(file_list_items(ControlPcList)),
              (QStringList{"[..]", "[sub]", "A.txt", "b.bas"}));
    auto* tree = qobject_cast<QTreeWidget*>(control_widget(ControlPcList));
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->headerItem()->text(0), QStringLiteral("Name"));
    EXPECT_EQ(tree->headerItem()->text(1), QStringLiteral("Size"));
    EXPECT_EQ(tree->headerItem()->text(2), QStringLiteral("Modified"));
    EXPECT_EQ(tree->columnCount(), 3);
    EXPECT_EQ(tree->topLevelItem(3)->text(1), QStringLiteral("2 KB"));

    // A double click on a folder enters it; the field and PcFolder follow.
    emit tree->itemDoubleClicked(tree->topLevelItem(1), 0);
    EXPECT_EQ(Names(file_list_items(ControlPcList)), (QStringList{"[..]"}));
    event_loop_drain();
    EXPECT_EQ(settings.PcFolder, pcPath(QStringLiteral("sub/")));
    EXPECT_EQ(control_get_text(ControlPcFolder), settings.PcFolder);
    // The ".." row leads back to the parent, stored with its trailing slash.
    emit tree->itemDoubleClicked(tree->topLevelItem(0), 0);
    event_loop_drain();
    EXPECT_EQ(settings.PcFolder, pc.path() + u'/');

    // A folder that cannot be listed falls back to Documents.
    CloseFileManager();
    // A folder that does not exist.
    settings.PcFolder = pcPath(QStringLiteral("gone/"));
    OpenFileManager();
    settle();
    // Another folder is put in its place: one that exists and that the list shows.
    EXPECT_NE(settings.PcFolder, pcPath(QStringLiteral("gone/")));
    EXPECT_TRUE(QDir(settings.PcFolder).exists());
    EXPECT_EQ(file_list_folder(ControlPcList), settings.PcFolder);
}

// memory is ControlFlashView's enabling, drives that of the four drive controls, library that of
// ControlLibraryStore.
struct EnablingCase {
    const char* family;
    bool memory, drives, library;
};

class FileManagerEnabling : public FileManagerWindowTest, public ::testing::WithParamInterface<EnablingCase> {};

TEST_P(FileManagerEnabling, ButtonsFollowTheFamily) {
    family = QString::fromUtf8(GetParam().family);
    OpenFileManager();
    settle();
    EXPECT_EQ(control_is_enabled(ControlFlashView), GetParam().memory);
    for (int id : {ControlDriveA, ControlDriveB, ControlCopyAToB, ControlCopyBToA})
        EXPECT_EQ(control_is_enabled(id), GetParam().drives) << id;
    EXPECT_EQ(control_is_enabled(ControlLibraryStore), GetParam().library);
    // The label shows the resolved family's name: "armmite" shows as "ARMmite", the table's
    // spelling.
    EXPECT_EQ(control_get_text(ControlFamilyLabel), CurrentFamily().Fname);
}

INSTANTIATE_TEST_SUITE_P(Families, FileManagerEnabling,
                         ::testing::Values(EnablingCase{"picomite", true, true, true},
                                           EnablingCase{"armmite", false, false, false},
                                           EnablingCase{"maximite", false, true, false},
                                           EnablingCase{"micromite", true, false, true},
                                           EnablingCase{"NoSuchBoard", false, false, false}),
                         [](const auto& info) {
                             QString n = QString::fromUtf8(info.param.family);
                             return n.toStdString();
                         });

// A family with no table row gets these defaults: the box's own text as its name, one drive,
// "files", no flash, fnstart 0.
TEST_F(FileManagerWindow, UnknownFamilyIsAOneDriveBoardListedByFiles) {
    family = QStringLiteral("Zeta board");
    OpenFileManager();
    settle();
    const FileManagerFamily& f = CurrentFamily();
    EXPECT_EQ(f.Fname, QStringLiteral("Zeta board"));
    EXPECT_EQ(f.drives, 1);
    EXPECT_EQ(f.filesCMD, QStringLiteral("files"));
    EXPECT_EQ(f.flash, 0);
    EXPECT_EQ(f.fnstart, 0);
}

TEST_F(FileManagerWindow, TftpBoxHiddenWithoutTelnetButKeepsItsState) {
    settings.UseTftpInFileManager = 1;
    OpenFileManager();
    settle();
    // On the serial link (TelnetMode 0) the box is hidden, yet its state still follows the
    // setting.
    EXPECT_FALSE(control_is_shown(ControlTftp));
    EXPECT_EQ(control_get_state(ControlTftp), 1);
    control_set_state(ControlTftp, 0);
    CloseFileManager();
    // Closing writes the box's state back to the setting.
    EXPECT_EQ(settings.UseTftpInFileManager, 0);

    AppLink().TelnetMode = 1;
    // An empty address is filled in at opening.
    settings.ThisLanIp.clear();
    OpenFileManager();
    settle();
    EXPECT_TRUE(control_is_shown(ControlTftp));
    EXPECT_EQ(control_get_state(ControlTftp), 0);
    // This PC's address for TFTP: the first one that is not the loopback.
    QString expected;
    // The first address that is not loopback, or empty if there is none.
    for (const QString& ip : net_local_ip_list())
        if (ip != u"127.0.0.1" && expected.isEmpty()) expected = ip;
    EXPECT_EQ(settings.ThisLanIp, expected);
    settings.ThisLanIp = QStringLiteral("10.9.8.7");
    OpenFileManager();
    settle();
    // An address already set is left as it is.
    EXPECT_EQ(settings.ThisLanIp, QStringLiteral("10.9.8.7"));
}

TEST_F(FileManagerWindow, ClosingKeepsGeometryFolderAndHandsBackTheMode) {
    settings.FileSplitter = 260;
    settings.FileColumn1 = 180;
    OpenFileManager();
    settle();
    // The stored column width is applied on opening.
    EXPECT_EQ(file_list_column_width(ControlPcList, FileListName), 180);
    // Changes made in the window after opening, to be written back on closing.
    file_list_set_column_width(ControlPcList, FileListSize, 77);
    file_list_set_folder(ControlPcList, QStringLiteral(".."));
    // A picker open at closing must be closed along with the window.
    OpenFolderPicker();
    CloseFileManager();
    EXPECT_FALSE(window_is_open(WindowFileManager));
    EXPECT_FALSE(window_is_open(WindowFolderPicker));
    EXPECT_EQ(leftMode, 1);
    EXPECT_EQ(settings.FileSplitter, 260);
    EXPECT_EQ(settings.FileColumn1, 180);
    EXPECT_EQ(settings.FileColumn2, 77);
    // The parent of the temporary folder, cleaned and with its trailing slash.
    EXPECT_EQ(settings.PcFolder, QDir::cleanPath(pc.path() + QStringLiteral("/..")) + u'/');
    // Closing a closed window does nothing.
    CloseFileManager();
    // A second close does not hand the mode back again.
    EXPECT_EQ(leftMode, 1);
}

TEST_F(FileManagerWindow, MovingAndResizingPlacesSplitterAndRows) {
    OpenFileManager();
    settle();
    // Setting the place alone does not lay out the window; the EventWindowSized event below does.
    window_set_place(WindowFileManager, QRect(150, 120, 1000, 400));
    ShellEvent e;
    e.window = WindowFileManager;
    e.code = EventWindowSized;
    OnFileManagerEvent(e);
    EXPECT_EQ(settings.FileWindowRect, (WindowRect{150, 120, 1000, 400}));
    // The status line keeps its height of 34 and ends 6 above the bottom (360 + 34 = 394 = 400 -
    // 6); the splitter fills from y 80 to 4 above it (80 + 276 + 4 = 360).
    EXPECT_EQ(control_rect(ControlFileSplitter), QRect(5, 80, 990, 276));
    EXPECT_EQ(control_rect(ControlFileStatus), QRect(5, 360, 990, 34));
    // The board row starts 40 right of the splitter and ends 5 from the right edge: (splitter +
    // 40) + (1000 - splitter - 45) = 995.
    EXPECT_EQ(control_rect(ControlDeviceButtons), QRect(settings.FileSplitter + 40, 5, 1000 - settings.FileSplitter - 45, 70));
}

TEST_F(FileManagerWindow, PicoVgaLowResolutionSwitchesModeAroundTheWindow) {
    family = QStringLiteral("picoVGA");
    // A screen width of 320 makes the opening switch the board to MODE 1.
    answer = [](const QByteArray& line) { return line.startsWith("print mm.hres") ? QByteArray(" 320\r\n") : QByteArray(); };
    OpenFileManager();
    settle();
    EXPECT_TRUE(sentLines().contains(QStringLiteral("MODE 1")));
    EXPECT_FALSE(sentLines().contains(QStringLiteral("MODE 2")));
    CloseFileManager();
    // The closing MODE 2 goes out from a worker, so it is only there after settling.
    settle();  // sent by the worker
    EXPECT_TRUE(sentLines().contains(QStringLiteral("MODE 2")));

    // Clears the writes so the checks below see only the second opening and closing.
    wire->writes.clear();
    // With a width of 640 neither mode is sent.
    answer = [](const QByteArray& line) { return line.startsWith("print mm.hres") ? QByteArray(" 640\r\n") : QByteArray(); };
    OpenFileManager();
    settle();
    CloseFileManager();
    settle();
    EXPECT_FALSE(sentLines().contains(QStringLiteral("MODE 1")));
    EXPECT_FALSE(sentLines().contains(QStringLiteral("MODE 2")));
}

// At shutdown the board goes back to MODE 2 before the link closes, whatever
// the board list's worker was doing.
TEST_F(FileManagerWindow, AShutdownStillSendsTheClosingMode) {
    family = QStringLiteral("picoVGA");
    answer = [](const QByteArray& line) { return line.startsWith("print mm.hres") ? QByteArray(" 320\r\n") : QByteArray(); };
    // The shutdown's order: the jobs stop, the link is free, then the
    // window closes and its closing command goes out.
    const auto shutdown = [] {
        StopBoardJobs(60000, false);
        AppLink().owner.FreeAll();
        FinishFileManager(60000);
    };
    {
        SCOPED_TRACE("nothing else running");
        OpenFileManager();
        shutdown();
        EXPECT_EQ(sentLines().last(), QStringLiteral("MODE 2"));
    }
    {
        SCOPED_TRACE("a button's commands running");
        OpenFileManager();
        wire->writes.clear();
        dialogs->answers.push_back(Text(QStringLiteral("games")));
        // The dialog's answer names the folder; without waiting, the board list's worker is still
        // busy when shutdown starts.
        act(ControlDeviceNewFolder, NotifyClick, 195, false);
        ASSERT_TRUE(BoardListBusy());
        shutdown();
        EXPECT_EQ(sentLines().last(), QStringLiteral("MODE 2"));
    }
    {
        SCOPED_TRACE("the window closed while a button's commands ran: its closing command waited");
        OpenFileManager();
        wire->writes.clear();
        dialogs->answers.push_back(Text(QStringLiteral("games2")));
        act(ControlDeviceNewFolder, NotifyClick, 195, false);
        ASSERT_TRUE(BoardListBusy());
        CloseFileManager();
        // Closing while the worker runs holds the MODE 2 back instead of sending it.
        EXPECT_FALSE(sentLines().contains(QStringLiteral("MODE 2")));
        shutdown();
        EXPECT_EQ(sentLines().last(), QStringLiteral("MODE 2"));
        // The held-back command goes out once, not again at shutdown.
        EXPECT_EQ(sentLines().count(QStringLiteral("MODE 2")), 1);
    }
    {
        SCOPED_TRACE("the opening running, its screen width known");
        wire->writes.clear();
        ::OpenFileManager();
        // Waits for the opening's worker and handles its result, so the width is known before
        // shutdown.
        ASSERT_TRUE(WaitForBoardListWorker(60000));
        event_loop_drain();
        shutdown();
        const QStringList sent = sentLines();
        EXPECT_EQ(sent.last(), QStringLiteral("MODE 2"));
        EXPECT_EQ(sent.count(QStringLiteral("MODE 2")), 1);
    }
    {
        SCOPED_TRACE("the opening running, its screen width not yet known");
        wire->writes.clear();
        ::OpenFileManager();
        // Shut down at once: with the width unknown, neither MODE 1 nor MODE 2 is sent.
        shutdown();
        EXPECT_FALSE(sentLines().contains(QStringLiteral("MODE 1")));
        EXPECT_FALSE(sentLines().contains(QStringLiteral("MODE 2")));
    }
}

TEST_F(FileManagerWindow, OpeningSetsAnUnsetBoardClock) {
    // Today's date in the board's format, to compare with the date in the clock line.
    const QString today = date_format(QStringLiteral("%dd/%mm/%yyyy"), date_now());
    OpenFileManager();
    settle();
    const QStringList lines = sentLines();
    ASSERT_GE(lines.size(), 5);
    // Ctrl+C, the width query and an empty line come first; the clock line is the fourth.
    EXPECT_EQ(lines.mid(0, 3), (QStringList{"^C", "print mm.hres", ""}));
    const QRegularExpression clockLine(QStringLiteral(
        R"re(^If epoch\(NOW\) < 1000000000 then Date\$ = "(\d\d/\d\d/\d{4})" : Time\$ = "\d\d:\d\d:\d\d"$)re"));
    const QRegularExpressionMatch m = clockLine.match(lines[3]);
    ASSERT_TRUE(m.hasMatch()) << lines[3].toStdString();
    EXPECT_EQ(m.captured(1), today);
}

// A board that answers nothing: each prompt wait of the opening ends on its
// own with a line saying what was not answered, and the window still opens.
TEST_F(FileManagerWindow, OpeningASilentBoardSaysWhatWasNotAnsweredAndOpens) {
    // A wire that never echoes and never gives a prompt.
    wire->on_write = [](FakeWire&, const QByteArray&) {};
    OpenFileManager();
    ASSERT_TRUE(window_is_open(WindowFileManager));
    // Newlines are removed because long messages wrap across screen lines.
    const QString said = ScreenText().remove(u'\n');
    EXPECT_TRUE(said.contains(u"The board gave no prompt after \"print mm.hres\"")) << said.toStdString();
    EXPECT_TRUE(said.contains(u"The board gave no prompt after the clock line")) << said.toStdString();
    EXPECT_EQ(FileManager().DeviceListIncomplete, QStringLiteral("the board stopped answering"));
}

// The picker: recent folders, "New folder..." and "Cancel".
TEST_F(FileManagerWindow, FolderPickerChoosesCancelsAndSwallowsTheReturningFocus) {
    ASSERT_TRUE(QDir(pc.path()).mkpath(QStringLiteral("one")));
    ASSERT_TRUE(QDir(pc.path()).mkpath(QStringLiteral("two")));
    const QString one = pcPath(QStringLiteral("one/")), two = pcPath(QStringLiteral("two/"));
    // Recent folders in this order become the picker's first items.
    settings.RecentFolders = {two, one};
    OpenFileManager();
    settle();
    const QString start = settings.PcFolder;

    // Focus on the folder field opens the picker.
    act(ControlPcFolder, NotifyFocus);
    ASSERT_TRUE(window_is_open(WindowFolderPicker));
    EXPECT_EQ(window_place(WindowFolderPicker).topLeft(), QPoint(110, 205));
    // The recent folders in their order, then the two fixed entries.
    EXPECT_EQ(control_items(ControlFolderPickerList), (QStringList{two, one, "New folder...", "Cancel"}));
    control_set_text(ControlFolderPickerList, QStringLiteral("Cancel"));
    act(ControlFolderPickerList, NotifyClick, WindowFolderPicker);
    EXPECT_FALSE(window_is_open(WindowFolderPicker));
    EXPECT_EQ(settings.PcFolder, start);
    // The focus that comes back to the field does not open it again; the
    // user's own click later does.
    act(ControlPcFolder, NotifyFocus);
    EXPECT_FALSE(window_is_open(WindowFolderPicker));
    act(ControlPcFolder, NotifyFocus);
    ASSERT_TRUE(window_is_open(WindowFolderPicker));
    control_set_text(ControlFolderPickerList, QStringLiteral("Cancel"));
    act(ControlFolderPickerList, NotifyClick, WindowFolderPicker);
    // After 2000 ms of virtual time even the first focus after closing opens the picker.
    clock.advance(2000);
    act(ControlPcFolder, NotifyFocus);
    EXPECT_TRUE(window_is_open(WindowFolderPicker));
    window_close(WindowFolderPicker);
    // The picker is closed directly, so its guard is cleared by hand for the next focus to open
    // it.
    FileManager().FolderPickerGuard = 0;

    // The second recent folder moves to the top, without a duplicate.
    act(ControlPcFolder, NotifyFocus);
    ASSERT_TRUE(window_is_open(WindowFolderPicker));
    control_set_text(ControlFolderPickerList, one);
    act(ControlFolderPickerList, NotifyClick, WindowFolderPicker);
    EXPECT_FALSE(window_is_open(WindowFolderPicker));
    // The chosen folder moves to the top; the list still holds each folder once.
    EXPECT_EQ(settings.RecentFolders, (QStringList{one, two}));
    EXPECT_EQ(settings.PcFolder, one);
    EXPECT_EQ(file_list_folder(ControlPcList), one);
    EXPECT_EQ(control_get_text(ControlPcFolder), one);

    // "New folder..." asks for a folder; cancelling that changes nothing.
    act(ControlChangeFolder, NotifyClick);
    control_set_text(ControlFolderPickerList, QStringLiteral("New folder..."));
    act(ControlFolderPickerList, NotifyClick, WindowFolderPicker);
    // One folder dialog, starting at the current folder; with no answer queued, nothing changes.
    ASSERT_EQ(dialogs->seen.size(), 1u);
    EXPECT_EQ(dialogs->seen[0].kind, DialogKind::Folder);
    EXPECT_EQ(dialogs->seen[0].title, QStringLiteral("Folder..."));
    EXPECT_EQ(dialogs->seen[0].initial, one);
    EXPECT_FALSE(window_is_open(WindowFolderPicker));
    EXPECT_EQ(settings.PcFolder, one);

    act(ControlChangeFolder, NotifyClick);
    dialogs->answers.push_back(Text(two));
    control_set_text(ControlFolderPickerList, QStringLiteral("New folder..."));
    act(ControlFolderPickerList, NotifyClick, WindowFolderPicker);
    // The chosen folder becomes current and moves to the top of the recent folders.
    EXPECT_EQ(settings.PcFolder, two);
    EXPECT_EQ(settings.RecentFolders, (QStringList{two, one}));
}

// The folder list answers the keys of a list that pops up: Escape closes it
// as "Cancel" does, Return takes the highlighted folder as a click does.
TEST_F(FileManagerWindow, FolderPickerClosesOnEscapeAndTakesTheHighlightedFolderOnReturn) {
    ASSERT_TRUE(QDir(pc.path()).mkpath(QStringLiteral("one")));
    ASSERT_TRUE(QDir(pc.path()).mkpath(QStringLiteral("two")));
    const QString one = pcPath(QStringLiteral("one/")), two = pcPath(QStringLiteral("two/"));
    settings.RecentFolders = {two, one};
    OpenFileManager();
    const QString start = settings.PcFolder;
    // The key goes to the list of the picker, the active window, as the
    // window manager has it after the picker asked for it.
    const auto press = [](Qt::Key key) {
        QWidget* list = control_widget(ControlFolderPickerList);
        ASSERT_TRUE(list);
        QApplication::setActiveWindow(list->window());
        ASSERT_TRUE(QTest::qWaitForWindowActive(list->window()));
        list->setFocus();
        QTest::keyClick(list, key);
        event_loop_drain();
    };

    act(ControlPcFolder, NotifyFocus);
    ASSERT_TRUE(window_is_open(WindowFolderPicker));
    control_set_text(ControlFolderPickerList, one);
    // Escape acts as "Cancel" even with a folder highlighted.
    press(Qt::Key_Escape);
    EXPECT_FALSE(window_is_open(WindowFolderPicker));
    EXPECT_EQ(settings.PcFolder, start);
    EXPECT_EQ(file_list_folder(ControlPcList), start);

    // Moves past the time in which the returning focus is swallowed.
    clock.advance(2000);  // the user's own click on the field, later
    act(ControlPcFolder, NotifyFocus);
    ASSERT_TRUE(window_is_open(WindowFolderPicker));
    control_set_text(ControlFolderPickerList, one);
    // Return takes the highlighted folder, which moves to the top like a click.
    press(Qt::Key_Return);
    EXPECT_FALSE(window_is_open(WindowFolderPicker));
    EXPECT_EQ(settings.PcFolder, one);
    EXPECT_EQ(file_list_folder(ControlPcList), one);
    EXPECT_EQ(settings.RecentFolders, (QStringList{one, two}));
}

TEST_F(FileManagerWindow, DelKeyAfterAClickDeletesOnceAndOnlyFiles) {
    writeFile(QStringLiteral("keep.bas"));
    writeFile(QStringLiteral("gone.bas"));
    ASSERT_TRUE(QDir(pc.path()).mkdir(QStringLiteral("dir")));
    OpenFileManager();
    settle();

    // Only a folder selected: nothing is deleted, the list still reloads.
    file_list_select(ControlPcList, {QStringLiteral("dir")});
    // Written after opening, so finding it in the list shows the reload.
    writeFile(QStringLiteral("new.bas"));
    // The click on the PC list arms the delete shortcut.
    act(ControlPcList, NotifyClick);
    ASSERT_TRUE(shortcut_active(WindowFileManager, ShortcutDeletePcFiles));
    dialogs->answers.push_back(Button(AnswerYes));
    ShellEvent key;
    key.window = WindowFileManager;
    key.code = EventMenuItem;
    key.object = ShortcutDeletePcFiles;
    // Sends the shortcut as the window's menu event, as a key press would.
    OnFileManagerEvent(key);
    ASSERT_EQ(dialogs->seen.size(), 1u);
    EXPECT_EQ(dialogs->seen[0].title, QStringLiteral("Deleting!"));
    EXPECT_EQ(dialogs->seen[0].text, QStringLiteral("Are you sure you want to delete files from the PC?"));
    // The folder is kept: only files are deleted.
    EXPECT_TRUE(QDir(pcPath(QStringLiteral("dir"))).exists());
    EXPECT_TRUE(Names(file_list_items(ControlPcList)).contains(QStringLiteral("new.bas")));
    // The key works once per click.
    EXPECT_FALSE(shortcut_active(WindowFileManager, ShortcutDeletePcFiles));

    file_list_select(ControlPcList, {QStringLiteral("dir"), QStringLiteral("gone.bas")});
    // Answering No keeps the file; the selection is set again before the next try.
    dialogs->answers.push_back(Button(AnswerNo));
    act(ControlPcDelete, NotifyClick);
    EXPECT_TRUE(QFile::exists(pcPath(QStringLiteral("gone.bas"))));
    file_list_select(ControlPcList, {QStringLiteral("dir"), QStringLiteral("gone.bas")});
    dialogs->answers.push_back(Button(AnswerYes));
    act(ControlPcDelete, NotifyClick);
    EXPECT_FALSE(QFile::exists(pcPath(QStringLiteral("gone.bas"))));
    EXPECT_TRUE(QFile::exists(pcPath(QStringLiteral("keep.bas"))));
    EXPECT_FALSE(Names(file_list_items(ControlPcList)).contains(QStringLiteral("gone.bas")));

    // A click on the board list moves the key there.
    act(ControlDeviceList, NotifyClick);
    EXPECT_FALSE(shortcut_active(WindowFileManager, ShortcutDeletePcFiles));
    EXPECT_TRUE(shortcut_active(WindowFileManager, ShortcutDeleteDeviceFiles));
}

TEST_F(FileManagerWindow, NewPcFolderRefusesNamesThatLeaveTheFolder) {
    OpenFileManager();
    settle();
    // Each name with a slash or made only of dots gets the name prompt and then a message, and no
    // folder.
    for (const char* bad : {"a/b", ".", "..", "../up"}) {
        SCOPED_TRACE(bad);
        dialogs->seen.clear();
        dialogs->answers.push_back(Text(QString::fromUtf8(bad)));
        act(ControlPcNewFolder, NotifyClick);
        ASSERT_EQ(dialogs->seen.size(), 2u);
        EXPECT_EQ(dialogs->seen[1].kind, DialogKind::Message);
    }
    // "a/b" did not create "a" either.
    EXPECT_FALSE(QDir(pcPath(QStringLiteral("a"))).exists());
    dialogs->seen.clear();
    dialogs->answers.push_back(Text(QStringLiteral("Games 2")));
    act(ControlPcNewFolder, NotifyClick);
    ASSERT_EQ(dialogs->seen.size(), 1u);
    EXPECT_EQ(dialogs->seen[0].title, QStringLiteral("New folder"));
    EXPECT_EQ(dialogs->seen[0].text, QStringLiteral("Name for new folder?"));
    // A name with a space is accepted.
    EXPECT_TRUE(QDir(pcPath(QStringLiteral("Games 2"))).exists());
    // The list shows it at once.
    EXPECT_TRUE(Names(file_list_items(ControlPcList)).contains(QStringLiteral("[Games 2]")));
}

TEST_F(FileManagerWindow, EditStartsTheEditorOnAFileOnly) {
    writeFile(QStringLiteral("prog.bas"));
    ASSERT_TRUE(QDir(pc.path()).mkdir(QStringLiteral("dir")));
    OpenFileManager();
    settle();
    // Nothing selected, then only a folder: no editor is started.
    act(ControlPcEdit, NotifyClick);
    file_list_select(ControlPcList, {QStringLiteral("dir")});
    act(ControlPcEdit, NotifyClick);
    EXPECT_TRUE(started.empty());
    file_list_select(ControlPcList, {QStringLiteral("prog.bas")});
    act(ControlPcEdit, NotifyClick);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_TRUE(started[0].program.endsWith(QStringLiteral("Tarvex")));
    // The editor gets the selected file's full path as its only argument.
    EXPECT_EQ(started[0].args, QStringList{pcPath(QStringLiteral("prog.bas"))});

    // An editor that cannot be started is named, with where it was looked for.
    program_set_launcher([](const QString&, const QStringList&, const QString&) { return false; });
    act(ControlPcEdit, NotifyClick);
    // Long lines wrap at the terminal's width.
    const QString said = ScreenText().remove(u'\n');
    EXPECT_TRUE(said.contains(QStringLiteral("Cannot start the editor \"Tarvex\""))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("on PATH"))) << said.toStdString();
}

TEST_F(FileManagerWindow, FolderPickerStaysAboveTheFileManager) {
    OpenFileManager();
    act(ControlPcFolder, NotifyFocus);
    ASSERT_TRUE(window_is_open(WindowFolderPicker));
    // The picker is a child of the file manager window and stays on top.
    EXPECT_EQ(window_get(WindowFolderPicker)->parentWidget(), window_get(WindowFileManager));
    EXPECT_TRUE(window_get(WindowFolderPicker)->windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST_F(FileManagerWindow, F1ShowsTheFileManagersHelp) {
    int shown = 0;
    FileManagerHooksOf().ShowHelp = [&] { ++shown; };
    OpenFileManager();
    EXPECT_TRUE(shortcut_active(WindowFileManager, ShortcutFileManagerHelp));
    ShellEvent e;
    e.window = WindowFileManager;
    e.code = EventMenuItem;
    e.object = ShortcutFileManagerHelp;
    // F1 reaches the window as this menu event.
    OnFileManagerEvent(e);
    EXPECT_EQ(shown, 1);
}

// The board list's lines and whether each drive control is shown after listing them.
struct DriveCase {
    const char* label;
    QStringList lines;
    bool a, b, aToB, bToA;
};

class FileManagerDrives : public FileManagerWindowTest, public ::testing::WithParamInterface<DriveCase> {};

TEST_P(FileManagerDrives, ListedDriveDecidesTheDriveButtons) {
    OpenFileManager();
    settle();
    // All four controls are shown first, so the checks see which ones listing them hides.
    for (int id : {ControlDriveA, ControlDriveB, ControlCopyAToB, ControlCopyBToA}) control_show(id, true);
    // The lines go straight into the state and are shown, with no board round trip.
    FileManager().DeviceFileLines = GetParam().lines;
    ShowDeviceFileList();
    EXPECT_EQ(control_items(ControlDeviceList), GetParam().lines);
    EXPECT_EQ(control_is_shown(ControlDriveA), GetParam().a);
    EXPECT_EQ(control_is_shown(ControlDriveB), GetParam().b);
    EXPECT_EQ(control_is_shown(ControlCopyAToB), GetParam().aToB);
    EXPECT_EQ(control_is_shown(ControlCopyBToA), GetParam().bToA);
}

// A listing of A: hides A: and "Copy to A:"; one of B: hides the B: pair; lines with no drive hide
// all four; no lines leave all four shown.
INSTANTIATE_TEST_SUITE_P(
    Lines, FileManagerDrives,
    ::testing::Values(DriveCase{"DriveA", {"..", "A:/", "x <DIR> B:"}, false, true, true, false},
                      DriveCase{"DriveB", {"..", "B:/GAMES"}, true, false, false, true},
                      DriveCase{"NoDrive", {"..", "   <DIR>  GAMES"}, false, false, false, false},
                      DriveCase{"NoLines", {}, true, true, true, true}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
