/*
 * Tests the board family table and window placement. Family fills a DeviceFamily in field order.
 * The tests check the built-in rows, the '|'-separated line each row is written as and read from,
 * and the build-date rule that replaces a stored table. They also check lookup by name, and
 * ClampWindowRect, which pulls a saved window rectangle back onto the given monitors.
 */
#include <gtest/gtest.h>

#include <limits>

#include "shell/families.h"

namespace {

// Arguments run in the same order as the fields of a written line, as the maximite row's text
// shows: name, start, end, autoName, drives, xmName, files, filesAll, column9, flash, fnstart.
DeviceFamily Family(const char* name, const char* start, const char* end, int64_t autoName, int64_t drives,
                    int64_t xmName, const char* files, int64_t filesAll, int64_t column9, int64_t flash,
                    int64_t fnstart) {
    return {QString::fromUtf8(name), QString::fromUtf8(start), QString::fromUtf8(end), autoName, drives, xmName,
            QString::fromUtf8(files), filesAll, column9, flash, fnstart};
}

}  // namespace

TEST(Families, BuiltInRows) {
    // The end fields hold a backslash escape as literal text, exactly as a written line carries
    // it.
    const DeviceFamilyList want = {
        Family("maximite", "auto", "\\003", 0, 2, 2, "files", 0, 0, 0, 0),
        Family("micromite", "autosave", "\\026", 0, 0, 1, "", 0, 1, 0, 0),
        Family("micromite+", "autosave", "\\026", 0, 1, 3, "files", 0, 1, 0, 0),
        Family("ARMmite", "autosave", "\\026", 0, 1, 3, "files", 0, 1, 0, 13),
        Family("pi-cromite", "autosave", "\\003", 0, 1, 1, "files", 0, 1, 0, 0),
        Family("CMM2", "autosave", "\\027[12~", 1, 1, 3, "ls", 0, 1, 0, 30),
        Family("picomite", "autosave", "\\026", 0, 2, 1, "files", 0, 1, 1, 30),
        Family("picoVGA", "autosave", "\\026", 0, 2, 1, "files", 0, 1, 1, 30),
        Family("WEBmite", "autosave", "\\026", 0, 2, 1, "files", 0, 1, 1, 30),
        Family("ATTiny85", "", "", 0, 0, 0, "", 0, 0, 0, 0),
        Family("command", "", "", 0, 1, 0, "files", 0, 1, 0, 0),
    };
    const DeviceFamilyList got = BuiltInFamilyList();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i], want[i]) << "slot " << i;
        // Written and read back, each row stays the same.
        EXPECT_EQ(ParseFamilyLine(FormatFamilyLine(got[i]), true), got[i]) << "slot " << i;
    }
    EXPECT_EQ(FormatFamilyLine(got[0]), QStringLiteral("maximite|auto|\\003|0|2|2|files|0|0|0|0"));
}

TEST(Families, LineFormat) {
    // Traced through the mixed row: the name keeps its tab and loses its blanks; '$1F' is hex 31
    // and '%10' is binary 2; ' -3' and ' +2' take their signs; '7z' stops at the 'z', giving 7;
    // the empty field gives 0; and the twelfth field '99' is dropped.
    struct Case { const char16_t* line; bool from_file; DeviceFamily want; } cases[] = {
        // three fields: the rest empty or 0
        {u"x|autosave|\\026", true, Family("x", "autosave", "\\026", 0, 0, 0, "", 0, 0, 0, 0)},
        // the old name of the start command, only for rows from the file, exact case
        {u"x|autostart|", true, Family("x", "autosave", "", 0, 0, 0, "", 0, 0, 0, 0)},
        {u"x| autostart |", true, Family("x", "autosave", "", 0, 0, 0, "", 0, 0, 0, 0)},
        {u"x|autostart|", false, Family("x", "autostart", "", 0, 0, 0, "", 0, 0, 0, 0)},
        {u"x|Autostart|", true, Family("x", "Autostart", "", 0, 0, 0, "", 0, 0, 0, 0)},
        // names lose spaces only; numbers take "$", "%", signs and stop at junk
        {u"\tx  | a |e|$1F|%10| -3|\tls |7z|| +2|12|99", true,
         Family("\tx", "a", "e", 31, 2, -3, "\tls", 7, 0, 2, 12)},
        {u"", true, Family("", "", "", 0, 0, 0, "", 0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.line).toStdString());
        EXPECT_EQ(ParseFamilyLine(QStringView(c.line), c.from_file), c.want);
    }
}

// Dates before 2023/09/05, and an empty date, throw the stored rows away for the built-in table;
// that date and later ones, including '9999', keep them.
TEST(Families, TableRuleByBuildDate) {
    const DeviceFamilyList stored = {Family("mine", "auto", "", 0, 0, 0, "", 0, 0, 0, 0)};
    struct Case { const char* date; bool kept; } cases[] = {
        {"2023/09/04", false}, {"2022/01/01", false}, {"", false},
        {"2023/09/05", true}, {"2024/05/23", true}, {"9999", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        DeviceFamilyList list = stored;
        ApplyFamilyTableRule(list, QString::fromUtf8(c.date));
        EXPECT_EQ(list, c.kept ? stored : BuiltInFamilyList());
    }
    // An empty stored table is filled with the 11 built-in rows, even under a date that would
    // otherwise keep it.
    DeviceFamilyList empty;
    ApplyFamilyTableRule(empty, QStringLiteral("2024/05/23"));
    EXPECT_EQ(empty.size(), 11u);
}

TEST(Families, CurrentFamilyIgnoresCase) {
    const DeviceFamilyList list = BuiltInFamilyList();
    // Index 6 is picomite's place in the built-in order; an empty name or an empty list finds
    // nothing rather than a first row.
    EXPECT_EQ(FindFamilyIndex(list, u"PICOMITE"), 6);
    ASSERT_NE(FindFamily(list, u"cmm2"), nullptr);
    EXPECT_EQ(FindFamily(list, u"cmm2")->filesCMD, QStringLiteral("ls"));
    EXPECT_EQ(FindFamily(list, u"unknown board"), nullptr);
    EXPECT_EQ(FindFamily(list, u""), nullptr);
    EXPECT_EQ(FindFamily(DeviceFamilyList{}, u"picomite"), nullptr);
}

TEST(WindowRects, ClampOntoTheDesktop) {
    const std::vector<QRect> one = {QRect(0, 0, 1920, 1080)};
    const std::vector<QRect> right = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    const std::vector<QRect> left = {QRect(0, 0, 1920, 1080), QRect(-1280, 0, 1280, 1024)};
    // Traced cases: on one 1920-wide screen, a window at x 1900 moves to 1820, keeping 100 pixels
    // on it. A top of 1500 with height 700 rises to 1080 − 700 = 380, and a 50×40 window is reset
    // to 10,10 500×550. On the right-hand pair, top 1050 lies below the 1024-high screen, so the
    // window comes onto the first one at 1920 − 400 = 1520, 1080 − 300 = 780.
    struct Case { const char* name; const std::vector<QRect>* monitors; WindowRect in, want; } cases[] = {
        {"one: fits", &one, {200, 200, 900, 700}, {200, 200, 900, 700}},
        {"one: off the right", &one, {1900, 5, 400, 300}, {1820, 5, 400, 300}},
        {"one: off the left", &one, {-300, 5, 400, 300}, {10, 5, 400, 300}},
        {"one: right edge past 220", &one, {-100, 5, 400, 300}, {-100, 5, 400, 300}},
        {"one: too small, above", &one, {5, -5, 50, 40}, {10, 10, 500, 550}},
        {"right: off its right", &right, {3180, 5, 400, 300}, {3100, 5, 400, 300}},
        {"right: on it", &right, {2500, 5, 400, 300}, {2500, 5, 400, 300}},
        {"right: off the left", &right, {-500, -1, 300, 300}, {0, 0, 300, 300}},
        {"left: off to the far left", &left, {-1500, 5, 100, 300}, {-1280, 5, 100, 300}},
        {"left: on it", &left, {-1000, 5, 400, 300}, {-1000, 5, 400, 300}},
        {"left: off the right", &left, {1900, -3, 400, 300}, {1820, 0, 400, 300}},
        // A top below every screen comes up onto the first one.
        {"one: below the screen", &one, {200, 1500, 900, 700}, {200, 380, 900, 700}},
        {"one: far below, taller than the screen", &one, {200, 5000, 900, 2000}, {200, 0, 900, 2000}},
        {"right: below the smaller screen", &right, {2500, 1050, 400, 300}, {1520, 780, 400, 300}},
        {"right: low on the taller screen", &right, {100, 1020, 400, 300}, {100, 1020, 400, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowRect r = c.in;
        ClampWindowRect(r, *c.monitors);
        EXPECT_EQ(r, c.want);
    }
}

TEST(WindowRects, ExtremeValuesDoNotOverflow) {
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    // Run with no monitors and with one: the smallest values still give the 500×550 size and the
    // largest x ends up left of 1920, which holds only if sums such as x + w do not wrap in 32
    // bits.
    for (const auto& monitors : {std::vector<QRect>{}, std::vector<QRect>{QRect(0, 0, 1920, 1080)}}) {
        WindowRect r{kMin, kMin, kMin, kMin};
        ClampWindowRect(r, monitors);
        EXPECT_EQ(r.w, 500);
        EXPECT_EQ(r.h, 550);
        WindowRect s{kMax, kMax, kMax, kMax};
        ClampWindowRect(s, monitors);
        EXPECT_LT(s.x, 1920);
    }
}
