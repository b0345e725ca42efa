#pragma once
// Serial ports on termios file descriptors. A port is named by its kernel tty
// name ("ttyACM0" opens /dev/ttyACM0) or by an absolute path (a pseudo
// terminal, a symlink to one). Ports are opened exclusively, raw 8N1 without
// handshake, at any speed the driver accepts.
//
// The descriptor may be used from several threads; the caller keeps opens and
// closes apart from reads and writes (the link does that with its mutexes).
#include <QString>
#include <QStringList>

#include <atomic>

struct SerialPort {
    int fd = -1;
};

// Result of a read or poll when the device hung up or failed with an I/O
// error (an unplugged USB adapter, the far end of a pseudo terminal closed).
constexpr int SerialFailed = -1;

// Line numbers of serial_set_line.
constexpr int SerialLineDtr = 1;
constexpr int SerialLineRts = 2;

constexpr const char* SerialDeviceFolder = "/dev/";
constexpr const char* SysClassTtyRoot = "/sys/class/tty";

// "ttyACM0" -> "/dev/ttyACM0"; an absolute path is kept as it is.
QString serial_device_path(const QString& name);

// Opens and configures the port; false (with a reason in plain words in
// *error) when the port does not exist, may not be opened by this user, is
// busy (another program holds it) or is no tty.
bool serial_open(SerialPort& port, const QString& name, int speed, QString* error = nullptr);
// The reason an open failed with this errno value, in plain words.
QString serial_open_reason(int err);
bool serial_is_open(const SerialPort& port);
void serial_close(SerialPort& port);

// Changes the speed of the open port (any rate, standard or not).
bool serial_set_speed(SerialPort& port, int speed);
// The speed the driver reports for the open port, 0 when unknown.
int serial_get_speed(const SerialPort& port);

// Raises (value 1) or drops (0) a modem line. Pseudo terminals have no modem
// lines: that failure is ignored and reported as success.
bool serial_set_line(SerialPort& port, int line, int value);

// Bytes waiting to be read (0 when none) or SerialFailed. Never blocks.
int serial_input_available(SerialPort& port);
// Reads up to max bytes that are already waiting: the count, 0 when nothing
// was there, or SerialFailed. Never blocks.
int serial_read(SerialPort& port, char* buffer, int max);
// Writes count bytes, waiting for room in slices of at most 100 ms until
// timeout_ms has passed or *abort becomes true. Returns the number of bytes
// written (less than count on time-out or abort) or SerialFailed.
int serial_write(SerialPort& port, const char* data, int count, int timeout_ms,
                 const std::atomic<bool>* abort = nullptr);
// Waits (at most timeout_ms) until the driver has sent what was written.
bool serial_drain(SerialPort& port, int timeout_ms);

// The serial ports of the machine: the entries of the tty class folder that
// have a device behind them, in natural name order. Legacy UART slots that
// the kernel found no chip for are left out. `root` is a seam for tests.
QStringList serial_list_ports(const QString& root = SysClassTtyRoot);

// Speed helpers for rates without a B constant (serial_speed.cpp).
bool serial_speed_apply_any(int fd, int speed);
int serial_speed_read(int fd);
