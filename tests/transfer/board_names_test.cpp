// Names headed for board commands and PC paths.
#include <gtest/gtest.h>

#include "transfer/board_names.h"

namespace {

// One name and what each check must say about it. leaf is the expected IsPlainLeafName result, and
// quotable defaults to true, so most rows give only boardSafe and leaf.
struct NameCase {
    const char* label;
    QString name;
    bool boardSafe;  // IsSafeBoardName: listed, archived and PC file names
    bool leaf;
    bool quotable = true;  // IsQuotableBoardName: the user's own names, a drive allowed
};

class BoardNames : public ::testing::TestWithParam<NameCase> {};

// QuoteBoardName must give a value exactly when IsSafeBoardName accepts, and QuoteUserBoardName
// exactly when IsQuotableBoardName does. Both wrap the name unchanged in double quotes, and a
// refusal must always fill in a reason.
TEST_P(BoardNames, RefusedOrAcceptedWhole) {
    const NameCase& c = GetParam();
    QString why;
    EXPECT_EQ(IsSafeBoardName(c.name, &why), c.boardSafe) << c.label;
    if (!c.boardSafe) {
        EXPECT_FALSE(why.isEmpty());
    }
    auto quoted = QuoteBoardName(c.name);
    EXPECT_EQ(quoted.has_value(), c.boardSafe);
    if (quoted) {
        EXPECT_EQ(*quoted, QLatin1Char('"') + c.name + QLatin1Char('"'));
    }
    EXPECT_EQ(IsPlainLeafName(c.name), c.leaf) << c.label;
    // What may go between quotes, a drive prefix or not.
    QString quotableWhy;
    // quotableWhy must be empty exactly when the name is accepted, so every refusal names its
    // reason.
    EXPECT_EQ(IsQuotableBoardName(c.name, &quotableWhy), c.quotable) << c.label;
    EXPECT_EQ(quotableWhy.isEmpty(), c.quotable) << c.label;
    auto userQuoted = QuoteUserBoardName(c.name);
    EXPECT_EQ(userQuoted.has_value(), c.quotable) << c.label;
    if (userQuoted) {
        EXPECT_EQ(*userQuoted, QLatin1Char('"') + c.name + QLatin1Char('"'));
    }
}

// A drive prefix fails the board-safe check but stays quotable, while a colon anywhere else
// passes. Backslashes, "." and ".." pass the safe check but are no plain leaf, and "B:OTHER.BAS"
// still counts as a leaf. Quotes, CR, LF, NUL, DEL, characters above Latin-1 and the empty name
// fail both checks.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoardNames,
    ::testing::Values(
        NameCase{"plain", "TEST.BAS", true, true},
        NameCase{"blank_inside", "MY PROG.BAS", true, true},
        NameCase{"latin1", QString::fromUtf8("caf\u00e9.txt"), true, true},
        NameCase{"folder_path", "games/x.bas", true, false},
        NameCase{"drive_path", "A:/games/x.bas", false, false, true},
        NameCase{"drive_prefix", "B:OTHER.BAS", false, true, true},
        NameCase{"drive_prefix_lower", "b:x", false, true, true},
        NameCase{"drive_and_quote", "B:a\"b", false, true, false},
        NameCase{"colon_later", "AB:C.BAS", true, true},
        NameCase{"colon_first", ":X.BAS", true, true},
        NameCase{"backslash", "dir\\x.bas", true, false},
        NameCase{"dot", ".", true, false},
        NameCase{"dotdot", "..", true, false},
        NameCase{"quote", "a\"b", false, true, false},
        NameCase{"cr", "a\rKILL x", false, false, false},
        NameCase{"lf", "a\nb", false, false, false},
        NameCase{"nul", QString("a") + QChar(0) + "b", false, false, false},
        NameCase{"del", QString("a") + QChar(0x7F), false, false, false},
        NameCase{"above_latin1", QString::fromUtf8("\u20ac.txt"), false, true, false},
        NameCase{"empty", "", false, false, false}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

}  // namespace
