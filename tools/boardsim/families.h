// The kinds of board the simulator can play and how each one differs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace boardsim {

// How FILES lays out one line.
enum class ListingStyle {
    PicoMite,   // "HH:MM DD-MM-YYYY" + size in 10 + two blanks, name at column 30
    ArmMite,    // size in 10 + two blanks, name at column 13
    FirstWord,  // name first, then one blank and the size
};

// What ends AUTOSAVE (or AUTO).
enum class AutosaveEnd {
    CtrlZ,        // Ctrl+Z or F1 saves, F2 saves and runs, Ctrl+C abandons
    CtrlC,        // Ctrl+C saves
    FunctionKey,  // ESC[12~ saves and runs, ESC[11~ saves only, Ctrl+C abandons
};

struct Family {
    std::string_view name;            // the --family word
    std::string_view device;          // answer to PRINT MM.DEVICE$
    std::vector<std::string_view> banner;  // sign-on lines
    std::string_view autosave_word;   // "AUTOSAVE", "AUTO" or "" (no program entry)
    AutosaveEnd autosave_end = AutosaveEnd::CtrlZ;
    bool autosave_named = false;      // AUTOSAVE "name" also writes the file
    int drives = 2;                   // 0 none, 1 A: only, 2 A: and B:
    std::string_view files_word;      // "files", "ls" or "" (no listing command)
    ListingStyle style = ListingStyle::PicoMite;
    bool flash = false;               // FLASH slots and LIBRARY
    bool line_numbers = false;        // lines typed with a leading number are program lines
    bool rp2040 = false;              // reacts to the 1200-baud touch
    bool vga = false;                 // MODE 1 (640 wide) and MODE 2 (320 wide); MM.HRES tells
};

// Looks a family up by name, ignoring case; nullptr when unknown.
const Family* family_find(std::string_view name);

// Every family, in the order the help text lists them.
const std::vector<Family>& family_all();

}  // namespace boardsim
