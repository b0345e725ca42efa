#include "link/command_line.h"

#include <gtest/gtest.h>

namespace {

// 2024-06-10 22:30:15 UTC, read in a zone one hour ahead of UTC.
constexpr int64_t kUtc = 1718058615;
constexpr ClockReading kClock{kUtc + 3600, kUtc};

TEST(ExpandEscapes, EveryEscape) {
    struct Case {
        QString in;
        QString out;
    } cases[] = {
        {"print\\q1\\q\\r", "print\"1\"\r"},
        {"\\a\\A\\b\\B\\c\\C\\t\\T", "\a\a\b\b\x03\x03\t\t"},
        {"\\n\\N\\v\\V\\f\\F\\r\\R", "\n\n\v\v\f\f\r\r"},
        {"\\e\\E\\q\\Q", "\x1b\x1b\"\""},
        {"\\x41\\x42", "AB"},
        {"\\X4a\\&7e", "J~"},
        {"\\065", "A"},
        {"\\0651", "A1"},
        {"a\\\\b", "a\\b"},
        {"\\\\x41", "\\x41"},   // escapes are not read twice
        {"\\zz", "zz"},
        {"\\ ", " "},
        {"plain text", "plain text"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ExpandEscapes(c.in, kClock), c.out) << c.in.toStdString();
}

TEST(ExpandEscapes, MalformedEscapesGiveACharacterOrNothing) {
    struct Case {
        QString in;
        QString out;
    } cases[] = {
        {"ab\\", "ab"},           // trailing backslash dropped
        {"\\x0Z", ""},            // stops at Z, code 0 adds nothing, Z consumed
        {"\\xZZy", "y"},          // no digit: 0, both characters consumed
        {"\\x4", "\x04"},         // one digit at the end of the text
        {"\\x", ""},
        {"\\65X", "A"},           // the X is the consumed third character
        {"\\7", "\a"},            // at the end of the text
        {"\\1a2b", "\x01" "b"},
        {"\\000", ""},
        {"\\9999", QString(QChar(999)) + "9"},
        {"\\255", QString(QChar(255))},
    };
    for (const Case& c : cases) EXPECT_EQ(ExpandEscapes(c.in, kClock), c.out) << c.in.toStdString();
}

TEST(ExpandEscapes, DateAndTimeComeFromOneReading) {
    EXPECT_EQ(ExpandEscapes("\\d \\h", kClock), "10/06/2024 23:30:15");
    EXPECT_EQ(ExpandEscapes("\\D \\H", kClock), "10/06/2024 22:30:15");
    // One second before midnight: date and time cannot straddle the change.
    const ClockReading late{1735689599, 1735689599 - 3600};
    EXPECT_EQ(ExpandEscapes("Date$=\\q\\d\\q:Time$=\\q\\h\\q", late), "Date$=\"31/12/2024\":Time$=\"23:59:59\"");
    EXPECT_EQ(ExpandEscapes("\\D \\H", late), "31/12/2024 22:59:59");
    EXPECT_EQ(ClockLines(1735689599, "\r\n"), "Date$ = \"31/12/2024\"\r\nTime$ = \"23:59:59\"\r\n");
}

TEST(History, DuplicatesMoveToTheEnd) {
    QStringList h;
    int index = 0;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(RecordCommandLine(h, index, "print 1"), "print 1");
    EXPECT_EQ(h, QStringList{"print 1"});
    h.clear();
    for (const char* line : {"a", "b", "a"}) RecordCommandLine(h, index, line);
    EXPECT_EQ(h, (QStringList{"b", "a"}));
    EXPECT_EQ(index, 2);
    EXPECT_EQ(RecordCommandLine(h, index, "li\r\nst"), "list");   // CR and LF removed
    EXPECT_EQ(h.last(), "list");
    const QStringList before = h;
    index = 1;
    EXPECT_EQ(RecordCommandLine(h, index, "\r\n"), "");   // an empty line is not kept
    EXPECT_EQ(h, before);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(CommandLineToSend("run", true, "\r"), "run\r");
    EXPECT_EQ(CommandLineToSend("run", false, "\r"), "run");
    EXPECT_EQ(CommandLineToSend("", true, "\n"), "\n");
}

TEST(History, KeepsTheLastThirty) {
    QStringList h;
    int index = 0;
    for (int i = 1; i <= 31; ++i) RecordCommandLine(h, index, QString::number(i));
    ASSERT_EQ(h.size(), kMaxHistory);
    EXPECT_EQ(h.first(), "2");
    EXPECT_EQ(h.last(), "31");
    EXPECT_EQ(index, 30);
    // A list read 31 long loses one entry per new line.
    h.prepend("0");
    RecordCommandLine(h, index, "new");
    EXPECT_EQ(h.size(), 31);
    EXPECT_EQ(h.first(), "2");
}

TEST(History, RecallOlderAndNewer) {
    const QStringList h{"x", "y", "z"};
    int index = 3;
    struct Step {
        bool older;
        QString shown;
        int index;
    } steps[] = {
        {true, "z", 2}, {true, "y", 1}, {false, "z", 2}, {false, "", 3}, {false, "", 3},
        {true, "z", 2}, {true, "y", 1}, {true, "x", 0}, {true, "x", 0},   // stops at the oldest
    };
    for (const Step& s : steps) {
        std::optional<QString> shown = RecallHistory(h, index, s.older);
        ASSERT_TRUE(shown.has_value());
        EXPECT_EQ(*shown, s.shown);
        EXPECT_EQ(index, s.index);
    }
    index = 99;   // past the end: older starts from the newest
    EXPECT_EQ(RecallHistory(h, index, true), "z");
    index = -5;   // never reads before the list
    EXPECT_EQ(RecallHistory(h, index, false), "y");
    int none = 0;
    EXPECT_FALSE(RecallHistory({}, none, true).has_value());
    EXPECT_FALSE(RecallHistory({}, none, false).has_value());
}

TEST(Macros, SaveReplaceAndSend) {
    std::vector<Macro> m;
    EXPECT_EQ(SaveMacro(m, "", "x").outcome, SaveMacroOutcome::NoName);
    EXPECT_EQ(SaveMacro(m, "run", " RUN\\r").outcome, SaveMacroOutcome::Added);
    EXPECT_EQ(SaveMacro(m, "Run", "other").outcome, SaveMacroOutcome::Added);   // names are case-sensitive
    EXPECT_EQ(SaveMacro(m, "run", "RUN\\r ").outcome, SaveMacroOutcome::Replaced);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].command, "RUN\\r ");   // kept untrimmed
    EXPECT_EQ(MacroText(m, 0, kClock), "RUN\r ");
    EXPECT_EQ(MacroText(m, 1, kClock), "other");
    EXPECT_FALSE(MacroText(m, 2, kClock).has_value());
    EXPECT_FALSE(MacroText(m, -1, kClock).has_value());

    SaveMacroResult bar = SaveMacro(m, "a|b", "x");
    EXPECT_EQ(bar.outcome, SaveMacroOutcome::Refused);
    EXPECT_FALSE(bar.message.isEmpty());
    EXPECT_EQ(m.size(), 2u);

    for (int i = 2; i < kMaxMacros; ++i) SaveMacro(m, QString::number(i), "c");
    ASSERT_EQ(m.size(), size_t(kMaxMacros));
    SaveMacroResult full = SaveMacro(m, "eleventh", "c");
    EXPECT_EQ(full.outcome, SaveMacroOutcome::ListFull);
    EXPECT_TRUE(full.message.isEmpty());
    EXPECT_EQ(m.size(), size_t(kMaxMacros));
    EXPECT_EQ(SaveMacro(m, "5", "new").outcome, SaveMacroOutcome::Replaced);   // replacing still works when full
    EXPECT_EQ(m[5].command, "new");
}

TEST(Paste, LinesAsSent) {
    struct Case {
        QString clipboard;
        QStringList lines;
    } cases[] = {
        {"  print 1  \r\n  print 2\r\n", {"print 1", "print 2"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\rb\n", {"a\rb"}},          // a lone CR stays in its line
        {"\tx \t ", {"\tx \t"}},       // only blanks are cut
        {"\n", {""}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(PasteLines(c.clipboard), c.lines) << c.clipboard.toStdString();
}

}  // namespace
