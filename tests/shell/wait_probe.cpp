// The wait probe: the program's own record of its longest handler, a second
// start of the real program handing a file over, and the user's Abort.
#include "wait_probe.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <cstdio>

#include <signal.h>
#include <sys/wait.h>

#include "filemanager/file_manager_ids.h"
#include "link/app_link.h"
#include "link/link.h"
#include "platform/events.h"
#include "platform/gui/controls.h"
#include "platform/gui/event_loop.h"
#include "platform/single_instance.h"
#include "program_harness.h"
#include "shell/app.h"
#include "shell/main_window_ids.h"
#include "shell/startup.h"

namespace {

constexpr int kBeginMs = 20000;       // the wait begins (a button and its first steps)
constexpr int kSecondStartMs = 20000;  // the second start's own limit is 5 s

// This process as the running VELK for other starts, in a runtime folder of
// its own (a test never touches the user's).
class RunningInstance {
public:
    RunningInstance() {
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
        name_ = single_instance_default_name();
        qputenv("XDG_RUNTIME_DIR", saved);
        ok_ = single_instance_start(name_, EncodeHandOver(QString()), HandOverReceived).role == InstanceRole::Primary;
    }
    ~RunningInstance() { single_instance_stop(); }
    bool ok() const { return ok_; }

    // `velk FILE` as the user starts it; the loop runs meanwhile. Its exit
    // status, or -1 when it did not end.
    int SecondStart(const QString& file) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", runtime_.path());
        env.insert("XDG_DATA_HOME", runtime_.path() + "/data");
        env.insert("XDG_RUNTIME_DIR", runtime_.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        const pid_t velk = SpawnProgram(QStringLiteral(VELK_PROGRAM), {file}, env);
        if (velk <= 0) return -1;
        int status = 0;
        const bool ended = ProgramRun::pump_until([&] { return waitpid(velk, &status, WNOHANG) == velk; }, kSecondStartMs);
        if (!ended) {
            kill(velk, SIGKILL);  // our own child, by its id
            waitpid(velk, &status, 0);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    QTemporaryDir runtime_;  // made 0700: a private runtime folder
    QString name_;
    bool ok_ = false;
};

void PressAbort() { ProgramRun::post(WindowFileManager, ControlAbortTransfer, NotifyClick); }

}  // namespace

bool CommandAnswered() {
    return SendCommand(AppLink(), QStringLiteral("PRINT 1234+4321\r"), WaitForPrompt).contains(QStringLiteral("5555"));
}

void ProbeWait(const WaitCase& c) {
    RunningInstance instance;
    ASSERT_TRUE(instance.ok()) << "cannot answer other starts";
    event_loop_reset_longest_handler();

    c.start();
    ASSERT_TRUE(ProgramRun::pump_until(c.waiting, kBeginMs)) << "the wait did not begin";

    // A missing program file: the hand-over is acknowledged and reported,
    // and nothing reaches the board.
    const QString file = QDir::tempPath() + QStringLiteral("/velk-probe-none/probe.bas");
    EXPECT_EQ(instance.SecondStart(file), 0) << "a second start during the wait was not acknowledged";
    EXPECT_TRUE(c.waiting()) << "the second start was acknowledged only after the wait";

    if (c.abortWhen) {
        ASSERT_TRUE(ProgramRun::pump_until(c.abortWhen, kBeginMs)) << "the wait never got there";
    }
    ASSERT_TRUE(c.waiting()) << "the wait ended before Abort";
    const qsizetype saidBefore = ProgramRun::terminal_text().count(c.abortedSays);
    QElapsedTimer aborted;
    aborted.start();
    if (c.abort) {
        c.abort();
    } else {
        PressAbort();
    }
    const bool ended = ProgramRun::pump_until([&] { return !c.waiting(); }, kBeginMs);
    std::printf("Abort ended the wait in %lld ms\n", static_cast<long long>(aborted.elapsed()));
    ASSERT_TRUE(ended) << "Abort did not end the wait";
    EXPECT_GT(ProgramRun::terminal_text().count(c.abortedSays), saidBefore)
        << "the wait did not end by Abort; the terminal ends:\n"
        << ProgramRun::terminal_text().right(1500).toStdString();
    // What the end left queued is handled before the window's record is read.
    ProgramRun::pump_until([] { return event_queue().size() == 0; });
    EXPECT_LT(event_loop_longest_handler_ms(), kProbeStandStillMs)
        << "the window stood still, in the handler of " << event_loop_longest_handler_event().toStdString();

    EXPECT_TRUE(c.linkWorks ? c.linkWorks() : CommandAnswered())
        << "the link does not work after the wait; the terminal ends:\n"
        << ProgramRun::terminal_text().right(1500).toStdString();
    EXPECT_TRUE(ProgramRun::terminal_text().contains(file)) << "the handed-over file was not reported";
}
