/*
 * Expands backslash escapes, keeps the command history, stores and expands macros, builds the
 * clock-setting lines and splits pasted text. Every function works only on the lists, index and
 * clock reading passed in. RecordCommandLine leaves HistoryIndex one past the newest entry, so the
 * first older step of RecallHistory lands on that newest entry. MacroText expands through
 * ExpandEscapes, so a macro's dates and times all come from the one ClockReading.
 */
#include "link/command_line.h"

#include "platform/clock.h"

namespace {

constexpr int kHexDigits = 2;       // \x41
constexpr int kDecimalDigits = 3;   // \065

int HexValue(QChar c) {
    char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

// Reads up to `width` characters from `from` as a number in `base`,
// stopping at the first character that is no digit; `width` characters are
// consumed either way (fewer at the end of the text).
int ReadCode(const QString& text, qsizetype from, int width, int base, qsizetype& consumed) {
    int value = 0;
    bool digits = true;
    consumed = 0;
    // Every character in the window is consumed, even after a non-digit stops the value: "\x4G"
    // gives code 4 and swallows the G.
    for (int k = 0; k < width && from + k < text.size(); ++k) {
        QChar c = text[from + k];
        int d = base == 16 ? HexValue(c) : (c >= u'0' && c <= u'9' ? c.unicode() - u'0' : -1);
        if (d < 0) digits = false;
        if (digits) value = value * base + d;
        ++consumed;
    }
    return value;
}

void AppendCode(QString& out, int code) {
    // Code 0 adds nothing, so "\xZZ", "\x" and "\000" vanish without a trace.
    if (code != 0) out += QChar(static_cast<char16_t>(code));
}

QString WithoutBlanksAtEnds(const QString& s) {
    // Only spaces are cut; tabs stay.
    qsizetype a = 0, b = s.size();
    while (a < b && s[a] == u' ') ++a;
    while (b > a && s[b - 1] == u' ') --b;
    return s.mid(a, b - a);
}

}  // namespace

QString ExpandEscapes(const QString& text, const ClockReading& now) {
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        QChar c = text[i];
        if (c != u'\\') {
            out += c;
            continue;
        }
        if (i + 1 >= n) break;   // a backslash at the very end is dropped
        QChar e = text[++i];
        switch (e.unicode()) {
        case u'a': case u'A': out += QChar(7); break;
        case u'b': case u'B': out += QChar(8); break;
        case u'c': case u'C': out += QChar(3); break;
        case u't': case u'T': out += QChar(9); break;
        case u'n': case u'N': out += QChar(10); break;
        case u'v': case u'V': out += QChar(11); break;
        case u'f': case u'F': out += QChar(12); break;
        case u'r': case u'R': out += QChar(13); break;
        case u'e': case u'E': out += QChar(27); break;
        case u'q': case u'Q': out += u'"'; break;
        case u'x': case u'X': case u'&': {
            qsizetype used = 0;
            // Hex digits start after the letter, and i skips exactly the characters read.
            AppendCode(out, ReadCode(text, i + 1, kHexDigits, 16, used));
            i += used;
            break;
        }
        case u'0': case u'1': case u'2': case u'3': case u'4':
        case u'5': case u'6': case u'7': case u'8': case u'9': {
            qsizetype used = 0;
            // The escape character is itself the first decimal digit: "\065x" reads 065, appends
            // 'A' and leaves i on the 5, so the loop's step reaches the x.
            AppendCode(out, ReadCode(text, i, kDecimalDigits, 10, used));
            i += used - 1;
            break;
        }
        // Lower-case d and h format local seconds, upper-case D and H format UTC, both with the
        // same masks.
        case u'd': out += date_format(QString::fromUtf16(kLocalDateMask), now.local); break;
        case u'h': out += date_format(QString::fromUtf16(kLocalTimeMask), now.local); break;
        case u'D': out += date_format(QString::fromUtf16(kLocalDateMask), now.utc); break;
        case u'H': out += date_format(QString::fromUtf16(kLocalTimeMask), now.utc); break;
        default: out += e; break;   // \\ and any other character
        }
    }
    return out;
}

QString ClockLines(int64_t localSeconds, const QString& TxLineEnding) {
    return QStringLiteral("Date$ = \"") + date_format(QString::fromUtf16(kLocalDateMask), localSeconds) +
           u'"' + TxLineEnding + QStringLiteral("Time$ = \"") +
           date_format(QString::fromUtf16(kLocalTimeMask), localSeconds) + u'"' + TxLineEnding;
}

QString RecordCommandLine(QStringList& CommandHistory, int& HistoryIndex, const QString& field) {
    QString line = field;
    // CR and LF are removed before the lookup, so a pasted line matches its plain history entry.
    line.remove(u'\r');
    line.remove(u'\n');
    // With history [a, b, c], sending "a" gives [b, c, a] and HistoryIndex 3.
    const qsizetype same = CommandHistory.indexOf(line);
    if (same >= 0) CommandHistory.removeAt(same);
    // An empty line leaves both the history and HistoryIndex untouched, but is still returned for
    // sending.
    if (!line.isEmpty()) {
        CommandHistory.append(line);
        // One entry at a time: a list read 31 long from an older settings
        // file keeps its length rather than losing two lines at once.
        if (CommandHistory.size() > kMaxHistory) CommandHistory.removeFirst();
        HistoryIndex = static_cast<int>(CommandHistory.size());
    }
    return line;
}

QString CommandLineToSend(const QString& line, bool withLineEnding, const QString& TxLineEnding) {
    return withLineEnding ? line + TxLineEnding : line;
}

std::optional<QString> RecallHistory(const QStringList& CommandHistory, int& HistoryIndex, bool older) {
    const int n = static_cast<int>(CommandHistory.size());
    if (n == 0) return std::nullopt;
    if (HistoryIndex < 0) HistoryIndex = 0;   // never index before the list
    if (older) {
        // An index past the end is pulled back to n. With n = 3 and index 3, one older step gives
        // index 2, the newest entry.
        if (HistoryIndex > n) HistoryIndex = n;
        // At index 0 the oldest entry is shown again, not an empty field.
        if (HistoryIndex > 0) --HistoryIndex;
        return CommandHistory[HistoryIndex];
    }
    // Stepping newer from the newest entry reaches n and clears the field; further steps stay at
    // n.
    if (HistoryIndex < n) ++HistoryIndex;
    if (HistoryIndex >= n) return QString();
    return CommandHistory[HistoryIndex];
}

SaveMacroResult SaveMacro(std::vector<Macro>& Macros, const QString& name, const QString& command) {
    SaveMacroResult result;
    if (name.isEmpty()) return result;
    if (name.contains(u'|')) {
        // The settings file keeps a macro as name "|" command.
        result.outcome = SaveMacroOutcome::Refused;
        result.message = QStringLiteral("A macro name cannot contain \"|\"");
        return result;
    }
    bool found = false;
    // The loop does not stop at the first match, so duplicate names read from settings all get the
    // command.
    for (Macro& m : Macros) {
        if (m.name == name) {
            m.command = command;
            found = true;
        }
    }
    if (found) {
        result.outcome = SaveMacroOutcome::Replaced;
    } else if (Macros.size() < static_cast<size_t>(kMaxMacros)) {
        Macros.push_back({name, command});
        result.outcome = SaveMacroOutcome::Added;
    } else {
        result.outcome = SaveMacroOutcome::ListFull;
    }
    return result;
}

std::optional<QString> MacroText(const std::vector<Macro>& Macros, int i, const ClockReading& now) {
    // A negative or too large button index yields nothing instead of indexing out of range.
    if (i < 0 || static_cast<size_t>(i) >= Macros.size()) return std::nullopt;
    return ExpandEscapes(Macros[i].command, now);
}

QStringList PasteLines(const QString& clipboard) {
    if (clipboard.isEmpty()) return {};
    QString t = clipboard;
    // Only CR LF pairs become LF; a lone CR stays inside its line.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // The added LF makes split always end with one empty piece, which removeLast drops: "a\r\nb"
    // gives [a, b]. "a\n\n" still gives [a, ""], so a trailing blank line is sent.
    if (!t.endsWith(u'\n')) t += u'\n';
    QStringList lines = t.split(u'\n');
    lines.removeLast();   // the empty text after the final LF
    for (QString& line : lines) line = WithoutBlanksAtEnds(line);
    return lines;
}
