/*
 * Opens, configures, reads and writes serial ports through termios descriptors, and lists the
 * machine's ports. serial_open takes a flock and TIOCEXCL, sets raw 8N1 with no flow control and
 * the speed, and only then stores the descriptor in SerialPort. The other calls check that
 * descriptor and return false, 0 or SerialFailed while it is -1. Reads never block; writes and
 * drains wait in bounded steps against a steady-clock deadline. Speeds missing from the B-constant
 * table go to the termios2 helpers.
 */
#include "platform/serial_port.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// Longest single poll in serial_write, so the abort flag is looked at again at least this often.
constexpr int kSliceMs = 100;
// Sleep between two TIOCOUTQ checks in serial_drain.
constexpr int kDrainStepMs = 1;

struct SpeedCode {
    int speed;
    speed_t code;
};

// Rates with a termios B constant; any other rate is set through serial_speed_apply_any.
constexpr SpeedCode kSpeeds[] = {
    {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200},
    {300, B300}, {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400},
    {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800},
    {500000, B500000}, {576000, B576000}, {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool speed_code(int speed, speed_t& code) {
    for (const SpeedCode& s : kSpeeds) {
        if (s.speed == speed) {
            code = s.code;
            return true;
        }
    }
    return false;
}

// Example: 115200 is in the table and is set as B115200 in both directions; 250000 is not and goes
// to termios2. Zero or a negative speed is refused.
bool apply_speed(int fd, int speed) {
    if (speed <= 0) return false;
    speed_t code;
    if (!speed_code(speed, code)) return serial_speed_apply_any(fd, speed);
    struct termios t {};
    // The settings are read back first, so only the speeds change and the raw settings from
    // serial_open stay.
    if (tcgetattr(fd, &t) != 0) return false;
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

// Steady clock, so a change of the wall clock cannot stretch or cut a deadline.
int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QString errno_text(int err) { return QString::fromLocal8Bit(strerror(err)); }

// Natural order: "ttyUSB2" before "ttyUSB10".
bool natural_less(const QString& a, const QString& b) {
    // Digit runs compare as numbers and other characters one by one; equal runs such as "01" and
    // "1" each step past their own length.
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype i2 = i, j2 = j;
            while (i2 < a.size() && a[i2].isDigit()) ++i2;
            while (j2 < b.size() && b[j2].isDigit()) ++j2;
            const qulonglong na = a.mid(i, i2 - i).toULongLong();
            const qulonglong nb = b.mid(j, j2 - j).toULongLong();
            if (na != nb) return na < nb;
            i = i2;
            j = j2;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // When all compared parts are equal, the one with less left sorts first, and equal tails give
    // false, as std::sort needs.
    return a.size() - i < b.size() - j;
}

}  // namespace

QString serial_device_path(const QString& name) {
    if (name.startsWith(u'/')) return name;
    return QString::fromLatin1(SerialDeviceFolder) + name;
}

bool serial_open(SerialPort& port, const QString& name, int speed, QString* error) {
    // An earlier descriptor in this SerialPort is closed first, so reopening never leaks it.
    serial_close(port);
    // Every failure after the open closes the descriptor, so port.fd stays -1.
    auto fail = [&](const QString& why, int fd) {
        if (error) *error = why;
        if (fd >= 0) ::close(fd);
        return false;
    };
    if (name.trimmed().isEmpty()) return fail(QStringLiteral("no port name"), -1);
    const QByteArray path = QFile::encodeName(serial_device_path(name));
    // Non-blocking so that a port waiting for carrier cannot hang the open.
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(serial_open_reason(errno), -1);
    struct termios t {};
    // tcgetattr fails on anything that is not a tty.
    if (tcgetattr(fd, &t) != 0) return fail(QStringLiteral("not a serial port"), fd);
    // The lock first (root ignores TIOCEXCL), so that a busy port is left
    // exactly as its holder set it; then TIOCEXCL keeps other users out.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(serial_open_reason(EBUSY), fd);
    ioctl(fd, TIOCEXCL);

    cfmakeraw(&t);
    // 8 data bits, no parity, one stop bit, no RTS/CTS; CLOCAL ignores carrier and CREAD enables
    // the receiver.
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    // VMIN 0 and VTIME 0: a read returns at once with whatever is waiting.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0) return fail(errno_text(errno), fd);
    if (!apply_speed(fd, speed)) return fail(QStringLiteral("speed not accepted"), fd);
    // Stored only now that every step has succeeded.
    port.fd = fd;
    return true;
}

QString serial_open_reason(int err) {
    switch (err) {
    case EACCES:
    case EPERM:
        return QStringLiteral("You may not open this port: your user must be in the 'dialout' group "
                              "(sudo adduser $USER dialout), then log out and in again");
    case EBUSY:
        return QStringLiteral("The port is busy: another program holds it");
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return QStringLiteral("The port is not there: check the name, or plug the board in");
    default:
        return errno_text(err);
    }
}

bool serial_is_open(const SerialPort& port) { return port.fd >= 0; }

void serial_close(SerialPort& port) {
    if (port.fd < 0) return;
    // The lock and exclusive mode are released before closing; fd -1 makes a second close do
    // nothing.
    flock(port.fd, LOCK_UN);
    ioctl(port.fd, TIOCNXCL);
    ::close(port.fd);
    port.fd = -1;
}

bool serial_set_speed(SerialPort& port, int speed) {
    return port.fd >= 0 && apply_speed(port.fd, speed);
}

// A closed port reads as 0, since serial_speed_read refuses fd -1.
int serial_get_speed(const SerialPort& port) { return serial_speed_read(port.fd); }

bool serial_set_line(SerialPort& port, int line, int value) {
    if (port.fd < 0) return false;
    // Any other line number gives no bits and false.
    int bits = line == SerialLineDtr ? TIOCM_DTR : line == SerialLineRts ? TIOCM_RTS : 0;
    if (bits == 0) return false;
    // Any nonzero value raises the line.
    if (ioctl(port.fd, value ? TIOCMBIS : TIOCMBIC, &bits) == 0) return true;
    // Pseudo terminals have no modem lines.
    return errno == ENOTTY || errno == EINVAL;
}

int serial_input_available(SerialPort& port) {
    if (port.fd < 0) return SerialFailed;
    int n = 0;
    // A hung-up tty answers FIONREAD with EIO.
    if (ioctl(port.fd, FIONREAD, &n) != 0) return SerialFailed;
    if (n > 0) return n;
    // Nothing waiting: only then ask whether the line hung up (one call
    // less for every read that finds bytes, as each XMODEM reply does).
    struct pollfd p {port.fd, POLLIN, 0};
    // An interrupted poll counts as nothing waiting.
    if (poll(&p, 1, 0) < 0) return errno == EINTR ? 0 : SerialFailed;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
        // Bytes that came in between the two calls are still read first.
        if (ioctl(port.fd, FIONREAD, &n) == 0 && n > 0) return n;
        return SerialFailed;
    }
    return 0;
}

int serial_read(SerialPort& port, char* buffer, int max) {
    if (port.fd < 0) return SerialFailed;
    if (max <= 0) return 0;
    for (;;) {
        const ssize_t n = ::read(port.fd, buffer, static_cast<size_t>(max));
        if (n > 0) return static_cast<int>(n);
        // With VMIN 0 and O_NONBLOCK an empty port says EAGAIN; 0 is the end
        // of a hung-up line.
        if (n == 0) return SerialFailed;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return SerialFailed;
    }
}

int serial_write(SerialPort& port, const char* data, int count, int timeout_ms,
                 const std::atomic<bool>* abort) {
    if (port.fd < 0) return SerialFailed;
    // A negative time-out counts as 0: bytes are written until the driver is full, then the call
    // returns without waiting. With 250 ms the waits are at most 100, 100 and 50 ms.
    const int64_t deadline = now_ms() + std::max(timeout_ms, 0);
    int done = 0;
    while (done < count) {
        const ssize_t n = ::write(port.fd, data + done, static_cast<size_t>(count - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes waits for room, as EAGAIN does.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return SerialFailed;
        const int64_t left = deadline - now_ms();
        // A time-out or an abort returns the bytes written so far.
        if (left <= 0 || (abort && abort->load())) break;
        struct pollfd p {port.fd, POLLOUT, 0};
        const int r = poll(&p, 1, static_cast<int>(std::min<int64_t>(left, kSliceMs)));
        // A poll that times out or is interrupted just loops; the deadline is checked on the next
        // round.
        if (r > 0 && (p.revents & (POLLERR | POLLNVAL))) return SerialFailed;
    }
    return done;
}

bool serial_drain(SerialPort& port, int timeout_ms) {
    if (port.fd < 0) return false;
    // TIOCOUTQ instead of tcdrain: tcdrain has no time limit.
    const int64_t deadline = now_ms() + std::max(timeout_ms, 0);
    for (;;) {
        int queued = 0;
        if (ioctl(port.fd, TIOCOUTQ, &queued) != 0) return false;
        if (queued <= 0) return true;
        if (now_ms() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kDrainStepMs));
    }
}

QStringList serial_list_ports(const QString& root) {
    QStringList names;
    const QDir dir(root);
    const QStringList entries = dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : entries) {
        const QString entry = dir.filePath(name);
        // Entries without a device link are skipped.
        if (!QFileInfo::exists(entry + QStringLiteral("/device"))) continue;
        // Legacy UART slots report the port type 0 when no chip answers.
        QFile type(entry + QStringLiteral("/type"));
        // A type file that cannot be opened does not exclude the port.
        if (type.open(QIODevice::ReadOnly) && type.readAll().trimmed() == "0") continue;
        names.append(name);
    }
    std::sort(names.begin(), names.end(), natural_less);
    return names;
}
