#pragma once
// Opening and closing the link, the serial port list, port hot-plug and the
// firmware update through the bootloader volume. GUI thread only.
#include <QString>
#include <QStringList>

#include <functional>

struct Link;
struct DeviceChange;

// What a caller does once its connect has ended, on the GUI thread; the
// outcome is in Connected and LinkState.
using ConnectDone = std::function<void()>;

// applySpec: a link that is not connected first applies the device-
// specification box (the Connect button); an upload passes false so that the
// box does not replace what the program's own directive set. byUser: the
// user asked for this connect (the Connect button); only such a connect that
// fails gives up the automatic reconnect of an unplugged port.
//
// A TCP connect (name look-up and connect) runs on a worker through the
// RunInWorker hook, so the window goes on meanwhile; the transport, the
// status lines and the rest follow on the GUI thread when it has ended, and
// then `done`. A serial connect, or one that finds the link open, ends
// before Connect returns, `done` included. While a TCP connect is under way
// a further Connect starts nothing: its `done` follows the running one's end.
void Connect(Link& link, bool applySpec = true, bool byUser = false, ConnectDone done = {});
// Disconnect also drops a TCP connect under way: when it ends, its socket
// is closed and nothing of it is shown.
void Disconnect(Link& link);
// True while a TCP connect is under way.
bool LinkConnecting(const Link& link);
// Abort: a TCP connect under way gives up now and fails with its lines.
void LinkAbortConnect(Link& link);
// Refills PortNames from the tty class folder and tells the port combo.
void RefreshPortList(Link& link);
// "PORT:SPEED" into Comport and SerialSpeed (and the combos).
void ApplyPortSpeed(Link& link, const QString& text);
// A new speed for the port in use: the settings and the combos, and the
// open serial link (which stays open) at once, with a line saying so.
void ChangeLinkSpeed(Link& link, const QString& speed);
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
// PORT:SPEED from a port word: a word without a speed ("ttyACM0" or
// "ttyACM0:") gets the speed in use, so that it never empties the speed.
QString PortWithSpeed(const QString& word, const QString& speedInUse);
