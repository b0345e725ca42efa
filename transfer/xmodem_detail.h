#pragma once
// Texts and times shared by the two XMODEM machines (not for other callers).
#include <QString>

#include <cstdint>

namespace xmodem::detail {

// "at N kB/s": 1280 bytes (ten 128-byte blocks) over the time since the last
// report; a report in the same millisecond counts as one.
QString RateText(int64_t now, int64_t& last);
// Debug log forms: one byte as two upper-case hex digits, a read as "XX XX ...".
QString Hex2(char c);
QString Hex(const char* bytes, int count);
// Milliseconds from now until `until`, at least 1.
int Remaining(int64_t until, int64_t now);

}  // namespace xmodem::detail
