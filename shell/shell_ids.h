#pragma once
#include "link/editor_servers.h"   // EventServerStatus, EventServerData
#include "terminal/terminal_ids.h"  // TimerCursorBlink, EventTerminalReply
#include "filemanager/file_manager_ids.h"  // WindowFileManager, WindowFolderPicker
#include "transfer/transfer_ids.h"  // the transfer workers' events
// Numbers of the shell's windows, timers and posted events. Controls and
// menu items of the main window are numbered in main_window_ids.h.

// Windows.
constexpr int WindowMain = 0;
constexpr int WindowHelp = 189;
constexpr int WindowNotice = 229;
constexpr int WindowSyntaxHint = 233;

// Timers, all on window 0.
constexpr int TimerReceivePump = 143;
// Empty pump ticks in a row before the pump waits for the link's descriptor.
constexpr int PumpQuietTicks = 4;
constexpr int TimerStartupFile = 145;
constexpr int TimerControlLoad = 146;
constexpr int TimerTelnetWindow = 147;
constexpr int TimerRunAfterUpload = 148;
constexpr int TimerAbortCleanup = 225;
constexpr int TimerNoticeClose = 230;
constexpr int TimerPasteStep = 240;  // the next piece of a paste
constexpr int TimerDeviceWatch = 270;  // looks for ports and volumes that came or went
constexpr int TimerPcListRefresh = 271;  // the pause at the end of "<<<"
constexpr int TimerLinkStep = 280;  // a step of the link after its pause (reconnect, firmware)

constexpr int StartupFileDelayMs = 300;
constexpr int ControlLoadDelayMs = 50;
constexpr int TelnetWindowMs = 100;
constexpr int AbortCleanupDelayMs = 5000;
// Waits for workers: at shutdown, and after an abort.
constexpr int ShutdownWorkerWaitMs = 3000;
constexpr int AbortWorkerWaitMs = 300;

// Posted events (code field of a ShellEvent).
constexpr int EventOpenFile = 65536;
// The transfer workers' events (65541-65546) are numbered in transfer_ids.h,
// EventGuiCall in platform/events.h.
// A new volume was looked into off the GUI thread: text = mount point,
// type = 1 when it is a UF2 bootloader volume.
constexpr int EventVolumeChecked = 65601;

// Object of the hand-over event.
constexpr int ObjectHandOver = 92;
