// Serial ports and the link over pseudo terminals opened by the test.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "link/connect.h"
#include "link/pump.h"
#include "link_test_util.h"
#include "platform/serial_port.h"

namespace {

using namespace std::chrono_literals;

// Builds the 256 byte values 0 to 255 in order. Any mapping, dropping or echo of a single value
// then shows as a mismatch against a second call's buffer.
QByteArray all_bytes() {
    QByteArray b;
    for (int i = 0; i < 256; ++i) b.append(char(i));
    return b;
}

// Polls up to 200 times, sleeping 5 ms after each empty read, so it waits about a second at most.
// It returns whatever came, which may be shorter than count; a short result then fails the
// caller's comparison instead of hanging the test.
QByteArray read_port(SerialPort& port, qsizetype count) {
    QByteArray out;
    for (int i = 0; i < 200 && out.size() < count; ++i) {
        char buf[512];
        const int n = serial_read(port, buf, sizeof buf);
        if (n > 0) out.append(buf, n);
        else std::this_thread::sleep_for(5ms);
    }
    return out;
}

// Each test gets a fresh pseudo-terminal pair and link. SetUp points the link's Comport setting at
// the pair's slave so Connect opens it, and the Recorder captures the lines and UI states the link
// reports.
struct SerialFixture : ::testing::Test {
    PtyPair pty;
    Link link;
    Recorder rec;
    void SetUp() override {
        // An empty slave path means the pair could not be made; the ASSERT ends SetUp so the test
        // body does not run against nothing.
        ASSERT_FALSE(pty.slave.isEmpty());
        LinkInit(link, 16384);
        LinkSetTxLineEnding(link, "\r\n");
        rec.attach(link);
        link.settings->Comport = pty.slave;
    }
};

}  // namespace

TEST(SerialPort, RawBytesBothWaysAtAnySpeed) {
    PtyPair pty;
    SerialPort port;
    QString error;
    ASSERT_TRUE(serial_open(port, pty.slave, 38400, &error)) << error.toStdString();
    EXPECT_EQ(serial_get_speed(port), 38400);
    EXPECT_EQ(master_speed(pty), 38400);
    // The speed is changed on the already open descriptor and read back from the master side each
    // time. The list mixes ordinary rates with 250000 and 31250, which have no standard termios
    // constant.
    for (int speed : {250000, 1200, 115200, 31250}) {
        EXPECT_TRUE(serial_set_speed(port, speed)) << speed;
        EXPECT_EQ(master_speed(pty), speed);
    }
    EXPECT_TRUE(serial_set_line(port, SerialLineDtr, 1));  // no modem lines on a pty: ignored

    // Every byte value unchanged: no echo, no line-end mapping, no flow control.
    EXPECT_EQ(serial_input_available(port), 0);
    // Every value written on the master must come back unchanged through the slave, and the same
    // must hold the other way.
    pty.write_all(all_bytes());
    EXPECT_EQ(read_port(port, 256), all_bytes());
    const QByteArray out = all_bytes();
    // serial_write gets 1000 ms and serial_drain waits until the output has left, so the master
    // read with its 2000 ms bound finds all 256 bytes.
    EXPECT_EQ(serial_write(port, out.constData(), 256, 1000), 256);
    EXPECT_TRUE(serial_drain(port, 1000));
    EXPECT_EQ(pty.read_some(256, 2000), all_bytes());
    serial_close(port);
    EXPECT_FALSE(serial_is_open(port));
}

TEST(SerialPort, OpenIsExclusiveAndChecked) {
    PtyPair pty;
    SerialPort a, b;
    QString error;
    ASSERT_TRUE(serial_open(a, pty.slave, 9600));
    // While a holds the slave, a second open fails, and the error text equals
    // serial_open_reason(EBUSY).
    EXPECT_FALSE(serial_open(b, pty.slave, 9600, &error));
    EXPECT_EQ(error, serial_open_reason(EBUSY));
    serial_close(a);
    // Once a is closed, b opens, so the hold ends with the close.
    EXPECT_TRUE(serial_open(b, pty.slave, 9600));
    serial_close(b);

    // A regular file exists and opens, but it is not a tty, so serial_open rejects it with its own
    // message rather than an errno reason.
    QTemporaryDir dir;
    QFile plain(dir.filePath("file"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_FALSE(serial_open(a, dir.filePath("file"), 9600, &error));
    EXPECT_EQ(error, "not a serial port");
    EXPECT_FALSE(serial_open(a, "/nonexistent/ttyX", 9600));
    // Speed 0 is refused even on a real port, and the failed opens leave a closed.
    EXPECT_FALSE(serial_open(a, pty.slave, 0));
    EXPECT_FALSE(serial_is_open(a));
    // A bare device name gets /dev/ in front; an absolute path is kept as given.
    EXPECT_EQ(serial_device_path("ttyACM0"), "/dev/ttyACM0");
    EXPECT_EQ(serial_device_path("/tmp/board"), "/tmp/board");
}

TEST(SerialPort, HangUpIsReported) {
    PtyPair pty;
    SerialPort port;
    ASSERT_TRUE(serial_open(port, pty.slave, 115200));
    // Closing the master is a hang-up as seen from the slave. The availability check, the read and
    // the write then each report SerialFailed rather than blocking or returning 0.
    pty.close_master();
    char buf[8];
    EXPECT_EQ(serial_input_available(port), SerialFailed);
    EXPECT_EQ(serial_read(port, buf, 8), SerialFailed);
    EXPECT_EQ(serial_write(port, "x", 1, 200), SerialFailed);
    serial_close(port);
}

TEST_F(SerialFixture, ConnectOpensAtTheSpeedAndDisconnectCloses) {
    // The CH340 way: opened at 2400, then switched on the open descriptor.
    link.settings->SerialSpeed = "230400";
    ScopedVirtualClock vc;
    Connect(link);
    // A single line, with the speed. The link id is the port and speed joined by a colon, for
    // example "/dev/pts/3:230400".
    EXPECT_EQ(rec.lines, QStringList{" Connected to " + pty.slave + " at 230400 "});
    EXPECT_EQ(master_speed(pty), 230400);
    EXPECT_EQ(link.Connected.load(), 1);
    EXPECT_EQ(link.LinkState.load(), 1);
    EXPECT_EQ(link.CurrentLinkId, pty.slave + ":230400");
    EXPECT_EQ(rec.states.back(), LinkUiConnected);

    Connect(link);  // already open: only the success tail
    // The count is still 1, so the second Connect wrote no line.
    EXPECT_EQ(rec.lines.size(), 1);

    Disconnect(link);
    EXPECT_FALSE(LinkSerialIsOpen(link));
    SerialPort again;
    EXPECT_TRUE(serial_open(again, pty.slave, 9600));  // the lock went with the descriptor
    serial_close(again);

    // Without the fix the port opens straight at the speed.
    link.settings->UseCh340Fix = false;
    link.settings->SerialSpeed = "57600";
    Connect(link);
    EXPECT_EQ(master_speed(pty), 57600);
}

TEST_F(SerialFixture, ConnectFailures) {
    // Both spellings count as unset, so the check ignores case. LinkState keeps the -1 set just
    // before it, so this path leaves it alone.
    for (const char* unset : {"not set", "NOT SET"}) {
        rec.clear();
        link.LinkState = -1;
        link.settings->Comport = unset;
        Connect(link);
        EXPECT_EQ(rec.lines, QStringList{"Set port number then try again"});
        EXPECT_EQ(link.LinkState.load(), -1);
        EXPECT_EQ(rec.states.back(), LinkUiFailed);
    }
    // The reason comes between the two lines, in plain words.
    ScopedVirtualClock vc;
    // Holding the slave here makes both pty cases fail with EBUSY, whichever open path the setting
    // picks.
    SerialPort holder;
    ASSERT_TRUE(serial_open(holder, pty.slave, 9600));  // another program has it
    struct Case {
        QString port;
        bool ch340;
        QString reason;
    } cases[] = {
        {"/nonexistent/ttyX", true, serial_open_reason(ENOENT)},
        {"/nonexistent/ttyX", false, serial_open_reason(ENOENT)},
        {pty.slave, true, serial_open_reason(EBUSY)},
        {pty.slave, false, serial_open_reason(EBUSY)},
    };
    // Each port is tried with the setting on and off, and both paths must give the same three
    // lines: the port failed, the reason, then the hint.
    for (const Case& c : cases) {
        rec.clear();
        link.settings->Comport = c.port;
        link.settings->UseCh340Fix = c.ch340;
        link.settings->SerialSpeed = "115200";
        Connect(link, true, true);  // the user's own Connect
        EXPECT_EQ(rec.lines, (QStringList{c.port + " failed!", c.reason, "Check port then try again"}));
        // Unlike the unset port case, a failed open sets LinkState to 0.
        EXPECT_EQ(link.LinkState.load(), 0);
        EXPECT_EQ(link.Connected.load(), 0);
    }
    serial_close(holder);
}

TEST(SerialPort, OpenFailuresSayWhyInPlainWords) {
    struct Case {
        int err;
        const char* says;
    } cases[] = {
        {EACCES, "must be in the 'dialout' group"}, {EPERM, "must be in the 'dialout' group"},
        {EBUSY, "busy: another program holds it"},  {ENOENT, "not there"},
        {ENODEV, "not there"},                      {ENXIO, "not there"},
        {EIO, "Input/output error"},
    };
    // The check matches a substring, so only the key words are fixed; EIO is expected to carry the
    // system's own message text.
    for (const Case& c : cases) EXPECT_TRUE(serial_open_reason(c.err).contains(c.says)) << c.err;
    EXPECT_TRUE(serial_open_reason(EACCES).contains("log out and in again"));
}

TEST_F(SerialFixture, ConsoleOverThePty) {
    Connect(link);  // the board speaks only once the port is open and raw
    std::atomic<bool> stop{false};
    // The board greets, then reads one byte at a time in 100 ms waits until a CR arrives. It
    // echoes the line with an LF added and answers. The stop flag lets join return even when no
    // line ever comes.
    std::thread board([&] {
        pty.write_all("PicoMite MMBasic\r\n> ");
        QByteArray line;
        while (!stop && !line.endsWith('\r')) line += pty.read_some(1, 100);
        if (stop) return;
        pty.write_all(line + "\n 42\r\n> ");
    });
    // Each PumpTick moves received bytes to the recorder, and up to 200 ticks 5 ms apart wait for
    // the prompt.
    for (int i = 0; i < 200 && !rec.text().endsWith("> "); ++i) {
        PumpTick(link);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(rec.text().endsWith("PicoMite MMBasic\r\n> "));
    // The returned text holds the echoed command, the answer and the prompt, up to and including
    // "> ".
    EXPECT_EQ(SendCommand(link, "PRINT 42\r", WaitForPrompt), "PRINT 42\r\n 42\r\n> ");
    stop = true;
    board.join();
}

TEST_F(SerialFixture, AHangUpDisconnectsOnce) {
    Connect(link);
    pty.close_master();
    // Several ticks run after the hang-up, so a close reported on every tick would show as a count
    // above 1.
    for (int i = 0; i < 4; ++i) PumpTick(link);
    EXPECT_EQ(rec.count_lines(" Connection closed by device "), 1);
    EXPECT_EQ(rec.count_lines(" Disconnected "), 1);
    EXPECT_FALSE(LinkSerialIsOpen(link));
    EXPECT_EQ(link.Connected.load(), 0);
}

TEST_F(SerialFixture, GuiAndWorkerSendsNeverInterleave) {
    Connect(link);
    // Two senders each send 30 blocks of 3000 equal bytes, so the board waits for 2 * 30 * 3000 =
    // 180000 bytes.
    constexpr int kBlock = 3000;
    constexpr int kSends = 30;
    QByteArray seen;
    std::thread board([&] {
        // Each read asks for up to 65536 bytes, and the 3000 tries bound the thread even if bytes
        // go missing.
        for (int i = 0; i < 3000 && seen.size() < 2 * kSends * kBlock; ++i) seen += pty.read_some(1 << 16, 20);
    });
    // Bounds of their own: how fast the board reads must not decide.
    constexpr int kBoundMs = 60000;
    auto sender = [&](char base) {
        // The letter cycles with i % 26, so two blocks in a row from one sender differ and a join
        // between them stays visible.
        for (int i = 0; i < kSends; ++i) SendString(link, QString(kBlock, QChar(base + i % 26)), kBoundMs);
    };
    std::thread worker(sender, 'a');
    sender('A');
    worker.join();
    board.join();
    ASSERT_EQ(seen.size(), 2 * kSends * kBlock);
    // Windows of kBlock bytes are checked from offset 0, and each must be one repeated byte. If
    // the two senders interleaved inside a block, the letters would mix within a window.
    for (qsizetype at = 0; at < seen.size(); at += kBlock)
        ASSERT_EQ(seen.mid(at, kBlock), QByteArray(kBlock, seen[at])) << "at " << at;
}
