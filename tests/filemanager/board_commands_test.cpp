// The board-side buttons on a scripted link and the virtual clock: the bytes
// they send, their pauses, the question before a delete, the refusal while
// an XMODEM thread uses the link, and what they leave for the queues.
#include <gtest/gtest.h>

#include <QApplication>

#include <atomic>
#include <future>
#include <thread>

#include "filemanager/board_commands.h"
#include "filemanager/board_list.h"
#include "filemanager/file_manager_hooks.h"
#include "filemanager/file_manager_ids.h"
#include "filemanager/file_manager_state.h"
#include "link/app_link.h"
#include "screen_text.h"
#include "link_test_util.h"
#include "platform/clock.h"
#include "platform/gui/controls.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/event_loop.h"
#include "platform/gui/file_list.h"
#include "platform/gui/windows.h"
#include "platform/jobs.h"
#include "platform/threads.h"
#include "terminal/terminal.h"
#include "transfer/transfer_queue.h"

namespace {

// Not the file manager's window: with that one open the buttons would
// refresh the board list, which is not what these tests look at.
constexpr int kTestWindow = 9101;

const QStringList kLines = {
    QStringLiteral(".."),
    QStringLiteral("A:/"),
    QStringLiteral("   <DIR>  GAMES"),
    QStringLiteral("12:01 01-01-2024       1234  A.BAS"),
    QStringLiteral("12:01 01-01-2024         99  B.BAS"),
};

DialogAnswer Answer(int button) {
    DialogAnswer a;
    a.button = button;
    return a;
}

class BoardCommands : public ::testing::Test {
protected:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "filemanager_button_tests";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
        // The commands are sent by a worker, which reports back as a call
        // for the GUI thread.
        event_loop_reset();
        event_loop_install([](const ShellEvent& e) {
            if (e.code == EventGuiCall && e.call) e.call();
        });
        clock_set_source(&clock_);
        dialogs_ = &dialogs_use_scripted();
        Link& link = AppLink();
        wire_ = InstallFake(link);
        link.Connected.store(1);
        LinkSetTxLineEnding(link, "\r");
        link.LineDelay.store(120);
        link.hooks.PrintTerminalLine = [](const QString& t) { PrintTerminalLine(t); };
        FileManagerHooksOf().DeviceFamilyText = [] { return QStringLiteral("picomite"); };
        FileManagerHooksOf().FindFamily = [](const QString&) {
            return std::optional<FileManagerFamily>(
                FileManagerFamily{QStringLiteral("picomite"), 2, QStringLiteral("files"), 1, 30});
        };
        MakeCurrentFamily();
        window_open(kTestWindow, QStringLiteral("test"), QRect(0, 0, 400, 300));
        control_create_listbox(ControlDeviceList, kTestWindow, QRect(0, 0, 300, 200), ListMultiSelect);
        FileManager() = FileManagerState();
        FileManager().DeviceFileLines = kLines;
        for (const QString& l : kLines) control_add_item(ControlDeviceList, l);
        Queues().EditAfterDownload = 0;
    }
    void TearDown() override {
        Settle();
        event_loop_reset();
        window_close(-1);
        LinkInstallTransport(AppLink(), LinkSlotSerial, nullptr);
        AppLink().Connected.store(0);
        AppLink().hooks = LinkHooks{};
        FileManagerHooksOf() = FileManagerHooks{};
        dialogs_set_backend(nullptr);
        clock_set_source(nullptr);
    }
    static void Select(std::vector<int> rows) { listbox_select_rows(ControlDeviceList, rows); }
    // Waits until the worker sent what it was given and its end was handled.
    static void Settle() {
        while (BoardListBusy()) {
            ASSERT_TRUE(WaitForBoardListWorker(60000)) << "the board commands are still being sent";
            event_loop_drain();
        }
    }
    // What was written, with CR shown as "|".
    std::string Written() {
        std::string s = wire_->written().toStdString();
        for (char& c : s)
            if (c == '\r') c = '|';
        return s;
    }

    VirtualClock clock_;
    std::shared_ptr<FakeWire> wire_;
    ScriptedDialogs* dialogs_ = nullptr;
};

TEST_F(BoardCommands, DriveButtonsPauseAfterAAndBeforeB) {
    const int64_t t0 = clock_ms();
    OnDriveButton(ControlDriveA);
    Settle();
    ASSERT_EQ(wire_->write_count(), 1);
    EXPECT_EQ(wire_->write_times[0], t0);
    EXPECT_EQ(clock_ms(), t0 + 500);
    OnDriveButton(ControlDriveB);
    Settle();
    ASSERT_EQ(wire_->write_count(), 2);
    EXPECT_EQ(wire_->write_times[1], t0 + 1000);
    EXPECT_EQ(Written(), "DRIVE \"A:\"|DRIVE \"B:\"|");
}

TEST_F(BoardCommands, DeleteAsksFirstAndPrintsOnlyTheClosingError) {
    Select({2, 3});
    dialogs_->answers = {Answer(AnswerNo)};
    DeleteDeviceFiles();
    EXPECT_EQ(Written(), "");
    EXPECT_TRUE(listbox_selected_rows(ControlDeviceList).empty());

    // The board answers the closing empty command with an error.
    wire_->on_write = [](FakeWire& w, const QByteArray& bytes) {
        if (bytes == "\r") w.incoming += "\r\nError : Cannot find file\r\n> ";
    };
    Select({2, 3});
    dialogs_->answers = {Answer(AnswerYes)};
    DeleteDeviceFiles();
    Settle();
    EXPECT_EQ(dialogs_->seen.back().title, "Deleting!");
    EXPECT_EQ(Written(), "rmdir \"GAMES\"|kill \"A.BAS\"||");
    EXPECT_TRUE(ScreenText().contains("Error : Cannot find file"));
}

TEST_F(BoardCommands, BoardButtonsRefuseWhileAnXmodemThreadUsesTheLink) {
    LinkHold transfer;
    AppLink().owner.Take(LinkJob::XmodemDownload, QStringLiteral("a file transfer"), [&](LinkHold h) { transfer = h; });
    Select({3});
    LoadSelectedDeviceFile();
    CopyBetweenDrives(true);
    OnDriveButton(ControlDriveB);
    dialogs_->answers = {Answer(AnswerYes)};
    DeleteDeviceFiles();
    Select({3});
    OnEditDeviceProgram();
    Settle();
    EXPECT_EQ(Written(), "");
    EXPECT_EQ(Queues().EditAfterDownload, 0);
    EXPECT_TRUE(ScreenText().contains("A file transfer is using the link"));

    transfer.reset();
    Select({3});
    LoadSelectedDeviceFile();
    Settle();
    EXPECT_EQ(Written(), "LOAD \"A.BAS\"|");
}

// A fetch asked for while a button's commands are sent waits for them;
// Abort meanwhile drops it with a line, and nothing is fetched after.
TEST_F(BoardCommands, AbortDropsAFetchThatWaitsForTheCommands) {
    std::promise<void> reached;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    wire_->on_write = [&, released](FakeWire&, const QByteArray& bytes) {
        if (!bytes.startsWith("LOAD")) return;
        reached.set_value();
        released.wait();
    };
    Select({3});
    LoadSelectedDeviceFile();
    reached.get_future().wait();
    Select({3, 4});
    CopyDeviceFilesToPc();
    ASSERT_TRUE(BoardListBusy());
    OnAbortTransfer();
    release.set_value();
    Settle();
    EXPECT_TRUE(ScreenText().contains("The chosen board files: not fetched, stopped by Abort")) << ScreenText().toStdString();
    EXPECT_TRUE(Queues().DownloadQueue.isEmpty()) << Queues().DownloadQueue.toStdString();
    EXPECT_EQ(Written(), "LOAD \"A.BAS\"|");
}

TEST_F(BoardCommands, EditLeavesTheEditorFlagAloneWhenNothingIsFetchedAndAbortClearsIt) {
    Select({0, 2});  // ".." and a folder: nothing to download
    OnEditDeviceProgram();
    EXPECT_EQ(Queues().EditAfterDownload, 0);
    Queues().EditAfterDownload = 1;
    OnAbortTransfer();
    EXPECT_EQ(Queues().EditAfterDownload, 0);
}

TEST_F(BoardCommands, TftpOnlyWhileTheBoxIsShownAndTicked) {
    EXPECT_FALSE(FileManagerChoosesTftp());  // no file manager window
    window_open(WindowFileManager, QStringLiteral("Velk File Commander"), QRect(0, 0, 400, 300));
    control_create_checkbox(ControlTftp, WindowFileManager, QRect(0, 0, 50, 25), QStringLiteral("TFTP"));
    control_set_state(ControlTftp, 1);
    EXPECT_TRUE(FileManagerChoosesTftp());
    control_show(ControlTftp, false);  // a link without Telnet
    EXPECT_FALSE(FileManagerChoosesTftp());
    control_show(ControlTftp, true);
    control_set_state(ControlTftp, 0);
    EXPECT_FALSE(FileManagerChoosesTftp());
    control_set_state(ControlTftp, 1);
    window_close(WindowFileManager);
    EXPECT_FALSE(FileManagerChoosesTftp());
}

}  // namespace
