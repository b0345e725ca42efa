#pragma once
// Opening and closing the link, the serial port list, port hot-plug and the
// firmware update through the bootloader volume. GUI thread only.
#include <QString>
#include <QStringList>

struct Link;
struct DeviceChange;

// applySpec: a link that is not connected first applies the device-
// specification box (the Connect button); an upload passes false so that the
// box does not replace what the program's own directive set. byUser: the
// user asked for this connect (the Connect button); only such a connect that
// fails gives up the automatic reconnect of an unplugged port.
void Connect(Link& link, bool applySpec = true, bool byUser = false);
void Disconnect(Link& link);
// Refills PortNames from the tty class folder and tells the port combo.
void RefreshPortList(Link& link);
// "PORT:SPEED" into Comport and SerialSpeed (and the combos).
void ApplyPortSpeed(Link& link, const QString& text);
// Restarts a Pico board into its bootloader; the next bootloader volume
// that is mounted receives the file.
void TouchPortAt1200(Link& link, const QString& firmware_path);

// A device hung up or the board closed the connection (noticed by a read or
// a write on any thread): one red line and Disconnect. Run by the pump tick.
void LinkCheckLost(Link& link);

// What the device watcher reports: port arrivals and removals (reconnect
// after an unplug) and new volumes (the firmware copy).
void LinkDeviceChanged(Link& link, const DeviceChange& change);
// Paths the watcher should look at besides the tty folder: the configured
// port when it is given as an absolute path (a pseudo terminal's symlink).
QStringList LinkWatchedPaths(const Link& link);

// Rules without I/O.
// The address first, its older copies removed, at most RecentTcpipMax kept.
QStringList UpdateRecentTcpip(QStringList list, const QString& entry);
// The port names, then "TCPIP" and " ".
QStringList PortComboItems(const QStringList& names);
// Both name the same device: "ttyACM0" and "/dev/ttyACM0" do.
bool SamePort(const QString& a, const QString& b);
// "not set" in any letter case.
bool PortIsNotSet(const QString& port);
