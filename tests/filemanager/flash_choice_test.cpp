// What a store into a picked line of the program view sends, over the
// layouts of older firmware (library in slot 4) and current firmware (three
// slots, the library in the last one).
#include <gtest/gtest.h>

#include "filemanager/flash_choice.h"

namespace {

// Older layout: a header line, then four slots, with the library in slot 4.
const QStringList kOlder = {"current program", " Slot 1 in use: \"PRINT 1\"", " Slot 2 available", " Slot 3 available",
                            " Slot 4 in use: Library"};
const QStringList kOlderNoLibrary = {"current program", " Slot 1 available", " Slot 2 available", " Slot 3 available",
                                     " Slot 4 available"};
// The program in slot 2 has the words "in use: Library" inside its quoted text. Only the slot's
// own state may mark it as the library, which the program_text_is_no_library case checks.
const QStringList kCurrent = {"current program", " Slot 1 available", " Slot 2 in use: \"' in use: Library\"",
                              " Slot 3 in use: Library"};
const QStringList kCurrentNoLibrary = {"current program", " Slot 1 available", " Slot 2 available",
                                       " Slot 3 available"};
// A line that names no slot after the board's three.
const QStringList kCurrentStray = {"current program", " Slot 1 available", " Slot 2 available",
                                   " Slot 3 in use: Library", "Saved 120 bytes"};

}  // namespace

// Each case picks a line index. Index 0 means main memory, with no command. A free or program slot
// gives FLASH OVERWRITE with its number, and the library's slot gives LIBRARY SAVE. An index past
// the board's slots, past the end of the list, or -1 is refused.
TEST(FlashStoreChoice, PickedLineDecidesTheCommand) {
    using K = FlashStoreChoice::Kind;
    struct {
        const char* label;
        const QStringList& lines;
        int index;
        K kind;
        const char* command;
    } cases[] = {
        {"older_main_memory", kOlder, 0, K::MainMemory, ""},
        {"older_slot", kOlder, 2, K::Slot, "FLASH OVERWRITE 2"},
        {"older_library_in_slot_4", kOlder, 4, K::Library, "LIBRARY SAVE"},
        {"older_slot_4_without_library", kOlderNoLibrary, 4, K::Slot, "FLASH OVERWRITE 4"},
        {"current_main_memory", kCurrent, 0, K::MainMemory, ""},
        {"current_library_in_slot_3", kCurrent, 3, K::Library, "LIBRARY SAVE"},
        {"program_text_is_no_library", kCurrent, 2, K::Slot, "FLASH OVERWRITE 2"},
        {"current_last_slot_free", kCurrentNoLibrary, 3, K::Slot, "FLASH OVERWRITE 3"},
        {"slot_the_board_lacks", kCurrentStray, 4, K::Refused, ""},
        {"past_the_end", kCurrent, 4, K::Refused, ""},
        {"nothing_picked", kCurrent, -1, K::Refused, ""},
    };
    for (const auto& c : cases) {
        const FlashStoreChoice choice = ChooseFlashStore(c.lines, c.index);
        EXPECT_EQ(choice.kind, c.kind) << c.label;
        EXPECT_EQ(choice.command, QString::fromUtf8(c.command)) << c.label;
        // A refusal text is present exactly when the kind is Refused.
        EXPECT_EQ(choice.refusal.isEmpty(), c.kind != K::Refused) << c.label;
    }
    // The refusal is padded with one space on each side.
    EXPECT_EQ(ChooseFlashStore(kCurrentStray, 4).refusal, " The board has no flash slot 4 ");
}

// Only the board's error lines are kept. Upper- and lower-case "error" both count, while the
// echoed command and the prompts are dropped.
TEST(FlashStoreChoice, BoardErrorLinesOfAReply) {
    EXPECT_EQ(BoardErrorLines("FLASH OVERWRITE 3\r\nError : Library is using slot 3\r\n> "),
              QStringList{"Error : Library is using slot 3"});
    EXPECT_EQ(BoardErrorLines("LIBRARY SAVE\r\nerror: Flash slot 3 in use\n> \r\n> "),
              QStringList{"error: Flash slot 3 in use"});
    EXPECT_TRUE(BoardErrorLines("FLASH OVERWRITE 2\r\n> \r\n> ").isEmpty());
    // An echoed line that merely contains "Error" inside a PRINT is not treated as a board error.
    EXPECT_TRUE(BoardErrorLines("PRINT \"Error : none\"\r\n").isEmpty());
}
