/*
 * Prepares program text for sending: unifies line ends, drops leading marker lines and end-of-file
 * marks, removes comments and runs of blanks, and finds the first character the board would take
 * as a key rather than program text. CrunchSource sends each line through CrunchLine, which uses
 * SqueezeBlanks. FindTypedKey's result feeds TypedKeyRefusal, which names it through TypedKeyName
 * and BoardKeyName.
 */
#include "transfer/source_text.h"

#include <QStringList>

#include "platform/cp1252.h"

namespace {
constexpr char16_t kMarker[] = u"'TARVEX!!!";

// Runs of blanks outside double-quoted strings become one blank.
QString SqueezeBlanks(const QString& line) {
    QString out;
    out.reserve(line.size());
    bool inString = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == u'"') inString = !inString;
        if (inString || c != u' ' || i == 0 || line[i - 1] != u' ') out += c;
    }
    return out;
}

// One line of crunch; empty when it goes.
QString CrunchLine(const QString& raw) {
    const QString line = TrimBlanks(raw);
    const QString lower = line.toLower();
    if (lower.left(5) == u"'echo" || lower.left(7) == u"'onload") return line;
    QString kept = line;
    if (line.contains(u'\'')) {
        if (line.startsWith(u'\'')) return {};
        int quotes = 0;
        for (qsizetype i = 0; i < line.size(); ++i) {
            if (line[i] == u'"') ++quotes;
            if (line[i] == u'\'' && quotes % 2 == 0) {
                kept = TrimBlanks(line.left(i));
                break;
            }
        }
    }
    return kept.contains(QStringLiteral("  ")) ? SqueezeBlanks(kept) : kept;
}
}  // namespace

QString NormaliseLineEndings(const QString& text) {
    QString t = text;
    // CRLF is replaced first so it becomes one LF, not two.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(u'\r', u'\n');
    return t;
}

// Only a leading run of marker lines, matched in any case after trimming blanks, is removed; a
// last line without LF is always kept.
QString StripMarkerLines(const QString& text) {
    qsizetype start = 0;
    for (;;) {
        const qsizetype lf = text.indexOf(u'\n', start);
        if (lf < 0) break;
        const QString piece = TrimBlanks(text.mid(start, lf + 1 - start).toUpper());
        if (!piece.startsWith(QString::fromUtf16(kMarker))) break;
        start = lf + 1;
    }
    return text.mid(start);
}

QString DropFirstLine(const QString& text) {
    const qsizetype lf = text.indexOf(u'\n');
    return lf < 0 ? text : text.mid(lf + 1);
}

// Empty when there is no LF, even for nonempty text, while DropFirstLine then returns the text
// unchanged.
QString FirstLine(const QString& text) {
    const qsizetype lf = text.indexOf(u'\n');
    return lf < 0 ? QString() : text.left(lf);
}

// Only space characters are trimmed; tabs stay.
QString TrimBlanks(const QString& text) {
    qsizetype a = 0, b = text.size();
    while (a < b && text[a] == u' ') ++a;
    while (b > a && text[b - 1] == u' ') --b;
    return text.mid(a, b - a);
}

QString CrunchSource(const QString& text, const QString& txLineEnding) {
    QString t = NormaliseLineEndings(text);
    if (!t.endsWith(u'\n')) t += u'\n';
    QStringList lines = t.split(u'\n');
    // The LF ensured above makes the final piece always empty, so every kept line, the last
    // included, ends with txLineEnding.
    lines.removeLast();  // after the final LF
    QString out;
    for (const QString& raw : lines) {
        const QString line = CrunchLine(raw);
        if (!line.isEmpty()) out += line + txLineEnding;
    }
    return out;
}

QString DropEndOfFileMark(const QString& text) {
    // A single trailing Ctrl+Z is removed; two or more are left as they are.
    if (!text.endsWith(u'\x1a') || text.endsWith(QStringLiteral("\x1a\x1a"))) return text;
    return text.chopped(1);
}

std::optional<TypedKey> FindTypedKey(const QString& text) {
    const QString typed = StripMarkerLines(NormaliseLineEndings(text));
    // Lines are counted in the text after marker lines are stripped.
    qsizetype line = 1;
    for (QChar c : typed) {
        const char16_t u = c.unicode();
        const unsigned char byte = cp1252_encode_char(u);
        if (u == u'\n') {
            ++line;
        } else if ((u < 0x20 && u != u'\t') || u == 0x7F || (byte >= 0x80 && byte <= 0x9F)) {
            return TypedKey{line, u, byte};
        }
    }
    return std::nullopt;
}

QString TypedKeyName(char16_t code) {
    if (code == 0x1B) return QStringLiteral("ESC");
    if (code == 0x7F) return QStringLiteral("DEL");
    if (code == 0) return QStringLiteral("NUL");
    // Codes 1 to 26 give Ctrl+A to Ctrl+Z; others show as two hex digits, 0x1C as "byte 1C".
    if (code >= 1 && code <= 26) return QStringLiteral("Ctrl+") + QChar(u'A' + code - 1);
    return QStringLiteral("byte ") + QString::number(code, 16).toUpper().rightJustified(2, u'0');
}

namespace {
// MMBasic's console keys among the bytes 0x80-0x9F; "" where it has none.
QString BoardKeyName(unsigned char byte) {
    switch (byte) {
    case 0x80: return QStringLiteral("up arrow");
    case 0x81: return QStringLiteral("down arrow");
    case 0x82: return QStringLiteral("left arrow");
    case 0x83: return QStringLiteral("right arrow");
    case 0x84: return QStringLiteral("Insert");
    case 0x86: return QStringLiteral("Home");
    case 0x87: return QStringLiteral("End");
    case 0x88: return QStringLiteral("Page Up");
    case 0x89: return QStringLiteral("Page Down");
    default: break;
    }
    // 0x91 to 0x9C give F1 to F12; 0x85, 0x8A-0x90 and 0x9D-0x9F have no name.
    if (byte >= 0x91 && byte <= 0x9C) return u'F' + QString::number(byte - 0x90);
    return {};
}
}  // namespace

QString TypedKeyRefusal(const TypedKey& key) {
    const QString line = QStringLiteral("line %1 holds ").arg(key.line);
    if (key.byte < 0x80 || key.byte > 0x9F)
        return line + TypedKeyName(key.code) + QStringLiteral(", which the board takes as a key");
    // A C1 control character (a file's own byte in one of the code page's
    // empty places) would act on the terminal: it is named by its value.
    const QString shown = key.code >= 0x80 && key.code <= 0x9F ? TypedKeyName(key.code) : QString(QChar(key.code));
    const QString name = BoardKeyName(key.byte);
    if (name.isEmpty()) return line + shown + QStringLiteral(", which the board leaves out of the program");
    return line + shown + QStringLiteral(", which the board takes as the ") + name + QStringLiteral(" key");
}
