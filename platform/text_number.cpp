/*
 * Parses one signed number in a single left-to-right scan; for example, "-$ff" gives -255, and
 * "%102" stops at the 2 and gives 2.
 */
#include "platform/text_number.h"

#include <limits>

int64_t text_to_number(QStringView text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == u' ' || text[i] == u'\t')) ++i;
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < n && text[i] == u'$') { base = 16; ++i; }
    else if (i < n && text[i] == u'%') { base = 2; ++i; }
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    int64_t value = 0;
    for (; i < n; ++i) {
        char16_t c = text[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9') digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f') digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F') digit = c - u'A' + 10;
        else break;
        if (digit >= base) break;
        // Clamps at kMax before multiplying, and a clamped value stays kMax for the digits that
        // follow; a minus sign then gives -kMax, not the int64 minimum.
        if (value > (kMax - digit) / base) value = kMax;
        else value = value * base + digit;
    }
    return negative ? -value : value;
}
