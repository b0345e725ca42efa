// Byte rules and arithmetic of the link, as tables.
#include <gtest/gtest.h>

#include <vector>

#include "link/codec.h"
#include "link/connect.h"
#include "link/link_ids.h"
#include "link/pump.h"
#include "platform/device_watch.h"

namespace {

// Hex digit pairs become raw bytes, so the expected byte strings in the tables below read as
// codes.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// Each code becomes exactly one QChar, for expected text that holds code points such as 0x80 or
// 0xFF which a UTF-8 literal would not yield as a single character.
QString chars(std::initializer_list<int> codes) {
    QString s;
    for (int c : codes) s.append(QChar(c));
    return s;
}

}  // namespace

TEST(Codec, LowBytesTakeTheLowEightBits) {
    // Only the low byte of each code point survives: U+00E9 gives E9 and U+20AC gives AC.
    EXPECT_EQ(LowBytes(QString::fromUtf8("A\u00e9\u20ac")), hex("41E9AC"));
    EXPECT_TRUE(LowBytes(QString()).isEmpty());
}

TEST(Codec, EncodeCommand) {
    struct Case {
        QString command;
        bool telnet;
        QByteArray bytes;
    } cases[] = {
        {"RUN\r\n", true, hex("52554E0D000A")},
        {"RUN\r\n", false, hex("52554E0D0A")},
        {"RUN\n", true, hex("52554E0A")},
        {"A\rB\r", true, hex("410D00420D00")},
        {QString::fromUtf8("\u00e9\u20ac"), false, hex("E980")},  // ANSI code page
        {QString::fromUtf8("\u20ac\r"), true, hex("800D00")},
    };
    // The command is streamed with a failure, so a failing case names its input.
    for (const Case& c : cases) EXPECT_EQ(EncodeCommand(c.command, c.telnet), c.bytes) << c.command.toStdString();
}

// NUL bytes go in both modes; the mode changes only how 0x80 is read: without telnet it becomes
// U+20AC, with telnet it stays code 0x80.
TEST(Codec, ReplyDecodingDropsNulAndKeepsTheRest) {
    struct Case {
        QByteArray bytes;
        bool telnet;
        QString text;
    } cases[] = {
        {hex("4F004B"), true, "OK"},
        {hex("4F004B"), false, "OK"},  // the text after a NUL is not lost
        {hex("00003E20"), false, "> "},
        {hex("80"), false, QString::fromUtf8("\u20ac")},
        {hex("80"), true, chars({0x80})},
        {hex("FF0D0A"), true, chars({0xFF, 0x0D, 0x0A})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeReplyChunk(c.bytes.constData(), int(c.bytes.size()), c.telnet), c.text) << c.bytes.toHex().constData();
}

// True only when an FF is followed by FD or FE before any zero byte; FF FB alone, a lone FF and FD
// FF are all false.
TEST(Codec, TelnetDetection) {
    struct Case {
        QByteArray bytes;
        bool telnet;
    } cases[] = {
        {hex("FFFD18"), true},
        {hex("FFFE22"), true},
        {hex("41FFFD"), true},
        {hex("FFFB03FFFD03FFFB01FFFD22FFFE2200"), true},
        {hex("00FFFD"), false},  // the search stops at the first zero byte
        {hex("FFFB03"), false},
        {hex("FF"), false},
        {hex("FDFF"), false},
        {QByteArray(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TelnetDetect(c.bytes.constData(), int(c.bytes.size())), c.telnet) << c.bytes.toHex().constData();
}

// NULs are dropped and a run of FF becomes one FF, but commands such as FF FD 18 pass through as
// text; removing those is the job of TelnetStripCommands.
TEST(Codec, TelnetFilter) {
    struct Case {
        QByteArray bytes;
        QString text;
    } cases[] = {
        {hex("410D0042"), chars({'A', '\r', 'B'})},
        {hex("FFFFFF41"), chars({0xFF, 'A'})},
        {hex("FFFD18"), chars({0xFF, 0xFD, 0x18})},
        {hex("FF00FF"), chars({0xFF, 0xFF})},  // the dropped zero is the second FF's previous byte
        {hex("00"), QString()},
        {hex("FF41FF"), chars({0xFF, 'A', 0xFF})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TelnetFilter(c.bytes.constData(), int(c.bytes.size())), c.text) << c.bytes.toHex().constData();
}

// Telnet mode: the chunks one after another, and what the terminal gets of each.
TEST(Codec, TelnetStripCommandsTakesOutWhatTheLinkAnswers) {
    struct Case {
        const char* name;
        std::vector<QByteArray> chunks;
        std::vector<QString> texts;
    } cases[] = {
        {"a WebMite's greeting", {hex("FFFB03FFFD03FFFB01FFFD22FFFE2200") + "WebMite"}, {"WebMite"}},
        {"a command split over chunks", {hex("41FF"), hex("FD"), hex("1842")}, {"A", "", "B"}},
        {"a subnegotiation up to IAC SE", {hex("FFFA1801FFFF"), hex("FFF041")}, {"", "A"}},
        {"two-byte commands", {hex("FFF141FFF9")}, {"A"}},
        {"IAC IAC is one FF, a run of FF still one", {hex("FFFF41FFFFFFFF42")}, {chars({0xFF, 'A', 0xFF, 'B'})}},
        {"an FF before other data stays", {hex("FF41")}, {chars({0xFF, 'A'})}},
        {"the line end CR NUL", {hex("410D000A")}, {"A\r\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh TelnetScan per case, reused across its chunks, so a command cut as FF | FD | 18
        // is still removed whole and the chunk after it yields only B.
        TelnetScan scan;
        ASSERT_EQ(c.chunks.size(), c.texts.size());
        for (size_t i = 0; i < c.chunks.size(); ++i)
            EXPECT_EQ(TelnetStripCommands(scan, c.chunks[i].constData(), int(c.chunks[i].size())), c.texts[i]) << i;
    }
}

TEST(Codec, TelnetReplyAndHexLines) {
    EXPECT_EQ(TelnetReply(), hex("FFFB03FFFE22FFFC2200"));
    const QByteArray b = hex("0D0A3E20");
    // Each byte is two uppercase hex digits and a space, including after the last byte.
    EXPECT_EQ(HexBytesLine(b.constData(), 4), "0D 0A 3E 20 ");
}

TEST(Codec, TrimReplyEndCutsAtMostTwoLineEnds) {
    const std::pair<QString, QString> cases[] = {
        {"abc\r\n\r\n", "abc\r\n"}, {"abc", "abc"}, {"\n", ""}, {"a\n\n\n", "a\n"}, {"", ""}, {"x\r", "x"},
    };
    // At most two trailing CR or LF characters go: "a\n\n\n" keeps one "\n".
    for (const auto& [in, out] : cases) EXPECT_EQ(TrimReplyEnd(in), out);
}

TEST(PumpRules, ReadLimitDeferAndHandOver) {
    // The queue never reaches the buffer size: a read takes only what fits.
    EXPECT_EQ(PumpReadLimit(0, 16384, 16384), 16383);
    EXPECT_EQ(PumpReadLimit(16000, 16384, 16384), 383);
    EXPECT_EQ(PumpReadLimit(16383, 16384, 16384), 0);
    EXPECT_EQ(PumpReadLimit(0, 16384, 1000), 1000);

    // A read of at least 1024 bytes defers its hand-over one tick, but only if another read of
    // that size still fits.
    EXPECT_TRUE(PumpDefers(2000, 2000, 16384));
    EXPECT_FALSE(PumpDefers(1023, 1023, 16384));
    EXPECT_TRUE(PumpDefers(1024, 1024, 16384));
    EXPECT_FALSE(PumpDefers(10000, 10000, 16384));  // another read of its size would not fit
    // 8192 + 8192 = 16384 exceeds the 16383 the queue can hold, so this read is handed over at
    // once.
    EXPECT_FALSE(PumpDefers(8192, 8192, 16384));

    // Hand-overs are at most 4096 bytes, so 10000 queued bytes leave as 4096, 4096 and 1808, the
    // sizes the pump test expects.
    EXPECT_EQ(PumpHandOverSize(10000), 4096);
    EXPECT_EQ(PumpHandOverSize(1808), 1808);
    EXPECT_EQ(PumpHandOverSize(0), 0);
}

TEST(ConnectRules, RecentAddresses) {
    QStringList list = {"a:1", "b:2", "c:3"};
    // An address already listed moves to the front and the others keep their order.
    EXPECT_EQ(UpdateRecentTcpip(list, "b:2"), (QStringList{"b:2", "a:1", "c:3"}));
    QStringList ten;
    for (int i = 0; i < 10; ++i) ten << QString("h%1:1").arg(i);
    // With the list full, the new address goes first and the last, h9:1, falls off.
    const QStringList eleven = UpdateRecentTcpip(ten, "new:1");
    EXPECT_EQ(eleven.size(), RecentTcpipMax);
    EXPECT_EQ(eleven.first(), "new:1");
    EXPECT_FALSE(eleven.contains("h9:1"));
}

TEST(ConnectRules, PortNames) {
    // After the device names come a TCPIP entry and a single-space entry.
    EXPECT_EQ(PortComboItems({"ttyACM0", "ttyUSB0"}), (QStringList{"ttyACM0", "ttyUSB0", "TCPIP", " "}));
    // A bare name matches its /dev path, the comparison keeps case, and two empty names do not
    // match.
    EXPECT_TRUE(SamePort("ttyACM0", "/dev/ttyACM0"));
    EXPECT_TRUE(SamePort("/tmp/board", "/tmp/board"));
    EXPECT_FALSE(SamePort("ttyACM0", "ttyacm0"));  // names keep their case
    EXPECT_FALSE(SamePort("", ""));
    // "not set" is matched without regard to case.
    EXPECT_TRUE(PortIsNotSet("not set"));
    EXPECT_TRUE(PortIsNotSet("NOT SET"));
    EXPECT_FALSE(PortIsNotSet("ttyS0"));
}

TEST(DeviceWatchRules, MountInfoParsing) {
    const QByteArray text =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "23 22 0:5 / /proc rw,nosuid - proc proc rw\n"
        "99 22 8:17 / /media/me/RPI\\040RP2 rw,nosuid shared:5 master:2 - vfat /dev/sdb1 rw\n"
        "garbage line\n";
    // Lines that do not parse are skipped, so four lines give three entries.
    const std::vector<MountEntry> m = mountinfo_parse(text);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].mount_point, "/");
    EXPECT_EQ(m[1].fs_type, "proc");
    EXPECT_EQ(m[2].id, "99");
    // The octal escape \040 in the mount point becomes a space.
    EXPECT_EQ(m[2].mount_point, "/media/me/RPI RP2");
    EXPECT_EQ(m[2].fs_type, "vfat");
}

TEST(DeviceWatchRules, ChangesBetweenSnapshots) {
    DeviceSnapshot a, b;
    a.ports = {{"ttyACM0", "1"}, {"ttyUSB0", "2"}, {"ttyS1", "3"}};
    a.volumes = {{"/", "22"}, {"/media/x", "40"}};
    b.ports = {{"ttyACM0", "1"}, {"ttyUSB0", "9"}, {"ttyACM1", "4"}};  // USB0 re-plugged
    b.volumes = {{"/", "22"}, {"/media/x", "41"}, {"/media/y", "42"}};
    // A port or volume whose second value changed counts as new: ttyUSB0 is reported removed and
    // then arrived, and /media/x is reported mounted again.
    const std::vector<DeviceChange> c = device_changes(a, b);
    std::vector<std::pair<int, QString>> got;
    for (const DeviceChange& d : c) got.emplace_back(d.kind, d.name);
    const std::vector<std::pair<int, QString>> want = {
        {DevicePortRemoved, "ttyS1"},       {DevicePortRemoved, "ttyUSB0"},     {DevicePortArrived, "ttyACM1"},
        {DevicePortArrived, "ttyUSB0"},     {DeviceVolumeMounted, "/media/x"}, {DeviceVolumeMounted, "/media/y"},
    };
    EXPECT_EQ(got, want);
    // Identical snapshots yield no changes.
    EXPECT_TRUE(device_changes(b, b).empty());
}
