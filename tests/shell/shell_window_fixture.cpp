/*
 * Prepares each shell window test in a known state and gives it ways to let Qt's loop run. SetUp
 * creates the one QApplication if none exists yet, then resets the event loop and timers, switches
 * to scripted dialogs, and puts default settings, main window state and hooks in place. It also
 * installs a handler that records every event in `seen` before routing it as the main loop does.
 * TearDown stops timers, closes windows and clears the registry, so the next test starts empty.
 */
#include "shell_window_fixture.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include "platform/gui/dialogs.h"
#include "platform/gui/event_loop.h"
#include "platform/gui/registry.h"
#include "platform/gui/timers.h"
#include "platform/gui/windows.h"
#include "shell/help_viewer.h"
#include "shell/main_window.h"
#include "shell/notice.h"
#include "shell/settings.h"
#include "shell/shell_ids.h"
#include "shell/syntax_hints.h"

// Main window moves and resizes redo the layout, and a timer tick counts only when it comes from
// the notice-close timer; the other windows get their events whole; events for any other window
// are dropped.
void RouteShellWindowEvent(const ShellEvent& e) {
    switch (e.window) {
    case WindowMain:
        if (e.code == EventWindowMoved || e.code == EventWindowSized) LayoutMainWindow();
        if (e.code == EventTimerTick && e.object == TimerNoticeClose) OnNoticeTimer();
        break;
    case WindowNotice: OnNoticeEvent(e); break;
    case WindowHelp: OnHelpWindowEvent(e); break;
    case WindowSyntaxHint: OnHintWindowEvent(e); break;
    default: break;
    }
}

void ShellWindowTest::SetUp() {
    static int argc = 1;
    static char name[] = "shell_window_tests";
    static char* argv[] = {name, nullptr};
    // argc and argv are static because QApplication keeps references to them after this call; only
    // one QApplication may exist per process, so later tests reuse the first.
    if (!QApplication::instance()) new QApplication(argc, argv);
    event_loop_reset();
    timer_remove_all();
    dialogs_use_scripted();
    AppSettings() = Settings{};
    LoadSettings(AppSettings(), QStringLiteral("/nonexistent-velk-test/VELK.inf"), {QRect(0, 0, 1920, 1080)});
    MainState() = MainWindowState{};
    MainHooks() = MainWindowHooks{};
    // Fixes the terminal canvas at kTestTerminalSize (812x644), so layout results do not depend on
    // a real terminal.
    MainHooks().TerminalPixelSize = [] { return kTestTerminalSize; };
    seen.clear();
    event_loop_install([this](const ShellEvent& e) {
        seen.push_back(e);
        RouteShellWindowEvent(e);
    });
}

void ShellWindowTest::TearDown() {
    timer_remove_all();
    window_close(-1);
    // Destroys the objects that deleteLater queued for the windows just closed, before the next
    // test builds new ones.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    event_loop_reset();
    registry_clear();
}

bool ShellWindowTest::spin_until(const std::function<bool()>& done, int limit_ms) {
    // Returns at once when the condition already holds; otherwise done() is polled every 2 ms, and
    // the limit timer ends the loop when it never holds.
    if (done()) return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done()) loop.quit();
    });
    poll.start(2);
    QTimer::singleShot(limit_ms, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

void ShellWindowTest::spin_for(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
