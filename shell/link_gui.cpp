// The link inside the running program: its start-up and shutdown.
#include "shell/link_gui.h"

#include "link/connect.h"
#include "link/link.h"
#include "platform/gui/controls.h"
#include "shell/main_window_ids.h"
#include "shell/settings.h"

// Sizes the link's buffers and connects its hooks. It then points the link at the settings before
// LinkSettingsChanged, gives it the family from the device box, refills the address box from
// RecentTcpip, lists the ports and starts the device watcher.
void LinkStartup() {
    Link& link = AppLink();
    const Settings& s = AppSettings();
    LinkInit(link, s.CommsBufferSize);
    FillLinkHooks(link);
    link.settings = &AppSettings();
    LinkSettingsChanged(link);
    LinkSetDeviceFamily(link, control_get_text(ControlDeviceType));
    control_clear_items(ControlIpAddress);
    for (const QString& a : s.RecentTcpip) control_add_item(ControlIpAddress, a);
    RefreshPortList(link);
    StartDeviceWatcher();
}

// Stops the device watcher that LinkStartup started.
void LinkShutdown() { StopDeviceWatcher(); }
