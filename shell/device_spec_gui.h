#pragma once
// The device-specification line, presets and family detection on the main
// window's controls (the pure rules are in device_spec.h). GUI thread only.
#include <QString>

#include <functional>

#include "link/app_link.h"

// Parses the line and carries out what it asks of the controls and the link.
// Returns the parsed text ("" without a directive).
QString ApplyDeviceSpecLine(const QString& text, bool apply, const CrunchFunction& crunch = {});
// The device-specification box rebuilt from the port, speed, address and family controls.
void RebuildDeviceSpecFromControls();
// The port, speed and address controls set to the link in use (Comport,
// SerialSpeed, the TCP address), then the box rebuilt: after anything but the
// controls themselves changed the link or the family.
void ShowLinkInUse();
// The options list (57): its token into the device-specification box.
void AddSpecTokenFromOptions();
// "Save settings" (56).
void SavePresetFromControls();
// A preset button (111..122) or a Presets menu item (111..140).
void ChoosePresetAt(int index);
// The device check: "Device?" (60), and the Mode menu's "File Manager"
// with "Auto Configure". A worker asks the board (Ctrl+C, then "PRINT
// MM.DEVICE$"); its answer is taken onto the family on the GUI thread, and
// `then` runs after that (also when the check does not run or was stopped).
void DetectDeviceTypeOnBoard(std::function<void()> then = {});
// The "Device?" button: the check with what it waits for and its answer
// shown (a notice, the file manager's status line), and a line saying why
// when it cannot ask the board.
void CheckDeviceFromButton();
// Whether the check runs now (the link, the family, "Auto Configure" or the
// "Device?" button as the current event).
bool DeviceCheckRuns();
// The board's reply to "PRINT MM.DEVICE$" onto the "Connected device" box,
// the notice and the terminal; `shownInStatus`: the notice's text also in
// the file manager's status line.
void ApplyDeviceAnswer(const QString& reply, bool shownInStatus = false);
bool DeviceCheckRunning();
// Esc or Ctrl+Z: the check ends and says so.
void AbortDeviceCheck();
// Shutdown: the check ends without a word, given up after wait_ms.
void StopDeviceCheck(int wait_ms);
// Start-up: the last device and, without full menus, the manual setting.
void RestoreLastDevice();
