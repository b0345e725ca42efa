// The command interpreter of the console: what the board does with a line
// typed at the prompt.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

#include "tools/boardsim/console.h"
#include "tools/boardsim/listing.h"
#include "tools/boardsim/text_util.h"

namespace boardsim {

namespace {

// Every console line, and every line that SAVE and XMODEM SEND write, ends in CR LF.
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kDefaultExtension = ".bas";

std::string line_of(std::string_view s) { return std::string(s) + std::string(kCrLf); }

void add_lines(std::vector<std::string>& out, const std::vector<std::string>& lines) {
    for (const auto& l : lines) out.push_back(line_of(l));
}

// Splits "a TO b" (or "a AS b") at the keyword outside quotes, ignoring case.
bool split_keyword(std::string_view text, std::string_view keyword, std::string& left,
                   std::string& right) {
    // A quote toggles quoted, so a keyword inside a string is skipped. The keyword must start at
    // the text's start or after a blank or quote, and end at the text's end or before one: in `"A"
    // TO "B"`, TO splits into `"A"` and `"B"`, while TOTAL never matches TO.
    bool quoted = false;
    for (size_t i = 0; i + keyword.size() <= text.size(); ++i) {
        if (text[i] == '"') quoted = !quoted;
        if (quoted) continue;
        const bool start_ok = i == 0 || text[i - 1] == ' ' || text[i - 1] == '"';
        const size_t end = i + keyword.size();
        const bool end_ok = end == text.size() || text[end] == ' ' || text[end] == '"';
        if (start_ok && end_ok && equals_nocase(text.substr(i, keyword.size()), keyword)) {
            left = std::string(trim(text.substr(0, i)));
            right = std::string(trim(text.substr(end)));
            return true;
        }
    }
    return false;
}

bool has_extension(std::string_view name) {
    // Only a dot after the last slash or backslash counts: "prog.bas" has an extension,
    // "old.d/prog" has none.
    size_t slash = name.find_last_of("/\\");
    size_t dot = name.rfind('.');
    return dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
}

ProgramLines text_to_lines(const std::string& raw) {
    ProgramLines lines;
    std::string cur;
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        // Skips 0x1A and NUL bytes. CR, LF and CR LF each end one line, so "a\r\nb" gives two
        // lines, not three.
        if (c == 0x1A || c == 0) continue;
        if (c == '\r' || c == '\n') {
            lines.push_back(cur);
            cur.clear();
            if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        } else {
            cur += c;
        }
    }
    // Unterminated text at the end still becomes a line, but a final terminator adds no empty
    // line: "a\n" is one line, "a\n\n" is two.
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}

}  // namespace

void Console::fail(std::string_view message) {
    // The first error wins; messages from later failures in the same line are dropped.
    if (error_.empty()) error_ = std::string(message);
}

bool Console::string_arg(std::string_view text, std::string& value) {
    // The console is the expression environment, so names inside the argument are resolved by
    // Console::lookup.
    auto v = eval_expr(text, *this, error_);
    if (!v) return false;
    if (!v->is_string) {
        fail("Expected a string");
        return false;
    }
    value = v->text;
    return true;
}

void Console::execute_line(const std::string& line, int64_t now_ms) {
    error_.clear();
    std::vector<std::string> out;
    bool paged = false;
    std::string_view t = trim(line);

    // A line starting with a digit is stored as program text only on families that use line
    // numbers; elsewhere it runs as statements.
    if (cfg_.family->line_numbers && !t.empty() && std::isdigit(static_cast<unsigned char>(t[0]))) {
        if (!store_numbered_line(std::string(t))) fail("Invalid line number");
    } else {
        run_statements(line, now_ms, out, paged);
    }
    paged_request_ = false;
    // One error line with kErrorPrefix follows whatever output came before the failure.
    if (!error_.empty()) out.push_back(line_of(std::string(kErrorPrefix) + error_));

    // Commands that switch into these modes get their answer out at once, without queuing and
    // without finish_command.
    if (mode_ == ConsoleMode::Autosave || mode_ == ConsoleMode::Xmodem) {
        for (const auto& s : out) emit(s);
        return;
    }
    queue_lines(std::move(out), paged);
    finish_command(now_ms);
    // What is typed meanwhile waits for the prompt after the answer.
    if (hold_output_ms_ > 0) output_at_ms_ = now_ms + hold_output_ms_;
    // Reset so the next command does not inherit the delay that a refused autosave set.
    hold_output_ms_ = 0;
}

bool Console::run_statements(std::string_view text, int64_t now_ms, std::vector<std::string>& out, bool& paged) {
    for (;;) {
        text = trim(text);
        // IF takes everything after it, colons included, since its THEN and ELSE parts may hold
        // several statements. It needs a blank, a parenthesis, a quote or the end right after the
        // word, so IFX is not IF.
        if (starts_with_nocase(text, "IF") && (text.size() == 2 || std::strchr(" (\"", text[2])))
            return cmd_if(text.substr(2), now_ms, out, paged);
        // The statement ends at the first colon outside quotes.
        size_t colon = 0;
        for (bool quoted = false; colon < text.size(); ++colon) {
            if (text[colon] == '"') quoted = !quoted;
            if (text[colon] == ':' && !quoted) break;
        }
        // Empty statements are skipped, so "PRINT 1::PRINT 2" prints both.
        const std::string stmt(trim(text.substr(0, colon)));
        if (!stmt.empty()) {
            const bool more = execute_statement(stmt, now_ms, out);
            // LIST, FILES and friends pause every screenful.
            if (paged_request_) paged = true;
            paged_request_ = false;
            // Stops at the first error, or when a statement such as RUN or XMODEM ends the line.
            if (!error_.empty() || !more) return false;
        }
        if (colon >= text.size()) return true;
        text = text.substr(colon + 1);
    }
}

bool Console::cmd_if(std::string_view rest, int64_t now_ms, std::vector<std::string>& out, bool& paged) {
    std::string condition, body;
    // A multi-line IF needs a program around it.
    if (!split_keyword(rest, "THEN", condition, body) || body.empty()) return fail("Syntax"), false;
    auto v = eval_expr(condition, *this, error_);
    if (!v) return false;
    if (v->is_string) return fail("Expected a number"), false;
    std::string then_part = body, else_part;
    // With no ELSE, else_part stays empty and run_statements on it returns true. For "IF 0 THEN
    // PRINT 1 ELSE PRINT 2" the condition is 0, so PRINT 2 runs.
    split_keyword(body, "ELSE", then_part, else_part);
    return run_statements(v->number != 0 ? then_part : else_part, now_ms, out, paged);
}

bool Console::store_numbered_line(const std::string& line) {
    size_t i = 0;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
    auto n = parse_int(line.substr(0, i));
    if (!n) return false;
    const bool remove = trim(line.substr(i)).empty();
    // A line whose leading digits do not parse counts as number 0.
    auto number_of = [](const std::string& l) {
        size_t j = 0;
        while (j < l.size() && std::isdigit(static_cast<unsigned char>(l[j]))) ++j;
        return parse_int(l.substr(0, j)).value_or(0);
    };
    auto it = std::find_if(program_.begin(), program_.end(),
                           [&](const std::string& l) { return number_of(l) >= *n; });
    if (it != program_.end() && number_of(*it) == *n) it = program_.erase(it);
    // A number with nothing after it, such as "30", only deletes.
    if (!remove) program_.insert(it, line);
    return true;
}

bool Console::execute_statement(const std::string& stmt, int64_t now_ms,
                                std::vector<std::string>& out) {
    const Family& fam = *cfg_.family;
    std::string word;
    std::string_view rest;
    // "?" is short for PRINT, and a statement starting with a quote mark is a comment.
    if (stmt[0] == '?') {
        word = "PRINT";
        rest = trim(std::string_view(stmt).substr(1));
    } else if (stmt[0] == '\'') {
        return true;  // a comment
    } else {
        size_t i = 0;
        while (i < stmt.size() && !std::strchr(" =(\"", stmt[i])) ++i;
        word = to_upper(stmt.substr(0, i));
        rest = trim(std::string_view(stmt).substr(i));
    }
    // Firmware without this command (an older build, another port) knows
    // nothing of it.
    for (const std::string& unknown : faults_.unknown_commands)
        if (equals_nocase(word, unknown)) return fail("Unknown command"), false;
    if (word == "LET") {
        size_t sp = rest.find_first_of(" =");
        word = to_upper(rest.substr(0, sp));
        // After LET the variable name becomes the word, so "LET A = 1" is handled like "A = 1".
        rest = sp == std::string_view::npos ? std::string_view{} : trim(rest.substr(sp));
    }
    // Assignments: DATE$ = "...", TIME$ = "...", variables.
    if (!rest.empty() && rest[0] == '=' && !word.empty() && std::isalpha(static_cast<unsigned char>(word[0]))) {
        auto v = eval_expr(rest.substr(1), *this, error_);
        if (!v) return false;
        if (word == "DATE$" || word == "TIME$") {
            if (!v->is_string) return fail("Expected a string"), false;
            bool ok = word == "DATE$" ? clock_set_date(clock_, v->text, now_ms)
                                      : clock_set_time(clock_, v->text, now_ms);
            if (!ok) fail(word == "DATE$" ? "Invalid date" : "Invalid time");
            return ok;
        }
        // A name ending in $ must get a string and any other name a number: A$ = 1 fails with a
        // type mismatch.
        if ((word.back() == '$') != v->is_string) return fail("Type mismatch"), false;
        vars_[word] = *v;
        return true;
    }

    if (word == "PRINT") {
        auto r = eval_print(rest, *this, error_);
        if (!r) return false;
        out.push_back(r->newline ? line_of(r->text) : r->text);
        return true;
    }
    if (word == "NEW") {
        // Clears the variables along with the program.
        program_.clear();
        vars_.clear();
        return true;
    }
    if (word == "RUN") {
        // RUN "x" tries x, then x.bas when x has no extension, and replaces the program with the
        // file's lines before it runs.
        if (!rest.empty()) {
            std::string name, data;
            if (fam.drives == 0) return fail("Unknown command"), false;
            if (!string_arg(rest, name)) return false;
            if (!fs_read(fs_, name, data).empty() &&
                (has_extension(name) || !fs_read(fs_, name + std::string(kDefaultExtension), data).empty()))
                return fail(kErrFileNotFound), false;
            program_ = text_to_lines(data);
        }
        run_program(out);
        // Returns false so nothing after RUN on the same line runs.
        return false;
    }
    if (word == "LIST") {
        // Every LIST form except LIST ALL pauses by the screenful. LIST "file" shows a file
        // without loading it.
        paged_request_ = !equals_nocase(rest, "ALL");
        if (rest.empty() || equals_nocase(rest, "ALL")) {
            add_lines(out, program_);
            return true;
        }
        std::string name, data;
        // fail keeps an error string_arg already set, and passes "Syntax" only when there is none.
        if (fam.drives == 0 || !string_arg(rest, name)) return fail(error_.empty() ? "Syntax" : error_), false;
        std::string err = fs_read(fs_, name, data);
        if (!err.empty()) return fail(err), false;
        add_lines(out, text_to_lines(data));
        return true;
    }
    if (word == "END" || word == "PAUSE" || word == "REM") return true;
    if (word == "CLS") {
        // ANSI codes that clear the screen and move the cursor home.
        out.push_back("\x1b[2J\x1b[H");
        return true;
    }
    if ((word == "FILES" && fam.drives > 0) || (word == "LS" && fam.files_word == "ls"))
        return cmd_files(rest, out);
    if (fam.drives > 0 && (word == "DRIVE" || word == "CHDIR" || word == "MKDIR" ||
                           word == "RMDIR" || word == "KILL" || word == "RENAME" ||
                           word == "LOAD" || word == "SAVE"))
        return cmd_file_op(word, rest, now_ms, out);
    if (word == "COPY" && fam.drives > 0) return cmd_copy(rest, now_ms);
    if (word == "OPTION") return cmd_option(rest, out);
    if (word == "RTC") return cmd_rtc(rest, now_ms);
    if (word == "XMODEM") return cmd_xmodem(rest);
    if (word == "MODE" && fam.vga) {
        auto v = eval_expr(rest, *this, error_);
        if (!v) return false;
        // Only modes 1 and 2 are accepted; the mode picks the MM.HRES value.
        if (v->is_string || (v->number != 1 && v->number != 2)) return fail("Number out of bounds"), false;
        screen_mode_ = static_cast<int>(v->number);
        return true;
    }
    if (word == "FLASH" && fam.flash) {
        FlashResult r = flash_command(flash_, program_, rest);
        if (!r.error.empty()) return fail(r.error), false;
        add_lines(out, r.lines);
        paged_request_ = r.paged;
        // FLASH RUN runs the program it loaded and, like RUN, ends the line.
        if (r.run) {
            run_program(out);
            return false;
        }
        return true;
    }
    if (word == "LIBRARY" && fam.flash) {
        FlashResult r = library_command(flash_, program_, rest);
        if (!r.error.empty()) return fail(r.error), false;
        add_lines(out, r.lines);
        paged_request_ = r.paged;
        return true;
    }
    // The autosave word depends on the family and is matched regardless of case.
    if (!fam.autosave_word.empty() && equals_nocase(word, fam.autosave_word))
        return cmd_autosave(rest);
    fail("Unknown command");
    return false;
}

bool Console::cmd_files(std::string_view args, std::vector<std::string>& out) {
    // The fault adds no lines; the maximum flood_left_ keeps output coming with no end.
    if (faults_.endless_listing) {
        // A listing that never reaches its summary.
        flood_left_ = std::numeric_limits<long>::max();
        return true;
    }
    std::string filter;
    // Only the first comma-separated part is read, and it becomes the filter.
    if (!args.empty() && !string_arg(split_args(args, ',')[0], filter)) return false;
    ListingRequest req;
    req.style = cfg_.family->style;
    // PicoMite style always shows the drive line; other styles show it only when a second drive is
    // usable.
    req.drive_line = req.style == ListingStyle::PicoMite || fs_.usable_drives > 1;
    req.filter = filter;
    std::string err;
    auto lines = listing_lines(fs_, req, err);
    if (!err.empty()) return fail(err), false;
    add_lines(out, lines);
    paged_request_ = true;
    return true;
}

bool Console::cmd_file_op(const std::string& word, std::string_view args, int64_t now_ms,
                          std::vector<std::string>& out) {
    // New and written files carry the board clock's time, not the host's.
    const int64_t mtime = clock_seconds(clock_, now_ms);
    std::string err;
    if (word == "RENAME") {
        std::string a, b, from, to;
        if (!split_keyword(args, "AS", a, b)) return fail("Syntax"), false;
        if (!string_arg(a, from) || !string_arg(b, to)) return false;
        err = fs_rename(fs_, from, to);
    } else {
        // LOAD "name",R and SAVE "name" take an optional second part.
        auto parts = split_args(args, ',');
        std::string name;
        // parts[0] is the name for every command here; only LOAD reads a second part.
        if (!string_arg(parts[0], name)) return false;
        if (word == "DRIVE") err = fs_set_drive(fs_, name);
        else if (word == "CHDIR") err = fs_chdir(fs_, name);
        else if (word == "MKDIR") err = fs_mkdir(fs_, name, mtime);
        else if (word == "RMDIR") err = fs_rmdir(fs_, name);
        else if (word == "KILL") err = fs_kill(fs_, name);
        else if (word == "LOAD") {
            std::string data;
            err = fs_read(fs_, name, data);
            // Tries the name as given, then with .bas when it has no extension; the error from the
            // last try is the one reported.
            if (!err.empty() && !has_extension(name))
                err = fs_read(fs_, name + std::string(kDefaultExtension), data);
            if (err.empty()) {
                program_ = text_to_lines(data);
                // LOAD "x",R runs at once and, like RUN, ends the line.
                if (parts.size() > 1 && equals_nocase(parts[1], "R")) {
                    run_program(out);
                    return false;
                }
            }
        } else if (word == "SAVE") {
            std::string text;
            for (const auto& l : program_) text += l + std::string(kCrLf);
            if (!has_extension(name)) name += std::string(kDefaultExtension);
            // The disk_full fault fails SAVE before anything is written.
            err = faults_.disk_full ? std::string(kErrDiskFull) : fs_write(fs_, name, text, mtime);
        }
    }
    if (!err.empty()) return fail(err), false;
    return true;
}

bool Console::cmd_copy(std::string_view args, int64_t now_ms) {
    const int64_t mtime = clock_seconds(clock_, now_ms);
    std::string src_prefix, dst_prefix;
    std::string_view rest = args;
    // A2B and B2A prepend a drive to both names, and need two usable drives.
    if (starts_with_nocase(args, "A2B") || starts_with_nocase(args, "B2A")) {
        if (fs_.usable_drives < 2) return fail(kErrInvalidDrive), false;
        const bool a2b = starts_with_nocase(args, "A2B");
        src_prefix = a2b ? "A:" : "B:";
        dst_prefix = a2b ? "B:" : "A:";
        rest = trim(args.substr(3));
    }
    std::vector<std::pair<std::string, std::string>> jobs;  // (from, to)
    if (rest.empty()) {
        // COPY A2B alone copies every file of the current folder.
        if (src_prefix.empty()) return fail("Syntax"), false;
        auto folder = fs_resolve(fs_, src_prefix);
        const FsEntry* dir = folder ? fs_lookup(fs_, *folder) : nullptr;
        if (!dir) return fail(kErrPathNotFound), false;
        // Only files are copied; folders in the source folder are skipped.
        for (const FsEntry* e : fs_list(*dir))
            if (!e->dir) jobs.emplace_back(src_prefix + e->name, dst_prefix + e->name);
    } else {
        std::string a, b, from, to;
        if (split_keyword(rest, "TO", a, b)) {
            if (!string_arg(a, from) || !string_arg(b, to)) return false;
        } else {
            if (!string_arg(rest, from)) return false;
            // Without TO, the file keeps its name on the other drive.
            to = from;
        }
        jobs.emplace_back(src_prefix + from, dst_prefix + to);
    }
    for (const auto& [from, to] : jobs) {
        std::string data;
        std::string err = fs_read(fs_, from, data);
        if (err.empty()) err = faults_.disk_full ? std::string(kErrDiskFull) : fs_write(fs_, to, data, mtime);
        // Stops at the first failure; files already copied stay.
        if (!err.empty()) return fail(err), false;
    }
    return true;
}

bool Console::cmd_option(std::string_view args, std::vector<std::string>& out) {
    std::string_view rest;
    size_t sp = args.find(' ');
    std::string key = to_upper(args.substr(0, sp));
    rest = sp == std::string_view::npos ? std::string_view{} : trim(args.substr(sp + 1));
    if (key == "LIST") {
        // Shows the first banner line and then each stored option in the order it was first set.
        out.push_back(line_of(cfg_.family->banner.front()));
        for (const auto& o : options_) out.push_back(line_of(o));
        return true;
    }
    if (key == "DISPLAY") {
        auto parts = split_args(rest, ',');
        auto lines = parse_int(parts[0]);
        // Without a second number the width stays as it is. "OPTION DISPLAY 30" keeps page_chars_
        // and sets 30 lines, within the limits of 5 to 100 lines and 37 to 240 characters.
        auto chars = parts.size() > 1 ? parse_int(parts[1]) : std::optional<long long>(page_chars_);
        if (!lines || !chars || *lines < 5 || *lines > 100 || *chars < 37 || *chars > 240)
            return fail("Number out of bounds"), false;
        page_lines_ = static_cast<int>(*lines);
        page_chars_ = static_cast<int>(*chars);
        // Tells the terminal to take the new size.
        out.push_back("\x1b[8;" + std::to_string(page_lines_) + ";" + std::to_string(page_chars_) + "t");
    } else if (key == "PIN") {
        auto n = parse_int(rest);
        if (!n || *n < 0 || *n > 99999999) return fail("Number out of bounds"), false;
        // 0 clears the PIN; any other value is stored as its decimal text.
        cfg_.pin = *n == 0 ? "" : std::to_string(*n);
        return true;  // never shown by OPTION LIST
    } else if (key.empty()) {
        return fail("Syntax"), false;
    }
    // Options, DISPLAY included, are kept upper-cased as "OPTION KEY REST", and a later setting of
    // the same key replaces the earlier line in place.
    std::string line = "OPTION " + key + (rest.empty() ? "" : " " + to_upper(rest));
    auto same = std::find_if(options_.begin(), options_.end(), [&](const std::string& o) {
        return starts_with_nocase(o, "OPTION " + key + " ") || equals_nocase(o, "OPTION " + key);
    });
    if (same != options_.end()) *same = line;
    else options_.push_back(line);
    return true;
}

bool Console::cmd_rtc(std::string_view args, int64_t now_ms) {
    if (starts_with_nocase(args, "GETTIME")) {
        if (!clock_load_rtc(clock_, now_ms)) return fail("RTC not responding"), false;
        return true;
    }
    if (!starts_with_nocase(args, "SETTIME")) return fail("Syntax"), false;
    std::string_view rest = trim(args.substr(7));
    DateTime dt;
    auto parts = split_args(rest, ',');
    // Six numbers come in year, month, day, hour, minute, second order, with years below 100
    // counted from 2000.
    if (parts.size() == 6) {
        long long v[6];
        for (int i = 0; i < 6; ++i) {
            auto n = parse_int(parts[i]);
            if (!n) return fail("Syntax"), false;
            v[i] = *n;
        }
        dt.year = static_cast<int>(v[0] < 100 ? v[0] + 2000 : v[0]);
        dt.month = static_cast<int>(v[1]);
        dt.day = static_cast<int>(v[2]);
        dt.hour = static_cast<int>(v[3]);
        dt.minute = static_cast<int>(v[4]);
        dt.second = static_cast<int>(v[5]);
    } else {
        // RTC SETTIME "dd/mm/yy hh:mm[:ss]"
        std::string text;
        if (!string_arg(rest, text)) return false;
        BoardClock scratch;
        // The scratch clock starts at 0 ms and is read at 0 ms, so base_seconds is exactly the
        // parsed date and time.
        clock_reset(scratch, 0);
        size_t sp = text.find(' ');
        if (sp == std::string::npos || !clock_set_date(scratch, text.substr(0, sp), 0) ||
            !clock_set_time(scratch, text.substr(sp + 1), 0))
            return fail("Invalid date"), false;
        dt = seconds_to_datetime(scratch.base_seconds);
    }
    // The raw argument text is stored as the RTC's last text, whichever form was used.
    if (!clock_set_rtc(clock_, dt, rest, now_ms)) return fail("Invalid date"), false;
    return true;
}

bool Console::cmd_xmodem(std::string_view args) {
    if (!faults_.refuse_xmodem.empty()) return fail(faults_.refuse_xmodem), false;
    size_t sp = args.find_first_of(" \"");
    std::string dir = to_upper(args.substr(0, sp));
    std::string_view rest = sp == std::string_view::npos ? std::string_view{} : trim(args.substr(sp));
    XmodemRequest req;
    // SEND or S has the board send; RECEIVE, R, CRUNCH and C all have it receive.
    if (dir == "SEND" || dir == "S") req.board_sends = true;
    else if (dir != "RECEIVE" && dir != "R" && dir != "CRUNCH" && dir != "C") return fail("Syntax"), false;

    // With no name, or on a board without drives, the transfer moves the program: sending turns it
    // into CR LF text.
    if (rest.empty() || cfg_.family->drives == 0) {
        req.to_program = true;
        if (req.board_sends)
            for (const auto& l : program_) req.data += l + std::string(kCrLf);
    } else {
        if (!string_arg(rest, req.name)) return false;
        auto p = fs_resolve(fs_, req.name);
        // A path with no parts (a bare drive or root) cannot name a file.
        if (!p || p->parts.empty()) return fail(kErrInvalidName), false;
        req.path = *p;
        if (req.board_sends) {
            const FsEntry* e = fs_lookup(fs_, *p);
            if (!e || e->dir) return fail(kErrFileNotFound), false;
            req.data = e->data;
        } else {
            // Receiving only needs the parent folder to exist; the file itself may be new.
            FsPath parent = *p;
            parent.parts.pop_back();
            const FsEntry* d = fs_lookup(fs_, parent);
            if (!d || !d->dir) return fail(kErrPathNotFound), false;
        }
    }
    // skip_lf takes the value last_was_cr_ holds when the command runs.
    req.skip_lf = last_was_cr_;
    xmodem_ = std::move(req);
    xmodem_taken_ = false;
    mode_ = ConsoleMode::Xmodem;
    // Returns false so the rest of the line is dropped once the console is in XMODEM mode.
    return false;
}

bool Console::cmd_autosave(std::string_view args) {
    // Cleared first, so a refused or failed command leaves no named target from an earlier
    // autosave.
    autosave_file_.clear();
    if (!faults_.refuse_autosave.empty()) {
        // The refusal also holds back output, as execute_line applies it, for the configured
        // delay.
        hold_output_ms_ = faults_.refuse_autosave_delay_ms;
        return fail(faults_.refuse_autosave), false;
    }
    if (!args.empty()) {
        std::string name;
        // A name is allowed only on families with named autosave and only as a quoted string, and
        // gets .bas when it has no extension. APPEND, CRUNCH and C are accepted and change nothing
        // else here.
        if (cfg_.family->autosave_named && args[0] == '"') {
            if (!string_arg(args, name)) return false;
            if (!has_extension(name)) name += std::string(kDefaultExtension);
            autosave_file_ = name;
        } else if (!equals_nocase(args, "APPEND") && !equals_nocase(args, "CRUNCH") &&
                   !equals_nocase(args, "C")) {
            return fail("Syntax"), false;
        }
    }
    autosave_buf_.clear();
    autosave_prev_cr_ = false;
    mode_ = ConsoleMode::Autosave;
    return false;
}

void Console::run_program(std::vector<std::string>& out) {
    // With flood_lines set, RUN adds that many lines to flood_left_ and prints nothing of the
    // program; repeated runs add up.
    if (cfg_.flood_lines > 0) {
        flood_left_ += cfg_.flood_lines;
        return;
    }
    // Only PRINT does anything visible; other statements pass silently.
    for (const std::string& raw : program_) {
        std::string_view body = trim(raw);
        size_t i = 0;
        while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i;
        body = trim(body.substr(i));
        for (const std::string& stmt : split_statements(body)) {
            std::string up = to_upper(stmt);
            if (up == "END") return;
            std::string_view args;
            if (!stmt.empty() && stmt[0] == '?') args = std::string_view(stmt).substr(1);
            else if (starts_with_nocase(stmt, "PRINT") &&
                     (stmt.size() == 5 || !std::isalnum(static_cast<unsigned char>(stmt[5]))))
                args = std::string_view(stmt).substr(5);
            else continue;
            std::string err;
            auto r = eval_print(args, *this, err);
            if (!r) {
                // An error shows the failing line in brackets, then the message, and stops the
                // program.
                out.push_back(line_of("[" + std::string(trim(raw)) + "]"));
                out.push_back(line_of(std::string(kErrorPrefix) + err));
                return;
            }
            out.push_back(r->newline ? line_of(r->text) : r->text);
        }
    }
}

std::optional<Value> Console::lookup(const std::string& name, const std::optional<std::string>& raw,
                                     std::string& error) {
    Value v;
    // raw is nullopt when the name had no parentheses, so MM.DEVICE$(1) is not MM.DEVICE$.
    if (name == "MM.DEVICE$" && !raw) {
        v.is_string = true;
        v.text = cfg_.device;
        return v;
    }
    // EPOCH(NOW) and EPOCH("dd-mm-yyyy hh:mm:ss"): seconds since 1970.
    if (name == "EPOCH" && raw) {
        if (equals_nocase(trim(*raw), "NOW")) {
            v.number = static_cast<double>(clock_seconds(clock_, now_ms_));
            return v;
        }
        // Parses the date and time through a scratch clock; the date may use '-' or '/'.
        // EPOCH("02-01-1970 00:00:01") gives 86401.
        auto text = eval_expr(*raw, *this, error);
        if (!text) return std::nullopt;
        if (!text->is_string) return error = "Expected a string", std::nullopt;
        BoardClock scratch;
        clock_reset(scratch, 0);
        const size_t sp = text->text.find(' ');
        if (sp == std::string::npos || !clock_set_date(scratch, text->text.substr(0, sp), 0) ||
            !clock_set_time(scratch, text->text.substr(sp + 1), 0))
            return error = "Invalid date", std::nullopt;
        v.number = static_cast<double>(scratch.base_seconds);
        return v;
    }
    if (name == "MM.HRES" && !raw && cfg_.family->vga) {
        v.number = screen_mode_ == 1 ? 640 : 320;
        return v;
    }
    if ((name == "DATE$" || name == "TIME$") && !raw) {
        v.is_string = true;
        v.text = name == "DATE$" ? clock_date_text(clock_, now_ms_) : clock_time_text(clock_, now_ms_);
        return v;
    }
    if ((name == "MM.INFO" || name == "MM.INFO$") && raw) {
        std::string arg(trim(*raw));
        std::string up = to_upper(arg);
        if (up == "FREE SPACE" || up == "FREESPACE") {
            if (cfg_.family->drives == 0) return error = "Invalid option", std::nullopt;
            // Free space is reported only for drive index 0; on any other current drive it is 0.
            v.number = fs_.current == 0 ? static_cast<double>(fs_free_bytes(fs_, 0)) : 0;
            return v;
        }
        if (up == "DRIVE") {
            v.is_string = true;
            v.text = drive_text();
            return v;
        }
        if (up == "DEVICE") {
            v.is_string = true;
            v.text = cfg_.device;
            return v;
        }
        if (starts_with_nocase(up, "FILESIZE") || starts_with_nocase(up, "EXISTS FILE") ||
            starts_with_nocase(up, "EXISTS DIR")) {
            // The skip is the length of the keyword, so whatever follows it is evaluated as the
            // name.
            const size_t skip = starts_with_nocase(up, "FILESIZE") ? 8 : 11;
            std::string name_text;
            auto nv = eval_expr(std::string_view(arg).substr(skip), *this, error);
            if (!nv) return std::nullopt;
            if (!nv->is_string) return error = "Expected a string", std::nullopt;
            name_text = nv->text;
            auto p = fs_resolve(fs_, name_text);
            const FsEntry* e = p ? fs_lookup(fs_, *p) : nullptr;
            // A folder or a missing name has size 0; EXISTS FILE and EXISTS DIR give 1 only for an
            // entry of the matching kind.
            if (starts_with_nocase(up, "FILESIZE")) v.number = e && !e->dir ? static_cast<double>(e->data.size()) : 0;
            else if (starts_with_nocase(up, "EXISTS FILE")) v.number = e && !e->dir ? 1 : 0;
            else v.number = e && e->dir ? 1 : 0;
            return v;
        }
        error = "Invalid option";
        return std::nullopt;
    }
    auto it = vars_.find(name);
    // Variables are checked last, so a variable cannot hide a board name, and a name followed by
    // parentheses never reads a variable.
    if (it != vars_.end() && !raw) return it->second;
    return std::nullopt;
}

}  // namespace boardsim
