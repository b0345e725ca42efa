// The link's hooks: what the link needs from the terminal, the debug log,
// the jobs and the main window's controls.
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "filemanager/file_manager.h"
#include "filemanager/flash_store.h"
#include "link/connect.h"
#include "link/link_ids.h"
#include "link/pump.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/gui/controls.h"
#include "platform/gui/timers.h"
#include "platform/jobs.h"
#include "platform/threads.h"
#include "shell/debug_log.h"
#include "shell/device_spec_gui.h"
#include "shell/link_gui.h"
#include "shell/main_window.h"
#include "shell/main_window_ids.h"
#include "shell/settings.h"
#include "shell/shell_ids.h"
#include "shell/terminal_text_actions.h"
#include "terminal/terminal.h"
#include "terminal/terminal_text.h"

namespace {
// The link's steps waiting out their pause, by when they are due.
std::multimap<int64_t, std::function<void()>>& LaterSteps() {
    static std::multimap<int64_t, std::function<void()>> steps;
    return steps;
}

// One timer for the step due first.
void ArmLaterTimer() {
    if (LaterSteps().empty()) {
        timer_remove(WindowMain, TimerLinkStep);
        return;
    }
    const int64_t wait = LaterSteps().begin()->first - clock_ms();
    timer_add(WindowMain, TimerLinkStep, static_cast<int>(std::clamp<int64_t>(wait, 1, INT32_MAX)));
}
}  // namespace

void LinkStepsDue() {
    std::vector<std::function<void()>> due;
    auto& steps = LaterSteps();
    for (const int64_t now = clock_ms(); !steps.empty() && steps.begin()->first <= now;) {
        due.push_back(std::move(steps.begin()->second));
        steps.erase(steps.begin());
    }
    ArmLaterTimer();
    for (auto& step : due) step();
}

namespace {
// While the line is quiet the pump does not tick: it waits for the link's
// descriptor to turn readable (bytes, or a hang-up) or for WakePump. An
// idle connected VELK then costs nothing between the board's bytes.
int g_pump_watch_fd = -1;
int g_quiet_ticks = 0;

void StopPumpWatch() {
    if (g_pump_watch_fd >= 0) fd_watch_remove(g_pump_watch_fd);
    g_pump_watch_fd = -1;
    g_quiet_ticks = 0;
}

void ArmPumpTimer() {
    if (!timer_armed(WindowMain, TimerReceivePump))
        timer_add(WindowMain, TimerReceivePump, AppSettings().SerialPollingInterval);
}
}  // namespace

void StartReceivePump() {
    StopPumpWatch();
    ArmPumpTimer();
}

bool ReceivePumpNeeded() { return !PumpIdle(AppLink()) || Terminal().ListingToEditorState != 0; }

bool ReceivePumpWaiting() { return g_pump_watch_fd >= 0; }

void AfterReceivePumpTick() {
    if (!ReceivePumpNeeded()) {
        // No link and nothing left: no ticks until a link opens again.
        StopPumpWatch();
        timer_remove(WindowMain, TimerReceivePump);
        return;
    }
    if (!PumpQuiet(AppLink()) || Terminal().ListingToEditorState != 0) {
        StartReceivePump();
        return;
    }
    if (g_pump_watch_fd >= 0) return;  // a tick WakePump asked for; still waiting
    // A few empty ticks first: a reply in pieces keeps the pump's pace.
    g_quiet_ticks = std::min(g_quiet_ticks + 1, PumpQuietTicks);
    const int fd = g_quiet_ticks < PumpQuietTicks ? -1 : LinkReadDescriptor(AppLink());
    if (fd < 0) {  // not yet, or nothing to wait on: keep ticking
        ArmPumpTimer();
        return;
    }
    timer_remove(WindowMain, TimerReceivePump);
    g_pump_watch_fd = fd;
    // The first bytes are read at once; the timer paces the rest.
    fd_watch_add(fd, false, [] {
        StartReceivePump();
        event_queue().post_tick(WindowMain, TimerReceivePump);
    });
}

void FillLinkHooks(Link& link) {
    LinkHooks& h = link.hooks;
    h.WriteToTerminal = [](const QString& t) { WriteToTerminal(t); };
    h.PrintTerminalLine = [](const QString& t) { PrintTerminalLine(t); };
    h.AppendDebugLog = [](const QString& t) { AppendDebugLog(t); };
    h.ApplyDeviceSpec = [] { ApplyDeviceSpecLine(control_get_text(ControlDeviceSpec), false); };
    h.DeviceSpecText = [] { return control_get_text(ControlDeviceSpec); };
    h.IpAddressText = [] { return control_get_text(ControlIpAddress); };
    h.ArmTelnetWindow = [] { timer_add(WindowMain, TimerTelnetWindow, TelnetWindowMs); };
    h.LinkOpened = [] { StartReceivePump(); };
    h.TransportClosing = [] {
        if (g_pump_watch_fd < 0) return;
        StartReceivePump();
    };
    h.WakePump = [] { event_queue().post_tick(WindowMain, TimerReceivePump); };
    h.ShowConnectionState = [](int state) {
        // A store picked from a board that is gone would go to the next one.
        if (state == LinkUiDisconnected) CancelFlashStore();
        MainState().Connected = AppLink().Connected.load();
        ColourConnectionRow();
        if (state != LinkUiFailed) ShowConnectButtons();
        // The device watcher looks at the new port at once: a board that is
        // unplugged before its next look is still seen going, and coming back.
        if (state == LinkUiConnected) event_queue().post_tick(WindowMain, TimerDeviceWatch);
    };
    // The file manager's window covers the terminal that says so.
    h.LinkChanged = [](const QString& text) { ShowFileManagerOutcome(text); };
    h.RunLater = [](int ms, std::function<void()> step) {
        LaterSteps().emplace(clock_ms() + std::max(ms, 0), std::move(step));
        ArmLaterTimer();
    };
    h.RunInWorker = [](std::function<void()> work, std::function<void()> done) {
        thread_create([work = std::move(work), done = std::move(done)] {
            work();
            PostGuiCall(done);
        });
    };
    h.RecentTcpipChanged = [](const QStringList& list) {
        control_clear_items(ControlIpAddress);
        for (const QString& a : list) control_add_item(ControlIpAddress, a);
        if (!list.isEmpty()) control_set_text(ControlIpAddress, list.first());
    };
    // The port box is editable (a device path can be typed), so it shows the
    // chosen port even when the list does not hold it; "not set" shows empty.
    h.PortListChanged = [](const QStringList& items, const QString& selection) {
        control_clear_items(ControlSerialPort);
        for (const QString& i : items) control_add_item(ControlSerialPort, i);
        control_set_text(ControlSerialPort, PortIsNotSet(selection) ? QString() : selection);
    };
    h.PortSpeedChanged = [](const QString& port, const QString& speed) {
        ShowSerialSpeed(speed);
        control_set_text(ControlSerialPort, PortIsNotSet(port) ? QString() : port);
    };
    h.ShowMonitorBytes = [](const char* bytes, int count) {
        ShowMonitorBytes(Terminal(), bytes, count, AppSettings().Chr0AsSpace != 0);
    };
    h.ShowHexMonitorBytes = [](const char* bytes, int count) { ShowHexMonitorBytes(Terminal(), bytes, count); };
    h.ListingHandOver = [] { ListingHandOverStep(); };
    h.MouseReportingOff = [] { Terminal().MouseReportingOn = 0; };
}
