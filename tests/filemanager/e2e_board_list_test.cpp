// The whole program's file manager against velk-boardsim: the board list of
// each family's listing layout with folders and files, paging, the drives,
// entering folders by double click, and the program view with flash slots
// and the library in both of the simulator's layouts.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <string>

#include "e2e_support.h"
#include "filemanager/board_listing.h"
#include "filemanager/file_manager_hooks.h"
#include "filemanager/file_manager_ids.h"
#include "filemanager/file_manager_state.h"
#include "link/app_link.h"
#include "platform/events.h"
#include "platform/gui/controls.h"
#include "platform/gui/file_list.h"
#include "platform/gui/windows.h"
#include "program_harness.h"
#include "shell/device_spec_gui.h"
#include "shell/main_menu.h"
#include "shell/notice.h"
#include "shell/link_gui.h"
#include "shell/main_window_ids.h"
#include "shell/settings.h"
#include "shell/shell_ids.h"
#include "sim_harness.h"

namespace {

constexpr int kWaitMs = 30000;

// Files and folders the board starts with on drive A:.
class BoardFiles {
public:
    BoardFiles() {
        add(QStringLiteral("TEST.BAS"), 1234);
        add(QStringLiteral("DATA.TXT"), 5);
        add(QStringLiteral("GAMES/PACMAN.BAS"), 77);
    }
    void add(const QString& path, int size) {
        QDir(dir_.path()).mkpath(QFileInfo(path).path());
        QFile f(dir_.path() + u'/' + path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'x'));
    }
    std::string path() const { return dir_.path().toStdString(); }

private:
    QTemporaryDir dir_;
};

const QStringList& Lines() { return FileManager().DeviceFileLines; }

// Chooses the family, then the Mode menu's "File Manager".
bool OpenFileManagerFor(const QString& family) {
    control_set_text(ControlDeviceType, family);
    ProgramRun::change(ControlDeviceType);
    ProgramRun::menu(ItemModeFirst + 4);
    return ProgramRun::pump_until([] { return window_is_open(WindowFileManager) && Lines().size() > 1; }, kWaitMs);
}

// Names and sizes of the files listed, and the folders.
struct Listed {
    std::map<QString, int64_t> files;
    QStringList folders;
};

Listed ReadList(int64_t fnstart) {
    Listed out;
    for (const QString& line : Lines()) {
        if (IsListingFolderLine(line, fnstart)) out.folders << ListingFolderTarget(line, fnstart);
        else if (auto e = ListingDownloadEntry(line, fnstart)) out.files[e->name] = e->size;
    }
    return out;
}

bool WaitForLine(const QString& text) {
    return ProgramRun::pump_until(
        [&] {
            for (const QString& l : Lines())
                if (l.contains(text)) return true;
            return false;
        },
        kWaitMs);
}

int RowOf(const QString& text) {
    for (int i = 0; i < Lines().size(); ++i)
        if (Lines()[i].contains(text)) return i;
    return -1;
}

struct FamilyCase {
    const char* label;
    const char* simulator;
    const char* family;
    int64_t fnstart;
};

class E2eBoardList : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(E2eBoardList, FoldersAndFilesAndAFolderEnteredByDoubleClick) {
    const FamilyCase& c = GetParam();
    BoardFiles files;
    e2e::Board board({"--family", c.simulator, "--files", files.path()});
    ProgramRun run(e2e::DeviceInf());
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    ASSERT_TRUE(OpenFileManagerFor(QString::fromUtf8(c.family))) << Lines().join(u'|').toStdString();
    EXPECT_EQ(CurrentFamily().fnstart, c.fnstart);
    EXPECT_EQ(Lines().first(), QStringLiteral(".."));

    Listed top = ReadList(c.fnstart);
    EXPECT_EQ(top.folders, QStringList{"GAMES"}) << Lines().join(u'|').toStdString();
    EXPECT_EQ(top.files, (std::map<QString, int64_t>{{"DATA.TXT", 5}, {"TEST.BAS", 1234}}))
        << Lines().join(u'|').toStdString();
    EXPECT_EQ(control_items(ControlDeviceList), Lines());

    const int games = RowOf(QStringLiteral("GAMES"));
    ASSERT_GT(games, 0);
    listbox_select_rows(ControlDeviceList, {games});
    ProgramRun::post(WindowFileManager, ControlDeviceList, NotifyDoubleClick);
    ASSERT_TRUE(WaitForLine(QStringLiteral("PACMAN.BAS"))) << Lines().join(u'|').toStdString();
    EXPECT_EQ(ReadList(c.fnstart).files, (std::map<QString, int64_t>{{"PACMAN.BAS", 77}}));
    EXPECT_NE(board.call("state").find("GAMES"), std::string::npos) << board.call("state");

    listbox_select_rows(ControlDeviceList, {0});
    ProgramRun::post(WindowFileManager, ControlDeviceList, NotifyDoubleClick);
    ASSERT_TRUE(WaitForLine(QStringLiteral("TEST.BAS")));
    EXPECT_EQ(ReadList(c.fnstart).files.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Families, E2eBoardList,
                         ::testing::Values(FamilyCase{"PicoMite", "picomite", "picomite", 30},
                                           FamilyCase{"CMM2", "cmm2", "CMM2", 30},
                                           FamilyCase{"ARMmite", "armmite", "ARMmite", 13},
                                           FamilyCase{"FirstWord", "micromite+", "micromite+", 0}),
                         [](const auto& info) { return std::string(info.param.label); });

// A Colour Maximite 2 whose firmware does not know its family's listing
// command, slow to come back to its prompt (so that the reply has gaps): the
// board's error line is the reason the list is incomplete, said once, with
// no string of time-outs and no "stopped answering".
TEST(E2eBoardListUnknownCommand, TheBoardsErrorLineIsTheReason) {
    BoardFiles files;
    e2e::Board board({"--family", "cmm2", "--files", files.path(), "--unknown-command", "ls", "--slow-prompt", "900"});
    ProgramRun run(e2e::DeviceInf());
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    control_set_text(ControlDeviceType, QStringLiteral("CMM2"));
    ProgramRun::change(ControlDeviceType);
    ProgramRun::menu(ItemModeFirst + 4);
    const QString reason = QStringLiteral("Error : Unknown command");
    ASSERT_TRUE(ProgramRun::pump_until(
        [&] { return ProgramRun::terminal_text().contains(QStringLiteral("The board list is incomplete: ") + reason); },
        kWaitMs))
        << ProgramRun::terminal_text().toStdString();
    ASSERT_TRUE(ProgramRun::pump_until([] { return !AppLink().owner.Held(); }, kWaitMs));
    const QString shown = ProgramRun::terminal_text();
    EXPECT_EQ(shown.count(QStringLiteral("Unknown command")), 1) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("Timeout"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("stopped answering"))) << shown.toStdString();
    EXPECT_EQ(FileManager().DeviceListIncomplete, reason);
    EXPECT_EQ(control_items(ControlDeviceList).last(), QStringLiteral("*** incomplete: %1 ***").arg(reason));
}

TEST(E2eBoardListPaging, EveryPageIsCollectedAndEachPromptAnsweredOnce) {
    BoardFiles files;
    for (int i = 0; i < 40; ++i) files.add(QStringLiteral("F%1.BAS").arg(i, 2, 10, QChar(u'0')), 10 + i);
    e2e::Board board({"--family", "picomite", "--files", files.path(), "--lines", "10"});
    ProgramRun run(e2e::DeviceInf());
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    ASSERT_TRUE(OpenFileManagerFor(QStringLiteral("picomite")));
    const Listed listed = ReadList(30);
    EXPECT_EQ(listed.files.size(), 42u) << Lines().join(u'|').toStdString();
    EXPECT_EQ(listed.files.at(QStringLiteral("F39.BAS")), 49);
    for (const QString& l : Lines()) EXPECT_FALSE(l.contains(u"PRESS ANY KEY", Qt::CaseInsensitive));
    // Each screenful was answered by one blank, and nothing else went out
    // between the listing command and its end.
    const std::string got = board.received();
    const size_t from = got.rfind("files");
    ASSERT_NE(from, std::string::npos);
    const std::string after = got.substr(from + 6);
    EXPECT_GE(after.size(), 4u);
    EXPECT_EQ(after.find_first_not_of(' '), std::string::npos) << after;
}

TEST(E2eBoardListDrives, DriveLineDecidesTheDriveButtons) {
    BoardFiles files;
    e2e::Board board({"--family", "picomite", "--files", files.path()});
    ProgramRun run(e2e::DeviceInf());
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    ASSERT_TRUE(OpenFileManagerFor(QStringLiteral("picomite")));
    EXPECT_TRUE(Lines().contains(QStringLiteral("A:/")));
    EXPECT_TRUE(control_is_shown(ControlDriveB));
    EXPECT_TRUE(control_is_shown(ControlCopyAToB));
    EXPECT_FALSE(control_is_shown(ControlDriveA));
    EXPECT_FALSE(control_is_shown(ControlCopyBToA));

    SendString(AppLink(), QStringLiteral("DRIVE \"B:\"\r"));
    ProgramRun::post(WindowFileManager, ControlDeviceRefresh, NotifyClick);
    ASSERT_TRUE(WaitForLine(QStringLiteral("B:/")));
    EXPECT_TRUE(control_is_shown(ControlDriveA));
    EXPECT_TRUE(control_is_shown(ControlCopyBToA));
    EXPECT_FALSE(control_is_shown(ControlDriveB));
    EXPECT_FALSE(control_is_shown(ControlCopyAToB));
}

// Puts a one-line program into program memory with AUTOSAVE.
bool Autosave(e2e::Board& board, const QString& line) {
    SendString(AppLink(), QStringLiteral("AUTOSAVE\r") + line + QStringLiteral("\r\x1a"));
    return ProgramRun::pump_until(
        [&] {
            const std::vector<std::string> lines = simtest::json_list(board.call("program"), "lines");
            return lines.size() == 1 && QString::fromStdString(lines[0]) == line;
        },
        kWaitMs);
}

// A command whose answer may be read early (a prompt the board printed
// before): what it did is awaited on the board.
bool FlashHolds(e2e::Board& board, const QString& command, const std::string& text) {
    SendCommand(AppLink(), command, WaitForPrompt);
    return ProgramRun::pump_until([&] { return board.call("flash").find(text) != std::string::npos; }, kWaitMs);
}

class E2eFlashSlots : public ::testing::TestWithParam<int> {};

TEST_P(E2eFlashSlots, ProgramViewShowsSlotsAndTheLibraryInTheLastSlot) {
    const int slotCount = GetParam();
    e2e::Board board({"--family", "picomite", "--flash-slots", std::to_string(slotCount)});
    ProgramRun run(e2e::DeviceInf());
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    ASSERT_TRUE(Autosave(board, QStringLiteral("PRINT \"ONE\"")));
    ASSERT_TRUE(FlashHolds(board, QStringLiteral("FLASH SAVE 1\r"), "ONE")) << board.call("flash");
    ASSERT_TRUE(Autosave(board, QStringLiteral("PRINT \"LIB\"")));
    ASSERT_TRUE(FlashHolds(board, QStringLiteral("LIBRARY SAVE\r"), "LIB")) << board.call("flash");

    ASSERT_TRUE(OpenFileManagerFor(QStringLiteral("picomite")));
    ASSERT_TRUE(control_is_enabled(ControlFlashView));
    ProgramRun::post(WindowFileManager, ControlFlashView, NotifyClick);
    ASSERT_TRUE(WaitForLine(QStringLiteral("Library"))) << Lines().join(u'|').toStdString();
    EXPECT_EQ(control_get_text(ControlFlashView), QStringLiteral("drives"));
    ASSERT_EQ(Lines().size(), slotCount + 1) << Lines().join(u'|').toStdString();
    EXPECT_EQ(Lines().first(), QStringLiteral("current program"));
    EXPECT_TRUE(Lines()[1].contains(u"Slot 1 in use")) << Lines()[1].toStdString();
    EXPECT_EQ(FlashItemForLine(Lines(), 0).kind, FlashItem::CurrentProgram);
    const FlashItem first = FlashItemForLine(Lines(), 1);
    EXPECT_EQ(first.kind, FlashItem::Slot);
    EXPECT_EQ(first.slot, 1);
    const FlashItem library = FlashItemForLine(Lines(), slotCount);
    EXPECT_EQ(library.kind, FlashItem::Library);
    EXPECT_EQ(library.slot, slotCount);
    for (int k = 2; k < slotCount; ++k) {
        EXPECT_TRUE(Lines()[k].contains(u"available")) << Lines()[k].toStdString();
        EXPECT_EQ(FlashItemForLine(Lines(), k).slot, k);
    }

    // Back to the files.
    ProgramRun::post(WindowFileManager, ControlFlashView, NotifyClick);
    ASSERT_TRUE(ProgramRun::pump_until([] { return !Lines().isEmpty() && Lines().first() == u".."; }, kWaitMs));
    EXPECT_EQ(control_get_text(ControlFlashView), QStringLiteral("memory"));
}

INSTANTIATE_TEST_SUITE_P(Layouts, E2eFlashSlots, ::testing::Values(4, 3),
                         [](const auto& info) { return "Slots" + std::to_string(info.param); });

TEST(E2eFileManagerWindow, ListRefreshedWhenTheUploadQueueFinishes) {
    e2e::Board board({"--family", "picomite"});
    ProgramRun run(e2e::DeviceInf());
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    QTemporaryDir pc;
    QFile f(pc.path() + QStringLiteral("/SENT.BAS"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(300, 'p'));
    f.close();
    AppSettings().PcFolder = pc.path() + u'/';
    ASSERT_TRUE(OpenFileManagerFor(QStringLiteral("picomite")));
    e2e::TerminalTap tap;
    file_list_select(ControlPcList, {QStringLiteral("SENT.BAS")});
    ProgramRun::post(WindowFileManager, ControlCopyToDevice, NotifyClick);
    // The queue's "Finished" refreshes the list once the transfer let go of the link.
    ASSERT_TRUE(WaitForLine(QStringLiteral("SENT.BAS"))) << tap.lines().join(u'|').toStdString() << "#" << Lines().join(u'|').toStdString() << "#" << FileManager().DeviceListIncomplete.toStdString();
    EXPECT_NE(board.call("files").find("SENT.BAS"), std::string::npos);
    for (const QString& l : tap.lines()) EXPECT_FALSE(l.contains(u"using the link")) << l.toStdString();
    // The transfer's end stays in the status line above the refresh's word.
    EXPECT_TRUE(ProgramRun::pump_until(
        [] { return control_get_text(ControlFileStatus) == QStringLiteral("SENT.BAS: Transfer completed OK!\n"
                                                                          "The board listed its files"); },
        kWaitMs))
        << control_get_text(ControlFileStatus).toStdString();
}

TEST(E2eBoardListUnplugged, RefreshOnAnUnpluggedBoardLeavesTheReconnectArmed) {
    BoardFiles files;
    e2e::Board board({"--family", "picomite", "--files", files.path()}, "ttyBOARD");
    ProgramRun run(e2e::DeviceInf());
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    ASSERT_TRUE(OpenFileManagerFor(QStringLiteral("picomite")));
    e2e::TerminalTap tap;
    // The device watcher has looked at the port since it was chosen.
    DeviceWatcherTick();
    ASSERT_NE(board.call("hangup").find("\"ok\":true"), std::string::npos);
    ASSERT_TRUE(ProgramRun::pump_until([] { return AppLink().LinkState.load() == -1; }, kWaitMs))
        << tap.lines().join(u'|').toStdString();
    // Refresh tries to connect to the missing port and fails.
    ProgramRun::post(WindowFileManager, ControlDeviceRefresh, NotifyClick);
    ASSERT_TRUE(ProgramRun::pump_until([&] { return tap.lines().contains(QStringLiteral("Check port then try again")); }, kWaitMs))
        << tap.lines().join(u'|').toStdString();
    EXPECT_EQ(AppLink().LinkState.load(), -1);
    // Plugged back in: VELK connects by itself.
    board.call("reappear");
    ASSERT_TRUE(ProgramRun::pump_until([] { return AppLink().Connected.load() == 1; }, kWaitMs))
        << tap.lines().join(u'|').toStdString();
    EXPECT_EQ(AppLink().LinkState.load(), 1);
}

TEST(E2eFileManagerWindow, ClosingHandsTheTerminalBack) {
    e2e::Board board({"--family", "picomite"});
    ProgramRun run(e2e::DeviceInf());
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    ASSERT_TRUE(OpenFileManagerFor(QStringLiteral("picomite")));
    EXPECT_EQ(AppLink().VtMode.load(), 4);
    ShellEvent close;
    close.window = WindowFileManager;
    close.code = EventCloseRequest;
    event_queue().post(std::move(close));
    ASSERT_TRUE(ProgramRun::pump_until([] { return !window_is_open(WindowFileManager); }, kWaitMs));
    EXPECT_EQ(AppLink().VtMode.load(), 0);
    EXPECT_EQ(control_get_text(ControlModeText), QStringLiteral("VT Terminal"));
    // The terminal shows the board again.
    SendString(AppLink(), QStringLiteral("PRINT 6*7\r"));
    EXPECT_TRUE(ProgramRun::wait_for_text(QStringLiteral("42"), kWaitMs));
}

}  // namespace

// "memory" and "Device?" say in the file manager's status line at once that
// they wait for the board, and then what came; the program's own lines,
// which go into the terminal behind the window, are shown there too.
TEST(E2eFileManagerStatus, MemoryAndDeviceSayTheyWaitAndThenWhatCame) {
    e2e::Board board({"--family", "picomite"});
    ProgramRun run(e2e::DeviceInf());
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    ASSERT_TRUE(OpenFileManagerFor(QStringLiteral("picomite")));
    const auto status = [] { return control_get_text(ControlFileStatus); };
    const auto shows = [&](const QString& text) {
        return ProgramRun::pump_until([&] { return status() == text; }, kWaitMs);
    };

    // A board that does not answer: the wait is shown before any answer.
    board.call("silent");
    ProgramRun::post(WindowFileManager, ControlFlashView, NotifyClick);
    EXPECT_EQ(status(), QStringLiteral("Waiting for the board: its program memory and flash slots\u2026"));
    ProgramRun::post(WindowFileManager, ControlAbortTransfer, NotifyClick);
    EXPECT_TRUE(shows(QStringLiteral("The board list is incomplete: aborted"))) << status().toStdString();
    board.call("silent off");
    ProgramRun::post(WindowFileManager, ControlDeviceRefresh, NotifyClick);
    EXPECT_TRUE(shows(QStringLiteral("The board listed its program memory and flash slots"))) << status().toStdString();
    EXPECT_EQ(Lines().value(0), QStringLiteral("current program"));

    board.call("silent");
    ProgramRun::click(ControlDetectDevice);
    EXPECT_EQ(status(), QStringLiteral("Device?: waiting for the board\u2026"));
    EXPECT_TRUE(NoticeOpen());
    AbortDeviceCheck();
    EXPECT_TRUE(shows(QStringLiteral("Device check aborted"))) << status().toStdString();
    EXPECT_FALSE(NoticeOpen());
    board.call("silent off");
    ProgramRun::click(ControlDetectDevice);
    EXPECT_TRUE(shows(QStringLiteral("\"picomite\" detected."))) << status().toStdString();

    // Why "Device?" did nothing, in the terminal and in the window over it.
    control_set_text(ControlDeviceType, QStringLiteral("command"));
    ProgramRun::click(ControlDetectDevice);
    const QString why = QStringLiteral("Device?: a board set as \"command\" is not asked what it is");
    EXPECT_EQ(status(), why);
    EXPECT_TRUE(ProgramRun::terminal_text().contains(why));
}

namespace {

// A PC folder holding one file to send.
struct PcFile {
    QTemporaryDir dir;
    explicit PcFile(const QString& name, int size = 300) {
        QFile f(dir.path() + u'/' + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'p'));
        AppSettings().PcFolder = dir.path() + u'/';
    }
};

QString FileStatus() { return control_get_text(ControlFileStatus); }

}  // namespace

// With the window over the terminal, the end of a ">>>" that the board
// refuses (its card is full) stays in the status line with the board's
// reason, above what the queue's refresh of the list says after it.
TEST(E2eFileManagerStatus, AFailedSendStaysInTheStatusLineWithTheBoardsReason) {
    e2e::Board board({"--family", "picomite", "--disk-full"});
    ProgramRun run(e2e::DeviceInf());
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    PcFile file(QStringLiteral("SENT.BAS"));
    ASSERT_TRUE(OpenFileManagerFor(QStringLiteral("picomite")));
    e2e::TerminalTap tap;
    file_list_select(ControlPcList, {QStringLiteral("SENT.BAS")});
    ProgramRun::post(WindowFileManager, ControlCopyToDevice, NotifyClick);
    const QString failed = QStringLiteral("SENT.BAS: Transfer failed! (Error : Disk full)");
    ASSERT_TRUE(ProgramRun::pump_until(
        [&] { return FileStatus() == failed + QStringLiteral("\nThe board listed its files"); }, kWaitMs))
        << FileStatus().toStdString() << " # " << tap.lines().join(u'|').toStdString();
    // The terminal behind the window said it too.
    EXPECT_TRUE(ProgramRun::terminal_text().contains(QStringLiteral("Transfer failed!")));
    // Refresh starts afresh.
    ProgramRun::post(WindowFileManager, ControlDeviceRefresh, NotifyClick);
    EXPECT_TRUE(ProgramRun::pump_until([] { return !FileStatus().contains(u"Transfer failed"); }, kWaitMs))
        << FileStatus().toStdString();
}

// The board's port goes away while the window covers the terminal: the
// status line says so, and that the link went with it.
TEST(E2eFileManagerStatus, APortRemovedShowsInTheStatusLine) {
    e2e::Board board({"--family", "picomite"}, "ttyBOARD");
    ProgramRun run(e2e::DeviceInf());
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    ASSERT_TRUE(OpenFileManagerFor(QStringLiteral("picomite")));
    // The device watcher has looked at the port since it was chosen.
    DeviceWatcherTick();
    ASSERT_NE(board.call("hangup").find("\"ok\":true"), std::string::npos);
    const QRegularExpression removed(QStringLiteral("\\d\\d:\\d\\d:\\d\\d Port: [^;]*ttyBOARD removed"));
    ASSERT_TRUE(ProgramRun::pump_until([&] { return FileStatus().contains(removed); }, kWaitMs))
        << FileStatus().toStdString() << " # " << ProgramRun::terminal_text().toStdString();
    EXPECT_TRUE(ProgramRun::pump_until([] { return AppLink().LinkState.load() == -1; }, kWaitMs));
    EXPECT_TRUE(FileStatus().contains(removed)) << FileStatus().toStdString();
}

// MMBasic for Linux as VELK meets it: a device name it does not know, no
// FILES nor ls, and CR CR LF line ends; tried as picomite and as CMM2. Until
// the window is there a notice says what the opening waits for; the list
// ends at the board's prompt after its error, and the window's status line
// says why the list is incomplete.
class E2eOtherPort : public ::testing::TestWithParam<const char*> {};

TEST_P(E2eOtherPort, OpeningSaysWhatItWaitsForAndWhyTheListIsIncomplete) {
    e2e::Board board({"--family", "picomite", "--device", "MMB4L", "--unknown-command", "files", "--unknown-command",
                      "ls", "--line-ends", "crcrlf"});
    ProgramRun run(e2e::DeviceInf());
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    auto notices = std::make_shared<QStringList>();
    FileManagerHooks& h = FileManagerHooksOf();
    h.ShowNotice = [notices, show = h.ShowNotice](const QString& text, int ms, bool withAbort) {
        *notices << text;
        show(text, ms, withAbort);
    };
    control_set_text(ControlDeviceType, QString::fromUtf8(GetParam()));
    ProgramRun::change(ControlDeviceType);
    ProgramRun::menu(ItemModeFirst + 4);
    ASSERT_TRUE(ProgramRun::pump_until([] { return window_is_open(WindowFileManager); }, kWaitMs))
        << ProgramRun::terminal_text().toStdString();
    const QString reason = QStringLiteral("Error : Unknown command");
    EXPECT_EQ(FileManager().DeviceListIncomplete, reason);
    EXPECT_EQ(FileStatus(), QStringLiteral("The board list is incomplete: ") + reason);
    EXPECT_TRUE(notices->contains(QStringLiteral("Opening the file manager: waiting for the board to list its files\u2026")))
        << notices->join(u'|').toStdString();
    EXPECT_FALSE(NoticeOpen());
}

INSTANTIATE_TEST_SUITE_P(Families, E2eOtherPort, ::testing::Values("picomite", "CMM2"),
                         [](const auto& info) { return std::string(info.param); });
