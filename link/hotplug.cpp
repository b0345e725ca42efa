// Port hot-plug and the firmware copy onto the bootloader volume, as the
// device watcher reports them on the GUI thread.
#include "link/connect.h"
#include "link/link.h"
#include "platform/clock.h"
#include "platform/device_watch.h"

#include <QDir>
#include <QFileInfo>

#include <functional>
#include <memory>

namespace {

void print_line(Link& link, const QString& text) {
    if (link.hooks.PrintTerminalLine) link.hooks.PrintTerminalLine(text);
}

// The reconnect once the delay after the port's return has passed: only when
// the port is still back and nothing connected meanwhile. A port that has
// just come back may not open yet (another program probes it for a moment,
// or its permissions are still being set): it is tried again a few times
// while it stays plugged in, before the automatic reconnect gives up.
void reconnect_due(Link& link, const QString& name, int triesLeft) {
    if (link.LinkState.load() != 1 || link.Connected.load() || !SamePort(name, link.settings->Comport)) return;
    // While an upload owns the link its directive stays in force.
    Connect(link, link.PumpPaused.load() == 0, false, [&link, name, triesLeft] {
        if (link.Connected.load() || triesLeft <= 0 || link.LinkState.load() == -1) return;
        link.LinkState.store(1);
        LinkRunLater(link, ReconnectRetryMs, [&link, name, triesLeft] { reconnect_due(link, name, triesLeft - 1); });
    });
}

void copy_firmware(Link& link, const QString& mount_point) {
    const QString firmware = link.FirmwarePath;
    const QString name = QFileInfo(firmware).fileName();
    const QString target = QDir(mount_point).filePath(name);
    print_line(link, target);
    auto error = std::make_shared<QString>();
    auto copied = std::make_shared<bool>(false);
    auto work = [=] { *copied = volume_copy_file(firmware, mount_point, name, error.get()); };
    auto done = [&link, target, error, copied] {
        if (!*copied)
            PrintStatusLine(link, SgrRed,
                            QStringLiteral(" Copy to ") + target + QStringLiteral(" FAILED!! ") + *error + u' ');
    };
    if (link.hooks.RunInWorker) {
        link.hooks.RunInWorker(work, done);
    } else {
        work();
        done();
    }
}

void report_port(Link& link, const QString& name, bool arrived) {
    const QString what = date_format(QStringLiteral("%hh:%ii:%ss"), date_now()) + QStringLiteral(" Port: ") + name +
                         (arrived ? QStringLiteral(" inserted ") : QStringLiteral(" removed "));
    print_line(link, QString());
    print_line(link, QString::fromLatin1(arrived ? SgrGreen : SgrRed) + u' ' + what);
    print_line(link, QString::fromLatin1(SgrNormal));
    ReportLinkChange(link, what);
}

void port_changed(Link& link, const QString& name, bool arrived) {
    const LinkSettings& c = *link.settings;
    const bool ours = SamePort(name, c.Comport);
    if (ours || c.AdviseAllPortChanges || link.Connected.load() == 0) report_port(link, name, arrived);
    if (arrived) {
        link.LastArrivedPort = name;
        if (ours && link.LinkState.load() == -1) {
            link.LinkState.store(1);
            if (c.ReconnectDelay != 0) LinkRunLater(link, c.ReconnectDelay, [&link, name] { reconnect_due(link, name, ReconnectRetries); });
        }
    } else if (ours) {
        // The descriptor of a vanished port is always closed: while it is
        // held the board would come back under another name.
        const bool was_link = LinkSerialIsOpen(link) && !link.LinkIsTcp.load();
        LinkInstallTransport(link, LinkSlotSerial, nullptr);
        link.LinkState.store(-1);
        // Without automatic reconnect the link is still gone: the window
        // must not say connected while typed bytes vanish.
        // A hang-up of this port has just disconnected and said so: once is enough.
        const bool said = link.endedByHangUp && link.Connected.load() == 0;
        link.endedByHangUp = false;
        if (!said && (c.ReconnectDelay != 0 || (was_link && link.Connected.load()))) Disconnect(link);
    }
    RefreshPortList(link);
}

void volume_mounted(Link& link, const QString& mount_point, bool holds_uf2) {
    print_line(link, QStringLiteral("  Device Drive add"));
    // Only a UF2 bootloader volume gets the firmware; any other drive that
    // happens to be plugged in meanwhile is left alone.
    if (link.AwaitingBootDrive.load() != 1 || !holds_uf2) return;
    link.AwaitingBootDrive.store(0);
    print_line(link, QStringLiteral("  Device ") + mount_point + QStringLiteral("; changed "));
    LinkRunLater(link, BootVolumeCopyPauseMs, [&link, mount_point] { copy_firmware(link, mount_point); });
}

}  // namespace

void LinkDeviceChanged(Link& link, const DeviceChange& change) {
    switch (change.kind) {
    case DevicePortArrived:
        port_changed(link, change.name, true);
        break;
    case DevicePortRemoved:
        port_changed(link, change.name, false);
        break;
    case DeviceVolumeMounted:
        volume_mounted(link, change.name, change.holds_uf2);
        break;
    default:
        break;
    }
}
