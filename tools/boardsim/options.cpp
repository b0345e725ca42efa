/*
 * Turns the command line into Options, checking each argument against the known options in order.
 * Values come inline after "=" or from the next argument, and numbers are range-checked. The first
 * error stops parsing and leaves its message in error; a final check rejects --telnet without
 * --tcp. parse_xmodem_damage is shared with the control socket's xmodem command, and usage_text is
 * the help printed for --help or after an error.
 */
#include "tools/boardsim/options.h"

#include <cstring>
#include <string_view>

#include "tools/boardsim/families.h"
#include "tools/boardsim/text_util.h"

namespace boardsim {

namespace {

// One day in milliseconds, the ceiling for every time option.
constexpr long long kMaxMs = 24LL * 3600 * 1000;
constexpr long kMaxBaud = 4000000;
constexpr long kMaxFlood = 100000000;
constexpr long long kMaxXmodemBlocks = 1000000;

}  // namespace

// Reads "N:K" as block N (1 to kMaxXmodemBlocks) and byte K (0 to 1028): "3:10" gives block 3,
// byte 10. faults is changed only after both numbers pass, and since drop and corrupt share these
// fields, the latest one replaces the earlier.
bool parse_xmodem_damage(std::string_view text, bool corrupt, XmodemFaults& faults) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    auto block = parse_int(text.substr(0, colon));
    auto byte = parse_int(text.substr(colon + 1));
    if (!block || !byte || *block < 1 || *block > kMaxXmodemBlocks || *byte < 0 || *byte > 1028) return false;
    faults.block = static_cast<int>(*block);
    faults.byte = static_cast<int>(*byte);
    faults.corrupt = corrupt;
    return true;
}

const char* usage_text() {
    return "usage: velk-boardsim [--pty [LINK] | --tcp PORT] [options]\n"
           "Plays an MMBasic board on a pseudo-terminal (default) or on 127.0.0.1:PORT.\n"
           "The first line printed is the pty path or the TCP port.\n"
           "  --family NAME       picomite (default), picovga, webmite, cmm2, armmite,\n"
           "                      micromite, micromite+, maximite, pi-cromite, attiny85, command\n"
           "  --device NAME       answer to PRINT MM.DEVICE$\n"
           "  --pty [LINK]        pseudo-terminal; LINK becomes a symlink to it\n"
           "  --tcp PORT          TCP on 127.0.0.1 (0 = any free port), one client at a time\n"
           "  --telnet            Telnet greeting and escaping on TCP\n"
           "  --baud N            pace output to N/10 bytes per second\n"
           "  --line-baud N       pace both directions byte by byte as a UART line at N baud\n"
           "  --pin N             console asks for the PIN first\n"
           "  --bootloader DIR    1200-baud touch makes DIR a UF2 bootloader volume\n"
           "  --lines N           screen lines for PRESS ANY KEY paging (default 24)\n"
           "  --flash-slots N     number of flash slots (default 4, library in the last)\n"
           "  --files DIR         copy the files of DIR onto A: at start\n"
           "  --silent            read everything, answer nothing\n"
           "  --silent-after MS   answer nothing from MS after start on\n"
           "  --refuse-autosave [TEXT]  AUTOSAVE fails with Error : TEXT (default Syntax)\n"
           "  --refuse-autosave-delay MS  the refusal comes MS late\n"
           "  --disk-full         every file and program save fails with Disk full\n"
           "  --unknown-command WORD  the board does not know the command WORD (repeatable)\n"
           "  --slow-prompt MS    wait MS before each prompt\n"
           "  --flood N           RUN prints N numbered lines at full speed\n"
           "  --line-ends KIND    console lines end crlf (default), crcrlf or cr\n"
           "  --inject-nul        four NUL bytes after every output line\n"
           "  --inject-ff         four FF bytes after every output line\n"
           "  --hangup-after MS   unplug the board MS after it appeared\n"
           "  --reappear [MS]     come back MS (default 1000) after a hang-up\n"
           "  --record FILE       record every byte in and out with timestamps\n"
           "  --control PATH      Unix socket for test commands (see README)\n"
           "  --xmodem-timeout MS longest XMODEM transfer (default 120000)\n"
           "  --xmodem-drop N:K   drop byte K of the Nth XMODEM packet of each transfer\n"
           "  --xmodem-corrupt N:K  invert byte K of the Nth XMODEM packet instead\n"
           "  --xmodem-eot-after N  XMODEM SEND ends with EOT after N blocks\n"
           "  --xmodem-ack-delay MS  XMODEM RECEIVE stores each block MS before it answers\n"
           "  --xmodem-refuse [TEXT] XMODEM fails with Error : TEXT (default Argument count)\n"
           "  --xmodem-write-fail N  XMODEM RECEIVE stores N blocks, then fails with Disk full\n";
}

bool parse_options(int argc, char** argv, Options& opt, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool has_inline = false;
        // Only arguments starting with "--" are split at "=": "--tcp=0" becomes arg "--tcp" and
        // value "0". "-h" and other arguments are taken whole.
        if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            has_inline = true;
        }
        // The next argument counts as a value only if it exists and does not start with "--", so
        // "-5" still counts. Used by options whose value is optional.
        auto next_is_value = [&] { return i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0; };
        // Prefers the inline value. Otherwise it takes the next argument even if it starts with
        // "--", so "--device --tcp" makes "--tcp" the device name.
        auto need = [&](std::string& out) -> bool {
            if (has_inline) {
                out = value;
                return true;
            }
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        auto need_int = [&](long long lo, long long hi, long long& out) -> bool {
            std::string v;
            if (!need(v)) return false;
            auto n = parse_int(v);
            if (!n || *n < lo || *n > hi) {
                error = arg + ": bad number '" + v + "'";
                return false;
            }
            out = *n;
            return true;
        };
        long long n = 0;
        if (arg == "--help" || arg == "-h") {
            opt.help = true;
        } else if (arg == "--family") {
            if (!need(opt.family)) return false;
            if (!family_find(opt.family)) {
                error = "unknown family '" + opt.family + "'";
                return false;
            }
        } else if (arg == "--device") {
            if (!need(opt.device)) return false;
        } else if (arg == "--pty") {
            // The link name is optional. --pty also switches back from an earlier --tcp, so
            // whichever of the two comes last wins.
            opt.tcp = false;
            if (has_inline) opt.pty_link = value;
            else if (next_is_value()) opt.pty_link = argv[++i];
        } else if (arg == "--tcp") {
            if (!need_int(0, 65535, n)) return false;
            opt.tcp = true;
            opt.tcp_port = static_cast<int>(n);
        } else if (arg == "--telnet") {
            opt.telnet = true;
        } else if (arg == "--baud") {
            if (!need_int(10, kMaxBaud, n)) return false;
            opt.baud = static_cast<long>(n);
        } else if (arg == "--line-baud") {
            if (!need_int(10, kMaxBaud, n)) return false;
            opt.line_baud = static_cast<long>(n);
        } else if (arg == "--pin") {
            if (!need_int(1, 99999999, n)) return false;
            // The PIN is stored as the decimal text of the parsed number.
            opt.pin = std::to_string(n);
        } else if (arg == "--bootloader") {
            if (!need(opt.bootloader_dir)) return false;
        } else if (arg == "--lines") {
            if (!need_int(5, 100, n)) return false;
            opt.page_lines = static_cast<int>(n);
        } else if (arg == "--flash-slots") {
            if (!need_int(1, kMaxFlashSlots, n)) return false;
            opt.flash_slots = static_cast<int>(n);
        } else if (arg == "--files") {
            if (!need(opt.files_dir)) return false;
        } else if (arg == "--silent") {
            opt.silent = true;
        } else if (arg == "--silent-after") {
            if (!need_int(1, kMaxMs, n)) return false;
            opt.silent_after_ms = n;
        } else if (arg == "--refuse-autosave") {
            // The text is optional; with none, or an empty inline value as in
            // "--refuse-autosave=", it becomes "Syntax".
            if (has_inline || next_is_value()) {
                if (!need(opt.refuse_autosave)) return false;
            }
            if (opt.refuse_autosave.empty()) opt.refuse_autosave = "Syntax";
        } else if (arg == "--refuse-autosave-delay") {
            if (!need_int(0, kMaxMs, n)) return false;
            opt.refuse_autosave_delay_ms = n;
        } else if (arg == "--disk-full") {
            opt.disk_full = true;
        } else if (arg == "--unknown-command") {
            std::string word;
            if (!need(word)) return false;
            // Repeatable: each occurrence appends one word.
            opt.unknown_commands.push_back(word);
        } else if (arg == "--slow-prompt") {
            if (!need_int(0, kMaxMs, n)) return false;
            opt.slow_prompt_ms = n;
        } else if (arg == "--flood") {
            // 0 is accepted here, unlike the control socket's flood command.
            if (!need_int(0, kMaxFlood, n)) return false;
            opt.flood = static_cast<long>(n);
        } else if (arg == "--line-ends") {
            if (!need(opt.line_ends)) return false;
            if (opt.line_ends != "crlf" && opt.line_ends != "crcrlf" && opt.line_ends != "cr") {
                error = "--line-ends: crlf, crcrlf or cr, not '" + opt.line_ends + "'";
                return false;
            }
        } else if (arg == "--inject-nul") {
            opt.inject_nul = true;
        } else if (arg == "--inject-ff") {
            opt.inject_ff = true;
        } else if (arg == "--hangup-after") {
            if (!need_int(1, kMaxMs, n)) return false;
            opt.hangup_after_ms = n;
        } else if (arg == "--reappear") {
            // With no number, or with another option next, the default delay kDefaultReappearMs is
            // used.
            if (has_inline || next_is_value()) {
                if (!need_int(0, kMaxMs, n)) return false;
                opt.reappear_ms = n;
            } else {
                opt.reappear_ms = kDefaultReappearMs;
            }
        } else if (arg == "--record") {
            if (!need(opt.record_file)) return false;
        } else if (arg == "--control") {
            if (!need(opt.control_path)) return false;
        } else if (arg == "--xmodem-timeout") {
            if (!need_int(1000, kMaxMs, n)) return false;
            opt.xmodem_timeout_ms = n;
        } else if (arg == "--xmodem-drop" || arg == "--xmodem-corrupt") {
            std::string v;
            if (!need(v)) return false;
            // Drop and corrupt write the same fields, so the last one given wins.
            if (!parse_xmodem_damage(v, arg == "--xmodem-corrupt", opt.xmodem_faults)) {
                error = arg + ": expected N:K, not '" + v + "'";
                return false;
            }
        } else if (arg == "--xmodem-eot-after") {
            if (!need_int(1, kMaxXmodemBlocks, n)) return false;
            opt.xmodem_faults.eot_after = static_cast<int>(n);
        } else if (arg == "--xmodem-ack-delay") {
            if (!need_int(0, kMaxMs, n)) return false;
            opt.xmodem_faults.ack_delay_ms = n;
        } else if (arg == "--xmodem-write-fail") {
            if (!need_int(1, kMaxXmodemBlocks, n)) return false;
            opt.xmodem_faults.write_fail_after = static_cast<int>(n);
        } else if (arg == "--xmodem-refuse") {
            if (has_inline || next_is_value()) {
                if (!need(opt.xmodem_faults.refuse)) return false;
            }
            // With no text, or an empty one, the refusal reads "Argument count".
            if (opt.xmodem_faults.refuse.empty()) opt.xmodem_faults.refuse = "Argument count";
        } else {
            // Any argument that matches no option, a bare word included, is rejected.
            error = "unknown option '" + arg + "'";
            return false;
        }
    }
    // Checked after the loop, so the order does not matter: "--telnet --tcp 0" is accepted.
    if (opt.telnet && !opt.tcp) {
        error = "--telnet needs --tcp";
        return false;
    }
    return true;
}

}  // namespace boardsim
