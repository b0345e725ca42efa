/*
 * Simulates a board's serial console as a mode-driven state machine. The host calls feed with
 * received bytes and tick as time passes, and both end in pump, which moves queued lines, flood
 * lines and finally a due prompt into out_. mode_ decides where input goes: in Output it becomes
 * typeahead that is replayed after the prompt, in Prompt, Locked and Autosave it is decoded by
 * keys_ and passed to the matching key handler, and in Xmodem it is kept as leftover for the
 * transfer. Command paths end in finish_command, which returns to Output with a prompt due after
 * slow_prompt_ms. deadline tells the host when to tick next.
 */
#include "tools/boardsim/console.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "tools/boardsim/text_util.h"

namespace boardsim {

namespace {

constexpr unsigned char kCtrlC = 3;
constexpr unsigned char kCtrlZ = 0x1A;
constexpr unsigned char kBackspace = 8;
constexpr unsigned char kDelete = 0x7F;

// Accepts 0x20–0x7E and 0x80–0xFF, so control codes, DEL and decoded key codes of 0x100 and up are
// rejected.
bool printable(int key) { return (key >= 0x20 && key < 0x7F) || (key >= 0x80 && key < 0x100); }

}  // namespace

Console::Console(ConsoleConfig cfg) : cfg_(std::move(cfg)) {
    page_lines_ = cfg_.page_lines;
    fs_.usable_drives = cfg_.family->drives;
    flash_init(flash_, cfg_.flash_slots);
    clock_reset(clock_, 0);
}

// Drive 0 is shown as "A:" and any other drive as "B:"; the strings are static so the returned
// reference stays valid.
const std::string& Console::drive_text() const {
    static const std::string kA = "A:", kB = "B:";
    return fs_.current == 0 ? kA : kB;
}

// ---------------------------------------------------------------- output

void Console::emit(std::string_view bytes) {
    // column_ follows the terminal cursor: CR resets it, BS steps back but not below 0, and each
    // byte from 0x20 up except DEL advances it, while LF leaves it unchanged. For example, "ab\b"
    // from column 0 ends at column 1.
    out_.append(bytes);
    for (unsigned char c : bytes) {
        if (c == '\r') column_ = 0;
        else if (c == kBackspace) column_ = column_ > 0 ? column_ - 1 : 0;
        else if (c >= 0x20 && c != kDelete) ++column_;
    }
}

void Console::emit_line(std::string_view text) {
    emit(text);
    emit("\r\n");
}

void Console::emit_prompt() {
    // A prompt always starts at column 1.
    if (column_ != 0) emit("\r\n");
    if (!unlocked_) {
        emit(kPinPrompt);
        mode_ = ConsoleMode::Locked;
    } else {
        emit(kPrompt);
        mode_ = ConsoleMode::Prompt;
    }
    clear_line();
}

// The paged flag applies to the whole queue, including lines still pending from before, and the
// page count restarts.
void Console::queue_lines(std::vector<std::string> items, bool paged) {
    for (auto& s : items) pending_.push_back(std::move(s));
    paged_ = paged;
    lines_on_page_ = 0;
    waiting_key_ = false;
    mode_ = ConsoleMode::Output;
}

// The prompt is not printed here; pump prints it once pending and flood output are gone and
// prompt_at_ms_ has passed.
void Console::finish_command(int64_t now_ms) {
    mode_ = ConsoleMode::Output;
    prompt_due_ = true;
    prompt_at_ms_ = now_ms + cfg_.slow_prompt_ms;
}

void Console::abort_output(int64_t now_ms) {
    pending_.clear();
    output_at_ms_ = 0;
    flood_left_ = 0;
    waiting_key_ = false;
    // Typeahead and any half-decoded key sequence are dropped too, so keys typed before Ctrl-C are
    // not replayed.
    typeahead_.clear();
    keys_.reset();
    finish_command(now_ms);
}

void Console::pump(int64_t now_ms) {
    // Stops once out_ reaches kOutputHighWater; the rest goes out on a later feed or tick.
    while (out_.size() < kOutputHighWater && mode_ == ConsoleMode::Output && !waiting_key_) {
        if (!pending_.empty()) {
            // A nonzero output_at_ms_ holds queued lines back until that time; 0 means no hold.
            if (now_ms < output_at_ms_) return;
            output_at_ms_ = 0;
            // One row is kept for the request: with page_lines_ 24, 23 entries are printed and
            // then the listing waits for a key.
            if (paged_ && lines_on_page_ >= page_lines_ - 1) {
                emit(kPressAnyKey);
                waiting_key_ = true;
                return;
            }
            emit(pending_.front());
            pending_.pop_front();
            // This counts queued entries, not terminal rows.
            ++lines_on_page_;
            continue;
        }
        if (flood_left_ > 0) {
            char buf[96];
            // The sequence number keeps counting across floods and is zero-padded to eight digits,
            // such as 00000001.
            std::snprintf(buf, sizeof buf, "%08ld The quick brown fox jumps over the lazy dog",
                          ++flood_seq_);
            --flood_left_;
            emit_line(buf);
            continue;
        }
        if (!prompt_due_ || now_ms < std::max(prompt_at_ms_, output_at_ms_)) return;
        prompt_due_ = false;
        emit_prompt();
        // typeahead_ is swapped out first, so replayed bytes that land in Output mode again go
        // into a fresh typeahead_ and not into the string being replayed.
        if (!typeahead_.empty()) {
            std::string t;
            t.swap(typeahead_);
            for (unsigned char b : t) handle_byte(b, now_ms);
        }
    }
}

// ---------------------------------------------------------------- life cycle

void Console::power_on(int64_t now_ms) {
    now_ms_ = now_ms;
    clock_reset(clock_, now_ms);
    keys_.reset();
    clear_line();
    pending_.clear();
    flood_left_ = 0;
    waiting_key_ = false;
    typeahead_.clear();
    xmodem_.reset();
    xmodem_taken_ = false;
    autosave_buf_.clear();
    last_was_cr_ = false;
    // An empty PIN means the console starts unlocked.
    unlocked_ = cfg_.pin.empty();
    if (column_ != 0) emit("\r\n");
    std::vector<std::string> lines;
    for (std::string_view b : cfg_.family->banner) lines.push_back(std::string(b) + "\r\n");
    lines.push_back("\r\n");
    queue_lines(std::move(lines), false);
    finish_command(now_ms);
    pump(now_ms);
}

void Console::greet(int64_t now_ms) {
    // The banner is only reprinted while the console is idle at a prompt.
    if (mode_ != ConsoleMode::Prompt && mode_ != ConsoleMode::Locked) return;
    std::vector<std::string> lines;
    if (column_ != 0) lines.push_back("\r\n");
    for (std::string_view b : cfg_.family->banner) lines.push_back(std::string(b) + "\r\n");
    lines.push_back("\r\n");
    queue_lines(std::move(lines), false);
    finish_command(now_ms);
    pump(now_ms);
}

void Console::feed(std::string_view bytes, int64_t now_ms) {
    now_ms_ = now_ms;
    for (unsigned char b : bytes) handle_byte(b, now_ms);
    pump(now_ms);
}

void Console::tick(int64_t now_ms) {
    now_ms_ = now_ms;
    std::vector<int> keys;
    // Keys that the decoder releases only as time passes come out here.
    keys_.tick(now_ms, keys);
    for (int k : keys) handle_key(k, now_ms);
    pump(now_ms);
}

std::optional<int64_t> Console::deadline() const {
    std::optional<int64_t> d = keys_.deadline();
    // When no page key is awaited, the result is the earliest of the decoder's deadline, the hold
    // on queued lines and the prompt time. For example, with no decoder deadline and a prompt due
    // at 500, the result is 500.
    if (mode_ == ConsoleMode::Output && !pending_.empty() && !waiting_key_ && output_at_ms_ > 0) {
        if (!d || output_at_ms_ < *d) d = output_at_ms_;
    }
    if (mode_ == ConsoleMode::Output && prompt_due_ && pending_.empty() && flood_left_ == 0 &&
        !waiting_key_) {
        if (!d || prompt_at_ms_ < *d) d = prompt_at_ms_;
    }
    return d;
}

void Console::send_raw(std::string_view bytes) { emit(bytes); }

void Console::start_flood(long lines, int64_t now_ms) {
    // Ignored during a transfer or for a count of zero or less; otherwise it adds to any flood in
    // progress.
    if (mode_ == ConsoleMode::Xmodem || lines <= 0) return;
    if (mode_ != ConsoleMode::Output) {
        // Like a program that starts printing: the half-typed line is lost.
        clear_line();
        if (column_ != 0) emit("\r\n");
        finish_command(now_ms);
    }
    flood_left_ += lines;
    pump(now_ms);
}

void Console::lock() {
    if (cfg_.pin.empty()) return;
    // This takes effect at the next prompt, because emit_prompt reads unlocked_.
    unlocked_ = false;
}

// ---------------------------------------------------------------- input

void Console::handle_byte(unsigned char b, int64_t now_ms) {
    switch (mode_) {
    case ConsoleMode::Xmodem:
        // Bytes are kept only until take_xmodem_request hands the request out; after that they are
        // dropped here.
        if (xmodem_ && !xmodem_taken_) xmodem_->leftover += static_cast<char>(b);
        return;
    case ConsoleMode::Output:
        if (b == kCtrlC) {
            abort_output(now_ms);
        } else if (waiting_key_) {
            // Any key goes on with the listing; the request is wiped from the line.
            waiting_key_ = false;
            lines_on_page_ = 0;
            // The request is overwritten with kPageEraseBlanks spaces between two CRs, and the key
            // itself is consumed.
            emit("\r" + std::string(kPageEraseBlanks, ' ') + "\r");
        } else {
            typeahead_ += static_cast<char>(b);
        }
        return;
    default: {
        std::vector<int> keys;
        // One byte can yield zero, one or several decoded keys.
        keys_.feed(b, now_ms, keys);
        for (int k : keys) handle_key(k, now_ms);
    }
    }
}

void Console::handle_key(int key, int64_t now_ms) {
    switch (mode_) {
    case ConsoleMode::Prompt: key_prompt(key, now_ms); break;
    case ConsoleMode::Locked: key_locked(key, now_ms); break;
    case ConsoleMode::Autosave: key_autosave(key, now_ms); break;
    default:
        // The board became busy in the middle of a decoded batch.
        if (key < 0x100) handle_byte(static_cast<unsigned char>(key), now_ms);
        break;
    }
}

void Console::clear_line() {
    line_.clear();
    cursor_ = 0;
}

// The board's line editor: the cursor moves with BS and by printing the
// character under it again; a change in the middle prints the rest of the
// line (and a blank where it got shorter) and backs up over it with BS.
void Console::edit_key(int key) {
    // Insert example: line "ac" with cursor 1 and key 'b' gives "abc" with cursor 2, emits "bc"
    // and one BS. Delete example: "abc" with cursor 2 gives "ac" with cursor 1, emits BS, "c " and
    // two BS.
    auto back_up = [this](size_t n) { emit(std::string(n, static_cast<char>(kBackspace))); };
    if (key == kKeyLeft) {
        if (cursor_ > 0) {
            --cursor_;
            back_up(1);
        }
        return;
    }
    if (key == kKeyRight) {
        if (cursor_ < line_.size()) emit(line_.substr(cursor_++, 1));
        return;
    }
    if (key == kBackspace || key == kDelete) {
        if (cursor_ == 0) return;
        line_.erase(--cursor_, 1);
        const std::string rest = line_.substr(cursor_);
        back_up(1);
        emit(rest + " ");
        back_up(rest.size() + 1);
        return;
    }
    if (key == '\t') key = ' ';
    // Once the line holds kMaxLineLength characters, further characters are ignored.
    if (printable(key) && line_.size() < kMaxLineLength) {
        line_.insert(cursor_++, 1, static_cast<char>(key));
        const std::string rest = line_.substr(cursor_);
        emit(std::string(1, static_cast<char>(key)) + rest);
        back_up(rest.size());
    }
}

void Console::key_prompt(int key, int64_t now_ms) {
    const bool after_cr = last_was_cr_;
    // last_was_cr_ makes CR LF end one line, while a bare CR or a bare LF each end a line on their
    // own.
    last_was_cr_ = key == '\r';
    if (key == '\n' && after_cr) return;  // CR LF ends one line, not two
    if (key == '\r' || key == '\n') {
        std::string line;
        // The line leaves the editor before execute_line runs, so the command starts with an empty
        // editor.
        line.swap(line_);
        cursor_ = 0;
        emit("\r\n");
        execute_line(line, now_ms);
        return;
    }
    if (key == kCtrlC) {
        clear_line();
        finish_command(now_ms);
        return;
    }
    std::string_view shortcut;
    if (key == kKeyF2) shortcut = "RUN";
    else if (key == kKeyF3) shortcut = "LIST";
    else if (key == kKeyF10) shortcut = cfg_.family->autosave_word;
    // A shortcut key drops whatever was typed, echoes its word and runs it as a line.
    if (!shortcut.empty()) {
        clear_line();
        emit(shortcut);
        emit("\r\n");
        execute_line(std::string(shortcut), now_ms);
        return;
    }
    edit_key(key);
}

void Console::key_locked(int key, int64_t now_ms) {
    const bool after_cr = last_was_cr_;
    last_was_cr_ = key == '\r';
    if (key == '\n' && after_cr) return;
    if (key == '\r' || key == '\n') {
        std::string typed(trim(line_));
        clear_line();
        emit("\r\n");
        // "0" restarts the board through power_on; the right PIN unlocks and a prompt follows;
        // anything else asks for the PIN again.
        if (typed == "0") {
            power_on(now_ms);
        } else if (typed == cfg_.pin) {
            unlocked_ = true;
            finish_command(now_ms);
        } else {
            emit(kPinPrompt);
        }
        return;
    }
    if (key == kCtrlC) {
        clear_line();
        emit("\r\n");
        emit(kPinPrompt);
        return;
    }
    // Codes of 0x100 and up never reach the editor at the PIN prompt.
    if (key < 0x100) edit_key(key);
}

// ---------------------------------------------------------------- AUTOSAVE

void Console::key_autosave(int key, int64_t now_ms) {
    // A raw key code is the key: 0x91 ends like F1, 0x92 like F2, and the
    // rest of the line then goes to the prompt (or the program it runs);
    // the other codes are left out of the program and its echo.
    key = raw_key(key);
    // Each family has its own end keys. A save-and-run key passes run=true, and Ctrl-C, where it
    // is not the save key, discards the buffer.
    switch (cfg_.family->autosave_end) {
    case AutosaveEnd::CtrlZ:
        if (key == kCtrlZ || key == kKeyF1) return autosave_end(true, false, now_ms);
        if (key == kKeyF2) return autosave_end(true, true, now_ms);
        if (key == kCtrlC) return autosave_end(false, false, now_ms);
        break;
    case AutosaveEnd::CtrlC:
        if (key == kCtrlC) return autosave_end(true, false, now_ms);
        break;
    case AutosaveEnd::FunctionKey:
        if (key == kKeyF2) return autosave_end(true, true, now_ms);
        if (key == kKeyF1) return autosave_end(true, false, now_ms);
        if (key == kCtrlC) return autosave_end(false, false, now_ms);
        break;
    }
    if (key >= 0x100) return;
    if (key == '\n' && autosave_buf_.empty()) return;  // the LF of the command's CR LF
    if (!printable(key) && key != '\r' && key != '\n' && key != '\t') return;
    // The limit is checked before appending: the next character after a full buffer throws the
    // whole text away, and program_ keeps what it held.
    if (autosave_buf_.size() >= kAutosaveLimit) {
        autosave_buf_.clear();
        if (column_ != 0) emit("\r\n");
        queue_lines({std::string(kErrorPrefix) + "Not enough memory\r\n"}, false);
        finish_command(now_ms);
        return;
    }
    const char c = key == '\t' ? ' ' : static_cast<char>(key);
    autosave_buf_ += c;
    // Every character is echoed, except an LF that follows a CR: the CR
    // already brought its own LF.
    if (!(c == '\n' && autosave_prev_cr_)) emit(std::string(1, c));
    // A CR is echoed as CR LF.
    if (c == '\r') emit("\n");
    autosave_prev_cr_ = c == '\r';
}

void Console::autosave_end(bool save, bool run, int64_t now_ms) {
    std::vector<std::string> out;
    if (column_ != 0) emit("\r\n");
    if (save && faults_.disk_full) {
        // Nothing is saved: program memory keeps what it held.
        out.push_back(std::string(kErrorPrefix) + std::string(kErrDiskFull) + "\r\n");
    } else if (save) {
        ProgramLines lines;
        std::string cur;
        // CR, LF and CR LF each end one line. For example, "10 A\r\n20 B" gives "10 A" and "20 B";
        // "\r\r" gives two empty lines; a trailing unended line is kept only if it is not empty.
        for (size_t i = 0; i < autosave_buf_.size(); ++i) {
            char c = autosave_buf_[i];
            if (c == '\r' || c == '\n') {
                lines.push_back(cur);
                cur.clear();
                if (c == '\r' && i + 1 < autosave_buf_.size() && autosave_buf_[i + 1] == '\n') ++i;
            } else {
                cur += c;
            }
        }
        if (!cur.empty()) lines.push_back(cur);
        // program_ is replaced even if the file write below fails.
        program_ = lines;
        if (!autosave_file_.empty()) {
            std::string text;
            for (const auto& l : program_) text += l + "\r\n";
            std::string err = fs_write(fs_, autosave_file_, text, clock_seconds(clock_, now_ms));
            if (!err.empty()) out.push_back(std::string(kErrorPrefix) + err + "\r\n");
        }
        // The count is the raw buffer, with CR and LF included.
        out.push_back("Saved " + std::to_string(autosave_buf_.size()) + " bytes\r\n");
        // The program runs only when no error line was added, so out holds just the "Saved" line.
        if (run && out.size() == 1) run_program(out);
    }
    autosave_buf_.clear();
    autosave_file_.clear();
    queue_lines(std::move(out), false);
    finish_command(now_ms);
}

// ---------------------------------------------------------------- XMODEM hand-over

std::optional<XmodemRequest> Console::take_xmodem_request() {
    // Hands the request out once per transfer; the copy keeps the leftover bytes typed so far, and
    // the stored one is cleared.
    if (mode_ != ConsoleMode::Xmodem || !xmodem_ || xmodem_taken_) return std::nullopt;
    xmodem_taken_ = true;
    XmodemRequest r = *xmodem_;
    xmodem_->leftover.clear();
    // A half-decoded key sequence would otherwise run into the transfer data.
    keys_.reset();
    return r;
}

void Console::xmodem_finished(bool ok, const std::string& received, const std::string& error,
                              int64_t now_ms) {
    // Ignored unless a transfer is open; it does not need to have been taken.
    if (mode_ != ConsoleMode::Xmodem || !xmodem_) return;
    XmodemRequest req = std::move(*xmodem_);
    xmodem_.reset();
    xmodem_taken_ = false;
    std::vector<std::string> out;
    if (!ok) {
        out.push_back(std::string(kErrorPrefix) + error + "\r\n");
    } else if (!req.board_sends) {
        if (req.to_program) {
            // Program memory takes no fill bytes.
            std::string text;
            for (char c : received)
                if (c != 0x1A && c != 0) text += c;
            ProgramLines lines;
            std::string cur;
            for (size_t i = 0; i < text.size(); ++i) {
                if (text[i] == '\r' || text[i] == '\n') {
                    lines.push_back(cur);
                    cur.clear();
                    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
                } else {
                    cur += text[i];
                }
            }
            if (!cur.empty()) lines.push_back(cur);
            program_ = lines;
        } else {
            // With the disk_full fault set, the error is reported and nothing is written.
            std::string err = faults_.disk_full ? std::string(kErrDiskFull)
                                                : fs_write_path(fs_, req.path, received, clock_seconds(clock_, now_ms));
            if (!err.empty()) out.push_back(std::string(kErrorPrefix) + err + "\r\n");
        }
    }
    queue_lines(std::move(out), false);
    finish_command(now_ms);
    pump(now_ms);
}

}  // namespace boardsim
