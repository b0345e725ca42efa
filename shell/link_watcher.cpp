// The device watcher: ports and volumes coming and going, reported to the link.
// Its looks are ticks of a program timer in the one event queue, so none runs
// while a handler waits in a modal dialog, and each is handled in order. The
// timer is armed by the kernel's change signals (a look shortly after each
// burst of them), or repeats where no change signal can be had.
#include <memory>

#include "link/connect.h"
#include "link/link.h"
#include "platform/device_watch.h"
#include "platform/events.h"
#include "platform/gui/timers.h"
#include "shell/link_gui.h"
#include "shell/shell_ids.h"

namespace {
std::unique_ptr<DeviceWatcher> g_watcher;
}  // namespace

DeviceWatchRoots& DeviceWatcherRoots() {
    static DeviceWatchRoots roots;
    return roots;
}

namespace {
// A change signal arms one look a little later; changes meanwhile join it.
void ChangeSignalled(bool changed) {
    if (changed && !timer_armed(WindowMain, TimerDeviceWatch))
        timer_add(WindowMain, TimerDeviceWatch, DeviceWatchSettleMs);
}

void StopChangeSignal() {
    if (!g_watcher) return;
    fd_watch_remove(device_watch_fd(*g_watcher));
    fd_watch_remove(device_watch_mount_fd(*g_watcher));
}
}  // namespace

void StartDeviceWatcher() {
    StopDeviceWatcher();
    g_watcher = std::make_unique<DeviceWatcher>();
    g_watcher->roots = DeviceWatcherRoots();
    g_watcher->watched_paths = [] { return LinkWatchedPaths(AppLink()); };
    g_watcher->report = [](const DeviceChange& change) {
        LinkDeviceChanged(AppLink(), change);
    };
    // The answer about a new volume comes back through the event queue.
    g_watcher->volume_checked = [](const DeviceChange& change) {
        event_post_typed(WindowMain, EventVolumeChecked, 0, change.holds_uf2 ? 1 : 0, {}, change.name);
    };
    // Looks only when the kernel tells of a change; where it cannot, every
    // DeviceWatchIntervalMs.
    const bool signalled = device_watch_listen(*g_watcher);
    device_watch_poll(*g_watcher);  // the baseline: what is there at start is not news
    if (signalled) {
        fd_watch_add(device_watch_fd(*g_watcher), false, [] { ChangeSignalled(g_watcher && device_watch_take(*g_watcher)); });
        fd_watch_add(device_watch_mount_fd(*g_watcher), true, [] { ChangeSignalled(true); });
    } else {
        timer_add(WindowMain, TimerDeviceWatch, DeviceWatchIntervalMs);
    }
}

void DeviceWatcherTick() {
    if (!g_watcher) return;
    // After a change signal the look is a one-off.
    if (g_watcher->changes) timer_remove(WindowMain, TimerDeviceWatch);
    device_watch_poll(*g_watcher);
}

void DeviceVolumeChecked(const QString& mount_point, bool holds_uf2) {
    if (g_watcher && g_watcher->report) g_watcher->report(DeviceChange{DeviceVolumeMounted, mount_point, holds_uf2});
}

void StopDeviceWatcher() {
    StopChangeSignal();
    timer_remove(WindowMain, TimerDeviceWatch);
    g_watcher.reset();
}
