/*
 * Tests the 'target directive parser and the helpers around it. ParseDeviceSpec reads a program's
 * first line and writes device and link settings into one combined state. It returns the tokens,
 * the text to send, a port-change flag and a list of UI actions; the apply flag adds actions that
 * update the controls. RebuildDeviceSpec and AddSpecToken rewrite a directive from the connection
 * controls. Presets, the last-device string and device detection from an MM.DEVICE$ reply are
 * checked last, each parse test starting from a fresh SpecUnderTest seeded with just the fields
 * its case needs.
 */
#include "link/device_spec.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using K = SpecActionKind;

// These are the autosave terminators expected for most types: Ctrl-Z for the default and most
// listed families, and Ctrl-C for maximite and pi-cromite.
const QString CtrlZ = QStringLiteral("\x1a");
const QString CtrlC = QStringLiteral("\x03");

// The parser's own state and the link settings it writes, side by side.
struct SpecUnderTest : DeviceSpecState, LinkSettings {};

// Passes one object as both parser state and link settings, so a single struct sees every write;
// crunch defaults to empty, which CrunchAtItsPlace shows leaves the text alone.
ParseDeviceSpecResult Parse(const QString& text, bool apply, SpecUnderTest& s, const CrunchFunction& crunch = {}) {
    return ParseDeviceSpec(text, apply, s, s, crunch);
}

// Keeps only the kinds, for tests that count actions such as Disconnect without matching their
// text or numbers.
std::vector<K> Kinds(const ParseDeviceSpecResult& r) {
    std::vector<K> kinds;
    for (const SpecAction& a : r.actions) kinds.push_back(a.kind);
    return kinds;
}

// The directive is an apostrophe, optional blanks and 'target in any case, anywhere in the first
// line; a doubled apostrophe before it, or the directive on a later line, is no match, while a
// doubled one after it is fine.
TEST(ParseDeviceSpec, FindsTheDirectiveInTheFirstLineOnly) {
    struct Case {
        QString text;
        bool found;
    } cases[] = {
        {"'Target s\\PicoMite", true},
        {"' TARGET s\\picomite", true},
        {"   'target s\\picomite", true},
        {"print 1 'target s\\picomite", true},
        {"''target s\\picomite", false},
        {"x '' 'target s\\picomite", false},
        {"'' target s\\picomite", false},
        {"'target s\\picomite '' x", true},
        {"print 1\n'target s\\picomite", false},
        {"'targe s\\picomite", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SpecUnderTest s;
        // Seeds a type and a set norun flag, so a match shows both replaced and a miss shows both
        // kept.
        s.CurrentDeviceType = "before";
        s.DirectiveNoRun = 1;
        ParseDeviceSpecResult r = Parse(c.text, false, s);
        // Found is read from the returned text, which is empty when no directive is seen.
        EXPECT_EQ(!r.text.isEmpty(), c.found) << c.text.toStdString();
        EXPECT_EQ(s.SavedDeviceType, "before");   // saved whether found or not
        if (c.found) {
            // On a match the whole text comes back with a newline appended.
            EXPECT_EQ(r.text, c.text + "\n");
            EXPECT_EQ(s.CurrentDeviceType, "picomite");
            EXPECT_EQ(s.DirectiveNoRun, 0);       // the options start afresh
        } else {
            EXPECT_TRUE(r.SpecTokens.empty());
            EXPECT_TRUE(r.actions.empty());
            EXPECT_EQ(s.CurrentDeviceType, "before");
            EXPECT_EQ(s.DirectiveNoRun, 1);
        }
    }
}

// Tokens split on blanks, then on the first backslash into key and value, so COM3:38400\x keeps
// only COM3:38400; scanning stops at the next apostrophe, which leaves le\cr unread and the name
// at CRLF.
TEST(ParseDeviceSpec, TokensEndAtTheNextApostrophe) {
    SpecUnderTest s;
    ParseDeviceSpecResult r = Parse("'target port\\COM3:38400\\x S\\PicoMite norun ' le\\cr\nrest", false, s);
    const std::vector<SpecToken> expected = {
        {"'target", ""}, {"port", "COM3:38400"}, {"S", "PicoMite"}, {"norun", ""}};
    EXPECT_EQ(r.SpecTokens, expected);
    EXPECT_EQ(r.text, "'target port\\COM3:38400\\x S\\PicoMite norun ' le\\cr\nrest\n");
    EXPECT_EQ(s.TxLineEndingName, "CRLF");   // le\cr lies past the apostrophe
    // With a blank after the apostrophe it becomes its own token, giving three tokens: the
    // apostrophe, target and s.
    r = Parse("' target s\\pico", false, s);
    ASSERT_EQ(r.SpecTokens.size(), 3u);
    EXPECT_EQ(r.SpecTokens[0].key, "'");
    EXPECT_EQ(r.SpecTokens[1].key, "target");
}

// The value is lowercased and the short forms pico, pi, CMD and ATTINY expand. Each known family
// sets its autosave command and terminator; command sets both norun and nonew; attiny85 clears the
// command and terminator. Any other value, even empty, is kept lowercased with the AUTOSAVE and
// Ctrl-Z defaults.
TEST(ParseDeviceSpec, DeviceTypeTable) {
    struct Case {
        QString value;
        QString type;
        QString command;
        QString terminator;
        int noRun, noNew;
    } cases[] = {
        {"micromite", "micromite", "AUTOSAVE", CtrlZ, 0, 0},
        {"Micromite+", "micromite+", "AUTOSAVE", CtrlZ, 0, 0},
        {"vgamite", "vgamite", "AUTOSAVE", CtrlZ, 0, 0},
        {"WEBmite", "webmite", "AUTOSAVE", CtrlZ, 0, 0},
        {"picoVGA", "picovga", "AUTOSAVE", CtrlZ, 0, 0},
        {"PicoMite", "picomite", "AUTOSAVE", CtrlZ, 0, 0},
        {"pico", "picomite", "AUTOSAVE", CtrlZ, 0, 0},
        {"maximite", "maximite", "AUTO", CtrlC, 0, 0},
        {"CMM2", "cmm2", "AUTOSAVE \"game.bas\"", "\x1b[12~", 1, 0},
        {"pi-cromite", "pi-cromite", "AUTOSAVE", CtrlC, 0, 0},
        {"pi", "pi-cromite", "AUTOSAVE", CtrlC, 0, 0},
        {"command", "command", "", "", 1, 1},
        {"CMD", "command", "", "", 1, 1},
        {"attiny85", "attiny85", "", "", 0, 0},
        {"ATTINY", "attiny85", "", "", 0, 0},
        {"Foo", "foo", "AUTOSAVE", CtrlZ, 0, 0},
        {"", "", "AUTOSAVE", CtrlZ, 0, 0},
    };
    // All four spellings of the key, s and syn in either case, must act alike, and each parse
    // returns exactly one SetDeviceTypeList action carrying the stored type.
    for (const char* key : {"s", "syn", "S", "SYN"}) {
        for (const Case& c : cases) {
            SpecUnderTest s;
            // Gives the cmm2 case a source path whose file name, game.bas, ends up quoted in its
            // AUTOSAVE command.
            s.SourceFilePath = "/home/user/basic/game.bas";
            ParseDeviceSpecResult r =
                Parse(QStringLiteral("'target %1\\%2").arg(QLatin1String(key), c.value), false, s);
            SCOPED_TRACE(c.value.toStdString() + " key " + key);
            EXPECT_EQ(s.CurrentDeviceType, c.type);
            EXPECT_EQ(s.AutosaveCommand, c.command);
            EXPECT_EQ(s.AutosaveTerminator, c.terminator);
            EXPECT_EQ(s.DirectiveNoRun, c.noRun);
            EXPECT_EQ(s.DirectiveNoNew, c.noNew);
            EXPECT_EQ(r.actions, (std::vector<SpecAction>{{K::SetDeviceTypeList, c.type}}));
        }
    }
}

// The cmm2 command quotes the source's file name, or the incoming file's when the source is
// pasted; it falls back to temp.bas when the path used is empty or ends in a folder, as /a/folder/
// shows.
TEST(ParseDeviceSpec, UploadFileNameForCmm2) {
    struct Case {
        QString source, incoming;
        int pasted;
        QString command;
    } cases[] = {
        {"/a/prog.bas", "/b/drop.bas", 0, "AUTOSAVE \"prog.bas\""},
        {"/a/prog.bas", "/b/drop.bas", 1, "AUTOSAVE \"drop.bas\""},
        {"", "/b/drop.bas", 0, "AUTOSAVE \"temp.bas\""},
        {"/a/folder/", "", 0, "AUTOSAVE \"temp.bas\""},
    };
    for (const Case& c : cases) {
        SpecUnderTest s;
        s.SourceFilePath = c.source;
        s.IncomingFilePath = c.incoming;
        s.SourceIsPasted = c.pasted;
        Parse("'target s\\cmm2", false, s);
        EXPECT_EQ(s.AutosaveCommand, c.command);
    }
}

TEST(ParseDeviceSpec, OptionKeysAndTheirOrder) {
    struct Case {
        QString line;
        QString previousType;
        QString command;
        QString terminator;
        int setTime, setRtc, noRun, noNew, discon;
    } cases[] = {
        {"'target SetTime setrtc NORUN nonew discon dev\\x unknown\\y", "", "AUTOSAVE", CtrlZ, 1, 1, 1, 1, 1},
        {"'target s\\cmm2 file\\Game.bas", "", "AUTOSAVE \"Game.bas\"", "\x1b[12~", 0, 0, 1, 0, 0},
        {"'target file\\game.bas s\\cmm2", "", "AUTOSAVE \"temp.bas\"", "\x1b[12~", 0, 0, 1, 0, 0},
        {"'target file\\game.bas s\\cmm2", "cmm2", "AUTOSAVE \"temp.bas\"", "\x1b[12~", 0, 0, 1, 0, 0},
        {"'target file\\game.bas", "cmm2", "AUTOSAVE \"game.bas\"", CtrlZ, 0, 0, 0, 0, 0},
        {"'target s\\cmm2 file\\no", "", "AUTOSAVE \"temp.bas\"", "\x1b[12~", 0, 0, 1, 0, 0},
        {"'target s\\cmm2 file\\NO", "", "AUTOSAVE \"NO\"", "\x1b[12~", 0, 0, 1, 0, 0},
        {"'target s\\cmm2 norun", "", "AUTOSAVE \"temp.bas\"", "\x1b[11~", 0, 0, 1, 0, 0},
        {"'target norun s\\cmm2", "", "AUTOSAVE \"temp.bas\"", "\x1b[12~", 0, 0, 1, 0, 0},
        {"'target norun", "cmm2", "AUTOSAVE", "\x1b[11~", 0, 0, 1, 0, 0},
        // A later token overrides an earlier one.
        {"'target s\\cmm2 s\\maximite", "", "AUTO", CtrlC, 0, 0, 1, 0, 0},
        {"'target s\\command s\\picomite", "", "AUTOSAVE", CtrlZ, 0, 0, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SpecUnderTest s;
        s.CurrentDeviceType = c.previousType;
        // Only the previous type is seeded, so every flag seen comes from the line itself.
        Parse(c.line, false, s);
        SCOPED_TRACE(c.line.toStdString());
        EXPECT_EQ(s.AutosaveCommand, c.command);
        EXPECT_EQ(s.AutosaveTerminator, c.terminator);
        EXPECT_EQ(s.DirectiveSetTime, c.setTime);
        EXPECT_EQ(s.DirectiveSetRtc, c.setRtc);
        EXPECT_EQ(s.DirectiveNoRun, c.noRun);
        EXPECT_EQ(s.DirectiveNoNew, c.noNew);
        EXPECT_EQ(s.DirectiveDisconnect, c.discon);
    }
}

// Values cr, lf and crlf in any case pick the characters and the name; an empty or unknown value
// gives LF, and each parse returns a single CheckTxLineEnding action carrying the name.
TEST(ParseDeviceSpec, LineEnding) {
    struct Case {
        QString value, chars, name;
    } cases[] = {
        {"crlf", "\r\n", "CRLF"}, {"CRLF", "\r\n", "CRLF"}, {"Cr", "\r", "CR"},
        {"lf", "\n", "LF"},       {"", "\n", "LF"},         {"x", "\n", "LF"},
    };
    for (const Case& c : cases) {
        SpecUnderTest s;
        s.TxLineEnding = "?";
        ParseDeviceSpecResult r = Parse("'target LE\\" + c.value, false, s);
        EXPECT_EQ(s.TxLineEnding, c.chars);
        EXPECT_EQ(s.TxLineEndingName, c.name);
        EXPECT_EQ(r.actions, (std::vector<SpecAction>{{K::CheckTxLineEnding, c.name}}));
    }
    // With two le tokens the later one wins.
    SpecUnderTest s;
    Parse("'target le\\cr le\\crlf", false, s);
    EXPECT_EQ(s.TxLineEndingName, "CRLF");
}

// A port token stores port and speed as typed, clears the TCP flag and asks for the serial
// controls (ShowLinkControls with 0); apply also leaves the TCP/IP port after kTcpipSwitchPauseMs
// and fills the baud and port lists.
TEST(ParseDeviceSpec, PortToken) {
    SpecUnderTest s;
    s.LinkIsTcp = 1;
    ParseDeviceSpecResult r = Parse("'target port\\ttyACM0:115200", false, s);
    EXPECT_EQ(s.Comport, "ttyACM0");   // taken as typed
    EXPECT_EQ(s.SerialSpeed, "115200");
    EXPECT_EQ(s.LinkIsTcp, 0);
    EXPECT_EQ(r.actions, (std::vector<SpecAction>{{K::ApplyPortSpeed, "ttyACM0:115200"}, {K::ShowLinkControls, "", 0}}));

    // A path with slashes is kept whole as the port name.
    r = Parse("'target port\\/dev/pts/3:9600", true, s);
    EXPECT_EQ(s.Comport, "/dev/pts/3");
    EXPECT_EQ(r.actions, (std::vector<SpecAction>{{K::ApplyPortSpeed, "/dev/pts/3:9600"},
                                                  {K::ShowLinkControls, "", 0},
                                                  {K::LeaveTcpipPort, "", kTcpipSwitchPauseMs},
                                                  {K::SetBaudList, "9600"},
                                                  {K::SetPortList, "/dev/pts/3"}}));
    // Without a speed (or with an empty one) the speed in use stays: an
    // empty speed box could never open a port.
    for (const QString line : {"'target port\\COM7", "'target port\\COM7:"}) {
        // Neither line has a usable speed, so the 9600 stored by the previous parse stays and
        // fills the ApplyPortSpeed text, COM7:9600.
        r = Parse(line, true, s);
        EXPECT_EQ(s.Comport, "COM7");
        EXPECT_EQ(s.SerialSpeed, "9600");
        EXPECT_EQ(r.actions, (std::vector<SpecAction>{{K::ApplyPortSpeed, "COM7:9600"},
                                                      {K::ShowLinkControls, "", 0},
                                                      {K::LeaveTcpipPort, "", kTcpipSwitchPauseMs},
                                                      {K::SetBaudList, "9600"},
                                                      {K::SetPortList, "COM7"}}));
    }
}

// A port word with a speed and no port is for the port in use, which stays
// (the warning does not drop the link); with nothing usable, and a line with
// no word it knows, the line says why nothing changed.
TEST(ParseDeviceSpec, SpeedWithoutAPortKeepsThePortInUse) {
    // The stored speed becomes 9600 only when the seeded port is a device path and the TCP flag is
    // clear, as in the first two cases, which queue a single ChangeLinkSpeed; a port of not set or
    // TCPIP, or a set TCP flag, keeps 115200 and prints why.
    struct Case {
        const char* line;
        const char* comport;  // before
        int tcp;              // LinkIsTcp before
        bool apply;
        std::vector<SpecAction> actions;
        const char* speed_after;
        const char* says;  // the start of the line printed, or nothing
    } cases[] = {
        {"'target port\\:9600", "/dev/ttyACM0", 0, false, {{K::ChangeLinkSpeed, "9600"}}, "9600", ""},
        {"'target port\\:9600 s\\picomite", "/dev/ttyACM0", 0, true,
         {{K::ChangeLinkSpeed, "9600"}, {K::SetBaudList, "9600"}, {K::SetDeviceTypeList, "picomite"}}, "9600", ""},
        {"'target port\\:9600", "not set", 0, false, {}, "115200", "port\\:9600 names a speed but no port"},
        {"'target port\\:9600", "TCPIP", 1, false, {}, "115200", "port\\:9600 names a speed but no port"},
        {"'target port\\:9600", "/dev/ttyACM0", 1, false, {}, "115200", "port\\:9600 names a speed but no port"},
        {"'target port\\ s\\picomite", "/dev/ttyACM0", 0, false, {{K::SetDeviceTypeList, "picomite"}}, "115200",
         "The port word names no port and no speed"},
        {"'target 9600", "/dev/ttyACM0", 0, false, {}, "115200", "The 'target line names no port and no speed"},
        {"' target x\\1 9600", "/dev/ttyACM0", 0, false, {}, "115200", "The 'target line names no port and no speed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        SpecUnderTest s;
        s.WarnWhenPortChanged = 1;
        s.CurrentLinkId = QStringLiteral("/dev/ttyACM0:115200");
        s.Comport = c.comport;
        s.LinkIsTcp = c.tcp;
        s.SerialSpeed = "115200";
        ParseDeviceSpecResult r = Parse(c.line, c.apply, s);
        std::vector<SpecAction> acts;
        QString said;
        // Printed lines are split from the other actions, so the actions can be compared exactly
        // while the message is checked only by its start.
        for (const SpecAction& a : r.actions) {
            if (a.kind == K::PrintTerminalLine)
                said += a.text;
            else
                acts.push_back(a);
        }
        EXPECT_EQ(acts, c.actions);
        // No case counts as a port change, so nothing is disconnected even though warnings are on
        // and a link is current.
        EXPECT_FALSE(r.portChanged);
        EXPECT_EQ(s.Comport, c.comport);  // the port stays
        EXPECT_EQ(s.SerialSpeed, c.speed_after);
        EXPECT_EQ(s.CurrentLinkId, "/dev/ttyACM0:115200");
        // An empty says means nothing may be printed; otherwise the printed text must begin with
        // it.
        if (*c.says) {
            EXPECT_TRUE(said.startsWith(QString::fromUtf8(c.says))) << said.toStdString();
        }
        EXPECT_EQ(said.isEmpty(), !*c.says) << said.toStdString();
    }
    // The picomite's port is the one in use.
    SpecUnderTest s;
    // With a picomite type and only a speed, the pico port is taken from the port already in use.
    s.Comport = "/dev/ttyACM0";
    s.SerialSpeed = "115200";
    Parse("'target s\\picomite port\\:9600", false, s);
    EXPECT_EQ(s.PicoPort, "/dev/ttyACM0");
}

// An ip token splits host and optional port, sets the TCP flag and asks for the TCP/IP controls
// (1). The port field becomes TCPIP only with apply, which also fills the IP box and the port
// list. A host with no colon leaves the TCP port empty.
TEST(ParseDeviceSpec, IpToken) {
    SpecUnderTest s;
    s.Comport = "COM3";
    ParseDeviceSpecResult r = Parse("'target ip\\10.0.0.5:23", false, s);
    EXPECT_EQ(s.TcpipAddress, "10.0.0.5");
    EXPECT_EQ(s.TcpipPort, "23");
    EXPECT_EQ(s.LinkIsTcp, 1);
    EXPECT_EQ(s.Comport, "COM3");   // only with apply
    EXPECT_EQ(r.actions, (std::vector<SpecAction>{{K::ShowLinkControls, "", 1}}));

    r = Parse("'target ip\\host.lan", true, s);
    EXPECT_EQ(s.TcpipAddress, "host.lan");
    EXPECT_EQ(s.TcpipPort, "");
    EXPECT_EQ(s.Comport, "TCPIP");
    EXPECT_EQ(r.actions, (std::vector<SpecAction>{
                             {K::ShowLinkControls, "", 1}, {K::SetIpBox, "host.lan"}, {K::SetPortList, "TCPIP"}}));
    // The later link token wins.
    Parse("'target ip\\10.0.0.5:23 port\\COM4:9600", false, s);
    EXPECT_EQ(s.LinkIsTcp, 0);
    Parse("'target port\\COM4:9600 ip\\10.0.0.5:23", false, s);
    EXPECT_EQ(s.LinkIsTcp, 1);
}

// A warning needs warnings on, a current link, and a new id that differs from it as an exact
// string. The new id is the port or address joined by a colon to its speed or port; a missing
// speed uses the stored one, so ttyACM1 becomes ttyACM1:115200. A warned parse begins with the
// Was/Now line, a notice shown for kPortChangeNoticeMs, and a Disconnect, and it clears the
// current link id.
TEST(ParseDeviceSpec, PortChangeWarning) {
    struct Case {
        int warn;
        QString linkId;
        QString line;
        bool warned;
        QString now;
    } cases[] = {
        {1, "COM3:38400", "'target port\\COM4:9600", true, "COM4:9600"},
        {1, "COM3:38400", "'target port\\COM3:38400", false, ""},
        {1, "COM3:38400", "'target port\\com3:38400", true, "com3:38400"},   // exact compare, as typed
        {0, "COM3:38400", "'target port\\COM4:9600", false, ""},
        {1, "", "'target port\\COM4:9600", false, ""},
        {1, "COM3:38400", "'target ip\\10.0.0.5:23", true, "10.0.0.5:23"},
        {1, "10.0.0.5:23", "'target ip\\10.0.0.5:23", false, ""},
        // A port word without a speed means the speed in use.
        {1, "ttyACM0:115200", "'target port\\ttyACM0 s\\picomite", false, ""},
        {1, "ttyACM0:115200", "'target port\\ttyACM0: s\\picomite", false, ""},
        {1, "ttyACM0:115200", "'target port\\ttyACM1", true, "ttyACM1:115200"},
    };
    // Both apply settings must give the same warning, with the warning actions at the head of the
    // list either way.
    for (bool apply : {false, true}) {
        for (const Case& c : cases) {
            SpecUnderTest s;
            s.WarnWhenPortChanged = c.warn;
            s.CurrentLinkId = c.linkId;
            s.SerialSpeed = "115200";
            ParseDeviceSpecResult r = Parse(c.line, apply, s);
            SCOPED_TRACE(c.line.toStdString());
            EXPECT_EQ(r.portChanged, c.warned);
            if (!c.warned) {
                const std::vector<K> kinds = Kinds(r);
                EXPECT_EQ(std::count(kinds.begin(), kinds.end(), K::Disconnect), 0);
                continue;
            }
            // A warned parse holds at least the print, notice and disconnect actions, in that
            // order.
            ASSERT_GE(r.actions.size(), 3u);
            EXPECT_EQ(r.actions[0], (SpecAction{K::PrintTerminalLine, "Was " + c.linkId + " Now " + c.now}));
            EXPECT_EQ(r.actions[1], (SpecAction{K::ShowNotice,
                                                "Port Changed!\ndisconnecting " + c.linkId + "\nConnecting " + c.now,
                                                kPortChangeNoticeMs}));
            EXPECT_EQ(r.actions[2].kind, K::Disconnect);
            EXPECT_TRUE(s.CurrentLinkId.isEmpty());
        }
    }
    // After the disconnect a second link token finds no link to warn about.
    SpecUnderTest s;
    s.WarnWhenPortChanged = 1;
    s.CurrentLinkId = "COM3:38400";
    // The first token disconnects and empties the current link id, so the second port token has
    // nothing to compare with and queues no second Disconnect.
    ParseDeviceSpecResult r = Parse("'target port\\COM4:9600 port\\COM5:9600", false, s);
    std::vector<K> kinds = Kinds(r);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), K::Disconnect), 1);
}

// The pico port follows the last port token for the picomite type, pico included and in either
// order. It is emptied when there is no port token or the link is an ip token, and left alone for
// other types, picovga among them.
TEST(ParseDeviceSpec, PicoPort) {
    struct Case {
        QString line;
        QString pico;
    } cases[] = {
        {"'target port\\COM5:115200 s\\picomite", "COM5"},
        {"'target s\\pico port\\ttyACM0:115200 port\\ttyACM1:9600", "ttyACM1"},
        {"'target s\\picomite", ""},
        {"'target ip\\10.0.0.5:23 s\\picomite", ""},
        {"'target port\\COM5:115200 s\\micromite", "unchanged"},
        {"'target port\\COM5:115200 s\\picovga", "unchanged"},
    };
    for (const Case& c : cases) {
        SpecUnderTest s;
        s.PicoPort = "unchanged";
        Parse(c.line, false, s);
        EXPECT_EQ(s.PicoPort, c.pico) << c.line.toStdString();
    }
}

// Runs of twenty, nine and forty blanks still give three tokens, and norun after s\cmm2 yields the
// second terminator. CollapseBlanks shrinks each run of spaces to one space and keeps tabs, so
// space-tab-space survives.
TEST(ParseDeviceSpec, RunsOfBlanksOfAnyLength) {
    SpecUnderTest s;
    const QString wide = "'target" + QString(20, ' ') + "s\\cmm2" + QString(9, ' ') + "norun" + QString(40, ' ');
    ParseDeviceSpecResult r = Parse(wide, false, s);
    ASSERT_EQ(r.SpecTokens.size(), 3u);
    EXPECT_EQ(s.AutosaveTerminator, "\x1b[11~");
    EXPECT_EQ(CollapseBlanks("a" + QString(17, ' ') + "b  c \t d"), "a b c \t d");
}

// Each crunch word wraps the whole text once more, in token order, and sees the line ending set by
// the tokens before it, CR both times here; tokens after it still apply, and with no crunch
// function the word changes nothing.
TEST(ParseDeviceSpec, CrunchAtItsPlace) {
    SpecUnderTest s;
    std::vector<QString> seen;
    CrunchFunction crunch = [&](const QString& text) {
        seen.push_back(s.TxLineEndingName);
        return "C(" + text + ")";
    };
    ParseDeviceSpecResult r = Parse("'target le\\cr crunch s\\pico crunch\nprint 1", false, s, crunch);
    EXPECT_EQ(r.text, "C(C('target le\\cr crunch s\\pico crunch\nprint 1\n))");
    EXPECT_EQ(seen, (std::vector<QString>{"CR", "CR"}));
    EXPECT_EQ(s.CurrentDeviceType, "picomite");   // tokens after crunch still apply
    r = Parse("'target crunch", false, s);
    EXPECT_EQ(r.text, "'target crunch\n");
}

TEST(RebuildDeviceSpec, FromTheConnectionControls) {
    struct Case {
        QString spec, port, baud, ip, device;
        QString result;
    } cases[] = {
        {"'target s\\picomite ip\\10.0.0.5:23", "COM5", "115200", "", "picomite",
         "'target s\\picomite port\\COM5:115200"},
        {"'target port\\COM3:9600 s\\x norun", "TCPIP", "9600", "10.0.0.5:23", "CMM2",
         "'target ip\\10.0.0.5:23 s\\CMM2 norun"},
        {"", "ttyACM0", "115200", "", "picomite", "'target port\\ttyACM0:115200 s\\picomite"},
        // One word each for the link and the family, whatever their keys' case.
        {"'target port\\a:1 ip\\b s\\c", "COM1", "9600", "", "maximite", "'target port\\COM1:9600 s\\maximite"},
        {"'target syn\\a S\\b Port\\c settime", "COM1", "9600", "", "maximite",
         "'target s\\maximite port\\COM1:9600 settime"},
        // A missing word is put after the directive.
        {"'target" + QString(12, ' ') + "settime" + QString(30, ' ') + "s\\old norun  ", "COM2", "38400", "",
         "picomite", "'target port\\COM2:38400 settime s\\picomite norun"},
        {"  'target s\\old", "COM2", "38400", "", "picomite", "'target port\\COM2:38400 s\\picomite"},
        {"' TARGET norun", "TCPIP", "", "10.0.0.5:23", "WEBmite", "' TARGET ip\\10.0.0.5:23 s\\WEBmite norun"},
        {"'onload com3", "COM3", "9600", "", "picomite", "'onload com3"},
        {"'target s\\old", " ", "38400", "", "picomite", "'target s\\old"},   // no port: unchanged
    };
    for (const Case& c : cases) {
        // SpecControls is built as serial port, IP, baud, device type, nickname and spec, and the
        // nickname must come through untouched.
        SpecControls controls{c.port, c.ip, c.baud, c.device, "nick", c.spec};
        RebuildDeviceSpec(controls);
        EXPECT_EQ(controls.DeviceSpec, c.result) << c.spec.toStdString();
        EXPECT_EQ(controls.Nickname, "nick");
    }
}

// A new word is appended with a trailing backslash unless it already holds one. A word already
// present in exact case is skipped, blank words are ignored, and the later rebuild keeps all added
// words.
TEST(AddSpecToken, AppendsAnOptionOnce) {
    SpecControls c;
    c.DeviceSpec = "'target port\\COM3:9600 s\\picomite";
    AddSpecToken(c, "norun");
    EXPECT_EQ(c.DeviceSpec, "'target port\\COM3:9600 s\\picomite norun\\");
    AddSpecToken(c, "file");
    AddSpecToken(c, "file");
    AddSpecToken(c, " ");
    AddSpecToken(c, "");
    AddSpecToken(c, "le\\crlf");
    EXPECT_EQ(c.DeviceSpec, "'target port\\COM3:9600 s\\picomite norun\\ file\\ le\\crlf");
    AddSpecToken(c, "Norun");   // case-sensitive
    EXPECT_TRUE(c.DeviceSpec.endsWith(" Norun\\"));
    c.Baud = "9600";
    c.SerialPort = "COM3";
    c.DeviceType = "picomite";
    RebuildDeviceSpec(c);
    EXPECT_EQ(c.DeviceSpec, "'target port\\COM3:9600 s\\picomite norun\\ file\\ le\\crlf Norun\\");
}

// Names and specs are trimmed, and a name must be non-empty. A spec without a recognised directive
// at its start gets 'target and a blank in front, so s\x becomes 'target s\x; the prefixes table
// shows which starts are kept as typed.
TEST(Presets, SaveReplaceDeleteAndLimit) {
    std::vector<Preset> p;
    EXPECT_EQ(SavePreset(p, "  ", "x").outcome, SavePresetOutcome::NoName);
    EXPECT_EQ(SavePreset(p, " Pico ", " port\\COM5:115200 s\\picomite ").outcome, SavePresetOutcome::Added);
    EXPECT_EQ(p, (std::vector<Preset>{{"Pico", "'target port\\COM5:115200 s\\picomite"}}));
    struct Prefix {
        QString spec, stored;
    } prefixes[] = {
        {"'Target s\\x", "'Target s\\x"},
        {"'ONLOAD com3", "'ONLOAD com3"},
        {"' onload com3", "' onload com3"},
        {"' target s\\x", "'target ' target s\\x"},
        {"s\\x", "'target s\\x"},
    };
    for (const Prefix& c : prefixes) {
        // Each save under Pico replaces the stored spec, so p[0] holds the latest one after each
        // step.
        SavePreset(p, "Pico", c.spec);
        EXPECT_EQ(p[0].spec, c.stored);
    }
    EXPECT_EQ(SavePreset(p, "pico", "s\\y").outcome, SavePresetOutcome::Added);   // case-sensitive
    // Replacing updates every preset of that name and reports their indexes, here 0 and 2.
    p.push_back({"Pico", "old"});   // a second preset of the same name is updated too
    SavePresetResult r = SavePreset(p, "Pico", "'target s\\z");
    EXPECT_EQ(r.outcome, SavePresetOutcome::Replaced);
    EXPECT_EQ(r.changed, (std::vector<int>{0, 2}));
    EXPECT_EQ(p[2].spec, "'target s\\z");
    // An empty line deletes the first preset of that name only.
    EXPECT_EQ(SavePreset(p, "Pico", "  ").outcome, SavePresetOutcome::Deleted);
    EXPECT_EQ(p, (std::vector<Preset>{{"pico", "'target s\\y"}, {"Pico", "'target s\\z"}}));
    // An empty spec under a new name is stored empty, since there is no preset of that name to
    // delete.
    EXPECT_EQ(SavePreset(p, "Empty", "").outcome, SavePresetOutcome::Added);
    EXPECT_EQ(p.back(), (Preset{"Empty", ""}));

    // A nickname with a bar is refused with the same message NicknameProblem gives for another
    // barred name, and the list is untouched.
    SavePresetResult bar = SavePreset(p, "My|mite", "s\\x");
    EXPECT_EQ(bar.outcome, SavePresetOutcome::Refused);
    EXPECT_EQ(bar.message, NicknameProblem("a|b"));
    EXPECT_FALSE(NicknameProblem("MYmite").has_value());
    EXPECT_EQ(p.size(), 3u);

    while (p.size() < size_t(kMaxPresets)) SavePreset(p, QString("n%1").arg(p.size()), "s\\x");
    SavePresetResult full = SavePreset(p, "one more", "s\\x");
    EXPECT_EQ(full.outcome, SavePresetOutcome::ListFull);
    EXPECT_TRUE(full.message.isEmpty());
    EXPECT_EQ(p.size(), size_t(kMaxPresets));
    EXPECT_EQ(SavePreset(p, "pico", "s\\q").outcome, SavePresetOutcome::Replaced);
}

// FindPreset returns the first index with that exact name, or -1.
TEST(Presets, FindChooseAndRestore) {
    const std::vector<Preset> p = {{"A", "'target s\\a"}, {"B", "'target s\\b"}, {"A", "'target s\\a2"}};
    EXPECT_EQ(FindPreset(p, "A"), 0);
    EXPECT_EQ(FindPreset(p, "B"), 1);
    EXPECT_EQ(FindPreset(p, "a"), -1);
    EXPECT_EQ(FindPreset(p, ""), -1);

    // ChoosePreset returns the preset at the index with LastUsed set to it, or nothing for an
    // index outside the list; of the calls shown, only this one, whose last two arguments are 0
    // and 1, raises the still-connected notice.
    std::optional<PresetChoice> c = ChoosePreset(p, 1, 0, 1);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->stillConnectedNotice);
    EXPECT_EQ(c->LastUsed, 1);
    EXPECT_EQ(c->nickname, "B");
    EXPECT_EQ(c->spec, "'target s\\b");
    EXPECT_FALSE(ChoosePreset(p, 1, 1, 1)->stillConnectedNotice);
    EXPECT_FALSE(ChoosePreset(p, 2, 0, 0)->stillConnectedNotice);
    EXPECT_FALSE(ChoosePreset(p, 3, 0, 0).has_value());
    EXPECT_FALSE(ChoosePreset(p, -1, 0, 0).has_value());

    // The last-device string splits at bars into nickname and spec, ignoring anything after the
    // second bar; with no bar the spec is empty.
    LastDeviceParts d = SplitLastDevice("Pico|'target s\\picomite|extra");
    EXPECT_EQ(d.nickname, "Pico");
    EXPECT_EQ(d.spec, "'target s\\picomite");
    d = SplitLastDevice("alone");
    EXPECT_EQ(d.nickname, "alone");
    EXPECT_EQ(d.spec, "");

    SpecControls controls{"COM1", "", "9600", "micromite", "", ""};
    ApplyManualSetting(controls, "'target port\\COM5:115200 s\\picomite");
    EXPECT_EQ(controls.SerialPort, "COM5");
    EXPECT_EQ(controls.Baud, "115200");
    EXPECT_EQ(controls.DeviceType, "picomite");
    EXPECT_EQ(controls.DeviceSpec, "'target port\\COM5:115200 s\\picomite");
    ApplyManualSetting(controls, "'target ip\\10.0.0.5:23 s\\CMM2 s\\ignored");
    EXPECT_EQ(controls.IpAddress, "10.0.0.5:23");
    EXPECT_EQ(controls.DeviceType, "CMM2");
    EXPECT_EQ(controls.SerialPort, "COM5");
}

// familyIndex values are positions in this list, for example picoVGA at 7 and WEBmite at 8.
const QStringList kFamilies = {"maximite", "micromite", "micromite+", "ARMmite", "pi-cromite", "CMM2",
                               "picomite", "picoVGA",  "WEBmite",    "ATTiny85", "command"};

// Builds a board reply from the echoed command, the answer line and the prompt.
QString Reply(const QString& answer) { return "PRINT MM.DEVICE$\r\n" + answer + "\r\n> "; }

// Detection needs the first argument set and a type other than command or ATTiny85, matched
// exactly; among the shown calls it then runs whenever either of the last two arguments is
// nonzero.
TEST(DetectDeviceType, WhenItRuns) {
    EXPECT_FALSE(DetectDeviceTypeRuns(0, "picomite", 1, 60));
    EXPECT_FALSE(DetectDeviceTypeRuns(1, "command", 1, 60));
    EXPECT_FALSE(DetectDeviceTypeRuns(1, "ATTiny85", 1, 60));
    EXPECT_TRUE(DetectDeviceTypeRuns(1, "attiny85", 0, 60));   // exact compare
    EXPECT_TRUE(DetectDeviceTypeRuns(1, "picomite", 1, 0));
    EXPECT_TRUE(DetectDeviceTypeRuns(1, "picomite", 0, kDeviceButton));
    EXPECT_FALSE(DetectDeviceTypeRuns(1, "picomite", 0, 0));
}

// The answer is trimmed and lowercased into dev, with the F407VET6 answer shortened to armmite f4,
// then mapped to a family and its index in kFamilies; an unmapped answer gives an empty family and
// -1.
TEST(DetectDeviceType, AnswersMapToFamilies) {
    struct Case {
        QString answer, dev, family;
        int index;
    } cases[] = {
        {"Maximite", "maximite", "maximite", 0},
        {"Colour Maximite", "colour maximite", "maximite", 0},
        {"DuinoMite", "duinomite", "maximite", 0},
        {"Generic PIC32", "generic pic32", "maximite", 0},
        {"Micromite", "micromite", "micromite", 1},
        {"Micromite MkII", "micromite mkii", "micromite", 1},
        {"Micromite Plus", "micromite plus", "micromite+", 2},
        {"Micromite Extreme", "micromite extreme", "micromite+", 2},
        {"Colour Maximite 2", "colour maximite 2", "cmm2", 5},
        {"ARMmite H7", "armmite h7", "armmite", 3},
        {"ARMmite F407VET6", "armmite f4", "armmite", 3},
        {"ARMmite L4", "armmite l4", "armmite", 3},
        {"ARMmite", "armmite", "armmite", 3},
        {"  PicoMite  ", "picomite", "picomite", 6},
        {"PicoMiteVGA", "picomitevga", "picovga", 7},
        {"WebMite", "webmite", "WEBmite", 8},
        {"PicoCalc", "picocalc", "", -1},
    };
    for (const Case& c : cases) {
        DeviceDetection d = DetectDeviceType(Reply(c.answer), kFamilies, "micromite", "micromite", 0);
        EXPECT_EQ(d.dev, c.dev) << c.answer.toStdString();
        EXPECT_EQ(d.family, c.family) << c.answer.toStdString();
        EXPECT_EQ(d.familyIndex, c.index) << c.answer.toStdString();
    }
    EXPECT_EQ(DeviceAnswer("xxxxxxxxx\nPicoMite\n> "), "picomite");   // no echo: from the tenth character
    // A lone CR also ends a line, and the echo may lack the PRINT word.
    EXPECT_EQ(DeviceAnswer("MM.DEVICE$\rCMM2\r"), "cmm2");
    // Line ends CR CR LF (an interpreter hosted on Linux) and blank lines.
    EXPECT_EQ(DeviceAnswer("PRINT MM.DEVICE$\r\r\nMMB4L\r\r\n> "), "mmb4l");
    // Blank lines between echo and answer are skipped; an echo alone, an empty reply or a timeout
    // marker gives an empty answer.
    EXPECT_EQ(DeviceAnswer("PRINT MM.DEVICE$\r\r\n\r\r\n  PicoMite \r\r\n> "), "picomite");
    EXPECT_EQ(DeviceAnswer("PRINT MM.DEVICE$\r\r\n"), "");
    EXPECT_EQ(DeviceAnswer(""), "");
    EXPECT_EQ(DeviceAnswer("***TIMEOUT***"), "");
}

// With auto-configure on (last argument 1), a different family sets the device type to the list
// entry and the notice says so. The same family only reports the detection, and with
// auto-configure off the notice suggests the change instead.
TEST(DetectDeviceType, NoticesAndTheFamilyChange) {
    // Auto-configure on: the list shows the family as listed.
    DeviceDetection d = DetectDeviceType(Reply("PicoMiteVGA"), kFamilies, "picomite", "picomite", 1);
    EXPECT_TRUE(d.setDeviceType);
    EXPECT_EQ(d.familyIndex, 7);
    EXPECT_EQ(d.newDeviceType, "picoVGA");
    EXPECT_EQ(d.notice, "\"picomitevga\" detected.\nCommected Device set To \"picoVGA\"");
    EXPECT_TRUE(d.terminalLine.isEmpty());

    d = DetectDeviceType(Reply("PicoMite"), kFamilies, "picomite", "picomite", 1);
    EXPECT_FALSE(d.setDeviceType);
    EXPECT_EQ(d.notice, "\"picomite\" detected.");

    d = DetectDeviceType(Reply("Colour Maximite 2"), kFamilies, "picomite", "picomite", 0);
    EXPECT_FALSE(d.setDeviceType);
    EXPECT_EQ(d.notice, "\"colour maximite 2\" detected.\nChange Connected Device to \"cmm2\"");

    // An unknown answer or a silent board leaves the family and says so.
    for (const QString& reply : {Reply("Something New"), QString()}) {
        // An unknown answer or a silent board leaves no notice and instead gives a terminal line
        // naming the current type.
        d = DetectDeviceType(reply, kFamilies, "picomite", "picomite", 1);
        EXPECT_FALSE(d.setDeviceType);
        EXPECT_EQ(d.familyIndex, -1);
        EXPECT_TRUE(d.notice.isEmpty());
        EXPECT_TRUE(d.terminalLine.contains("\"picomite\"")) << d.terminalLine.toStdString();
    }
    // A known answer whose family has no row: never past the table.
    d = DetectDeviceType(Reply("WebMite"), {"picomite"}, "picomite", "picomite", 1);
    EXPECT_FALSE(d.setDeviceType);
    EXPECT_EQ(d.familyIndex, -1);
    EXPECT_FALSE(d.terminalLine.isEmpty());
    d = DetectDeviceType(Reply("WebMite"), {}, "", "", 1);
    EXPECT_FALSE(d.setDeviceType);
}

}  // namespace
