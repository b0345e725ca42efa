/*
 * Covers the syntax hint feature from file to window: parsing the hint file into masks and texts,
 * building a query from the command line, and matching hints to it. The last tests use the shell
 * window fixture to open the hint window and check its list, the word replacement, the restore on
 * a second F12, and how a resize is stored. A missing hint file gives no hints.
 */
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>

#include "platform/gui/controls.h"
#include "platform/gui/window_frame.h"
#include "platform/gui/windows.h"
#include "shell/main_window.h"
#include "shell/main_window_ids.h"
#include "shell/settings.h"
#include "shell/shell_ids.h"
#include "shell/syntax_hints.h"
#include "shell_window_fixture.h"

// As the expected values show, the header line is skipped and blank lines are dropped. Leading 0/1
// digits form a binary mask ("101" → 5, "0001" → 1, "1x1" → 1), and a line that starts with a
// space has mask 0. The text follows the first space, or is the whole line when there is none.
// Byte E9 reads as é.
TEST(SyntaxHintFile, LinesMasksAndTextsAreReadAsWritten) {
    // Header, then CR, LF and CR LF line ends, an ANSI letter, blank lines.
    const QByteArray file = "picomite cmm2 webmite\r\n"
                            "001 PRINT expression\r"
                            "0 HIDDEN\n"
                            "   \n"
                            "\n"
                            " 1 leading space\r\n"
                            "0001 caf\xE9(x)\n"
                            "101\n"
                            "11 \n"
                            "1x1 MID$(s$, n)";
    const std::vector<SyntaxHint> hints = ParseSyntaxHints(file);
    struct Want {
        int64_t mask;
        QString text;
    };
    const std::vector<Want> want = {{1, "PRINT expression"},      {0, "HIDDEN"},    {0, "1 leading space"},
                                    {1, QString::fromUtf8("café(x)")}, {5, "101"}, {3, ""},
                                    {1, "MID$(s$, n)"}};
    ASSERT_EQ(hints.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(hints[i].mask, want[i].mask) << i;
        EXPECT_EQ(hints[i].text, want[i].text) << i;
    }
    EXPECT_TRUE(ParseSyntaxHints("").empty());
    EXPECT_TRUE(ParseSyntaxHints("header only").empty());
    // A mask longer than 64 digits wraps instead of overflowing.
    EXPECT_EQ(HintMask(QString(70, u'1') + " x"), -1);
}

// The key is the last word, lower-cased and cut to three characters ("Left" → "lef"). The prefix
// is what stands before that word, without leading blanks. For "PRINT " the key still comes from
// PRINT, and the prefix is empty.
TEST(SyntaxHintQuery, KeyAndPrefixComeFromTheLastWord) {
    struct Case {
        const char* line;
        const char* prefix;
        const char* key;
    };
    const Case cases[] = {
        {"PRINT mid", "PRINT ", "mid"}, {"PRINT ", "", "pri"},         {"", "", ""},
        {"IF", "", "if"},               {"  a = Left", "a = ", "lef"}, {"x  y", "x  ", "y"},
    };
    for (const Case& c : cases) {
        const HintQuery q = MakeHintQuery(QString::fromUtf8(c.line));
        EXPECT_EQ(q.prefix, QString::fromUtf8(c.prefix)) << c.line;
        EXPECT_EQ(q.key, QString::fromUtf8(c.key)) << c.line;
    }
}

// Matching compares the start of each text to the key without regard to case, in file order. "I"
// is shorter than "if" and does not match; an empty key lists every hint whose mask is not zero.
TEST(SyntaxHintQuery, MatchesIgnoreCaseAndNeverListMaskZero) {
    const std::vector<SyntaxHint> hints = {
        {1, "IF cond THEN"}, {0, "if hidden"}, {2, "Input a"}, {4, "if2"}, {8, "I"}, {1, "MID$(a$, n)"}};
    EXPECT_EQ(MatchSyntaxHints(hints, "if"), QStringList({"IF cond THEN", "if2"}));
    EXPECT_EQ(MatchSyntaxHints(hints, ""), QStringList({"IF cond THEN", "Input a", "if2", "I", "MID$(a$, n)"}));
    EXPECT_EQ(MatchSyntaxHints(hints, "mid"), QStringList({"MID$(a$, n)"}));
    EXPECT_TRUE(MatchSyntaxHints(hints, "zzz").isEmpty());
}

namespace {
class HintWindowTest : public ShellWindowTest {
protected:
    // The file holds a header and four hints, one of them hidden. The window rectangle is set
    // before the main window is created, so the hint window opens at it.
    void SetUp() override {
        ShellWindowTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        QFile f(dir.filePath("quick_hint.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("picomite\r\n1 MID$(a$, start)\r\n0 MIDDLE hidden\r\n1 PRINT expr\r\n1 Mid(x)\r\n");
        f.close();
        LoadSyntaxHints(dir.filePath("quick_hint.txt"));
        AppSettings().HintWindowRect = WindowRect{50, 60, 400, 600};
        CreateMainWindow();
        LayoutMainWindow();
    }
    QTemporaryDir dir;
};
}  // namespace

TEST_F(HintWindowTest, F12ListsTheMatchesAndADoubleClickReplacesTheWord) {
    control_set_text(ControlCommandLine, "PRINT mid");
    ShowSyntaxHints();
    ASSERT_TRUE(window_is_open(WindowSyntaxHint));
    EXPECT_EQ(window_get(WindowSyntaxHint)->windowTitle(), "Syntax hint:");
    // The list is inset 10 pixels on each side: 400 - 20 = 380 and 600 - 20 = 580.
    EXPECT_EQ(control_rect(ControlHintList), QRect(10, 10, 380, 580));
    // The key "mid" matches both visible MID hints; MIDDLE has mask 0 and stays out.
    EXPECT_EQ(control_items(ControlHintList), QStringList({"MID$(a$, start)", "Mid(x)"}));
    EXPECT_EQ(HintPrefix(), "PRINT ");

    auto* list = qobject_cast<QListWidget*>(control_widget(ControlHintList));
    ASSERT_NE(list, nullptr);
    list->setCurrentRow(0);
    emit list->doubleClicked(list->model()->index(0, 0));
    EXPECT_TRUE(spin_until([] { return control_get_text(ControlCommandLine) == "PRINT MID$(a$, start)"; }));
    // The program's own change of the command line is no user edit.
    spin_for(20);
    for (const ShellEvent& e : seen)
        EXPECT_FALSE(e.object == ControlCommandLine && e.type == NotifyChange);
}

TEST_F(HintWindowTest, F12AgainRestoresTheWindowAndRefillsIt) {
    control_set_text(ControlCommandLine, "");
    ShowSyntaxHints();
    // An empty line lists all three visible hints.
    EXPECT_EQ(control_item_count(ControlHintList), 3);
    window_get(WindowSyntaxHint)->showMinimized();
    control_set_text(ControlCommandLine, "x = pr");
    ShowSyntaxHints();
    EXPECT_FALSE(window_is_minimized(WindowSyntaxHint));
    EXPECT_EQ(control_items(ControlHintList), QStringList({"PRINT expr"}));
}

TEST_F(HintWindowTest, AResizeIsStoredAndTheListFollowsAndAMissingFileGivesNoHints) {
    ShowSyntaxHints();
    window_get(WindowSyntaxHint)->resize(300, 200);
    // The new size reaches the settings through the event loop, so the test waits for it; the list
    // follows at 300 - 20 by 200 - 20.
    EXPECT_TRUE(spin_until([] { return AppSettings().HintWindowRect.w == 300; }));
    EXPECT_EQ(AppSettings().HintWindowRect.h, 200);
    EXPECT_EQ(control_rect(ControlHintList), QRect(10, 10, 280, 180));

    // Loading a missing file empties the hint list; it does not keep the hints loaded before.
    LoadSyntaxHints(dir.filePath("absent.txt"));
    EXPECT_TRUE(SyntaxHints().empty());
    ShowSyntaxHints();
    EXPECT_EQ(control_item_count(ControlHintList), 0);
}
