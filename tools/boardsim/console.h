// The board's console: sign-on, line editor, prompt, PIN lock, AUTOSAVE,
// paged output and the command interpreter. Fed the bytes the PC sends and
// producing the bytes the board sends; no I/O of its own, so tests drive it
// directly. Times are host milliseconds passed in by the caller.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/boardsim/basic_expr.h"
#include "tools/boardsim/board_clock.h"
#include "tools/boardsim/families.h"
#include "tools/boardsim/file_system.h"
#include "tools/boardsim/flash_store.h"
#include "tools/boardsim/key_decoder.h"

namespace boardsim {

inline constexpr std::string_view kPrompt = "> ";
inline constexpr std::string_view kPinPrompt = "Enter PIN or 0 to restart: ";
inline constexpr std::string_view kPressAnyKey = "PRESS ANY KEY ...";
inline constexpr std::string_view kErrorPrefix = "Error : ";
inline constexpr std::string_view kErrDiskFull = "Disk full";
constexpr int kPageEraseBlanks = 17;   // blanks that wipe "PRESS ANY KEY ..."
constexpr int kDefaultPageLines = 24;
constexpr int kDefaultPageChars = 80;
constexpr size_t kMaxLineLength = 255;
constexpr size_t kAutosaveLimit = 256 * 1024;   // program memory of a small board
constexpr size_t kOutputHighWater = 4096;       // produce no more while this much waits

// Faults a test switches on to make the board fail as real ones do.
struct ConsoleFaults {
    std::string refuse_autosave;  // AUTOSAVE answers this error ("" = takes the program)
    int64_t refuse_autosave_delay_ms = 0;  // the refusal comes this late (a slow board or network)
    bool disk_full = false;       // every file and program save fails with "Disk full"
    bool endless_listing = false; // FILES prints numbered lines without end (Ctrl+C stops it)
    std::string refuse_xmodem;    // XMODEM answers this error and never starts ("" = transfers)
    std::vector<std::string> unknown_commands;  // these command words (any case) are unknown to the firmware
};

struct ConsoleConfig {
    const Family* family = nullptr;
    std::string device;            // PRINT MM.DEVICE$ answer
    std::string pin;               // "" = no PIN lock
    int64_t slow_prompt_ms = 0;    // delay before each prompt
    long flood_lines = 0;          // RUN prints this many numbered lines instead
    int page_lines = kDefaultPageLines;
    int flash_slots = kDefaultFlashSlots;
};

enum class ConsoleMode {
    Locked,    // asking for the PIN
    Prompt,    // editing a command line
    Autosave,  // taking program lines
    Output,    // printing (listing, program output, waiting for the prompt)
    Xmodem,    // a transfer runs; the host owns the link
};

// A transfer the host is to run with lrzsz.
struct XmodemRequest {
    bool board_sends = false;        // XMODEM SEND (else RECEIVE)
    bool to_program = false;         // no file name: program memory
    FsPath path;                     // the board file
    std::string name;                // as typed, for messages
    std::string data;                // what the board sends
    std::string leftover;            // bytes that came after the command
    bool skip_lf = false;            // the command ended with CR: a following LF is not data
};

class Console : public ExprEnv {
public:
    explicit Console(ConsoleConfig cfg);

    // Power-up (or reset): clock back to its default, banner, then the PIN
    // request or the prompt. Program memory, files and flash are kept.
    void power_on(int64_t now_ms);

    // A new client on the TCP console: the sign-on again and a fresh prompt,
    // without restarting anything.
    void greet(int64_t now_ms);

    // Bytes from the PC.
    void feed(std::string_view bytes, int64_t now_ms);
    // Timers (escape sequences, the delayed prompt) and output production.
    void tick(int64_t now_ms);
    // The next time tick has something to do.
    std::optional<int64_t> deadline() const;

    // Bytes waiting to go to the PC; the caller erases what it has sent.
    std::string& output() { return out_; }

    std::optional<XmodemRequest> take_xmodem_request();
    void xmodem_finished(bool ok, const std::string& received, const std::string& error,
                         int64_t now_ms);

    // Control interface.
    void send_raw(std::string_view bytes);    // as if a program printed them
    void start_flood(long lines, int64_t now_ms);
    void lock();

    ConsoleMode mode() const { return mode_; }
    // The screen mode of a VGA board (MODE 2 at power-on here: 320 wide).
    int screen_mode() const { return screen_mode_; }
    const ProgramLines& program() const { return program_; }
    FileSystem& fs() { return fs_; }
    const FileSystem& fs() const { return fs_; }
    const FlashStore& flash() const { return flash_; }
    const BoardClock& clock() const { return clock_; }
    const ConsoleConfig& config() const { return cfg_; }
    ConsoleFaults& faults() { return faults_; }
    const std::string& drive_text() const;

    std::optional<Value> lookup(const std::string& upper_name,
                                const std::optional<std::string>& raw_args,
                                std::string& error) override;

private:
    // Output.
    void emit(std::string_view bytes);
    void emit_line(std::string_view text);
    void emit_prompt();
    void queue_lines(std::vector<std::string> lines, bool paged);
    void finish_command(int64_t now_ms);
    void pump(int64_t now_ms);
    void abort_output(int64_t now_ms);

    // Input by mode.
    void handle_byte(unsigned char b, int64_t now_ms);
    void handle_key(int key, int64_t now_ms);
    void key_prompt(int key, int64_t now_ms);
    void key_locked(int key, int64_t now_ms);
    void key_autosave(int key, int64_t now_ms);
    void edit_key(int key);
    void clear_line();

    // Commands (commands.cpp).
    void execute_line(const std::string& line, int64_t now_ms);
    // The statements of a line in turn; a single-line IF takes the rest of
    // the line. False when one failed or ended the line (RUN).
    bool run_statements(std::string_view text, int64_t now_ms, std::vector<std::string>& out, bool& paged);
    // IF condition THEN statements [ELSE statements], all on one line.
    bool cmd_if(std::string_view rest, int64_t now_ms, std::vector<std::string>& out, bool& paged);
    bool execute_statement(const std::string& stmt, int64_t now_ms, std::vector<std::string>& out);
    bool cmd_files(std::string_view args, std::vector<std::string>& out);
    bool cmd_file_op(const std::string& word, std::string_view args, int64_t now_ms,
                     std::vector<std::string>& out);
    bool cmd_copy(std::string_view args, int64_t now_ms);
    bool cmd_option(std::string_view args, std::vector<std::string>& out);
    bool cmd_rtc(std::string_view args, int64_t now_ms);
    bool cmd_xmodem(std::string_view args);
    bool cmd_autosave(std::string_view args);
    void run_program(std::vector<std::string>& out);
    bool store_numbered_line(const std::string& line);
    bool string_arg(std::string_view text, std::string& value);
    void fail(std::string_view message);

    // AUTOSAVE.
    void autosave_end(bool save, bool run, int64_t now_ms);

    ConsoleConfig cfg_;
    ConsoleMode mode_ = ConsoleMode::Prompt;
    KeyDecoder keys_;
    std::string out_;
    int column_ = 0;

    std::string line_;          // the command line being typed
    size_t cursor_ = 0;         // where in it the next key goes
    bool last_was_cr_ = false;  // an LF right after CR ends no second line
    bool unlocked_ = false;

    std::string autosave_buf_;
    bool autosave_prev_cr_ = false;
    std::string autosave_file_;  // AUTOSAVE "name" target, "" for none
    ConsoleFaults faults_;

    std::deque<std::string> pending_;  // lines still to print
    bool paged_ = false;
    int lines_on_page_ = 0;
    bool waiting_key_ = false;
    long flood_left_ = 0;
    long flood_seq_ = 0;
    bool prompt_due_ = false;
    int64_t prompt_at_ms_ = 0;
    int64_t output_at_ms_ = 0;   // pending_ waits until then (a late answer)
    int64_t hold_output_ms_ = 0; // set by a command: its answer comes this late
    std::string typeahead_;  // bytes typed while the board was busy

    std::optional<XmodemRequest> xmodem_;
    bool xmodem_taken_ = false;

    std::string error_;  // set by a failing statement
    bool paged_request_ = false;  // the statement's output pauses every screenful
    int page_lines_ = kDefaultPageLines;
    int screen_mode_ = 2;
    int page_chars_ = kDefaultPageChars;
    std::vector<std::string> options_;  // OPTION lines as OPTION LIST prints them
    std::map<std::string, Value> vars_;

    ProgramLines program_;
    FileSystem fs_;
    FlashStore flash_;
    BoardClock clock_;
    int64_t now_ms_ = 0;  // time of the call being handled (for expressions)
};

}  // namespace boardsim
