// Command-line options of velk-boardsim.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/boardsim/xmodem_relay.h"

namespace boardsim {

constexpr int64_t kDefaultReappearMs = 1000;
constexpr int kMaxFlashSlots = 10;

struct Options {
    std::string family = "picomite";
    std::string device;          // "" = the family's own answer
    bool tcp = false;            // else a pseudo-terminal
    int tcp_port = 0;
    std::string pty_link;        // symlink to the pty ("" = none)
    bool telnet = false;
    long baud = 0;               // 0 = unpaced
    // Both directions paced byte by byte as on a UART line (0 = off): each
    // byte passes one byte-time after the line is free, never in bursts.
    long line_baud = 0;
    std::string pin;
    std::string bootloader_dir;
    bool silent = false;
    int64_t silent_after_ms = 0;   // 0 = never falls silent
    std::string refuse_autosave;   // AUTOSAVE answers this error ("" = works)
    int64_t refuse_autosave_delay_ms = 0;  // and this late
    bool disk_full = false;
    std::vector<std::string> unknown_commands;  // these command words answer "Unknown command"
    int64_t slow_prompt_ms = 0;
    long flood = 0;
    std::string line_ends = "crlf";  // crlf, crcrlf (a pty's ONLCR over CR LF), cr
    bool inject_nul = false;
    bool inject_ff = false;
    int64_t hangup_after_ms = 0;
    int64_t reappear_ms = -1;    // -1 = stay away
    std::string record_file;
    std::string control_path;
    int page_lines = 24;
    int flash_slots = 4;
    std::string files_dir;       // PC folder copied onto A: at start
    int64_t xmodem_timeout_ms = 120000;
    XmodemFaults xmodem_faults;
    bool help = false;
};

// "N:K" of --xmodem-drop / --xmodem-corrupt into faults; false when malformed.
bool parse_xmodem_damage(std::string_view text, bool corrupt, XmodemFaults& faults);

// False with a message for bad options.
bool parse_options(int argc, char** argv, Options& opt, std::string& error);
const char* usage_text();

}  // namespace boardsim
