#pragma once
// The two cryptographic primitives the source encoder is built on, from
// OpenSSL's EVP interface: the SHA3-256 digest and AES-256 in ECB mode.
#include <QByteArray>
#include <QString>

// SHA3-256 (FIPS 202) of the bytes: 32 raw bytes.
QByteArray cipher_digest(const QByteArray& bytes);
// The same digest as lower-case hexadecimal text.
QString cipher_digest_hex(const QByteArray& bytes);
// Encrypts `count` bytes (a multiple of 16) in place with AES-256 (FIPS 197)
// in ECB mode without padding under the 32-byte key. False when OpenSSL
// refuses (the data is then left as it was).
bool cipher_aes_encrypt(const unsigned char* key32, unsigned char* data, int count);
