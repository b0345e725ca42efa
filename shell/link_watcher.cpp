// The device watcher: ports and volumes coming and going, reported to the link.
// Its looks are ticks of a program timer in the one event queue, so none runs
// while a handler waits in a modal dialog, and each is handled in order.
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

void StartDeviceWatcher() {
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
    device_watch_poll(*g_watcher);  // the baseline: what is there at start is not news
    timer_add(WindowMain, TimerDeviceWatch, DeviceWatchIntervalMs);
}

void DeviceWatcherTick() {
    if (g_watcher) device_watch_poll(*g_watcher);
}

void DeviceVolumeChecked(const QString& mount_point, bool holds_uf2) {
    if (g_watcher && g_watcher->report) g_watcher->report(DeviceChange{DeviceVolumeMounted, mount_point, holds_uf2});
}

void StopDeviceWatcher() {
    timer_remove(WindowMain, TimerDeviceWatch);
    g_watcher.reset();
}
