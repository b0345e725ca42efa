// The program upload's start, the device check and the flash store's
// upload never stand the window still on a board that stopped answering:
// each runs under the wait probe (the event loop's longest wait in a
// handler, a second `velk FILE`, Abort, the link after).
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "filemanager/board_list.h"
#include "filemanager/file_manager_ids.h"
#include "filemanager/file_manager_settings.h"
#include "filemanager/file_manager_state.h"
#include "filemanager/flash_store.h"
#include "platform/gui/controls.h"
#include "platform/gui/file_list.h"
#include "platform/gui/windows.h"
#include "link/app_link.h"
#include "platform/events.h"
#include "platform/gui/clipboard.h"
#include "platform/jobs.h"
#include "program_harness.h"
#include "shell/device_spec_gui.h"
#include "shell/main_menu.h"
#include "shell/main_window_ids.h"
#include "wait_probe.h"

namespace {

constexpr int kStepWaitMs = 20000;

// Ctrl+C's that reached the board.
size_t Breaks(e2e::Board& board) {
    const std::string got = board.received();
    return static_cast<size_t>(std::count(got.begin(), got.end(), '\x03'));
}

class UploadWaits : public ::testing::Test {
protected:
    // A PicoMite that answers until the test silences it. LineDelay 500
    // makes the first break's fixed wait 6 s, long enough for the probe's
    // second start on a busy machine.
    void Connect(const QString& more = {}) {
        board_ = std::make_unique<e2e::Board>(std::vector<std::string>{"--family", "picomite", "--flash-slots", "3"});
        run_ = std::make_unique<ProgramRun>(e2e::DeviceInf(QStringLiteral("LineDelay = 500\n")) + more);
        ASSERT_TRUE(e2e::ConnectSerial(board_->port()));
        ASSERT_TRUE(ProgramRun::wait_for_text(QStringLiteral("> "), kStepWaitMs));
    }
    void Silence() {
        board_->call("silent");
        board_->call("record clear");
    }
    void TearDown() override {
        ProgramRun::pump_until(
            [] { return !JobRunning(Jobs().SourceUploadJob) && !DeviceCheckRunning() && !FlashStoreBusy(); },
            kStepWaitMs);
        run_.reset();
        board_.reset();
    }
    // The board answers again; then a command gets its answer.
    bool Answers() {
        board_->call("silent off");
        return CommandAnswered();
    }

    std::unique_ptr<e2e::Board> board_;
    std::unique_ptr<ProgramRun> run_;
};

TEST_F(UploadWaits, UploadStartOnASilentBoard) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    Silence();
    e2e::Board& board = *board_;
    ProbeWait({.start =
                   [] {
                       clipboard_set_text(QStringLiteral("PRINT \"PROBE\"\n"));
                       ProgramRun::menu(ItemAutosaveCode);
                   },
               .waiting = [] { return JobRunning(Jobs().SourceUploadJob); },
               // In the wait for the prompt after the second Ctrl+C.
               .abortWhen = [&board] { return Breaks(board) >= 2; },
               .abort = [] { ProgramRun::click(ControlKeyEsc); },
               .abortedSays = QStringLiteral("Upload aborted"),
               .linkWorks = [this] { return Answers(); }});
    EXPECT_EQ(board.received().find("AUTOSAVE"), std::string::npos);
}

TEST_F(UploadWaits, DeviceCheckOnASilentBoard) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    Silence();
    ProbeWait({.start = [] { ProgramRun::click(ControlDetectDevice); },
               .waiting = [] { return DeviceCheckRunning(); },
               .abort = [] { ProgramRun::click(ControlKeyEsc); },
               .abortedSays = QStringLiteral("Device check aborted"),
               .linkWorks = [this] { return Answers(); }});
    EXPECT_EQ(board_->received().find("MM.DEVICE$"), std::string::npos);
}

// ">Lib" in the program view while the board has stopped answering: the
// store's upload waits for echoes that never come; the file manager's
// "Abort" ends it, and nothing is stored.
TEST_F(UploadWaits, LibraryStoreOnASilentBoard) {
    ASSERT_NO_FATAL_FAILURE(Connect(QStringLiteral("[General]\nWarn when copying to flash = 0\n")));
    QTemporaryDir pc;
    QFile program(pc.path() + QStringLiteral("/lib.bas"));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write("SUB ONE\r\nPRINT 1\r\nEND SUB\r\n");
    program.close();
    FileManager() = FileManagerState{};
    FileManagerSettingsOf().PcFolder = pc.path() + u'/';
    ProgramRun::menu(ItemModeLast);
    ASSERT_TRUE(ProgramRun::pump_until([] { return window_is_open(WindowFileManager); }, kStepWaitMs));
    ProgramRun::post(WindowFileManager, ControlFlashView, NotifyClick);
    ASSERT_TRUE(ProgramRun::pump_until(
        [] { return FileManager().DeviceFileLines.contains(QStringLiteral(" Slot 3 available")); },
        kStepWaitMs))
        << FileManager().DeviceFileLines.join(u'|').toStdString();
    ASSERT_TRUE(ProgramRun::pump_until([] { return event_queue().size() == 0; }, kStepWaitMs));
    Silence();
    ProbeWait({.start =
                   [] {
                       file_list_reload(ControlPcList);
                       file_list_select(ControlPcList, {QStringLiteral("lib.bas")});
                       ProgramRun::post(WindowFileManager, ControlLibraryStore, NotifyClick);
                   },
               .waiting = [] { return FlashStoreBusy(); },
               .abortedSays = QStringLiteral("Upload aborted"),
               .linkWorks =
                   [this] {
                       // The board list is asked for again after the store.
                       board_->call("silent off");
                       return ProgramRun::pump_until([] { return !BoardListBusy(); }, kStepWaitMs) &&
                              CommandAnswered();
                   }});
    EXPECT_EQ(board_->received().find("LIBRARY SAVE"), std::string::npos);
}

}  // namespace
