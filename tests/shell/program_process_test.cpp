// The real program as a user starts it: a fresh home, no board, a settings
// file with only the server ports; each run ends with SIGTERM, the desktop's close request.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

#include "private_ports.h"

namespace {
struct Home {
    QTemporaryDir dir;  // made 0700, so it also serves as the runtime folder
    QString inf() const { return dir.path() + "/data/Tarvex5/VELK.inf"; }

    // Starts VELK, waits until it listens for other starts (its start-up is
    // then under way and a close request is queued), asks it to close.
    void run_once() {
        ASSERT_TRUE(velk_test::EnsurePrivatePortsInf(inf().toStdString()));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", dir.path());
        env.insert("XDG_DATA_HOME", dir.path() + "/data");
        env.insert("XDG_RUNTIME_DIR", dir.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess velk;
        velk.setProcessEnvironment(env);
        velk.start(VELK_PROGRAM, {});
        ASSERT_TRUE(velk.waitForStarted(10000));
        const QString socket = dir.path() + "/velk-control-centre";
        for (int i = 0; i < 400 && !QFileInfo(socket).exists(); ++i) QThread::msleep(25);
        ASSERT_TRUE(QFileInfo(socket).exists());
        ::kill(static_cast<pid_t>(velk.processId()), SIGTERM);
        ASSERT_TRUE(velk.waitForFinished(20000));
        EXPECT_EQ(velk.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(velk.exitCode(), 0);
    }
    QByteArray settings() const {
        QFile f(inf());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};
}  // namespace

TEST(RealProgram, TwoRunsLeaveTheSettingsFileUnchanged) {
    Home home;
    home.run_once();
    const QByteArray first = home.settings();
    ASSERT_FALSE(first.isEmpty());
    home.run_once();
    EXPECT_EQ(home.settings().toStdString(), first.toStdString());

    // No device-specification line holds a port or address word without a value.
    static const QRegularExpression empty_word(R"((port|ip)\\(:|\s|$))");
    for (const QByteArray& line : first.split('\n'))
        EXPECT_FALSE(QString::fromUtf8(line).contains(empty_word)) << line.toStdString();
}

// -h and -v as --help and --version, with a display and without one, and
// beside a running VELK, which is handed nothing; a file handed over after
// them still reaches it.
TEST(RealProgram, HelpAndVersionPrintAndEndWithoutAWindow) {
    Home home;
    ASSERT_TRUE(velk_test::EnsurePrivatePortsInf(home.inf().toStdString()));
    const QByteArray before = home.settings();
    const struct {
        const char* option;
        int exit_code;
        const char* out;  // the start of what it prints, on stdout for 0 and stderr otherwise
    } cases[] = {
        {"--help", 0, "Usage: velk [FILE]\n"},
        {"-h", 0, "Usage: velk [FILE]\n"},
        {"--version", 0, "velk V" VELK_TEST_VERSION " (build date " VELK_TEST_BUILD_DATE ")\n"},
        {"-v", 0, "velk V" VELK_TEST_VERSION " (build date " VELK_TEST_BUILD_DATE ")\n"},
        {"--bogus", 2, "velk: unknown option --bogus"},
        {"-x", 2, "velk: unknown option -x"},
    };
    auto env = [&](bool display) {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("HOME", home.dir.path());
        e.insert("XDG_DATA_HOME", home.dir.path() + "/data");
        e.insert("XDG_RUNTIME_DIR", home.dir.path());
        if (display) {
            e.insert("QT_QPA_PLATFORM", "offscreen");
        } else {
            for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) e.remove(name);
        }
        return e;
    };
    auto check_all = [&](const char* where, bool display) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(where) + " " + c.option);
            QProcess velk;
            velk.setProcessEnvironment(env(display));
            velk.start(VELK_PROGRAM, {c.option});
            ASSERT_TRUE(velk.waitForFinished(20000));
            EXPECT_EQ(velk.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(velk.exitCode(), c.exit_code);
            const QByteArray out = c.exit_code == 0 ? velk.readAllStandardOutput() : velk.readAllStandardError();
            EXPECT_TRUE(out.startsWith(c.out)) << out.toStdString();
        }
    };
    check_all("with a display", true);
    check_all("without a display", false);
    // No window ran: none listened for other starts, none wrote the settings.
    const QString socket = home.dir.path() + "/velk-control-centre";
    EXPECT_FALSE(QFileInfo::exists(socket));
    EXPECT_EQ(home.settings(), before);

    QProcess running;
    running.setProcessEnvironment(env(true));
    running.start(VELK_PROGRAM, {});
    ASSERT_TRUE(running.waitForStarted(10000));
    for (int i = 0; i < 400 && !QFileInfo(socket).exists(); ++i) QThread::msleep(25);
    ASSERT_TRUE(QFileInfo(socket).exists());
    check_all("beside a running VELK", false);
    EXPECT_EQ(running.state(), QProcess::Running);
    // A second start with a file hands it over and ends once it was taken.
    QProcess second;
    second.setProcessEnvironment(env(false));
    second.start(VELK_PROGRAM, {home.dir.path() + "/prog.bas"});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(running.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(running.processId()), SIGTERM);
    ASSERT_TRUE(running.waitForFinished(20000));
    EXPECT_EQ(running.exitCode(), 0) << running.readAllStandardError().toStdString();
}
