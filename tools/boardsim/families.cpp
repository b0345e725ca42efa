/*
 * Builds the fixed table of board families once and answers lookups by name. make_families fills
 * one working Family at a time and appends a copy of it. Before most entries it resets the working
 * Family to defaults with Family{}. Where it does not, the next entry inherits every field the
 * previous one set and overrides only some of them. family_all keeps the table in a function-local
 * static, so it is built on first use and the pointers family_find returns stay valid for the rest
 * of the run.
 */
#include "tools/boardsim/families.h"

#include "tools/boardsim/text_util.h"

namespace boardsim {

namespace {

std::vector<Family> make_families() {
    std::vector<Family> all;
    Family f;

    // Reset: every field not set below keeps its Family default (CtrlZ end, two drives, PicoMite
    // listing style, flash, line numbers, rp2040 and vga off).
    f = Family{};
    f.name = "picomite";
    f.device = "PicoMite";
    f.banner = {"PicoMite MMBasic RP2040 V6.00.01", "Copyright 2011-2024 Geoff Graham",
                "Copyright 2016-2024 Peter Mather"};
    f.autosave_word = "AUTOSAVE";
    f.files_word = "files";
    f.flash = true;
    f.rp2040 = true;
    all.push_back(f);

    // No reset here: this entry keeps the previous one's autosave word, files word, drives, style,
    // flash and rp2040 flags, and only adds vga.
    f.name = "picovga";
    f.device = "PicoMiteVGA";
    f.banner = {"PicoMiteVGA MMBasic RP2040 Edition V6.00.01", "Copyright 2011-2024 Geoff Graham",
                "Copyright 2016-2024 Peter Mather"};
    f.vga = true;
    all.push_back(f);
    // vga is switched back off so the next entry, which also copies without a reset, does not
    // inherit it.
    f.vga = false;

    f.name = "webmite";
    f.device = "WebMite";
    f.banner = {"WebMite MMBasic RP2040 Edition V6.00.01", "Copyright 2011-2024 Geoff Graham",
                "Copyright 2016-2024 Peter Mather"};
    all.push_back(f);

    f = Family{};
    f.name = "cmm2";
    f.device = "Colour Maximite 2";
    f.banner = {"Colour Maximite 2", "MMBasic Version 5.07.02", "Copyright 2011-2021 Geoff Graham",
                "Copyright 2016-2021 Peter Mather"};
    f.autosave_word = "AUTOSAVE";
    f.autosave_end = AutosaveEnd::FunctionKey;
    f.autosave_named = true;
    f.drives = 1;
    f.files_word = "ls";
    all.push_back(f);

    f = Family{};
    f.name = "armmite";
    f.device = "ARMmite F407";
    f.banner = {"ARMmite F4 MMBasic Version 5.07.00", "Copyright 2011-2021 Geoff Graham",
                "Copyright 2016-2021 Peter Mather"};
    f.autosave_word = "AUTOSAVE";
    f.drives = 1;
    f.files_word = "files";
    f.style = ListingStyle::ArmMite;
    all.push_back(f);

    f = Family{};
    f.name = "micromite";
    f.device = "Micromite MkII";
    f.banner = {"Micromite MKII MMBasic Ver 5.05.05", "Copyright 2011-2023 Geoff Graham"};
    f.autosave_word = "AUTOSAVE";
    // files_word stays empty here, so this family has no listing command, and with 0 drives there
    // are none to list.
    f.drives = 0;
    f.style = ListingStyle::FirstWord;
    all.push_back(f);

    f = Family{};
    f.name = "micromite+";
    f.device = "Micromite Plus";
    f.banner = {"Micromite Plus MMBasic Ver 5.05.05", "Copyright 2011-2023 Geoff Graham"};
    f.autosave_word = "AUTOSAVE";
    f.drives = 1;
    f.files_word = "files";
    f.style = ListingStyle::FirstWord;
    all.push_back(f);

    f = Family{};
    f.name = "maximite";
    f.device = "Maximite";
    f.banner = {"Maximite BASIC Version 4.5", "Copyright 2011-2014 Geoff Graham"};
    f.autosave_word = "AUTO";
    f.autosave_end = AutosaveEnd::CtrlC;
    f.drives = 2;
    f.files_word = "files";
    f.style = ListingStyle::FirstWord;
    all.push_back(f);

    f = Family{};
    f.name = "pi-cromite";
    f.device = "Pi-cromite";
    f.banner = {"Pi-cromite MMBasic Version 5.05.02", "Copyright 2011-2020 Geoff Graham",
                "Copyright 2016-2020 Peter Mather"};
    f.autosave_word = "AUTOSAVE";
    f.autosave_end = AutosaveEnd::CtrlC;
    f.drives = 1;
    f.files_word = "files";
    f.style = ListingStyle::FirstWord;
    all.push_back(f);

    f = Family{};
    // No autosave word is set, so this family has no AUTOSAVE entry mode; line_numbers makes lines
    // typed with a leading number into program lines instead.
    f.name = "attiny85";
    f.device = "ATTiny85";
    f.banner = {"ATTiny85 BASIC"};
    f.drives = 0;
    f.style = ListingStyle::FirstWord;
    f.line_numbers = true;
    all.push_back(f);

    f = Family{};
    f.name = "command";
    f.device = "Command";
    f.banner = {"Command line device"};
    f.drives = 1;
    f.files_word = "files";
    f.style = ListingStyle::FirstWord;
    all.push_back(f);

    return all;
}

}  // namespace

const std::vector<Family>& family_all() {
    // A function-local static is built once, on first call; C++11 makes its initialisation
    // thread-safe, and references to it stay valid until exit.
    static const std::vector<Family> all = make_families();
    return all;
}

const Family* family_find(std::string_view name) {
    for (const Family& f : family_all()) {
        // A linear search that ignores case, so "PICOMITE" finds the same entry as "picomite"; the
        // first match in table order wins.
        if (equals_nocase(f.name, name)) return &f;
    }
    return nullptr;
}

}  // namespace boardsim
