// The device watcher: ports and volumes coming and going, reported to the link.
#include <memory>

#include "link/connect.h"
#include "link/link.h"
#include "platform/device_watch.h"
#include "shell/link_gui.h"

namespace {
std::unique_ptr<DeviceWatcher> g_watcher;
}  // namespace

void StartDeviceWatcher() {
    g_watcher = std::make_unique<DeviceWatcher>();
    g_watcher->watched_paths = [] { return LinkWatchedPaths(AppLink()); };
    g_watcher->report = [](const DeviceChange& change) {
        LinkLoadSettings();
        LinkDeviceChanged(AppLink(), change);
        LinkStoreSettings();
    };
    device_watch_start(*g_watcher);
}

void StopDeviceWatcher() {
    if (g_watcher) device_watch_stop(*g_watcher);
    g_watcher.reset();
}
