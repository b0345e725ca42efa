/*
 * Derives a keystream from a passphrase, combines it with program bytes, and wraps the result in
 * the encoded file format. ApplySourceCipher hashes passphrase and built-in salt into a 32-byte
 * state; each NextBlock call advances that state and yields 16 keystream bytes. BuildEncodedFile
 * runs it in place before adding the magic and two zero bytes; DecodeEncodedBytes runs it before
 * reading up to the first zero.
 */
#include "transfer/source_cipher.h"

#include <algorithm>
#include <cstring>

#include "platform/cipher.h"
#include "platform/cp1252.h"

const char16_t kSourceCipherSalt[] = u"na7ckpbdjxphv3wrzqwonwuot60o305#-?~*-?*";

namespace {
constexpr int kStateSize = 32;
constexpr int kBlock = 16;
constexpr int kWord = 8;

// One step of the state: returns the next keystream block in its first 16 bytes.
void NextBlock(unsigned char* state) {
    unsigned char key[kStateSize];
    std::memcpy(key, state, kStateSize);
    cipher_aes_encrypt(key, state, kStateSize);
    unsigned char reversed[kStateSize];
    for (int w = 0; w < kStateSize / kWord; ++w)
        std::memcpy(reversed + w * kWord, state + (kStateSize / kWord - 1 - w) * kWord, kWord);
    std::memcpy(state, reversed, kStateSize);
    std::memcpy(key, state, kStateSize);
    cipher_aes_encrypt(key, state, kBlock);
}
}  // namespace

void ApplySourceCipher(const unsigned char* in, unsigned char* out, int64_t n, const QString& passphrase) {
    if (n <= 0 || passphrase.isEmpty()) return;
    // The key text is hashed as UTF-16LE bytes; a digest shorter than 32 bytes leaves the rest of
    // the state zero.
    const QString keyText = passphrase + u'0' + QString::fromUtf16(kSourceCipherSalt);
    QByteArray utf16le;
    utf16le.reserve(keyText.size() * 2);
    for (QChar c : keyText) {
        utf16le.append(static_cast<char>(c.unicode() & 0xFF));
        utf16le.append(static_cast<char>(c.unicode() >> 8));
    }
    const QByteArray digest = cipher_digest(utf16le);
    unsigned char state[kStateSize] = {};
    std::memcpy(state, digest.constData(), std::min<size_t>(kStateSize, static_cast<size_t>(digest.size())));
    for (int64_t done = 0; done < n; done += kBlock) {
        NextBlock(state);
        const int64_t count = std::min<int64_t>(kBlock, n - done);
        for (int64_t i = 0; i < count; ++i) {
            const unsigned char b = in[done + i];
            const unsigned char k = state[i];
            // Zero bytes, and bytes equal to their key byte, pass unchanged, so output never gains
            // a zero: the first zero still ends the text on decoding, and applying the cipher
            // twice restores the input.
            out[done + i] = (b == 0 || b == k) ? b : static_cast<unsigned char>(b ^ k);
        }
    }
}

QByteArray BuildEncodedFile(const QString& text, const QString& passphrase) {
    QByteArray body = cp1252_encode(text);
    auto* bytes = reinterpret_cast<unsigned char*>(body.data());
    ApplySourceCipher(bytes, bytes, body.size(), passphrase);
    return QByteArray(kEncodedMagic, kEncodedMagicSize) + body + QByteArray(2, '\0');
}

QString DecodeEncodedBytes(QByteArray bytes, const QString& passphrase) {
    auto* data = reinterpret_cast<unsigned char*>(bytes.data());
    ApplySourceCipher(data, data, bytes.size(), passphrase);
    const qsizetype zero = bytes.indexOf('\0');
    return cp1252_decode(zero < 0 ? bytes : bytes.left(zero));
}
