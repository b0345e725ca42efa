// The flash-slot and library store on a scripted wire: what goes to the
// board for each picked line, the copy question, the notices, and when a
// pending store is refused or forgotten.
#include <QDir>

#include <atomic>
#include <functional>
#include <future>
#include <vector>

#include "filemanager/board_commands.h"
#include "filemanager/board_list.h"
#include "filemanager/file_manager.h"
#include "filemanager/file_manager_ids.h"
#include "filemanager/file_manager_state.h"
#include "filemanager/flash_store.h"
#include "link/app_link.h"
#include "platform/gui/file_list.h"
#include "platform/jobs.h"
#include "platform/threads.h"
#include "terminal/terminal.h"
#include "terminal/terminal_ops.h"
#include "terminal/terminal_settings.h"
#include "terminal/terminal_text.h"
#include "transfer/upload.h"
#include "window_fixture.h"

namespace {

struct Notice {
    QString text;
    int ms = 0;
    bool operator==(const Notice&) const = default;
};

const QStringList kCurrentFirmware = {"current program", " Slot 1 available", " Slot 2 available",
                                      " Slot 3 in use: Library"};

class FlashStore : public FileManagerWindowTest {
protected:
    void SetUp() override {
        FileManagerWindowTest::SetUp();
        Terminal() = TerminalState{};
        TerminalInit(Terminal(), TerminalSettings{});
        FileManagerHooks& h = FileManagerHooksOf();
        h.ShowNotice = [this](const QString& text, int ms, bool) {
            notices.push_back({text, ms});
            questionsBeforeNotice.push_back(dialogs ? dialogs->seen.size() : 0);
        };
        h.CloseNotice = [] {};
        AppLink().hooks.PrintTerminalLine = [this](const QString& t) { printed << t; };
        UploadHooks& u = UploadHooksOf();
        savedUpload = u;
        u.link = &AppLink();
        u.Settings = [] { return UploadSettings{}; };
        u.DeviceFamilyText = [this] { return family; };
        u.FamilyRow = [](const QString&) { return FamilyEnds{QStringLiteral("autosave"), QStringLiteral("\\026")}; };
        u.SetNoticeText = [](const QString&) {};
        writeFile(QStringLiteral("prog.bas"), "PRINT 1\nPRINT 2\n");
        OpenFileManager();
        settle();
        wire->writes.clear();  // what opening the window asked the board
        notices.clear();       // and what it said meanwhile
        questionsBeforeNotice.clear();
        FileManager().DeviceFlashView = 1;
        FileManager().DeviceFileLines = kCurrentFirmware;
    }
    void TearDown() override {
        UploadHooksOf() = savedUpload;
        FileManagerWindowTest::TearDown();
    }
    void pick(const QString& name) {
        file_list_reload(ControlPcList);
        file_list_select(ControlPcList, {name});
    }
    // ">>>" in the program view with prog.bas selected.
    void pend() {
        pick(QStringLiteral("prog.bas"));
        OnCopyToFlash();
        settle();
        ASSERT_EQ(FileManager().FlashStorePending, 1);
    }

    UploadHooks savedUpload;
    std::vector<Notice> notices;
    std::vector<size_t> questionsBeforeNotice;  // how many questions were asked before each notice
    QStringList printed;
};

TEST_F(FlashStore, PickedLineGetsTheProgramThenItsCommand) {
    settings.WarnWhenCopyingToFlash = 0;
    struct {
        const char* label;
        int index;
        const char* command;  // the line after the end key; nullptr: none
    } cases[] = {
        {"slot", 2, "FLASH OVERWRITE 2"},
        {"library_in_the_last_slot", 3, "LIBRARY SAVE"},
        {"main_memory", 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        wire->writes.clear();
        printed.clear();
        FileManager().DeviceFileLines = kCurrentFirmware;
        pend();
        OnDeviceListClickForStore(c.index);
        settle();
        // A line says what runs until the list comes back.
        EXPECT_TRUE(printed.contains(QStringLiteral("Storing the program into %1; the list follows when the board is done")
                                         .arg(c.command ? QString::fromLatin1(c.command) : QStringLiteral("main memory"))))
            << printed.join(u'|').toStdString();
        EXPECT_EQ(FileManager().FlashStorePending, 0);
        EXPECT_TRUE(FileManager().FlashProgramText.isEmpty());
        QStringList expected = {"autosave", "PRINT 1", "PRINT 2", "\x1a"};
        if (c.command) expected << QString::fromLatin1(c.command);
        expected << "" << "";
        // The board list is asked for again after that.
        EXPECT_EQ(sentLines().mid(0, expected.size()), expected);
        EXPECT_FALSE(AppLink().owner.Held());
    }
    EXPECT_EQ(notices.front(), (Notice{"Select flash slot or main memory", 4000}));
    EXPECT_EQ(notices.back(), (Notice{"Transfering now", 0}));
}

TEST_F(FlashStore, CopyQuestionComesOnceAndNoCancels) {
    dialogs->answers = {Button(AnswerNo)};
    pick(QStringLiteral("prog.bas"));
    OnCopyToFlash();
    settle();
    ASSERT_EQ(dialogs->seen.size(), 1u);
    // The instruction comes after the question, where it is read.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, "Select flash slot or main memory");
    EXPECT_EQ(questionsBeforeNotice[0], 1u);
    EXPECT_EQ(dialogs->seen[0].title, QStringLiteral("Warning!"));
    EXPECT_EQ(dialogs->seen[0].text,
              QStringLiteral("Copying to flash slot will also overwrite main memory. Do you want to continue?"));
    EXPECT_EQ(FileManager().FlashStorePending, 0);
    EXPECT_EQ(settings.WarnWhenCopyingToFlash, 0);

    // Answered once: ">>>" and ">Lib" now go ahead without asking.
    OnCopyToFlash();
    settle();
    EXPECT_EQ(FileManager().FlashStorePending, 1);
    OnLibraryStore();
    settle();
    EXPECT_EQ(dialogs->seen.size(), 1u);
    EXPECT_TRUE(sentLines().contains("LIBRARY SAVE"));
    // ">Lib" stores its own file and leaves the pending one alone.
    EXPECT_EQ(FileManager().FlashStorePending, 1);
    EXPECT_EQ(FileManager().FlashProgramText, QStringLiteral("PRINT 1\nPRINT 2\n"));
}

TEST_F(FlashStore, PendingStoreIsRefusedOrForgotten) {
    settings.WarnWhenCopyingToFlash = 0;
    // No program pending: a click stores nothing.
    OnDeviceListClickForStore(1);
    settle();
    EXPECT_TRUE(wire->written().isEmpty());

    // A line past the board's slots is refused; the program stays pending.
    pend();
    FileManager().DeviceFileLines = kCurrentFirmware + QStringList{"Saved 120 bytes"};
    OnDeviceListClickForStore(4);
    settle();
    EXPECT_TRUE(printed.contains(" The board has no flash slot 4 ")) << printed.join(u'|').toStdString();
    EXPECT_EQ(FileManager().FlashStorePending, 1);

    // While an XMODEM transfer holds the link nothing is typed into it.
    FileManager().DeviceFileLines = kCurrentFirmware;
    LinkHold transfer;
    AppLink().owner.Take(LinkJob::XmodemUpload, QStringLiteral("a file transfer"), [&](LinkHold h) { transfer = h; });
    OnDeviceListClickForStore(1);
    settle();
    EXPECT_EQ(GetTerminalText(Terminal(), TextAll).count(u"A file transfer is using the link"), 1);
    OnLibraryStore();
    settle();
    transfer.reset();
    EXPECT_TRUE(wire->written().isEmpty()) << wire->written().toStdString();
    EXPECT_EQ(FileManager().FlashStorePending, 1);

    // Outside the program view a click stores nothing.
    FileManager().DeviceFlashView = 0;
    OnDeviceListClickForStore(1);
    settle();
    EXPECT_TRUE(wire->written().isEmpty()) << wire->written().toStdString();

    // Switching the view forgets the program, and so does closing the window.
    FileManager().DeviceFlashView = 1;
    OnToggleFlashView();
    settle();
    EXPECT_EQ(FileManager().FlashStorePending, 0);
    EXPECT_TRUE(FileManager().FlashProgramText.isEmpty());
    pend();
    CloseFileManager();
    EXPECT_EQ(FileManager().FlashStorePending, 0);
    EXPECT_TRUE(FileManager().FlashProgramText.isEmpty());
}

// A store and a button's board commands never use the link together: the
// one asked for while the other runs is refused with a line, and nothing of
// it reaches the board.
TEST_F(FlashStore, StoreAndButtonCommandsTakeTurnsOnTheLink) {
    settings.WarnWhenCopyingToFlash = 0;
    const auto newFolder = [this] {
        dialogs->answers = {Text(QStringLiteral("NEWDIR"))};
        OnNewDeviceFolder();
    };
    const auto libraryStore = [this] {
        pick(QStringLiteral("prog.bas"));
        OnLibraryStore();
    };
    struct {
        const char* label;
        std::function<void()> first, second;
        QByteArray held;    // the first's command that is held on the wire
        QByteArray absent;  // the second's command, which must not go out
        const char* line;
    } cases[] = {
        {"store during a button's commands", newFolder, libraryStore, "mkdir", "autosave",
         " The file manager's work on the board is still running: try again when it has finished "},
        {"button's commands during a store", libraryStore, newFolder, "autosave", "mkdir",
         "A program is being stored on the board: try again when it has finished"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        printed.clear();
        Terminal() = TerminalState{};
        TerminalInit(Terminal(), TerminalSettings{});
        wire->writes.clear();
        std::promise<void> reached;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        const auto plain = wire->on_write;
        bool once = false;
        wire->on_write = [&, plain, held = c.held, released](FakeWire& w, const QByteArray& bytes) {
            if (!once && bytes.startsWith(held)) {
                once = true;
                reached.set_value();
                released.wait();
            }
            plain(w, bytes);
        };
        c.first();
        reached.get_future().wait();
        c.second();
        release.set_value();
        settle();
        {
            std::lock_guard lock(wire->m);
            wire->on_write = plain;
        }
        const QString said = printed.join(u'\n') + u'\n' + GetTerminalText(Terminal(), TextAll);
        EXPECT_TRUE(said.contains(QString::fromLatin1(c.line))) << said.toStdString();
        EXPECT_FALSE(wire->written().contains(c.absent)) << wire->written().toStdString();
    }
}

TEST_F(FlashStore, UnreadableFileLeavesNothingPending) {
    settings.WarnWhenCopyingToFlash = 0;
    ASSERT_TRUE(QDir(pc.path()).mkdir(QStringLiteral("folder")));
    pick(QStringLiteral("folder"));
    OnCopyToFlash();
    settle();
    OnLibraryStore();
    settle();
    EXPECT_EQ(printed.count("File read failed!!"), 2);
    EXPECT_EQ(FileManager().FlashStorePending, 0);
    // ">Lib" refreshes the board list all the same; no program went out.
    const QByteArray written = wire->written().toUpper();
    for (const char* command : {"AUTOSAVE", "LIBRARY", "FLASH SAVE", "FLASH OVERWRITE"})
        EXPECT_FALSE(written.contains(command)) << wire->written().toStdString();
}

TEST_F(FlashStore, StoresShowTheBoardsErrors) {
    settings.WarnWhenCopyingToFlash = 0;
    pick(QStringLiteral("prog.bas"));
    OnLibraryStore();
    settle();
    EXPECT_EQ(notices.back(), (Notice{"Transfered to library.", 3000}));

    // The board refuses: its error is shown and no success is claimed.
    notices.clear();
    answer = [](const QByteArray& line) {
        return line.startsWith("LIBRARY SAVE") ? QByteArray("Error : Flash slot 3 in use\r\n") : QByteArray();
    };
    OnLibraryStore();
    settle();
    EXPECT_TRUE(printed.contains(" Error : Flash slot 3 in use ")) << printed.join(u'|').toStdString();
    EXPECT_EQ(notices, (std::vector<Notice>{{"Transfering now", 0}}));

    // A slot store's error comes back with the empty lines after it.
    answer = [](const QByteArray& line) {
        return line.startsWith("FLASH OVERWRITE") ? QByteArray("Error: Nothing to save\r\n") : QByteArray();
    };
    FileManager().DeviceFileLines = kCurrentFirmware;  // the refreshes above found no slots
    pend();
    OnDeviceListClickForStore(1);
    settle();
    EXPECT_TRUE(printed.contains(" Error: Nothing to save ")) << printed.join(u'|').toStdString();
}

// Only a program the board said it saved is copied into a slot or the
// library: program memory may hold anything else. Abort (the file manager's
// button, Esc, Ctrl+Z) while it is typed stops it the same way.
TEST_F(FlashStore, NothingIsStoredWithoutTheBoardsSave) {
    settings.WarnWhenCopyingToFlash = 0;
    struct {
        const char* label;
        bool saves;
        const char* startAnswer;  // the board's answer to the start command
        const char* line;         // what the terminal shows
        bool typed;               // the program's lines went out
        bool abortOnFirstLine = false;
    } cases[] = {
        {"no_saved", false, "", " Upload failed: the board did not save the program ", true},
        {"refused", true, "Error : Syntax\r\n", " Upload stopped: the board refused autosave: Error : Syntax ", false},
        {"other_output", true, "42\r\n> ", " Upload stopped: the board answered autosave with: 42 ", false},
        {"aborted", true, "", " Upload aborted ", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        savesPrograms = c.saves;
        const QByteArray start = c.startAnswer;
        const bool abort = c.abortOnFirstLine;
        answer = [start, abort](const QByteArray& line) {
            if (abort && line.startsWith("PRINT 1")) AbortFlashStore();
            return line.startsWith("autosave") ? start : QByteArray();
        };
        printed.clear();
        wire->writes.clear();
        FileManager().DeviceFileLines = kCurrentFirmware;
        pend();
        OnDeviceListClickForStore(2);
        settle();
        pick(QStringLiteral("prog.bas"));
        OnLibraryStore();
        settle();
        const QStringList sent = sentLines();
        EXPECT_FALSE(sent.contains("FLASH OVERWRITE 2")) << sent.join(u'|').toStdString();
        EXPECT_FALSE(sent.contains("LIBRARY SAVE")) << sent.join(u'|').toStdString();
        EXPECT_EQ(sent.contains("PRINT 1"), c.typed) << sent.join(u'|').toStdString();
        EXPECT_EQ(printed.count(QString::fromLatin1(c.line)), 2) << printed.join(u'|').toStdString();
        // No "Saved" after the end key: Ctrl+C leaves an AUTOSAVE the board may still be in.
        if (!c.saves) {
            EXPECT_EQ(sent.value(sent.indexOf("\x1a") + 1), "^C") << sent.join(u'|').toStdString();
        }
        // Ctrl+C leaves AUTOSAVE: the half-typed program is not saved.
        if (abort) {
            EXPECT_FALSE(sent.contains("PRINT 2")) << sent.join(u'|').toStdString();
        }
        for (qsizetype at = sent.indexOf("PRINT 1"); abort && at >= 0; at = sent.indexOf("PRINT 1", at + 1))
            EXPECT_EQ(sent.value(at + 1), "^C") << sent.join(u'|').toStdString();
    }
}

}  // namespace
