/*
 * Reads the program's first line and its per-line directives and turns them into device settings,
 * upload choices and command-board actions. ClassifyFirstLine decides whether the first line is an
 * 'onload line, a 'target that applies, or neither. For 'onload, ApplyOnloadWords writes the
 * family, AUTOSAVE command, terminator and flags into DeviceSpecState, and returns crunch, upload
 * name and port. ClassifyCommandLine sorts each line of a command board's program, using NapMs and
 * IsComPortWord. The rest build clock lines, end keys and the quoted AUTOSAVE name from plain
 * strings.
 */
#include "transfer/directives.h"

#include <QRegularExpression>
#include <QStringList>

#include <limits>

#include "platform/clock.h"
#include "platform/text_number.h"
#include "transfer/source_text.h"

namespace {
constexpr int64_t kDefaultNapMs = 2000;
constexpr char16_t kCtrlZ[] = u"\x1a";
constexpr char16_t kCtrlC[] = u"\x03";

// With no separator the index is -1, so the whole path comes back; "C:\dir/b.bas" gives "b.bas",
// whichever separator comes last.
QString FilePart(const QString& path) {
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(slash + 1);
}

// Family words each call this, so the last family word applied wins all three fields together.
void SetType(DeviceSpecState& s, const char16_t* type, const QString& command, const char16_t* terminator) {
    s.CurrentDeviceType = QString::fromUtf16(type);
    s.AutosaveCommand = command;
    s.AutosaveTerminator = QString::fromUtf16(terminator);
}

// The text after `at` up to the next blank.
QString WordFrom(const QString& text, qsizetype at) {
    // WordFrom("a file/x.bas y", 7) gives "x.bas"; with no later blank it runs to the end.
    const qsizetype end = text.indexOf(u' ', at);
    return end < 0 ? text.mid(at) : text.mid(at, end - at);
}
}  // namespace

// The replace is a single left-to-right pass, so four blanks become two, not one.
QString NormaliseFirstLine(const QString& line) {
    QString t = line;
    t.replace(u'\t', u' ');
    t = TrimBlanks(t).toLower();
    t.replace(QStringLiteral("  "), QStringLiteral(" "));
    return t;
}

bool IsEncodeLine(const QString& firstLine) { return TrimBlanks(firstLine).toLower().startsWith(u"'encode"); }

bool IsOnloadLine(const QString& normalised) {
    return normalised.startsWith(u"'onload") || normalised.startsWith(u"' onload");
}

// 'onload is tested first and wins over any 'target. A 'target applies only when FindSpecDirective
// gives a non-negative result, the settings are not overridden and the line has no "''".
// attinyDrop is true for an applying 'target, false for 'onload, and otherwise follows
// "kw\attiny".
FirstLineChoice ClassifyFirstLine(const QString& rawFirstLine, bool overrideFileSettings) {
    const QString normalised = NormaliseFirstLine(rawFirstLine);
    if (IsOnloadLine(normalised)) return {FirstLineKind::Onload, false};
    if (FindSpecDirective(rawFirstLine) >= 0 && !overrideFileSettings && !normalised.contains(u"''"))
        return {FirstLineKind::Target, true};
    return {FirstLineKind::None, normalised.contains(u"kw\\attiny")};
}

OnloadWords ApplyOnloadWords(const QString& rawFirstLine, DeviceSpecState& s, const QString& namePath) {
    OnloadWords w;
    QString text = rawFirstLine.toLower();
    text.remove(u'\r');
    text.remove(u'\n');
    // The added blank lets " pico " match when it is the line's last word, while "picomite" never
    // matches it.
    text += u' ';
    s.CurrentDeviceType = QStringLiteral("micromite");
    auto has = [&](const char16_t* word) { return text.contains(QString::fromUtf16(word)); };
    const QString autosave = QStringLiteral("AUTOSAVE");

    if (has(u" crunch")) w.crunch = true;
    if (has(u" settime")) s.DirectiveSetTime = 1;
    if (has(u" setrtc")) s.DirectiveSetRtc = 1;
    if (has(u" norun")) s.DirectiveNoRun = 1;
    if (has(u" maximite")) SetType(s, u"maximite", QStringLiteral("AUTO"), kCtrlC);
    for (const char16_t* word : {u" file/", u" file\\"}) {
        const qsizetype at = text.indexOf(QString::fromUtf16(word));
        if (at < 0) continue;
        // Skips the six characters of " file/" or " file\". The name comes from the lowercased
        // text, except "*", which takes the file name of namePath in its own case.
        w.uploadName = WordFrom(text, at + 6);
        if (w.uploadName == u"*") w.uploadName = FilePart(namePath);
        break;
    }
    // The file word must be read before this, since the command embeds the upload name; the
    // terminator depends on whether norun was already seen, and norun is then forced on.
    if (has(u" cmm2")) {
        SetType(s, u"cmm2", autosave + QStringLiteral(" \"") + w.uploadName + u'"',
                s.DirectiveNoRun ? u"\x1b[11~" : u"\x1b[12~");
        s.DirectiveNoRun = 1;
    }
    if (has(u" pi-cromite")) SetType(s, u"pi-cromite", autosave, kCtrlC);
    if (has(u" micromite")) SetType(s, u"micromite", autosave, kCtrlZ);
    // A command board has no AUTOSAVE command or terminator, and neither runs nor clears the
    // program.
    if (has(u" command")) {
        SetType(s, u"command", QString(), u"");
        s.DirectiveNoRun = 1;
        s.DirectiveNoNew = 1;
    }
    if (has(u" picomite")) SetType(s, u"picomite", autosave, kCtrlZ);
    if (has(u" picovga")) SetType(s, u"picovga", autosave, kCtrlZ);
    if (has(u" webmite")) SetType(s, u"webmite", autosave, kCtrlZ);
    if (has(u" pico ")) SetType(s, u"picomite", autosave, kCtrlZ);
    if (has(u" nonew")) s.DirectiveNoNew = 1;
    // The port name keeps its case: Linux port names are case-sensitive.
    QString raw = rawFirstLine;
    raw.remove(u'\r');
    raw.remove(u'\n');
    const QStringList words = text.split(u' ', Qt::SkipEmptyParts);
    const QStringList raw_words = raw.split(u' ', Qt::SkipEmptyParts);
    // Only the first word starting "com" other than "command" is tried; if it is no port word, the
    // search still stops. The raw word is used only when both splits have the same count, so
    // indices line up: "'onload picomite comttyACM0:38400" gives "ttyACM0:38400".
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (!words[i].startsWith(u"com") || words[i] == u"command") continue;
        const QString word = raw_words.size() == words.size() ? raw_words[i] : words[i];
        if (IsComPortWord(word)) w.portSpeed = word.mid(3);
        break;
    }
    return w;
}

bool IsComPortWord(const QString& word) {
    // "com3" and "COM3:115200" match; "comx" does not, since the name must end in a digit before
    // any speed.
    static const QRegularExpression re(QStringLiteral("^[Cc][Oo][Mm][A-Za-z0-9_./-]*[0-9](:[0-9]+)?$"));
    return re.match(word).hasMatch();
}

int64_t NapMs(const QString& secondsWord) {
    const int64_t seconds = text_to_number(secondsWord);
    // Zero, negative or unreadable seconds give 2000 ms; "5" gives 5000.
    if (seconds <= 0) return kDefaultNapMs;
    constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1000;
    // The clamp keeps the multiplication by 1000 within int64_t.
    return (seconds > kMaxSeconds ? kMaxSeconds : seconds) * 1000;
}

CommandLineAction ClassifyCommandLine(const QString& line, int64_t index) {
    CommandLineAction a;
    const QString lower = line.toLower();
    const QString padded = lower + u' ';
    const QString secondWord = line.split(u' ', Qt::SkipEmptyParts).value(1);
    if (lower.left(5) == u"'echo") {
        a.kind = CommandLineKind::Echo;
        // Text starts after "'echo" and the one character following it.
        a.text = line.mid(6);
    } else if ((lower.left(7) == u"'onload" || lower.left(8) == u"' onload") && index == 1) {
        a.kind = CommandLineKind::SkipOnload;
    } else if (lower.left(8) == u"'settime") {
        a.kind = CommandLineKind::SetTime;
    } else if (padded.startsWith(u"'reconnect ")) {
        a.kind = CommandLineKind::Reconnect;
        a.ms = NapMs(secondWord);
        // The search is case-sensitive, so only a lowercase " com" word is seen as a port.
        const qsizetype at = line.indexOf(u" com");
        if (at >= 0) {
            const QString word = WordFrom(line, at + 1);
            if (IsComPortWord(word)) a.portSpeed = word.mid(3);
        }
    } else if (padded.startsWith(u"'nap ")) {
        a.kind = CommandLineKind::Nap;
        a.ms = NapMs(secondWord);
    }
    return a;
}

QString ClockLine(int64_t t) {
    return QStringLiteral("date$ = \"") + date_format(QStringLiteral("%dd/%mm/%yyyy"), t) +
           QStringLiteral("\": time$ = \"") + date_format(QStringLiteral("%hh:%ii:%ss"), t) + u'"';
}

QString RtcLine(int64_t t) {
    return QStringLiteral("RTC SETTIME ") + date_format(QStringLiteral("%yyyy, %mm, %dd, %hh, %ii, %ss"), t);
}

// Reads at most three ASCII digits after the first character: "\027[12~" gives the character of
// code 27 followed by "[12~", and "\0261" gives code 26 then "1".
QString EndKeyText(const QString& autoend) {
    qsizetype i = 1;
    int code = 0;
    while (i < autoend.size() && i <= 3 && autoend[i].isDigit() && autoend[i].unicode() < 128) {
        code = code * 10 + (autoend[i].unicode() - u'0');
        ++i;
    }
    if (i == 1) return {};
    return QString(QChar(code)) + autoend.mid(i);
}

// Takes everything between the first and last double quote, so an inner quote stays in the name;
// one quote or none gives nothing, and "" gives an empty name.
std::optional<QString> AutosaveCommandName(const QString& command) {
    const qsizetype first = command.indexOf(u'"');
    const qsizetype last = command.lastIndexOf(u'"');
    if (first < 0 || last <= first) return std::nullopt;
    return command.mid(first + 1, last - first - 1);
}
