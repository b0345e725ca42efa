// The whole program stores PC programs into velk-boardsim's flash slots and
// library from the file manager's program view: older firmware (four slots,
// the library in slot 4) and current firmware (three slots, the library in
// the last one).
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include "e2e_support.h"
#include "filemanager/file_manager_hooks.h"
#include "filemanager/file_manager_ids.h"
#include "filemanager/file_manager_settings.h"
#include "filemanager/file_manager_state.h"
#include "link/app_link.h"
#include "platform/events.h"
#include "platform/gui/controls.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/event_loop.h"
#include "platform/gui/file_list.h"
#include "platform/gui/windows.h"
#include "program_harness.h"
#include "shell/main_menu.h"
#include "shell/main_window_ids.h"
#include "shell/shell_ids.h"

namespace {

constexpr int kStoreWaitMs = 60000;

// LineDelay 100 (the least allowed) keeps the wait after the end key short.
const QString kSettings =
    e2e::DeviceInf(QStringLiteral("LineDelay = 100\n")) + QStringLiteral("[General]\nWarn when copying to flash = 1\n");

struct Notice {
    QString text;
    int ms = 0;
};

// The simulator's flash slots and library, one text per program.
struct FlashState {
    QStringList slot;
    QString library;
};

QString Joined(const QJsonArray& lines) {
    QStringList out;
    for (const QJsonValue& v : lines) out << v.toString();
    return out.join(u'\n');
}

FlashState ReadFlash(e2e::Board& board) {
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(board.call("flash"))).object();
    FlashState f;
    for (const QJsonValue& slot : o.value(QStringLiteral("slots")).toArray()) f.slot << Joined(slot.toArray());
    f.library = Joined(o.value(QStringLiteral("library")).toArray());
    return f;
}

void Act(int control) { ProgramRun::post(WindowFileManager, control, NotifyClick); }

class E2eFlashStore : public ::testing::Test {
protected:
    // A PicoMite with `count` flash slots, the program connected to it and
    // its file manager open on the program view.
    void Start(int count) {
        FileManager() = FileManagerState{};
        board = std::make_unique<e2e::Board>(
            std::vector<std::string>{"--family", "picomite", "--flash-slots", std::to_string(count)});
        run = std::make_unique<ProgramRun>(kSettings);
        control_set_text(ControlDeviceType, QStringLiteral("picomite"));
        ProgramRun::change(ControlDeviceType);
        ASSERT_TRUE(e2e::ConnectSerial(board->port()));
        dialogs = &dialogs_use_scripted();
        FileManagerHooks& h = FileManagerHooksOf();
        show = h.ShowNotice;
        h.ShowNotice = [this](const QString& text, int ms, bool abort) {
            notices.push_back({text, ms});
            show(text, ms, abort);
        };
        ASSERT_TRUE(pc.isValid());
        WriteProgram("one.bas", "PRINT \"ONE\"\n");
        WriteProgram("two.bas", "' second\nPRINT \"TWO\"\n");
        FileManagerSettingsOf().PcFolder = pc.path() + u'/';
        ProgramRun::menu(ItemModeLast);  // "File Manager", after the device check
        // It opens once the board's opening steps and its list are done.
        ASSERT_TRUE(ProgramRun::pump_until([] { return window_is_open(WindowFileManager); }, kStoreWaitMs));
        Act(ControlFlashView);
        ASSERT_TRUE(ListShows(QStringLiteral(" Slot %1 available").arg(count)));
    }
    void TearDown() override {
        if (run) run->stop();
        FileManagerHooksOf().ShowNotice = show;
    }

    void WriteProgram(const char* name, const char* text) {
        QFile f(pc.path() + u'/' + QString::fromLatin1(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    static bool ListShows(const QString& line) {
        return ProgramRun::pump_until([&] { return FileManager().DeviceFileLines.contains(line); }, kStoreWaitMs);
    }
    static void SelectPc(const char* name) {
        file_list_reload(ControlPcList);
        file_list_select(ControlPcList, {QString::fromLatin1(name)});
    }
    // ">>>" with a PC file selected, then a click on a line of the board list.
    void StoreInto(const char* name, int line) {
        SelectPc(name);
        Act(ControlCopyToDevice);
        ASSERT_TRUE(ProgramRun::pump_until([] { return FileManager().FlashStorePending == 1; }, kStoreWaitMs));
        board->call("record clear");
        listbox_select_rows(ControlDeviceList, {line});
        Act(ControlDeviceList);
        ASSERT_TRUE(ProgramRun::pump_until([] { return FileManager().FlashStorePending == 0; }, kStoreWaitMs));
    }
    void StoreIntoLibrary(const char* name) {
        SelectPc(name);
        board->call("record clear");
        Act(ControlLibraryStore);
    }
    bool Received(const std::string& bytes) {
        return ProgramRun::pump_until([&] { return board->received().find(bytes) != std::string::npos; },
                                      kStoreWaitMs);
    }
    bool NoticeShown(const QString& text, int ms) {
        for (const Notice& n : notices)
            if (n.text == text && n.ms == ms) return true;
        return false;
    }

    std::unique_ptr<e2e::Board> board;
    std::unique_ptr<ProgramRun> run;
    ScriptedDialogs* dialogs = nullptr;
    QTemporaryDir pc;
    std::vector<Notice> notices;
    std::function<void(const QString&, int, bool)> show;
};

DialogAnswer Yes() {
    DialogAnswer a;
    a.button = AnswerYes;
    return a;
}

// Each board-list refresh of the program view waits out the board's
// silence after "flash list", so each test keeps to a few stores.
TEST_F(E2eFlashStore, OlderFirmwareSlotThenMainMemoryAskingOnce) {
    Start(4);
    dialogs->answers = {Yes()};
    StoreInto("one.bas", 2);
    ASSERT_TRUE(Received("FLASH OVERWRITE 2\r"));
    ASSERT_TRUE(ListShows(" Slot 2 in use: \"PRINT \"ONE\"\""));
    EXPECT_EQ(ReadFlash(*board).slot.value(1), QStringLiteral("PRINT \"ONE\""));
    EXPECT_TRUE(NoticeShown("Select flash slot or main memory", 4000));
    EXPECT_TRUE(NoticeShown("Transfering now", 0));
    ASSERT_EQ(dialogs->seen.size(), 1u);
    EXPECT_EQ(dialogs->seen[0].title, QStringLiteral("Warning!"));

    // Line 0: main memory only, no flash command, no second question.
    StoreInto("two.bas", 0);
    ASSERT_TRUE(Received("flash list\r"));
    const std::string got = board->received();
    EXPECT_EQ(got.find("FLASH OVERWRITE"), std::string::npos) << got;
    EXPECT_EQ(got.find("LIBRARY SAVE"), std::string::npos) << got;
    const std::string program = board->call("program");
    EXPECT_NE(program.find("PRINT \\\"TWO\\\""), std::string::npos) << program;
    EXPECT_EQ(ReadFlash(*board).slot.value(1), QStringLiteral("PRINT \"ONE\""));
    EXPECT_EQ(dialogs->seen.size(), 1u);

    // The answered question stays answered in the settings file.
    run->stop();
    QFile inf(run->data_folder() + QStringLiteral("VELK.inf"));
    ASSERT_TRUE(inf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(inf.readAll().contains("Warn when copying to flash = 0"));
}

TEST_F(E2eFlashStore, CurrentFirmwareKeepsTheLibraryInTheLastSlot) {
    Start(3);
    dialogs->answers = {Yes()};
    StoreIntoLibrary("one.bas");
    ASSERT_TRUE(ListShows(" Slot 3 in use: Library"));
    EXPECT_EQ(ReadFlash(*board).library, QStringLiteral("PRINT \"ONE\""));
    EXPECT_TRUE(NoticeShown("Transfered to library.", 3000));
    EXPECT_EQ(dialogs->seen.size(), 1u);

    // Line 3 is the library: the program joins it, never "FLASH OVERWRITE 3".
    StoreInto("two.bas", 3);
    ASSERT_TRUE(Received("LIBRARY SAVE\r"));
    ASSERT_TRUE(Received("flash list\r"));
    EXPECT_EQ(board->received().find("FLASH OVERWRITE"), std::string::npos) << board->received();
    EXPECT_EQ(ReadFlash(*board).library, QStringLiteral("PRINT \"ONE\"\n' second\nPRINT \"TWO\""));
    EXPECT_EQ(dialogs->seen.size(), 1u);
}

TEST_F(E2eFlashStore, DisconnectForgetsThePendingStore) {
    Start(3);
    dialogs->answers = {Yes()};
    SelectPc("one.bas");
    Act(ControlCopyToDevice);
    ASSERT_EQ(FileManager().FlashStorePending, 1);
    ProgramRun::click(ControlRowDisconnect);
    ASSERT_TRUE(ProgramRun::pump_until([] { return AppLink().Connected.load() == 0; }, kStoreWaitMs));
    EXPECT_EQ(FileManager().FlashStorePending, 0);
    EXPECT_TRUE(FileManager().FlashProgramText.isEmpty());
}

}  // namespace
