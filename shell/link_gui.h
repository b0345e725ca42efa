#pragma once
// The link inside the running program: its start-up (link_gui.cpp), the
// device watcher (link_watcher.cpp), its hooks to the terminal and the main
// window's controls (link_hooks.cpp) and the connection buttons
// (link_buttons.cpp). The link reads its settings in place from AppSettings
// (see settings_changed.h).
// GUI thread only, except where a hook says so.
#include <QString>

#include "link/app_link.h"
#include "platform/device_watch.h"

// Start-up: sizes the buffers, points the link at the settings, connects the hooks,
// lists the ports and starts watching for ports and volumes.
void LinkStartup();

// The connection buttons and the port, speed and address controls.
// GuiConnect is the user's own connect (the Connect button).
void GuiConnect();
void GuiDisconnect();
void OnPortChosen();
void OnSpeedChosen();
// Shutdown: stops the watcher and closes the link.
void LinkShutdown();

// The hooks the link calls (link_hooks.cpp), filled by LinkStartup.
void FillLinkHooks(Link& link);
// The receive pump's timer runs only while it has work: a link open,
// something left of the last one, or a listing on its way to the editor.
// Start keeps the rhythm of a pump that already runs. While the line stays
// quiet the timer stops and the pump waits for the link's descriptor.
void StartReceivePump();
bool ReceivePumpNeeded();
// After each tick: stops the timer, waits for the descriptor, or ticks on.
void AfterReceivePumpTick();
// True while the pump waits for the link's descriptor instead of ticking.
bool ReceivePumpWaiting();
// The device watcher (link_watcher.cpp): started by LinkStartup, stopped by LinkShutdown.
// It looks where DeviceWatcherRoots() points at its start (the system's
// tty folder, mount table and media folders; tests give folders of their own).
DeviceWatchRoots& DeviceWatcherRoots();
void StartDeviceWatcher();
void StopDeviceWatcher();
// A tick of the watcher's timer: one look at ports and volumes.
void DeviceWatcherTick();
// Runs the link's steps whose pause has passed (TimerLinkStep).
void LinkStepsDue();
// The answer about a new volume (EventVolumeChecked), reported to the link.
void DeviceVolumeChecked(const QString& mount_point, bool holds_uf2);
