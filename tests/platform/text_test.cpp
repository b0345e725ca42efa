/*
 * Checks the text helpers: Windows-1252 decoding and encoding, UTF-8 validation, and how
 * text_to_number reads a leading number.
 */
#include <gtest/gtest.h>

#include "platform/cp1252.h"
#include "platform/text_number.h"

TEST(Cp1252, EveryByteRoundTrips) {
    QByteArray all;
    for (int i = 0; i < 256; ++i) all.append(static_cast<char>(i));
    // Each byte must decode to exactly one character so that encoding returns the same 256 bytes;
    // a character with no byte, such as U+4E2D, encodes as '?'.
    QString text = cp1252_decode(all);
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(text[0x80], QChar(0x20AC));
    EXPECT_EQ(text[0x9F], QChar(0x0178));
    EXPECT_EQ(text[0xE9], QChar(0xE9));
    EXPECT_EQ(cp1252_encode(text), all);
    EXPECT_EQ(cp1252_encode(QStringLiteral("a\u4E2Db")), QByteArray("a?b"));
}

TEST(Cp1252, Utf8Validity) {
    EXPECT_TRUE(is_valid_utf8(QByteArray("plain")));
    EXPECT_TRUE(is_valid_utf8(QString::fromUtf16(u"caf\u00e9 \u20ac").toUtf8()));
    EXPECT_FALSE(is_valid_utf8(QByteArray("caf\xe9")));           // Windows-1252 e-acute
    EXPECT_FALSE(is_valid_utf8(QByteArray("\xc0\x80")));          // overlong NUL
    EXPECT_FALSE(is_valid_utf8(QByteArray("\xed\xa0\x80")));      // surrogate
    EXPECT_FALSE(is_valid_utf8(QByteArray("\xe2\x82")));          // cut short
}

TEST(TextToNumber, Rules) {
    // Reading stops at the first non-digit of the base: "%102" reads binary "10", giving 2, and an
    // oversized value saturates at INT64_MAX.
    struct Case { const char16_t* text; int64_t value; } cases[] = {
        {u"", 0}, {u"abc", 0}, {u"42", 42}, {u"  \t42xyz", 42}, {u"-17", -17}, {u"+5", 5},
        {u"$FF", 255}, {u"$00c27f", 0xC27F}, {u"%101", 5}, {u"%102", 2}, {u"-$10", -16},
        {u"$", 0}, {u"12 34", 12}, {u"99999999999999999999999", INT64_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_to_number(QStringView(c.text)), c.value) << QString::fromUtf16(c.text).toStdString();
}
