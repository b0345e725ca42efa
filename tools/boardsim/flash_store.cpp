/*
 * Simulates the FLASH and LIBRARY commands over a FlashStore, where numbered slots each hold a
 * copy of program lines and a non-empty library takes over the last slot. flash_command reads a
 * keyword and slot number, then lists, saves, erases or copies a slot into program memory.
 * library_command appends program memory to the library, lists it or deletes it. Both report
 * through FlashResult, and flash_init must size the slots first because both index them by
 * slot_count.
 */
#include "tools/boardsim/flash_store.h"

#include "tools/boardsim/text_util.h"

namespace boardsim {

namespace {

bool library_in_use(const FlashStore& f) { return !f.library.empty(); }

// The slot number of "n" or "n, ALL"; 0 when it is not a valid slot.
int slot_of(const FlashStore& f, std::string_view text, bool& all) {
    auto parts = split_args(text, ',');
    all = parts.size() > 1 && equals_nocase(parts[1], "ALL");
    auto n = parse_int(parts[0]);
    // With 4 slots, "3,ALL" gives 3 with all set, while "0", "5" or a non-number give 0.
    if (!n || *n < 1 || *n > f.slot_count) return 0;
    return static_cast<int>(*n);
}

// Upper-cases the first space-separated word and leaves the trimmed remainder in rest, so " save
// 2" gives "SAVE" with rest "2".
std::string first_word(std::string_view s, std::string_view& rest) {
    s = trim(s);
    size_t sp = s.find(' ');
    std::string w(s.substr(0, sp));
    rest = sp == std::string_view::npos ? std::string_view{} : trim(s.substr(sp + 1));
    return to_upper(w);
}

}  // namespace

void flash_init(FlashStore& f, int slot_count) {
    f.slot_count = slot_count;
    f.slots.assign(static_cast<size_t>(slot_count), {});
    // Re-initialising also drops the library, so the last slot becomes an ordinary slot again.
    f.library.clear();
}

FlashResult flash_command(FlashStore& f, ProgramLines& program, std::string_view args) {
    FlashResult r;
    std::string_view rest;
    std::string word = first_word(args, rest);
    bool all = false;

    if (word == "LIST" && rest.empty()) {
        for (int i = 1; i <= f.slot_count; ++i) {
            std::string n = std::to_string(i);
            // In the bare listing, the last slot shows "Library" while the library is non-empty;
            // any other slot shows the first line of its program.
            if (i == f.slot_count && library_in_use(f)) {
                r.lines.push_back(" Slot " + n + " in use: Library");
            } else if (f.slots[i - 1].empty()) {
                r.lines.push_back(" Slot " + n + " available");
            } else {
                r.lines.push_back(" Slot " + n + " in use: \"" + f.slots[i - 1].front() + "\"");
            }
        }
        return r;
    }
    if (word == "ERASE" && equals_nocase(rest, "ALL")) {
        // Clears every slot but leaves the library untouched.
        for (auto& s : f.slots) s.clear();
        return r;
    }

    // This is parsed before the keyword is checked, so an unknown word reports Syntax even with a
    // bad slot, and a known word with a bad or missing slot reports Invalid flash slot.
    int n = slot_of(f, rest, all);
    if (word != "LIST" && word != "SAVE" && word != "OVERWRITE" && word != "ERASE" &&
        word != "LOAD" && word != "RUN" && word != "CHAIN") {
        r.error = "Syntax";
        return r;
    }
    if (n == 0) {
        r.error = "Invalid flash slot";
        return r;
    }
    const bool library_slot = n == f.slot_count && library_in_use(f);
    ProgramLines& slot = f.slots[n - 1];

    if (word == "LIST") {
        const ProgramLines& src = library_slot ? f.library : slot;
        if (src.empty()) {
            r.error = "Flash slot empty";
            return r;
        }
        r.lines = src;
        // The listing pauses between pages unless the argument ended in ", ALL".
        r.paged = !all;
    } else if (word == "SAVE" || word == "OVERWRITE") {
        if (library_slot) {
            r.error = "Library is using slot " + std::to_string(n);
        } else if (program.empty()) {
            r.error = "Nothing to save";
        } else if (word == "SAVE" && !slot.empty()) {
            r.error = "Already programmed";
        } else {
            slot = program;
        }
    } else if (word == "ERASE") {
        if (library_slot) r.error = "Library is using slot " + std::to_string(n);
        else slot.clear();
    } else {  // LOAD, RUN, CHAIN
        // The slot the library occupies counts as empty for LOAD, RUN and CHAIN.
        if (library_slot || slot.empty()) {
            r.error = "Flash slot empty";
        } else {
            program = slot;
            // RUN and CHAIN both ask the caller to start program memory; LOAD only copies it.
            r.run = word != "LOAD";
        }
    }
    return r;
}

FlashResult library_command(FlashStore& f, ProgramLines& program, std::string_view args) {
    FlashResult r;
    std::string_view rest;
    std::string word = first_word(args, rest);
    if (word == "SAVE") {
        if (program.empty()) {
            r.error = "Nothing to save";
        } else if (!library_in_use(f) && !f.slots[f.slot_count - 1].empty()) {
            r.error = "Flash slot " + std::to_string(f.slot_count) + " in use";
        } else {
            // The library grows with each save; program memory is cleared.
            f.library.insert(f.library.end(), program.begin(), program.end());
            program.clear();
        }
    } else if (word == "DELETE") {
        f.library.clear();
    } else if (word == "LIST") {
        r.lines = f.library;
        // Paged unless the argument is ALL.
        r.paged = !equals_nocase(rest, "ALL");
    } else {
        r.error = "Syntax";
    }
    return r;
}

}  // namespace boardsim
