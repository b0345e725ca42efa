#include "shell/link_gui.h"

#include <QStringList>

#include <memory>

#include "link/app_link.h"
#include "link/connect.h"
#include "link/link.h"
#include "link/link_ids.h"
#include "platform/device_watch.h"
#include "platform/gui/controls.h"
#include "platform/gui/timers.h"
#include "platform/jobs.h"
#include "shell/debug_log.h"
#include "shell/device_spec_gui.h"
#include "shell/main_window.h"
#include "shell/main_window_ids.h"
#include "shell/settings.h"
#include "shell/shell_ids.h"
#include "terminal/terminal.h"

namespace {
std::unique_ptr<DeviceWatcher> g_watcher;

void SelectItem(int control, const QString& text) {
    // Selecting a text that is not an item selects nothing.
    const int index = static_cast<int>(control_items(control).indexOf(text));
    control_set_state(control, index < 0 ? -1 : index);
}

void FillHooks(Link& link) {
    LinkHooks& h = link.hooks;
    h.WriteToTerminal = [](const QString& t) { WriteToTerminal(t); };
    h.PrintTerminalLine = [](const QString& t) { PrintTerminalLine(t); };
    h.AppendDebugLog = [](const QString& t) { AppendDebugLog(t); };
    h.XmodemThreadRunning = [] {
        return JobRunning(Jobs().XmodemUploadJob) || JobRunning(Jobs().XmodemDownloadJob);
    };
    h.ApplyDeviceSpec = [] { ApplyDeviceSpecLine(control_get_text(ControlDeviceSpec), false); };
    h.DeviceSpecText = [] { return control_get_text(ControlDeviceSpec); };
    h.IpAddressText = [] { return control_get_text(ControlIpAddress); };
    h.ArmTelnetWindow = [] { timer_add(WindowMain, TimerTelnetWindow, TelnetWindowMs); };
    h.ShowConnectionState = [](int state) {
        MainState().Connected = AppLink().Connected.load();
        ColourConnectionRow();
        if (state != LinkUiFailed) ShowConnectButtons();
    };
    h.RecentTcpipChanged = [](const QStringList& list) {
        control_clear_items(ControlIpAddress);
        for (const QString& a : list) control_add_item(ControlIpAddress, a);
        if (!list.isEmpty()) control_set_text(ControlIpAddress, list.first());
        AppSettings().RecentTcpip = list;
    };
    // The port box is editable (a device path can be typed), so it shows the
    // chosen port even when the list does not hold it; "not set" shows empty.
    h.PortListChanged = [](const QStringList& items, const QString& selection) {
        control_clear_items(ControlSerialPort);
        for (const QString& i : items) control_add_item(ControlSerialPort, i);
        control_set_text(ControlSerialPort, PortIsNotSet(selection) ? QString() : selection);
    };
    h.PortSpeedChanged = [](const QString& port, const QString& speed) {
        SelectItem(ControlBaud, speed);
        control_set_text(ControlSerialPort, PortIsNotSet(port) ? QString() : port);
    };
    h.MouseReportingOff = [] { Terminal().MouseReportingOn = 0; };
}
}  // namespace

void LinkLoadSettings() {
    const Settings& s = AppSettings();
    Link& link = AppLink();
    LinkConfig& c = link.config;
    c.Comport = s.Comport;
    c.SerialSpeed = s.SerialSpeed;
    c.TcpipAddress = s.TcpipAddress;
    c.TcpipPort = s.TcpipPort;
    c.PicoPort = s.PicoPort;
    c.UseCh340Fix = s.UseCh340Fix != 0;
    c.ReconnectDelay = s.ReconnectDelay;
    c.AdviseAllPortChanges = s.AdviseAllPortChanges != 0;
    link.LineDelay = s.LineDelay;
    link.Attiny85CharDelay = s.Attiny85CharDelay;
    link.DebugMode = s.DebugMode;
    link.LinkIsTcp = s.LinkIsTcp;
    link.VtMode = s.VtMode;
    link.RecentTcpip = s.RecentTcpip;
    LinkSetTxLineEnding(link, s.TxLineEnding.toLatin1());
}

void LinkStoreSettings() {
    Settings& s = AppSettings();
    const Link& link = AppLink();
    s.Comport = link.config.Comport;
    s.SerialSpeed = link.config.SerialSpeed;
    s.TcpipAddress = link.config.TcpipAddress;
    s.TcpipPort = link.config.TcpipPort;
    s.PicoPort = link.config.PicoPort;
    s.LinkIsTcp = link.LinkIsTcp;
    s.RecentTcpip = link.RecentTcpip;
    if (!link.ManualSetting.isEmpty()) s.ManualSetting = link.ManualSetting;
}

void LinkStartup() {
    Link& link = AppLink();
    const Settings& s = AppSettings();
    LinkInit(link, s.CommsBufferSize);
    FillHooks(link);
    LinkLoadSettings();
    LinkSetDeviceFamily(link, control_get_text(ControlDeviceType));
    control_clear_items(ControlIpAddress);
    for (const QString& a : link.RecentTcpip) control_add_item(ControlIpAddress, a);
    RefreshPortList(link);
    g_watcher = std::make_unique<DeviceWatcher>();
    g_watcher->watched_paths = [] { return LinkWatchedPaths(AppLink()); };
    g_watcher->report = [](const DeviceChange& change) {
        LinkLoadSettings();
        LinkDeviceChanged(AppLink(), change);
        LinkStoreSettings();
    };
    device_watch_start(*g_watcher);
}

void LinkShutdown() {
    if (g_watcher) device_watch_stop(*g_watcher);
    g_watcher.reset();
}

void GuiConnect() {
    LinkLoadSettings();
    Connect(AppLink());
    LinkStoreSettings();
}

void GuiDisconnect() {
    Disconnect(AppLink());
    LinkStoreSettings();
}

void OnPortChosen() {
    Settings& s = AppSettings();
    // The port name keeps its case; "TCPIP" is recognised in any case.
    s.Comport = control_get_text(ControlSerialPort).trimmed();
    if (s.Comport.isEmpty()) s.Comport = QLatin1String(PortNotSet);
    const bool tcp = s.Comport.compare(QLatin1String(PortTcpip), Qt::CaseInsensitive) == 0;
    control_show(ControlIpAddress, tcp);
    control_show(ControlBaud, !tcp);
    s.LinkIsTcp = tcp ? 1 : 0;
    LinkLoadSettings();
    RebuildDeviceSpecFromControls();
}

void OnSpeedChosen() {
    AppSettings().SerialSpeed = control_get_text(ControlBaud);
    LinkLoadSettings();
    RebuildDeviceSpecFromControls();
}
