// The commands of the control socket (one line in, one line of JSON out).
#include <cstdio>

#include "tools/boardsim/host.h"
#include "tools/boardsim/text_util.h"

namespace boardsim {

namespace {

// Builds the success reply by splicing already-encoded "key":value pairs in after "ok":true, so ""
// gives {"ok":true} and "\"a\":1" gives {"ok":true,"a":1}. Nothing here escapes the fields, so
// callers must pass valid JSON fragments.
std::string ok(const std::string& fields = "") {
    return fields.empty() ? "{\"ok\":true}" : "{\"ok\":true," + fields + "}";
}

// The message goes through json_string, so quotes inside a path or usage text still leave the
// reply valid JSON.
std::string fail(std::string_view msg) { return "{\"ok\":false,\"error\":" + json_string(msg) + "}"; }

// The "?" after the switch covers a value outside the listed modes and keeps every path returning
// a string.
const char* mode_name(ConsoleMode m) {
    switch (m) {
    case ConsoleMode::Locked: return "locked";
    case ConsoleMode::Prompt: return "prompt";
    case ConsoleMode::Autosave: return "autosave";
    case ConsoleMode::Output: return "output";
    case ConsoleMode::Xmodem: return "xmodem";
    }
    return "?";
}

// Gives the program twice: as a list of lines, and as one text in which every line, the last
// included, ends in "\n". An empty program gives [] and "".
std::string program_json(const ProgramLines& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return "\"lines\":" + json_string_list(lines) + ",\"text\":" + json_string(text);
}

}  // namespace

// Splits the line at its first space: the lowercased word before it picks the command, and the
// trimmed rest is its argument (empty when there is no space). "PUT a.bas 0A" gives cmd "put" and
// arg "a.bas 0A". now is read once, so every time in one reply agrees.
std::string Host::control_command(const std::string& raw) {
    std::string_view line = trim(raw);
    size_t sp = line.find(' ');
    const std::string cmd = to_lower(line.substr(0, sp));
    const std::string_view arg = sp == std::string_view::npos ? std::string_view{} : trim(line.substr(sp + 1));
    const int64_t now = now_ms();
    Console& con = *console_;

    if (cmd == "state") {
        // Over TCP the link is the port number, on a pty it is the device path; it is reported as
        // "" while the board is unplugged.
        std::string link = opt_.tcp ? std::to_string(tcp_port_) : pty_.path;
        return ok("\"family\":" + json_string(family_->name) +
                  ",\"device\":" + json_string(con.config().device) +
                  ",\"link\":" + json_string(present_ ? link : "") +
                  ",\"present\":" + (present_ ? "true" : "false") +
                  ",\"connected\":" + (opt_.tcp ? (client_fd_ >= 0 ? "true" : "false") : (present_ ? "true" : "false")) +
                  ",\"mode\":" + json_string(mode_name(con.mode())) +
                  ",\"screen\":" + std::to_string(con.screen_mode()) +
                  ",\"drive\":" + json_string(con.drive_text()) +
                  ",\"cwd\":" + json_string(fs_cwd_text(con.fs())) +
                  ",\"bootloader\":" + (boot_.active() ? "true" : "false"));
    }
    if (cmd == "program") return ok(program_json(con.program()));
    if (cmd == "files") {
        std::string items;
        // Directories report size 0. A comma goes before every item except the first.
        for (const auto& [path, e] : fs_walk(con.fs())) {
            if (!items.empty()) items += ",";
            items += "{\"path\":" + json_string(path) + ",\"dir\":" + (e->dir ? "true" : "false") +
                     ",\"size\":" + std::to_string(e->dir ? 0 : e->data.size()) + "}";
        }
        return ok("\"files\":[" + items + "]");
    }
    if (cmd == "file") {
        auto p = fs_resolve(con.fs(), arg);
        const FsEntry* e = p ? fs_lookup(con.fs(), *p) : nullptr;
        // Refuses a path that does not resolve, a missing entry, a directory, and a path with no
        // parts (a drive root), so only a regular file's bytes come back, hex encoded.
        if (!e || e->dir || p->parts.empty()) return fail("no such file");
        return ok("\"path\":" + json_string(fs_path_text(*p)) + ",\"size\":" +
                  std::to_string(e->data.size()) + ",\"hex\":" + json_string(hex_encode(e->data)));
    }
    if (cmd == "put" || cmd == "mkdir" || cmd == "rm") {
        std::string_view path = arg, hex;
        if (cmd == "put") {
            // The hex is taken after the last space, so the path may contain spaces: "put my
            // prog.bas 0A0B" gives path "my prog.bas" and hex "0A0B".
            size_t s = arg.rfind(' ');
            if (s == std::string_view::npos) return fail("usage: put PATH HEX");
            path = trim(arg.substr(0, s));
            hex = arg.substr(s + 1);
        }
        if (path.empty()) return fail("path missing");
        // New entries are stamped with the board clock's time rather than the host's.
        const int64_t mtime = clock_seconds(con.clock(), now);
        std::string err;
        if (cmd == "put") {
            auto data = hex_decode(hex);
            if (!data) return fail("bad hex");
            err = fs_write_creating(con.fs(), path, *data, mtime);
        } else if (cmd == "mkdir") {
            err = fs_mkdir(con.fs(), path, mtime);
        } else {
            // rm first tries the path as a file, then as a directory; when both fail, only the
            // rmdir error is reported.
            err = fs_kill(con.fs(), path);
            if (!err.empty()) err = fs_rmdir(con.fs(), path);
        }
        return err.empty() ? ok() : fail(err);
    }
    if (cmd == "flash") {
        const FlashStore& f = con.flash();
        std::string slots;
        // Each slot is a list of program lines, given in slot order; the library follows
        // separately.
        for (size_t i = 0; i < f.slots.size(); ++i) {
            if (i) slots += ",";
            slots += json_string_list(f.slots[i]);
        }
        return ok("\"slots\":[" + slots + "],\"library\":" + json_string_list(f.library));
    }
    if (cmd == "clock") {
        const BoardClock& c = con.clock();
        // Current date, time and RTC are computed from the board clock at now; each *_set field is
        // the last text set for it.
        return ok("\"date\":" + json_string(clock_date_text(c, now)) +
                  ",\"time\":" + json_string(clock_time_text(c, now)) +
                  ",\"rtc\":" + json_string(clock_rtc_text(c, now)) +
                  ",\"date_set\":" + json_string(c.last_date_text) +
                  ",\"time_set\":" + json_string(c.last_time_text) +
                  ",\"rtc_set\":" + json_string(c.last_rtc_text));
    }
    if (cmd == "record") {
        // Only "record clear" empties the record; any other argument, or none, returns the
        // recorded lines.
        if (equals_nocase(arg, "clear")) {
            rec_.clear();
            return ok();
        }
        return ok("\"lines\":" + json_string_list(rec_.lines()));
    }
    if (cmd == "uf2") {
        std::string items;
        for (const Uf2Record& r : boot_.received()) {
            char fam[16];
            // The family ID goes out as text in the form "0x%08x".
            std::snprintf(fam, sizeof fam, "0x%08x", r.family_id);
            if (!items.empty()) items += ",";
            items += "{\"name\":" + json_string(r.name) + ",\"size\":" + std::to_string(r.size) +
                     ",\"blocks\":" + std::to_string(r.blocks) + ",\"valid\":" +
                     (r.valid ? "true" : "false") + ",\"family\":" + json_string(fam) + "}";
        }
        return ok("\"files\":[" + items + "]");
    }
    if (cmd == "hangup") {
        if (!present_) return fail("not present");
        // The default delay before coming back is opt_.reappear_ms. An argument overrides it for
        // this hang-up only; a negative or non-numeric value is refused.
        int64_t back = opt_.reappear_ms;
        if (!arg.empty()) {
            auto n = parse_int(arg);
            if (!n || *n < 0) return fail("bad milliseconds");
            back = *n;
        }
        hangup(back, "control", false);
        return ok();
    }
    if (cmd == "reappear") {
        if (present_) return fail("already present");
        // Leaves the bootloader and sets reappear_at_ to now, so the return is due at once instead
        // of after a delay.
        boot_.leave();
        reappear_at_ = now;
        return ok();
    }
    if (cmd == "reset") {
        if (!present_) return fail("not present");
        // An XMODEM transfer in progress is aborted and wound up before power_on.
        if (xmodem_active_) {
            relay_.abort();
            finish_xmodem_if_done();
        }
        con.power_on(now);
        return ok();
    }
    if (cmd == "bootloader") {
        // Needs both a configured bootloader folder and a present board before calling touch().
        if (!boot_.configured()) return fail("no --bootloader folder");
        if (!present_) return fail("not present");
        touch();
        return ok();
    }
    if (cmd == "send") {
        auto data = hex_decode(arg);
        if (!data) return fail("bad hex");
        con.send_raw(*data);
        return ok();
    }
    if (cmd == "flood") {
        auto n = parse_int(arg);
        // Unlike --flood on the command line, the count here must be at least 1.
        if (!n || *n <= 0) return fail("usage: flood N");
        con.start_flood(static_cast<long>(*n), now);
        return ok();
    }
    // Faults: "on" / "off" (refuse-autosave also takes the error text).
    if (cmd == "refuse-autosave") {
        std::string text(arg);
        // No argument or "on" gives "Syntax", "off" clears the text (empty means no refusal), and
        // any other text is used as written, e.g. "refuse-autosave Out of memory".
        if (arg.empty() || equals_nocase(arg, "on")) text = "Syntax";
        if (equals_nocase(arg, "off")) text.clear();
        con.faults().refuse_autosave = text;
        return ok();
    }
    if (cmd == "refuse-autosave-delay") {
        auto n = parse_int(arg);
        if (!n || *n < 0) return fail("usage: refuse-autosave-delay MS");
        con.faults().refuse_autosave_delay_ms = *n;
        return ok();
    }
    if (cmd == "disk-full") {
        // Any argument except "off", none included, turns the fault on.
        con.faults().disk_full = !equals_nocase(arg, "off");
        return ok();
    }
    if (cmd == "endless-listing") {
        con.faults().endless_listing = !equals_nocase(arg, "off");
        return ok();
    }
    if (cmd == "silent") {
        // silent_at_ is reset to -1, and the switch is logged in the record as "silent" or
        // "answering".
        silent_ = !equals_nocase(arg, "off");
        silent_at_ = -1;
        rec_.event(silent_ ? "silent" : "answering", now_us());
        return ok();
    }
    if (cmd == "lock") {
        // With no PIN configured, the command fails instead of locking the console.
        if (con.config().pin.empty()) return fail("no PIN set");
        con.lock();
        return ok();
    }
    if (cmd == "xmodem") {
        // xmodem [drop N:K | corrupt N:K | eot-after N | ack-delay MS | write-fail N | refuse [TEXT|off] | clear]
        XmodemFaults& f = opt_.xmodem_faults;
        // The argument is split like the command line: the lowercased first word names the fault
        // and the trimmed rest is its value. A bare "xmodem" matches no branch and only reports
        // the current faults.
        const size_t gap = arg.find(' ');
        const std::string what = to_lower(arg.substr(0, gap));
        const std::string_view value = gap == std::string_view::npos ? std::string_view{} : trim(arg.substr(gap + 1));
        if (what == "drop" || what == "corrupt") {
            if (!parse_xmodem_damage(value, what == "corrupt", f)) return fail("usage: xmodem " + what + " N:K");
        } else if (what == "eot-after" || what == "ack-delay" || what == "write-fail") {
            auto n = parse_int(value);
            // ack-delay accepts 0; eot-after and write-fail need at least 1.
            if (!n || *n < (what == "ack-delay" ? 0 : 1)) return fail("usage: xmodem " + what + " N");
            if (what == "eot-after") f.eot_after = static_cast<int>(*n);
            else if (what == "write-fail") f.write_fail_after = static_cast<int>(*n);
            else f.ack_delay_ms = *n;
        } else if (what == "refuse") {
            // No value gives "Argument count". "off" clears it, matched case-sensitively here,
            // unlike refuse-autosave. Any other text is used as given.
            f.refuse = value.empty() ? "Argument count" : value == "off" ? "" : std::string(value);
        } else if (what == "clear") {
            f = XmodemFaults{};
        } else if (!what.empty()) {
            return fail("unknown xmodem fault '" + what + "'");
        }
        // Edits go into opt_.xmodem_faults and are then pushed to the relay and to the console's
        // refusal text, so later transfers see them. The reply shows them as text, plus the
        // relay's damaged count.
        relay_.set_faults(f);
        con.faults().refuse_xmodem = f.refuse;
        return ok("\"faults\":" + json_string(xmodem_faults_text(f)) +
                  ",\"damaged\":" + std::to_string(relay_.damaged()));
    }
    if (cmd == "quit") {
        quit_ = true;
        return ok();
    }
    // An empty line is answered like "help", with the command list.
    if (cmd == "help" || cmd.empty()) {
        return ok("\"commands\":" +
                  json_string_list({"state", "program", "files", "file PATH", "put PATH HEX",
                                    "mkdir PATH", "rm PATH", "flash", "clock", "record",
                                    "record clear", "uf2", "hangup [MS]", "reappear", "reset",
                                    "bootloader", "send HEX", "flood N", "lock",
                                    "xmodem [drop N:K|corrupt N:K|eot-after N|ack-delay MS|write-fail N|refuse [TEXT|off]|clear]",
                                    "refuse-autosave [TEXT|off]", "refuse-autosave-delay MS", "disk-full [off]", "endless-listing [off]",
                                    "silent [off]", "quit"}));
    }
    // The unknown word is echoed back lowercased.
    return fail("unknown command '" + cmd + "'");
}

}  // namespace boardsim
