#pragma once
// Text procedures the upload shares: line ends, the editor's marker lines,
// the first line, and crunch (comments, blank lines and indentation removed,
// runs of blanks squeezed, strings and directive lines left alone). Pure.
#include <QString>

#include <optional>

// Every CR LF, then every remaining CR, becomes LF.
QString NormaliseLineEndings(const QString& text);
// Removes the leading lines that begin with "'TARVEX!!!" (any case, blanks
// around allowed); a text without LF is returned unchanged.
QString StripMarkerLines(const QString& text);
// The text after the first LF; a text without LF is returned whole.
QString DropFirstLine(const QString& text);
// The text before the first LF (empty when there is none).
QString FirstLine(const QString& text);
// Blanks (U+0020 only) trimmed at both ends; a TAB stays.
QString TrimBlanks(const QString& text);
// Every line that is not empty after crunching, ended by `txLineEnding`.
// A lone CR ends a line, as CR LF and LF do.
QString CrunchSource(const QString& text, const QString& txLineEnding);

// A single Ctrl+Z as the very last character is an editor's end-of-file
// mark, no part of the program: it goes. Anything else stays.
QString DropEndOfFileMark(const QString& text);

// A character in a program to be typed into AUTOSAVE that the board takes
// as a key (ESC starts a function key, Ctrl+Z or Ctrl+C ends AUTOSAVE, and
// the bytes 0x80-0x9F that the character becomes in the code page the
// program is sent in are MMBasic's cursor and function keys: 0x92 is F2,
// which saves half the program and runs it), and its line, numbered from 1
// as the lines are typed (line ends normalised, marker lines gone). TAB is
// typed as a blank; CR and LF end lines; bytes from 0xA0 up are text.
struct TypedKey {
    qsizetype line = 0;
    char16_t code = 0;
    unsigned char byte = 0;  // what the character goes as
};
std::optional<TypedKey> FindTypedKey(const QString& text);
// The key as the user knows it: "ESC", "Ctrl+Z", "DEL", "NUL", "byte 1C".
QString TypedKeyName(char16_t code);
// Why the program is refused: "line 3 holds ’, which the board takes as the
// F2 key".
QString TypedKeyRefusal(const TypedKey& key);
