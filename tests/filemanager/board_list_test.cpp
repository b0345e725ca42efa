// The board list against a scripted board: what is sent, how the reply
// becomes the list, paging, folders, the program view, saving a listing and
// handing it to the editor, and the refusal while a transfer holds the link.
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>

#include "filemanager/board_commands.h"
#include "filemanager/board_list.h"
#include "filemanager/file_manager.h"
#include "filemanager/file_manager_ids.h"
#include "filemanager/file_manager_state.h"
#include "link/app_link.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/controls.h"
#include "platform/gui/event_loop.h"
#include "platform/gui/windows.h"
#include "platform/jobs.h"
#include "platform/threads.h"
#include "terminal/terminal.h"
#include "terminal/terminal_ops.h"
#include "terminal/terminal_settings.h"
#include "terminal/terminal_text.h"
#include "transfer/transfer_queue.h"
#include "window_fixture.h"

namespace {

// A picomite listing: the name starts in column 30.
const QByteArray kFileLine = "12:01 01-02-2024        1234 TEST.BAS";
const QByteArray kFolderLine = "   <DIR>  GAMES";

QByteArray PicoListing(const QByteArray& eol = "\r\n") {
    return "A:/" + eol + kFolderLine + eol + kFileLine + eol + "1 directory, 1 file" + eol;
}

QString TerminalText() { return GetTerminalText(Terminal(), TextAll); }

class BoardList : public FileManagerWindowTest {
protected:
    void SetUp() override {
        FileManagerWindowTest::SetUp();
        ClearTerminal();
        answer = [this](const QByteArray& line) { return line == "files\r\n" ? listing : QByteArray(); };
    }
    static void ClearTerminal() {
        Terminal() = TerminalState{};
        TerminalInit(Terminal(), TerminalSettings{});
    }
    // What the board was sent after the window opened.
    QStringList sentSince(qsizetype from) { return sentLines().mid(from); }
    QByteArray listing = PicoListing();
};

TEST_F(BoardList, FileViewListsFoldersAndFilesAndPrintsTheSummary) {
    ASSERT_EQ(QString::fromLatin1(kFileLine).indexOf(u"TEST.BAS"), 29);
    OpenFileManager();
    settle();
    EXPECT_EQ(FileManager().DeviceFileLines,
              (QStringList{"..", "A:/", QString::fromLatin1(kFolderLine), QString::fromLatin1(kFileLine)}));
    EXPECT_EQ(control_items(ControlDeviceList), FileManager().DeviceFileLines);
    EXPECT_TRUE(TerminalText().contains(u"1 directory, 1 file"));
    // The drive line shows "B:" and "copy to B:".
    EXPECT_TRUE(control_is_shown(ControlDriveB));
    EXPECT_FALSE(control_is_shown(ControlDriveA));
    EXPECT_EQ(AppLink().PumpPaused.load(), 0);

    const qsizetype before = sentLines().size();
    act(ControlDeviceRefresh, NotifyClick);
    EXPECT_EQ(sentSince(before), (QStringList{"", "", "^C", "files"}));
    EXPECT_EQ(FileManager().DeviceFileLines.size(), 4);
}

TEST_F(BoardList, LineEndsDoNotChangeTheList) {
    QStringList expected;
    for (const QByteArray& eol : {QByteArray("\r\n"), QByteArray("\r"), QByteArray("\n")}) {
        listing = PicoListing(eol);
        OpenFileManager();
        settle();
        if (expected.isEmpty()) expected = FileManager().DeviceFileLines;
        EXPECT_EQ(FileManager().DeviceFileLines, expected) << eol.toHex().toStdString();
    }
    EXPECT_EQ(expected.size(), 4);
}

TEST_F(BoardList, PagesAreAnsweredWithOneBlankEach) {
    QByteArray page1 = "A:/\r\n", page2, page3;
    for (int i = 0; i < 5; ++i) page1 += "12:01 01-02-2024          10 ONE" + QByteArray::number(i) + ".BAS\r\n";
    for (int i = 0; i < 5; ++i) page2 += "12:01 01-02-2024          10 TWO" + QByteArray::number(i) + ".BAS\r\n";
    page3 = "12:01 01-02-2024          10 END.BAS\r\n0 directories, 11 files\r\n";
    const QByteArray more = "PRESS ANY KEY ...";
    int blanks = 0;
    answer = [&](const QByteArray& line) { return line == "files\r\n" ? page1 + more : QByteArray(); };
    auto plain = wire->on_write;
    wire->on_write = [&, plain](FakeWire& w, const QByteArray& bytes) {
        if (bytes == " ") {
            ++blanks;
            w.incoming += "\r" + QByteArray(more.size(), ' ') + "\r" + (blanks == 1 ? page2 + more : page3 + "> ");
            return;
        }
        plain(w, bytes);
    };
    OpenFileManager();
    settle();
    EXPECT_EQ(blanks, 2);
    const QStringList& lines = FileManager().DeviceFileLines;
    ASSERT_EQ(lines.size(), 13);
    EXPECT_TRUE(lines.last().endsWith(u"END.BAS"));
    for (const QString& l : lines) EXPECT_FALSE(l.contains(u"PRESS ANY KEY", Qt::CaseInsensitive)) << l.toStdString();
}

TEST_F(BoardList, AFolderOfManyScreensIsListedWhole) {
    // 1002 entries on a 24-line screen: 44 pages.
    QByteArray all = "A:/\r\n";
    for (int i = 0; i < 1002; ++i) all += "12:01 01-02-2024          10 F" + QByteArray::number(i) + ".BAS\r\n";
    all += "0 directories, 1002 files\r\n> ";
    const QByteArray more = "PRESS ANY KEY ...";
    QList<QByteArray> pages;
    for (const QByteArray& line : all.split('\n')) {
        if (pages.isEmpty() || pages.last().count('\n') == 23) pages.append(QByteArray());
        pages.last() += line + '\n';
    }
    pages.last().chop(1);  // the prompt has no line end
    int sent = 0;
    auto next = [&] {
        const QByteArray page = pages[sent++];
        return sent < pages.size() ? page + more : page;
    };
    answer = [&](const QByteArray& line) { return line == "files\r\n" ? next() : QByteArray(); };
    auto plain = wire->on_write;
    wire->on_write = [&, plain](FakeWire& w, const QByteArray& bytes) {
        if (bytes != " ") return plain(w, bytes);
        w.incoming += "\r" + QByteArray(more.size(), ' ') + "\r" + next();
    };
    OpenFileManager();
    settle();
    EXPECT_EQ(sent, pages.size());
    const QStringList& lines = FileManager().DeviceFileLines;
    ASSERT_EQ(lines.size(), 1002 + 2);
    EXPECT_TRUE(lines.last().endsWith(u"F1001.BAS"));
    EXPECT_TRUE(FileManager().DeviceListIncomplete.isEmpty());
}

TEST_F(BoardList, ABoardThatPrintsWithoutEndIsLeftAtTheBoundWithAWord) {
    // A bound of 256 KiB in place of 8 MiB: the same end, in a test's time.
    constexpr qsizetype kBound = 256 * 1024;
    ListingLimits limits;
    limits.maxChars = kBound;
    SetBoardListLimits(limits);
    constexpr int kScreenLines = 100;
    QByteArray screen;
    for (int i = 0; i < kScreenLines; ++i) screen += kFileLine + "\r\n";
    answer = [screen](const QByteArray& line) {
        return line == "files\r\n" ? "A:/\r\n" + screen + "PRESS ANY KEY ..." : QByteArray();
    };
    // Counted by the list's worker (the wire's writes), read here once it ended.
    auto blanks = std::make_shared<std::atomic<int>>(0);
    auto plain = wire->on_write;
    wire->on_write = [blanks, screen, plain](FakeWire& w, const QByteArray& bytes) {
        if (bytes != " ") return plain(w, bytes);
        blanks->fetch_add(1);
        w.incoming += "\r                 \r" + screen + "PRESS ANY KEY ...";
    };
    OpenFileManager();
    settle();
    // Far more pages than the old limit of 20 took.
    EXPECT_GT(blanks->load(), 40);
    EXPECT_GT(FileManager().DeviceFileLines.size(), 40 * kScreenLines);
    EXPECT_EQ(FileManager().DeviceListIncomplete, QStringLiteral("the board sent more than %1 characters").arg(kBound));
    EXPECT_TRUE(TerminalText().contains(u"The board list is incomplete"));
    EXPECT_TRUE(control_items(ControlDeviceList).last().startsWith(u"*** incomplete"));
    // The board was stopped.
    EXPECT_TRUE(sentLines().last().endsWith(u"^C"));
}

// A listing of more lines than the list takes (here 1 MiB of file lines,
// about 27,000): the list gets its first lines only, marked, so the window
// never stands still filling it.
TEST_F(BoardList, AListingLongerThanTheCapShowsItsFirstLinesWithAWord) {
    ListingLimits limits;
    limits.maxChars = 1024 * 1024;
    SetBoardListLimits(limits);
    QByteArray screen;
    for (int i = 0; i < 100; ++i) screen += QByteArray("12:01 01-02-2024        1234 F") + QByteArray::number(i) + ".BAS\r\n";
    answer = [screen](const QByteArray& line) {
        return line == "files\r\n" ? "A:/\r\n" + screen + "PRESS ANY KEY ..." : QByteArray();
    };
    auto plain = wire->on_write;
    wire->on_write = [screen, plain](FakeWire& w, const QByteArray& bytes) {
        if (bytes != " ") return plain(w, bytes);
        w.incoming += "\r                 \r" + screen + "PRESS ANY KEY ...";
    };
    OpenFileManager();
    settle();
    const QStringList& lines = FileManager().DeviceFileLines;
    ASSERT_EQ(lines.size(), ListingLinesMax + 1);  // ".." and the board's first lines
    EXPECT_EQ(lines[1], QStringLiteral("A:/"));
    EXPECT_EQ(lines.last(), QStringLiteral("12:01 01-02-2024        1234 F%1.BAS").arg((ListingLinesMax - 2) % 100));
    const QString why = QStringLiteral("the list shows the first %1 lines the board sent").arg(ListingLinesMax);
    EXPECT_EQ(FileManager().DeviceListIncomplete, why);
    EXPECT_TRUE(TerminalText().contains(QStringLiteral("The board list is incomplete: ") + why));
    const QStringList shown = control_items(ControlDeviceList);
    EXPECT_EQ(shown.size(), ListingLinesMax + 2);
    EXPECT_EQ(shown.last(), QStringLiteral("*** incomplete: %1 ***").arg(why));
    EXPECT_TRUE(sentLines().last().endsWith(u"^C"));
}

TEST_F(BoardList, SilentOrLostBoardGivesAMarkedListAndKeepsTheDriveButtons) {
    OpenFileManager();
    settle();
    ASSERT_TRUE(control_is_shown(ControlDriveB));
    struct Case {
        const char* label;
        bool unplug;  // the board goes away when its first page is answered
        const char* reason;
    } cases[] = {
        {"stopped_answering", false, "the board stopped answering"},
        {"unplugged", true, "the link to the board was lost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ClearTerminal();
        auto plain = wire->on_write;
        wire->on_write = [&, plain](FakeWire& w, const QByteArray& bytes) {
            if (bytes == "files\r\n") {
                // Half a list, then nothing more: no summary, no prompt.
                w.incoming += bytes + kFolderLine + "\r\n" + kFileLine + "\r\n" + (c.unplug ? "PRESS ANY KEY ..." : "");
                return;
            }
            if (bytes == " " && c.unplug) {
                w.failed = true;
                return;
            }
            plain(w, bytes);
        };
        act(ControlDeviceRefresh, NotifyClick);
        EXPECT_EQ(FileManager().DeviceFileLines,
                  (QStringList{"..", QString::fromLatin1(kFolderLine), QString::fromLatin1(kFileLine)}));
        EXPECT_EQ(FileManager().DeviceListIncomplete, QString::fromUtf8(c.reason));
        EXPECT_TRUE(TerminalText().contains(QStringLiteral("The board list is incomplete: ") + c.reason));
        EXPECT_EQ(control_items(ControlDeviceList).last(), QStringLiteral("*** incomplete: %1 ***").arg(c.reason));
        // No drive line came: the buttons still show the drive of the last list.
        EXPECT_TRUE(control_is_shown(ControlDriveB));
        EXPECT_TRUE(control_is_shown(ControlCopyAToB));
        wire->on_write = plain;
        std::lock_guard lock(wire->m);
        wire->failed = false;
    }
}

TEST_F(BoardList, AbortOrABoardCommandEndsARefreshAndTheLinkServesTheNextOne) {
    OpenFileManager();
    settle();
    const QStringList shown = FileManager().DeviceFileLines;
    struct Case {
        const char* label;
        int control;  // pressed while the board is still listing
        const char* incomplete;
        const char* sent;  // a command that must have gone out
    } cases[] = {
        {"abort", ControlAbortTransfer, "aborted", "^C"},
        // A board command takes the link: the list keeps what it showed.
        {"load", ControlDeviceLoad, "", "LOAD \"TEST.BAS\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::promise<void> reached;
        auto plain = wire->on_write;
        wire->on_write = [&, plain](FakeWire& w, const QByteArray& bytes) {
            if (bytes != "files\r\n") return plain(w, bytes);
            // A board that lists slowly and without end: a line every 100 ms.
            w.incoming += bytes + "A:/\r\n";
            for (int i = 1; i <= 600; ++i) w.scheduled.emplace_back(clock_ms() + 100 * i, kFileLine + "\r\n");
            reached.set_value();
        };
        const qsizetype before = sentLines().size();
        act(ControlDeviceRefresh, NotifyClick, WindowFileManager, false);
        reached.get_future().wait();
        ASSERT_TRUE(BoardListBusy());
        listbox_select_rows(ControlDeviceList, {3});
        act(c.control, NotifyClick, WindowFileManager, false);
        {
            std::lock_guard lock(wire->m);
            wire->on_write = plain;
        }
        settle();
        EXPECT_EQ(FileManager().DeviceListIncomplete, QString::fromUtf8(c.incomplete));
        EXPECT_TRUE(sentSince(before).join(u'|').contains(QString::fromUtf8(c.sent))) << sentSince(before).join(u'|').toStdString();
        if (!*c.incomplete) {
            EXPECT_EQ(FileManager().DeviceFileLines, shown);
        }
        {
            std::lock_guard lock(wire->m);
            wire->scheduled.clear();
            wire->incoming.clear();
        }
        act(ControlDeviceRefresh, NotifyClick);
        EXPECT_TRUE(FileManager().DeviceListIncomplete.isEmpty());
        EXPECT_EQ(FileManager().DeviceFileLines, shown);
    }
}

// Shutdown stops whatever the worker does, an opening under way too; a later
// opening (a program started anew in the same process) is not held by it.
TEST_F(BoardList, StoppedJobsHoldNoLaterOpening) {
    std::promise<void> reached;
    auto plain = wire->on_write;
    wire->on_write = [&, plain](FakeWire& w, const QByteArray& bytes) {
        if (bytes == "print mm.hres\r\n") {
            reached.set_value();
            return;  // no prompt: the opening waits for one
        }
        plain(w, bytes);
    };
    ::OpenFileManager();
    reached.get_future().wait();
    ASSERT_TRUE(BoardListBusy());
    StopBoardJobs(5000);
    EXPECT_FALSE(BoardListBusy());
    event_loop_drain();  // the stopped worker's end finds nothing to do
    EXPECT_FALSE(window_is_open(WindowFileManager));
    {
        std::lock_guard lock(wire->m);
        wire->on_write = plain;
    }
    OpenFileManager();
    EXPECT_TRUE(window_is_open(WindowFileManager));
    EXPECT_EQ(FileManager().DeviceFileLines.size(), 4);
}

// The board's first error line is the reason the list is incomplete, said
// once; a different one after it is printed as it came. The gaps in the
// reply and the silence at its end are no news then.
TEST_F(BoardList, BoardErrorsGoToTheTerminalNotTheList) {
    auto plain = wire->on_write;
    wire->on_write = [plain](FakeWire& w, const QByteArray& bytes) {
        if (bytes != "files\r\n") return plain(w, bytes);
        w.incoming += bytes + "A:/\r\n";
        w.scheduled.emplace_back(clock_ms() + 400, "ERROR : Could not find the folder\r\nError: bad\r\n" + kFileLine +
                                                       "\r\nERROR : Could not find the folder\r\n");
    };
    OpenFileManager();
    settle();
    EXPECT_EQ(FileManager().DeviceFileLines, (QStringList{"..", "A:/", QString::fromLatin1(kFileLine)}));
    const QString reason = QStringLiteral("ERROR : Could not find the folder");
    EXPECT_EQ(FileManager().DeviceListIncomplete, reason);
    const QString text = TerminalText();
    EXPECT_EQ(text.count(reason), 1) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("The board list is incomplete: ") + reason)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"Error: bad"));
    EXPECT_FALSE(text.contains(u"Timeout")) << text.toStdString();
    EXPECT_FALSE(text.contains(u"stopped answering")) << text.toStdString();
    EXPECT_EQ(control_items(ControlDeviceList).last(), QStringLiteral("*** incomplete: %1 ***").arg(reason));
}

// A Colour Maximite 2 whose firmware lacks "ls" answers it with its error
// and its prompt at once: the list ends there, before the board prints
// anything more (a second later), not after seconds of silence; the status
// line says why the list is incomplete. The same for a refresh.
TEST_F(BoardList, AListTheBoardRefusesEndsAtItsPrompt) {
    family = QStringLiteral("CMM2");
    auto plain = wire->on_write;
    wire->on_write = [plain](FakeWire& w, const QByteArray& bytes) {
        if (bytes != "ls\r\n") return plain(w, bytes);
        w.incoming += bytes + "Error : Unknown command\r\n> ";
        w.scheduled.emplace_back(clock_ms() + 1000, "\r\n" + kFileLine + "\r\n");
    };
    const QString reason = QStringLiteral("Error : Unknown command");
    OpenFileManager();
    EXPECT_EQ(FileManager().DeviceFileLines, QStringList{".."});
    EXPECT_EQ(FileManager().DeviceListIncomplete, reason);
    EXPECT_EQ(control_get_text(ControlFileStatus), QStringLiteral("The board list is incomplete: ") + reason);

    {
        std::lock_guard lock(wire->m);
        wire->scheduled.clear();
        wire->incoming.clear();
    }
    act(ControlDeviceRefresh, NotifyClick);
    EXPECT_EQ(FileManager().DeviceFileLines, QStringList{".."});
    EXPECT_EQ(FileManager().DeviceListIncomplete, reason);
}

TEST_F(BoardList, SilenceInTheMiddleIsReportedAndTheListStillComes) {
    auto plain = wire->on_write;
    wire->on_write = [plain](FakeWire& w, const QByteArray& bytes) {
        if (bytes != "files\r\n") return plain(w, bytes);
        // The rest comes after a pause of several polls.
        w.incoming += bytes + "A:/\r\n";
        w.scheduled.emplace_back(clock_ms() + 400, kFileLine + "\r\n0 directories, 1 file\r\n> ");
    };
    OpenFileManager();
    settle();
    EXPECT_EQ(FileManager().DeviceFileLines, (QStringList{"..", "A:/", QString::fromLatin1(kFileLine)}));
    EXPECT_TRUE(TerminalText().contains(QRegularExpression(QStringLiteral("Timeout [1-9]"))));
}

TEST_F(BoardList, ProgramViewListsFlashSlotsOrOnlyTheProgram) {
    answer = [](const QByteArray& line) {
        return line == "flash list\r\n" ? QByteArray("Slot 1 in use: \"prog1\"\r\nSlot 2 available\r\n") : QByteArray();
    };
    FileManager().DeviceFlashView = 1;
    OpenFileManager();
    settle();
    EXPECT_EQ(FileManager().DeviceFileLines,
              (QStringList{"current program", "Slot 1 in use: \"prog1\"", "Slot 2 available"}));
    EXPECT_EQ(control_get_text(ControlFlashView), QStringLiteral("drives"));

    // "Memory" goes back to the files.
    act(ControlFlashView, NotifyClick);
    EXPECT_EQ(FileManager().DeviceFlashView, 0);
    EXPECT_EQ(control_get_text(ControlFlashView), QStringLiteral("memory"));
    EXPECT_EQ(FileManager().DeviceFileLines.first(), QStringLiteral(".."));
}

TEST_F(BoardList, FamiliesWithoutFlashOrFilesStayWhereTheyCan) {
    // No flash: "Memory" keeps the file view.
    family = QStringLiteral("ARMmite");
    OpenFileManager();
    settle();
    OnToggleFlashView();
    settle();
    EXPECT_EQ(FileManager().DeviceFlashView, 0);
    EXPECT_EQ(FileManager().DeviceFileLines.first(), QStringLiteral(".."));

    // No file system: always the program view, "flash list" only with flash.
    family = QStringLiteral("micromite");
    const qsizetype before = sentLines().size();
    OnRefreshDeviceFiles();
    settle();
    EXPECT_EQ(FileManager().DeviceFlashView, 1);
    EXPECT_EQ(sentSince(before), (QStringList{"", "", "^C", "flash list"}));
    family = QStringLiteral("mini");
    const qsizetype later = sentLines().size();
    OnRefreshDeviceFiles();
    settle();
    EXPECT_EQ(sentSince(later), (QStringList{"", "", "^C"}));
    EXPECT_EQ(control_items(ControlDeviceList), QStringList{"current program"});
}

TEST_F(BoardList, DoubleClickEntersFoldersQuotedAndRefusesUnsafeNames) {
    listing = "A:/\r\n" + kFolderLine + "\r\n   <DIR>  BAD\"NAME\r\n" + kFileLine + "\r\n1 directory, 1 file\r\n";
    OpenFileManager();
    settle();
    struct Case {
        int row;
        QStringList sent;
    };
    const Case cases[] = {
        {2, {"chdir \"GAMES\"", "files", "", "", "^C", "files"}},
        {0, {"chdir \"..\"", "files", "", "", "^C", "files"}},
        {4, {"", "", "^C", "files"}},  // a file: no folder change, a refresh all the same
        {3, {"", "", "^C", "files"}},  // refused
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        listbox_select_rows(ControlDeviceList, {c.row});
        const qsizetype before = sentLines().size();
        act(ControlDeviceList, NotifyDoubleClick);
        EXPECT_EQ(sentSince(before), c.sent);
    }
    EXPECT_TRUE(TerminalText().contains(u"BAD?NAME") || TerminalText().contains(u"BAD\"NAME"));
}

TEST_F(BoardList, RefreshWaitsOutNoTransferButRefusesWhileOneRuns) {
    OpenFileManager();
    settle();
    LinkHold transfer;
    AppLink().owner.Take(LinkJob::XmodemUpload, QStringLiteral("a file transfer"), [&](LinkHold h) { transfer = h; });
    const qsizetype before = sentLines().size();
    ClearTerminal();
    act(ControlDeviceRefresh, NotifyClick);
    listbox_select_rows(ControlDeviceList, {2});
    act(ControlDeviceList, NotifyDoubleClick);
    transfer.reset();
    EXPECT_EQ(sentSince(before), QStringList{});
    EXPECT_TRUE(TerminalText().contains(u"A file transfer is using the link"));
}

// A listener on the loopback address standing in for the editor.
class EditorPort {
public:
    EditorPort() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 4);
        socklen_t n = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
    }
    ~EditorPort() { close(fd_); }
    int port() const { return port_; }
    // What a connection already made sent ("" when none came).
    QByteArray taken() {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 0) != 1) return {};
        const int c = accept(fd_, nullptr, nullptr);
        QByteArray got;
        char buf[256];
        for (;;) {
            pollfd q{c, POLLIN, 0};
            if (poll(&q, 1, 2000) != 1) break;
            const ssize_t r = read(c, buf, sizeof buf);
            if (r <= 0) break;
            got.append(buf, r);
        }
        close(c);
        return got;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

class ProgramListing : public BoardList {
protected:
    // Sends "list all" and collects the reply as a program listing.
    void collect(const QByteArray& reply) {
        answer = [reply](const QByteArray& line) { return line == "list all\r\n" ? reply : QByteArray(); };
        FileManager().ListingMode = 1;
        SendString(AppLink(), QStringLiteral("list all\r\n"));
        CollectDeviceListing(QStringLiteral("list all"));
        settle();
        EXPECT_EQ(FileManager().ListingMode, 0);
    }
};

TEST_F(ProgramListing, SavedWithoutEchoAndPromptAfterTheQuestions) {
    OpenFileManager();
    settle();
    dialogs->seen.clear();
    dialogs->answers.push_back(Text(pcPath(QStringLiteral("prog"))));
    // The board's prompt is still waiting when the command goes out.
    collect("PRINT 1\r\nPRINT \"\xe9\"\r\n");
    ASSERT_EQ(dialogs->seen.size(), 1u);
    EXPECT_EQ(dialogs->seen[0].kind, DialogKind::SaveFile);
    EXPECT_EQ(dialogs->seen[0].initial, settings.PcFolder + QStringLiteral("*.bas"));
    QFile saved(pcPath(QStringLiteral("prog.bas")));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("PRINT 1\r\nPRINT \"\xe9\"\r\n"));
    saved.close();

    // An existing file is kept when the user says No.
    dialogs->seen.clear();
    dialogs->answers.push_back(Text(pcPath(QStringLiteral("prog.bas"))));
    dialogs->answers.push_back(Button(AnswerNo));
    collect("NEW TEXT\r\n");
    ASSERT_EQ(dialogs->seen.size(), 2u);
    EXPECT_EQ(dialogs->seen[1].title, QStringLiteral("File exists"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("PRINT 1\r\nPRINT \"\xe9\"\r\n"));
}

TEST_F(ProgramListing, HandedToTheEditorOnlyWhenComplete) {
    EditorPort editor;
    FileManagerHooksOf().EditorControlPort = [&] { return editor.port(); };
    OpenFileManager();
    settle();
    clipboard_set_text(QStringLiteral("user's own"));

    Queues().EditAfterDownload = 1;
    collect("PRINT 1\r\n");
    EXPECT_EQ(Queues().EditAfterDownload, 0);
    EXPECT_EQ(clipboard_get_text(), QStringLiteral("PRINT 1\r\n"));
    EXPECT_EQ(editor.taken(), QByteArray("/paste \r"));
    EXPECT_TRUE(started.empty());

    // A board that never finished: no clipboard, no "/paste", a line says so.
    clipboard_set_text(QStringLiteral("user's own"));
    Queues().EditAfterDownload = 1;
    wire->on_write = nullptr;
    FileManager().ListingMode = 1;
    wire->feed("list all\r\nPRINT 1\r\n");
    CollectDeviceListing(QStringLiteral("list all"));
    settle();
    EXPECT_EQ(clipboard_get_text(), QStringLiteral("user's own"));
    EXPECT_EQ(editor.taken(), QByteArray());
    EXPECT_TRUE(TerminalText().contains(u"The listing was incomplete"));
}

TEST_F(ProgramListing, EditorNotAnsweringIsStartedOnceAndTheClipboardKept) {
    int freePort = 0;
    {
        EditorPort gone;
        freePort = gone.port();
    }
    FileManagerHooksOf().EditorControlPort = [&] { return freePort; };
    OpenFileManager();
    settle();
    clipboard_set_text(QStringLiteral("user's own"));
    Queues().EditAfterDownload = 1;
    collect("PRINT 1\r\n");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_TRUE(started[0].program.endsWith(QStringLiteral("Tarvex")));
    EXPECT_TRUE(started[0].args.isEmpty());
    EXPECT_EQ(clipboard_get_text(), QStringLiteral("user's own"));
}

}  // namespace
