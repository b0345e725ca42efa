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
        {"--version", 0, "velk V" VELK_TEST_VERSION " (build date " VELK_TEST_BUILD_DATE ")\n"},
        {"--bogus", 2, "velk: unknown option --bogus"},
    };
    for (const auto& c : cases) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.dir.path());
        env.insert("XDG_DATA_HOME", home.dir.path() + "/data");
        env.insert("XDG_RUNTIME_DIR", home.dir.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess velk;
        velk.setProcessEnvironment(env);
        velk.start(VELK_PROGRAM, {c.option});
        ASSERT_TRUE(velk.waitForFinished(20000)) << c.option;
        EXPECT_EQ(velk.exitCode(), c.exit_code) << c.option;
        const QByteArray out = c.exit_code == 0 ? velk.readAllStandardOutput() : velk.readAllStandardError();
        EXPECT_TRUE(out.startsWith(c.out)) << c.option << ": " << out.toStdString();
    }
    // No window ran: none listened for other starts, none wrote the settings.
    EXPECT_FALSE(QFileInfo::exists(home.dir.path() + "/velk-control-centre"));
    EXPECT_EQ(home.settings(), before);
}
