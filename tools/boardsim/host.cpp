/*
 * Runs the simulated board as one single-threaded loop around ppoll. Each round fires the timers,
 * moves console output into wire_ and writes it to the link, then waits on the link, the signal
 * pipe, the TCP listener, the XMODEM relay and the control server. Bytes read from the PC go to
 * the console, or to the relay while a transfer runs. Output leaves either in throttled bursts
 * (baud) or one byte per byte-time (line_baud). appear, hangup and touch switch the board between
 * present, away and bootloader, with timers bringing it back.
 */
#include "tools/boardsim/host.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "tools/boardsim/text_util.h"

namespace boardsim {

namespace {

// Self-pipe: the handler writes to end 1, and run() polls end 0, so a signal becomes an ordinary
// poll event and quit_ is set outside the handler.
int g_signal_pipe[2] = {-1, -1};

void on_signal(int) {
    const char b = 1;
    // A full non-blocking pipe just drops the byte; one pending byte is already enough to wake the
    // loop.
    ssize_t r = write(g_signal_pipe[1], &b, 1);
    (void)r;
}

constexpr int kFilesDirMaxDepth = 8;
constexpr double kPaceBurstSeconds = 0.01;  // at most 10 ms worth of bytes per write

// Mirrors a PC directory tree into the console's file system; board_dir ends in "/", so "A:/" plus
// "sub" gives "A:/sub".
void copy_dir(FileSystem& fs, const std::string& pc_dir, const std::string& board_dir, int depth,
              int64_t mtime) {
    // stat follows symbolic links, so this depth limit also stops a link that loops back to a
    // parent.
    if (depth > kFilesDirMaxDepth) return;
    DIR* d = opendir(pc_dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        std::string pc = pc_dir + "/" + n;
        std::string board = board_dir + n;
        struct stat st{};
        if (stat(pc.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            fs_mkdir(fs, board, mtime);
            copy_dir(fs, pc, board + "/", depth + 1, mtime);
        } else if (S_ISREG(st.st_mode)) {
            std::ifstream f(pc, std::ios::binary);
            std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            fs_write_creating(fs, board, data, mtime);
        }
    }
    closedir(d);
}

}  // namespace

Host::Host(Options opt) : opt_(std::move(opt)) {
    family_ = family_find(opt_.family);
    ConsoleConfig cfg;
    cfg.family = family_;
    cfg.device = opt_.device.empty() ? std::string(family_->device) : opt_.device;
    cfg.pin = opt_.pin;
    cfg.slow_prompt_ms = opt_.slow_prompt_ms;
    cfg.flood_lines = opt_.flood;
    cfg.page_lines = opt_.page_lines;
    cfg.flash_slots = opt_.flash_slots;
    console_ = std::make_unique<Console>(cfg);
    // The fault switches are set on the console after it is built, since ConsoleConfig does not
    // carry them.
    console_->faults().refuse_autosave = opt_.refuse_autosave;
    console_->faults().refuse_autosave_delay_ms = opt_.refuse_autosave_delay_ms;
    console_->faults().disk_full = opt_.disk_full;
    console_->faults().refuse_xmodem = opt_.xmodem_faults.refuse;
    console_->faults().unknown_commands = opt_.unknown_commands;
    silent_ = opt_.silent;
    boot_.set_dir(opt_.bootloader_dir);
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The monotonic base for now_us and now_ms, so 2.5 s after construction now_us returns
    // 2500000.
    start_ns_ = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t Host::now_us() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec - start_ns_) / 1000;
}

int64_t Host::now_ms() const { return now_us() / 1000; }

int Host::link_fd() const {
    if (!present_) return -1;
    // On TCP this stays -1 until a client connects, even while the board is present.
    return opt_.tcp ? client_fd_ : pty_.master;
}

bool Host::init(std::string& error) {
    // The record and control files open first, so they fail before any link appears; files are
    // copied before appear, so they are present when the board powers on.
    if (!opt_.record_file.empty() && !rec_.open(opt_.record_file, error)) return false;
    if (!opt_.control_path.empty() && !ctl_.open(opt_.control_path, error)) return false;
    if (!opt_.files_dir.empty()) load_files_dir();
    if (pipe(g_signal_pipe) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    for (int fd : g_signal_pipe) {
        // Non-blocking keeps the handler's write from blocking and lets run() drain the pipe until
        // EAGAIN; close-on-exec keeps both ends out of any child process.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // With SIGPIPE ignored, a write to a closed TCP client fails with an error that link_write
    // handles by dropping the client.
    signal(SIGPIPE, SIG_IGN);
    if (!appear(error)) return false;
    // Both timers count from the end of init.
    if (opt_.hangup_after_ms > 0) hangup_at_ = now_ms() + opt_.hangup_after_ms;
    if (opt_.silent_after_ms > 0) silent_at_ = now_ms() + opt_.silent_after_ms;
    return true;
}

void Host::load_files_dir() {
    copy_dir(console_->fs(), opt_.files_dir, "A:/", 0, clock_seconds(console_->clock(), now_ms()));
}

// ---------------------------------------------------------------- presence

bool Host::appear(std::string& error) {
    const int64_t now = now_ms();
    if (opt_.tcp) {
        // After the first listen, tcp_port_ keeps the bound port, so a reappearing board listens
        // on the same port.
        int port = tcp_port_ ? tcp_port_ : opt_.tcp_port;
        listen_fd_ = tcp_listen(port, tcp_port_, error);
        if (listen_fd_ < 0) return false;
        std::printf("%d\n", tcp_port_);
    } else {
        if (!pty_open(pty_, error)) return false;
        if (!opt_.pty_link.empty() && !symlink_replace(opt_.pty_link, pty_.path, error)) {
            pty_close(pty_);
            return false;
        }
        // The pty path or port goes to stdout, flushed at once, so whatever started the simulator
        // can find the link.
        std::printf("%s\n", pty_.path.c_str());
    }
    std::fflush(stdout);
    present_ = true;
    // Leftover bytes and pacing from an earlier presence must not leak into the new one.
    wire_.clear();
    telnet_in_ = TelnetInput{};
    pace_last_us_ = now_us();
    pace_credit_ = 0;
    line_in_.clear();
    line_out_due_us_ = -1;
    rec_.event(opt_.tcp ? "appear " + std::to_string(tcp_port_) : "appear " + pty_.path, now_us());
    console_->power_on(now);
    // On a pty the power-on output is queued at once; on TCP it waits for a client, and
    // accept_client greets then.
    if (!silent_ && !opt_.tcp) collect_output();
    return true;
}

void Host::hangup(int64_t reappear_ms, const char* why, bool may_exit) {
    if (!present_) return;
    rec_.event(std::string("hangup ") + why, now_us());
    // A running transfer is aborted first, so the console hears its outcome before the link
    // closes.
    if (xmodem_active_) {
        relay_.abort();
        finish_xmodem_if_done();
    }
    if (opt_.tcp) {
        if (client_fd_ >= 0) close(client_fd_);
        if (listen_fd_ >= 0) close(listen_fd_);
        client_fd_ = listen_fd_ = -1;
    } else {
        // An unplugged board takes its device link with it.
        symlink_remove(opt_.pty_link);
        pty_close(pty_);
    }
    present_ = false;
    wire_.clear();
    line_in_.clear();
    line_out_due_us_ = -1;
    // Output produced while the board is away is dropped, not sent after it returns.
    console_->output().clear();
    if (reappear_ms >= 0) {
        reappear_at_ = now_ms() + reappear_ms;
    } else if (may_exit && !ctl_.is_open()) {
        quit_ = true;
    }
}

// A 1200-baud touch: without a bootloader directory it is a plain reset, back after kRestartMs
// (500 ms); otherwise the board stays away until timers() sees firmware arrive.
void Host::touch() {
    rec_.event("touch 1200", now_us());
    if (!boot_.configured()) {
        hangup(kRestartMs, "reset", false);
        return;
    }
    hangup(-1, "bootloader", false);
    std::string error;
    if (!boot_.enter(error)) {
        std::fprintf(stderr, "velk-boardsim: %s\n", error.c_str());
        // If the bootloader cannot start, the board restarts normally instead.
        reappear_at_ = now_ms() + kRestartMs;
        return;
    }
    rec_.event("bootloader " + opt_.bootloader_dir, now_us());
    next_boot_poll_ = now_ms() + kBootloaderPollMs;
}

void Host::accept_client() {
    int fd = tcp_accept(listen_fd_);
    if (fd < 0) return;
    // A second client's connection is accepted only to be closed.
    if (client_fd_ >= 0) {
        close(fd);  // one client at a time
        return;
    }
    client_fd_ = fd;
    telnet_in_ = TelnetInput{};
    inject_prev_cr_ = false;
    wire_.clear();
    console_->output().clear();
    rec_.event("connect", now_us());
    // A silent board accepts the connection but never greets.
    if (silent_) return;
    if (opt_.telnet) {
        // The greeting goes in a write of its own, before any data.
        ssize_t n = write(client_fd_, kTelnetGreeting.data(), kTelnetGreeting.size());
        if (n > 0) rec_.bytes_out(kTelnetGreeting.substr(0, static_cast<size_t>(n)), now_us());
    }
    console_->greet(now_ms());
    collect_output();
}

// The board stays present and the listener stays open, so a new client can connect.
void Host::drop_client(const char* why) {
    if (client_fd_ < 0) return;
    rec_.event(std::string("disconnect ") + why, now_us());
    close(client_fd_);
    client_fd_ = -1;
    wire_.clear();
    line_in_.clear();
    line_out_due_us_ = -1;
    if (xmodem_active_) {
        relay_.abort();
        finish_xmodem_if_done();
    }
}

// ---------------------------------------------------------------- data

void Host::link_read() {
    int fd = link_fd();
    if (fd < 0) return;
    char buf[kLinkReadChunk];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
        // EIO on a pty means nobody holds the other end open; it is treated as nothing to read.
        if (errno == EAGAIN || errno == EINTR || errno == EIO) return;  // EIO: nobody on the pty
        if (opt_.tcp) drop_client("error");
        return;
    }
    if (n == 0) {
        if (opt_.tcp) drop_client("closed");
        return;
    }
    std::string_view chunk(buf, static_cast<size_t>(n));
    const bool paced = opt_.line_baud > 0 && !silent_;
    // On the paced line the board reads each byte when its byte-time is
    // over: the record says then, as it does for the bytes it writes.
    if (!paced) rec_.bytes_in(chunk, now_us());
    if (silent_) return;
    if (paced) {
        // Each byte reaches the board one byte-time after the one before
        // it, or after it was sent when the line was free.
        const int64_t now = now_us();
        const double bt = line_byte_us();
        for (char c : chunk) {
            // At line_baud 9600 a byte-time is 10e6/9600 ≈ 1041.7 µs, rounded up to 1042, so three
            // bytes read at t=0 on a free line arrive at 1042, 2084 and 3126.
            line_in_free_us_ = std::max(now, line_in_free_us_) + static_cast<int64_t>(std::ceil(bt));
            line_in_.emplace_back(line_in_free_us_, c);
        }
        line_deliver();
        return;
    }
    if (opt_.telnet) {
        // telnet_in_ carries unescaping state across reads, so a sequence split between two chunks
        // still decodes.
        deliver(telnet_unescape(telnet_in_, chunk));
    } else {
        deliver(chunk);
    }
}

void Host::deliver(std::string_view bytes) {
    if (bytes.empty()) return;
    const int64_t now = now_ms();
    if (xmodem_active_) {
        // At most one LF, and only at the very start of the first bytes after the transfer starts,
        // is dropped; the flag clears either way.
        if (xmodem_skip_lf_) {
            xmodem_skip_lf_ = false;
            if (bytes[0] == '\n') bytes.remove_prefix(1);
        }
        relay_.from_pc(bytes, now);
        // While the relay is active it consumes every byte.
        if (relay_.active()) return;
        // A write failed: the board is back at its prompt and reads the
        // rest as typed lines.
        finish_xmodem_if_done();
        const std::string rest = relay_.take_leftover();
        // Bytes the relay did not use are fed to the console as typed input.
        if (!xmodem_active_ && !rest.empty()) console_->feed(rest, now);
        return;
    }
    console_->feed(bytes, now);
    // The bytes just fed may have typed an XMODEM command.
    start_xmodem_if_asked();
}

void Host::start_xmodem_if_asked() {
    auto req = console_->take_xmodem_request();
    if (!req) return;
    collect_output();  // the command's echo goes out before the protocol
    std::string error;
    const int64_t now = now_ms();
    relay_.set_faults(opt_.xmodem_faults);
    if (!relay_.start(req->board_sends, req->data, now, opt_.xmodem_timeout_ms, error)) {
        std::fprintf(stderr, "velk-boardsim: XMODEM: %s\n", error.c_str());
        // The console is told of the failure, so it prints its error and returns to the prompt.
        console_->xmodem_finished(false, "", "Transfer failed", now);
        return;
    }
    rec_.event(std::string("xmodem ") + (req->board_sends ? "send " : "receive ") +
                   (req->to_program ? "(program)" : fs_path_text(req->path)),
               now_us());
    xmodem_active_ = true;
    xmodem_skip_lf_ = req->skip_lf;
    // Bytes that followed the command in the same input now go into the protocol; xmodem_active_
    // is already set, so deliver sends them to the relay.
    deliver(req->leftover);
}

void Host::finish_xmodem_if_done() {
    if (!xmodem_active_) return;
    auto outcome = relay_.take_outcome();
    // The outcome exists only once the relay has finished, so this is safe to call after every
    // tick or abort.
    if (!outcome) return;
    xmodem_active_ = false;
    xmodem_skip_lf_ = false;
    // The relay's last bytes go onto the wire before the console prints its result.
    collect_output();
    rec_.event(std::string("xmodem ") + (outcome->ok ? "ok " + std::to_string(outcome->data.size())
                                                     : "failed " + outcome->error),
               now_us());
    console_->xmodem_finished(outcome->ok, outcome->data, outcome->error, now_ms());
}

// Moves the relay's bytes and then the console's output into wire_, and returns whether anything
// moved.
bool Host::collect_output() {
    bool moved = false;
    std::string& out = console_->output();
    if (silent_ || link_fd() < 0) {
        // Nobody to hear it: a board prints into the void.
        moved = !out.empty();
        out.clear();
        relay_.take_for_pc();
        wire_.clear();
        return moved;
    }
    const size_t before = wire_.size();
    // What lrzsz said last comes before the prompt that follows the transfer.
    std::string relay_bytes = relay_.take_for_pc();
    if (!relay_bytes.empty()) {
        wire_ += opt_.telnet ? telnet_escape(relay_bytes) : relay_bytes;
        moved = true;
    }
    size_t take = 0;
    // Once wire_ holds kWireHighWater (8192) bytes, the rest stays in the console's buffer for a
    // later round.
    while (take < out.size() && wire_.size() < kWireHighWater) {
        const char c = out[take++];
        // The console's own line ends as another board's (or a pty's) would
        // send them: CR LF becomes CR CR LF under ONLCR, or CR alone.
        std::string bytes(1, c);
        if (c == '\n' && opt_.line_ends == "crcrlf") bytes = "\r\n";
        else if (c == '\n' && opt_.line_ends == "cr") bytes = inject_prev_cr_ ? "" : "\r";
        wire_ += opt_.telnet ? telnet_escape(bytes) : bytes;
        if (c == '\n' && inject_prev_cr_) {
            // After each CR LF, runs of kInjectRun (4) NUL and/or 0xFF bytes are appended
            // unescaped.
            if (opt_.inject_nul) wire_.append(kInjectRun, '\0');
            if (opt_.inject_ff) wire_.append(kInjectRun, '\xFF');
        }
        inject_prev_cr_ = c == '\r';
    }
    if (take) {
        out.erase(0, take);
        moved = true;
    }
    // Each batch records the running byte total and its time: 100 bytes added, then 50 more at
    // time t, gives the entry (150, t).
    if (opt_.line_baud > 0 && wire_.size() > before) {
        wire_added_ += wire_.size() - before;
        wire_born_.emplace_back(wire_added_, now_us());
    }
    return moved;
}

// Ten bit-times per byte, so at 115200 one byte takes about 86.8 µs.
double Host::line_byte_us() const { return 10.0 * 1e6 / static_cast<double>(opt_.line_baud); }

void Host::line_deliver() {
    const int64_t now = now_us();
    std::string arrived;
    // Bytes are delivered, and recorded, only once their arrival time has passed.
    while (!line_in_.empty() && line_in_.front().first <= now) {
        arrived += line_in_.front().second;
        line_in_.pop_front();
    }
    if (arrived.empty()) return;
    rec_.bytes_in(arrived, now);
    if (opt_.telnet) deliver(telnet_unescape(telnet_in_, arrived));
    else deliver(arrived);
}

std::optional<int64_t> Host::line_wake_us() const {
    if (opt_.line_baud <= 0) return std::nullopt;
    std::optional<int64_t> wake;
    if (!line_in_.empty()) wake = line_in_.front().first;
    if (!wire_.empty()) {
        // Output with no due time yet wakes the loop now, so link_write can schedule it.
        const int64_t out = line_out_due_us_ >= 0 ? line_out_due_us_ : now_us();
        if (!wake || out < *wake) wake = out;
    }
    return wake;
}

void Host::link_write() {
    int fd = link_fd();
    if (fd < 0 || wire_.empty()) return;
    if (opt_.line_baud > 0) {
        // One byte at a time, each one byte-time after the line was free
        // and the byte was there to send; a late wake-up writes the bytes
        // whose time has come, no more.
        const auto bt = static_cast<int64_t>(std::ceil(line_byte_us()));
        const int64_t now = now_us();
        while (!wire_.empty()) {
            if (line_out_due_us_ < 0) {
                const uint64_t front = wire_added_ - wire_.size();
                while (!wire_born_.empty() && wire_born_.front().first <= front) wire_born_.pop_front();
                const int64_t born = wire_born_.empty() ? now : wire_born_.front().second;
                // With bt 1042, a byte born at 5000 on a line free since 4000 is due at 6042; the
                // next byte, already born, is due at 7084.
                line_out_due_us_ = std::max(born, line_out_free_us_) + bt;
            }
            if (line_out_due_us_ > now) return;
            ssize_t w = write(fd, wire_.data(), 1);
            if (w <= 0) {
                if (w < 0 && errno != EAGAIN && errno != EINTR) {
                    if (opt_.tcp) drop_client("write error");
                    else wire_.clear();
                }
                return;
            }
            rec_.bytes_out(std::string_view(wire_.data(), 1), now);
            wire_.erase(0, 1);
            // The next byte starts from this byte's due time, even if the write itself came late.
            line_out_free_us_ = line_out_due_us_;
            line_out_due_us_ = -1;
        }
        return;
    }
    size_t n = wire_.size();
    if (opt_.baud > 0) {
        const int64_t t = now_us();
        const double bps = opt_.baud / 10.0;
        // Token bucket: credit grows by baud/10 bytes per second, capped at max(1, 10 ms of
        // bytes). At 115200 the cap is 115.2, and 5 ms idle gives 57.6, so 57 bytes are written.
        pace_credit_ = std::min(pace_credit_ + (t - pace_last_us_) * bps / 1e6,
                                std::max(1.0, bps * kPaceBurstSeconds));
        pace_last_us_ = t;
        n = std::min(n, static_cast<size_t>(pace_credit_));
        if (n == 0) return;
    }
    ssize_t w = write(fd, wire_.data(), n);
    if (w > 0) {
        rec_.bytes_out(std::string_view(wire_.data(), static_cast<size_t>(w)), now_us());
        wire_.erase(0, static_cast<size_t>(w));
        // The fractional credit carries over to the next write.
        if (opt_.baud > 0) pace_credit_ -= static_cast<double>(w);
    } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
        if (opt_.tcp) drop_client("write error");
        else wire_.clear();
    }
}

void Host::pump_output() {
    // Produce output in slices so a flood never runs ahead of the link.
    output_waiting_ = true;
    // Up to 64 rounds of tick and collect; output_waiting_ stays true if the rounds ran out or the
    // wire filled, so run() keeps asking for POLLOUT.
    for (int i = 0; i < 64; ++i) {
        console_->tick(now_ms());
        start_xmodem_if_asked();
        if (!collect_output()) {
            output_waiting_ = false;
            break;
        }
        if (wire_.size() >= kWireHighWater) break;
    }
}

void Host::timers() {
    const int64_t now = now_ms();
    // The silent check runs first, so a hang-up timer firing in the same pass already sees a
    // silent board.
    if (silent_at_ >= 0 && now >= silent_at_) {
        silent_at_ = -1;
        silent_ = true;
        rec_.event("silent", now_us());
    }
    if (present_ && hangup_at_ >= 0 && now >= hangup_at_) {
        hangup_at_ = -1;
        hangup(opt_.reappear_ms, "timer", true);
    }
    if (!present_ && reappear_at_ >= 0 && now >= reappear_at_) {
        reappear_at_ = -1;
        std::string error;
        if (!appear(error)) {
            std::fprintf(stderr, "velk-boardsim: %s\n", error.c_str());
            quit_ = true;
        }
    }
    if (boot_.active() && now >= next_boot_poll_) {
        next_boot_poll_ = now + kBootloaderPollMs;
        if (boot_.poll()) {
            const Uf2Record& r = boot_.received().back();
            rec_.event("uf2 " + r.name + " " + std::to_string(r.size), now_us());
            // Once new firmware arrives, the board comes back after kRestartMs.
            reappear_at_ = now + kRestartMs;
        }
    }
    if (present_ && !opt_.tcp && family_->rp2040 && now >= next_speed_check_) {
        next_speed_check_ = now + kSpeedCheckMs;
        // On an RP2040 pty, the PC setting 1200 baud counts as a touch.
        if (pty_speed(pty_) == kTouchBaud) touch();
    }
    if (xmodem_active_) {
        // Ticking lets the relay time out a stalled transfer.
        relay_.tick(now);
        finish_xmodem_if_done();
    }
}

int Host::run() {
    std::vector<pollfd> pfds;
    while (!quit_) {
        timers();
        if (opt_.line_baud > 0) line_deliver();
        pump_output();
        link_write();
        // timers() sets quit_ when a reappearance fails.
        if (quit_) break;

        pfds.clear();
        pfds.push_back({g_signal_pipe[0], POLLIN, 0});
        const int lfd = link_fd();
        if (lfd >= 0) {
            short ev = POLLIN;
            // Wake as soon as the link can take more, also while the console
            // still holds output that did not fit on the wire yet.
            if ((!wire_.empty() || output_waiting_) && opt_.baud == 0 && opt_.line_baud == 0) ev |= POLLOUT;
            pfds.push_back({lfd, ev, 0});
        }
        if (opt_.tcp && present_ && listen_fd_ >= 0) pfds.push_back({listen_fd_, POLLIN, 0});
        if (relay_.read_fd() >= 0) pfds.push_back({relay_.read_fd(), POLLIN, 0});
        if (relay_.write_fd() >= 0) pfds.push_back({relay_.write_fd(), POLLOUT, 0});
        for (auto [fd, wants_write] : ctl_.fds())
            pfds.push_back({fd, static_cast<short>(POLLIN | (wants_write ? POLLOUT : 0)), 0});

        const int64_t now = now_ms();
        int64_t wake = now + kMaxPollMs;
        auto sooner = [&](std::optional<int64_t> t) {
            if (t && *t < wake) wake = *t;
        };
        sooner(console_->deadline());
        sooner(relay_.deadline());
        if (hangup_at_ >= 0) sooner(hangup_at_);
        if (silent_at_ >= 0) sooner(silent_at_);
        if (reappear_at_ >= 0) sooner(reappear_at_);
        // Exit when the board is gone, not in the bootloader, not due back, and no control socket
        // could revive it.
        if (!present_ && !boot_.active() && reappear_at_ < 0 && !ctl_.is_open()) break;
        if (opt_.baud > 0 && !wire_.empty() && lfd >= 0) {
            const double bps = opt_.baud / 10.0;
            // Sleeps until the credit reaches one byte: 0.4 credit at 9600 baud (960 B/s) waits
            // 0.6/960 s ≈ 0.63 ms, rounded up to 1 ms.
            const double wait_s = std::max(0.0, (1.0 - pace_credit_) / bps);
            sooner(now + static_cast<int64_t>(std::ceil(wait_s * 1000)));
        }
        int64_t timeout_us = std::max<int64_t>(0, wake - now) * 1000;
        // The paced line wakes to the microsecond: a byte-time is far below 1 ms.
        if (const auto line = line_wake_us(); line && lfd >= 0)
            timeout_us = std::min(timeout_us, std::max<int64_t>(0, *line - now_us()));
        const timespec ts{static_cast<time_t>(timeout_us / 1000000), static_cast<long>(timeout_us % 1000000) * 1000};
        int r = ppoll(pfds.data(), pfds.size(), &ts, nullptr);
        if (r < 0) {
            if (errno == EINTR) continue;
            std::perror("velk-boardsim: poll");
            return 1;
        }
        for (const pollfd& p : pfds) {
            if (!p.revents) continue;
            if (p.fd == g_signal_pipe[0]) {
                char b[16];
                while (read(g_signal_pipe[0], b, sizeof b) > 0) {
                }
                quit_ = true;
            } else if (p.fd == lfd && lfd == link_fd()) {
                if (p.revents & POLLIN) link_read();
                else if (opt_.tcp && (p.revents & (POLLHUP | POLLERR))) drop_client("hangup");
                // link_read may have dropped the client, so the link is checked again before
                // writing.
                if ((p.revents & POLLOUT) && link_fd() >= 0) link_write();
            } else if (p.fd == listen_fd_ && present_) {
                accept_client();
            } else if (p.fd == relay_.read_fd()) {
                relay_.on_readable(now_ms());
            } else if (p.fd == relay_.write_fd()) {
                relay_.on_writable();
            } else {
                // Any other descriptor belongs to the control server, whose command lines are
                // answered by control_command.
                ctl_.on_event(p.fd, p.revents,
                              [this](const std::string& line) { return control_command(line); });
            }
        }
    }
    // Clean shutdown: no stray link, socket or child left behind.
    relay_.abort();
    boot_.leave();
    if (present_) {
        if (!opt_.tcp) symlink_remove(opt_.pty_link);
        pty_close(pty_);
        if (client_fd_ >= 0) close(client_fd_);
        if (listen_fd_ >= 0) close(listen_fd_);
    }
    ctl_.close_all();
    return 0;
}

}  // namespace boardsim
