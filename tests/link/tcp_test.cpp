// TCP sockets and the link over 127.0.0.1, against a small peer in the test.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <functional>
#include <thread>
#include <vector>

#include "link/codec.h"
#include "link/connect.h"
#include "link/pump.h"
#include "link_test_util.h"
#include "unanswered_tcp.h"
#include "platform/tcp_socket.h"

namespace {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 with a free port.
struct Peer {
    // The values -1 and 0 mean "no socket" and "no port" until the constructor fills them.
    int listener = -1;
    int port = 0;
    int conn = -1;
    Peer() {
        // The socket is bound to port 0, so the kernel picks a free one; getsockname then reads
        // back which port it chose.
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener, 4);
        socklen_t len = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    // The accepted connection is closed first, then the listener.
    ~Peer() {
        close_conn();
        ::close(listener);
    }
    // Waits up to timeout_ms for a pending connection, so a client that never connects fails the
    // test instead of blocking in accept.
    bool accept_one(int timeout_ms = 2000) {
        struct pollfd p {listener, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        // With these timeouts a blocked send or recv returns after 100 ms. send_all and receive
        // then loop, checking their stop flag or count of slices each time.
        timeval tv {0, 100000};  // sends and receives wait in 100 ms slices
        setsockopt(conn, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // Returns false if accept4 failed; the setsockopt calls on -1 simply fail.
        return conn >= 0;
    }
    void close_conn() {
        if (conn >= 0) ::close(conn);
        conn = -1;
    }
    // The far end closed the accepted connection.
    bool sees_end() {
        struct pollfd p {conn, POLLIN, 0};
        char c;
        return poll(&p, 1, 5000) == 1 && recv(conn, &c, 1, 0) == 0;
    }
    // Loops until every byte is out. EAGAIN from the send timeout, and EINTR, are retried; any
    // other error or a set stop flag returns false. MSG_NOSIGNAL makes a closed peer an error
    // rather than a SIGPIPE.
    bool send_all(const QByteArray& b, const std::atomic<bool>* stop = nullptr) {
        qsizetype done = 0;
        while (done < b.size()) {
            if (stop && stop->load()) return false;
            const ssize_t n = send(conn, b.constData() + done, size_t(b.size() - done), MSG_NOSIGNAL);
            if (n > 0) done += n;
            else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        }
        return true;
    }
    // Everything received until `count` bytes came or the time is up.
    QByteArray receive(qsizetype count, int timeout_ms) {
        QByteArray out;
        // The number of 100 ms slices is timeout_ms / 100 + 1, so 1000 ms gives 11 tries. A recv
        // that times out returns -1 and just uses up a slice; a recv of 0 means the peer closed,
        // and the loop ends at once.
        for (int i = 0; i < timeout_ms / 100 + 1 && out.size() < count; ++i) {
            char buf[4096];
            const ssize_t n = recv(conn, buf, sizeof buf, 0);
            if (n > 0) out.append(buf, n);
            if (n == 0) break;
        }
        return out;
    }
};

// The port was bound and is then released when p goes out of scope, so a connect to it is expected
// to be refused.
int free_port() {
    Peer p;
    return p.port;  // closed again when p goes
}

template <typename F>
bool wait_until(F done, int timeout_ms) {
    // Checks every 5 ms, and once more after the deadline, so a condition that turns true right at
    // the end still counts.
    for (int i = 0; i < timeout_ms; i += 5) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

// The connect's worker as the program runs it: the work on a thread of its
// own; its end kept until the test, as the GUI thread, runs it.
struct HeldWorker {
    std::vector<std::thread> threads;
    std::vector<std::function<void()>> ends;
    void attach(Link& link) {
        link.hooks.RunInWorker = [this](std::function<void()> work, std::function<void()> done) {
            threads.emplace_back(std::move(work));
            ends.push_back(std::move(done));
        };
    }
    void join() {
        for (std::thread& t : threads) t.join();
        threads.clear();
    }
    void run_ends() {
        // Swapping into a local vector means an end that queues new work adds to a fresh ends
        // list, not to the one being walked.
        std::vector<std::function<void()>> due;
        due.swap(ends);
        for (auto& d : due) d();
    }
    // Joining here means no std::thread is destroyed while still joinable, which would call
    // std::terminate.
    ~HeldWorker() { join(); }
};

struct TcpFixture : ::testing::Test {
    Peer peer;
    Link link;
    Recorder rec;
    void SetUp() override {
        LinkInit(link, 16384);
        LinkSetTxLineEnding(link, "\n");
        rec.attach(link);
        link.settings->TcpipAddress = "127.0.0.1";
        link.settings->TcpipPort = QString::number(peer.port);
        // With LinkIsTcp set, Connect uses TcpipAddress and TcpipPort.
        link.LinkIsTcp = 1;
    }
};

}  // namespace

TEST(TcpSocket, DataClosedAndNothing) {
    Peer peer;
    QString error;
    const int fd = tcp_connect("127.0.0.1", peer.port, 2000, &error);
    ASSERT_GE(fd, 0) << error.toStdString();
    ASSERT_TRUE(peer.accept_one());
    int nodelay = 0;
    socklen_t len = sizeof nodelay;
    getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len);
    // The returned socket has TCP_NODELAY set, so small writes such as single keys are not held
    // back.
    EXPECT_NE(nodelay, 0);

    // Nothing has arrived yet, so the poll gives Nothing. After "hi" it gives Data, and after the
    // peer closes it gives Closed.
    EXPECT_EQ(tcp_poll(fd), TcpEventNothing);
    peer.send_all("hi");
    EXPECT_TRUE(wait_until([&] { return tcp_poll(fd) == TcpEventData; }, 2000));
    char buf[8];
    EXPECT_EQ(tcp_receive(fd, buf, 8), 2);
    EXPECT_EQ(tcp_send(fd, "yo", 2, 1000), 2);
    EXPECT_EQ(peer.receive(2, 1000), "yo");

    peer.close_conn();
    EXPECT_TRUE(wait_until([&] { return tcp_poll(fd) == TcpEventClosed; }, 2000));
    // Once the peer has closed, receive reports TcpFailed rather than 0.
    EXPECT_EQ(tcp_receive(fd, buf, 8), TcpFailed);
    // Sending to a closed peer fails without a SIGPIPE.
    EXPECT_TRUE(wait_until([&] { return tcp_send(fd, "x", 1, 100) == TcpFailed; }, 2000));
    tcp_close(fd);
}

TEST(TcpSocket, FailuresComeBackWithinTheDeadline) {
    QString error;
    // Nothing listens on the freed port, so the connect is refused and the error text is filled
    // in.
    EXPECT_EQ(tcp_connect("127.0.0.1", free_port(), 2000, &error), -1);
    EXPECT_FALSE(error.isEmpty());
    // An unresolvable name and an empty host both fail within the 300 ms bound.
    EXPECT_EQ(tcp_connect("no-such-host.invalid", 3001, 300, &error), -1);
    EXPECT_EQ(tcp_connect("", 3001, 300, &error), -1);
    // With abort already true, the call gives -1 even though its deadline is 60 s.
    std::atomic<bool> abort{true};
    EXPECT_EQ(tcp_connect("no-such-host.invalid", 3001, 60000, &error, &abort), -1);
}

TEST_F(TcpFixture, ConnectAndDisconnect) {
    Connect(link);
    ASSERT_TRUE(peer.accept_one());
    const QString id = "127.0.0.1:" + QString::number(peer.port);
    EXPECT_EQ(rec.count_lines(" Connected to 127.0.0.1 port " + QString::number(peer.port) + " "), 1);
    // The banner starts with ESC [42m, the ANSI green-background escape.
    EXPECT_TRUE(rec.text().startsWith("\x1b[42m Connected to"));
    EXPECT_EQ(link.Connected.load(), 1);
    EXPECT_EQ(link.LinkState.load(), 1);
    EXPECT_EQ(link.CurrentLinkId, id);
    EXPECT_EQ(link.settings->RecentTcpip, QStringList{id});
    EXPECT_EQ(link.TelnetCheckPending.load(), 1);
    EXPECT_EQ(rec.telnet_windows, 1);
    EXPECT_EQ(rec.states.back(), LinkUiConnected);

    Connect(link);  // the open connection is kept, the window re-armed
    EXPECT_EQ(rec.lines.size(), 1);
    // telnet_windows counts each time the window is armed, so the second Connect brings it to 2
    // while adding no line.
    EXPECT_EQ(rec.telnet_windows, 2);

    // TelnetMode is set by hand so the test can see Disconnect clear it.
    link.TelnetMode = 1;
    Disconnect(link);
    EXPECT_EQ(rec.lines.back(), " Disconnected ");
    EXPECT_EQ(link.Connected.load(), 0);
    EXPECT_EQ(link.LinkState.load(), 1);  // Disconnect leaves it
    EXPECT_EQ(link.TelnetMode.load(), 0);
    EXPECT_TRUE(link.CurrentLinkId.isEmpty());
    EXPECT_EQ(rec.states.back(), LinkUiDisconnected);
    // An empty result means recv returned 0 within the wait, so the peer saw an orderly close.
    EXPECT_EQ(peer.receive(1, 1000), QByteArray());  // the board sees the close
}

TEST_F(TcpFixture, ConnectFailure) {
    const QString port = QString::number(free_port());
    link.settings->TcpipPort = port;
    Connect(link);
    // Two lines: the banner naming the host, then the host, the port and the reason in plain
    // words.
    EXPECT_EQ(rec.lines, (QStringList{" Connection to 127.0.0.1 FAILED!! ",
                                      "127.0.0.1 port " + port + ": connection refused: nothing listens on that port"}));
    EXPECT_EQ(link.Connected.load(), 0);
    EXPECT_EQ(link.LinkState.load(), 0);
    EXPECT_FALSE(LinkTcpIsOpen(link));
    EXPECT_EQ(rec.states.back(), LinkUiFailed);
}

TEST_F(TcpFixture, TelnetBoard) {
    const QByteArray greeting = QByteArray::fromHex("FFFB03FFFD03FFFB01FFFD22FFFE2200");
    // The explicit length 10 keeps the NUL after the CR ("PRINT 1" is 7 bytes, then CR, NUL, LF);
    // a plain C string would end at the NUL.
    const QByteArray command = QByteArray("PRINT 1\r\0\n", 10);
    QByteArray board_got;
    // The board accepts, sends the greeting, then "Hi\r", a NUL and "\n> ". It reads exactly
    // TelnetReplySize plus the command's size, and echoes all after the reply with its answer. It
    // then gathers anything more for 500 ms, so an extra send shows up in board_got.
    std::thread board([&] {
        if (!peer.accept_one()) return;
        peer.send_all(greeting + "Hi\r" + QByteArray(1, '\0') + "\n> ");
        // The answer, then the command line; echo the line and reply.
        board_got = peer.receive(TelnetReplySize + command.size(), 3000);
        peer.send_all(board_got.mid(TelnetReplySize) + QByteArray::fromHex("2031FFFF0D000A3E20"));
        board_got += peer.receive(1 << 20, 500);  // nothing more may come
    });
    Connect(link);
    ASSERT_TRUE(wait_until([&] {
        PumpTick(link);
        return rec.text().endsWith("> ");
    }, 3000));
    EXPECT_EQ(link.TelnetMode.load(), 1);
    // The negotiation it answered is not shown; NUL after CR is dropped.
    EXPECT_TRUE(rec.text().endsWith("Hi\r\n> ")) << rec.text().toStdString();
    EXPECT_FALSE(rec.text().contains(QChar(0xFF)));

    const QString reply = SendCommand(link, "PRINT 1\r\n", WaitForPrompt);
    EXPECT_EQ(reply, QString("PRINT 1\r\n 1") + QChar(0xFF) + QChar(0xFF) + "\r\n> ");
    board.join();
    // The board got the link's answer to the negotiation, then the command, and nothing else
    // within the 500 ms.
    EXPECT_EQ(board_got, TelnetReply() + command);
}

TEST_F(TcpFixture, AMegabyteFloodArrivesCompleteAndInOrder) {
    constexpr int kLines = 131072;  // 8 bytes each: 1 MiB
    QByteArray flood;
    flood.reserve(kLines * 8);
    for (int i = 0; i < kLines; ++i) flood += QByteArray::number(i).rightJustified(7, '0') + '\n';
    std::atomic<bool> stop{false};
    std::thread board([&] {
        // The stop flag lets send_all quit when the test gives up waiting, so join does not hang.
        if (peer.accept_one()) peer.send_all(flood, &stop);
    });
    Connect(link);
    // Clearing after Connect keeps the banner out of total() and out of the parsed lines.
    rec.clear();
    const bool complete = wait_until([&] {
        PumpTick(link);
        return rec.total() >= flood.size();
    }, 60000);
    stop = true;
    board.join();
    ASSERT_TRUE(complete);
    // Count the sequence numbers as they reached the router.
    const QList<QByteArray> lines = rec.text().toLatin1().split('\n');
    int expected = 0;
    for (const QByteArray& l : lines) {
        if (l.isEmpty()) continue;
        // toInt of a zero-padded line gives its number, and each number must equal its position. A
        // lost, repeated or reordered line therefore fails at its first place.
        ASSERT_EQ(l.toInt(), expected) << "line " << expected;
        ++expected;
    }
    EXPECT_EQ(expected, kLines);
}

TEST_F(TcpFixture, ABoardThatClosesIsNoticedOnce) {
    Connect(link);
    ASSERT_TRUE(peer.accept_one());
    peer.close_conn();
    ASSERT_TRUE(wait_until([&] {
        PumpTick(link);
        return link.Connected.load() == 0;
    }, 3000));
    // Extra ticks after Connected reaches 0 would show a second report as a count above 1.
    for (int i = 0; i < 5; ++i) PumpTick(link);
    EXPECT_EQ(rec.count_lines(" Connection closed by device "), 1);
    EXPECT_EQ(rec.count_lines(" Disconnected "), 1);
    EXPECT_FALSE(LinkTcpIsOpen(link));
}

// The connect waits on a worker; a second Connect meanwhile starts no other
// one, and both callers go on, in order, once it has ended.
TEST_F(TcpFixture, ConnectEndsOnTheGuiThreadAndASecondOneWaitsForIt) {
    // With HeldWorker, Connect returns while the connect runs on its thread, and its end waits for
    // run_ends.
    HeldWorker worker;
    worker.attach(link);
    std::vector<int> ended;
    Connect(link, true, false, [&] { ended.push_back(1); });
    EXPECT_TRUE(LinkConnecting(link));
    Connect(link, true, true, [&] { ended.push_back(2); });
    // Only one thread was started: the second Connect joined the pending connect instead of
    // starting its own.
    EXPECT_EQ(worker.threads.size(), 1u);
    EXPECT_TRUE(ended.empty());
    EXPECT_EQ(link.Connected.load(), 0);

    worker.join();
    worker.run_ends();
    ASSERT_TRUE(peer.accept_one());
    // Both callbacks ran once the end was handled, in the order of their Connect calls.
    EXPECT_EQ(ended, (std::vector<int>{1, 2}));
    EXPECT_FALSE(LinkConnecting(link));
    const QString id = "127.0.0.1:" + QString::number(peer.port);
    EXPECT_EQ(rec.lines, QStringList{" Connected to 127.0.0.1 port " + QString::number(peer.port) + " "});
    EXPECT_EQ(link.Connected.load(), 1);
    EXPECT_EQ(link.CurrentLinkId, id);
    EXPECT_EQ(link.settings->RecentTcpip, QStringList{id});
    EXPECT_EQ(rec.telnet_windows, 1);
}

// Disconnect (at shutdown too) while the connect waits: the connection that
// comes late is closed and nothing of it shows; its caller still goes on.
TEST_F(TcpFixture, DisconnectDropsAConnectThatEndsLate) {
    HeldWorker worker;
    worker.attach(link);
    bool ended = false;
    Connect(link, true, false, [&] { ended = true; });
    worker.join();  // connected, its end not handled yet
    // Disconnect comes after the worker connected but before its end ran on this thread.
    Disconnect(link);
    EXPECT_FALSE(LinkConnecting(link));
    worker.run_ends();
    EXPECT_TRUE(ended);
    EXPECT_EQ(rec.lines, QStringList{" Disconnected "});
    EXPECT_EQ(link.Connected.load(), 0);
    EXPECT_FALSE(LinkTcpIsOpen(link));
    EXPECT_EQ(rec.states.back(), LinkUiDisconnected);
    // The connection did reach the listener, and the peer sees it closed.
    ASSERT_TRUE(peer.accept_one());
    EXPECT_TRUE(peer.sees_end());
}

// Abort ends the wait on an address that does not answer: the connect fails
// with its lines and says Abort stopped it.
TEST_F(TcpFixture, AbortEndsAConnectToAnAddressThatDoesNotAnswer) {
    UnansweredTcpPort silent;
    // A port of 0 means the silent port could not be set up.
    ASSERT_NE(silent.port(), 0);
    const QString port = QString::number(silent.port());
    link.settings->TcpipPort = port;
    link.config.ConnectTimeoutMs = 600000;  // only Abort ends it
    HeldWorker worker;
    worker.attach(link);
    Connect(link);
    ASSERT_TRUE(LinkConnecting(link));
    // Abort comes while LinkConnecting is true. join waits for the worker to return, and run_ends
    // delivers its failure lines and state.
    LinkAbortConnect(link);
    worker.join();
    worker.run_ends();
    EXPECT_EQ(rec.lines,
              (QStringList{" Connection to 127.0.0.1 FAILED!! ", "127.0.0.1 port " + port + ": stopped by Abort"}));
    EXPECT_EQ(link.Connected.load(), 0);
    EXPECT_EQ(link.LinkState.load(), 0);
    EXPECT_FALSE(LinkTcpIsOpen(link));
    EXPECT_EQ(rec.states.back(), LinkUiFailed);
}
