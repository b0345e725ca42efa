// Turns the bytes a terminal sends into keys, decoding the VT escape
// sequences the board knows (arrows, Home/End, F1-F12).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace boardsim {

// Plain bytes are 0..255; decoded keys follow.
enum Key : int {
    kKeyUp = 0x100, kKeyDown, kKeyLeft, kKeyRight,
    kKeyHome, kKeyInsert, kKeyDelete, kKeyEnd, kKeyPageUp, kKeyPageDown,
    kKeyF1, kKeyF2, kKeyF3, kKeyF4, kKeyF5, kKeyF6, kKeyF7, kKeyF8, kKeyF9, kKeyF10,
    kKeyF11, kKeyF12,
    kKeyShiftedF,    // ESC[25~ .. ESC[34~: known, nothing bound to them
    kKeyUnknown,     // a complete sequence the board ignores
};

constexpr int kEsc = 27;

// After ESC the board waits this long for the rest of a sequence.
constexpr int64_t kEscapeWaitMs = 50;

// MMBasic gives its cursor and function keys the codes 0x80-0x9C (0x80 up,
// 0x81 down, 0x82 left, 0x83 right, 0x84 insert, 0x86 home, 0x87 end, 0x88
// page up, 0x89 page down, 0x91-0x9C F1-F12) and takes such a byte received
// raw as that key. The key for a byte 0x80-0x9F (kKeyUnknown where it has
// none); any other byte comes back as it is.
int raw_key(int b);

class KeyDecoder {
public:
    void feed(unsigned char b, int64_t now_ms, std::vector<int>& keys);
    // Gives up on an incomplete sequence whose time ran out.
    void tick(int64_t now_ms, std::vector<int>& keys);
    std::optional<int64_t> deadline() const;
    void reset() { buf_.clear(); }

private:
    void flush_raw(std::vector<int>& keys);
    std::string buf_;  // ESC and what followed it so far
    int64_t started_ms_ = 0;
};

}  // namespace boardsim
