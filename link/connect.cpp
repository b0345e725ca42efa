#include "link/connect.h"

#include "link/link.h"
#include "platform/serial_port.h"
#include "platform/tcp_socket.h"
#include "platform/text_number.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace {

int number_of(const QString& text) {
    const int64_t v = text_to_number(text);
    return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

void print_line(Link& link, const QString& text) {
    if (link.hooks.PrintTerminalLine) link.hooks.PrintTerminalLine(text);
}

void show_state(Link& link, int state) {
    if (link.hooks.ShowConnectionState) link.hooks.ShowConnectionState(state);
}

void success_tail(Link& link) {
    link.ManualSetting = link.hooks.DeviceSpecText ? link.hooks.DeviceSpecText() : QString();
    link.Connected.store(1);
    link.endedByHangUp = false;
    link.pump.TelnetIn = {};
    link.TelnetCheckPending.store(1);
    if (link.hooks.ArmTelnetWindow) link.hooks.ArmTelnetWindow();
    show_state(link, LinkUiConnected);
}

void failure_tail(Link& link) {
    link.Connected.store(0);
    show_state(link, LinkUiFailed);
}

// A failed connect ends the automatic reconnect (LinkState 0) only when the
// user asked for it: a refresh or an upload that finds the board unplugged
// leaves it waiting for the port to come back.
void give_up_link_state(Link& link, bool byUser) {
    if (byUser || link.LinkState.load() != -1) link.LinkState.store(0);
}

void run_waiters(std::vector<ConnectDone>& waiters) {
    std::vector<ConnectDone> due;
    due.swap(waiters);
    for (ConnectDone& done : due)
        if (done) done();
}

}  // namespace

// One TCP connect: what it was asked with, what the worker found, and the
// callers waiting for its end.
struct ConnectAttempt {
    QString address;
    QString port;
    QString entry;  // for the recent-address list
    bool byUser = false;
    std::atomic<bool> abort{false};
    bool dropped = false;  // Disconnect or shutdown came first
    int fd = -1;           // written by the worker, read after its end
    QString error;
    std::vector<ConnectDone> waiters;
};

namespace {

// The end of a TCP connect, on the GUI thread.
void tcp_connect_ended(Link& link, const std::shared_ptr<ConnectAttempt>& attempt) {
    ConnectAttempt& a = *attempt;
    if (link.connecting == attempt) link.connecting.reset();
    if (a.dropped) {
        if (a.fd >= 0) tcp_close(a.fd);
    } else if (a.fd < 0) {
        if (a.abort.load()) a.error = QStringLiteral("stopped by Abort");
        const QString why = a.address + QStringLiteral(" port ") + a.port + QStringLiteral(": ") + a.error;
        PrintStatusLine(link, SgrRed, QStringLiteral(" Connection to ") + a.address + QStringLiteral(" FAILED!! "));
        print_line(link, why);
        ReportLinkChange(link, QStringLiteral("Connection to ") + a.address + QStringLiteral(" FAILED!! ") + why);
        give_up_link_state(link, a.byUser);
        failure_tail(link);
    } else {
        LinkInstallTransport(link, LinkSlotTcp, MakeTcpTransport(a.fd));
        const QString connected = QStringLiteral(" Connected to ") + a.address + QStringLiteral(" port ") + a.port + u' ';
        PrintStatusLine(link, SgrGreen, connected);
        ReportLinkChange(link, connected);
        link.CurrentLinkId = a.address + u':' + a.port;
        link.LinkState.store(1);
        link.settings->RecentTcpip = UpdateRecentTcpip(link.settings->RecentTcpip, a.entry);
        if (link.hooks.RecentTcpipChanged) link.hooks.RecentTcpipChanged(link.settings->RecentTcpip);
        success_tail(link);
    }
    run_waiters(a.waiters);
}

void connect_tcp(Link& link, bool byUser, ConnectDone done) {
    if (LinkTcpIsOpen(link)) {
        success_tail(link);
        if (done) done();
        return;
    }
    const LinkSettings& c = *link.settings;
    auto attempt = std::make_shared<ConnectAttempt>();
    attempt->address = c.TcpipAddress;
    attempt->port = c.TcpipPort;
    attempt->entry = link.hooks.IpAddressText ? link.hooks.IpAddressText() : c.TcpipAddress + u':' + c.TcpipPort;
    attempt->byUser = byUser;
    attempt->waiters.push_back(std::move(done));
    link.connecting = attempt;
    const int timeout = link.config.ConnectTimeoutMs;
    auto work = [attempt, timeout] {
        attempt->fd = tcp_connect(attempt->address, number_of(attempt->port), timeout, &attempt->error,
                                  &attempt->abort);
    };
    auto ended = [&link, attempt] { tcp_connect_ended(link, attempt); };
    if (link.hooks.RunInWorker) {
        link.hooks.RunInWorker(std::move(work), std::move(ended));
    } else {
        work();
        ended();
    }
}

// Opens the configured port; the " *" suffix marks a success on the retry.
// On failure *error says why in plain words.
bool open_serial(const LinkSettings& c, SerialPort& port, QString& suffix, QString* error) {
    const int speed = number_of(c.SerialSpeed);
    if (c.UseCh340Fix && speed > Ch340OpenSpeed) {
        // CH340 adapters need the line opened at a low rate first, then
        // switched on the open descriptor.
        if (!serial_open(port, c.Comport, Ch340OpenSpeed, error)) return false;
        if (serial_set_speed(port, speed)) return true;
        *error = QStringLiteral("The port does not take the speed ") + c.SerialSpeed;
        // Never leave the port half open at the wrong speed: a later Connect
        // would take it as the link.
        serial_close(port);
        return false;
    }
    if (serial_open(port, c.Comport, speed)) return true;
    suffix = QStringLiteral(" *");
    SerialPort probe;
    if (serial_open(probe, c.Comport, RetryProbeSpeed)) serial_close(probe);
    return serial_open(port, c.Comport, speed, error);
}

void connect_serial(Link& link, bool byUser) {
    const LinkSettings& c = *link.settings;
    if (PortIsNotSet(c.Comport)) {
        print_line(link, QStringLiteral("Set port number then try again"));
        ReportLinkChange(link, QStringLiteral("Set port number then try again"));
        return failure_tail(link);
    }
    if (LinkSerialIsOpen(link)) return success_tail(link);
    SerialPort port;
    QString suffix;
    QString error;
    if (!open_serial(c, port, suffix, &error)) {
        print_line(link, c.Comport + QStringLiteral(" failed!"));
        print_line(link, error);
        print_line(link, QStringLiteral("Check port then try again"));
        ReportLinkChange(link, c.Comport + QStringLiteral(" failed! ") + error);
        give_up_link_state(link, byUser);
        return failure_tail(link);
    }
    LinkInstallTransport(link, LinkSlotSerial, MakeSerialTransport(port));
    LinkSleep(link, ConnectSettleMs);
    LinkRaiseDtr(link);
    LinkRaiseDtr(link);
    const QString connected = QStringLiteral(" Connected to ") + c.Comport + QStringLiteral(" at ") + c.SerialSpeed + u' ' + suffix;
    PrintStatusLine(link, SgrGreen, connected);
    ReportLinkChange(link, connected);
    link.LinkState.store(1);
    link.settings->LinkIsTcp = 0;
    link.LinkIsTcp.store(0);
    link.CurrentLinkId = c.Comport + u':' + c.SerialSpeed;
    success_tail(link);
}

}  // namespace

void Connect(Link& link, bool applySpec, bool byUser, ConnectDone done) {
    if (link.connecting) {
        // One connect at a time: this caller goes on when it has ended.
        if (byUser) link.connecting->byUser = true;
        link.connecting->waiters.push_back(std::move(done));
        return;
    }
    if (applySpec && link.Connected.load() == 0 && link.hooks.ApplyDeviceSpec) link.hooks.ApplyDeviceSpec();
    if (link.LinkIsTcp.load()) {
        connect_tcp(link, byUser, std::move(done));
        return;
    }
    connect_serial(link, byUser);
    if (done) done();
}

bool LinkConnecting(const Link& link) { return link.connecting != nullptr; }

void LinkAbortConnect(Link& link) {
    if (link.connecting) link.connecting->abort.store(true);
}

void Disconnect(Link& link) {
    if (link.connecting) {
        // A connect that ends late must not open the link again.
        link.connecting->dropped = true;
        link.connecting->abort.store(true);
        link.connecting.reset();
    }
    LinkCloseTransports(link);
    PrintStatusLine(link, SgrRed, QStringLiteral(" Disconnected "));
    ReportLinkChange(link, QStringLiteral("Disconnected"));
    if (link.hooks.MouseReportingOff) link.hooks.MouseReportingOff();
    link.Connected.store(0);
    link.CurrentLinkId.clear();
    link.TelnetMode.store(0);
    show_state(link, LinkUiDisconnected);
}

void RefreshPortList(Link& link) {
    link.PortNames = serial_list_ports(link.config.TtyRoot);
    const QString selection = link.LinkIsTcp.load() ? QString::fromLatin1(PortTcpip) : link.settings->Comport;
    if (link.hooks.PortListChanged) link.hooks.PortListChanged(PortComboItems(link.PortNames), selection);
}

void ApplyPortSpeed(Link& link, const QString& text) {
    const QStringList fields = PortWithSpeed(text, link.settings->SerialSpeed).split(u':');
    const QString port = fields.value(0).trimmed();
    const QString speed = fields.value(1).trimmed();
    link.settings->SerialSpeed = speed;
    link.settings->Comport = port;
    if (link.hooks.PortSpeedChanged) link.hooks.PortSpeedChanged(port, speed);
}

void ChangeLinkSpeed(Link& link, const QString& speed) {
    const QString port = link.settings->Comport;
    const QString id = port + u':' + speed;
    ApplyPortSpeed(link, id);
    if (!LinkSerialIsOpen(link) || link.CurrentLinkId.isEmpty() || link.CurrentLinkId == id) return;
    if (!LinkSetSerialSpeed(link, number_of(speed))) {
        print_line(link, QStringLiteral("The port does not take the speed ") + speed);
        return;
    }
    link.CurrentLinkId = id;
    const QString connected = QStringLiteral(" Connected to ") + port + QStringLiteral(" at ") + speed + u' ';
    PrintStatusLine(link, SgrGreen, connected);
    ReportLinkChange(link, connected);
}

// The second half of the touch: the port opened at 1200 baud, which sends
// the board into its bootloader.
static void TouchAt1200(Link& link) {
    const LinkSettings& c = *link.settings;
    SerialPort touch;
    QString error;
    // A board may also be put into its bootloader by hand, so the volume is
    // awaited even when the touch fails.
    link.AwaitingBootDrive.store(1);
    if (serial_open(touch, c.Comport, TouchSpeed, &error)) {
        LinkInstallTransport(link, LinkSlotSerial, MakeSerialTransport(touch));
        link.LinkState.store(1);
        print_line(link, QStringLiteral("connected at 1200"));
    } else {
        PrintStatusLine(link, SgrRed, u' ' + c.Comport + QStringLiteral(" failed at 1200 baud: ") + error + u' ');
    }
}

void TouchPortAt1200(Link& link, const QString& firmware_path) {
    // Kept apart from the hand-over path: a drop or a second instance in
    // between cannot swap the file that the bootloader volume receives.
    // The restart holds the link through its pause (a hand-over of the
    // firmware acts for its own hold).
    LinkHold hold;
    link.owner.Take(LinkJob::Firmware, QStringLiteral("the firmware restart"), [&hold](LinkHold h) { hold = std::move(h); });
    if (!hold) {
        PrintStatusLine(link, SgrRed, u' ' + LinkBusyLine(link.owner.HolderName()) +
                                          QStringLiteral(": the firmware update was not started "));
        return;
    }
    link.FirmwarePath = firmware_path;
    const LinkSettings& c = *link.settings;
    if (c.PicoPort == QLatin1String(PortNotSet)) print_line(link, QStringLiteral("Set port number then run 'Program'"));

    bool open = LinkSerialIsOpen(link);
    if (!open) {
        SerialPort probe;
        if (serial_open(probe, c.Comport, TouchProbeSpeed)) {
            LinkInstallTransport(link, LinkSlotSerial, MakeSerialTransport(probe));
            open = true;
        }
    }
    if (!open) {
        TouchAt1200(link);
        return;
    }
    Disconnect(link);
    LinkRunLater(link, TouchPauseMs, [&link, hold] { TouchAt1200(link); });
}

void LinkCheckLost(Link& link) {
    if (!link.lost.load()) return;
    if (link.Connected.load()) {
        PrintStatusLine(link, SgrRed, QStringLiteral(" Connection closed by device "));
        ReportLinkChange(link, QStringLiteral("Connection closed by device"));
        Disconnect(link);
        link.endedByHangUp = true;
    } else {
        // The port of the 1200-baud touch going away is expected.
        LinkCloseTransports(link);
    }
}

QStringList LinkWatchedPaths(const Link& link) {
    if (link.settings->Comport.startsWith(u'/')) return {link.settings->Comport};
    return {};
}

QStringList UpdateRecentTcpip(QStringList list, const QString& entry) {
    list.removeAll(entry);
    list.prepend(entry);
    while (list.size() > RecentTcpipMax) list.removeLast();
    return list;
}

QStringList PortComboItems(const QStringList& names) {
    QStringList items = names;
    items << QString::fromLatin1(PortTcpip) << QStringLiteral(" ");
    return items;
}

bool SamePort(const QString& a, const QString& b) {
    return !a.isEmpty() && serial_device_path(a) == serial_device_path(b);
}

QString PortWithSpeed(const QString& word, const QString& speedInUse) {
    const qsizetype colon = word.indexOf(u':');
    if (colon >= 0 && !word.mid(colon + 1).trimmed().isEmpty()) return word;
    if (speedInUse.trimmed().isEmpty()) return word;
    return (colon < 0 ? word : word.left(colon)) + u':' + speedInUse.trimmed();
}

bool PortIsNotSet(const QString& port) { return port.compare(QLatin1String(PortNotSet), Qt::CaseInsensitive) == 0; }
