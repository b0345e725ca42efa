#pragma once
// Text procedures the upload shares: line ends, the editor's marker lines,
// the first line, and crunch (comments, blank lines and indentation removed,
// runs of blanks squeezed, strings and directive lines left alone). Pure.
#include <QString>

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
