// Hand-over between real processes: a probe plays the running VELK, the real
// program is started a second time.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QThread>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/single_instance.h"
#include "private_ports.h"

namespace {
struct Env {
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString name;
    Env() {
        env.insert("HOME", home.path());
        env.insert("XDG_DATA_HOME", home.path() + "/data");
        env.insert("XDG_RUNTIME_DIR", home.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        name = home.path() + "/velk-control-centre";
        velk_test::EnsurePrivatePortsInf(inf().toStdString());
    }
    QString inf() const { return home.path() + "/data/Tarvex5/VELK.inf"; }
    // Whether a VELK wrote its settings file (the test's own holds only ports).
    bool velk_wrote_settings() const {
        QFile f(inf());
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("[Info]");
    }
    void start(QProcess& p, const QString& program, const QStringList& args) {
        p.setProcessEnvironment(env);
        p.start(program, args);
        ASSERT_TRUE(p.waitForStarted(5000));
    }
};

QString read_line(QProcess& p, int ms = 5000) {
    if (!p.canReadLine()) p.waitForReadyRead(ms);
    while (!p.canReadLine() && p.waitForReadyRead(ms)) {
    }
    return QString::fromUtf8(p.readLine()).trimmed();
}
}  // namespace

TEST(SingleInstance, SecondStartHandsItsJoinedPathToTheRunningOne) {
    Env e;
    QProcess running;
    e.start(running, INSTANCE_PROBE, {e.name, "3"});
    ASSERT_EQ(read_line(running), "primary");

    // Unquoted words are joined by single blanks into one path.
    QProcess second;
    e.start(second, VELK_PROGRAM, {"/tmp/My", "Files/a.bas"});
    ASSERT_TRUE(second.waitForFinished(5000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(read_line(running), "got:[/tmp/My Files/a.bas]");

    // A relative path from another folder arrives absolute.
    QTemporaryDir elsewhere;
    QProcess fourth;
    fourth.setWorkingDirectory(elsewhere.path());
    e.start(fourth, VELK_PROGRAM, {"progs/prog.bas"});
    ASSERT_TRUE(fourth.waitForFinished(5000));
    EXPECT_EQ(fourth.exitCode(), 0);
    EXPECT_EQ(read_line(running), "got:[" + elsewhere.path() + "/progs/prog.bas]");

    // No argument: an empty text; the running one only comes to the front.
    QProcess third;
    e.start(third, VELK_PROGRAM, {});
    ASSERT_TRUE(third.waitForFinished(5000));
    EXPECT_EQ(third.exitCode(), 0);
    EXPECT_EQ(read_line(running), "got:[]");
    EXPECT_TRUE(running.waitForFinished(5000));

    // The second start never wrote a settings file.
    EXPECT_FALSE(e.velk_wrote_settings());
}

TEST(SingleInstance, RunningOneThatNeverAnswersMakesTheSecondFail) {
    Env e;
    QProcess running;
    e.start(running, INSTANCE_PROBE, {e.name, "1", "silent"});
    ASSERT_EQ(read_line(running), "primary");
    QProcess second;
    e.start(second, VELK_PROGRAM, {"a.bas"});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_FALSE(second.readAllStandardError().isEmpty());
    running.kill();
    running.waitForFinished();
}

TEST(SingleInstance, FirstStartBecomesTheRunningOne) {
    Env e;
    QProcess first;
    e.start(first, INSTANCE_PROBE, {e.name, "1"});
    EXPECT_EQ(read_line(first), "primary");
    QProcess probe;
    e.start(probe, INSTANCE_PROBE, {e.name, "1"});
    ASSERT_TRUE(probe.waitForFinished(5000));
    EXPECT_EQ(probe.exitCode(), 3);  // handed over, did not become primary
    EXPECT_EQ(read_line(first), "got:[probe]");
}

TEST(SingleInstance, TwoRealProgramsShareOneWindow) {
    Env e;
    QProcess first;
    e.start(first, VELK_PROGRAM, {});
    // The running one listens once its window is up.
    for (int i = 0; i < 100 && !QFile::exists(e.name); ++i) QThread::msleep(50);
    ASSERT_TRUE(QFile::exists(e.name));

    QProcess second;
    e.start(second, VELK_PROGRAM, {"/tmp/a.bas"});
    ASSERT_TRUE(second.waitForFinished(5000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_FALSE(e.velk_wrote_settings());  // only the running one writes it, at its end

    first.terminate();  // SIGTERM: a close request, so the settings are written
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_TRUE(e.velk_wrote_settings());
}

namespace {
// Sets an environment variable for one scope (an empty value unsets it).
struct ScopedEnv {
    QByteArray name, old;
    bool had;
    ScopedEnv(const char* n, const QByteArray& value) : name(n), old(qgetenv(n)), had(qEnvironmentVariableIsSet(n)) {
        if (value.isEmpty()) qunsetenv(n);
        else qputenv(n, value);
    }
    ~ScopedEnv() {
        if (had) qputenv(name.constData(), old);
        else qunsetenv(name.constData());
    }
};

mode_t mode_of(const QString& path) {
    struct stat st {};
    return lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}
}  // namespace

TEST(SingleInstance, SocketLivesInAFolderOnlyThisUserCanReach) {
    const QString own = QStringLiteral("tmp/velk-%1").arg(getuid());
    // Folders are made below the test's own folder.
    auto folder = [](const QString& path, mode_t mode) {
        QDir().mkpath(path);
        chmod(QFile::encodeName(path).constData(), mode);
    };
    struct Case {
        const char* name;
        const char* runtime;  // XDG_RUNTIME_DIR below the test folder ("" unset, "!" relative)
        std::function<void(const QString& base)> prepare;
        const char* socket_folder;  // below the test folder; "" refused
    };
    const Case cases[] = {
        {"private runtime folder", "run", [&](const QString& b) { folder(b + "/run", 0700); }, "run"},
        {"no runtime folder", "", {}, "tmp/velk-UID"},
        {"runtime folder open to others", "run", [&](const QString& b) { folder(b + "/run", 0755); }, "tmp/velk-UID"},
        {"relative runtime folder", "!", {}, "tmp/velk-UID"},
        {"missing runtime folder", "gone", {}, "tmp/velk-UID"},
        {"fallback already there and private", "", [&](const QString& b) { folder(b + "/" + own, 0700); },
         "tmp/velk-UID"},
        {"fallback open to others", "", [&](const QString& b) { folder(b + "/" + own, 0777); }, ""},
        {"fallback is a symlink", "",
         [&](const QString& b) {
             folder(b + "/elsewhere", 0700);
             QFile::link(b + "/elsewhere", b + "/" + own);
         },
         ""},
        {"fallback is a file", "",
         [&](const QString& b) {
             QFile f(b + "/" + own);
             f.open(QIODevice::WriteOnly);
         },
         ""},
        {"fallback of another user", "",
         [&](const QString& b) {
             folder(b + "/" + own, 0700);
             [[maybe_unused]] int r = chown(QFile::encodeName(b + "/" + own).constData(), 65534, 65534);
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (QByteArray(c.name) == "fallback of another user" && getuid() != 0) continue;  // needs chown
        QTemporaryDir dir;
        const QString base = dir.path();
        QDir().mkpath(base + "/tmp");
        if (c.prepare) c.prepare(base);
        const QByteArray runtime = QByteArray(c.runtime) == "!" ? QByteArray("relative/run")
                                   : *c.runtime           ? QFile::encodeName(base + "/" + c.runtime)
                                                          : QByteArray();
        ScopedEnv xdg("XDG_RUNTIME_DIR", runtime);
        ScopedEnv tmp("TMPDIR", QFile::encodeName(base + "/tmp"));
        QString error;
        const QString name = single_instance_default_name(&error);
        if (!*c.socket_folder) {
            EXPECT_TRUE(name.isEmpty()) << name.toStdString();
            EXPECT_FALSE(error.isEmpty());
            continue;
        }
        const QString folder = base + "/" + QString::fromLatin1(c.socket_folder).replace("UID", QString::number(getuid()));
        EXPECT_EQ(name, folder + "/velk-control-centre");
        EXPECT_TRUE(S_ISDIR(mode_of(folder)));
        EXPECT_EQ(mode_of(folder) & 077, 0u);
    }
}

namespace {
// A process of another user (nobody) at the other end of a local socket. It
// reports through a pipe: 'r' once it is ready, then how many bytes it got.
struct Stranger {
    pid_t pid = -1;
    int pipe_fd[2] = {-1, -1};

    // Listens at `path`, takes one connection and counts what arrives.
    void serve(const QString& path) {
        start([path = QFile::encodeName(path)](int out) {
            int s = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            strncpy(a.sun_path, path.constData(), sizeof a.sun_path - 1);
            if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 1) != 0) _exit(2);
            [[maybe_unused]] ssize_t w = write(out, "r", 1);
            int c = accept(s, nullptr, nullptr);
            report_count(c, out);
        });
    }
    // Connects to `path` and sends a hand-over of `text`.
    void send(const QString& path, const QByteArray& text) {
        QByteArray frame;
        const quint32 n = static_cast<quint32>(text.size());
        for (int i = 0; i < 4; ++i) frame.append(static_cast<char>((n >> (8 * i)) & 0xFF));
        frame += text;
        start([path = QFile::encodeName(path), frame](int out) {
            int s = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            strncpy(a.sun_path, path.constData(), sizeof a.sun_path - 1);
            if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                const char why[2] = {'c', static_cast<char>(errno)};
                [[maybe_unused]] ssize_t w = write(out, why, 2);
                _exit(3);
            }
            // The other end may already have hung up on it: no SIGPIPE.
            [[maybe_unused]] ssize_t w = ::send(s, frame.constData(), frame.size(), MSG_NOSIGNAL);
            [[maybe_unused]] ssize_t r = write(out, "r", 1);
            report_count(s, out);  // anything answered, until the other end hangs up
        });
    }
    static void report_count(int fd, int out) {
        char buf[256];
        unsigned char count = 0;
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) count = static_cast<unsigned char>(count + n);
        [[maybe_unused]] ssize_t w = write(out, &count, 1);
        _exit(0);
    }
    void start(std::function<void(int)> body) {
        ASSERT_EQ(pipe(pipe_fd), 0);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(pipe_fd[0]);
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(4);
            alarm(20);  // never outlives a failed test
            body(pipe_fd[1]);
            _exit(0);
        }
        close(pipe_fd[1]);
    }
    // The next byte it reports, or -1 after the time limit.
    int next(int limit_ms = 10000) {
        pollfd p{pipe_fd[0], POLLIN, 0};
        if (poll(&p, 1, limit_ms) != 1) return -1;
        unsigned char b = 0;
        return read(pipe_fd[0], &b, 1) == 1 ? b : -1;
    }
    ~Stranger() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (pipe_fd[0] >= 0) close(pipe_fd[0]);
    }
};

// A folder that the stranger may use too (the socket's own folder is not
// under test here).
QString shared_folder(const QTemporaryDir& dir) {
    chmod(QFile::encodeName(dir.path()), 0777);
    return dir.path();
}
}  // namespace

TEST(SingleInstance, APathIsNeverHandedToAnotherUsersSocket) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
    QTemporaryDir dir;
    const QString name = shared_folder(dir) + "/velk-control-centre";
    Stranger stranger;
    stranger.serve(name);
    ASSERT_EQ(stranger.next(), 'r');
    InstanceOutcome out = single_instance_hand_over(name, QByteArray("/home/me/secret.bas") + '\0', 2000);
    EXPECT_EQ(out.role, InstanceRole::Failed);
    EXPECT_TRUE(out.error.contains("another user")) << out.error.toStdString();
    EXPECT_EQ(stranger.next(), 0);  // it read nothing before the hang-up
}

TEST(SingleInstance, AHandOverFromAnotherUserIsDropped) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
    Env e;
    const QString name = shared_folder(e.home) + "/velk-control-centre";
    QProcess running;
    e.start(running, INSTANCE_PROBE, {name, "1"});
    ASSERT_EQ(read_line(running), "primary");
    chmod(QFile::encodeName(name), 0777);  // reachable, so only the peer check stands in the way
    Stranger stranger;
    stranger.send(name, QByteArray("/tmp/planted.bas") + '\0');
    ASSERT_EQ(stranger.next(), 'r');
    EXPECT_EQ(stranger.next(), 0);  // hung up on without an acknowledgement
    // The next hand-over, from this user, is the first one the running one takes.
    QProcess second;
    e.start(second, INSTANCE_PROBE, {name, "1"});
    ASSERT_TRUE(second.waitForFinished(5000));
    EXPECT_EQ(read_line(running), "got:[probe]");
}
