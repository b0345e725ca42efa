// The directives of a program's first line and of a "command" board's lines,
// the clock lines and the family end keys.
#include <gtest/gtest.h>

#include "transfer/directives.h"

namespace {

// One row of the onload table: the first line as written, then what the device state must hold and
// what ApplyOnloadWords must return afterwards; an empty port means no port word was taken.
struct OnloadCase {
    const char* name;
    QString line;
    QString type;
    QString command;
    QString terminator;
    int noRun, noNew, setTime, setRtc;
    bool crunch;
    std::optional<QString> port;
};

// The fixture takes each row as its parameter; the lambda at instantiation names each test
// instance after the row's name field.
class Onload : public ::testing::TestWithParam<OnloadCase> {};

// The line must pass IsOnloadLine once normalised, but ApplyOnloadWords gets the raw line and a
// fresh DeviceSpecState, so every field compared starts from its default.
TEST_P(Onload, WordsSetTheUpload) {
    const OnloadCase& c = GetParam();
    DeviceSpecState s;
    ASSERT_TRUE(IsOnloadLine(NormaliseFirstLine(c.line)));
    // The path supplies the name that "file\*" stands for: the cmm2_star row expects AUTOSAVE
    // "Game.BAS", the file name of this path.
    const OnloadWords w = ApplyOnloadWords(c.line, s, QStringLiteral("/home/u/progs/Game.BAS"));
    EXPECT_EQ(s.CurrentDeviceType, c.type);
    EXPECT_EQ(s.AutosaveCommand, c.command);
    EXPECT_EQ(s.AutosaveTerminator, c.terminator);
    EXPECT_EQ(s.DirectiveNoRun, c.noRun);
    EXPECT_EQ(s.DirectiveNoNew, c.noNew);
    EXPECT_EQ(s.DirectiveSetTime, c.setTime);
    EXPECT_EQ(s.DirectiveSetRtc, c.setRtc);
    EXPECT_EQ(w.crunch, c.crunch);
    EXPECT_EQ(w.portSpeed, c.port);
}

// Rows by family: cmm2 always sets noRun to 1, and its end key is "\x1b[11~" with norun and
// "\x1b[12~" without. Without a file word it saves "temp.bas". Among family words the last one
// counts, so maximite followed by webmite gives webmite. A "com" word gives a port only when the
// rest reads as one: "comfort" and "com3:fast" leave the port empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, Onload,
    ::testing::Values(
        OnloadCase{"plain_is_micromite", "'onload", "micromite", "AUTOSAVE", "\x1a", 0, 0, 0, 0, false, {}},
        OnloadCase{"capitals_maximite", "'ONLOAD MAXIMITE", "maximite", "AUTO", "\x03", 0, 0, 0, 0, false, {}},
        OnloadCase{"picovga", "' onload picovga", "picovga", "AUTOSAVE", "\x1a", 0, 0, 0, 0, false, {}},
        OnloadCase{"pico_alone", "'onload pico settime setrtc", "picomite", "AUTOSAVE", "\x1a", 0, 0, 1, 1, false, {}},
        // The port name after "com" is a Linux one, its case kept ("3" is /dev/3, not there).
        OnloadCase{"command_and_port", "'onload command com3:115200", "command", "", "", 1, 1, 0, 0, false,
                   QStringLiteral("3:115200")},
        OnloadCase{"linux_port_name", "'ONLOAD PICOMITE COMttyACM0:115200", "picomite", "AUTOSAVE", "\x1a", 0, 0, 0,
                   0, false, QStringLiteral("ttyACM0:115200")},
        OnloadCase{"port_path_without_speed", "'onload picomite com/dev/serial/by-id/usb-Pico_E661-if00", "picomite",
                   "AUTOSAVE", "\x1a", 0, 0, 0, 0, false, QStringLiteral("/dev/serial/by-id/usb-Pico_E661-if00")},
        OnloadCase{"cmm2_norun_file", "'onload norun cmm2 file/demo.bas", "cmm2", "AUTOSAVE \"demo.bas\"",
                   "\x1b[11~", 1, 0, 0, 0, false, {}},
        OnloadCase{"cmm2_runs_key_but_no_run", "'onload cmm2 file/demo.bas", "cmm2", "AUTOSAVE \"demo.bas\"",
                   "\x1b[12~", 1, 0, 0, 0, false, {}},
        OnloadCase{"cmm2_star_is_the_file_name", "'onload cmm2 file\\*", "cmm2", "AUTOSAVE \"Game.BAS\"",
                   "\x1b[12~", 1, 0, 0, 0, false, {}},
        OnloadCase{"cmm2_default_name", "'onload cmm2", "cmm2", "AUTOSAVE \"temp.bas\"", "\x1b[12~", 1, 0, 0, 0,
                   false, {}},
        OnloadCase{"later_word_wins", "'onload maximite webmite nonew crunch", "webmite", "AUTOSAVE", "\x1a", 0, 1, 0,
                   0, true, {}},
        OnloadCase{"pi_cromite", "'onload pi-cromite", "pi-cromite", "AUTOSAVE", "\x03", 0, 0, 0, 0, false, {}},
        OnloadCase{"com_word_not_a_port_ignored", "'onload picomite comfort", "picomite", "AUTOSAVE", "\x1a", 0, 0,
                   0, 0, false, {}},
        OnloadCase{"com_word_with_junk_ignored", "'onload picomite com3:fast", "picomite", "AUTOSAVE", "\x1a", 0, 0,
                   0, 0, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The override flag turns a 'target line into None, yet attinyDrop still follows the line: true
// for the attiny85 target and false for the picomite one. Three quotes, or a doubled quote
// anywhere in the line, also give None, and 'onload at the start wins over a later 'target.
TEST(FirstLine, ClassifiedAsTheFrontEndTreatsIt) {
    struct Case {
        const char* name;
        QString line;
        bool override;
        FirstLineKind kind;
        bool attinyDrop;
    } cases[] = {
        {"empty", "", false, FirstLineKind::None, false},
        {"target", "'target port\\ttyUSB0:38400 s\\picomite", false, FirstLineKind::Target, true},
        {"target_spaced_tab", "\t' TARGET s\\picomite", false, FirstLineKind::Target, true},
        {"target_overridden", "'target s\\picomite", true, FirstLineKind::None, false},
        {"target_cancelled", "'''target s\\picomite", false, FirstLineKind::None, false},
        {"doubled_anywhere", "'target s\\picomite ''", false, FirstLineKind::None, false},
        {"overridden_attiny_keyword", "'target kw\\attiny s\\attiny85", true, FirstLineKind::None, true},
        {"onload_before_target", "'onload picomite 'target", false, FirstLineKind::Onload, false},
        {"code", "PRINT 1", false, FirstLineKind::None, false},
    };
    for (const Case& c : cases) {
        const FirstLineChoice f = ClassifyFirstLine(c.line, c.override);
        EXPECT_EQ(f.kind, c.kind) << c.name;
        EXPECT_EQ(f.attinyDrop, c.attinyDrop) << c.name;
    }
    // Traced: the leading tab and trailing blanks go, capitals are lowered, and "ONLOAD   Pico"
    // comes out as "onload  pico".
    EXPECT_EQ(NormaliseFirstLine("\t' ONLOAD   Pico  "), "' onload  pico");
    // Blanks before the quote and any letter case are accepted; the word must follow a quote that
    // opens the line, not one that stands inside code.
    EXPECT_TRUE(IsEncodeLine("  'Encode crunch"));
    EXPECT_FALSE(IsEncodeLine("PRINT 'encode"));
}

// Index is the line's position on the board: 'onload is skipped only at index 1, and at 2 it is
// sent like code. 'nap without seconds, or with negative ones, waits 2000 ms. The seconds are
// multiplied in 64 bits: 3000000 gives 3000000000, which is past the range of a 32-bit int.
// 'napping is an ordinary line.
TEST(CommandLines, DirectivesOfACommandBoard) {
    struct Case {
        const char* name;
        QString line;
        int64_t index;
        CommandLineKind kind;
        QString text;
        int64_t ms;
        std::optional<QString> port;
    } cases[] = {
        {"echo", "'echo hello there", 3, CommandLineKind::Echo, "hello there", 0, {}},
        {"echo_caps", "'ECHO x", 3, CommandLineKind::Echo, "x", 0, {}},
        {"onload_first", "'onload command", 1, CommandLineKind::SkipOnload, "", 0, {}},
        {"onload_later_is_sent", "'onload command", 2, CommandLineKind::Send, "", 0, {}},
        {"settime", "'SetTime", 4, CommandLineKind::SetTime, "", 0, {}},
        {"nap_missing", "'nap", 5, CommandLineKind::Nap, "", 2000, {}},
        {"nap_three", "'nap 3", 5, CommandLineKind::Nap, "", 3000, {}},
        {"nap_negative", "'nap -4", 5, CommandLineKind::Nap, "", 2000, {}},
        {"nap_huge_is_64_bit", "'nap 3000000", 5, CommandLineKind::Nap, "", 3000000000LL, {}},
        {"napping_is_a_line", "'napping", 5, CommandLineKind::Send, "", 0, {}},
        {"reconnect_port", "'reconnect 4 comttyUSB0:9600", 6, CommandLineKind::Reconnect, "", 4000,
         QStringLiteral("ttyUSB0:9600")},
        {"reconnect_bad_port", "'reconnect 4 comX", 6, CommandLineKind::Reconnect, "", 4000, {}},
        {"reconnect_upper_com_ignored", "'reconnect COM7", 6, CommandLineKind::Reconnect, "", 2000, {}},
        {"plain", "OPTION LIST", 2, CommandLineKind::Send, "", 0, {}},
    };
    // Each expectation carries the case name, so a failing row can be told apart in this single
    // test.
    for (const Case& c : cases) {
        const CommandLineAction a = ClassifyCommandLine(c.line, c.index);
        EXPECT_EQ(a.kind, c.kind) << c.name;
        EXPECT_EQ(a.text, c.text) << c.name;
        EXPECT_EQ(a.ms, c.ms) << c.name;
        EXPECT_EQ(a.portSpeed, c.port) << c.name;
    }
}

TEST(Directives, ClockLinesAndEndKeys) {
    const int64_t t = 1718000000 + 3600;  // 2024-06-10 07:13:20
    // The date is written day/month/year for the clock line, and the RTC line gives year, month,
    // day, hour, minute and second separated by ", ".
    EXPECT_EQ(ClockLine(t), "date$ = \"10/06/2024\": time$ = \"07:13:20\"");
    EXPECT_EQ(RtcLine(t), "RTC SETTIME 2024, 06, 10, 07, 13, 20");

    // A backslash takes up to three decimal digits as a character code: "\\026" gives 26, and
    // "\\027[12~" gives ESC followed by "[12~". In "\\0261" only "026" is read and the "1" stays
    // as text. Two digits ("\\26") also work, while no digits ("\\x") and empty input give an
    // empty string.
    EXPECT_EQ(EndKeyText("\\026"), QString(QChar(26)));
    EXPECT_EQ(EndKeyText("\\003"), QString(QChar(3)));
    EXPECT_EQ(EndKeyText("\\027[12~"), QStringLiteral("\x1b[12~"));
    EXPECT_EQ(EndKeyText("\\26"), QString(QChar(26)));
    EXPECT_EQ(EndKeyText("\\0261"), QString(QChar(26)) + u'1');
    EXPECT_EQ(EndKeyText(""), QString());
    EXPECT_EQ(EndKeyText("\\x"), QString());

    // The name runs from the first double quote to the last, so an inner quote stays ("a\"b"). A
    // command with no quote gives nullopt.
    EXPECT_EQ(AutosaveCommandName("AUTOSAVE \"demo.bas\""), QStringLiteral("demo.bas"));
    EXPECT_EQ(AutosaveCommandName("AUTOSAVE \"a\"b\""), QStringLiteral("a\"b"));
    EXPECT_EQ(AutosaveCommandName("AUTOSAVE"), std::nullopt);
}

}  // namespace
