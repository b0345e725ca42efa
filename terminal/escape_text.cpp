// Escape sequences taken out of a board's line before it is quoted.
#include "terminal/escape_text.h"

QString WithoutEscapeSequences(const QString& text) {
    constexpr char16_t kEsc = 0x1B, kBel = 0x07;
    const qsizetype n = text.size();
    const auto in = [&](qsizetype j, char16_t lo, char16_t hi) {
        return j < n && text[j].unicode() >= lo && text[j].unicode() <= hi;
    };
    QString out;
    out.reserve(n);
    for (qsizetype i = 0; i < n;) {
        if (text[i] != kEsc) {
            out += text[i++];
            continue;
        }
        qsizetype j = i + 1;
        const char16_t kind = j < n ? text[j].unicode() : 0;
        if (kind == u'[') {
            // CSI: parameters, intermediates, one final byte.
            ++j;
            while (in(j, 0x30, 0x3F)) ++j;
            while (in(j, 0x20, 0x2F)) ++j;
            if (in(j, 0x40, 0x7E)) ++j;
        } else if (kind == u']' || kind == u'P' || kind == u'X' || kind == u'^' || kind == u'_') {
            // A string: up to BEL or ESC backslash.
            ++j;
            while (j < n && text[j] != kBel && !(text[j] == kEsc && j + 1 < n && text[j + 1] == u'\\')) ++j;
            if (j < n) j += text[j] == kBel ? 1 : 2;
        } else {
            while (in(j, 0x20, 0x2F)) ++j;
            if (in(j, 0x30, 0x7E)) ++j;
        }
        i = j;
    }
    return out;
}
