// TFTP fetch and send over real sockets: against in.tftpd, and against a
// small server that behaves like the boards' own.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "../platform/file_size_limit.h"
#include "platform/udp_socket.h"
#include "tftpd_harness.h"
#include "transfer/tftp.h"

namespace {

QByteArray Pattern(qsizetype size) {
    QByteArray out(size, '\0');
    uint32_t x = 12345;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1103515245 + 12345;
        out[i] = static_cast<char>(x >> 16);
    }
    return out;
}

bool WriteFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QStringList FilesIn(const QString& folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }

TftpEndpoint Loopback(int port) {
    TftpEndpoint e;
    e.host = QStringLiteral("127.0.0.1");
    e.boardPort = port;
    e.localPort = 0;  // tests run side by side
    return e;
}

class TftpAgainstTftpd : public ::testing::Test {
protected:
    void SetUp() override {
        if (const QString why = TftpdUnavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(server_.Ok()) << server_.Error().toStdString();
        ASSERT_TRUE(local_.isValid());
    }
    QString Served(const QString& name) const { return server_.Folder() + QLatin1Char('/') + name; }
    QString Local(const QString& name) const { return local_.path() + QLatin1Char('/') + name; }

    TftpdServer server_;
    QTemporaryDir local_;
};

struct SizeCase {
    const char* name;
    qsizetype size;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class TftpFileSizes : public TftpAgainstTftpd, public ::testing::WithParamInterface<SizeCase> {};

// A file goes to the server and another comes back, byte for byte; the
// fetched one replaces an older file of the same name and leaves nothing
// else in the folder.
TEST_P(TftpFileSizes, PutAndGetByteExact) {
    const QByteArray sent = Pattern(GetParam().size);
    ASSERT_TRUE(WriteFile(Local(QStringLiteral("up.bin")), sent));
    TftpEndpoint board = Loopback(server_.Port());
    const TftpOutcome put = TftpPutFile(board, Local(QStringLiteral("up.bin")), QStringLiteral("UP.BIN"));
    ASSERT_TRUE(put.ok) << put.reason.toStdString();
    EXPECT_EQ(TftpOutcomeLine(TftpDirection::Put, put), QStringLiteral("Transfer completed OK!"));
    EXPECT_TRUE(ReadFile(Served(QStringLiteral("UP.BIN"))) == sent);

    const QByteArray served = Pattern(GetParam().size + 3).mid(3);
    ASSERT_TRUE(WriteFile(Served(QStringLiteral("DOWN.BIN")), served));
    ASSERT_TRUE(WriteFile(Local(QStringLiteral("down.bin")), "an older file"));
    const TftpOutcome get = TftpGetFile(board, QStringLiteral("DOWN.BIN"), Local(QStringLiteral("down.bin")));
    ASSERT_TRUE(get.ok) << get.reason.toStdString();
    EXPECT_TRUE(ReadFile(Local(QStringLiteral("down.bin"))) == served);
    EXPECT_EQ(get.emptyFile, served.isEmpty());
    EXPECT_EQ(TftpOutcomeLine(TftpDirection::Get, get).contains(QLatin1String("board file was empty")),
              served.isEmpty());
    EXPECT_EQ(FilesIn(local_.path()), (QStringList{QStringLiteral("down.bin"), QStringLiteral("up.bin")}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, TftpFileSizes,
                         ::testing::Values(SizeCase{"empty", 0}, SizeCase{"b511", 511}, SizeCase{"b512", 512},
                                           SizeCase{"b513", 513}, SizeCase{"b70000", 70000},
                                           // 65537 blocks: numbers wrap past 65535
                                           SizeCase{"blocks65537", qsizetype(65536) * 512 + 100}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// The server's ERROR to a request ends the transfer at once with its text:
// no wait, no other local address; the PC's file stays as it was.
TEST_F(TftpAgainstTftpd, ErrorAnsweringTheRequestIsReportedAtOnce) {
    TftpEndpoint board = Loopback(server_.Port());
    board.replyWaitMs = 120000;  // a wait would show as a time-out reason
    board.spareLocalAddresses = {QStringLiteral("127.0.0.1")};
    const QString target = Local(QStringLiteral("keep.bas"));
    ASSERT_TRUE(WriteFile(target, "keep me"));

    const TftpOutcome get = TftpGetFile(board, QStringLiteral("NOSUCH.BAS"), target);
    EXPECT_FALSE(get.ok);
    EXPECT_EQ(get.reason, QStringLiteral("the board answered: File not found"));
    EXPECT_EQ(TftpOutcomeLine(TftpDirection::Get, get),
              QStringLiteral("\x1b[41m File transfer failed: the board answered: File not found\x1b[0m"));
    EXPECT_EQ(ReadFile(target), QByteArray("keep me"));
    EXPECT_EQ(FilesIn(local_.path()), QStringList{QStringLiteral("keep.bas")});

    const TftpOutcome put = TftpPutFile(board, target, QStringLiteral("no/such/folder/X.BAS"));
    EXPECT_FALSE(put.ok);
    EXPECT_TRUE(put.reason.startsWith(QLatin1String("the board answered: "))) << put.reason.toStdString();

    EXPECT_TRUE(board.ThisLanIp.isEmpty());
    EXPECT_EQ(board.spareLocalAddresses.size(), 1);
}

// An archive entry held in memory is sent from memory: the PC file of that
// name is neither read nor written; an empty entry sends an empty file.
TEST_F(TftpAgainstTftpd, EntryIsSentFromMemory) {
    TftpEndpoint board = Loopback(server_.Port());
    const QString scratch = Local(QStringLiteral("velktemp.bin"));
    ASSERT_TRUE(WriteFile(scratch, "left from an earlier entry"));
    for (const QByteArray& entry : {Pattern(600), QByteArray()}) {
        const TftpOutcome put = TftpPutFile(board, scratch, QStringLiteral("ENTRY.BIN"), entry);
        ASSERT_TRUE(put.ok) << put.reason.toStdString();
        EXPECT_TRUE(ReadFile(Served(QStringLiteral("ENTRY.BIN"))) == entry);
        EXPECT_EQ(ReadFile(scratch), QByteArray("left from an earlier entry"));
    }
}

// A local address that cannot be used makes way for the next one.
TEST_F(TftpAgainstTftpd, NextLocalAddressAfterAFailedAttempt) {
    TftpEndpoint board = Loopback(server_.Port());
    board.host = QStringLiteral("localhost");  // found by name
    board.ThisLanIp = QStringLiteral("192.0.2.1");  // not an address of this PC
    board.spareLocalAddresses = {QStringLiteral("127.0.0.1")};
    ASSERT_TRUE(WriteFile(Served(QStringLiteral("A.TXT")), "abc"));
    const TftpOutcome get = TftpGetFile(board, QStringLiteral("A.TXT"), Local(QStringLiteral("a.txt")));
    ASSERT_TRUE(get.ok) << get.reason.toStdString();
    EXPECT_EQ(ReadFile(Local(QStringLiteral("a.txt"))), QByteArray("abc"));
    EXPECT_EQ(board.ThisLanIp, QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(board.spareLocalAddresses.isEmpty());
}

// A TFTP server as the boards run it: one socket on the well-known port
// that also sends every answer; one transfer at a time; every DATA it
// receives is written, a repeat as well, as older board servers do.
class BoardTftpServer {
public:
    // Fetch: the DATA block sent twice in a row. Send: the DATA block that
    // is answered with the ACK of the block before, after which the server
    // stays silent.
    int repeatBlock = -1;
    int staleAckFor = -1;
    QByteArray file;  // served on a read request, written by a write request

    BoardTftpServer() {
        fd_ = udp_open(QStringLiteral("127.0.0.1"), 0);
        port_ = udp_local_port(fd_);
    }
    ~BoardTftpServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        udp_close(fd_);
    }
    int Port() const { return port_; }
    void Run() { thread_ = std::thread([this] { Loop(); }); }
    // Finish serving and hand over what arrived.
    void Join() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::vector<uint16_t> dataBlocks;  // DATA block numbers received, in order

private:
    void Send(const UdpAddress& to, const QByteArray& packet) {
        udp_send_to(fd_, to, packet.constData(), static_cast<int>(packet.size()));
    }
    QByteArray Block(int n) const { return file.mid(qsizetype(n - 1) * TftpBlockSize, TftpBlockSize); }
    void Loop() {
        char buffer[2048];
        bool reading = false;
        bool silent = false;
        uint16_t current = 0;
        while (!stop_) {
            if (udp_wait(fd_, 50) <= 0) continue;
            UdpAddress from;
            const int size = udp_receive_from(fd_, buffer, sizeof buffer, &from);
            if (size < 4 || silent) continue;
            const TftpPacket p = ParseTftpPacket(buffer, size);
            const auto opcode = static_cast<unsigned char>(buffer[1]);
            if (opcode == TftpReadRequest) {
                reading = true;
                current = 1;
                Send(from, TftpDataPacket(1, Block(1)));
            } else if (opcode == TftpWriteRequest) {
                file.clear();
                Send(from, TftpAckPacket(0));
            } else if (p.kind == TftpPacket::Data && !reading) {
                dataBlocks.push_back(p.number);
                file.append(p.data);
                if (p.number == staleAckFor) {
                    Send(from, TftpAckPacket(p.number - 1));
                    silent = true;
                } else {
                    Send(from, TftpAckPacket(p.number));
                }
            } else if (p.kind == TftpPacket::Ack && reading) {
                if (p.number != current) {
                    Send(from, TftpErrorPacket(5, QStringLiteral("Wrong block number")));
                    continue;
                }
                if (qsizetype(current) * TftpBlockSize > file.size()) continue;  // the last was taken
                ++current;
                Send(from, TftpDataPacket(current, Block(current)));
                if (current == repeatBlock) Send(from, TftpDataPacket(current, Block(current)));
            }
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_ {false};
    std::thread thread_;
};

// Every packet goes to the board's one port, each DATA exactly once.
TEST(TftpAgainstABoard, PutSendsEachBlockOnceToTheBoardsPort) {
    QTemporaryDir local;
    const QByteArray sent = Pattern(1300);
    ASSERT_TRUE(WriteFile(local.filePath(QStringLiteral("p.bin")), sent));
    BoardTftpServer server;
    server.Run();
    TftpEndpoint board = Loopback(server.Port());
    const TftpOutcome put = TftpPutFile(board, local.filePath(QStringLiteral("p.bin")), QStringLiteral("P.BIN"));
    server.Join();
    ASSERT_TRUE(put.ok) << put.reason.toStdString();
    EXPECT_TRUE(server.file == sent);
    EXPECT_EQ(server.dataBlocks, (std::vector<uint16_t>{1, 2, 3}));
}

// A block whose ACK does not come is never sent again: the board would
// write it twice. The send fails, and the board holds no repeated data.
TEST(TftpAgainstABoard, PutNeverResendsData) {
    QTemporaryDir local;
    const QByteArray sent = Pattern(2000);
    ASSERT_TRUE(WriteFile(local.filePath(QStringLiteral("p.bin")), sent));
    BoardTftpServer server;
    server.staleAckFor = 3;
    server.Run();
    TftpEndpoint board = Loopback(server.Port());
    board.replyWaitMs = 1500;
    const TftpOutcome put = TftpPutFile(board, local.filePath(QStringLiteral("p.bin")), QStringLiteral("P.BIN"));
    server.Join();
    EXPECT_FALSE(put.ok);
    EXPECT_EQ(put.reason, QStringLiteral("the board did not acknowledge block 3"));
    EXPECT_EQ(TftpOutcomeLine(TftpDirection::Put, put),
              QStringLiteral("Transfer failed: the board did not acknowledge block 3"));
    EXPECT_EQ(server.dataBlocks, (std::vector<uint16_t>{1, 2, 3}));
    EXPECT_TRUE(server.file == sent.left(3 * 512));
}

// A DATA block that comes twice is written once; the second ACK it draws
// makes the board complain, which the fetch tolerates.
TEST(TftpAgainstABoard, GetWritesARepeatedBlockOnce) {
    QTemporaryDir local;
    BoardTftpServer server;
    server.file = Pattern(1800);
    server.repeatBlock = 2;
    server.Run();
    TftpEndpoint board = Loopback(server.Port());
    const QString target = local.filePath(QStringLiteral("g.bin"));
    const TftpOutcome get = TftpGetFile(board, QStringLiteral("G.BIN"), target);
    server.Join();
    ASSERT_TRUE(get.ok) << get.reason.toStdString();
    EXPECT_TRUE(ReadFile(target) == server.file);
}

// A disk that fills up during a fetch: the fetch fails naming the file and the
// system's reason, and the old PC file stays whole.
TEST(TftpAgainstABoard, GetOntoAFullDiskKeepsTheOldFile) {
    QTemporaryDir local;
    const QString target = local.filePath(QStringLiteral("g.bin"));
    const QByteArray old = Pattern(30000).toHex().left(30000);
    ASSERT_TRUE(WriteFile(target, old));
    BoardTftpServer server;
    server.file = Pattern(30000);
    server.Run();
    TftpEndpoint board = Loopback(server.Port());
    TftpOutcome get;
    {
        FileSizeLimit limit(8192);
        get = TftpGetFile(board, QStringLiteral("G.BIN"), target);
    }
    server.Join();
    EXPECT_FALSE(get.ok);
    EXPECT_TRUE(get.reason.startsWith(QStringLiteral("cannot write ") + target + QStringLiteral(": ")))
        << get.reason.toStdString();
    EXPECT_TRUE(get.reason.endsWith(QString::fromLocal8Bit(std::strerror(EFBIG)).mid(1))) << get.reason.toStdString();
    EXPECT_TRUE(ReadFile(target) == old);
    EXPECT_EQ(FilesIn(local.path()), QStringList {QStringLiteral("g.bin")});
}

}  // namespace
