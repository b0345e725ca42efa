// Board listings as each family prints them: which lines are listed, and the
// name, size and folder taken out of each line.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "filemanager/board_listing.h"

namespace {

constexpr int64_t kPicoMite = 30;  // also CMM2, picoVGA, WEBmite
constexpr int64_t kArmMite = 13;
constexpr int64_t kFirstWord = 0;

// --- one line -> name, download entry, deletion target, folder -------------

struct LineCase {
    const char* label;
    const char* line;
    int64_t fnstart;
    const char* name;      // ListingName
    const char* dlName;    // nullptr: no download entry
    int64_t dlSize;
    const char* del;       // ListingDeletionTarget
    const char* folder;    // ListingFolderTarget
};

class ListingLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ListingLine, NameSizeAndTargets) {
    const LineCase& c = GetParam();
    const QString line = QString::fromUtf8(c.line);
    EXPECT_EQ(ListingName(line, c.fnstart), QString::fromUtf8(c.name));
    std::optional<DownloadEntry> dl = ListingDownloadEntry(line, c.fnstart);
    if (c.dlName) {
        ASSERT_TRUE(dl.has_value());
        EXPECT_EQ(dl->name, QString::fromUtf8(c.dlName));
        EXPECT_EQ(dl->size, c.dlSize);
    } else {
        EXPECT_FALSE(dl.has_value()) << dl->name.toStdString();
    }
    EXPECT_EQ(ListingDeletionTarget(line, c.fnstart), QString::fromUtf8(c.del));
    EXPECT_EQ(ListingFolderTarget(line, c.fnstart), QString::fromUtf8(c.folder));
}

INSTANTIATE_TEST_SUITE_P(
    Families, ListingLine,
    ::testing::Values(
        // PicoMite "files": time, date, size right-aligned in 10, name at 30.
        LineCase{"pico_file", "12:01 01-01-2024       1234  TEST.BAS", kPicoMite, "TEST.BAS", "TEST.BAS", 1234, "TEST.BAS", ""},
        LineCase{"pico_folder", "   <DIR>  GAMES", kPicoMite, "GAMES", nullptr, 0, "GAMES", "GAMES"},
        LineCase{"pico_folder_lower_mark", "   <dir>  Old Games", kPicoMite, "Old Games", nullptr, 0, "Old Games", "Old Games"},
        LineCase{"pico_ten_digit_size", "09:30 14-12-2026 1234567890  BIG.BIN", kPicoMite, "BIG.BIN", "BIG.BIN", 1234567890, "BIG.BIN", ""},
        LineCase{"pico_blank_in_name", "12:01 01-01-2024         12  MY PROG.BAS ", kPicoMite, "MY PROG.BAS", "MY PROG.BAS", 12, "MY PROG.BAS", ""},
        LineCase{"pico_size_not_a_number", "12:01 01-01-2024          ?  ODD.BAS", kPicoMite, "ODD.BAS", "ODD.BAS", -1, "ODD.BAS", ""},
        LineCase{"pico_drive_line", "A:/", kPicoMite, "", nullptr, 0, "", ""},
        LineCase{"pico_long_drive_line", "A:/games/arcade/shooters/classic/x", kPicoMite, "", nullptr, 0, "", ""},
        LineCase{"pico_wrapped_name_tail", "A_VERY_LONG_NAME_THAT_WRAPPED_AT_THE_EDGE.BAS", kPicoMite, "", nullptr, 0, "", ""},
        LineCase{"pico_no_digit_before_name", "This line is just some text   NAME", kPicoMite, "", nullptr, 0, "", ""},
        LineCase{"up_one_folder", "..", kPicoMite, "", nullptr, 0, "", ".."},
        // The folder mark counts only in its own column.
        LineCase{"pico_file_named_with_the_mark", "00:01 01-01-2024          7  fake<DIR>.BAS", kPicoMite, "fake<DIR>.BAS", "fake<DIR>.BAS", 7, "fake<DIR>.BAS", ""},
        LineCase{"pico_folder_named_with_the_mark", "   <DIR>  <DIR>", kPicoMite, "<DIR>", nullptr, 0, "<DIR>", "<DIR>"},
        // CMM2 "ls": same columns.
        LineCase{"cmm2_file", "23:59 31-12-2021     524288  DEMO.BMP", kPicoMite, "DEMO.BMP", "DEMO.BMP", 524288, "DEMO.BMP", ""},
        LineCase{"cmm2_folder", "   <DIR>  .git", kPicoMite, ".git", nullptr, 0, ".git", ".git"},
        // ARMmite: size right-aligned in 10, name at 13, no time stamp.
        LineCase{"armmite_file", "      1234  TEST.BAS", kArmMite, "TEST.BAS", "TEST.BAS", 1234, "TEST.BAS", ""},
        LineCase{"armmite_folder", "     <DIR>  GAMES", kArmMite, "GAMES", nullptr, 0, "GAMES", "GAMES"},
        LineCase{"armmite_ten_digit_size", "1234567890  BIG.BIN", kArmMite, "BIG.BIN", "BIG.BIN", 1234567890, "BIG.BIN", ""},
        LineCase{"armmite_drive_line", "A:/", kArmMite, "", nullptr, 0, "", ""},
        // Name-first families (micromite+ and others): the name, blanks
        // included, then the size as the last field.
        LineCase{"first_word_file", "TEST.BAS 1234", kFirstWord, "TEST.BAS", "TEST.BAS", 1234, "", ""},
        LineCase{"first_word_blank_in_name", "MY FILE.BAS 1234", kFirstWord, "MY FILE.BAS", "MY FILE.BAS", 1234, "", ""},
        LineCase{"first_word_name_ending_in_a_number", "TRACK 2 17", kFirstWord, "TRACK 2", "TRACK 2", 17, "", ""},
        LineCase{"first_word_folder_with_blanks", "Old Games <DIR>", kFirstWord, "Old Games", nullptr, 0, "Old Games", "Old Games"},
        LineCase{"first_word_runs_of_blanks", "TEST.BAS      1234", kFirstWord, "TEST.BAS", "TEST.BAS", 1234, "", ""},
        LineCase{"first_word_leading_blanks", "   TEST.BAS 99", kFirstWord, "TEST.BAS", "TEST.BAS", 99, "", ""},
        LineCase{"first_word_folder", "GAMES <DIR>", kFirstWord, "GAMES", nullptr, 0, "GAMES", "GAMES"},
        LineCase{"first_word_file_named_with_the_mark", "<DIR>X 12", kFirstWord, "<DIR>X", "<DIR>X", 12, "", ""},
        // A last field that is no size: its first word may be part of a name.
        LineCase{"first_word_size_not_a_number", "README ???", kFirstWord, "", nullptr, 0, "", ""},
        LineCase{"first_word_blank_in_name_no_size", "MY FILE.BAS", kFirstWord, "", nullptr, 0, "", ""},
        LineCase{"first_word_no_size", "ONLYNAME", kFirstWord, "ONLYNAME", "ONLYNAME", -1, "", ""},
        LineCase{"first_word_drive_line", "A:/GAMES", kFirstWord, "", nullptr, 0, "", ""},
        LineCase{"first_word_up_one_folder", "..", kFirstWord, "", nullptr, 0, "", ".."},
        LineCase{"first_word_on_a_pico_line", "12:01 01-01-2024       1234  TEST.BAS", kFirstWord, "", nullptr, 0, "", ""}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.label); });

// --- a whole reply -> list lines ------------------------------------------

struct ReplyCase {
    const char* label;
    ListingFamily family;
    const char* reply;
    QStringList lines;
    QStringList printed;
    QStringList errors = {};
};

class ListingReplyFilter : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ListingReplyFilter, KeepsOnlyEntries) {
    const ReplyCase& c = GetParam();
    const QString reply = QString::fromUtf8(c.reply);
    for (const QString& text : {reply, QString(reply).replace(QStringLiteral("\r\n"), QStringLiteral("\r"))}) {
        ListingReply r = FilterListingReply(text, c.family);
        EXPECT_EQ(r.lines, c.lines);
        EXPECT_EQ(r.printed, c.printed);
        EXPECT_EQ(r.errors, c.errors);
        EXPECT_EQ(r.summary, !c.printed.isEmpty() && c.printed.last().contains(QStringLiteral("file")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Families, ListingReplyFilter,
    ::testing::Values(
        ReplyCase{"picomite",
                  {"files", kPicoMite, 1},
                  "A:/\r\n   <DIR>  GAMES\r\n12:01 01-01-2024       1234  TEST.BAS\r\n"
                  "PRESS ANY KEY ...\r                 \r"
                  "12:02 01-01-2024         17  Z.TXT\r\n"
                  "1 directory, 2 files, 1048576 bytes free\r\n> ",
                  {"A:/", "   <DIR>  GAMES", "12:01 01-01-2024       1234  TEST.BAS", "12:02 01-01-2024         17  Z.TXT"},
                  {"1 directory, 2 files, 1048576 bytes free"}},
        ReplyCase{"cmm2_echo_kept_by_ls",
                  {"ls", kPicoMite, 0},
                  "> ls\r\nls\r\nA:/\r\n   <DIR>  DOCS\r\n\x1b[37m\r\nError : Too many files to list, max 255\r\n"
                  "1 directory, 0 files\r\n> ",
                  {"A:/", "   <DIR>  DOCS"},
                  {"1 directory, 0 files"},
                  {"Error : Too many files to list, max 255"}},
        // The board does not know the command: its error line, behind
        // cursor and colour codes, is kept whole and without them.
        ReplyCase{"unknown_command_behind_escapes",
                  {"ls", kPicoMite, 0},
                  "> ls\r\n\x1b[?25h\x1b[0mError: Unknown command\r\n> ",
                  {},
                  {},
                  {"Error: Unknown command"}},
        ReplyCase{"armmite_board_commands_echoed",
                  {"files", kArmMite, 0},
                  "chdir \"GAMES\"\r\nkill \"X.BAS\"\r\nfiles\r\nA:/GAMES\r\n     <DIR>  ..\r\n      1234  TEST.BAS\r\n"
                  "error: cannot find file\r\n0 directories, 1 file\r\n> ",
                  {"A:/GAMES", "     <DIR>  ..", "      1234  TEST.BAS"},
                  {"0 directories, 1 file"},
                  {"error: cannot find file"}},
        ReplyCase{"first_word_names_like_the_summary",
                  {"files", kFirstWord, 0},
                  "TEST.BAS 1234\r\n2 directories, 3 files.txt 10\r\n1directory, 1 file\r\nGAMES <DIR>\r\n"
                  "2 directories, 1 file\r\n> ",
                  {"TEST.BAS 1234", "2 directories, 3 files.txt 10", "1directory, 1 file", "GAMES <DIR>"},
                  {"2 directories, 1 file"}},
        ReplyCase{"pico_names_like_the_summary_are_entries",
                  {"files", kPicoMite, 1},
                  "A:/\r\n12:01 01-01-2024          7  0 directories, 0 files\r\n0 directories, 0 files\r\n"
                  "12:01 01-01-2024          8  Z.BAS\r\n0 directories, 2 files\r\n> ",
                  {"A:/", "12:01 01-01-2024          7  0 directories, 0 files", "0 directories, 0 files",
                   "12:01 01-01-2024          8  Z.BAS"},
                  {"0 directories, 2 files"}},
        ReplyCase{"flash_slots",
                  {"files", kPicoMite, 1},
                  "flash list\r\n Slot 1 in use: \"' my program\"\r\n Slot 2 available\r\n Slot 3 in use: Library\r\n> ",
                  {" Slot 1 in use: \"' my program\"", " Slot 2 available", " Slot 3 in use: Library"},
                  {}},
        ReplyCase{"no_listing_command",
                  {"", kFirstWord, 0},
                  "a > b\r\n>\r\n> ",
                  {"a > b"},
                  {}}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.label); });

// The list takes the first lines up to its cap and says it left the rest;
// a reply of exactly the cap is whole, its summary included.
TEST(ListingReplyFilter, KeepsTheFirstLinesUpToTheCap) {
    const ListingFamily pico{QStringLiteral("files"), kPicoMite, 1};
    QString reply = QStringLiteral("A:/\r\n");
    for (int i = 0; i < 4; ++i) reply += QStringLiteral("12:01 01-01-2024          7  F%1.BAS\r\n").arg(i);
    const QString summary = QStringLiteral("0 directories, 4 files\r\n> ");
    const ListingReply whole = FilterListingReply(reply + summary, pico, 5);
    EXPECT_FALSE(whole.cut);
    EXPECT_TRUE(whole.summary);
    EXPECT_EQ(whole.lines.size(), 5);
    const ListingReply cut = FilterListingReply(reply + summary, pico, 3);
    EXPECT_TRUE(cut.cut);
    EXPECT_EQ(cut.lines, whole.lines.mid(0, 3));
    // Lines the list never takes do not count against the cap.
    const ListingReply echoes = FilterListingReply(QStringLiteral("\r\n> files\r\nkill \"x\"\r\n") + reply + summary, pico, 5);
    EXPECT_FALSE(echoes.cut);
    EXPECT_EQ(echoes.lines, whole.lines);
}

TEST(ListingSummary, MatchesTheBoardsSummaryOnly) {
    struct {
        const char* line;
        bool summary;
    } cases[] = {
        {"1 directory, 1 file", true},
        {"12 directories, 240 files, 1048576 bytes free", true},
        {"  0 directories, 0 files  ", true},
        {"\x1b[37m3 DIRECTORIES, 1 FILE", true},
        {"2 directories, 5 files.bas 100", false},
        {"my directory, file", false},
        {"1 directory 1 file", false},
        {"x1 directory, 1 file", false},
        {"1 director, 1 file", false},
        // Names shaped like it: the line has the file's columns around them.
        {"12:01 01-01-2024          7  0 directories, 0 files", false},
        {"   <DIR>  1 directory, 1 file", false},
        {"0 directories, 0 files 7", false},
        {"0 directories, 0 files, and more", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsListingSummaryLine(QString::fromUtf8(c.line)), c.summary) << c.line;
}

TEST(ListingDrive, FirstDriveNamedDecides) {
    EXPECT_EQ(ListingDrive({}), ListedDrive::Keep);
    EXPECT_EQ(ListingDrive({"..", "12:01 01-01-2024  5  X"}), ListedDrive::None);
    EXPECT_EQ(ListingDrive({"..", "A:/", "B:/"}), ListedDrive::A);
    EXPECT_EQ(ListingDrive({"..", "B:/GAMES", "   <DIR>  A:"}), ListedDrive::B);
}

// --- program view ----------------------------------------------------------

TEST(FlashItems, SlotFromTheLinesOwnText) {
    // Older firmware: library in slot 4. Current firmware: three slots and
    // the library in the last one. A list that lost a line keeps its numbers.
    const QStringList older = {"current program", " Slot 1 available", " Slot 2 in use: \"' Slot 9\"",
                               " Slot 3 available", " Slot 4 in use: Library"};
    const QStringList current = {"current program", " Slot 1 in use: \"' in use: Library\"", " Slot 2 available",
                                 " Slot 3 in use: Library"};
    const QStringList gap = {"current program", " Slot 2 available", " Slot 3 available", " Slot 4 available",
                             " Slot 5 in use: Library"};
    const QStringList bare = {"current program", "one", "two", "three", "four", "in use: Library"};
    struct {
        const char* label;
        const QStringList& lines;
        int index;
        FlashItem::Kind kind;
        int slot;
    } cases[] = {
        {"current_program", older, 0, FlashItem::CurrentProgram, 0},
        {"older_slot", older, 2, FlashItem::Slot, 2},
        {"older_library", older, 4, FlashItem::Library, 4},
        {"current_library_in_slot_3", current, 3, FlashItem::Library, 3},
        {"program_text_is_no_library", current, 1, FlashItem::Slot, 1},
        {"fourth_line_is_slot_5", gap, 4, FlashItem::Library, 5},
        {"line_number_is_not_slot", gap, 1, FlashItem::Slot, 2},
        {"fallback_position", bare, 2, FlashItem::Slot, 2},
        {"fallback_library_rule", bare, 4, FlashItem::Library, 4},
        {"past_the_end", older, 5, FlashItem::None, 0},
    };
    for (const auto& c : cases) {
        FlashItem item = FlashItemForLine(c.lines, c.index);
        EXPECT_EQ(item.kind, c.kind) << c.label;
        EXPECT_EQ(item.slot, c.slot) << c.label;
    }
}

TEST(ProgramListing, EchoAndPromptRemoved) {
    struct {
        const char* label;
        const char* collected;
        const char* command;
        const char* text;
        bool complete;
    } cases[] = {
        {"list_all", "\r\nlist all\r\n10 PRINT \"> \"\r\nEND\r\n> ", "list all", "10 PRINT \"> \"\r\nEND\r\n", true},
        {"prompt_before_echo", "> LIST ALL\r\nPRINT 1\r\n> ", "list all", "PRINT 1\r\n", true},
        {"flash_slot", "flash list 2\r\n' slot two\r\n> ", "flash list 2", "' slot two\r\n", true},
        {"library", "\n\nLIBRARY LIST ALL\r\nSUB A\r\nEND SUB\r\n> ", "LIBRARY LIST ALL", "SUB A\r\nEND SUB\r\n", true},
        {"cut_short", "list all\r\nPRINT 1\r\nPRI", "list all", "PRINT 1\r\nPRI", false},
        {"no_echo", "PRINT 1\r\n> ", "list all", "PRINT 1\r\n", true},
        {"first_line_only_like_echo", "list all items\r\n> ", "list all", "list all items\r\n", true},
    };
    for (const auto& c : cases) {
        CleanedListing out = CleanProgramListing(QString::fromUtf8(c.collected), QString::fromUtf8(c.command));
        EXPECT_EQ(out.text, QString::fromUtf8(c.text)) << c.label;
        EXPECT_EQ(out.complete, c.complete) << c.label;
    }
}

// --- collection ------------------------------------------------------------

TEST(ListingCollector, DropsFilesEchoAndEndsAtACompleteSummary) {
    ListingCollector c(QStringLiteral("files"));
    c.AddData("\r\n> fi");
    c.AddData("les\r\nA:/\r\n1 directory, 0 fi");
    EXPECT_FALSE(c.IdlePoll().done);
    c.AddData("les, 5 bytes free");
    EXPECT_FALSE(c.IdlePoll().done);  // the line may go on
    c.AddData("\r\n> ");
    ListingCollector::Step s = c.IdlePoll();
    EXPECT_TRUE(s.done);
    EXPECT_FALSE(s.sendBlank);
    EXPECT_EQ(c.text(), QStringLiteral("\r\nA:/\r\n1 directory, 0 files, 5 bytes free\r\n> "));

    // Another command keeps its echo, and a program that prints "> files"
    // loses nothing.
    ListingCollector listing(QStringLiteral("list all"));
    listing.AddData("list all\r\nPRINT \"> files\"\r\n");
    EXPECT_EQ(listing.text(), QStringLiteral("list all\r\nPRINT \"> files\"\r\n"));
}

TEST(ListingCollector, AnswersEachPageOnceAsItShowsWithoutAPageLimit) {
    ListingCollector c(QStringLiteral("files"));
    EXPECT_TRUE(c.AddData("> files\r\nA.BAS 1\r\nPRESS ANY KEY ...").sendBlank);
    EXPECT_FALSE(c.IdlePoll().sendBlank);  // a slow board: still the same prompt
    EXPECT_FALSE(c.AddData("\r                 \rB.BAS 2\r\nPRESS ANY").sendBlank);
    EXPECT_TRUE(c.AddData(" KEY ...").sendBlank);
    EXPECT_FALSE(c.AddData("\r                 \rC.BAS 3\r\n").sendBlank);
    // A folder of many screens is read to its end.
    int blanks = 0;
    for (int i = 0; i < 60; ++i) {
        const ListingCollector::Step s = c.AddData("X.BAS 4\r\nPRESS ANY KEY ...");
        blanks += s.sendBlank;
        EXPECT_FALSE(s.done);
    }
    EXPECT_EQ(blanks, 60);
    EXPECT_TRUE(c.AddData("\r                 \r0 directories, 63 files\r\n> ").done);
    EXPECT_EQ(c.end(), ListingCollector::End::Summary);
}

// However the board's bytes are split into reads, the collector keeps the
// same text, answers the same pages and ends at the same place.
TEST(ListingCollector, AnySplitOfTheStreamGivesTheSameCollection) {
    const QByteArray stream =
        "garbage\r\n> files\r\nA:/\r\n   <DIR>  GAMES\r\n12:01 01-01-2024          7  0 directories, 0 files\r\n"
        "PRESS ANY KEY ...\r                 \r12:01 01-01-2024          8  Z.BAS\r\n"
        "0 directories, 2 files, 99 bytes free\r\n> ";
    // The board sends nothing after its page prompt until it is answered:
    // every split also cuts there, and the answer must have gone by then.
    const qsizetype promptEnd = stream.indexOf("PRESS ANY KEY ...") + 17;
    const qsizetype finalPrompt = stream.lastIndexOf('>');
    auto feed = [&](std::vector<qsizetype> cuts) {
        cuts.push_back(promptEnd);
        std::sort(cuts.begin(), cuts.end());
        ListingCollector c(QStringLiteral("files"));
        int blanks = 0;
        qsizetype from = 0;
        cuts.push_back(stream.size());
        for (qsizetype to : cuts) {
            if (c.end() != ListingCollector::End::Running) {
                // The board's final prompt ends it as soon as its ">" is in.
                EXPECT_GT(from, finalPrompt) << "ended before byte " << from;
                break;
            }
            const ListingCollector::Step s = c.AddData(stream.mid(from, to - from));
            blanks += s.sendBlank;
            from = to;
            if (to == promptEnd) {
                EXPECT_EQ(blanks, 1) << "the page was not answered as it showed";
            }
        }
        EXPECT_EQ(blanks, 1);
        EXPECT_EQ(c.end(), ListingCollector::End::Summary);
        const QString whole = QString::fromLatin1(stream.mid(stream.indexOf("> files") + 7));
        EXPECT_TRUE(c.text() == whole || c.text() == whole.chopped(1));
    };
    for (qsizetype i = 0; i <= stream.size(); ++i) {
        for (qsizetype j = i; j <= stream.size(); j += 7) {
            SCOPED_TRACE(testing::Message() << "cuts " << i << " " << j);
            feed({i, j});
            if (testing::Test::HasFailure()) return;
        }
    }
}

TEST(ListingCollector, TheSummaryEndsItOnlyWhereItStands) {
    const ListingLimits small{100, 1000, 100};
    struct Case {
        const char* label;
        const char* data;
        bool doneAtData;  // ends as the bytes come
        bool doneAtIdle;  // ends at the next quiet poll
        ListingCollector::End end;
    } cases[] = {
        {"summary_and_prompt", "A:/\r\n0 directories, 0 files\r\n> ", true, true, ListingCollector::End::Summary},
        {"summary_then_quiet", "A:/\r\n0 directories, 0 files\r\n", false, true, ListingCollector::End::Summary},
        {"file_named_like_it", "12:01 01-01-2024          7  0 directories, 0 files\r\n> ", false, false,
         ListingCollector::End::Running},
        {"wrapped_name_then_more", "0 directories, 0 files\r\nB.BAS 2\r\n", false, false, ListingCollector::End::Running},
        {"wrapped_name_at_a_page_end", "0 directories, 0 files\r\nPRESS ANY KEY ...", false, false,
         ListingCollector::End::Running},
        {"no_summary", "flash list\r\n Slot 1 available\r\n> ", false, false, ListingCollector::End::Running},
        {"too_much", "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"
                     "0123456789", true, true, ListingCollector::End::SizeLimit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ListingCollector collector(QStringLiteral("ls"), small);
        EXPECT_EQ(collector.AddData(c.data).done, c.doneAtData);
        EXPECT_EQ(collector.IdlePoll().done, c.doneAtIdle);
        EXPECT_EQ(collector.end(), c.end);
    }
}

// A list ends at the first quiet poll after the board's prompt, summary or
// not (the program slots have none; a board without the listing command
// answers with its error), not five seconds of silence later; but only at a
// prompt after the echo of the command: one before it is an older
// command's, and the reply is still to come.
TEST(ListingCollector, AListEndsAtThePromptAfterItsEcho) {
    struct Case {
        const char* label;
        const char* command;
        const char* data;
        bool doneAtIdle;
    } cases[] = {
        {"prompt", "flash list", "flash list\r\n Slot 1 available\r\n> ", true},
        {"coloured prompt", "flash list", "flash list\r\n Slot 1 available\r\n\x1b[0m> ", true},
        {"still printing", "flash list", "flash list\r\n Slot 1 avail", false},
        {"no line yet", "flash list", "> ", false},
        {"a page to go on", "flash list", "flash list\r\n Slot 1\r\nPRESS ANY KEY ...", false},
        {"an error instead of a list", "ls", "ls\r\nError : Unknown command\r\n> ", true},
        {"the echo after the prompt", "ls", "> ls\r\r\nError: Unknown command\r\r\n> ", true},
        {"an echo typed in capitals", "files", "FILES\r\nError : Unknown command\r\n> ", true},
        {"an older command's prompt", "ls", "\r\n> ", false},
        {"the command inside a word", "ls", "cols\r\n> ", false},
        {"a summary without its prompt yet", "files", "files\r\nA:/\r\n0 directories, 0 files\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ListingCollector collector(QString::fromLatin1(c.command));
        collector.EndAtPrompt();
        EXPECT_FALSE(collector.AddData(c.data).done);
        EXPECT_EQ(collector.IdlePoll().done, c.doneAtIdle);
        if (c.doneAtIdle) EXPECT_NE(collector.end(), ListingCollector::End::Silence);
        else EXPECT_EQ(collector.end(), ListingCollector::End::Running);
    }
    // The echo's line end in a read of its own.
    ListingCollector split(QStringLiteral("ls"));
    split.EndAtPrompt();
    split.AddData("> ls");
    split.AddData("\r\nError : Unknown command\r\n> ");
    EXPECT_TRUE(split.IdlePoll().done);
    // Without being asked to, it waits for the summary or the silence.
    ListingCollector files(QStringLiteral("flash list"));
    files.AddData("flash list\r\n Slot 1 available\r\n> ");
    EXPECT_FALSE(files.IdlePoll().done);
}

TEST(ListingCollector, SilenceEndsItAndGapsAreReported) {
    ListingCollector c(QStringLiteral("files"));
    // NULs at the start and after a line end are padding; one inside a
    // line is kept, so that a name holding it is never read shorter.
    c.AddData(QByteArray("\0A\0B\xe9\r\n\0\0", 9));
    c.AddData(QByteArray("\0Z", 2));
    EXPECT_EQ(c.text(), QString::fromLatin1("A\0B\xe9\r\nZ", 7));
    c.IdlePoll();
    c.AddData("C");
    EXPECT_TRUE(c.TakeLines().isEmpty());  // one empty read is no gap
    for (int i = 0; i < 3; ++i) c.IdlePoll();
    c.AddData("D");
    EXPECT_EQ(c.TakeLines(), QStringList{"Timeout 2"});
    int polls = 0;
    while (!c.IdlePoll().done) ++polls;
    EXPECT_EQ(polls, 100);  // the 101st empty read ends it
    EXPECT_EQ(c.end(), ListingCollector::End::Silence);
    // The board did not come back to its prompt: it stopped answering.
    EXPECT_FALSE(c.endsWithPrompt());
    ListingCollector done(QStringLiteral("flash list"));
    done.AddData("flash list\r\n Slot 1 available\r\n\x1b[0m> ");
    EXPECT_TRUE(done.endsWithPrompt());
}

}  // namespace
