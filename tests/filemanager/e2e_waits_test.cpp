// The waits on the board never stand the window still: a TFTP fetch and send
// to a board whose TFTP server does not answer, a queue of three XMODEM files
// with its pacing, the board list of a board that stops answering or prints
// without end, and a refresh's connect to an address that does not answer,
// each run under the wait probe (the event loop's longest wait in a
// handler, a second `velk FILE`, Abort, the link after).
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board_rows.h"
#include "e2e_support.h"
#include "filemanager/board_commands.h"
#include "filemanager/board_list.h"
#include "filemanager/file_manager_ids.h"
#include "filemanager/file_manager_settings.h"
#include "filemanager/file_manager_state.h"
#include "link/app_link.h"
#include "link/connect.h"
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
#include "unanswered_tcp.h"
#include "wait_probe.h"

namespace {

using e2e::WriteFile;

constexpr int kStepWaitMs = 20000;
constexpr int kTransferWaitMs = 120000;

bool UploadsBusy() {
    // A list stays behind once it is done, its index past its end.
    const TransferQueueState& q = Queues();
    const qsizetype items = q.UploadQueue.split(u'\n', Qt::SkipEmptyParts).size();
    const bool itemsLeft = q.UploadQueueIndex >= 1 && q.UploadQueueIndex <= items;
    return itemsLeft || Queues().UploadHold || q.UploadWaitJob != 0 || JobRunning(Jobs().XmodemUploadJob);
}

bool DownloadsBusy() {
    return !Queues().DownloadQueue.isEmpty() || Queues().DownloadHold || Queues().DownloadWaitJob != 0 ||
           JobRunning(Jobs().XmodemDownloadJob);
}

// A board's TFTP server that takes every datagram and never answers.
class SilentUdp {
public:
    SilentUdp() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~SilentUdp() { close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// The program connected to a board, with the file manager open on a PC
// folder of its own.
class Waits : public ::testing::Test {
protected:
    void TearDown() override {
        SetBoardListLimits({});
        ProgramRun::pump_until([] { return !UploadsBusy() && !DownloadsBusy(); }, kTransferWaitMs);
        QueueHooksOf().TftpPut = put_;
        QueueHooksOf().TftpGet = get_;
        run_.reset();
        board_.reset();
    }

    void OpenFileManager() {
        FileManagerSettingsOf().PcFolder = pc_.path() + u'/';
        ProgramRun::menu(ItemModeLast);
        ASSERT_TRUE(ProgramRun::pump_until(
            [] { return window_is_open(WindowFileManager) && FileManager().DeviceFileLines.size() > 1; },
            kStepWaitMs))
            << ProgramRun::terminal_text().toStdString();
    }

    // A PicoMite paced like a UART at 115200 (a board printing without end
    // sends a steady stream rather than megabytes a second), connected, with
    // the file manager open.
    void OpenOnAPacedPicomite() {
        FileManager() = FileManagerState{};
        board_ = std::make_unique<e2e::Board>(std::vector<std::string>{"--family", "picomite", "--baud", "115200"});
        run_ = std::make_unique<ProgramRun>(e2e::DeviceInf());
        ASSERT_TRUE(e2e::ConnectSerial(board_->port()));
        ASSERT_TRUE(ProgramRun::wait_for_text(QStringLiteral("> "), kStepWaitMs));
        ASSERT_NO_FATAL_FAILURE(OpenFileManager());
    }

    // The same with a board list bounded to a few seconds of listing at that
    // speed, and drop.dat in the PC folder.
    void OpenOnAPicomiteWithAFileToDrop() {
        WriteFile(pc_.path() + "/drop.dat", QByteArray(2000, 'd'));
        ASSERT_NO_FATAL_FAILURE(OpenOnAPacedPicomite());
        ListingLimits limits;
        limits.maxChars = kDropListChars;
        SetBoardListLimits(limits);
    }
    ShellEvent DropEvent() const {
        ShellEvent drop;
        drop.window = WindowMain;
        drop.code = EventDropOnWindow;
        drop.files = {pc_.path() + "/drop.dat"};
        return drop;
    }
    static constexpr int kDropListChars = 48 * 1024;

    // A WebMite on Telnet whose TFTP goes to a server that never answers.
    void WebmiteWithSilentTftp() {
        FileManager() = FileManagerState{};
        WriteFile(boardFiles_.path() + "/TEST.BAS", "PRINT 42\r\n");
        board_ = std::make_unique<e2e::Board>(std::vector<std::string>{
            "--tcp", "0", "--telnet", "--family", "webmite", "--files", boardFiles_.path().toStdString()});
        run_ = std::make_unique<ProgramRun>(e2e::DeviceInf());
        const int port = silent_.port();
        QueueHooksOf().TftpPut = [port](TftpEndpoint& board, const QString& pc, const QString& name,
                                        const std::optional<QByteArray>& block) {
            board.boardPort = port;
            board.localPort = 0;
            return TftpPutFile(board, pc, name, block);
        };
        QueueHooksOf().TftpGet = [port](TftpEndpoint& board, const QString& name, const QString& pc) {
            board.boardPort = port;
            board.localPort = 0;
            return TftpGetFile(board, name, pc);
        };
        control_set_text(ControlDeviceType, QStringLiteral("WEBmite"));
        ProgramRun::change(ControlDeviceType);
        ASSERT_TRUE(e2e::ConnectTcp(board_->tcp_port()));
        ASSERT_TRUE(ProgramRun::pump_until([] { return AppLink().TelnetMode.load() == 1; }, kStepWaitMs));
        ASSERT_TRUE(ProgramRun::wait_for_text(QStringLiteral("> "), kStepWaitMs));
        FileManagerSettingsOf().UseTftpInFileManager = 1;
        OpenFileManager();
        ASSERT_TRUE(control_is_shown(ControlTftp));
        ASSERT_EQ(control_get_state(ControlTftp), 1);
    }

    SilentUdp silent_;
    QTemporaryDir pc_;
    QTemporaryDir boardFiles_;
    std::unique_ptr<e2e::Board> board_;
    std::unique_ptr<ProgramRun> run_;
    decltype(QueueHooks::TftpPut) put_ = QueueHooksOf().TftpPut;
    decltype(QueueHooks::TftpGet) get_ = QueueHooksOf().TftpGet;
};

TEST_F(Waits, TftpFetchFromASilentBoard) {
    ASSERT_NO_FATAL_FAILURE(WebmiteWithSilentTftp());
    ProbeWait({.start =
                   [] {
                       listbox_select_rows(ControlDeviceList, {BoardRow(QStringLiteral("TEST.BAS"))});
                       Press(ControlCopyToPc);
                   },
               .waiting = DownloadsBusy,
               .abortWhen = [] { return JobRunning(Jobs().XmodemDownloadJob); },
               .abortedSays = QStringLiteral("File transfer failed: stopped by Abort")});
    EXPECT_FALSE(QFile::exists(pc_.path() + "/TEST.BAS"));
}

TEST_F(Waits, TftpSendToASilentBoard) {
    WriteFile(pc_.path() + "/up.bin", QByteArray(3000, 'u'));
    ASSERT_NO_FATAL_FAILURE(WebmiteWithSilentTftp());
    ProbeWait({.start =
                   [] {
                       file_list_select(ControlPcList, {QStringLiteral("up.bin")});
                       Press(ControlCopyToDevice);
                   },
               .waiting = UploadsBusy,
               .abortWhen = [] { return JobRunning(Jobs().XmodemUploadJob); },
               .abortedSays = QStringLiteral("Transfer failed: stopped by Abort")});
}

// Three files by XMODEM: the pacing between them and the transfers run while
// the window goes on; Abort during the second ends the transfer and the list.
TEST_F(Waits, QueueOfThreeXmodemFiles) {
    FileManager() = FileManagerState{};
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) WriteFile(pc_.path() + "/" + name, QByteArray(200000, 'z'));
    board_ = std::make_unique<e2e::Board>(std::vector<std::string>{"--family", "picomite"});
    run_ = std::make_unique<ProgramRun>(e2e::DeviceInf());
    ASSERT_TRUE(e2e::ConnectSerial(board_->port()));
    ASSERT_TRUE(ProgramRun::wait_for_text(QStringLiteral("> "), kStepWaitMs));
    ASSERT_NO_FATAL_FAILURE(OpenFileManager());
    ProbeWait({.start =
                   [] {
                       file_list_select(ControlPcList,
                                        {QStringLiteral("a.bin"), QStringLiteral("b.bin"), QStringLiteral("c.bin")});
                       Press(ControlCopyToDevice);
                   },
               .waiting = UploadsBusy,
               .abortWhen =
                   [] {
                       // The second file is on its way.
                       return Queues().UploadQueueIndex >= 2 && JobRunning(Jobs().XmodemUploadJob) &&
                              control_get_text(ControlNoticeText).startsWith(QStringLiteral("Sent: "));
                   },
               .abortedSays = QStringLiteral("Transfers aborted"),
               .linkWorks =
                   [this] {
                       // The board's XMODEM receiver gives up on the cancel in its own time.
                       const bool back = ProgramRun::pump_until(
                           [this] { return simtest::json_text(board_->call("state"), "mode") == "prompt"; },
                           kTransferWaitMs);
                       return back && CommandAnswered();
                   }});
    const std::string sent = board_->received();
    EXPECT_NE(sent.find("XMODEM RECEIVE \"b.bin\""), std::string::npos);
    EXPECT_EQ(sent.find("c.bin"), std::string::npos);
}

// Refresh on a board that stops answering and on one that prints without
// end: the list is read while the window goes on, Abort ends the reading
// with its line, and the board answers after.
TEST_F(Waits, ListRefreshOnABoardThatStopsOrPrintsWithoutEnd) {
    ASSERT_NO_FATAL_FAILURE(OpenOnAPacedPicomite());
    // Five silent seconds would end the list by themselves: here only Abort
    // may end it.
    ListingLimits limits;
    limits.silentPolls = 1 << 30;
    SetBoardListLimits(limits);
    const struct {
        const char* label;
        const char* fault;
        const char* cure;
    } cases[] = {
        {"stops answering", "silent", "silent off"},
        {"prints without end", "endless-listing", "endless-listing off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        board_->call(c.fault);
        ProbeWait({.start = [] { Press(ControlDeviceRefresh); },
                   .waiting = BoardListBusy,
                   .abortedSays = QStringLiteral("The board list is incomplete: aborted"),
                   .linkWorks =
                       [this, &c] {
                           board_->call(c.cure);
                           // What the board printed before Abort stopped it is dropped first.
                           ProgramRun::pump_until(
                               [this] { return simtest::json_text(board_->call("state"), "mode") == "prompt"; },
                               kStepWaitMs);
                           for (int tries = 0; tries < 3; ++tries)
                               if (CommandAnswered()) return true;
                           return false;
                       }});
        EXPECT_EQ(FileManager().DeviceListIncomplete, QStringLiteral("aborted"));
        EXPECT_EQ(control_items(ControlDeviceList).last(), QStringLiteral("*** incomplete: aborted ***"));
    }
}

// The board list's Refresh while the link is down connects first: to an
// address that does not answer, the connect waits while the window goes on,
// and the file manager's Abort ends it with its line.
TEST_F(Waits, RefreshConnectingToAnAddressThatDoesNotAnswer) {
    FileManager() = FileManagerState{};
    WriteFile(boardFiles_.path() + "/TEST.BAS", "PRINT 42\r\n");
    board_ = std::make_unique<e2e::Board>(std::vector<std::string>{
        "--tcp", "0", "--family", "picomite", "--files", boardFiles_.path().toStdString()});
    run_ = std::make_unique<ProgramRun>(e2e::DeviceInf());
    ASSERT_TRUE(e2e::ConnectTcp(board_->tcp_port()));
    ASSERT_TRUE(ProgramRun::wait_for_text(QStringLiteral("> "), kStepWaitMs));
    ASSERT_NO_FATAL_FAILURE(OpenFileManager());

    UnansweredTcpPort silent;
    ASSERT_NE(silent.port(), 0);
    const QString port = QString::number(silent.port());
    // Only Abort may end this connect.
    struct LongConnect {
        LongConnect() { AppLink().config.ConnectTimeoutMs = 600000; }
        ~LongConnect() { AppLink().config.ConnectTimeoutMs = LinkConfig{}.ConnectTimeoutMs; }
    } longConnect;
    ProgramRun::click(ControlRowDisconnect);
    control_set_text(ControlIpAddress, "127.0.0.1:" + port);
    ProgramRun::change(ControlIpAddress);
    ProbeWait({.start = [] { Press(ControlDeviceRefresh); },
               .waiting = [] { return LinkConnecting(AppLink()); },
               .abortedSays = "127.0.0.1 port " + port + ": stopped by Abort",
               .linkWorks = [this] { return e2e::ConnectTcp(board_->tcp_port()) && CommandAnswered(); }});
    EXPECT_EQ(AppLink().CurrentLinkId, "127.0.0.1:" + QString::number(board_->tcp_port()));

    // A refresh whose connect succeeds goes on to read the list, once the
    // upload the second start handed over during the wait (ended by the
    // same Abort) has finished its closing step and given the link back.
    ASSERT_TRUE(ProgramRun::pump_until([] { return !AppLink().owner.Held() && !UploadsBusy(); }, kStepWaitMs))
        << ProgramRun::terminal_text().toStdString();
    ProgramRun::click(ControlRowDisconnect);
    board_->call("put A:/NEW.BAS 5052494E542037");
    Press(ControlDeviceRefresh);
    EXPECT_TRUE(ProgramRun::pump_until(
        [] { return AppLink().Connected.load() == 1 && !BoardListBusy() && BoardRow(QStringLiteral("NEW.BAS")) >= 0; },
        kStepWaitMs))
        << FileManager().DeviceFileLines.join(u'|').toStdString() << "\n"
        << ProgramRun::terminal_text().toStdString();
}

// Opening the file manager and the board-side buttons whose commands pause
// ("New folder", "Del", a drive button) leave the window free: while the
// board does each, the event loop's longest handler stays short.
TEST_F(Waits, OpeningAndTheBoardButtonsNeverHoldTheWindow) {
    FileManager() = FileManagerState{};
    WriteFile(boardFiles_.path() + "/OLD.BAS", "PRINT 1\r\n");
    board_ = std::make_unique<e2e::Board>(
        std::vector<std::string>{"--family", "picomite", "--files", boardFiles_.path().toStdString()});
    run_ = std::make_unique<ProgramRun>(e2e::DeviceInf());
    control_set_text(ControlDeviceType, QStringLiteral("picomite"));
    ProgramRun::change(ControlDeviceType);
    ASSERT_TRUE(e2e::ConnectSerial(board_->port()));
    ASSERT_TRUE(ProgramRun::wait_for_text(QStringLiteral("> "), kStepWaitMs));
    ScriptedDialogs& dialogs = dialogs_use_scripted();
    auto stoodStill = [] {
        return QStringLiteral("%1 ms in the handler of %2")
            .arg(event_loop_longest_handler_ms())
            .arg(event_loop_longest_handler_event())
            .toStdString();
    };

    event_loop_reset_longest_handler();
    ASSERT_NO_FATAL_FAILURE(OpenFileManager());
    ASSERT_TRUE(ProgramRun::pump_until([] { return !BoardListBusy(); }, kStepWaitMs));
    EXPECT_LT(event_loop_longest_handler_ms(), kProbeStandStillMs) << "opening: " << stoodStill();
    ASSERT_GE(BoardRow(QStringLiteral("OLD.BAS")), 0);

    auto answer = [&](int button, const QString& text = {}) {
        DialogAnswer a;
        a.button = button;
        a.text = text;
        dialogs.answers = {a};
    };
    const struct {
        const char* label;
        std::function<void()> press;
        std::function<bool()> done;  // the board did it and the list shows it
    } buttons[] = {
        {"New folder",
         [&] {
             answer(AnswerOk, QStringLiteral("NEWDIR"));
             Press(ControlDeviceNewFolder);
         },
         [] { return BoardRow(QStringLiteral("NEWDIR")) >= 0; }},
        {"Del",
         [&] {
             listbox_select_rows(ControlDeviceList, {BoardRow(QStringLiteral("OLD.BAS"))});
             answer(AnswerYes);
             Press(ControlDeviceDelete);
         },
         [] { return BoardRow(QStringLiteral("OLD.BAS")) < 0 && FileManager().DeviceFileLines.size() > 1; }},
        {"B:", [] { Press(ControlDriveB); },
         [] { return FileManager().DeviceFileLines.value(1).startsWith(QStringLiteral("B:")); }},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.label);
        event_loop_reset_longest_handler();
        b.press();
        ASSERT_TRUE(ProgramRun::pump_until([&] { return !BoardListBusy() && b.done(); }, kStepWaitMs))
            << FileManager().DeviceFileLines.join(u'|').toStdString();
        ProgramRun::pump_until([] { return event_queue().size() == 0; });
        EXPECT_LT(event_loop_longest_handler_ms(), kProbeStandStillMs) << stoodStill();
    }
}

// "Zip>" on an archive whose bytes do not come (here a FIFO that nobody
// writes; a hung network file system is the same): its entries are read on a
// worker while the window goes on, and Abort drops it with a line.
TEST_F(Waits, ZipOnAnArchiveThatDoesNotCome) {
    FileManager() = FileManagerState{};
    const QByteArray fifo = QFile::encodeName(pc_.path() + "/slow.tar");
    ASSERT_EQ(mkfifo(fifo.constData(), 0600), 0);
    board_ = std::make_unique<e2e::Board>(std::vector<std::string>{"--family", "picomite"});
    run_ = std::make_unique<ProgramRun>(e2e::DeviceInf());
    ASSERT_TRUE(e2e::ConnectSerial(board_->port()));
    ASSERT_TRUE(ProgramRun::wait_for_text(QStringLiteral("> "), kStepWaitMs));
    ASSERT_NO_FATAL_FAILURE(OpenFileManager());
    ProbeWait({.start =
                   [] {
                       file_list_select(ControlPcList, {QStringLiteral("slow.tar")});
                       Press(ControlSendArchive);
                   },
               .waiting = ArchiveReadBusy,
               .abortedSays = QStringLiteral("slow.tar: not sent, stopped by Abort")});
    EXPECT_EQ(board_->received().find("MKDIR"), std::string::npos);
    // A writer that comes and goes ends the reader's wait; its result finds nothing.
    const int fd = open(fifo.constData(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
}

// Files dropped while the board list is read wait for it: their transfer
// starts only once the list has ended (here at its size bound, with its
// line), so its commands never come between the listing's.
TEST_F(Waits, ADropDuringAListReadWaitsForIt) {
    ASSERT_NO_FATAL_FAILURE(OpenOnAPicomiteWithAFileToDrop());
    board_->call("endless-listing");
    Press(ControlDeviceRefresh);
    ASSERT_TRUE(ProgramRun::pump_until(
        [this] { return BoardListBusy() && board_->received().find("files\r") != std::string::npos; }, kStepWaitMs));

    event_queue().post(DropEvent());
    EXPECT_TRUE(ProgramRun::wait_for_text(QStringLiteral("drop.dat waits for the file manager's work on the board")));
    // While the list is read nothing of the transfer starts.
    EXPECT_FALSE(ProgramRun::pump_until([] { return UploadsBusy(); }, 2000));
    EXPECT_TRUE(BoardListBusy());

    board_->call("endless-listing off");
    ASSERT_TRUE(ProgramRun::wait_for_text(
        QStringLiteral("The board list is incomplete: the board sent more than %1 characters").arg(kDropListChars),
        kStepWaitMs));
    ASSERT_TRUE(ProgramRun::pump_until(
        [this] { return simtest::unhex(simtest::json_text(board_->call("file A:/drop.dat"), "hex")).size() >= 2000; },
        kTransferWaitMs))
        << ProgramRun::terminal_text().right(1500).toStdString();
    // The listing's end (its Ctrl+C) came before the transfer's command.
    const std::string sent = board_->received();
    const size_t listing = sent.rfind("files\r");
    const size_t stopped = sent.find('\x03', listing);
    const size_t xmodem = sent.find("XMODEM RECEIVE \"drop.dat\"");
    ASSERT_NE(xmodem, std::string::npos);
    EXPECT_LT(listing, stopped);
    EXPECT_LT(stopped, xmodem);
}

// Abort drops a drop or a hand-over that waits for the board list: it says
// so, and nothing of it reaches the board after the list.
TEST_F(Waits, AbortDropsADropOrHandOverThatWaits) {
    ASSERT_NO_FATAL_FAILURE(OpenOnAPicomiteWithAFileToDrop());
    const ShellEvent drop = DropEvent();
    const ShellEvent handOver = e2e::HandOverEvent(drop.files.front());
    const struct {
        const char* label;
        ShellEvent event;
        int abortWindow, abortControl;
    } cases[] = {
        {"drop, the file manager's Abort", drop, WindowFileManager, ControlAbortTransfer},
        {"hand-over, the notice's button", handOver, WindowNotice, ControlNoticeAbort},
    };
    // Waits until the terminal shows `text` once more than it did.
    const auto another = [](const QString& text) {
        const qsizetype before = ProgramRun::terminal_text().count(text);
        return [text, before] { return ProgramRun::terminal_text().count(text) > before; };
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        board_->call("endless-listing");
        Press(ControlDeviceRefresh);
        ASSERT_TRUE(ProgramRun::pump_until([] { return BoardListBusy(); }, kStepWaitMs));
        const auto waits = another(QStringLiteral("drop.dat waits for the file manager's work on the board"));
        const auto dropped = another(QStringLiteral("drop.dat: not sent, stopped by Abort"));
        event_queue().post(c.event);
        ASSERT_TRUE(ProgramRun::pump_until(waits, kStepWaitMs));
        ASSERT_TRUE(BoardListBusy());
        ProgramRun::post(c.abortWindow, c.abortControl, NotifyClick);
        ASSERT_TRUE(ProgramRun::pump_until(dropped, kStepWaitMs))
            << ProgramRun::terminal_text().right(1500).toStdString();
        // The list ends (by Abort, or else when the board stops), and nothing follows it.
        board_->call("endless-listing off");
        ASSERT_TRUE(ProgramRun::pump_until([] { return !BoardListBusy(); }, kStepWaitMs));
        EXPECT_FALSE(UploadsBusy());
        ProgramRun::pump_until([this] { return simtest::json_text(board_->call("state"), "mode") == "prompt"; },
                               kStepWaitMs);
        EXPECT_TRUE(CommandAnswered());
        EXPECT_EQ(board_->received().find("drop.dat"), std::string::npos);
    }
}

}  // namespace
