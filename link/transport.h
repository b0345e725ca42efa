#pragma once
// What the link reads from and writes to: the serial port or the TCP
// connection, or a scripted stand-in in tests. A transport closes itself when
// destroyed. The link calls a transport from one sender and one reader at a
// time (its two mutexes) and replaces it only while holding both.
#include <QString>

#include <atomic>
#include <memory>

#include "platform/serial_port.h"

// Poll and Read result when the device hung up, failed or closed.
constexpr int TransportFailed = -1;

class LinkTransport {
public:
    virtual ~LinkTransport() = default;
    // Bytes waiting, 0 when none, or TransportFailed. Never blocks.
    virtual int Poll() = 0;
    // Up to max waiting bytes: the count, 0, or TransportFailed. Never blocks.
    virtual int Read(char* buffer, int max) = 0;
    // Writes count bytes, giving up at the deadline or when *abort is set.
    // Returns how many bytes were taken (those are gone, the rest was never
    // written) or TransportFailed when the device is gone.
    virtual int Write(const char* data, int count, int timeout_ms, const std::atomic<bool>* abort) = 0;
    // Waits (bounded) until written bytes have left; used where timing matters.
    virtual void Drain(int timeout_ms) {}
    // Waits (bounded) until a byte is waiting; the default looks once and
    // otherwise sleeps a millisecond on the process clock.
    virtual void WaitReadable(int timeout_ms);
    virtual void RaiseDtr() {}
    // Changes the speed of an open serial line; false where there is none.
    virtual bool SetSpeed(int) { return false; }
    // The descriptor that turns readable when bytes arrive or the device
    // hangs up, for a reader that waits on it; -1 when there is none.
    virtual int Descriptor() const { return -1; }
};

std::unique_ptr<LinkTransport> MakeSerialTransport(SerialPort port);
std::unique_ptr<LinkTransport> MakeTcpTransport(int socket);
