// The file manager's board-side buttons in the whole program against
// velk-boardsim: folders made and deleted, drives switched, files copied
// between drives, loaded, sent and fetched, archives unpacked, for the
// listing layouts of the PicoMite, the CMM2, the ARMmite and a first-word
// family. The board's own state (its control socket) is the proof.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include "archive_maker.h"
#include "e2e_support.h"
#include "filemanager/board_commands.h"
#include "filemanager/board_listing.h"
#include "filemanager/file_manager_ids.h"
#include "filemanager/file_manager_settings.h"
#include "filemanager/file_manager_state.h"
#include "link/app_link.h"
#include "platform/events.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/file_list.h"
#include "platform/gui/windows.h"
#include "platform/jobs.h"
#include "program_harness.h"
#include "platform/gui/timers.h"
#include "shell/main_menu.h"
#include "shell/main_window_ids.h"
#include "shell/shell_ids.h"
#include "transfer/transfer_queue.h"

namespace {

using e2e::ReadFile;
using e2e::WriteFile;

constexpr int kStepWaitMs = 20000;      // one button with its pauses and the list refresh
constexpr int kTransferWaitMs = 120000;  // an XMODEM transfer through lrzsz

// A board, the program connected to it with the file manager open on a PC
// folder of its own, and scripted dialogs.
class Session {
public:
    // `files` go onto the board's A: drive before it starts.
    Session(const std::string& family, const std::vector<std::pair<QString, QByteArray>>& files,
            std::vector<std::string> more = {}, const QString& inf = {})
        : board_(args(boardFiles_, family, files, std::move(more))),
          run_(e2e::DeviceInf() + inf),
          dialogs_(dialogs_use_scripted()) {
        // The file manager's record lives for the process, as in one run of the program.
        FileManager() = FileManagerState{};
    }

    // A transfer still under way when a test ends would leave the queue's
    // marks on the process-wide link for the next test.
    ~Session() {
        ProgramRun::pump_until(
            [] {
                return !JobRunning(Jobs().XmodemUploadJob) && !JobRunning(Jobs().XmodemDownloadJob) &&
                       !AppLink().owner.Held();
            },
            kTransferWaitMs);
    }

    bool Open() {
        if (!e2e::ConnectSerial(board_.port())) return false;
        if (!ProgramRun::wait_for_text(QStringLiteral("> "))) return false;
        FileManagerSettingsOf().PcFolder = pc_.path() + u'/';
        ProgramRun::menu(ItemModeLast);
        return ProgramRun::pump_until([] { return window_is_open(WindowFileManager) && Lines().size() > 1; },
                                      kStepWaitMs);
    }

    static QStringList Lines() { return FileManager().DeviceFileLines; }
    // The row of the first board line that names `name` (name-first lines
    // start with it, the others end with it).
    static int Row(const QString& name) {
        const QStringList lines = Lines();
        for (int i = 0; i < lines.size(); ++i) {
            const QStringList words = lines[i].split(u' ', Qt::SkipEmptyParts);
            if (!words.isEmpty() && (words.first() == name || words.last() == name)) return i;
        }
        return -1;
    }
    static bool Listed(const QString& name) { return Row(name) >= 0; }
    static bool WaitListed(const QString& name, bool listed = true) {
        return ProgramRun::pump_until([&] { return Listed(name) == listed; }, kStepWaitMs);
    }
    static void Select(const QStringList& names) {
        std::vector<int> rows;
        for (const QString& n : names) rows.push_back(Row(n));
        listbox_select_rows(ControlDeviceList, rows);
    }
    // A button of the file manager window, as a click of the user.
    static void Press(int control, int type = NotifyClick) { ProgramRun::post(WindowFileManager, control, type); }

    std::string BoardFiles() { return board_.call("files"); }
    bool BoardHas(const std::string& path, bool dir = false) {
        return BoardFiles().find("{\"path\":\"" + path + "\",\"dir\":" + (dir ? "true" : "false")) !=
               std::string::npos;
    }
    bool WaitBoardHas(const std::string& path, bool dir = false, bool has = true) {
        return ProgramRun::pump_until([&] { return BoardHas(path, dir) == has; }, kStepWaitMs);
    }
    QByteArray BoardFile(const std::string& path) {
        return QByteArray::fromStdString(simtest::unhex(simtest::json_text(board_.call("file " + path), "hex")));
    }
    std::string State(const std::string& key) { return simtest::json_text(board_.call("state"), key); }
    // Every line the board read from the program since the last call.
    std::string Received() {
        const std::string all = board_.received();
        std::string fresh = all.substr(std::min(seen_, all.size()));
        seen_ = all.size();
        return fresh;
    }

    QString Pc(const QString& name) const { return pc_.path() + u'/' + name; }
    ScriptedDialogs& Dialogs() { return dialogs_; }
    e2e::Board& Board() { return board_; }

private:
    static std::vector<std::string> args(const QTemporaryDir& dir, const std::string& family,
                                         const std::vector<std::pair<QString, QByteArray>>& files,
                                         std::vector<std::string> more) {
        for (const auto& [name, data] : files) WriteFile(dir.path() + u'/' + name, data);
        std::vector<std::string> a = {"--family", family, "--files", dir.path().toStdString()};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }

    QTemporaryDir pc_;
    QTemporaryDir boardFiles_;
    e2e::Board board_;
    ProgramRun run_;
    ScriptedDialogs& dialogs_;
    size_t seen_ = 0;
};

DialogAnswer Yes() { return DialogAnswer{AnswerYes, {}, 1, 0}; }
DialogAnswer No() { return DialogAnswer{AnswerNo, {}, 1, 0}; }
DialogAnswer Text(const QString& t) { return DialogAnswer{AnswerOk, t, 1, 0}; }

const std::vector<std::pair<QString, QByteArray>> kBoardFiles = {
    {QStringLiteral("TEST.BAS"), "PRINT 42\r\n"},
    {QStringLiteral("OTHER.BAS"), "PRINT 7\r\n"},
    {QStringLiteral("GAMES/PONG.BAS"), "PRINT 1\r\n"},
};

struct FamilyCase {
    const char* label;
    const char* family;
};

void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.label; }

class BoardCommandsE2E : public ::testing::TestWithParam<FamilyCase> {};

// New folder, a double click into it and back, delete with its question,
// "Load" — in each family's listing layout.
TEST_P(BoardCommandsE2E, FoldersDeleteAndLoad) {
    Session s(GetParam().family, kBoardFiles);
    ASSERT_TRUE(s.Open()) << ProgramRun::terminal_text().toStdString();
    ASSERT_TRUE(Session::Listed("TEST.BAS")) << Session::Lines().join('|').toStdString();

    // mkdir, and the list shows the new folder.
    s.Dialogs().answers = {Text("NEWDIR")};
    Session::Press(ControlDeviceNewFolder);
    ASSERT_TRUE(s.WaitBoardHas("A:/NEWDIR", true)) << s.BoardFiles();
    ASSERT_TRUE(Session::WaitListed("NEWDIR")) << Session::Lines().join('|').toStdString();
    EXPECT_EQ(s.Dialogs().seen.back().title, "New folder");

    // Into a folder by double click and back by "..".
    Session::Select({"GAMES"});
    Session::Press(ControlDeviceList, NotifyDoubleClick);
    ASSERT_TRUE(Session::WaitListed("PONG.BAS")) << Session::Lines().join('|').toStdString();
    listbox_select_rows(ControlDeviceList, {0});
    Session::Press(ControlDeviceList, NotifyDoubleClick);
    ASSERT_TRUE(Session::WaitListed("NEWDIR")) << Session::Lines().join('|').toStdString();

    // "No" deletes nothing; "Yes" removes the file and the empty folder.
    Session::Select({"OTHER.BAS", "NEWDIR"});
    s.Dialogs().answers = {No()};
    Session::Press(ControlDeviceDelete);
    ASSERT_TRUE(ProgramRun::pump_until([&] { return s.Dialogs().answers.empty(); }, kStepWaitMs));
    ProgramRun::pump(300);
    EXPECT_TRUE(s.BoardHas("A:/OTHER.BAS"));
    EXPECT_EQ(s.Dialogs().seen.back().text, "Are you sure you want to delete files from the 'mite?");
    Session::Select({"OTHER.BAS", "NEWDIR"});
    s.Dialogs().answers = {Yes()};
    Session::Press(ControlDeviceDelete);
    ASSERT_TRUE(s.WaitBoardHas("A:/NEWDIR", true, false)) << s.BoardFiles() << ProgramRun::terminal_text().toStdString();
    if (std::string(GetParam().family) == "maximite") {
        // A first-word family deletes folders only: its file lines carry no name column.
        EXPECT_TRUE(s.BoardHas("A:/OTHER.BAS"));
    } else {
        EXPECT_TRUE(s.WaitBoardHas("A:/OTHER.BAS", false, false)) << s.BoardFiles();
        EXPECT_TRUE(Session::WaitListed("OTHER.BAS", false));
    }

    // "Load" puts the file into program memory.
    Session::Select({"TEST.BAS"});
    Session::Press(ControlDeviceLoad);
    ASSERT_TRUE(ProgramRun::pump_until(
        [&] { return simtest::json_text(s.Board().call("program"), "text").find("PRINT 42") != std::string::npos; },
        kStepWaitMs))
        << s.Board().call("program") << "\n" << s.Received() << "\n" << ProgramRun::terminal_text().toStdString();
}

// A name with a byte 0x80-0x9F goes back to the board as that byte: "Del"
// of it alone leaves the files a "?" in its place would also match.
TEST(BoardNamesE2E, AHighByteNameIsDeletedAlone) {
    Session s("picomite", {{QStringLiteral("BOBXS.BAS"), "x"}, {QStringLiteral("BOB1S.BAS"), "1"}});
    ASSERT_NE(s.Board().call("put A:/BOB\x92S.BAS 41").find("\"ok\":true"), std::string::npos);
    ASSERT_TRUE(s.Open()) << ProgramRun::terminal_text().toStdString();
    const QString bob = QStringLiteral("BOB") + QChar(0x92) + QStringLiteral("S.BAS");
    ASSERT_TRUE(Session::WaitListed(bob)) << Session::Lines().join('|').toStdString();
    Session::Select({bob});
    s.Dialogs().answers = {Yes()};
    Session::Press(ControlDeviceDelete);
    ASSERT_TRUE(s.WaitBoardHas("A:/BOB\\u0092S.BAS", false, false)) << s.BoardFiles();
    ASSERT_TRUE(Session::WaitListed(bob, false)) << Session::Lines().join('|').toStdString();
    EXPECT_TRUE(s.BoardHas("A:/BOBXS.BAS")) << s.BoardFiles();
    EXPECT_TRUE(s.BoardHas("A:/BOB1S.BAS")) << s.BoardFiles();
    EXPECT_NE(s.Received().find("kill \"BOB\x92S.BAS\""), std::string::npos);
}

// A listed name that begins with a drive ("B:OTHER.BAS" on A:) is another
// drive's file to the board: Del, Load, "<<<", Edit and the drive copy all
// refuse it with a line and send nothing for it.
TEST(BoardNamesE2E, ANameWithADrivePrefixIsRefusedEverywhere) {
    Session s("picomite", kBoardFiles);
    ASSERT_NE(s.Board().call("put A:/B:OTHER.BAS 41").find("\"ok\":true"), std::string::npos);
    ASSERT_NE(s.Board().call("put B:/OTHER.BAS 42").find("\"ok\":true"), std::string::npos);
    ASSERT_TRUE(s.Open()) << ProgramRun::terminal_text().toStdString();
    ASSERT_TRUE(Session::WaitListed("B:OTHER.BAS")) << Session::Lines().join('|').toStdString();
    s.Received();
    const QString refusal = QStringLiteral("Skipped B:OTHER.BAS: the name starts with a drive");
    const int buttons[] = {ControlDeviceDelete, ControlDeviceLoad, ControlCopyToPc, ControlDeviceEdit, ControlCopyAToB};
    for (int button : buttons) {
        SCOPED_TRACE(button);
        const qsizetype said = ProgramRun::terminal_text().count(refusal);
        Session::Select({"B:OTHER.BAS"});
        s.Dialogs().answers = {Yes()};
        Session::Press(button);
        EXPECT_TRUE(ProgramRun::pump_until([&] { return ProgramRun::terminal_text().count(refusal) > said; }, kStepWaitMs))
            << ProgramRun::terminal_text().right(1500).toStdString();
        ASSERT_TRUE(ProgramRun::pump_until([] { return !AppLink().owner.Held(); }, kStepWaitMs));
    }
    const std::string sent = s.Received();
    EXPECT_EQ(sent.find("B:OTHER"), std::string::npos) << sent;
    EXPECT_TRUE(s.BoardHas("B:/OTHER.BAS")) << s.BoardFiles();
    EXPECT_TRUE(s.BoardHas("A:/B:OTHER.BAS")) << s.BoardFiles();
    EXPECT_FALSE(QFile::exists(s.Pc("B:OTHER.BAS")));
    EXPECT_FALSE(QFile::exists(s.Pc("copy_B:OTHER.BAS")));
}

// A name-first listing: "MY FILE.BAS" beside "MY". "<<<" and "Load" on the
// first take its whole name, never the file named by its first word.
TEST(BoardNamesE2E, NameFirstNamesWithBlanksAreTakenWhole) {
    Session s("micromite+", {{QStringLiteral("MY FILE.BAS"), "PRINT \"WHOLE\"\r\n"},
                             {QStringLiteral("MY"), "PRINT \"FIRST WORD\"\r\n"}});
    ASSERT_TRUE(s.Open()) << ProgramRun::terminal_text().toStdString();
    const QStringList lines = Session::Lines();
    int row = -1;
    for (int i = 0; i < lines.size(); ++i)
        if (ListingName(lines[i], 0) == QStringLiteral("MY FILE.BAS")) row = i;
    ASSERT_GE(row, 0) << lines.join('|').toStdString();

    listbox_select_rows(ControlDeviceList, {row});
    Session::Press(ControlCopyToPc);
    ASSERT_TRUE(ProgramRun::pump_until([&] { return ReadFile(s.Pc("MY FILE.BAS")) == "PRINT \"WHOLE\"\r\n"; },
                                       kTransferWaitMs))
        << ProgramRun::terminal_text().toStdString();
    EXPECT_FALSE(QFile::exists(s.Pc("MY")));
    const std::string sent = s.Received();
    EXPECT_NE(sent.find("XMODEM SEND \"MY FILE.BAS\""), std::string::npos) << sent;
    EXPECT_EQ(sent.find("\"MY\""), std::string::npos) << sent;
    // The download queue gives the link back before Load may use it.
    ASSERT_TRUE(ProgramRun::pump_until(
        [] {
            return !JobRunning(Jobs().XmodemDownloadJob) && !AppLink().owner.Held();
        },
        kTransferWaitMs));

    listbox_select_rows(ControlDeviceList, {row});
    Session::Press(ControlDeviceLoad);
    ASSERT_TRUE(ProgramRun::pump_until(
        [&] { return simtest::json_text(s.Board().call("program"), "text").find("WHOLE") != std::string::npos; },
        kStepWaitMs))
        << s.Board().call("program") << ProgramRun::terminal_text().right(1500).toStdString();
    EXPECT_NE(s.Received().find("LOAD \"MY FILE.BAS\""), std::string::npos);
}

class DriveCommandsE2E : public ::testing::TestWithParam<FamilyCase> {};

// Drives: copy to B:, switch to B: (the list follows), copy back to A:.
TEST_P(DriveCommandsE2E, DrivesAndCopiesBetweenThem) {
    Session s(GetParam().family, kBoardFiles);
    ASSERT_TRUE(s.Open()) << ProgramRun::terminal_text().toStdString();

    Session::Select({"TEST.BAS", "OTHER.BAS"});
    Session::Press(ControlCopyAToB);
    ASSERT_TRUE(s.WaitBoardHas("B:/OTHER.BAS")) << s.BoardFiles();
    EXPECT_TRUE(s.WaitBoardHas("B:/TEST.BAS")) << s.BoardFiles();
    EXPECT_EQ(s.BoardFile("B:/TEST.BAS"), "PRINT 42\r\n");

    Session::Press(ControlDriveB);
    ASSERT_TRUE(ProgramRun::pump_until([&] { return s.State("drive") == "B:"; }, kStepWaitMs)) << s.State("drive");
    ASSERT_TRUE(ProgramRun::pump_until([] { return Session::Lines().value(1).startsWith("B:"); }, kStepWaitMs))
        << Session::Lines().join('|').toStdString();
    EXPECT_TRUE(Session::Listed("OTHER.BAS"));
    EXPECT_FALSE(Session::Listed("PONG.BAS"));

    s.Board().call("rm A:/OTHER.BAS");
    Session::Select({"OTHER.BAS"});
    Session::Press(ControlCopyBToA);
    EXPECT_TRUE(s.WaitBoardHas("A:/OTHER.BAS")) << s.BoardFiles();

    Session::Press(ControlDriveA);
    EXPECT_TRUE(ProgramRun::pump_until([&] { return s.State("drive") == "A:"; }, kStepWaitMs));
    EXPECT_TRUE(Session::WaitListed("GAMES"));
}

INSTANTIATE_TEST_SUITE_P(Families, BoardCommandsE2E,
                         ::testing::Values(FamilyCase{"picomite", "picomite"}, FamilyCase{"cmm2", "cmm2"},
                                           FamilyCase{"armmite", "armmite"}, FamilyCase{"maximite", "maximite"}),
                         [](const ::testing::TestParamInfo<FamilyCase>& info) { return std::string(info.param.label); });

// The families with drives A: and B:, in the PicoMite and the name-first layout.
INSTANTIATE_TEST_SUITE_P(Families, DriveCommandsE2E,
                         ::testing::Values(FamilyCase{"picomite", "picomite"}, FamilyCase{"maximite", "maximite"}),
                         [](const ::testing::TestParamInfo<FamilyCase>& info) { return std::string(info.param.label); });

// "Zip>" makes every folder of the archive once, parents first, and says
// which entries it leaves out.
TEST(BoardCommandsArchiveE2E, ZipMakesNestedFoldersOnce) {
    Session s("picomite", {});
    MakeArchive(s.Pc("pack.zip"), "zip",
                {{"lib/", MadeEntry::Folder, ""},
                 {"lib/sub/", MadeEntry::Folder, ""},
                 {"lib/sub/a.bas", MadeEntry::File, "PRINT \"a\"\r\n"},
                 {"lib/sub/b.bas", MadeEntry::File, "PRINT \"b\"\r\n"},
                 {"docs/deep/readme.txt", MadeEntry::File, "hello\r\n"},
                 {"../evil.bas", MadeEntry::File, "x"}});
    ASSERT_TRUE(s.Open()) << ProgramRun::terminal_text().toStdString();
    s.Received();
    file_list_select(ControlPcList, {QStringLiteral("pack.zip")});
    Session::Press(ControlSendArchive);
    for (const char* dir : {"A:/lib", "A:/lib/sub", "A:/docs", "A:/docs/deep"})
        EXPECT_TRUE(s.WaitBoardHas(dir, true)) << dir << "\n" << s.BoardFiles();
    const std::string sent = s.Received();
    for (const char* mk : {"MKDIR \"lib\"\r", "MKDIR \"lib/sub\"\r", "MKDIR \"docs\"\r", "MKDIR \"docs/deep\"\r"}) {
        const size_t first = sent.find(mk);
        EXPECT_NE(first, std::string::npos) << mk;
        EXPECT_EQ(sent.find(mk, first + 1), std::string::npos) << mk << " sent twice";
    }
    EXPECT_LT(sent.find("MKDIR \"lib\"\r"), sent.find("MKDIR \"lib/sub\"\r"));
    EXPECT_TRUE(ProgramRun::wait_for_text("Skipped unsafe entry ../evil.bas"));
    // Noted once the worker made them all.
    const QStringList made{"lib", "lib/sub", "docs", "docs/deep"};
    EXPECT_TRUE(ProgramRun::pump_until([&] { return FileManager().CreatedDeviceFolders == made; }))
        << FileManager().CreatedDeviceFolders.join(u',').toStdString();
    // Then the queue sends the entries into them.
    ASSERT_TRUE(ProgramRun::pump_until([&] { return s.BoardHas("A:/docs/deep/readme.txt"); }, kTransferWaitMs))
        << s.BoardFiles() << ProgramRun::terminal_text().toStdString();
    EXPECT_TRUE(s.BoardFile("A:/lib/sub/b.bas").startsWith("PRINT \"b\"\r\n"));
    EXPECT_TRUE(ProgramRun::wait_for_text("Finished", kTransferWaitMs));
    EXPECT_EQ(s.BoardFiles().find("evil"), std::string::npos);

    // An archive that is none gets its line and sends nothing.
    WriteFile(s.Pc("junk.zip"), "not an archive at all");
    file_list_reload(ControlPcList);
    file_list_select(ControlPcList, {QStringLiteral("junk.zip")});
    s.Received();
    Session::Press(ControlSendArchive);
    EXPECT_TRUE(ProgramRun::wait_for_text("Cannot open archive " + s.Pc("junk.zip")));
    EXPECT_TRUE(ProgramRun::pump_until([] { return !ArchiveReadBusy(); }));
    EXPECT_EQ(s.Received().find("MKDIR"), std::string::npos);
}

// ">>>" sends the chosen PC files (not the folder) one after another by
// XMODEM; "<<<" fetches board files into the PC folder at their listed size.
TEST(BoardCommandsTransferE2E, CopyBothWaysByXmodem) {
    Session s("picomite", kBoardFiles);
    WriteFile(s.Pc("one.bin"), QByteArray(300, 'x'));
    WriteFile(s.Pc("two.dat"), "two\r\n");
    QDir().mkpath(s.Pc("folder"));
    ASSERT_TRUE(s.Open()) << ProgramRun::terminal_text().toStdString();

    file_list_select(ControlPcList, {QStringLiteral("one.bin"), QStringLiteral("folder"), QStringLiteral("two.dat")});
    Session::Press(ControlCopyToDevice);
    EXPECT_TRUE(ProgramRun::wait_for_text("Sending 2 files"));
    ASSERT_TRUE(ProgramRun::pump_until([&] { return s.BoardHas("A:/two.dat") && s.BoardHas("A:/one.bin"); },
                                       kTransferWaitMs))
        << s.BoardFiles() << ProgramRun::terminal_text().toStdString();
    EXPECT_EQ(s.BoardFile("A:/one.bin").left(300), QByteArray(300, 'x'));
    ASSERT_TRUE(ProgramRun::pump_until([] { return !JobRunning(Jobs().XmodemUploadJob); }, kTransferWaitMs));
    // The queue refreshes the board list when it is done.
    EXPECT_TRUE(Session::WaitListed("two.dat"));

    // A name no board command can carry is left out with a line; the others go on.
    s.Board().call("put A:/Q\"T.BAS 41");
    Session::Press(ControlDeviceRefresh);
    ASSERT_TRUE(Session::WaitListed("Q\"T.BAS")) << Session::Lines().join('|').toStdString();
    Session::Select({"TEST.BAS", "Q\"T.BAS", "OTHER.BAS"});
    Session::Press(ControlCopyToPc);
    EXPECT_TRUE(ProgramRun::wait_for_text("Skipped Q\"T.BAS: the name holds a double quote"));
    ASSERT_TRUE(ProgramRun::pump_until(
        [&] { return ReadFile(s.Pc("OTHER.BAS")) == "PRINT 7\r\n" && ReadFile(s.Pc("TEST.BAS")) == "PRINT 42\r\n"; },
        kTransferWaitMs))
        << ProgramRun::terminal_text().toStdString();
    EXPECT_TRUE(ProgramRun::wait_for_text("Finished", kTransferWaitMs));
    EXPECT_FALSE(QFile::exists(s.Pc("Q\"T.BAS")));
    EXPECT_EQ(Queues().EditAfterDownload, 0);
}

// "Edit" on a board file fetches it as copy_NAME and starts the companion
// editor on that copy (a script that records its arguments).
TEST(BoardCommandsTransferE2E, EditFetchesACopyForTheEditor) {
    QTemporaryDir bin;
    const QString record = bin.path() + "/args.txt";
    WriteFile(bin.path() + "/Tarvex", ("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + "'\n").toUtf8());
    QFile::setPermissions(bin.path() + "/Tarvex", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.path().toUtf8() + ":" + path);
    Session s("picomite", kBoardFiles);
    ASSERT_TRUE(s.Open()) << ProgramRun::terminal_text().toStdString();

    Session::Select({"TEST.BAS"});
    Session::Press(ControlDeviceEdit);
    const bool started = ProgramRun::pump_until([&] { return QFile::exists(record); }, kTransferWaitMs);
    qputenv("PATH", path);
    ASSERT_TRUE(started) << ProgramRun::terminal_text().toStdString();
    EXPECT_EQ(ReadFile(s.Pc("copy_TEST.BAS")), "PRINT 42\r\n");
    ASSERT_TRUE(ProgramRun::pump_until([&] { return ReadFile(record).contains("copy_TEST.BAS"); }, kStepWaitMs));
    EXPECT_EQ(ReadFile(record).trimmed(), s.Pc("copy_TEST.BAS").toUtf8());
    EXPECT_FALSE(QFile::exists(s.Pc("TEST.BAS")));
}

// "Edit" in the program view hands the program's listing to the editor.
TEST(BoardCommandsTransferE2E, EditInTheProgramViewHandsTheListingOver) {
    FakeEditor editor;
    Session s("picomite", kBoardFiles, {},
              QStringLiteral("[Network]\nTarvex control port = %1\n").arg(editor.port()));
    ASSERT_TRUE(s.Open()) << ProgramRun::terminal_text().toStdString();
    Session::Select({"TEST.BAS"});
    Session::Press(ControlDeviceLoad);
    ASSERT_TRUE(ProgramRun::pump_until(
        [&] { return simtest::json_text(s.Board().call("program"), "text").find("PRINT 42") != std::string::npos; },
        kStepWaitMs));
    Session::Press(ControlFlashView);
    ASSERT_TRUE(ProgramRun::pump_until([] { return Session::Lines().value(0) == "current program"; }, kStepWaitMs));
    listbox_select_rows(ControlDeviceList, {0});
    Session::Press(ControlDeviceEdit);
    EXPECT_EQ(editor.receive(kStepWaitMs), "/paste \r");
    EXPECT_EQ(Queues().EditAfterDownload, 0);
}

// "Abort" while the first of three uploads runs: it stops at once (the
// clean-up timer is still armed), and the other two are never asked for.
TEST(BoardCommandsTransferE2E, AbortEmptiesTheQueue) {
    Session s("picomite", {});
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) WriteFile(s.Pc(name), QByteArray(60000, 'z'));
    ASSERT_TRUE(s.Open()) << ProgramRun::terminal_text().toStdString();
    s.Received();
    file_list_select(ControlPcList, {QStringLiteral("a.bin"), QStringLiteral("b.bin"), QStringLiteral("c.bin")});
    Session::Press(ControlCopyToDevice);
    ASSERT_TRUE(ProgramRun::pump_until(
        [&] {
            return JobRunning(Jobs().XmodemUploadJob) &&
                   s.Board().received().find("XMODEM RECEIVE \"a.bin\"") != std::string::npos;
        },
        kTransferWaitMs));
    Session::Press(ControlAbortTransfer);
    EXPECT_TRUE(ProgramRun::wait_for_text("Transfers aborted"));
    EXPECT_TRUE(timer_armed(WindowMain, TimerAbortCleanup));
    // The clean-up has run, the worker has ended and its end event is handled.
    ASSERT_TRUE(ProgramRun::pump_until(
        [] {
            return !timer_armed(WindowMain, TimerAbortCleanup) && !JobRunning(Jobs().XmodemUploadJob) &&
                   event_queue().size() == 0;
        },
        kTransferWaitMs));
    ProgramRun::pump(10);
    EXPECT_FALSE(JobRunning(Jobs().XmodemUploadJob));
    const std::string sent = s.Received();
    EXPECT_NE(sent.find("XMODEM RECEIVE \"a.bin\""), std::string::npos);
    EXPECT_EQ(sent.find("b.bin"), std::string::npos);
    EXPECT_EQ(sent.find("c.bin"), std::string::npos);
    EXPECT_TRUE(Queues().UploadQueue.isEmpty());
}

struct AbortCase {
    const char* label;
    bool upload;  // ">>>", else "<<<"
};

void PrintTo(const AbortCase& c, std::ostream* os) { *os << c.label; }

class AbortDuringXmodemE2E : public ::testing::TestWithParam<AbortCase> {};

// What the PC sent inside the board's last XMODEM transfer, up to the
// event that ended it, that event's text ("" while it runs) and what the
// PC sent after it.
struct TransferBytes {
    std::string in;
    std::string end;
    std::string after;
};
TransferBytes LastTransfer(e2e::Board& board) {
    TransferBytes t;
    for (const e2e::RecordEntry& e : board.record()) {
        if (e.kind == "ev" && (e.bytes.starts_with("xmodem receive") || e.bytes.starts_with("xmodem send"))) {
            t = {};
        } else if (e.kind == "ev" && e.bytes.starts_with("xmodem ")) {
            t.end = e.bytes;
        } else if (e.kind == "in") {
            (t.end.empty() ? t.in : t.after) += e.bytes;
        }
    }
    return t;
}

// The protocol bytes at the start of `in`: whole 128-byte packets of an
// upload, or the ACKs and NAKs of a download. Gives where they stop.
size_t ProtocolBytes(const std::string& in, bool upload, int* units) {
    size_t at = 0;
    *units = 0;
    if (upload) {
        for (; at + 132 <= in.size() && in[at] == '\x01'; at += 132) ++*units;
    } else {
        for (; at < in.size() && (in[at] == '\x06' || in[at] == '\x15'); ++at) *units += in[at] == '\x06';
    }
    return at;
}

// "Abort" while a ">>>" or "<<<" XMODEM transfer runs: after the last block
// the board gets nothing but the CANs until it has left XMODEM; the list's
// closing prompt step comes only after that, and the board is back at its
// prompt.
TEST_P(AbortDuringXmodemE2E, NothingButTheCansFollowTheLastBlock) {
    const bool upload = GetParam().upload;
    const QByteArray big(2 * 1024 * 1024, 'z');
    Session s("picomite", upload ? std::vector<std::pair<QString, QByteArray>>{}
                                 : std::vector<std::pair<QString, QByteArray>>{{QStringLiteral("BIG.BIN"), big}});
    if (upload) WriteFile(s.Pc("big.bin"), big);
    ASSERT_TRUE(s.Open()) << ProgramRun::terminal_text().toStdString();
    if (upload) {
        file_list_select(ControlPcList, {QStringLiteral("big.bin")});
        Session::Press(ControlCopyToDevice);
    } else {
        Session::Select({"BIG.BIN"});
        Session::Press(ControlCopyToPc);
    }
    // A few blocks have gone both ways.
    ASSERT_TRUE(ProgramRun::pump_until(
        [&] {
            int units = 0;
            ProtocolBytes(LastTransfer(s.Board()).in, upload, &units);
            return units >= 5;
        },
        kTransferWaitMs))
        << ProgramRun::terminal_text().toStdString();
    Session::Press(ControlAbortTransfer);
    ASSERT_TRUE(ProgramRun::pump_until(
        [&] {
            return !JobRunning(Jobs().XmodemUploadJob) && !JobRunning(Jobs().XmodemDownloadJob) &&
                   !AppLink().owner.Held() && !Queues().UploadHold && !Queues().DownloadHold &&
                   s.State("mode") == "prompt";
        },
        kTransferWaitMs))
        << s.State("mode") << ProgramRun::terminal_text().toStdString();

    const TransferBytes t = LastTransfer(s.Board());
    EXPECT_TRUE(t.end.starts_with("xmodem failed")) << t.end;
    int units = 0;
    const std::string rest = t.in.substr(ProtocolBytes(t.in, upload, &units));
    EXPECT_GE(rest.size(), 2u);
    EXPECT_EQ(rest, std::string(rest.size(), '\x18')) << simtest::hex(rest);
    // The list's closing prompt step came after, at the board's prompt.
    EXPECT_TRUE(t.after.starts_with("\r")) << simtest::hex(t.after);
    EXPECT_TRUE(ProgramRun::wait_for_text("Transfers aborted"));
    if (upload) {
        EXPECT_TRUE(ProgramRun::wait_for_text("All transfers completed"));
    }
}

INSTANTIATE_TEST_SUITE_P(Directions, AbortDuringXmodemE2E,
                         ::testing::Values(AbortCase{"upload", true}, AbortCase{"download", false}),
                         [](const ::testing::TestParamInfo<AbortCase>& info) { return std::string(info.param.label); });

struct SlotsCase {
    const char* label;
    const char* count;  // --flash-slots: 4 older firmware, 3 current firmware
};

void PrintTo(const SlotsCase& c, std::ostream* os) { *os << c.label; }

class ProgramViewE2E : public ::testing::TestWithParam<SlotsCase> {};

// The program view: "<<<" on the library's line saves the library's
// listing, "Del" erases a slot and deletes the library, whichever slot the
// library sits in.
TEST_P(ProgramViewE2E, ListAndDeleteSlotsAndTheLibrary) {
    Session s("picomite", kBoardFiles, {"--flash-slots", GetParam().count});
    ASSERT_TRUE(s.Open()) << ProgramRun::terminal_text().toStdString();
    // Slot 1 holds TEST.BAS, the library OTHER.BAS.
    auto console = [](const char* command) {
        SendCommand(AppLink(), QString::fromLatin1(command) + "\r", WaitForPrompt);
    };
    console("LOAD \"TEST.BAS\"");
    console("FLASH SAVE 1");
    console("LOAD \"OTHER.BAS\"");
    console("LIBRARY SAVE");
    auto flash = [&] { return s.Board().call("flash"); };
    ASSERT_NE(flash().find("\"library\":[\"PRINT 7\"]"), std::string::npos) << flash();

    Session::Press(ControlFlashView);
    ASSERT_TRUE(ProgramRun::pump_until(
        [] { return Session::Lines().value(0) == "current program" && Session::Lines().last().contains("Library"); },
        kStepWaitMs))
        << Session::Lines().join('|').toStdString();
    const int library = static_cast<int>(Session::Lines().size()) - 1;

    s.Dialogs().answers = {Text(s.Pc("lib.bas"))};
    listbox_select_rows(ControlDeviceList, {library});
    Session::Press(ControlCopyToPc);
    ASSERT_TRUE(ProgramRun::pump_until([&] { return ReadFile(s.Pc("lib.bas")).contains("PRINT 7"); }, kStepWaitMs))
        << ReadFile(s.Pc("lib.bas")).toStdString();
    EXPECT_FALSE(ReadFile(s.Pc("lib.bas")).contains("PRINT 42"));

    listbox_select_rows(ControlDeviceList, {1});
    s.Dialogs().answers = {Yes()};
    Session::Press(ControlDeviceDelete);
    ASSERT_TRUE(ProgramRun::pump_until([&] { return flash().find("PRINT 42") == std::string::npos; }, kStepWaitMs))
        << flash();
    ASSERT_TRUE(ProgramRun::pump_until([] { return Session::Lines().value(1).contains("available"); }, kStepWaitMs));

    listbox_select_rows(ControlDeviceList, {library});
    s.Dialogs().answers = {Yes()};
    Session::Press(ControlDeviceDelete);
    EXPECT_TRUE(ProgramRun::pump_until([&] { return flash().find("\"library\":[]") != std::string::npos; },
                                       kStepWaitMs))
        << flash();
}

INSTANTIATE_TEST_SUITE_P(FlashLayouts, ProgramViewE2E,
                         ::testing::Values(SlotsCase{"four_slots", "4"}, SlotsCase{"three_slots", "3"}),
                         [](const ::testing::TestParamInfo<SlotsCase>& info) { return std::string(info.param.label); });

}  // namespace
