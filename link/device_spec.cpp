/*
 * Parses and rewrites the device-specification directive in a program's first line.
 * ParseDeviceSpec finds the directive with FindSpecDirective, splits it into key\value tokens and,
 * for each known key, updates DeviceSpecState and LinkSettings. It does not touch controls or the
 * link itself; that work is pushed as SpecAction entries through Act, in order. RebuildDeviceSpec
 * goes the other way and rewrites the line from the connection controls. The preset functions edit
 * a plain vector of nickname and spec pairs, and DetectDeviceType turns the board's MM.DEVICE$
 * reply into a family choice and the texts to show.
 */
#include "link/device_spec.h"

#include "link/connect.h"

#include <optional>

namespace {

// The spaced form is searched first, so a line holding both is matched at "' target"; a "''"
// earlier in the line cancels either form.
constexpr char16_t kDirectiveSpaced[] = u"' target";
constexpr char16_t kDirective[] = u"'target";
constexpr char16_t kCancelMark[] = u"''";
constexpr char16_t kCtrlZ[] = u"\x1a";
constexpr char16_t kCtrlC[] = u"\x03";
// These are the two cmm2 terminators: ApplyDeviceType sets the save-and-run one, and a later norun
// token switches it to the save-only one.
constexpr char16_t kCmm2SaveOnly[] = u"\x1b[11~";
constexpr char16_t kCmm2SaveAndRun[] = u"\x1b[12~";
constexpr char16_t kDeviceReplyMarker[] = u"MM.DEVICE$";
constexpr int kReplyFallbackStart = 9;   // no marker: the reply from its tenth character
// An answer that starts with this text is cut down to it, so longer variant names still reach the
// table row.
constexpr char16_t kArmmiteF4[] = u"armmite f4";

QString Text(const char16_t* s) { return QString::fromUtf16(s); }

// Only space characters are stripped, not tabs or line ends; for example, "  COM3 " gives "COM3".
QString TrimBlanks(const QString& s) {
    qsizetype a = 0, b = s.size();
    while (a < b && s[a] == u' ') ++a;
    while (b > a && s[b - 1] == u' ') --b;
    return s.mid(a, b - a);
}

// For example, "port\COM3:9600\x" gives key "port" and value "COM3:9600", and "norun" gives key
// "norun" with an empty value.
SpecToken SplitToken(const QString& token) {
    const qsizetype first = token.indexOf(u'\\');
    if (first < 0) return {token, QString()};
    const qsizetype second = token.indexOf(u'\\', first + 1);
    return {token.left(first), second < 0 ? token.mid(first + 1) : token.mid(first + 1, second - first - 1)};
}

// Blank-separated tokens, up to (not including) the first empty one.
QStringList SplitTokens(const QString& part) {
    QStringList tokens;
    for (const QString& t : part.split(u' ')) {
        // A leading blank makes the first piece empty and so yields no tokens at all, which is why
        // callers trim and collapse first.
        if (t.isEmpty()) break;
        tokens.append(t);
    }
    return tokens;
}

QString UploadFileName(const DeviceSpecState& s) {
    // For pasted source the incoming path names the file. Only the text after the last '/' is
    // kept, and an empty result falls back to kDefaultUploadName.
    const QString& path = s.SourceIsPasted == 1 ? s.IncomingFilePath : s.SourceFilePath;
    QString name = path.mid(path.lastIndexOf(u'/') + 1);
    return name.isEmpty() ? Text(kDefaultUploadName) : name;
}

QString Quoted(const QString& s) { return u'"' + s + u'"'; }

// The caller carries out the actions in the order they were pushed, so the order of Act calls is
// the order of effects.
void Act(ParseDeviceSpecResult& r, SpecActionKind kind, const QString& text = {}, int number = 0) {
    r.actions.push_back({kind, text, number});
}

void PortChangeWarning(ParseDeviceSpecResult& r, DeviceSpecState& s, const LinkSettings& ls,
                       const QString& value) {
    // Warns only when the setting is on, a link id is held, and the new value differs from that id
    // exactly.
    if (!ls.WarnWhenPortChanged || s.CurrentLinkId.isEmpty() || value == s.CurrentLinkId) return;
    Act(r, SpecActionKind::PrintTerminalLine, QStringLiteral("Was ") + s.CurrentLinkId + QStringLiteral(" Now ") + value);
    Act(r, SpecActionKind::ShowNotice,
        QStringLiteral("Port Changed!\ndisconnecting ") + s.CurrentLinkId + QStringLiteral("\nConnecting ") + value,
        kPortChangeNoticeMs);
    Act(r, SpecActionKind::Disconnect);
    // Clearing the id here means a second link token in the same line sees no open link, so it
    // neither warns nor disconnects again.
    s.CurrentLinkId.clear();
    r.portChanged = true;
}

// Sets the family and its autosave command and terminator; aliases such as "pico" or "pi" are
// stored under the full name. An unknown type keeps its lower-case text and leaves the autosave
// values as they stand.
void ApplyDeviceType(DeviceSpecState& s, const QString& value, const QString& uploadName) {
    const QString type = value.toLower();
    s.CurrentDeviceType = type;
    auto set = [&](const QString& command, const QString& terminator) {
        s.AutosaveCommand = command;
        s.AutosaveTerminator = terminator;
    };
    const QString autosave = QStringLiteral("AUTOSAVE");
    if (type == u"micromite" || type == u"micromite+" || type == u"vgamite" || type == u"webmite" ||
        type == u"picovga") {
        set(autosave, Text(kCtrlZ));
    } else if (type == u"picomite" || type == u"pico") {
        s.CurrentDeviceType = QStringLiteral("picomite");
        set(autosave, Text(kCtrlZ));
    } else if (type == u"maximite") {
        set(QStringLiteral("AUTO"), Text(kCtrlC));
    } else if (type == u"cmm2") {
        set(autosave + u' ' + Quoted(uploadName), Text(kCmm2SaveAndRun));
        s.DirectiveNoRun = 1;
    } else if (type == u"pi-cromite" || type == u"pi") {
        s.CurrentDeviceType = QStringLiteral("pi-cromite");
        set(autosave, Text(kCtrlC));
    } else if (type == u"command" || type == u"cmd") {
        s.CurrentDeviceType = QStringLiteral("command");
        set(QString(), QString());
        // The command type sends no autosave command and implies both norun and nonew.
        s.DirectiveNoRun = 1;
        s.DirectiveNoNew = 1;
    } else if (type == u"attiny85" || type == u"attiny") {
        s.CurrentDeviceType = QStringLiteral("attiny85");
        set(QString(), QString());
    }
}

// Whether a serial port is chosen that a speed alone can be for.
bool SerialPortInUse(const LinkSettings& ls) {
    const QString port = TrimBlanks(ls.Comport);
    // A speed alone needs a serial link with a real port: not TCP, not the TCPIP entry, not blank
    // and not "not set".
    return ls.LinkIsTcp == 0 && !port.isEmpty() && port != Text(kTcpipPort) && !PortIsNotSet(port);
}

// A port word that names no port: a speed alone is for the port in use, and
// the port stays (on an open link too); without anything usable the line
// says why nothing changed. The port value in force, or nothing.
std::optional<QString> ApplySpeedOnly(ParseDeviceSpecResult& r, LinkSettings& ls, const QString& speed, bool apply) {
    // Reached with "port\" or "port\:" with nothing after the colon; only the explaining line is
    // pushed.
    if (speed.isEmpty()) {
        Act(r, SpecActionKind::PrintTerminalLine,
            QStringLiteral("The port word names no port and no speed (port\\PORT:SPEED): the link is left as it is"));
        return std::nullopt;
    }
    if (!SerialPortInUse(ls)) {
        Act(r, SpecActionKind::PrintTerminalLine,
            QStringLiteral("port\\:") + speed + QStringLiteral(" names a speed but no port, and no serial port is "
                                                                 "chosen: the link is left as it is"));
        return std::nullopt;
    }
    // Only the speed changes; Comport is kept, and the returned "PORT:SPEED" is what the Pico port
    // is taken from.
    ls.SerialSpeed = speed;
    Act(r, SpecActionKind::ChangeLinkSpeed, speed);
    if (apply) Act(r, SpecActionKind::SetBaudList, speed);
    // For example, Comport "COM3 " with speed "115200" gives "COM3:115200".
    return TrimBlanks(ls.Comport) + u':' + speed;
}

void ApplyPortToken(ParseDeviceSpecResult& r, DeviceSpecState& s, LinkSettings& ls, const QString& typed,
                    bool apply) {
    // The value is taken as typed: Linux port names are case-sensitive.
    // A port without a speed keeps the speed in use: an empty speed can never
    // open a port, and the same port at the same speed is no change of link.
    const QString value = PortWithSpeed(typed, ls.SerialSpeed);
    // The warning compares the value after the speed in use has been filled in.
    PortChangeWarning(r, s, ls, value);
    // QStringList::value gives an empty string for a missing field, so a value without a colon
    // leaves SerialSpeed empty.
    const QStringList fields = value.split(u':');
    ls.Comport = TrimBlanks(fields.value(0));
    ls.SerialSpeed = TrimBlanks(fields.value(1));
    Act(r, SpecActionKind::ApplyPortSpeed, value);
    Act(r, SpecActionKind::ShowLinkControls, QString(), 0);
    // A port token always switches the link to serial, with or without apply.
    ls.LinkIsTcp = 0;
    if (apply) {
        // The number is the pause in ms that the caller takes after leaving the TCPIP entry,
        // before the baud and port lists are set.
        Act(r, SpecActionKind::LeaveTcpipPort, QString(), kTcpipSwitchPauseMs);
        const qsizetype colon = value.indexOf(u':');
        // Without a colon the baud list gets an empty text, and the port list gets the whole
        // value.
        Act(r, SpecActionKind::SetBaudList, colon < 0 ? QString() : TrimBlanks(value.mid(colon + 1)));
        Act(r, SpecActionKind::SetPortList, TrimBlanks(colon < 0 ? value : value.left(colon)));
    }
}

void ApplyIpToken(ParseDeviceSpecResult& r, DeviceSpecState& s, LinkSettings& ls, const QString& value,
                  bool apply) {
    PortChangeWarning(r, s, ls, value);
    const qsizetype colon = value.indexOf(u':');
    ls.TcpipAddress = colon < 0 ? value : value.left(colon);
    ls.TcpipPort = colon < 0 ? QString() : value.mid(colon + 1);
    Act(r, SpecActionKind::ShowLinkControls, QString(), 1);
    ls.LinkIsTcp = 1;
    if (apply) {
        Act(r, SpecActionKind::SetIpBox, value);
        Act(r, SpecActionKind::SetPortList, Text(kTcpipPort));
        // Comport becomes the TCPIP entry only with apply; without it, Comport keeps its serial
        // name even though LinkIsTcp is 1.
        ls.Comport = Text(kTcpipPort);
    }
}

void ApplyLineEnding(ParseDeviceSpecResult& r, LinkSettings& s, const QString& value) {
    const QString v = value.toLower();
    // Any other value, an empty one included, gives LF.
    if (v == u"crlf") {
        s.TxLineEnding = QStringLiteral("\r\n");
        s.TxLineEndingName = QStringLiteral("CRLF");
    } else if (v == u"cr") {
        s.TxLineEnding = QStringLiteral("\r");
        s.TxLineEndingName = QStringLiteral("CR");
    } else {
        s.TxLineEnding = QStringLiteral("\n");
        s.TxLineEndingName = QStringLiteral("LF");
    }
    Act(r, SpecActionKind::CheckTxLineEnding, s.TxLineEndingName);
}

bool StartsWithIgnoringCase(const QString& s, const char16_t* prefix) {
    return s.startsWith(Text(prefix), Qt::CaseInsensitive);
}

}  // namespace

// For example, "a   b  c" becomes "a b c"; a leading run stays as one blank.
QString CollapseBlanks(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == u' ' && out.endsWith(u' ')) continue;
        out += c;
    }
    return out;
}

qsizetype FindSpecDirective(const QString& line) {
    // Matching ignores case, so "' TARGET" counts as well.
    qsizetype at = line.indexOf(Text(kDirectiveSpaced), 0, Qt::CaseInsensitive);
    if (at < 0) at = line.indexOf(Text(kDirective), 0, Qt::CaseInsensitive);
    if (at < 0) return -1;
    // The cancel mark counts anywhere before the directive; for example, "'' 'target port\COM3"
    // gives -1.
    const qsizetype cancel = line.indexOf(Text(kCancelMark));
    if (cancel >= 0 && cancel < at) return -1;
    return at;
}

ParseDeviceSpecResult ParseDeviceSpec(const QString& text, bool apply, DeviceSpecState& s, LinkSettings& ls,
                                      const CrunchFunction& crunch) {
    ParseDeviceSpecResult r;
    // This keeps the type as it was before any syn token in this line changes it.
    s.SavedDeviceType = s.CurrentDeviceType;
    // The appended LF ensures that the first-line search always finds a newline; the LF also stays
    // in r.text.
    QString result = text + u'\n';
    const QString line = result.left(result.indexOf(u'\n'));
    const qsizetype at = FindSpecDirective(line);
    // With no directive the result is empty: no text, no tokens, no actions and nothing changed.
    if (at < 0) return r;

    // The part ends at the next quote after the directive's first character, so a trailing quoted
    // comment on the line is left out.
    const qsizetype end = line.indexOf(u'\'', at + 1);
    const QString part = CollapseBlanks(TrimBlanks(end < 0 ? line.mid(at) : line.mid(at, end - at)));
    for (const QString& t : SplitTokens(part)) r.SpecTokens.push_back(SplitToken(t));

    // These defaults and the cleared directive flags are reset on every parse. A line without syn
    // therefore gets AUTOSAVE and Ctrl+Z, whatever the previous line chose.
    s.AutosaveCommand = QStringLiteral("AUTOSAVE");
    s.AutosaveTerminator = Text(kCtrlZ);
    s.DirectiveSetTime = s.DirectiveSetRtc = s.DirectiveNoRun = s.DirectiveNoNew = s.DirectiveDisconnect = 0;
    // Computed before the token walk because a cmm2 syn token builds its AUTOSAVE command from it.
    const QString uploadName = UploadFileName(s);

    // Holds the last port token that named a port, or the port whose speed alone was applied; it
    // feeds the Pico port.
    std::optional<QString> lastPort;
    bool known = false;  // a key of the line was acted on (the directive word is none)
    for (const SpecToken& token : r.SpecTokens) {
        const QString key = token.key.toLower();
        const QString& value = token.value;
        if (key == u"dev") {
            // names the board for the reader only
        } else if (key == u"syn" || key == u"s") {
            ApplyDeviceType(s, value, uploadName);
            Act(r, SpecActionKind::SetDeviceTypeList, s.CurrentDeviceType);
        } else if (key == u"crunch") {
            // The crunch replaces the whole result text, trailing LF included; a second crunch
            // token crunches it again.
            if (crunch) result = crunch(result);
        } else if (key == u"settime") {
            s.DirectiveSetTime = 1;
        } else if (key == u"setrtc") {
            s.DirectiveSetRtc = 1;
        } else if (key == u"norun") {
            s.DirectiveNoRun = 1;
            // The order of tokens matters: a norun placed before s\cmm2 gets the save-and-run
            // terminator back from ApplyDeviceType.
            if (s.CurrentDeviceType == u"cmm2") s.AutosaveTerminator = Text(kCmm2SaveOnly);
        } else if (key == u"nonew") {
            s.DirectiveNoNew = 1;
        } else if (key == u"file") {
            // Only a cmm2 uses this, and file\no keeps the upload's name.
            if (s.CurrentDeviceType == u"cmm2" && value != u"no")
                s.AutosaveCommand = QStringLiteral("AUTOSAVE ") + Quoted(value);
        } else if (key == u"port") {
            const qsizetype colon = value.indexOf(u':');
            // A port part of only blanks, as in "port\:9600", means a speed alone.
            if (TrimBlanks(colon < 0 ? value : value.left(colon)).isEmpty()) {
                if (auto port = ApplySpeedOnly(r, ls, colon < 0 ? QString() : TrimBlanks(value.mid(colon + 1)), apply))
                    lastPort = *port;
            } else {
                ApplyPortToken(r, s, ls, value, apply);
                // The value is kept as typed, so "port\ttyACM0" without a speed gives Pico port
                // "ttyACM0".
                lastPort = value;
            }
        } else if (key == u"ip") {
            ApplyIpToken(r, s, ls, value, apply);
        } else if (key == u"discon") {
            s.DirectiveDisconnect = 1;
        } else if (key == u"le") {
            ApplyLineEnding(r, ls, value);
        } else {
            continue;  // the directive word itself, or a word it does not know
        }
        // Reached by every recognised key, including dev, which does nothing else.
        known = true;
    }
    // The directive word never counts, so a line holding only "'target" prints this.
    if (!known)
        Act(r, SpecActionKind::PrintTerminalLine,
            QStringLiteral("The 'target line names no port and no speed (port\\PORT:SPEED or ip\\ADDRESS:PORT), "
                           "nor anything else it knows: nothing was changed"));

    // The part before the first colon becomes the Pico port. A picomite line with no usable port
    // empties it, and other families leave it unchanged.
    if (s.CurrentDeviceType == u"picomite") ls.PicoPort = lastPort ? lastPort->section(u':', 0, 0) : QString();
    r.text = result;
    return r;
}

void RebuildDeviceSpec(SpecControls& c) {
    // The " " entry means no port is chosen, so the line is left alone.
    if (c.SerialPort == Text(kNoPort)) return;
    // Trimmed first: a leading blank would otherwise end the token walk at
    // once and empty the whole line.
    QString s = c.DeviceSpec.isEmpty() ? Text(kEmptySpecLine) : c.DeviceSpec;
    s = CollapseBlanks(TrimBlanks(s));
    const bool tcp = c.SerialPort == Text(kTcpipPort);
    const QString linkKey = tcp ? QStringLiteral("ip") : QStringLiteral("port");
    // For example, port COM3 at baud 38400 gives "port\COM3:38400"; with TCPIP, the IP box's text
    // is used as it is.
    const QString linkValue = tcp ? c.IpAddress : c.SerialPort + u':' + c.Baud;
    const QString linkToken = linkKey + u'\\' + linkValue;
    const QString familyToken = QStringLiteral("s\\") + c.DeviceType;
    // One word for the link and one for the family: the parser reads keys
    // in any case and lets a later word win, so a second one would be the
    // line's real meaning while the first is what the toolbar shows.
    QStringList out;
    bool haveLink = false, haveFamily = false;
    for (const QString& token : s.split(u' ')) {
        if (token.isEmpty()) break;
        const SpecToken t = SplitToken(token);
        const QString key = t.key.toLower();
        // A word that already says what is in use stays as it was written.
        if (key == u"syn" || key == u"s") {
            if (!haveFamily)
                out.append(t.value.compare(c.DeviceType, Qt::CaseInsensitive) == 0 ? token : familyToken);
            haveFamily = true;
        } else if (key == u"port" || key == u"ip") {
            if (!haveLink) out.append(key == linkKey && t.value == linkValue ? token : linkToken);
            haveLink = true;
        } else {
            out.append(token);
        }
    }
    // A directive line without them gets them right after the directive.
    qsizetype at = -1;
    for (qsizetype i = 0; i < out.size() && at < 0; ++i) {
        // The directive is either the single word "'target" or the two words "'" and "target", in
        // any case.
        if (out[i].compare(Text(kDirective), Qt::CaseInsensitive) == 0) at = i + 1;
        else if (out[i] == u"'" && i + 1 < out.size() && out[i + 1].compare(u"target", Qt::CaseInsensitive) == 0)
            at = i + 2;
    }
    if (at >= 0) {
        if (!haveFamily) out.insert(at, familyToken);
        // Inserted last at the same index, so the link word comes before the family word, as in
        // "'target port\COM3:9600 s\picomite".
        if (!haveLink) out.insert(at, linkToken);
    }
    c.DeviceSpec = TrimBlanks(out.join(u' '));
}

void AddSpecToken(SpecControls& c, const QString& option) {
    // An option of only blanks adds nothing.
    if (TrimBlanks(option).isEmpty()) return;
    QString token = option;
    // For example, "norun" becomes "norun\". The presence test is a plain substring test over the
    // whole line.
    if (!token.contains(u'\\')) token += u'\\';
    if (!c.DeviceSpec.contains(token)) c.DeviceSpec += u' ' + token;
}

std::optional<QString> NicknameProblem(const QString& nickname) {
    // The settings file keeps a preset as nickname "|" spec.
    if (nickname.contains(u'|')) return QStringLiteral("A preset name cannot contain \"|\"");
    return std::nullopt;
}

SavePresetResult SavePreset(std::vector<Preset>& Presets, const QString& name, const QString& spec) {
    SavePresetResult r;
    const QString nickname = TrimBlanks(name);
    QString line = TrimBlanks(spec);
    // An empty name returns the NoName default without touching the list.
    if (nickname.isEmpty()) return r;
    if (auto problem = NicknameProblem(nickname)) {
        r.outcome = SavePresetOutcome::Refused;
        r.message = *problem;
        return r;
    }
    // A non-empty spec gets the "'target " prefix unless it already starts, in any case, with an
    // onload line or the one-word directive.
    if (!line.isEmpty() && !StartsWithIgnoringCase(line, u"'onload") && !StartsWithIgnoringCase(line, u"' onload") &&
        !StartsWithIgnoringCase(line, kDirective))
        line = QStringLiteral("'target ") + line;

    bool found = false;
    for (size_t i = 0; i < Presets.size(); ++i) {
        if (Presets[i].nickname != nickname) continue;
        found = true;
        // An empty spec deletes only the first preset of that name and returns at once, with
        // nothing in changed.
        if (line.isEmpty()) {
            Presets.erase(Presets.begin() + static_cast<std::ptrdiff_t>(i));
            r.outcome = SavePresetOutcome::Deleted;
            return r;
        }
        Presets[i].spec = line;
        // Every preset with this name is replaced and listed, so duplicate names stay in step.
        r.changed.push_back(static_cast<int>(i));
    }
    if (found) {
        r.outcome = SavePresetOutcome::Replaced;
    } else if (Presets.size() < static_cast<size_t>(kMaxPresets)) {
        Presets.push_back({nickname, line});
        r.outcome = SavePresetOutcome::Added;
    } else {
        r.outcome = SavePresetOutcome::ListFull;
    }
    return r;
}

int FindPreset(const std::vector<Preset>& Presets, const QString& nickname) {
    for (size_t i = 0; i < Presets.size(); ++i)
        if (Presets[i].nickname == nickname) return static_cast<int>(i);
    return -1;
}

std::optional<PresetChoice> ChoosePreset(const std::vector<Preset>& Presets, int i, int LastUsed, int Connected) {
    if (i < 0 || static_cast<size_t>(i) >= Presets.size()) return std::nullopt;
    PresetChoice c;
    // The notice is asked for only when a different preset is chosen while Connected is 1.
    c.stillConnectedNotice = i != LastUsed && Connected == 1;
    c.LastUsed = i;
    c.nickname = Presets[i].nickname;
    c.spec = Presets[i].spec;
    return c;
}

LastDeviceParts SplitLastDevice(const QString& LastDevice) {
    const QStringList fields = LastDevice.split(u'|');
    // Missing fields give empty strings; for example, "Pico|'target port\COM3" splits into that
    // nickname and spec, and text without "|" gives an empty spec.
    return {fields.value(0), fields.value(1)};
}

void ApplyManualSetting(SpecControls& c, const QString& ManualSetting) {
    c.DeviceSpec = ManualSetting;
    const QStringList words = ManualSetting.split(u' ');
    // Only the second and third words are read, and their keys match case-sensitively; an
    // unmatched word changes nothing.
    for (int w = 1; w <= 2 && w < words.size(); ++w) {
        const QString& word = words[w];
        if (word.startsWith(u"ip\\")) {
            c.IpAddress = word.mid(3);
        } else if (word.startsWith(u"port\\")) {
            const QString rest = word.mid(5);
            const qsizetype colon = rest.indexOf(u':');
            c.SerialPort = colon < 0 ? rest : rest.left(colon);
            c.Baud = colon < 0 ? QString() : rest.mid(colon + 1);
        } else if (word.startsWith(u"s\\")) {
            c.DeviceType = word.mid(2);
        }
    }
}

bool DetectDeviceTypeRuns(int LinkState, const QString& connectedDevice, int AutoConfigureDeviceType,
                          int CurrentEventObject) {
    if (LinkState == 0) return false;
    // Both names are compared exactly, letter case included.
    if (connectedDevice == u"command" || connectedDevice == u"ATTiny85") return false;
    return AutoConfigureDeviceType != 0 || CurrentEventObject == kDeviceButton;
}

QString DeviceAnswer(const QString& reply) {
    const QString marker = Text(kDeviceReplyMarker);
    const qsizetype at = reply.indexOf(marker);
    // Without the marker, the text from the tenth character is used instead.
    QString rest = at < 0 ? reply.mid(kReplyFallbackStart) : reply.mid(at + marker.size());
    rest.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    rest.replace(u'\r', u'\n');
    // The answer is the first non-empty line after the echoed command: a
    // board hosted on Linux ends its lines with CR CR LF, which leaves an
    // empty line between the two.
    const QStringList lines = rest.split(u'\n');
    QString dev;
    for (qsizetype i = 1; i < lines.size() && dev.isEmpty(); ++i) dev = lines[i].trimmed().toLower();
    if (dev.startsWith(Text(kArmmiteF4))) dev = Text(kArmmiteF4);
    return dev;
}

QString FamilyForDevice(const QString& dev) {
    struct Row {
        const char16_t* dev;
        const char16_t* family;
    };
    // Only exact lower-case answers match. Several answers share one family, and an answer not
    // listed gives "".
    static constexpr Row rows[] = {
        {u"maximite", u"maximite"},          {u"colour maximite", u"maximite"},
        {u"duinomite", u"maximite"},         {u"generic pic32", u"maximite"},
        {u"micromite", u"micromite"},        {u"micromite mkii", u"micromite"},
        {u"micromite plus", u"micromite+"},  {u"micromite extreme", u"micromite+"},
        {u"colour maximite 2", u"cmm2"},     {u"armmite h7", u"armmite"},
        {u"armmite f4", u"armmite"},         {u"armmite l4", u"armmite"},
        {u"armmite", u"armmite"},            {u"picomite", u"picomite"},
        {u"picomitevga", u"picovga"},        {u"webmite", u"WEBmite"},
    };
    for (const Row& row : rows)
        if (dev == row.dev) return Text(row.family);
    return {};
}

DeviceDetection DetectDeviceType(const QString& reply, const QStringList& familyNames,
                                 const QString& connectedDevice, const QString& CurrentDeviceType,
                                 int AutoConfigureDeviceType) {
    DeviceDetection d;
    d.dev = DeviceAnswer(reply);
    d.family = FamilyForDevice(d.dev);
    const QString detected = Quoted(d.dev) + QStringLiteral(" detected.");
    // An unknown answer sets only the terminal line, with no notice and no family index.
    if (d.family.isEmpty()) {
        d.terminalLine = Quoted(d.dev) + QStringLiteral(" is not a known device: Connected device left as ") +
                         Quoted(connectedDevice);
        return d;
    }
    for (qsizetype i = 0; i < familyNames.size(); ++i) {
        if (familyNames[i].compare(d.family, Qt::CaseInsensitive) == 0) {
            d.familyIndex = static_cast<int>(i);
            break;
        }
    }
    // The comparison is exact, so a family whose case differs from CurrentDeviceType goes on to
    // the other branches.
    if (d.family == CurrentDeviceType) {
        d.notice = detected;
    } else if (!AutoConfigureDeviceType) {
        d.notice = detected + QStringLiteral("\nChange Connected Device to ") + Quoted(d.family);
    } else if (d.familyIndex < 0) {
        d.notice = detected;
        d.terminalLine = QStringLiteral("No device family ") + Quoted(d.family) +
                         QStringLiteral(": Connected device left as ") + Quoted(connectedDevice);
    } else {
        d.setDeviceType = true;
        d.newDeviceType = familyNames[d.familyIndex];
        // The new type takes the family list's own spelling of the row, which can differ in case
        // from the table's family.
        d.notice = detected + QStringLiteral("\nCommected Device set To ") + Quoted(d.newDeviceType);
    }
    return d;
}
