#pragma once
// Windows-1252 ("ANSI") text, as the boards' files and the settings file of
// older releases use it. Every byte value round-trips: the five bytes that
// Windows-1252 leaves undefined map to the C1 control characters of the same
// value, as Windows itself does.
#include <QByteArray>
#include <QString>

QString cp1252_decode(const QByteArray& bytes);
// Characters outside Windows-1252 become '?'.
QByteArray cp1252_encode(const QString& text);
// The one byte a character becomes in cp1252_encode.
unsigned char cp1252_encode_char(char16_t c);
// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool is_valid_utf8(const QByteArray& bytes);
