/*
 * Decodes terminal bytes into keys: ordinary bytes pass straight through, while ESC and the bytes
 * after it are held in buf_ until an ESC [ or ESC O sequence ends and becomes one key code. The
 * caller must call tick once deadline() comes due, so a lone ESC or a stalled sequence is given
 * back as its raw bytes after kEscapeWaitMs. raw_key separately maps MMBasic's one-byte key codes.
 */
#include "tools/boardsim/key_decoder.h"

#include <cctype>

namespace boardsim {

namespace {

// A sequence of ESC [ and parameters is given back raw once the buffer holds more than this many
// bytes.
constexpr size_t kMaxSequence = 8;

// Maps the number before '~' to a key. Numbers in the gaps, such as 16 and 22, give kKeyUnknown.
int tilde_key(int n) {
    switch (n) {
    case 1: return kKeyHome;
    case 2: return kKeyInsert;
    case 3: return kKeyDelete;
    case 4: return kKeyEnd;
    case 5: return kKeyPageUp;
    case 6: return kKeyPageDown;
    case 11: return kKeyF1;
    case 12: return kKeyF2;
    case 13: return kKeyF3;
    case 14: return kKeyF4;
    case 15: return kKeyF5;
    case 17: return kKeyF6;
    case 18: return kKeyF7;
    case 19: return kKeyF8;
    case 20: return kKeyF9;
    case 21: return kKeyF10;
    case 23: return kKeyF11;
    case 24: return kKeyF12;
    default: return n >= 25 && n <= 34 ? kKeyShiftedF : kKeyUnknown;
    }
}

}  // namespace

int raw_key(int b) {
    switch (b) {
    case 0x80: return kKeyUp;
    case 0x81: return kKeyDown;
    case 0x82: return kKeyLeft;
    case 0x83: return kKeyRight;
    case 0x84: return kKeyInsert;
    case 0x86: return kKeyHome;
    case 0x87: return kKeyEnd;
    case 0x88: return kKeyPageUp;
    case 0x89: return kKeyPageDown;
    default: break;
    }
    // F1-F12 are consecutive in Key, so the offset maps 0x91 to F1 and 0x9C to F12.
    if (b >= 0x91 && b <= 0x9C) return kKeyF1 + (b - 0x91);
    // Unmapped bytes in 0x80-0x9F, such as 0x85 and 0x8A-0x90, are unknown keys; every other byte
    // is returned unchanged.
    if (b >= 0x80 && b <= 0x9F) return kKeyUnknown;
    return b;
}

void KeyDecoder::flush_raw(std::vector<int>& keys) {
    for (unsigned char c : buf_) keys.push_back(c);
    buf_.clear();
}

void KeyDecoder::feed(unsigned char b, int64_t now_ms, std::vector<int>& keys) {
    if (buf_.empty()) {
        if (b == kEsc) {
            buf_ += static_cast<char>(b);
            started_ms_ = now_ms;
        } else {
            keys.push_back(b);
        }
        return;
    }
    buf_ += static_cast<char>(b);
    // buf_ holds at least ESC and this byte here, so index 1 exists.
    const char second = buf_[1];
    if (buf_.size() == 2) {
        if (second != '[' && second != 'O') {
            // Not a sequence: ESC on its own, then this byte as typed.
            buf_.pop_back();
            keys.push_back(kEsc);
            buf_.clear();
            // The byte is fed again as fresh input; if it is itself ESC, it starts a new sequence.
            feed(b, now_ms, keys);
        }
        return;
    }
    if (second == 'O') {
        switch (b) {
        case 'P': keys.push_back(kKeyF1); break;
        case 'Q': keys.push_back(kKeyF2); break;
        case 'R': keys.push_back(kKeyF3); break;
        case 'S': keys.push_back(kKeyF4); break;
        case 'T': keys.push_back(kKeyF5); break;
        default: keys.push_back(kKeyUnknown); break;
        }
        buf_.clear();
        return;
    }
    // ESC [ ...
    if (std::isdigit(b) || b == ';') {
        // Digits and ';' are parameters. When the buffer outgrows kMaxSequence, its bytes,
        // including the one just added, are given back raw.
        if (buf_.size() > kMaxSequence) flush_raw(keys);
        return;
    }
    int key = kKeyUnknown;
    switch (b) {
    case 'A': key = kKeyUp; break;
    case 'B': key = kKeyDown; break;
    case 'C': key = kKeyRight; break;
    case 'D': key = kKeyLeft; break;
    case 'H': key = kKeyHome; break;
    case 'F': key = kKeyEnd; break;
    case '~': {
        int n = 0;
        // Reads only the digits right after "ESC[", so "ESC[15;2~" gives 15 (F5) and the ";2" is
        // ignored.
        for (size_t i = 2; i + 1 < buf_.size() && std::isdigit(static_cast<unsigned char>(buf_[i])); ++i)
            n = n * 10 + (buf_[i] - '0');
        key = tilde_key(n);
        break;
    }
    default: break;
    }
    // Any other final byte ends the sequence; one that is not mapped becomes kKeyUnknown.
    keys.push_back(key);
    buf_.clear();
}

void KeyDecoder::tick(int64_t now_ms, std::vector<int>& keys) {
    if (!buf_.empty() && now_ms - started_ms_ >= kEscapeWaitMs) flush_raw(keys);
}

std::optional<int64_t> KeyDecoder::deadline() const {
    if (buf_.empty()) return std::nullopt;
    return started_ms_ + kEscapeWaitMs;
}

}  // namespace boardsim
