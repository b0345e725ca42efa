/*
 * Runs the board simulator as a child process with its stdout piped back, and lets tests talk to
 * it over a pty or loopback TCP Link and a Unix-socket Control channel. A SimProcess blocks in its
 * constructor until the simulator prints its first line, and stops it with SIGTERM, then SIGKILL.
 * A Link keeps every byte it reads in seen_, which wait_for, read_through and wait_hangup search.
 * run_peer relays bytes between a link and an external transfer program, undoing and reapplying
 * telnet escaping. Small JSON and hex helpers decode the control channel's replies.
 */
#include "sim_harness.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace simtest {

namespace {

// How long stop() polls for the simulator to exit after SIGTERM before it sends SIGKILL.
constexpr int kStopWaitMs = 5000;
constexpr size_t kChunk = 4096;

// A peer that ends while we still write to it (lrzsz exits between our
// poll and our write) must fail that write, not kill the test process: a
// killed test leaves its simulator running, holding the test's output open.
const bool kWritesToEndedPeersFail = [] {
    // The lambda runs during static initialization, so the handler is in place before any test
    // writes.
    signal(SIGPIPE, SIG_IGN);
    return true;
}();

int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Monotonic milliseconds, so deadlines are unaffected by wall-clock changes; tv_sec 12 and
    // tv_nsec 345678901 give 12345.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Clamped at zero because a negative poll timeout means wait forever; a passed deadline instead
// makes poll return at once.
int remaining(int64_t deadline) { return static_cast<int>(std::max<int64_t>(0, deadline - now_ms())); }

// Reads one line from fd into buffered (which keeps what follows); "" when
// the other end closes or the deadline (kUntilEnd: none) passes first.
std::string read_line(int fd, std::string& buffered, int timeout_ms) {
    const int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        const size_t nl = buffered.find('\n');
        // Lines already buffered are returned without touching fd; the LF is dropped but a CR
        // before it stays in the line.
        if (nl != std::string::npos) {
            std::string line = buffered.substr(0, nl);
            buffered.erase(0, nl + 1);
            return line;
        }
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, timeout_ms == kUntilEnd ? -1 : remaining(deadline));
        if (r < 0 && errno == EINTR) continue;
        // A timeout and a poll error both give "", the same as an empty line.
        if (r <= 0) return "";
        char buf[kChunk];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return "";
        buffered.append(buf, static_cast<size_t>(n));
    }
}

// Depth first; lstat means a symlink to a directory is unlinked, not followed. If path is not a
// directory, opendir and rmdir both fail and nothing happens.
void remove_tree(const std::string& path) {
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            std::string p = path + "/" + n;
            struct stat st{};
            if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) remove_tree(p);
            else unlink(p.c_str());
        }
        closedir(d);
    }
    rmdir(path.c_str());
}

// Gives up when the other end takes nothing for kWaitMs, so a stuck peer
// fails the test instead of hanging it.
void write_all(int fd, std::string_view bytes) {
    // The deadline restarts after every partial write, so kWaitMs limits each stall rather than
    // the whole write.
    int64_t deadline = now_ms() + kWaitMs;
    while (!bytes.empty() && now_ms() < deadline) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            deadline = now_ms() + kWaitMs;
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // A full nonblocking fd gets up to 100 ms to drain before the retry; the loop still
            // checks the deadline.
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
        } else {
            // Any other error, such as EPIPE with SIGPIPE ignored, drops the remaining bytes
            // without a report.
            return;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------- TempDir

TempDir::TempDir() {
    // TMPDIR is used only when it is set and non-empty.
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/boardsim-test-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable NUL-terminated buffer.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path = buf.data();
}

TempDir::~TempDir() { remove_tree(path); }

// ---------------------------------------------------------------- SimProcess

SimProcess::SimProcess(const std::vector<std::string>& args) {
    int out[2];
    // dup2 clears O_CLOEXEC on the new stdout, so the child keeps it across exec while both
    // original pipe ends close.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
        // The simulator never outlives the test that started it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // An ignored SIGPIPE survives exec, so the child restores the default before becoming the
        // simulator.
        signal(SIGPIPE, SIG_DFL);
        dup2(out[1], STDOUT_FILENO);
        std::vector<char*> argv;
        static std::string binary = BOARDSIM_BINARY;
        argv.push_back(binary.data());
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        // When exec fails the pipe closes at once, so the parent's first_line_ is "".
        _exit(127);
    }
    // The parent must drop the write end, or reads would never see EOF after the child exits.
    close(out[1]);
    out_fd_ = out[0];
    first_line_ = next_line();
}

std::string SimProcess::next_line(int timeout_ms) { return read_line(out_fd_, buffered_, timeout_ms); }

int SimProcess::stop() {
    // pid_ is -1 after an earlier stop, so the destructor's second call is harmless.
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    const int64_t deadline = now_ms() + kStopWaitMs;
    while (now_ms() < deadline) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // A child ended by a signal reports -1, the same as a timeout.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        usleep(10000);
    }
    kill(pid_, SIGKILL);
    // The blocking wait reaps the killed child so it does not stay a zombie.
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
}

SimProcess::~SimProcess() {
    stop();
    if (out_fd_ >= 0) close(out_fd_);
}

// ---------------------------------------------------------------- Link

Link Link::open_pty(const std::string& path) {
    Link l;
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal; O_NONBLOCK lets reads
    // after poll never block.
    l.fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (l.fd_ >= 0) {
        termios t{};
        tcgetattr(l.fd_, &t);
        // Raw mode turns off echo and CR/LF translation, so bytes pass unchanged in both
        // directions.
        cfmakeraw(&t);
        tcsetattr(l.fd_, TCSANOW, &t);  // TCSANOW keeps what the board already sent
    }
    return l;
}

Link Link::connect_tcp(int port) {
    Link l;
    l.fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure the Link has fd_ -1, which callers must check.
    if (connect(l.fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(l.fd_);
        l.fd_ = -1;
        return l;
    }
    // The socket becomes nonblocking only after connect, so connect itself blocks.
    fcntl(l.fd_, F_SETFL, fcntl(l.fd_, F_GETFL) | O_NONBLOCK);
    return l;
}

// The moved-from Link gets fd -1 so only one destructor closes the descriptor.
Link::Link(Link&& o) noexcept : fd_(o.fd_), seen_(std::move(o.seen_)) { o.fd_ = -1; }

Link& Link::operator=(Link&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) close(fd_);
        fd_ = o.fd_;
        seen_ = std::move(o.seen_);
        o.fd_ = -1;
    }
    return *this;
}

Link::~Link() {
    if (fd_ >= 0) close(fd_);
}

void Link::send(std::string_view bytes) { write_all(fd_, bytes); }

bool Link::wait_for(std::string_view text, int timeout_ms) {
    const int64_t deadline = now_ms() + timeout_ms;
    // seen_ is never cleared, so text that arrived before this call satisfies it at once.
    while (seen_.find(text) == std::string::npos) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, remaining(deadline)) <= 0) return false;
        char buf[kChunk];
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n > 0) seen_.append(buf, static_cast<size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR)) return false;
    }
    return true;
}

bool Link::read_through(std::string_view text, int timeout_ms) {
    const int64_t deadline = now_ms() + timeout_ms;
    // Reading one byte at a time stops exactly after text, leaving later bytes in the fd for the
    // next reader, such as run_peer.
    while (seen_.size() < text.size() || seen_.compare(seen_.size() - text.size(), text.size(), text) != 0) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, remaining(deadline)) <= 0) return false;
        char c;
        ssize_t n = read(fd_, &c, 1);
        if (n == 1) seen_ += c;
        else if (n == 0 || (errno != EAGAIN && errno != EINTR)) return false;
    }
    return true;
}

// True on EOF, a read error or POLLHUP; false on timeout. Data read meanwhile is still added to
// seen_.
bool Link::wait_hangup(int timeout_ms) {
    const int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, remaining(deadline)) <= 0) return false;
        char buf[kChunk];
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n > 0) {
            seen_.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) return true;
        if (p.revents & POLLHUP) return true;
    }
}

// ---------------------------------------------------------------- Control

Control::Control(const std::string& path) {
    const int64_t deadline = now_ms() + kWaitMs;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The zeroed sockaddr keeps the last byte NUL, so an overlong path is cut short but stays
    // terminated.
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    // Retries every 20 ms until the simulator's socket accepts; if it never does, fd_ stays -1 and
    // call returns "".
    while (now_ms() < deadline) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return;
        close(fd_);
        fd_ = -1;
        usleep(20000);
    }
}

Control::~Control() {
    if (fd_ >= 0) close(fd_);
}

std::string Control::call(const std::string& line) {
    if (fd_ < 0) return "";
    write_all(fd_, line + "\n");
    // Waits with no deadline for exactly one reply line; any further lines stay in buffered_ for
    // the next call.
    return read_line(fd_, buffered_, kUntilEnd);
}

bool Control::wait_until(const std::string& line, std::string_view text, int timeout_ms) {
    const int64_t deadline = now_ms() + timeout_ms;
    while (now_ms() < deadline) {
        // Resends the command every 20 ms until its reply contains text.
        if (call(line).find(text) != std::string::npos) return true;
        usleep(20000);
    }
    return false;
}

// ---------------------------------------------------------------- JSON and hex

namespace {

// Decodes the JSON string that starts at json[at] (the opening quote).
std::string decode_string(const std::string& json, size_t& at) {
    std::string r;
    for (++at; at < json.size() && json[at] != '"'; ++at) {
        char c = json[at];
        if (c != '\\') {
            r += c;
            continue;
        }
        char e = json[++at];
        switch (e) {
        case 'n': r += '\n'; break;
        case 'r': r += '\r'; break;
        case 't': r += '\t'; break;
        case 'u':
            r += static_cast<char>(std::stoi(json.substr(at + 1, 4), nullptr, 16));
            at += 4;
            break;
        default: r += e; break;
        }
    }
    // Steps past the closing quote so json_list finds the comma next.
    ++at;
    return r;
}

}  // namespace

std::string json_text(const std::string& json, const std::string& key) {
    // Only the first key written exactly as "key":" with no spaces matches.
    size_t at = json.find("\"" + key + "\":\"");
    if (at == std::string::npos) return "";
    // For key a in "a":"x", at 0 plus 1+3 is 4, the value's opening quote.
    at += key.size() + 3;
    return decode_string(json, at);
}

std::vector<std::string> json_list(const std::string& json, const std::string& key) {
    std::vector<std::string> r;
    size_t at = json.find("\"" + key + "\":[");
    if (at == std::string::npos) return r;
    // For key k in "k":["x"], at 0 plus 1+4 is 5, the first element's quote. The loop stops at the
    // first character that is not a quote, so [] gives an empty list.
    at += key.size() + 4;
    while (at < json.size() && json[at] == '"') {
        r.push_back(decode_string(json, at));
        if (at < json.size() && json[at] == ',') ++at;
    }
    return r;
}

// Two lowercase digits per byte: "\x1a" becomes "1a".
std::string hex(std::string_view bytes) {
    static const char* d = "0123456789abcdef";
    std::string r;
    for (unsigned char c : bytes) {
        r += d[c >> 4];
        r += d[c & 15];
    }
    return r;
}

std::string unhex(std::string_view text) {
    std::string r;
    // A trailing odd character is ignored, so "41a" gives "A"; std::stoi throws on a pair with no
    // hex digits.
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        r += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
    return r;
}

// ---------------------------------------------------------------- lrzsz

int run_peer(const std::vector<std::string>& argv, const std::string& cwd, int link_fd, bool telnet,
             int timeout_ms) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDERR_FILENO);
        signal(SIGPIPE, SIG_DFL);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    // Our end of the peer's input never blocks: write_all bounds the wait.
    fcntl(in[1], F_SETFL, fcntl(in[1], F_GETFL) | O_NONBLOCK);
    const int64_t deadline = now_ms() + timeout_ms;
    bool prev_cr = false, prev_ff = false;
    int status = -1;
    bool exited = false, out_open = true;
    // Stops only once the child has exited and its stdout has reached EOF, so its last output is
    // still forwarded.
    while (!(exited && !out_open)) {
        if (now_ms() >= deadline) {
            kill(pid, SIGKILL);  // our own child, by its id
            waitpid(pid, nullptr, 0);
            close(in[1]);
            if (out_open) close(out[0]);
            return -1;
        }
        if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
        // poll skips an fd of -1, so after the peer's stdout closes only the link is watched; the
        // 20 ms timeout lets the loop recheck exit and deadline.
        pollfd p[2] = {{link_fd, POLLIN, 0}, {out_open ? out[0] : -1, POLLIN, 0}};
        poll(p, 2, 20);
        char buf[kChunk];
        if (p[0].revents & POLLIN) {
            ssize_t n = read(link_fd, buf, sizeof buf);
            // Link data that arrives after the child has exited is read and dropped.
            if (n > 0 && !exited) {
                std::string data;
                for (ssize_t i = 0; i < n; ++i) {
                    char c = buf[i];
                    // Undoes telnet escaping: CR NUL becomes CR and IAC IAC becomes IAC. The flags
                    // persist across reads, so a pair split between chunks still collapses, and
                    // four IACs give two.
                    if (telnet && c == '\0' && prev_cr) { prev_cr = false; continue; }
                    if (telnet && c == '\xff' && prev_ff) { prev_ff = false; continue; }
                    prev_cr = c == '\r';
                    prev_ff = c == '\xff';
                    data += c;
                }
                write_all(in[1], data);
            }
        }
        if (out_open && (p[1].revents & (POLLIN | POLLHUP))) {
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) {
                close(out[0]);
                out_open = false;
            } else {
                std::string data;
                for (ssize_t i = 0; i < n; ++i) {
                    data += buf[i];
                    // Applies the escaping the other way, so "\r\xff" goes out as "\r\0\xff\xff".
                    if (telnet && buf[i] == '\r') data += '\0';
                    if (telnet && buf[i] == '\xff') data += '\xff';
                }
                write_all(link_fd, data);  // one write per chunk, as a packet
            }
        }
    }
    close(in[1]);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const std::string& path) {
    // A missing or unreadable file gives "".
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& data) {
    // Creates the file or truncates an existing one before writing.
    std::ofstream f(path, std::ios::binary);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

}  // namespace simtest
