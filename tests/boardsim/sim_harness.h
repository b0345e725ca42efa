// Test-side helpers for driving velk-boardsim as a separate process: start
// it, open its pty or TCP port, wait for text, talk to its control socket,
// and run lrzsz against it. Written independently of the simulator's code.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace simtest {

constexpr int kWaitMs = 5000;  // longest wait for any one answer
constexpr int kUntilEnd = -1;  // a wait that only the answer or the simulator's end ends

// A scratch folder removed (with its files) at the end of the test.
struct TempDir {
    TempDir();
    ~TempDir();
    std::string path;
};

class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string>& args);
    ~SimProcess();
    const std::string& first_line() const { return first_line_; }
    // The next line the simulator prints (e.g. the pty path after a
    // reappearance); "" when it ends first. A busy machine may start it late,
    // so by default only its end stops the wait.
    std::string next_line(int timeout_ms = kUntilEnd);
    // SIGTERM and a bounded wait; the exit status, or -1.
    int stop();
    bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string buffered_;
    std::string first_line_;
};

// One end of the link: a pty opened raw, or a TCP connection.
class Link {
public:
    static Link open_pty(const std::string& path);
    static Link connect_tcp(int port);
    Link() = default;
    Link(Link&& o) noexcept;
    Link& operator=(Link&& o) noexcept;
    ~Link();

    int fd() const { return fd_; }
    void send(std::string_view bytes);
    // Reads until text appears in what arrived since the last mark; false on time-out.
    bool wait_for(std::string_view text, int timeout_ms = kWaitMs);
    // Reads one byte at a time up to and including text (leaves what follows unread).
    bool read_through(std::string_view text, int timeout_ms = kWaitMs);
    // Reads until the other end goes away (EOF, EIO or hang-up).
    bool wait_hangup(int timeout_ms = kWaitMs);
    // What arrived since the last mark; mark() starts afresh.
    const std::string& seen() const { return seen_; }
    void mark() { seen_.clear(); }

private:
    int fd_ = -1;
    std::string seen_;
};

// The simulator's control socket.
class Control {
public:
    explicit Control(const std::string& path);
    ~Control();
    // The answer line; "" when the simulator ends first (a busy simulator
    // answers late, never not at all).
    std::string call(const std::string& line);
    // Repeats a call until its answer contains text; false on time-out.
    bool wait_until(const std::string& line, std::string_view text, int timeout_ms = kWaitMs);

private:
    int fd_ = -1;
    std::string buffered_;
};

// Decoded value of a JSON string field of a one-line answer ("" if absent).
std::string json_text(const std::string& json, const std::string& key);
std::vector<std::string> json_list(const std::string& json, const std::string& key);
std::string hex(std::string_view bytes);
std::string unhex(std::string_view text);

// Runs an lrzsz program in cwd with its stdin and stdout relayed to the
// link through pipes (so its terminal handling cannot touch the link), with
// Telnet escaping when asked. Returns its exit status, -1 on time-out.
int run_peer(const std::vector<std::string>& argv, const std::string& cwd, int link_fd, bool telnet,
             int timeout_ms);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);

}  // namespace simtest
