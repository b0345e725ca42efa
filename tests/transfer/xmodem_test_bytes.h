#pragma once
// Bytes for the XMODEM tests: a file pattern, raw bytes, and a packet as a
// sender puts it on the wire.
#include <QByteArray>

#include <cstdint>
#include <initializer_list>

#include "transfer/xmodem_protocol.h"

namespace xmodem_test {

inline QByteArray Pattern(int size) {
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i) b[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return b;
}

inline QByteArray Bytes(std::initializer_list<int> v) {
    QByteArray b;
    for (int x : v) b.append(static_cast<char>(x));
    return b;
}

// A packet as a sender would put it on the wire (checksum mode, any length).
inline QByteArray Packet(int64_t n, const QByteArray& data, char head = xmodem::SOH) {
    QByteArray p;
    p.append(head);
    p.append(static_cast<char>(n & 0xFF));
    p.append(static_cast<char>(255 - (n & 0xFF)));
    p.append(data);
    p.append(static_cast<char>(xmodem::Checksum(data.constData(), static_cast<int>(data.size()))));
    return p;
}

}  // namespace xmodem_test
