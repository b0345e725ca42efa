// XMODEM from the whole program against velk-boardsim (which relays the
// board's side to lrzsz): XMODEM RECEIVE and SEND over a pseudo-terminal and
// over TCP with Telnet, the texts in the notice and the terminal, the end
// events, and a board that hangs up, stays silent or adds noise.
#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QTemporaryDir>

#include <string>

#include "e2e_support.h"
#include "link/link.h"
#include "link/app_link.h"
#include "platform/gui/controls.h"
#include "platform/gui/windows.h"
#include "platform/jobs.h"
#include "platform/threads.h"
#include "program_harness.h"
#include "shell/main_window_ids.h"
#include "shell/notice.h"
#include "shell/shell_ids.h"
#include "transfer/xmodem.h"

namespace {

using e2e::ReadFile;
using e2e::WriteFile;

constexpr int kTransferWaitMs = 120000;

QByteArray Pattern(int size) {
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i) b[i] = static_cast<char>((i * 13 + i / 101) & 0xFF);
    if (size > 8) b[1] = '\r', b[2] = '\0', b[3] = '\xFF', b[4] = '\xFF', b[5] = '\n';
    return b;
}

QByteArray BoardFile(e2e::Board& board, const std::string& path) {
    return QByteArray::fromStdString(simtest::unhex(simtest::json_text(board.call("file " + path), "hex")));
}

// Bytes the board's XMODEM faults have dropped or changed so far.
long long Damaged(e2e::Board& board) {
    const std::string answer = board.call("xmodem");
    const size_t at = answer.find("\"damaged\":");
    return at == std::string::npos ? -1 : std::stoll(answer.substr(at + 10));
}

// What the screen shows of an end text (the colour sequences are gone).
QString Shown(const QString& text) {
    QString t = text;
    t.remove(QRegularExpression("\x1b\\[[0-9]*m"));
    return t;
}

QString Screen() { return ProgramRun::terminal_text(); }

bool Ended(TransferJob& job, const QString& end) {
    return ProgramRun::pump_until([&] { return !JobRunning(job) && Screen().contains(Shown(end)); }, kTransferWaitMs);
}

// Watches the notice window while a transfer runs.
struct NoticeWatch {
    QStringList texts;
    void look() {
        if (!NoticeOpen()) return;
        const QString t = control_get_text(ControlNoticeText);
        if (texts.isEmpty() || texts.last() != t) texts << t;
    }
};

// An upload and a download of the same data: the board keeps the fill of the
// last block; the download is cut to the listing's size.
void BothWays(e2e::Board& board, const QString& folder, int size) {
    const QByteArray data = Pattern(size);
    const QString src = folder + "/up.bin";
    WriteFile(src, data);

    NoticeWatch notice;
    ASSERT_TRUE(StartXmodemUpload(src, "UP.BIN", 0));
    EXPECT_TRUE(NoticeOpen());
    ASSERT_TRUE(ProgramRun::pump_until(
        [&] {
            notice.look();
            return !JobRunning(Jobs().XmodemUploadJob) && Screen().contains(xmodem::UploadOk);
        },
        kTransferWaitMs))
        << Screen().toStdString();
    EXPECT_TRUE(ProgramRun::pump_until([] { return !NoticeOpen(); }));  // the end event closes the notice
    const int blocks = static_cast<int>(xmodem::BlockCount(size));
    EXPECT_TRUE(Screen().contains("Blocks: " + QString::number(blocks))) << Screen().toStdString();
    EXPECT_EQ(notice.texts.value(0), "Uploading UP.BIN");
    if (blocks >= 10) {
        // The watcher sees some of the reports (they follow each other fast).
        EXPECT_FALSE(notice.texts.filter(QRegularExpression("^Sent: [1-9]0/" + QString::number(blocks) + "\n"
                                                            "at [0-9]+ kB/s$")).isEmpty())
            << notice.texts.join('|').toStdString();
        EXPECT_FALSE(Screen().contains("Sent: "));  // progress never reaches the terminal
    }
    const QByteArray on_board = BoardFile(board, "A:/UP.BIN");
    ASSERT_EQ(on_board.size(), blocks * 128);
    EXPECT_EQ(on_board.left(size), data);

    // Back again over an older copy.
    const QString dst = folder + "/down.bin";
    WriteFile(dst, "older copy");
    ASSERT_TRUE(StartXmodemDownload("UP.BIN", dst, size));
    EXPECT_TRUE(NoticeOpen());
    notice.texts.clear();
    ASSERT_TRUE(ProgramRun::pump_until(
        [&] {
            notice.look();
            return !JobRunning(Jobs().XmodemDownloadJob) && Screen().contains(Shown(xmodem::DownloadOk));
        },
        kTransferWaitMs))
        << Screen().toStdString();
    EXPECT_TRUE(ProgramRun::pump_until([] { return !NoticeOpen(); }));
    EXPECT_EQ(notice.texts.value(0), "Downloading UP.BIN");
    if (blocks >= 10) {
        EXPECT_FALSE(notice.texts.filter(QRegularExpression("^Recv: [1-9]0 blocks\nat [0-9]+ kB/s$")).isEmpty())
            << notice.texts.join('|').toStdString();
    }
    EXPECT_EQ(ReadFile(dst), data);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2) << "no temporary file left";
}

TEST(XmodemE2E, PtyBothWays) {
    e2e::Board board({"--family", "picomite"});
    ProgramRun run(e2e::DeviceInf());
    QTemporaryDir folder;
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    ASSERT_TRUE(ProgramRun::wait_for_text("> "));
    BothWays(board, folder.path(), 4500);
    // The terminal is the board's again: a command line gets its answer.
    SendString(AppLink(), "PRINT 6*7\r");
    EXPECT_TRUE(ProgramRun::wait_for_text(" 42"));
}

TEST(XmodemE2E, TelnetOverTcpBothWays) {
    e2e::Board board({"--tcp", "0", "--telnet", "--family", "webmite"});
    ProgramRun run(e2e::DeviceInf());
    QTemporaryDir folder;
    ASSERT_TRUE(e2e::ConnectTcp(board.tcp_port()));
    ASSERT_TRUE(ProgramRun::pump_until([] { return AppLink().TelnetMode.load() == 1; }));
    ASSERT_TRUE(ProgramRun::wait_for_text("> "));
    BothWays(board, folder.path(), 1300);
}

TEST(XmodemE2E, RefusedStarts) {
    e2e::Board board({"--family", "picomite", "--slow-prompt", "3000"});
    ProgramRun run(e2e::DeviceInf());
    QTemporaryDir folder;
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    // A name that would end the quoted word: refused, and the end event
    // still comes so a queue would move on.
    EXPECT_FALSE(StartXmodemDownload("A\"B.BAS\r\nKILL \"*", folder.path() + "/x.bas", 10));
    EXPECT_FALSE(StartXmodemUpload(folder.path() + "/x.bas", "X\rRUN", 0));
    EXPECT_EQ(Screen().count("Cannot "), 2) << Screen().toStdString();
    // A second download while one runs is refused with a line.
    ASSERT_TRUE(StartXmodemDownload("NONE.BIN", folder.path() + "/n.bin", 10));
    EXPECT_FALSE(StartXmodemDownload("OTHER.BIN", folder.path() + "/o.bin", 10));
    EXPECT_EQ(Screen().count("An XMODEM download is running"), 1);
    EXPECT_FALSE(board.received().find("KILL") != std::string::npos);
    run.stop();
    EXPECT_EQ(thread_abandoned_count(), 0);
    EXPECT_FALSE(QFile::exists(folder.path() + "/n.bin"));
}

TEST(XmodemE2E, HangUpMidDownloadKeepsTheOldFile) {
    e2e::Board board({"--family", "picomite", "--baud", "57600"});
    ProgramRun run(e2e::DeviceInf());
    QTemporaryDir folder;
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    ASSERT_TRUE(ProgramRun::wait_for_text("> "));
    const QByteArray data = Pattern(60000);
    board.call("put A:/BIG.BIN " + simtest::hex(data.toStdString()));
    const QString dst = folder.path() + "/big.bin";
    WriteFile(dst, "keep me");
    ASSERT_TRUE(StartXmodemDownload("BIG.BIN", dst, data.size()));
    // Once blocks flow, the board goes away.
    ASSERT_TRUE(ProgramRun::pump_until(
        [] { return NoticeOpen() && control_get_text(ControlNoticeText).startsWith("Recv: "); }, kTransferWaitMs));
    board.call("hangup");
    EXPECT_TRUE(Ended(Jobs().XmodemDownloadJob, xmodem::DownloadFailed)) << Screen().toStdString();
    EXPECT_EQ(ReadFile(dst), "keep me");
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(XmodemE2E, SilentBoardFailsClearlyAndExitDoesNotHang) {
    e2e::Board board({"--silent"});
    ProgramRun run(e2e::DeviceInf());
    QTemporaryDir folder;
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    const QString src = folder.path() + "/up.bin";
    WriteFile(src, Pattern(300));
    ASSERT_TRUE(StartXmodemUpload(src, "UP.BIN", 0));
    EXPECT_TRUE(Ended(Jobs().XmodemUploadJob, xmodem::UploadNoStart)) << Screen().toStdString();

    // A download from the silent board is still waiting when the program
    // closes: the worker is told to stop and ends; the old file stays.
    const QString dst = folder.path() + "/down.bin";
    WriteFile(dst, "keep me");
    ASSERT_TRUE(StartXmodemDownload("UP.BIN", dst, 300));
    ProgramRun::pump_until([] { return false; }, 500);
    run.stop();
    EXPECT_EQ(thread_abandoned_count(), 0);
    EXPECT_EQ(ReadFile(dst), "keep me");
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST(XmodemE2E, NoiseFromTheBoardEndsCleanly) {
    e2e::Board board({"--family", "picomite", "--baud", "115200"});
    ProgramRun run(e2e::DeviceInf());
    QTemporaryDir folder;
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    ASSERT_TRUE(ProgramRun::wait_for_text("> "));
    const QByteArray data = Pattern(20000);
    board.call("put A:/N.BIN " + simtest::hex(data.toStdString()));
    const QString dst = folder.path() + "/n.bin";
    WriteFile(dst, "keep me");
    ASSERT_TRUE(StartXmodemDownload("N.BIN", dst, data.size()));
    ASSERT_TRUE(ProgramRun::pump_until(
        [] { return NoticeOpen() && control_get_text(ControlNoticeText).startsWith("Recv: "); }, kTransferWaitMs));
    for (int i = 0; i < 3; ++i) {
        board.call("send " + simtest::hex("noise on the line"));
        ProgramRun::pump(20);
    }
    ASSERT_TRUE(ProgramRun::pump_until([&] {
        return !JobRunning(Jobs().XmodemDownloadJob) &&
               (Screen().contains(Shown(xmodem::DownloadOk)) || Screen().contains(Shown(xmodem::DownloadFailed)));
    }, kTransferWaitMs));
    // Either the whole file arrived, or the failure says so and the old
    // file is untouched.
    if (Screen().contains(Shown(xmodem::DownloadOk))) {
        EXPECT_EQ(ReadFile(dst), data);
    } else {
        EXPECT_EQ(ReadFile(dst), "keep me");
    }
}

// A board whose XMODEM SEND ends with EOT after one block of a 5000-byte
// file: the download fails, says how much came, and the old file stays.
TEST(XmodemE2E, EarlyEotKeepsTheOldFile) {
    e2e::Board board({"--family", "picomite", "--xmodem-eot-after", "1"});
    ProgramRun run(e2e::DeviceInf());
    QTemporaryDir folder;
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    ASSERT_TRUE(ProgramRun::wait_for_text("> "));
    const QByteArray data = Pattern(5000);
    board.call("put A:/BIG.BIN " + simtest::hex(data.toStdString()));
    const QString dst = folder.path() + "/big.bin";
    WriteFile(dst, "keep me");
    ASSERT_TRUE(StartXmodemDownload("BIG.BIN", dst, data.size()));
    EXPECT_TRUE(Ended(Jobs().XmodemDownloadJob, xmodem::DownloadFailed)) << Screen().toStdString();
    EXPECT_TRUE(Screen().contains("Only 128 of 5000 bytes arrived")) << Screen().toStdString();
    EXPECT_FALSE(Screen().contains(Shown(xmodem::DownloadOk)));
    EXPECT_EQ(ReadFile(dst), "keep me");
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// A board that stores each block for 300 ms before it answers, and a byte
// lost or changed on the wire in either direction: each transfer arrives
// whole (a damaged block is sent again), never "OK" with other bytes, and a
// download that fails keeps the old file.
TEST(XmodemE2E, SlowAcksAndDamagedBlocksBothWays) {
    e2e::Board board({"--family", "picomite", "--baud", "115200", "--xmodem-ack-delay", "300"});
    ProgramRun run(e2e::DeviceInf());
    QTemporaryDir folder;
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    ASSERT_TRUE(ProgramRun::wait_for_text("> "));
    struct Case {
        const char* name;
        const char* fault;  // control command, "" none
        bool upload;
    } cases[] = {
        {"ACKs 300 ms late", "", true},
        {"a data byte lost on the way to the board", "xmodem drop 3:50", true},
        {"the checksum changed on the way to the board", "xmodem corrupt 20:131", true},
        {"SOH of block 4 lost on the way to the PC", "xmodem drop 4:0", false},
        {"a data byte lost on the way to the PC", "xmodem drop 2:70", false},
        {"the checksum changed on the way to the PC", "xmodem corrupt 8:131", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        ++n;
        if (*c.fault) {
            const std::string answer = board.call(c.fault);
            ASSERT_NE(answer.find("\"ok\":true"), std::string::npos) << answer;
        }
        const long long damaged = Damaged(board);
        const QString board_name = QString("F%1.BIN").arg(n);
        const QString ok_text = c.upload ? xmodem::UploadOk : Shown(xmodem::DownloadOk);
        const QString failed_text = c.upload ? xmodem::UploadFailed : Shown(xmodem::DownloadFailed);
        const qsizetype oks = Screen().count(ok_text), fails = Screen().count(failed_text);
        TransferJob& job = c.upload ? Jobs().XmodemUploadJob : Jobs().XmodemDownloadJob;
        const QByteArray data = Pattern(c.upload ? 2560 : 1000);
        const QString pc = folder.path() + QString("/f%1.bin").arg(n);
        if (c.upload) {
            WriteFile(pc, data);
            ASSERT_TRUE(StartXmodemUpload(pc, board_name, 0)) << c.name;
        } else {
            board.call("put A:/" + board_name.toStdString() + " " + simtest::hex(data.toStdString()));
            WriteFile(pc, "keep me");
            ASSERT_TRUE(StartXmodemDownload(board_name, pc, data.size())) << c.name;
        }
        ASSERT_TRUE(ProgramRun::pump_until([&] {
            return !JobRunning(job) && (Screen().count(ok_text) > oks || Screen().count(failed_text) > fails);
        }, kTransferWaitMs)) << c.name << "\n" << Screen().toStdString();
        const bool ok = Screen().count(ok_text) > oks;
        if (*c.fault) {
            EXPECT_EQ(Damaged(board), damaged + 1) << c.name << ": the fault acted once";
        }
        EXPECT_TRUE(ok) << c.name << ": the damaged block is sent again\n" << Screen().toStdString();
        if (c.upload && ok) {
            EXPECT_EQ(BoardFile(board, "A:/" + board_name.toStdString()).left(data.size()), data) << c.name;
        } else if (!c.upload) {
            EXPECT_EQ(ReadFile(pc), ok ? data : QByteArray("keep me")) << c.name;
        }
    }
}

// A board that stores each block longer than the sender waits for its reply
// (a flash erase), ACKing every copy it gets, and the first copy of the last
// block damaged on the way: "OK" only with the whole file on the board and
// the board back at its prompt.
TEST(XmodemE2E, AcksLaterThanTheReplyWindow) {
    // Packets 1 and 2 are block 1 and its resend, 3 is block 2, damaged: a
    // sender that credits the resend's late ACK to block 2 ends with 128 of
    // 256 bytes on the board.
    e2e::Board board({"--family", "picomite", "--baud", "115200", "--xmodem-ack-delay",
                      std::to_string(xmodem::ReplyWaitMs + 1000), "--xmodem-drop", "3:50"});
    ProgramRun run(e2e::DeviceInf());
    QTemporaryDir folder;
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    ASSERT_TRUE(ProgramRun::wait_for_text("> "));
    const QByteArray data = Pattern(2 * 128);
    const QString src = folder.path() + "/slow.bin";
    WriteFile(src, data);
    ASSERT_TRUE(StartXmodemUpload(src, "SLOW.BIN", 0));
    ASSERT_TRUE(ProgramRun::pump_until([&] {
        return !JobRunning(Jobs().XmodemUploadJob) &&
               (Screen().contains(xmodem::UploadOk) || Screen().contains(xmodem::UploadFailed));
    }, kTransferWaitMs)) << Screen().toStdString();
    EXPECT_EQ(Damaged(board), 1);
    EXPECT_TRUE(Screen().contains(xmodem::UploadOk)) << Screen().toStdString();
    const QByteArray stored = BoardFile(board, "A:/SLOW.BIN");
    EXPECT_EQ(stored.size(), data.size());
    EXPECT_TRUE(stored == data) << "other bytes on the board";
    EXPECT_EQ(simtest::json_text(board.call("state"), "mode"), "prompt");
}

// A board that answers XMODEM with an error line: the transfer stops at once
// and shows the board's line; the board still takes commands.
TEST(XmodemE2E, ABoardErrorInPlaceOfTheTransferIsShown) {
    e2e::Board board({"--family", "picomite"});
    ProgramRun run(e2e::DeviceInf());
    QTemporaryDir folder;
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    ASSERT_TRUE(ProgramRun::wait_for_text("> "));

    const QString dst = folder.path() + "/none.bin";
    WriteFile(dst, "keep me");
    ASSERT_TRUE(StartXmodemDownload("NONE.BIN", dst, 10));
    EXPECT_TRUE(Ended(Jobs().XmodemDownloadJob, xmodem::DownloadFailed)) << Screen().toStdString();
    EXPECT_TRUE(Screen().contains("Error : Could not find the file")) << Screen().toStdString();
    EXPECT_FALSE(Screen().contains("Short Block")) << Screen().toStdString();
    EXPECT_EQ(ReadFile(dst), "keep me");

    ASSERT_NE(board.call("xmodem refuse Argument count").find("\"ok\":true"), std::string::npos);
    const QString src = folder.path() + "/up.bin";
    WriteFile(src, Pattern(300));
    ASSERT_TRUE(StartXmodemUpload(src, "UP.BIN", 0));
    EXPECT_TRUE(Ended(Jobs().XmodemUploadJob, xmodem::UploadNoStart)) << Screen().toStdString();
    EXPECT_TRUE(Screen().contains("Error : Argument count\n") || Screen().contains("Error : Argument count\r"))
        << Screen().toStdString();

    SendString(AppLink(), "PRINT 6*7\r");
    EXPECT_TRUE(ProgramRun::wait_for_text(" 42"));
}

// Bytes the board read after it first sent `text`.
std::string ReadAfter(e2e::Board& board, const std::string& text) {
    std::string out, in;
    bool seen = false;
    for (const e2e::RecordEntry& e : board.record()) {
        if (e.kind == "out" && !seen) {
            out += e.bytes;
            seen = out.find(text) != std::string::npos;
        } else if (e.kind == "in" && seen) {
            in += e.bytes;
        }
    }
    return seen ? in : "<never sent>";
}

// A board whose write fails in the middle of XMODEM RECEIVE prints its error
// and is back at its prompt, where anything more would be typed lines: the
// line is shown, the upload fails, and nothing more reaches the board. A
// write that fails only when the file is closed, after the EOT's ACK, fails
// the upload too.
TEST(XmodemE2E, ABoardErrorDuringAnUploadEndsItAtOnce) {
    e2e::Board board({"--family", "picomite", "--baud", "115200", "--xmodem-write-fail", "3"});
    ProgramRun run(e2e::DeviceInf());
    QTemporaryDir folder;
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    ASSERT_TRUE(ProgramRun::wait_for_text("> "));
    // Blocks that would do harm if the board's prompt ran them.
    QByteArray data;
    while (data.size() < 2048) data += "KILL \"precious.dat\"\r\n";
    const QString src = folder.path() + "/up.bas";
    WriteFile(src, data);
    board.call("put A:/precious.dat " + simtest::hex("keep"));

    ASSERT_TRUE(StartXmodemUpload(src, "UP.BAS", 0));
    EXPECT_TRUE(Ended(Jobs().XmodemUploadJob, xmodem::UploadFailed)) << Screen().toStdString();
    EXPECT_TRUE(Screen().contains("Error : Disk full")) << Screen().toStdString();
    EXPECT_FALSE(Screen().contains(xmodem::UploadOk));
    ProgramRun::pump(300);
    EXPECT_EQ(ReadAfter(board, "Error : Disk full"), "") << "sent after the board's error";
    EXPECT_EQ(BoardFile(board, "A:/precious.dat"), "keep");
    EXPECT_EQ(simtest::json_text(board.call("state"), "mode"), "prompt");

    // The same file on a full card: every block is taken, the close fails.
    board.call("xmodem clear");
    board.call("disk-full");
    const qsizetype fails = Screen().count(xmodem::UploadFailed), errors = Screen().count("Error : Disk full");
    ASSERT_TRUE(StartXmodemUpload(src, "UP2.BAS", 0));
    ASSERT_TRUE(ProgramRun::pump_until(
        [&] { return !JobRunning(Jobs().XmodemUploadJob) && Screen().count(xmodem::UploadFailed) > fails; },
        kTransferWaitMs))
        << Screen().toStdString();
    EXPECT_GT(Screen().count("Error : Disk full"), errors) << Screen().toStdString();
    EXPECT_FALSE(Screen().contains(xmodem::UploadOk));

    SendString(AppLink(), "PRINT 6*7\r");
    EXPECT_TRUE(ProgramRun::wait_for_text(" 42"));
}

// A text file sent by XMODEM is stored padded to whole blocks, and the
// listing shows the padded size: fetched back with "Trim files on transfer"
// on, it has its own length again; other types keep the listed size.
TEST(XmodemE2E, TextFilesComeBackWithoutTheBlockFill) {
    e2e::Board board({"--family", "picomite"});
    ProgramRun run(e2e::DeviceInf());
    QTemporaryDir folder;
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    ASSERT_TRUE(ProgramRun::wait_for_text("> "));
    const QByteArray hello = "PRINT \"Hello, world\"\r\nEND\r\n\r\n";
    ASSERT_EQ(hello.size(), 29);
    for (const QString name : {"hello.txt", "hello.bin"}) {
        const QString src = folder.path() + "/" + name;
        WriteFile(src, hello);
        const QString board_name = name.toUpper();
        const qsizetype oks = Screen().count(xmodem::UploadOk);
        ASSERT_TRUE(StartXmodemUpload(src, board_name, 0));
        ASSERT_TRUE(ProgramRun::pump_until(
            [&] { return !JobRunning(Jobs().XmodemUploadJob) && Screen().count(xmodem::UploadOk) > oks; },
            kTransferWaitMs))
            << Screen().toStdString();
        const QByteArray stored = BoardFile(board, "A:/" + board_name.toStdString());
        ASSERT_EQ(stored.size(), 128) << "the board keeps the fill";

        const QString dst = folder.path() + "/back_" + name;
        const qsizetype downs = Screen().count(Shown(xmodem::DownloadOk));
        ASSERT_TRUE(StartXmodemDownload(board_name, dst, stored.size()));  // the listing's size
        ASSERT_TRUE(ProgramRun::pump_until(
            [&] { return !JobRunning(Jobs().XmodemDownloadJob) && Screen().count(Shown(xmodem::DownloadOk)) > downs; },
            kTransferWaitMs))
            << Screen().toStdString();
        EXPECT_EQ(ReadFile(dst), name.endsWith("txt") ? hello : stored) << name.toStdString();
    }
}

// A file that grew on the board after the list was read: the download fails
// and says so, and the PC keeps its old file.
TEST(XmodemE2E, AFileThatGrewSinceTheListIsNotCut) {
    e2e::Board board({"--family", "picomite"});
    ProgramRun run(e2e::DeviceInf());
    QTemporaryDir folder;
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    ASSERT_TRUE(ProgramRun::wait_for_text("> "));
    const QByteArray data = Pattern(2000);
    board.call("put A:/GREW.BIN " + simtest::hex(data.toStdString()));
    const QString dst = folder.path() + "/grew.bin";
    WriteFile(dst, "keep me");
    ASSERT_TRUE(StartXmodemDownload("GREW.BIN", dst, 1000));  // the size the list showed
    EXPECT_TRUE(Ended(Jobs().XmodemDownloadJob, xmodem::DownloadFailed)) << Screen().toStdString();
    EXPECT_FALSE(Screen().contains(Shown(xmodem::DownloadOk)));
    EXPECT_TRUE(Screen().contains(xmodem::StaleListText(1000).left(40))) << Screen().toStdString();
    EXPECT_EQ(ReadFile(dst), "keep me");
    SendString(AppLink(), "PRINT 6*7\r");
    EXPECT_TRUE(ProgramRun::wait_for_text(" 42"));
}

}  // namespace
