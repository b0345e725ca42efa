// The file manager's closing command against a PicoMite VGA simulator whose
// screen is 320 wide (the opening switched it to MODE 1): whatever job runs
// when VELK ends or the window closes, that job leaves the board first (its
// Ctrl+C or CAN written) and then MODE 2 reaches the board.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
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

constexpr int kStepWaitMs = 60000;
constexpr int kBoardWaitMs = 30000;
// The pause a stopped download gives the board after its CAN, before any
// other byte: the board is still leaving XMODEM meanwhile.
constexpr int64_t kBoardLeavesXmodemUs = 1000 * 1000;

// `endDelayMs`: long for a case that ends VELK inside it.
QString Settings(int endDelayMs) {
    return e2e::DeviceInf(QStringLiteral("LineDelay = 100\n")) +
           QStringLiteral("[General]\nWarn when copying to flash = 0\n[VTterminal]\nAutosave end delay = %1\n")
               .arg(endDelayMs);
}

bool AllDone() {
    return !AppLink().owner.Held() && !Queues().UploadHold && !Queues().DownloadHold && !BoardListBusy() &&
           !FlashStoreBusy() && !JobRunning(Jobs().SourceUploadJob) && !JobRunning(Jobs().XmodemDownloadJob);
}

// What the board was sent from `from` on contains `text`.
bool SentAfter(const std::string& got, size_t from, const std::string& text) {
    return from != std::string::npos && got.find(text, from) != std::string::npos;
}

struct Case {
    const char* name;
    std::vector<std::string> sim;  // more simulator options
    // Starts the job; true once it runs on the board (the moment to end).
    std::function<void()> start;
    std::function<bool(const std::string& got)> running;
    std::string first;  // the job's first bytes on the board
    bool quit = true;   // VELK ends; else the window is closed
    bool can = false;   // an XMODEM download that VELK ends: its CAN is on the board
    int endDelayMs = 1500;
};

class Closing : public ::testing::Test {
protected:
    void Open(const std::vector<std::string>& more, int endDelayMs = 1500) {
        FileManager() = FileManagerState{};
        ASSERT_TRUE(pc_.isValid());
        QString program;
        for (int i = 1; i <= 300; ++i) program += QStringLiteral("PRINT \"LINE %1\"\n").arg(i);
        WriteFile(pc_.path() + "/long.bas", program.toLatin1());
        WriteFile(boardFiles_.path() + "/GET.BIN", QByteArray(100000, 'g'));
        std::vector<std::string> args = {"--family", "picovga", "--flash-slots", "3", "--files",
                                         boardFiles_.path().toStdString()};
        args.insert(args.end(), more.begin(), more.end());
        board_ = std::make_unique<e2e::Board>(args);
        run_ = std::make_unique<ProgramRun>(Settings(endDelayMs));
        control_set_text(ControlDeviceType, QStringLiteral("picoVGA"));
        ProgramRun::change(ControlDeviceType);
        ASSERT_TRUE(e2e::ConnectSerial(board_->port()));
        ASSERT_TRUE(ProgramRun::wait_for_text(QStringLiteral("> "), kStepWaitMs));
        FileManagerSettingsOf().PcFolder = pc_.path() + u'/';
        ProgramRun::menu(ItemModeLast);
        ASSERT_TRUE(ProgramRun::pump_until(
            [] { return window_is_open(WindowFileManager) && BoardRow(QStringLiteral("GET.BIN")) >= 0 && AllDone(); },
            kStepWaitMs))
            << ProgramRun::terminal_text().toStdString();
        ASSERT_EQ(Screen(), 1) << "the opening switched the 320-wide screen to MODE 1";
    }
    void TearDown() override {
        if (run_) run_->stop();
        run_.reset();
        board_.reset();
    }

    QJsonObject State() {
        return QJsonDocument::fromJson(QByteArray::fromStdString(board_->call("state"))).object();
    }
    int Screen() { return State().value(QStringLiteral("screen")).toInt(); }
    // Waits (bounded) for the board to be back at its prompt in MODE 2.
    bool BoardBackInMode2() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoardWaitMs);
        while (std::chrono::steady_clock::now() < until) {
            const QJsonObject s = State();
            if (s.value(QStringLiteral("screen")).toInt() == 2 &&
                s.value(QStringLiteral("mode")).toString() == QStringLiteral("prompt"))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    Case EndDelay() {
        return {"VELK ends in an upload's end delay",
                {},
                [this] { event_queue().post(e2e::HandOverEvent(pc_.path() + QStringLiteral("/long.bas"))); },
                // The end key went, the upload's thread has ended: RUN waits.
                [](const std::string& got) {
                    return SentAfter(got, got.find("AUTOSAVE"), "\x1a") && !JobRunning(Jobs().SourceUploadJob);
                },
                "AUTOSAVE",
                true,
                false,
                60000};
    }
    Case Download(const char* name, std::vector<std::string> sim, bool quit) {
        return {name,
                std::move(sim),
                [] {
                    listbox_select_rows(ControlDeviceList, {BoardRow(QStringLiteral("GET.BIN"))});
                    Press(ControlCopyToPc);
                },
                // A block has come and was acknowledged.
                [](const std::string& got) { return SentAfter(got, got.find("XMODEM SEND"), "\x06"); },
                "XMODEM SEND \"GET.BIN\"",
                quit,
                quit};
    }
    Case FlashStore() {
        return {"VELK ends during a flash store",
                {},
                [] {
                    Press(ControlFlashView);
                    ASSERT_TRUE(ProgramRun::pump_until(
                        [] {
                            return FileManager().DeviceFileLines.contains(QStringLiteral(" Slot 3 available")) &&
                                   AllDone();
                        },
                        kStepWaitMs));
                    file_list_reload(ControlPcList);
                    file_list_select(ControlPcList, {QStringLiteral("long.bas")});
                    Press(ControlCopyToDevice);
                    ASSERT_TRUE(
                        ProgramRun::pump_until([] { return FileManager().FlashStorePending == 1; }, kStepWaitMs));
                    listbox_select_rows(ControlDeviceList, {2});
                    Press(ControlDeviceList);
                },
                [](const std::string& got) { return SentAfter(got, got.find("autosave"), "PRINT \"LINE 5\""); },
                "autosave"};
    }

    QTemporaryDir pc_;
    QTemporaryDir boardFiles_;
    std::unique_ptr<e2e::Board> board_;
    std::unique_ptr<ProgramRun> run_;
};

// The cases share their shape; each runs in a process of its own (one
// program start each: the program keeps state across starts in a process).
class ClosingAfter : public Closing, public ::testing::WithParamInterface<int> {
protected:
    Case Make(int index) {
        switch (index) {
        case 0: return EndDelay();
        case 1: return Download("VELK ends during an XMODEM download", {}, true);
        case 2: return FlashStore();
        case 3: return Download("the window is closed during \"<<<\"", {}, false);
        default: return Download("VELK ends during \"<<<\" from a 9600-baud board", {"--baud", "9600"}, true);
        }
    }
};

// The job starts, VELK ends (or the window closes) while it runs on the
// board; MODE 2 reaches the board after the job's own bytes, and the board
// is at its prompt in MODE 2.
TEST_P(ClosingAfter, ModeTwoFollowsTheJobThatRan) {
    const Case c = Make(GetParam());
    SCOPED_TRACE(c.name);
    Open(c.sim, c.endDelayMs);
    if (HasFatalFailure()) return;
    // VELK's own writes, with their times.
    const std::shared_ptr<e2e::WriteRecord> writes = e2e::TimeSerialWrites(board_->port());
    ASSERT_TRUE(writes);
    board_->call("record clear");
    c.start();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(ProgramRun::pump_until([&] { return c.running(board_->received()); }, kStepWaitMs))
        << ProgramRun::terminal_text().right(1500).toStdString();
    if (c.quit) {
        run_->stop();
    } else {
        ShellEvent close;
        close.window = WindowFileManager;
        close.code = EventCloseRequest;
        event_queue().post(close);
        ASSERT_TRUE(ProgramRun::pump_until(
            [&] { return SentAfter(board_->received(), board_->received().find(c.first), "MODE 2\r"); },
            kStepWaitMs))
            << ProgramRun::terminal_text().right(1500).toStdString();
        // Never silent while it waits.
        EXPECT_TRUE(
            ProgramRun::terminal_text().contains(QStringLiteral("The file manager's closing command waits for")))
            << ProgramRun::terminal_text().right(1500).toStdString();
    }
    EXPECT_TRUE(BoardBackInMode2()) << board_->call("state");
    const std::string got = board_->received();
    const size_t first = got.find(c.first);
    ASSERT_NE(first, std::string::npos) << got;
    const size_t mode2 = got.find("MODE 2\r", first);
    EXPECT_NE(mode2, std::string::npos) << got.substr(first, 400);
    if (c.can) {
        // The download's CAN came before MODE 2.
        const size_t can = got.find('\x18', first);
        EXPECT_NE(can, std::string::npos);
        EXPECT_LT(can, mode2);
        // ... and the board had its pause between them (a plain stop asked
        // for while VELK ends must not cut it short).
        const int can_write = writes->find(QByteArray(1, '\x18'));
        const int mode2_write = writes->find("MODE 2\r");
        ASSERT_GE(can_write, 0);
        ASSERT_GT(mode2_write, can_write);
        const std::vector<e2e::WriteRecord::Write> w = writes->writes();
        EXPECT_GE(w[mode2_write].start_us - w[can_write].end_us, kBoardLeavesXmodemUs);
    }
}

std::string CaseName(const ::testing::TestParamInfo<int>& info) {
    const char* const names[] = {"EndDelay", "XmodemDownload", "FlashStore", "WindowClosedDuringDownload",
                                 "SlowDownload"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Jobs, ClosingAfter, ::testing::Range(0, 5), CaseName);

// Opening the file manager while a hand-over uploads: the opening waits its
// turn with a line, then lists the board.
TEST_F(Closing, AnOpeningWaitsForAHandOver) {
    Open({});
    if (HasFatalFailure()) return;
    // The window is closed; the board is back in MODE 2.
    ShellEvent close;
    close.window = WindowFileManager;
    close.code = EventCloseRequest;
    event_queue().post(close);
    ASSERT_TRUE(ProgramRun::pump_until([] { return AllDone() && !window_is_open(WindowFileManager); }, kStepWaitMs));
    FileManager().DeviceFileLines.clear();
    board_->call("record clear");
    event_queue().post(e2e::HandOverEvent(pc_.path() + QStringLiteral("/long.bas")));
    ASSERT_TRUE(ProgramRun::pump_until([this] { return board_->received().find("PRINT \"LINE 3\"") != std::string::npos; },
                                       kStepWaitMs));
    ProgramRun::menu(ItemModeLast);
    ASSERT_TRUE(ProgramRun::pump_until(
        [] { return window_is_open(WindowFileManager) && BoardRow(QStringLiteral("GET.BIN")) >= 0; }, kStepWaitMs))
        << ProgramRun::terminal_text().right(1500).toStdString();
    EXPECT_TRUE(ProgramRun::terminal_text().contains(QStringLiteral("The file manager's opening waits for")))
        << ProgramRun::terminal_text().right(1500).toStdString();
    // The opening's Ctrl+C came after the whole program.
    const std::string got = board_->received();
    const size_t last = got.find("PRINT \"LINE 300\"");
    ASSERT_NE(last, std::string::npos);
    EXPECT_NE(got.find("print mm.hres", last), std::string::npos);
    EXPECT_EQ(got.find("print mm.hres"), got.find("print mm.hres", last));
}

}  // namespace
