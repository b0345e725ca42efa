// Received XMODEM bytes, whatever they are, never crash either machine and
// never hand out more file data than came in.
#include <cstddef>
#include <cstdint>

#include "transfer/xmodem_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const char* bytes = reinterpret_cast<const char*>(data);
    // The first byte sets the chunk length from 1 to 64, so each input tries many split points;
    // for example 70 gives 1 + 70 % 64 = 7.
    const int chunk = 1 + data[0] % 64;
    const bool telnet = data[1] & 1;
    xmodem::TelnetUnescaper unescape;
    xmodem::Receiver r({.size = (data[1] & 2) ? 1000 : -1, .trim = (data[1] & 4) != 0}, 0);
    xmodem::Sender s(QByteArray(300, 'x'), {.baud = 9600, .pad_sub = false}, 0);
    r.begin(0);
    s.begin(0);
    int64_t now = 0, out = 0;
    // Both machines get the same bytes in each round, and the clock moves on 0 to 49 per chunk,
    // taken from the chunk's first byte, so timeouts get exercised too.
    for (size_t at = 2; at < size; at += chunk) {
        now += data[at] % 50;
        const int n = static_cast<int>(std::min<size_t>(chunk, size - at));
        QByteArray in = telnet ? unescape.feed(bytes + at, n) : QByteArray(bytes + at, n);
        const xmodem::Step rs = r.poll(now, in.constData(), static_cast<int>(in.size()), false);
        out += rs.data.size();
        const xmodem::Step ss = s.poll(now, in.constData(), static_cast<int>(in.size()), false);
        // Reporting the write back lets the sender carry on as if the bytes went out.
        if (!ss.write.isEmpty()) s.sent(now, static_cast<int>(ss.write.size()));
    }
    // Data handed out must never exceed what the receiver counts as received.
    if (out > r.received()) __builtin_trap();
    return 0;
}
