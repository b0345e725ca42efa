#pragma once
// The source encoder's keystream cipher and the ".bae" file it writes: the
// text "VKHEX", the program in the ANSI code page enciphered, two zero bytes.
// The cipher is its own inverse, so one procedure serves both directions.
#include <QByteArray>
#include <QString>

#include <cstdint>

// Built into the program and appended to every passphrase before the key is
// derived; files written by one build must decode in the next, so it never changes.
extern const char16_t kSourceCipherSalt[];

constexpr char kEncodedMagic[] = "VKHEX";
constexpr int kEncodedMagicSize = 5;

// Writes n bytes to out; in and out may be the same buffer. Nothing is
// written when n is 0 or the passphrase is empty.
void ApplySourceCipher(const unsigned char* in, unsigned char* out, int64_t n, const QString& passphrase);

// The whole ".bae" file for a program text.
QByteArray BuildEncodedFile(const QString& text, const QString& passphrase);
// The program held in the bytes that follow the magic: deciphered, read in
// the ANSI code page up to the first zero byte.
QString DecodeEncodedBytes(QByteArray bytes, const QString& passphrase);
