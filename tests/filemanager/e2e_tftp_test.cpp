// The file manager's ">>>" and "<<<" with the "TFTP" box ticked, in the whole
// program on a Telnet link to velk-boardsim playing a WebMite: the files go
// by TFTP to and from in.tftpd, which stands in for the board's TFTP server.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board_rows.h"
#include "e2e_support.h"
#include "filemanager/file_manager_ids.h"
#include "filemanager/file_manager_settings.h"
#include "filemanager/file_manager_state.h"
#include "link/app_link.h"
#include "platform/events.h"
#include "platform/gui/controls.h"
#include "platform/gui/file_list.h"
#include "platform/gui/windows.h"
#include "program_harness.h"
#include "shell/main_menu.h"
#include "shell/main_window_ids.h"
#include "tftpd_harness.h"
#include "transfer/transfer_queue.h"

namespace {

constexpr int kStepWaitMs = 20000;   // one button with its pauses and the list refresh
constexpr int kQueueWaitMs = 120000;  // a whole queue with its pacing

using e2e::ReadFile;
using e2e::WriteFile;

// Bytes that show a lost, doubled or shifted block.
QByteArray Pattern(int size, int seed) {
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i) b[i] = static_cast<char>((i * 7 + i / 512 + seed) & 0xFF);
    return b;
}

QString Screen() { return ProgramRun::terminal_text(); }

int Count(const QString& text) { return static_cast<int>(Screen().count(text)); }

bool WaitCount(const QString& text, int n) {
    return ProgramRun::pump_until([&] { return Count(text) >= n; }, kQueueWaitMs);
}

QStringList BoardLines() { return FileManager().DeviceFileLines; }

bool PcListed(const QString& name) {
    for (const FileListItem& item : file_list_items(ControlPcList))
        if (item.name == name) return true;
    return false;
}

// The queue's TFTP transfers sent to the test's in.tftpd instead of port 69 of
// the board's address, from any free local port (tests run side by side).
class TftpToServer {
public:
    explicit TftpToServer(int port) : put_(QueueHooksOf().TftpPut), get_(QueueHooksOf().TftpGet) {
        QueueHooks& h = QueueHooksOf();
        h.TftpPut = [this, port](TftpEndpoint& board, const QString& pc, const QString& name,
                                 const std::optional<QByteArray>& block) {
            if (beforePut) beforePut(name);
            board.boardPort = port;
            board.localPort = 0;
            return TftpPutFile(board, pc, name, block);
        };
        h.TftpGet = [port](TftpEndpoint& board, const QString& name, const QString& pc) {
            board.boardPort = port;
            board.localPort = 0;
            return TftpGetFile(board, name, pc);
        };
    }
    ~TftpToServer() {
        QueueHooksOf().TftpPut = put_;
        QueueHooksOf().TftpGet = get_;
    }
    TftpToServer(const TftpToServer&) = delete;
    TftpToServer& operator=(const TftpToServer&) = delete;

    // Called with the board name as each send begins.
    std::function<void(const QString& boardName)> beforePut;

private:
    decltype(QueueHooks::TftpPut) put_;
    decltype(QueueHooks::TftpGet) get_;
};

class FileManagerTftpE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (const QString why = TftpdUnavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(server_.Ok()) << server_.Error().toStdString();
        FileManager() = FileManagerState{};
        for (const auto& [name, data] : kBoardFiles) WriteFile(boardFiles_.path() + u'/' + name, data);
        board_ = std::make_unique<e2e::Board>(std::vector<std::string>{
            "--tcp", "0", "--telnet", "--family", "webmite", "--files", boardFiles_.path().toStdString()});
        run_ = std::make_unique<ProgramRun>(e2e::DeviceInf());
        tftp_ = std::make_unique<TftpToServer>(server_.Port());

        // The family chosen beforehand: the check on opening the file manager
        // may miss the board's answer on a busy machine and then keeps it.
        control_set_text(ControlDeviceType, QStringLiteral("WEBmite"));
        ProgramRun::change(ControlDeviceType);
        ASSERT_TRUE(e2e::ConnectTcp(board_->tcp_port()));
        ASSERT_TRUE(ProgramRun::pump_until([] { return AppLink().TelnetMode.load() == 1; }, kStepWaitMs));
        ASSERT_TRUE(ProgramRun::wait_for_text(QStringLiteral("> "), kStepWaitMs));
        FileManagerSettingsOf().PcFolder = pc_.path() + u'/';
        FileManagerSettingsOf().UseTftpInFileManager = 1;
        ProgramRun::menu(ItemModeLast);
        ASSERT_TRUE(ProgramRun::pump_until(
            [] { return window_is_open(WindowFileManager) && BoardRow(QStringLiteral("TEST.BAS")) >= 0; },
            kStepWaitMs))
            << BoardLines().join('|').toStdString() << Screen().toStdString();
        ASSERT_EQ(control_get_text(ControlDeviceType), QStringLiteral("WEBmite"));
        ASSERT_TRUE(control_is_shown(ControlTftp));
        ASSERT_EQ(control_get_state(ControlTftp), 1);
    }

    void TearDown() override {
        ProgramRun::pump_until(
            [] { return !AppLink().owner.Held(); }, kQueueWaitMs);
        tftp_.reset();
        run_.reset();
        board_.reset();
    }

    QString Pc(const QString& name) const { return pc_.path() + u'/' + name; }
    QString Served(const QString& name) const { return server_.Folder() + u'/' + name; }

    static inline const std::vector<std::pair<QString, QByteArray>> kBoardFiles = {
        {QStringLiteral("TEST.BAS"), "PRINT 42\r\n"},
        {QStringLiteral("GONE.BAS"), "PRINT 0\r\n"},
        {QStringLiteral("OTHER.BAS"), "PRINT 7\r\n"},
    };

    TftpdServer server_;
    QTemporaryDir pc_;
    QTemporaryDir boardFiles_;
    std::unique_ptr<e2e::Board> board_;
    std::unique_ptr<ProgramRun> run_;
    std::unique_ptr<TftpToServer> tftp_;
};

// ">>>" sends the chosen files one after another by TFTP; the folder among
// them is left out, the board list is read again at the end.
TEST_F(FileManagerTftpE2E, SendsByTftp) {
    // 512 bytes end in an empty last block; the others cross block edges.
    const QByteArray one = Pattern(3000, 1);
    const QByteArray two = Pattern(512, 2);
    WriteFile(Pc("one.bin"), one);
    WriteFile(Pc("two.dat"), two);
    QDir().mkpath(Pc("folder"));
    file_list_reload(ControlPcList);
    // Put on the board behind the list's back as the last file goes: only
    // the queue's refresh at its end shows it.
    tftp_->beforePut = [this](const QString& name) {
        if (name == u"two.dat") board_->call("put A:/LATE.BAS 41");
    };

    file_list_select(ControlPcList, {QStringLiteral("one.bin"), QStringLiteral("folder"), QStringLiteral("two.dat")});
    Press(ControlCopyToDevice);
    ASSERT_TRUE(WaitCount(QStringLiteral("Finished"), 1)) << Screen().toStdString();
    EXPECT_EQ(Count(QStringLiteral("Transfer completed OK!")), 2) << Screen().toStdString();
    EXPECT_EQ(ReadFile(Served("one.bin")), one);
    EXPECT_EQ(ReadFile(Served("two.dat")), two);
    EXPECT_FALSE(QFile::exists(Served("folder")));
    // Nothing went over the Telnet link: no XMODEM receive was asked for.
    EXPECT_EQ(board_->received().find("XMODEM"), std::string::npos);
    EXPECT_TRUE(ProgramRun::pump_until([] { return BoardRow(QStringLiteral("LATE.BAS")) >= 0; }, kStepWaitMs))
        << BoardLines().join('|').toStdString();
}

// "<<<" fetches the chosen board files by TFTP into the PC folder; a file the
// server has not got is reported from its ERROR answer and the queue goes on.
TEST_F(FileManagerTftpE2E, FetchesByTftpAndGoesOnPastAMissingFile) {
    // The server's copies differ from the board's listing: what arrives shows the way it came.
    const QByteArray test = Pattern(1500, 3);
    const QByteArray other = Pattern(1024, 4);
    WriteFile(Served("TEST.BAS"), test);
    WriteFile(Served("OTHER.BAS"), other);
    WriteFile(Pc("OTHER.BAS"), "old copy");

    listbox_select_rows(ControlDeviceList, {BoardRow(QStringLiteral("TEST.BAS")), BoardRow(QStringLiteral("GONE.BAS")),
                                            BoardRow(QStringLiteral("OTHER.BAS"))});
    Press(ControlCopyToPc);
    ASSERT_TRUE(WaitCount(QStringLiteral("Finished"), 1)) << Screen().toStdString();
    EXPECT_EQ(Count(QStringLiteral("Completed OK")), 2) << Screen().toStdString();
    EXPECT_EQ(Count(QStringLiteral("File transfer failed: ")), 1) << Screen().toStdString();
    // The failure names the server's answer, not a reply that never came.
    const qsizetype failed = Screen().indexOf(QStringLiteral("File transfer failed: the board answered: File not found"));
    EXPECT_GE(failed, 0) << Screen().toStdString();
    // The missing file goes first (the list's order); both after it are fetched.
    const qsizetype gone = Screen().indexOf(QStringLiteral("Processing file: GONE.BAS"));
    EXPECT_TRUE(gone >= 0 && gone < failed) << Screen().toStdString();
    EXPECT_GT(Screen().indexOf(QStringLiteral("Processing file: OTHER.BAS")), failed);
    EXPECT_GT(Screen().indexOf(QStringLiteral("Processing file: TEST.BAS")), failed);

    EXPECT_EQ(ReadFile(Pc("TEST.BAS")), test);
    EXPECT_EQ(ReadFile(Pc("OTHER.BAS")), other);
    EXPECT_FALSE(QFile::exists(Pc("GONE.BAS")));
    EXPECT_EQ(QDir(pc_.path()).entryList(QDir::Files | QDir::Hidden).size(), 2) << "no temporary file left";
    // The PC list was read again.
    EXPECT_TRUE(PcListed(QStringLiteral("TEST.BAS")));
    EXPECT_TRUE(PcListed(QStringLiteral("OTHER.BAS")));
    EXPECT_EQ(board_->received().find("XMODEM"), std::string::npos);
}

}  // namespace
