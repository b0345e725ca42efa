// Companion-editor servers: message framing, refusals and the worker.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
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

TEST(EditorServerChecks, TheStreamStartDecidesOnWebRequests) {
    using V = StreamStart;
    const struct {
        QByteArray start;
        StreamStart verdict;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", V::WebRequest},
        {"POST /x HTTP/1.1\r\n", V::WebRequest},
        {"OPTIONS * HTTP/1.1", V::WebRequest},
        {"Host: 127.0.0.1:50900\r\n", V::WebRequest},
        {"host \t: x", V::WebRequest},
        {"FOO /x HTTP/1.0\r\n", V::WebRequest},
        // A start that may still become a request waits for more.
        {"", V::Undecided},
        {"G", V::Undecided},
        {"GE", V::Undecided},
        {"GET ", V::Undecided},
        {"Ho", V::Undecided},
        {"content-length  ", V::Undecided},
        {"Host" + QByteArray(StreamStartMax, ' '), V::WebRequest},
        {"PRINT 1+1\r", V::Other},
        {"/load /home/u/a.bas", V::Other},
        {"GETTY\r", V::Other},
        {"GET \r", V::Other},
        {"GOTO 10\r", V::Other},
        {"Hostname = 1\r", V::Other},
    };
    for (const auto& c : cases) EXPECT_EQ(CheckStreamStart(c.start), c.verdict) << c.start.toStdString();
}

TEST(EditorServerChecks, RepeatedLinesAreReportedOncePerBurstWithACount) {
    BurstLines b;
    const QString refused = QStringLiteral("Data: too many connections, one was refused");
    EXPECT_EQ(b.add(refused, 0), refused);
    EXPECT_EQ(b.add(QStringLiteral("Control"), 5), QStringLiteral("Control"));
    for (int64_t t = 10; t < 500; t += 10) EXPECT_EQ(b.add(refused, t), QString());
    EXPECT_EQ(b.due(500), QStringList{});
    // The burst of "Control" (one line, none more) ends without a count line.
    EXPECT_EQ(b.due(5 + BurstQuietMs), QStringList{});
    EXPECT_EQ(b.due(490 + BurstQuietMs), QStringList{refused + " (49 more)"});
    // A new burst prints its first line again.
    EXPECT_EQ(b.add(refused, 490 + BurstQuietMs), refused);
    // A flood that never stops gets a count line every BurstReportMs.
    const int64_t start = 490 + BurstQuietMs;
    QStringList lines;
    for (int64_t t = start + 20; t <= start + 2 * BurstReportMs; t += 20) {
        b.add(refused, t);
        lines += b.due(t);
    }
    EXPECT_EQ(lines, (QStringList{refused + " (500 more)", refused + " (500 more)"}));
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
        "   2: 0100007F:C6D4 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 3\n"
        // 40002's program has closed it: no inode, and uid 0 whoever it was.
        "   3: 0100007F:9C42 0100007F:C6D4 05 00000000:00000000 00:00000000 00000000     0        0 0\n";
    const quint32 lo = 0x7F000001;
    EXPECT_EQ(peer_uid_from_table(table, lo, 50900, lo, 40000), std::optional<uid_t>(1234));
    EXPECT_EQ(peer_uid_from_table(table, lo, 50900, lo, 40001), std::nullopt);
    EXPECT_EQ(peer_uid_from_table(table, lo, 50900, lo, 40002), std::nullopt);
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
        EXPECT_EQ(e.text, "Control");
    }
    // No line end: the message ends after a short silence.
    ASSERT_EQ(write(c, "/cmd x", 6), 6);
    {
        ShellEvent e = NextEvent();
        EXPECT_EQ(e.data, "/cmd x");
        // A burst of messages prints "Control" once, then how many more came.
        EXPECT_EQ(e.text, "");
    }
    EXPECT_EQ(NextEvent().text, "Control (1 more)");
    close(c);
}

TEST_F(ServerWorker, AWebRequestSplitOverReadsIsRefusedAndOtherSplitStartsPass) {
    auto s = Start(DataPortKind, 1);
    const int barrier = ConnectTo(s->port, [] { usleep(10000); });
    ASSERT_GE(barrier, 0);
    NextEvent();  // connected
    // Every data event up to the barrier's next byte; the others are kept.
    QList<QByteArray> others;
    auto through_barrier = [&] {
        ASSERT_EQ(write(barrier, "x", 1), 1);
        for (;;) {
            const ShellEvent e = NextEvent();
            if (e.code != EventServerData) continue;
            if (e.data == "x") return;
            others.append(e.data);
        }
    };
    const struct {
        const char* first;
        const char* rest;
        bool refused;
    } cases[] = {
        {"GE", "T / HTTP/1.1\r\nHost: x\r\n\r\n", true},
        {"Ho", "st: 127.0.0.1\r\n", true},
        {"G", "OTO 10\r", false},
    };
    for (const auto& c : cases) {
        const int client = ConnectTo(s->port, [] { usleep(10000); });
        ASSERT_GE(client, 0);
        ASSERT_EQ(write(client, c.first, strlen(c.first)), static_cast<ssize_t>(strlen(c.first)));
        // The server has read the first piece alone once the barrier's byte came.
        through_barrier();
        ASSERT_EQ(write(client, c.rest, strlen(c.rest)), static_cast<ssize_t>(strlen(c.rest)));
        if (c.refused) {
            EXPECT_EQ(ReadUpTo(client, 1), QByteArray()) << c.first;  // closed
        }
        through_barrier();
        close(client);
    }
    through_barrier();  // what a read together with the barrier's byte gave
    EXPECT_EQ(others, QList<QByteArray>{"GOTO 10\r"});
    close(barrier);
}

// A client of another user that connects, sends and is gone before the
// server takes the connection (reset, or closed) leaves no owner in the
// kernel's table; its bytes must not reach the board.
TEST_F(ServerWorker, AConnectionWhoseOwnerCannotBeToldIsRefused) {
    if (getuid() != 0) GTEST_SKIP() << "a client of another user needs a start as root";
    auto s = Start(DataPortKind, 1);
    const int own = ConnectTo(s->port, [] { usleep(10000); });
    ASSERT_GE(own, 0);
    NextEvent();  // connected
    ASSERT_EQ(write(own, "hold", 4), 4);
    ShellEvent held = NextEvent();  // the worker waits until this event is gone
    ASSERT_EQ(held.data, "hold");
    for (const bool reset : {true, false}) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(4);
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a {};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(s->port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(5);
            const char kill[] = "KILL \"*.BAS\"\r";
            if (write(fd, kill, sizeof kill - 1) != sizeof kill - 1) _exit(6);
            if (reset) {
                const linger now {1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
            }
            close(fd);
            _exit(0);
        }
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    held = ShellEvent();  // the worker goes on and finds both connections
    ASSERT_EQ(write(own, "after", 5), 5);
    QStringList lines;
    for (;;) {
        const ShellEvent e = NextEvent();
        if (e.code == EventServerData) {
            EXPECT_EQ(e.data, "after");
            break;
        }
        lines.append(e.text);
    }
    const QString refused = QStringLiteral("\x1b[0mData: a connection whose owner could not be told was refused");
    EXPECT_EQ(lines, QStringList{refused});
    // The second refusal of the burst is counted.
    EXPECT_EQ(NextEvent().text, refused + " (1 more)");
    close(own);
}

// The threads of this process, by their kernel ids.
std::set<int> Tasks() {
    std::set<int> ids;
    for (const QString& name : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) ids.insert(name.toInt());
    return ids;
}

// The poll(2) a thread sleeps in, as the kernel shows it: the descriptor
// count and the time-out in milliseconds (-1: none). Nothing while the
// thread is elsewhere, or when the kernel does not tell.
struct PollWait {
    int nfds = 0;
    int timeout_ms = 0;
};
std::optional<PollWait> PollOf(int tid) {
    QFile f(QStringLiteral("/proc/self/task/%1/syscall").arg(tid));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QList<QByteArray> a = f.readAll().trimmed().split(' ');
    if (a.size() < 4) return std::nullopt;
    bool ok = false;
    const long nr = a[0].toLong(&ok);
    if (!ok) return std::nullopt;
    const int nfds = static_cast<int>(a[2].toULongLong(nullptr, 16));
#ifdef SYS_poll
    if (nr == SYS_poll) return PollWait{nfds, static_cast<int>(static_cast<uint32_t>(a[3].toULongLong(nullptr, 16)))};
#endif
    // ppoll: no time-out is a null pointer; any other is taken as a deadline.
    if (nr == SYS_ppoll) return PollWait{nfds, a[3].toULongLong(nullptr, 16) == 0 ? -1 : 1};
    return std::nullopt;
}

// Waits (generous bound) until the thread sleeps in poll(2), and says how;
// with `endless`, until it sleeps there without a time-out.
std::optional<PollWait> NextPollOf(int tid, bool endless = false) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        const std::optional<PollWait> p = PollOf(tid);
        if (p && (!endless || p->timeout_ms == -1)) return p;
        usleep(1000);
    }
    return std::nullopt;
}

TEST_F(ServerWorker, AnIdleServerSleepsUntilASocketOrTheStopWakesIt) {
    if (!QFile(QStringLiteral("/proc/self/task/%1/syscall").arg(gettid())).open(QIODevice::ReadOnly))
        GTEST_SKIP() << "the kernel does not show what a thread waits in";
    // ThreadSanitizer starts a helper thread of its own with a process's
    // first thread: one started and ended here keeps it out of the count.
    std::thread([] {}).join();
    const std::set<int> before = Tasks();
    auto s = Start(ControlPortKind);
    std::vector<int> started;
    for (int id : Tasks())
        if (!before.count(id)) started.push_back(id);
    ASSERT_EQ(started.size(), 1u);
    const int tid = started[0];

    // Listening, nobody connected: no time-out, the socket or the stop wakes it.
    std::optional<PollWait> wait = NextPollOf(tid);
    ASSERT_TRUE(wait);
    EXPECT_EQ(wait->timeout_ms, -1);
    // A connection wakes it and is answered.
    const int c = ConnectTo(s->port, [] { usleep(10000); });
    ASSERT_GE(c, 0);
    EXPECT_EQ(NextEvent().text, "\x1b[0mconnected- 127.0.0.1");
    EXPECT_EQ(ReadUpTo(c, 17), "Welcome to VELK\r\n");
    // A message still open waits for its silence: then the sleep has an end.
    ASSERT_EQ(write(c, "/cmd x", 6), 6);
    EXPECT_EQ(NextEvent().data, "/cmd x");
    // Nothing pending again: back to sleeping without a time-out.
    wait = NextPollOf(tid, true);
    ASSERT_TRUE(wait);
    EXPECT_EQ(wait->nfds, 3);  // the listener, the client and the stop request
    // The stop request alone ends it.
    RequestPortServerStop(s);
    EXPECT_TRUE(thread_wait(s->thread, 30000));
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
    // Why, and which setting to change.
    EXPECT_EQ(NextEvent().text, "Control server on port " + QString::number(taken.port()) +
                                    " failed: Address already in use (another program may use the port; with VELK "
                                    "closed, set \"IP control port\" in VELK.inf to a free port above 1023)");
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
