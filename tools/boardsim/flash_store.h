// Flash slots and the library of the PicoMite family.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace boardsim {

using ProgramLines = std::vector<std::string>;

// Older firmware had four slots with the library in the last one; current
// firmware has three.
constexpr int kDefaultFlashSlots = 4;

struct FlashStore {
    int slot_count = kDefaultFlashSlots;
    std::vector<ProgramLines> slots;  // index 0 = slot 1
    ProgramLines library;             // occupies the last slot when not empty
};

void flash_init(FlashStore& f, int slot_count);

// What a FLASH or LIBRARY command did.
struct FlashResult {
    std::vector<std::string> lines;  // output lines
    bool paged = false;               // listed with "PRESS ANY KEY ..." pauses
    std::string error;                // printed as "Error : ..."
    bool run = false;                 // FLASH RUN / CHAIN: run program memory now
};

// args: the text after FLASH (or LIBRARY).
FlashResult flash_command(FlashStore& f, ProgramLines& program, std::string_view args);
FlashResult library_command(FlashStore& f, ProgramLines& program, std::string_view args);

}  // namespace boardsim
