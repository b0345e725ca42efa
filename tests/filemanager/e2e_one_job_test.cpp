// Two jobs asked for one after the other against velk-boardsim: the second
// never puts a byte between the first one's first and last byte on the
// board; it either runs after it with its usual result or is refused with
// its line.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "board_rows.h"
#include "e2e_support.h"
#include "filemanager/board_list.h"
#include "filemanager/file_manager_ids.h"
#include "filemanager/file_manager_settings.h"
#include "filemanager/file_manager_state.h"
#include "filemanager/flash_store.h"
#include "link/app_link.h"
#include "platform/events.h"
#include "platform/gui/controls.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/event_loop.h"
#include "platform/gui/file_list.h"
#include "platform/gui/windows.h"
#include "platform/jobs.h"
#include "program_harness.h"
#include "shell/main_menu.h"
#include "shell/main_window_ids.h"
#include "shell/shell_ids.h"
#include "transfer/transfer_queue.h"

namespace {

using e2e::WriteFile;

constexpr int kStepWaitMs = 30000;
constexpr int kJobWaitMs = 120000;

const QString kSettings =
    e2e::DeviceInf(QStringLiteral("LineDelay = 100\n")) + QStringLiteral("[General]\nWarn when copying to flash = 0\n");

// Nothing runs on the link and nothing waits for it.
bool AllDone() {
    return !AppLink().owner.Held() && !Queues().UploadHold && !Queues().DownloadHold && !BoardListBusy() &&
           !FlashStoreBusy() && !JobRunning(Jobs().SourceUploadJob) && !JobRunning(Jobs().XmodemUploadJob) &&
           !JobRunning(Jobs().XmodemDownloadJob);
}

// A job: how it starts, the bytes on the board that mark its first and its
// last step, and the line it is refused with.
struct Job {
    const char* name;
    std::function<void()> start;
    std::string first;
    std::string last;
};

class OneJob : public ::testing::Test {
protected:
    void SetUp() override {
        FileManager() = FileManagerState{};
        ASSERT_TRUE(pc_.isValid());
        WriteFile(pc_.path() + "/drop.dat", QByteArray(3000, 'd'));
        WriteFile(pc_.path() + "/up.bin", QByteArray(20000, 'u'));
        WriteFile(pc_.path() + "/prog.bas", "PRINT \"STORED\"\n");
        WriteFile(pc_.path() + "/hand.bas", "'target picomite\nPRINT \"HANDED\"\n");
        WriteFile(boardFiles_.path() + "/GET.BIN", QByteArray(20000, 'g'));
        board_ = std::make_unique<e2e::Board>(std::vector<std::string>{
            "--family", "picomite", "--flash-slots", "3", "--files", boardFiles_.path().toStdString()});
        run_ = std::make_unique<ProgramRun>(kSettings);
        control_set_text(ControlDeviceType, QStringLiteral("picomite"));
        ProgramRun::change(ControlDeviceType);
        ASSERT_TRUE(e2e::ConnectSerial(board_->port()));
        ASSERT_TRUE(ProgramRun::wait_for_text(QStringLiteral("> "), kStepWaitMs));
        dialogs_ = &dialogs_use_scripted();
        FileManagerSettingsOf().PcFolder = pc_.path() + u'/';
        ProgramRun::menu(ItemModeLast);
        ASSERT_TRUE(ProgramRun::pump_until(
            [] { return window_is_open(WindowFileManager) && BoardRow(QStringLiteral("GET.BIN")) >= 0 && AllDone(); },
            kStepWaitMs))
            << ProgramRun::terminal_text().toStdString();
    }
    void TearDown() override {
        ProgramRun::pump_until(AllDone, kJobWaitMs);
        run_.reset();
        board_.reset();
    }

    ShellEvent Drop() const {
        ShellEvent drop;
        drop.window = WindowMain;
        drop.code = EventDropOnWindow;
        drop.files = {pc_.path() + "/drop.dat"};
        return drop;
    }
    static ShellEvent HandOver(const QString& path) { return e2e::HandOverEvent(path); }

    // What the second job of a pair does while the first holds the link.
    enum class Then { Waits, IsRefused };

    // Runs `first`, and `second` once the board has `first.first`; then
    // checks that the second did what `then` says: ran after the first's
    // last step with no line of `refusal`, or sent nothing with that line.
    void Pair(const Job& first, const Job& second, Then then, const QString& refusal) {
        SCOPED_TRACE(std::string(first.name) + " + " + second.name);
        board_->call("record clear");
        const qsizetype linesBefore = ProgramRun::terminal_text().count(refusal);
        first.start();
        ASSERT_TRUE(ProgramRun::pump_until(
            [&] { return board_->received().find(first.first) != std::string::npos; }, kStepWaitMs))
            << ProgramRun::terminal_text().right(1500).toStdString();
        second.start();
        ASSERT_TRUE(ProgramRun::pump_until(
            [&] {
                const std::string got = board_->received();
                const size_t firstAt = got.find(first.first);
                const bool secondRan = got.find(second.last, firstAt) != std::string::npos;
                const bool refused = ProgramRun::terminal_text().count(refusal) > linesBefore;
                return (then == Then::Waits ? secondRan : refused) && AllDone();
            },
            kJobWaitMs))
            << ProgramRun::terminal_text().right(1500).toStdString();
        const std::string got = board_->received();
        const size_t firstAt = got.find(first.first);
        // The first job's own end (a later list refresh may repeat its marker).
        const size_t lastAt = firstAt == std::string::npos ? std::string::npos : got.find(first.last, firstAt);
        ASSERT_NE(lastAt, std::string::npos) << got;
        const size_t secondAt = got.find(second.first, firstAt);
        const qsizetype refusals = ProgramRun::terminal_text().count(refusal) - linesBefore;
        if (then == Then::IsRefused) {
            EXPECT_EQ(secondAt, std::string::npos) << second.name << " ran: " << got;
            EXPECT_GT(refusals, 0) << ProgramRun::terminal_text().right(1500).toStdString();
        } else {
            ASSERT_NE(secondAt, std::string::npos) << second.name << " never ran: " << got;
            EXPECT_GT(secondAt, lastAt) << second.name << " at " << secondAt << " inside " << firstAt << ".." << lastAt;
            EXPECT_NE(got.find(second.last, secondAt), std::string::npos) << got;
            EXPECT_EQ(refusals, 0) << ProgramRun::terminal_text().right(1500).toStdString();
        }
    }

    Job FlashStore() {
        return {"a flash store",
                [] {
                    Press(ControlFlashView);
                    ProgramRun::pump_until(
                        [] {
                            return FileManager().DeviceFileLines.contains(QStringLiteral(" Slot 3 available")) &&
                                   AllDone();
                        },
                        kStepWaitMs);
                    file_list_reload(ControlPcList);
                    file_list_select(ControlPcList, {QStringLiteral("prog.bas")});
                    Press(ControlCopyToDevice);
                    ProgramRun::pump_until([] { return FileManager().FlashStorePending == 1; }, kStepWaitMs);
                    listbox_select_rows(ControlDeviceList, {2});
                    Press(ControlDeviceList);
                },
                "autosave", "FLASH OVERWRITE 2\r"};
    }
    Job DropJob() {
        return {"a drop", [this] { event_queue().post(Drop()); }, "XMODEM RECEIVE \"drop.dat\"",
                "XMODEM RECEIVE \"drop.dat\""};
    }
    // ">>>" of up.bin: its prompt step, its pause, then the XMODEM send.
    Job XmodemUp() {
        return {"XMODEM up",
                [] {
                    file_list_reload(ControlPcList);
                    file_list_select(ControlPcList, {QStringLiteral("up.bin")});
                    Press(ControlCopyToDevice);
                },
                "\r", "XMODEM RECEIVE \"up.bin\""};
    }
    Job XmodemDown() {
        return {"XMODEM down",
                [] {
                    listbox_select_rows(ControlDeviceList, {BoardRow(QStringLiteral("GET.BIN"))});
                    Press(ControlCopyToPc);
                },
                "XMODEM SEND \"GET.BIN\"", "XMODEM SEND \"GET.BIN\""};
    }
    Job Button() {
        return {"a board-side button",
                [this] {
                    dialogs_->answers = {[] {
                        DialogAnswer a;
                        a.text = QStringLiteral("NEWDIR");
                        return a;
                    }()};
                    Press(ControlDeviceNewFolder);
                },
                "mkdir \"NEWDIR\"", "mkdir \"NEWDIR\""};
    }
    // The program upload of hand.bas, handed over: AUTOSAVE to the end key
    // and the RUN that follows it after the end delay.
    Job ProgramUpload() {
        return {"a program upload",
                [path = pc_.path() + QStringLiteral("/hand.bas")] { event_queue().post(HandOver(path)); }, "AUTOSAVE",
                "RUN"};
    }
    // "Device?": it asks the board for its name.
    static Job DeviceCheck() {
        return {"the device check", [] { ProgramRun::click(ControlDetectDevice); }, "PRINT MM.DEVICE$",
                "PRINT MM.DEVICE$"};
    }
    // "Refresh" of the board list: the list is read from the board.
    static Job ListRead() {
        return {"the board list read", [] { Press(ControlDeviceRefresh); }, "files\r", "files\r"};
    }
    static Job ReplyKey() {
        return {"a reply key", [] { ProgramRun::click(ControlKeyTab); }, "\t", "\t"};
    }

    QTemporaryDir pc_;
    QTemporaryDir boardFiles_;
    std::unique_ptr<e2e::Board> board_;
    std::unique_ptr<ProgramRun> run_;
    ScriptedDialogs* dialogs_ = nullptr;
};

TEST_F(OneJob, FlashStoreThenADrop) {
    // The drop waits with its line and goes once the store has its slot.
    Pair(FlashStore(), DropJob(), Then::Waits, QStringLiteral("is using the link"));
    EXPECT_TRUE(ProgramRun::terminal_text().contains(QStringLiteral("drop.dat waits for a flash store")));
    EXPECT_NE(board_->call("flash").find("STORED"), std::string::npos) << board_->call("flash");
}

TEST_F(OneJob, DownloadAskedDuringTheUploadsPause) {
    // "<<<" while ">>>" waits out its pause before the XMODEM start.
    Job up = XmodemUp();
    up.first = "\r";
    Pair(up, XmodemDown(), Then::IsRefused,
         QStringLiteral("A file transfer is using the link: try again when it has finished"));
    EXPECT_EQ(board_->received().find("XMODEM SEND"), std::string::npos);
}

TEST_F(OneJob, ButtonsAreRefusedAndDropsWaitBehindATransfer) {
    Pair(XmodemDown(), Button(), Then::IsRefused,
         QStringLiteral("A file transfer is using the link: try again when it has finished"));
    Pair(XmodemDown(), DropJob(), Then::Waits, QStringLiteral("is using the link"));
}

TEST_F(OneJob, AReplyKeyIsRefusedDuringAProgramUpload) {
    Pair(ProgramUpload(), ReplyKey(), Then::IsRefused, QStringLiteral(" A program upload is using the link: not sent "));
    EXPECT_NE(board_->call("program").find("HANDED"), std::string::npos) << board_->call("program");
}

TEST_F(OneJob, TheDeviceCheckAndTheListReadTakeTheirTurn) {
    Pair(XmodemDown(), DeviceCheck(), Then::IsRefused,
         QStringLiteral(" A file transfer is using the link: try again when it has finished "));
    EXPECT_TRUE(ProgramRun::terminal_text().contains(QStringLiteral("A file transfer is using the link: try again")));
    {
        // On a board that answers at once the check may be over before a
        // later press: the button is pressed in the same turn of the event
        // loop as the check starts, so the check holds the link when the
        // button asks for it.
        Job check = DeviceCheck();
        Job button = Button();
        check.start = [this] {
            dialogs_->answers = {[] {
                DialogAnswer a;
                a.text = QStringLiteral("NEWDIR");
                return a;
            }()};
            for (const auto& [window, control] : {std::pair{WindowMain, ControlDetectDevice},
                                                  std::pair{WindowFileManager, ControlDeviceNewFolder}}) {
                ShellEvent e;
                e.window = window;
                e.code = EventControl;
                e.object = control;
                e.type = NotifyClick;
                event_queue().post(std::move(e));
            }
        };
        button.start = [] {};
        Pair(check, button, Then::IsRefused,
             QStringLiteral("The device check is using the link: try again when it has finished"));
    }
    Pair(ListRead(), DropJob(), Then::Waits, QStringLiteral("is using the link"));
}

TEST_F(OneJob, ADropWaitsBehindAProgramUpload) {
    Pair(ProgramUpload(), DropJob(), Then::Waits, QStringLiteral("is using the link"));
    EXPECT_NE(board_->call("program").find("HANDED"), std::string::npos) << board_->call("program");
    EXPECT_NE(board_->call("files").find("drop.dat"), std::string::npos) << board_->call("files");
}

TEST_F(OneJob, AFailedHandOverGivesTheLinkBackToTheNext) {
    // "-h" taken as a file: its transfer fails before a byte goes out; the
    // next hand-over, right behind it, is not refused for it: it waits for
    // the failed one's end and uploads its program.
    event_queue().post(HandOver(pc_.path() + QStringLiteral("/-h")));
    ASSERT_TRUE(ProgramRun::wait_for_text(QStringLiteral("Transfer failed!"), kStepWaitMs));
    event_queue().post(HandOver(pc_.path() + QStringLiteral("/hand.bas")));
    ASSERT_TRUE(ProgramRun::pump_until(
        [this] { return board_->received().find("PRINT \"HANDED\"") != std::string::npos && AllDone(); },
        kJobWaitMs))
        << ProgramRun::terminal_text().right(1500).toStdString();
    EXPECT_FALSE(ProgramRun::terminal_text().contains(QStringLiteral("is using the link")));
    EXPECT_NE(board_->call("program").find("HANDED"), std::string::npos) << board_->call("program");
}

}  // namespace
