// Crunch, the text procedures of the upload and the source encoder's cipher.
#include <gtest/gtest.h>

#include <QByteArray>

#include "platform/cipher.h"
#include "transfer/source_cipher.h"
#include "transfer/source_text.h"

namespace {

struct CrunchCase {
    const char* name;
    QString in;
    QString tx;
    QString out;
};

class Crunch : public ::testing::TestWithParam<CrunchCase> {};

TEST_P(Crunch, Crunches) {
    const CrunchCase& c = GetParam();
    EXPECT_EQ(CrunchSource(c.in, c.tx), c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Crunch,
    ::testing::Values(
        CrunchCase{"apostrophe_in_string_kept_comment_cut", "PRINT \"it's\" ' say it\n", "\n", "PRINT \"it's\"\n"},
        CrunchCase{"comment_line_goes", "' just a comment\nA=1\n", "\n", "A=1\n"},
        CrunchCase{"echo_line_whole", "  'echo  two  blanks  \n", "\n", "'echo  two  blanks\n"},
        CrunchCase{"onload_line_whole", "'onload  picomite  crunch\n", "\n", "'onload  picomite  crunch\n"},
        CrunchCase{"blanks_squeezed_outside_strings", "A  =  \"x   y\"  +  B\n", "\n", "A = \"x   y\" + B\n"},
        CrunchCase{"tab_indent_kept", "\tPRINT 1\n", "\n", "\tPRINT 1\n"},
        CrunchCase{"tab_indented_comment_leaves_tab", "\t' note\n", "\n", "\t\n"},
        CrunchCase{"every_apostrophe_in_strings", "PRINT \"a'b\"; \"c'd\"\n", "\n", "PRINT \"a'b\"; \"c'd\"\n"},
        CrunchCase{"blank_lines_dropped", "A=1\n\n   \nB=2", "\n", "A=1\nB=2\n"},
        CrunchCase{"tx_line_ending_crlf", "A=1\nB=2\n", "\r\n", "A=1\r\nB=2\r\n"},
        CrunchCase{"lone_cr_ends_a_line", "A=1\rB=2\r\nC=3\n", "\n", "A=1\nB=2\nC=3\n"},
        CrunchCase{"indent_and_trailing_comment", "   X = 1   ' set x\n", "\n", "X = 1\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SourceText, LineEndingsMarkersAndFirstLine) {
    EXPECT_EQ(NormaliseLineEndings("a\r\nb\rc\n\r\n"), "a\nb\nc\n\n");
    // Leading marker lines go in any case and with leading blanks; one further down stays.
    EXPECT_EQ(StripMarkerLines("'TARVEX!!! x\n  'tarvex!!!\nA=1\n'TARVEX!!!\n"), "A=1\n'TARVEX!!!\n");
    EXPECT_EQ(StripMarkerLines("'TARVEX!!! no line feed"), "'TARVEX!!! no line feed");
    EXPECT_EQ(DropFirstLine("one\ntwo\n"), "two\n");
    EXPECT_EQ(DropFirstLine("only"), "only");
    EXPECT_EQ(FirstLine("only"), "");
    EXPECT_EQ(FirstLine("one\ntwo"), "one");
}

// A program typed into AUTOSAVE must hold no byte the board takes as a key;
// an editor's end-of-file mark at the very end is no part of it.
TEST(SourceText, KeysInATypedProgram) {
    EXPECT_EQ(DropEndOfFileMark("A=1\r\n\x1a"), "A=1\r\n");
    EXPECT_EQ(DropEndOfFileMark("A=1\x1a"), "A=1");
    EXPECT_EQ(DropEndOfFileMark("A=1\x1a\x1a"), "A=1\x1a\x1a");
    EXPECT_EQ(DropEndOfFileMark("A=1\x1a\r\n"), "A=1\x1a\r\n");
    // The code page's typographic signs go as bytes 0x80-0x9F: MMBasic's
    // cursor and function keys, or bytes it leaves out of the program.
    const struct {
        const char* label;
        QString text;
        const char* refusal;  // "": uploaded as it is
    } cases[] = {
        {"plain_with_tab", "A=1\r\n\tPRINT A\r\rB=2\n", ""},
        {"esc_in_line_3", "A=1\r\nB=2\rPRINT \x1b[12~ 3\n", "line 3 holds ESC, which the board takes as a key"},
        {"ctrl_c", "A=1\nB$=\"\x03\"\n", "line 2 holds Ctrl+C, which the board takes as a key"},
        {"ctrl_z_not_at_the_end", "A=1\x1a\nB=2\n", "line 1 holds Ctrl+Z, which the board takes as a key"},
        {"two_end_marks", "A=1\n\x1a\x1a", "line 2 holds Ctrl+Z, which the board takes as a key"},
        {"del", "A=1\x7f\n", "line 1 holds DEL, which the board takes as a key"},
        {"nul", QStringLiteral("A=1\n\nB") + QChar(0) + "\n", "line 3 holds NUL, which the board takes as a key"},
        {"file_separator", "\x1c\n", "line 1 holds byte 1C, which the board takes as a key"},
        {"counted_after_marker_lines", "'TARVEX!!!\nA=1\n\x1b\n", "line 2 holds ESC, which the board takes as a key"},
        {"right_quote_is_f2", "A=1\nB=2\n' it\u2019s\n", "line 3 holds \u2019, which the board takes as the F2 key"},
        {"left_quote_is_f1", "PRINT \"\u2018x\"\n", "line 1 holds \u2018, which the board takes as the F1 key"},
        {"left_double_quote_is_f3", "A=1\r\n' \u201Cx\n", "line 2 holds \u201C, which the board takes as the F3 key"},
        {"right_double_quote_is_f4", "' x\u201D\n", "line 1 holds \u201D, which the board takes as the F4 key"},
        {"en_dash_is_f6", "\n' 1\u20132\n", "line 2 holds \u2013, which the board takes as the F6 key"},
        {"em_dash_is_f7", "' a\u2014b\n", "line 1 holds \u2014, which the board takes as the F7 key"},
        {"ellipsis_is_no_key", "' wait\u2026\n", "line 1 holds \u2026, which the board leaves out of the program"},
        {"euro_is_up", "A=1\nPRINT \"5\u20AC\"\n", "line 2 holds \u20AC, which the board takes as the up arrow key"},
        {"trade_mark_is_f9", "' VELK\u2122\n", "line 1 holds \u2122, which the board takes as the F9 key"},
        {"s_caron_is_no_key", "' \u0160koda\n", "line 1 holds \u0160, which the board leaves out of the program"},
        {"c1_byte_named_by_value", QStringLiteral("' x") + QChar(0x81) + "\n",
         "line 1 holds byte 81, which the board takes as the down arrow key"},
        {"first_of_several", "' \u2026 and \x1b\n", "line 1 holds \u2026, which the board leaves out of the program"},
        {"latin1_from_a0_up", "PRINT \"caf\u00E9 at 20\u00B0 \u00A0\u00FF\"\n", ""},
        {"outside_the_code_page", "' \u2713 done\n", ""},  // goes as '?'
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::optional<TypedKey> key = FindTypedKey(c.text);
        ASSERT_EQ(key.has_value(), *c.refusal != 0);
        if (key) {
            EXPECT_EQ(TypedKeyRefusal(*key), QString::fromUtf8(c.refusal));
        }
    }
}

QByteArray Hex(const char* hex) { return QByteArray::fromHex(hex); }

TEST(SourceCipher, PrimitivesMatchTheStandardsKnownAnswers) {
    // FIPS 202: SHA3-256 of "" and of "abc".
    EXPECT_EQ(cipher_digest_hex(""), "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
    EXPECT_EQ(cipher_digest_hex("abc"), "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
    // FIPS 197 appendix C.3: AES-256.
    QByteArray key = Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    QByteArray block = Hex("00112233445566778899aabbccddeeff");
    ASSERT_TRUE(cipher_aes_encrypt(reinterpret_cast<const unsigned char*>(key.constData()),
                                   reinterpret_cast<unsigned char*>(block.data()), 16));
    EXPECT_EQ(block.toHex(), "8ea2b7ca516745bfeafc49904b496089");
}

QByteArray Cipher(QByteArray bytes, const QString& passphrase) {
    auto* p = reinterpret_cast<unsigned char*>(bytes.data());
    ApplySourceCipher(p, p, bytes.size(), passphrase);
    return bytes;
}

// The keystream of a passphrase: what the cipher makes of 0x01 bytes tells
// k[i] (0x01 ^ k, or 0x01 itself where k is 0x01).
QByteArray Keystream(int n, const QString& passphrase) {
    QByteArray ones(n, '\x01');
    QByteArray out = Cipher(ones, passphrase);
    for (char& c : out) c = static_cast<char>(c ^ 0x01);
    return out;
}

const QString kDefaultPass = QStringLiteral("Copper lanterns drift low");

TEST(SourceCipher, FixedVectorPinsSaltAndKeySchedule) {
    // Changing the salt or any step of the key schedule breaks every stored file.
    EXPECT_EQ(QString::fromUtf16(kSourceCipherSalt).size(), 39);
    EXPECT_EQ(Cipher("PRINT \"Hello\"\nEND\n", kDefaultPass).toHex(), "a4782f713203b86b8396fa97bb0acae56870");
}

TEST(SourceCipher, SelfInverseAndBlockRules) {
    static const char kText[] = "10 PRINT \"HELLO\"\n\0\x01\xff tail of more than one block\n";
    const QByteArray text(kText, sizeof kText);  // zero bytes inside and at the end
    const QByteArray once = Cipher(text, kDefaultPass);
    EXPECT_NE(once, text);
    EXPECT_EQ(Cipher(once, kDefaultPass), text);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\0') {
            EXPECT_EQ(once[i], '\0') << i;
        }
    }

    // A byte equal to its keystream byte is written unchanged; 17 bytes use
    // two keystream blocks, and the 17th byte is the first of the second.
    const QByteArray k = Keystream(32, kDefaultPass);
    QByteArray equal = k.left(17);
    EXPECT_EQ(Cipher(equal, kDefaultPass), equal);
    QByteArray seventeen(17, 'A');
    const QByteArray c17 = Cipher(seventeen, kDefaultPass);
    const char expected17 = k[16] == 'A' ? 'A' : static_cast<char>('A' ^ k[16]);
    EXPECT_EQ(c17[16], expected17);
    EXPECT_EQ(c17.left(16), Cipher(QByteArray(16, 'A'), kDefaultPass));
    EXPECT_NE(k.left(16), k.mid(16, 16));

    // An empty passphrase or length leaves the bytes alone; another passphrase garbles.
    EXPECT_EQ(Cipher(text, QString()), text);
    EXPECT_NE(Cipher(once, QStringLiteral("other")), text);
}

TEST(SourceCipher, EncodedFileRoundTrip) {
    const QString program = QString::fromUtf8("' caf\u00e9\nPRINT \"\u00a3 5\"\n");
    const QByteArray file = BuildEncodedFile(program, kDefaultPass);
    ASSERT_TRUE(file.startsWith("VKHEX"));
    EXPECT_TRUE(file.endsWith(QByteArray(2, '\0')));
    EXPECT_EQ(file.size(), 5 + program.size() + 2);
    EXPECT_EQ(DecodeEncodedBytes(file.mid(5), kDefaultPass), program);
    // Without the two zero bytes the text runs to the end; "VKHEX" alone is empty.
    EXPECT_EQ(DecodeEncodedBytes(file.mid(5, file.size() - 7), kDefaultPass), program);
    EXPECT_EQ(DecodeEncodedBytes(QByteArray(), kDefaultPass), QString());
    // An empty passphrase writes the plain text.
    EXPECT_EQ(BuildEncodedFile("A=1\n", QString()), QByteArray("VKHEXA=1\n\0\0", 11));
}

}  // namespace
