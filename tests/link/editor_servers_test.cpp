// Companion-editor servers: message framing, refusals and the worker.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "link/editor_servers.h"
#include "tests/link/loopback_client.h"
#include "platform/events.h"

namespace {

QList<QByteArray> Bytes(std::initializer_list<const char*> list) {
    QList<QByteArray> out;
    for (const char* s : list) out.append(QByteArray(s));
    return out;
}

TEST(ControlFramer, EndsAtLineEndsSilenceAndClose) {
    ControlFramer f;
    EXPECT_EQ(f.feed("/load /home/u/a", 0), QList<QByteArray> {});
    // A path split across reads is one message.
    EXPECT_EQ(f.feed(".bas\r\n/cmd x\n", 10), Bytes({"/load /home/u/a.bas", "/cmd x"}));
    EXPECT_FALSE(f.pending());
    f.feed("/load /tmp/b", 100);
    EXPECT_TRUE(f.idle(100 + ControlSilenceMs - 1).isEmpty());
    EXPECT_EQ(f.idle(100 + ControlSilenceMs), Bytes({"/load /tmp/b"}));
    f.feed("tail", 200);
    EXPECT_EQ(f.close(), Bytes({"tail"}));
}

TEST(ControlFramer, AnOverlongMessageIsDroppedWhole) {
    ControlFramer f;
    const QByteArray big(ControlMessageMax + 10, 'x');
    EXPECT_TRUE(f.feed(big, 0).isEmpty());
    EXPECT_EQ(f.feed("still the same\r/cmd\r", 1), Bytes({"/cmd"}));
    EXPECT_EQ(f.dropped(), 1);
}

TEST(EditorServerChecks, HttpIsRecognised) {
    const struct {
        const char* text;
        bool http;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", true},
        {"POST /x HTTP/1.1\r\n", true},
        {"OPTIONS * HTTP/1.1", true},
        {"Host: 127.0.0.1:50900\r\n", true},
        {"PRINT 1+1\r", false},
        {"/load /home/u/a.bas", false},
        {"GETTY\r", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(LooksLikeHttp(c.text), c.http) << c.text;
}

TEST(EditorServerChecks, ControlCommands) {
    EXPECT_EQ(ParseControlMessage("/LOAD  /w/demo.bas").kind, ControlCommand::Load);
    EXPECT_EQ(ParseControlMessage("/LOAD  /w/demo.bas").path, "/w/demo.bas");
    EXPECT_EQ(ParseControlMessage("/load/x.bas").path, "/x.bas");
    EXPECT_EQ(ParseControlMessage("/cmd anything").kind, ControlCommand::Cmd);
    EXPECT_EQ(ParseControlMessage("hello").kind, ControlCommand::None);
}

TEST(EditorServerChecks, LoadPaths) {
    QTemporaryDir dir;
    const QString file = dir.filePath("a.bas");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("PRINT 1\n");
    f.close();
    const QString big = dir.filePath("big.bin");
    QFile b(big);
    ASSERT_TRUE(b.open(QIODevice::WriteOnly));
    ASSERT_TRUE(b.resize(LoadFileMax + 1));
    b.close();
    QString why;
    EXPECT_TRUE(CheckLoadPath(file, &why)) << why.toStdString();
    for (const QString& bad : {QStringLiteral("a.bas"), dir.path(), dir.filePath("missing.bas"), big,
                               file + QStringLiteral("\x1b[2J"), QString()}) {
        why.clear();
        EXPECT_FALSE(CheckLoadPath(bad, &why)) << bad.toStdString();
        EXPECT_FALSE(why.isEmpty());
    }
}

TEST(EditorServerChecks, PeerOwnerFromTheSocketTable) {
    // 127.0.0.1:50900 is ours; the peer is 127.0.0.1:40000, owned by uid 1234.
    const QByteArray table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:C6D4 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1\n"
        "   1: 0100007F:9C40 0100007F:C6D4 01 00000000:00000000 00:00000000 00000000  1234        0 2\n"
        "   2: 0100007F:C6D4 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 3\n";
    const quint32 lo = 0x7F000001;
    EXPECT_EQ(peer_uid_from_table(table, lo, 50900, lo, 40000), std::optional<uid_t>(1234));
    EXPECT_EQ(peer_uid_from_table(table, lo, 50900, lo, 40001), std::nullopt);
}

// Reads until `want` bytes came or the peer closed (a generous bound).
QByteArray ReadUpTo(int fd, int want) {
    QByteArray out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (out.size() < want && std::chrono::steady_clock::now() < end) {
        pollfd p {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char b[256];
        const ssize_t n = read(fd, b, sizeof b);
        if (n <= 0) break;
        out.append(b, static_cast<int>(n));
    }
    return out;
}

class ServerWorker : public ::testing::Test {
protected:
    void SetUp() override { event_queue().clear(); }
    void TearDown() override {
        if (server_) StopPortServer(server_, 3000);
        event_queue().clear();
    }

    std::shared_ptr<PortServer> Start(int kind, int vt_mode = 0) {
        vt_mode_.store(vt_mode);
        server_ = std::make_shared<PortServer>();
        server_->kind = kind;
        server_->port = FreePort();
        server_->label = kind == DataPortKind ? QStringLiteral("   Data") : QStringLiteral("Control");
        server_->vtMode = &vt_mode_;
        server_->announceStart = true;
        server_->welcome = QStringLiteral("Welcome to VELK");
        StartPortServer(server_);
        EXPECT_EQ(NextEvent().text, server_->label + " server on port " + QString::number(server_->port) + " started");
        return server_;
    }

    // The next posted event (handled at once, so its worker goes on).
    ShellEvent NextEvent() {
        ShellEvent e;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            if (event_queue().take(e)) return e;
            usleep(2000);
        }
        ADD_FAILURE() << "no event";
        return e;
    }

    std::atomic<int> vt_mode_ {0};
    std::shared_ptr<PortServer> server_;
};

TEST_F(ServerWorker, DataClientIsGreetedAndItsBytesArriveInBlocks) {
    auto s = Start(DataPortKind);
    const int c = ConnectTo(s->port, [] { usleep(10000); });
    ASSERT_GE(c, 0);
    EXPECT_EQ(NextEvent().text, "\x1b[0mconnected- 127.0.0.1");
    EXPECT_EQ(ReadUpTo(c, 17), "Welcome to VELK\r\n");
    ASSERT_EQ(write(c, "PRINT 2\r", 8), 8);
    ShellEvent e = NextEvent();
    EXPECT_EQ(e.code, EventServerData);
    EXPECT_EQ(e.type, DataPortKind);
    EXPECT_EQ(e.data, "PRINT 2\r");
    // The router's share: board output goes back to the client.
    EXPECT_TRUE(SendToClient(*s, "2\r\n> "));
    EXPECT_EQ(ReadUpTo(c, 5), "2\r\n> ");
    close(c);
}

TEST_F(ServerWorker, NoGreetingOutsideTheTerminalModeAndAWebRequestIsRefused) {
    auto s = Start(DataPortKind, 2);
    const int c = ConnectTo(s->port, [] { usleep(10000); });
    ASSERT_GE(c, 0);
    NextEvent();  // connected
    const char request[] = "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nPRINT 1\r";
    ASSERT_GT(write(c, request, sizeof request - 1), 0);
    EXPECT_TRUE(NextEvent().text.contains("web request was refused"));
    // Closed without a greeting and without a byte for the board.
    EXPECT_EQ(ReadUpTo(c, 1), QByteArray());
    EXPECT_EQ(s->currentClient(), nullptr);
    close(c);
}

TEST_F(ServerWorker, ControlMessagesAreFramedPerClient) {
    auto s = Start(ControlPortKind);
    const int c = ConnectTo(s->port, [] { usleep(10000); });
    ASSERT_GE(c, 0);
    NextEvent();
    ReadUpTo(c, 17);
    ASSERT_EQ(write(c, "/load /home/u/pro", 17), 17);
    ASSERT_EQ(write(c, "g.bas\r\n", 7), 7);
    {
        // The worker waits until this event is gone.
        ShellEvent e = NextEvent();
        EXPECT_EQ(e.type, ControlPortKind);
        EXPECT_EQ(e.data, "/load /home/u/prog.bas");
    }
    // No line end: the message ends after a short silence.
    ASSERT_EQ(write(c, "/cmd x", 6), 6);
    EXPECT_EQ(NextEvent().data, "/cmd x");
    close(c);
}

TEST_F(ServerWorker, APortInUseFailsOnce) {
    LoopbackServer taken;
    ASSERT_TRUE(taken.listen(0));
    server_ = std::make_shared<PortServer>();
    server_->kind = ControlPortKind;
    server_->port = taken.port();
    server_->label = QStringLiteral("Control");
    StartPortServer(server_);
    EXPECT_EQ(NextEvent().text, "Control server on port " + QString::number(taken.port()) + " failed");
    EXPECT_TRUE(thread_wait(server_->thread, 10000));
}

TEST_F(ServerWorker, AClosedClientIsForgottenOnlyWhenItIsTheCurrentOne) {
    auto s = Start(DataPortKind, 1);
    const int a = ConnectTo(s->port, [] { usleep(10000); });
    NextEvent();
    const int b = ConnectTo(s->port, [] { usleep(10000); });
    NextEvent();
    const ConnectionPtr current = s->currentClient();
    ASSERT_NE(current, nullptr);
    close(a);
    // b still the client after a's close is seen: give the worker a message
    // from b and check the client stays b's connection afterwards.
    ASSERT_EQ(write(b, "x", 1), 1);
    EXPECT_EQ(NextEvent().data, "x");
    EXPECT_EQ(s->currentClient(), current);
    close(b);
}

}  // namespace
