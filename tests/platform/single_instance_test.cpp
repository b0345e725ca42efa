// Hand-over between real processes: a probe plays the running VELK, the real
// program is started a second time.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QThread>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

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
    e.start(running, INSTANCE_PROBE, {e.name, "2"});
    ASSERT_EQ(read_line(running), "primary");

    // Unquoted words are joined by single blanks into one path.
    QProcess second;
    e.start(second, VELK_PROGRAM, {"/tmp/My", "Files/a.bas"});
    ASSERT_TRUE(second.waitForFinished(5000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(read_line(running), "got:[/tmp/My Files/a.bas]");

    // No argument: an empty text; the running one only comes to the front.
    QProcess third;
    e.start(third, VELK_PROGRAM, {});
    ASSERT_TRUE(third.waitForFinished(5000));
    EXPECT_EQ(third.exitCode(), 0);
    EXPECT_EQ(read_line(running), "got:[]");
    EXPECT_TRUE(running.waitForFinished(5000));

    // The second start never wrote a settings file.
    EXPECT_FALSE(QDir(e.home.path() + "/data/Tarvex5").exists("VELK.inf"));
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
    const QString inf = e.home.path() + "/data/Tarvex5/VELK.inf";
    EXPECT_FALSE(QFile::exists(inf));  // only the running one writes it, at its end

    first.terminate();  // SIGTERM: a close request, so the settings are written
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_TRUE(QFile::exists(inf));
}
