/*
 * Adapts the serial-port and TCP platform calls to LinkTransport. Each adapter turns its layer's
 * own failure code into TransportFailed and closes its handle in its destructor. The two factories
 * hand the adapters out as owned LinkTransport pointers. Waiting for input uses poll(2) on the
 * adapter's descriptor, while the base-class fallback only looks once and sleeps.
 */
#include "link/transport.h"

#include "platform/clock.h"
#include "platform/tcp_socket.h"

#include <algorithm>
#include <poll.h>

void LinkTransport::WaitReadable(int timeout_ms) {
    // Sleeps at most one millisecond whatever the timeout, and only when Poll reports exactly 0; a
    // TransportFailed result (-1) returns at once, so the caller's next Poll or Read sees the
    // failure.
    if (Poll() == 0 && timeout_ms > 0) sleep_ms(std::min(timeout_ms, 1));
}

namespace {

// A negative descriptor or a timeout of zero or less returns at once. The poll result is ignored,
// so the caller must Poll or Read afterwards to learn whether bytes came; poll also wakes on a
// hang-up even though only POLLIN is asked for.
void wait_fd(int fd, int timeout_ms) {
    if (fd < 0 || timeout_ms <= 0) return;
    struct pollfd p {fd, POLLIN, 0};
    ::poll(&p, 1, timeout_ms);
}

class SerialTransport : public LinkTransport {
public:
    // The port is held by value and closed in the destructor, so the transport owns it from
    // construction on.
    explicit SerialTransport(SerialPort port) : port_(port) {}
    ~SerialTransport() override { serial_close(port_); }

    int Poll() override {
        const int n = serial_input_available(port_);
        return n == SerialFailed ? TransportFailed : n;
    }
    int Read(char* buffer, int max) override {
        const int n = serial_read(port_, buffer, max);
        return n == SerialFailed ? TransportFailed : n;
    }
    int Write(const char* data, int count, int timeout_ms, const std::atomic<bool>* abort) override {
        const int n = serial_write(port_, data, count, timeout_ms, abort);
        return n == SerialFailed ? TransportFailed : n;
    }
    void Drain(int timeout_ms) override { serial_drain(port_, timeout_ms); }
    void RaiseDtr() override { serial_set_line(port_, SerialLineDtr, 1); }
    bool SetSpeed(int speed) override { return serial_set_speed(port_, speed); }
    void WaitReadable(int timeout_ms) override { wait_fd(port_.fd, timeout_ms); }
    int Descriptor() const override { return port_.fd; }

private:
    SerialPort port_;
};

// Keeps the base Drain, RaiseDtr and SetSpeed, so on a TCP link Drain and RaiseDtr do nothing and
// a speed change reports false.
class TcpTransport : public LinkTransport {
public:
    explicit TcpTransport(int fd) : fd_(fd) {}
    ~TcpTransport() override { tcp_close(fd_); }

    int Poll() override {
        const int n = tcp_available(fd_);
        return n == TcpFailed ? TransportFailed : n;
    }
    int Read(char* buffer, int max) override {
        const int n = tcp_receive(fd_, buffer, max);
        return n == TcpFailed ? TransportFailed : n;
    }
    int Write(const char* data, int count, int timeout_ms, const std::atomic<bool>* abort) override {
        const int n = tcp_send(fd_, data, count, timeout_ms, abort);
        return n == TcpFailed ? TransportFailed : n;
    }
    void WaitReadable(int timeout_ms) override { wait_fd(fd_, timeout_ms); }
    int Descriptor() const override { return fd_; }

private:
    int fd_;
};

}  // namespace

std::unique_ptr<LinkTransport> MakeSerialTransport(SerialPort port) {
    return std::make_unique<SerialTransport>(port);
}

std::unique_ptr<LinkTransport> MakeTcpTransport(int socket) { return std::make_unique<TcpTransport>(socket); }
