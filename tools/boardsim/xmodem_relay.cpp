/*
 * Runs an XMODEM transfer for the simulated board by starting lrzsz's sx (board sends) or rx
 * (board receives) as a child in a fresh temporary folder. PC bytes go to the child's stdin
 * through to_child_, and its stdout comes back through for_pc_. On the way it can damage one byte
 * of a chosen packet, cut the file short, delay the receiver's ACKs, or fail the write after a
 * number of blocks. The caller feeds from_pc, calls on_readable and on_writable when the pipes are
 * ready, and calls tick by deadline(). It collects bytes with take_for_pc and, once finish or
 * abort has set it, the result with take_outcome.
 */
#include "tools/boardsim/xmodem_relay.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace boardsim {

namespace {

constexpr char kSoh = 0x01;
constexpr char kStx = 0x02;
constexpr char kNak = 0x15;
constexpr char kCan = 0x18;
constexpr char kEot = 0x04;
// Counted after the SOH: 1 block number + 1 complement + 128 data + 1 checksum = 131; tap and
// watch_sender add the second CRC byte themselves.
constexpr int kSohPacketRest = 131;   // block number, complement, 128 data, checksum
constexpr int kStxPacketRest = 1027;  // the same with 1024 data bytes
constexpr size_t kBlockSize = 128;
constexpr const char* kTransferName = "xfer.bin";
// rx sends its NAK every 2 s, as the board's receiver does.
constexpr int64_t kRxTimeoutTenths = 20;
constexpr char kAck = 0x06;
constexpr size_t kReadChunk = 4096;

// Non-blocking, so the read and write loops stop at EAGAIN instead of stalling the caller;
// close-on-exec, so a later child does not hold the pipe open.
void set_nonblock_cloexec(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace

// Example: corrupt of block 3 byte 5 with eot_after 2 gives "corrupt 3:5, eot-after 2"; with
// nothing set the text is "none".
std::string xmodem_faults_text(const XmodemFaults& f) {
    std::string out;
    auto add = [&](const std::string& item) { out += (out.empty() ? "" : ", ") + item; };
    if (f.block > 0)
        add(std::string(f.corrupt ? "corrupt " : "drop ") + std::to_string(f.block) + ":" + std::to_string(f.byte));
    if (f.eot_after > 0) add("eot-after " + std::to_string(f.eot_after));
    if (f.ack_delay_ms > 0) add("ack-delay " + std::to_string(f.ack_delay_ms));
    if (!f.refuse.empty()) add("refuse " + f.refuse);
    if (f.write_fail_after > 0) add("write-fail " + std::to_string(f.write_fail_after));
    return out.empty() ? "none" : out;
}

XmodemRelay::~XmodemRelay() {
    abort();
    cleanup_dir();
}

// A running transfer is killed first, and the outcome abort may set for it is cleared by the reset
// below, so it is not reported for this transfer. Each failure path below removes what was already
// made.
bool XmodemRelay::start(bool board_sends, const std::string& data, int64_t now_ms,
                        int64_t timeout_ms, std::string& error) {
    abort();
    cleanup_dir();
    outcome_.reset();
    board_sends_ = board_sends;
    timed_out_ = false;
    pc_spoke_ = false;
    gave_up_ = false;
    started_ = false;
    crc_mode_ = pc_first_seen_ = quiet_end_ = false;
    sx_packet_left_ = 0;
    eot_sent_ms_ = -1;
    naks_sent_ = 1;  // rx sends the first one itself
    next_nak_ms_ = now_ms + kXmodemNakIntervalMs;
    packet_left_ = swallow_left_ = 0;
    packet_number_ = stored_ = 0;
    leftover_.clear();
    last_pc_ms_ = now_ms;
    tap_left_ = tap_at_ = tap_packets_ = 0;
    held_.clear();
    answer_owed_.clear();
    last_release_ms_ = 0;
    to_child_.clear();
    for_pc_.clear();
    exit_status_ = -1;

    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/boardsim-xmodem-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        error = std::string("temporary folder: ") + std::strerror(errno);
        return false;
    }
    dir_ = buf.data();

    if (board_sends) {
        // The board pads its last block with zero bytes; handing sx a file
        // already padded that way puts the board's bytes on the wire.
        std::string padded = data;
        // Example: eot_after 2 with 1000 bytes keeps 256, so sx sends two blocks and then EOT; 300
        // bytes get 84 zeros, making 384, three full blocks.
        if (faults_.eot_after > 0 && padded.size() > faults_.eot_after * kBlockSize)
            padded.resize(faults_.eot_after * kBlockSize);
        if (padded.size() % kBlockSize) padded.append(kBlockSize - padded.size() % kBlockSize, '\0');
        std::ofstream f(dir_ + "/" + kTransferName, std::ios::binary);
        f.write(padded.data(), static_cast<std::streamsize>(padded.size()));
        if (!f) {
            error = "cannot write the transfer file";
            cleanup_dir();
            return false;
        }
    }

    int in_pipe[2], out_pipe[2];
    if (pipe(in_pipe) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        cleanup_dir();
        return false;
    }
    if (pipe(out_pipe) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        close(in_pipe[0]);
        close(in_pipe[1]);
        cleanup_dir();
        return false;
    }
    pid_t pid = fork();
    if (pid < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) close(fd);
        cleanup_dir();
        return false;
    }
    if (pid == 0) {
        // The folder becomes the working directory, so sx and rx use xfer.bin there; exit codes
        // 126 and 127 mark a failed chdir or exec, which finish counts as a failed transfer.
        if (chdir(dir_.c_str()) != 0) _exit(126);
        dup2(in_pipe[0], STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, STDERR_FILENO);
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], devnull})
            if (fd > STDERR_FILENO) close(fd);
        // An ignored SIGPIPE survives exec, so the default is restored for the child.
        signal(SIGPIPE, SIG_DFL);
        if (board_sends) {
            execlp("sx", "sx", "-q", kTransferName, static_cast<char*>(nullptr));
        } else {
            // While the board stores a block it reads nothing: rx must not
            // time out meanwhile (a board NAKs a broken packet only).
            const std::string tenths = std::to_string(kRxTimeoutTenths + faults_.ack_delay_ms / 100);
            execlp("rx", "rx", "-q", "-X", "-t", tenths.c_str(), kTransferName, static_cast<char*>(nullptr));
        }
        _exit(127);
    }
    // The parent drops the child's ends so that read sees end of file once the child exits.
    close(in_pipe[0]);
    close(out_pipe[1]);
    to_child_fd_ = in_pipe[1];
    from_child_ = out_pipe[0];
    set_nonblock_cloexec(to_child_fd_);
    set_nonblock_cloexec(from_child_);
    pid_ = pid;
    deadline_ms_ = now_ms + timeout_ms;
    return true;
}

// Follows the packet framing on its own: a SOH or STX outside a packet starts one, tap_packets_
// counts packets from 1, and tap_at_ indexes bytes with the SOH at 0. Example: block 2 byte 3 hits
// the first data byte of the second packet, which is dropped or has its bits inverted.
std::string XmodemRelay::tap(std::string_view bytes, bool crc) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        if (tap_left_ == 0 && (c == kSoh || c == kStx)) {
            ++tap_packets_;
            tap_at_ = 0;
            // The first +1 covers the SOH or STX itself, so a checksum-mode SOH packet spans 132
            // bytes.
            tap_left_ = (c == kSoh ? kSohPacketRest : kStxPacketRest) + 1 + (crc ? 1 : 0);
        }
        if (tap_left_ > 0) {
            const bool hit = faults_.block == tap_packets_ && faults_.byte == tap_at_;
            ++tap_at_;
            --tap_left_;
            damaged_ += hit ? 1 : 0;
            if (hit && !faults_.corrupt) continue;
            if (hit) c = static_cast<char>(~c);
        }
        out += c;
    }
    return out;
}

void XmodemRelay::from_pc(std::string_view raw, int64_t now_ms) {
    if (!active()) return;
    if (!raw.empty()) pc_spoke_ = true;
    // The PC's packets to the board's receiver (checksum mode).
    const std::string tapped = board_sends_ || faults_.block == 0 ? std::string(raw) : tap(raw, false);
    const std::string_view bytes = tapped;
    // A pause of kXmodemResyncGapMs forgets a half-counted packet, so one lost byte does not shift
    // the framing for the rest of the transfer.
    if (now_ms - last_pc_ms_ >= kXmodemResyncGapMs) packet_left_ = swallow_left_ = 0;
    last_pc_ms_ = now_ms;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (board_sends_) {
            // The PC's first byte picks the mode: 'C' asks for CRC, and anything else leaves
            // checksum mode, which sets the packet length watch_sender and tap expect.
            if (!pc_first_seen_) {
                pc_first_seen_ = true;
                crc_mode_ = c == 'C';
            }
            to_child_ += c;
            continue;
        }
        // The board's receiver takes 128-byte blocks only: a 1K block never
        // reaches rx, which then times out and NAKs as the board would.
        if (swallow_left_ > 0) {
            --swallow_left_;
            continue;
        }
        if (packet_left_ > 0) {
            // The byte right after SOH is the block number; with an ack delay, each packet is
            // recorded with its arrival time so that its answer can be held back.
            if (packet_left_ == kSohPacketRest) packet_number_ = static_cast<unsigned char>(c);
            if (packet_left_ == kSohPacketRest && faults_.ack_delay_ms > 0) answer_owed_.push_back({now_ms, static_cast<unsigned char>(c)});
            // Only a block numbered one past those stored counts, compared modulo 256, so a
            // repeated block does not. Example: write_fail_after 2 stores blocks 1 and 2, and the
            // checksum byte of block 3 triggers the failure; the bytes after it wait for
            // take_leftover.
            if (packet_left_ == 1 && faults_.write_fail_after > 0 && packet_number_ == ((stored_ + 1) & 0xFF)) {
                // A new block is complete: the board writes it.
                if (stored_ == faults_.write_fail_after) {
                    leftover_.assign(bytes.substr(i + 1));
                    fail_write(now_ms);
                    return;
                }
                ++stored_;
            }
            --packet_left_;
            to_child_ += c;
            continue;
        }
        if (c == kStx) {
            started_ = true;
            swallow_left_ = kStxPacketRest;
            continue;
        }
        if (c == kSoh) {
            started_ = true;
            packet_left_ = kSohPacketRest;
        }
        // started_ ends the relay's own NAKs in tick; an EOT also owes an answer and is recorded
        // with block number -1.
        if (c == kCan || c == kEot) started_ = true;
        if (c == kEot && faults_.ack_delay_ms > 0) answer_owed_.push_back({now_ms, -1});
        to_child_ += c;
    }
    on_writable();
}

// rx is killed and reaped at once, so none of its answers reaches the PC; the outcome carries
// "Disk full" and the partial file is removed with the folder.
void XmodemRelay::fail_write(int64_t) {
    // MMBasic's error handling leaves the receive loop at once: no answer to
    // the block, no CAN, the file is not kept.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    close_fds();
    held_.clear();
    answer_owed_.clear();
    XmodemOutcome o;
    o.error = "Disk full";
    outcome_ = o;
    cleanup_dir();
}

std::string XmodemRelay::take_leftover() {
    std::string r;
    r.swap(leftover_);
    return r;
}

std::string XmodemRelay::take_for_pc() {
    std::string r;
    r.swap(for_pc_);
    return r;
}

// Reads until the pipe is empty. sx output is watched for EOT and tapped. rx answers are held when
// an ack delay applies or earlier answers still wait, and otherwise pass straight on. End of file
// or a hard error closes the pipe, which tick needs before it finishes.
void XmodemRelay::on_readable(int64_t now_ms) {
    if (from_child_ < 0) return;
    char buf[kReadChunk];
    for (;;) {
        ssize_t n = read(from_child_, buf, sizeof buf);
        if (n > 0) {
            const std::string_view got(buf, static_cast<size_t>(n));
            if (board_sends_) {
                watch_sender(got);
                for_pc_ += faults_.block > 0 ? tap(got, crc_mode_) : std::string(got);
            } else if (faults_.ack_delay_ms > 0 || !held_.empty()) {
                hold_answers(got, now_ms);
            } else {
                for_pc_.append(got);
            }
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            close(from_child_);
            from_child_ = -1;
        }
        return;
    }
}

// Skips packet bodies, so a 0x04 among the data is not taken for EOT; the first real EOT is
// stamped with last_read_ms_, the time of the latest tick, since no time is passed in here.
void XmodemRelay::watch_sender(std::string_view bytes) {
    for (char c : bytes) {
        if (sx_packet_left_ > 0) {
            --sx_packet_left_;
        } else if (c == kSoh) {
            sx_packet_left_ = crc_mode_ ? kSohPacketRest + 1 : kSohPacketRest;
        } else if (c == kEot && eot_sent_ms_ < 0) {
            eot_sent_ms_ = last_read_ms_;
        }
    }
}

// A write error other than EAGAIN or EINTR, or a zero-byte write, closes the pipe; later bytes are
// then discarded at the top.
void XmodemRelay::on_writable() {
    if (to_child_fd_ < 0) {
        to_child_.clear();
        return;
    }
    while (!to_child_.empty()) {
        ssize_t n = write(to_child_fd_, to_child_.data(), to_child_.size());
        if (n > 0) {
            to_child_.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        // lrzsz has gone; what is left has no reader.
        to_child_.clear();
        close(to_child_fd_);
        to_child_fd_ = -1;
        return;
    }
}

// Each rx byte gets a release time no earlier than the previous one, so answers keep their order.
// Example: a packet that arrives at 1000 ms with a 500 ms ack delay has its ACK held until 1500
// ms. A NAK goes out at once unless an earlier answer is still held. Bytes with equal release
// times share one held_ entry.
void XmodemRelay::hold_answers(std::string_view got, int64_t now_ms) {
    for (char c : got) {
        // A board waiting for the next packet stays silent; rx NAKs its own
        // time-outs, which answer no packet.
        if (c == kNak && answer_owed_.empty() && started_) continue;
        int64_t release = std::max(last_release_ms_, now_ms);
        if ((c == kAck || c == kNak) && !answer_owed_.empty()) {
            const PacketIn p = answer_owed_.front();
            answer_owed_.pop_front();
            // What the board took (a repeated copy too, and the EOT that
            // closes the file) is written first.
            if (c == kAck) release = std::max(release, p.at_ms + faults_.ack_delay_ms);
        }
        last_release_ms_ = release;
        if (!held_.empty() && held_.back().first == release) held_.back().second += c;
        else held_.emplace_back(release, std::string(1, c));
    }
}

void XmodemRelay::release_held(int64_t now_ms) {
    while (!held_.empty() && held_.front().first <= now_ms) {
        for_pc_ += held_.front().second;
        held_.pop_front();
    }
}

// Held answers are released before anything else. finish runs only once the child is reaped, its
// output drained and every held answer released.
void XmodemRelay::tick(int64_t now_ms) {
    release_held(now_ms);
    // rx waits 13 s before its second NAK; the board asks every 2 s.
    if (!board_sends_ && !started_ && pid_ > 0 && !gave_up_ && now_ms >= next_nak_ms_) {
        // After kXmodemNakTries NAKs, the receiver cancels with three CANs and marks the transfer
        // timed out; rx gets SIGTERM, and SIGKILL follows after kXmodemKillGraceMs.
        if (naks_sent_ >= kXmodemNakTries) {
            for_pc_ += std::string(3, kCan);
            gave_up_ = true;
            timed_out_ = true;
            kill(pid_, SIGTERM);
            kill_at_ms_ = now_ms + kXmodemKillGraceMs;
        } else {
            for_pc_ += kNak;
            ++naks_sent_;
            next_nak_ms_ = now_ms + kXmodemNakIntervalMs;
        }
    }
    last_read_ms_ = now_ms;
    // Once sx's EOT stays unanswered for kXmodemEotGiveUpMs, quiet_end_ lets finish report success
    // although sx is terminated.
    if (board_sends_ && pid_ > 0 && eot_sent_ms_ >= 0 && !timed_out_ &&
        now_ms - eot_sent_ms_ >= kXmodemEotGiveUpMs) {
        // Every block was taken; only the EOT went unanswered.
        quiet_end_ = true;
        timed_out_ = true;
        kill(pid_, SIGTERM);
        kill_at_ms_ = now_ms + kXmodemKillGraceMs;
    }
    if (pid_ > 0) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // A child ended by a signal gets -1, which finish counts as a failure unless
            // quiet_end_ is set.
            exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            pid_ = -1;
        } else if (!timed_out_ && now_ms >= deadline_ms_) {
            timed_out_ = true;
            kill(pid_, SIGTERM);
            kill_at_ms_ = now_ms + kXmodemKillGraceMs;
        } else if (timed_out_ && now_ms >= kill_at_ms_) {
            // SIGKILL is repeated every grace period until waitpid reaps the child.
            kill(pid_, SIGKILL);
            kill_at_ms_ = now_ms + kXmodemKillGraceMs;
        }
    }
    if (pid_ < 0 && from_child_ >= 0) on_readable(now_ms);  // drain what the child left
    // The last answer goes out before the board's prompt.
    if (pid_ < 0 && from_child_ < 0 && held_.empty() && !outcome_ && !dir_.empty()) finish(now_ms);
}

// Gives the earliest time tick must run. This is the first held release and, while the child
// lives, the earliest of the kill or overall deadline, the EOT give-up and the next NAK. It is
// nullopt when no child runs and nothing is held.
std::optional<int64_t> XmodemRelay::deadline() const {
    std::optional<int64_t> held;
    if (!held_.empty()) held = held_.front().first;
    if (pid_ <= 0) return held;
    int64_t d = timed_out_ ? kill_at_ms_ : deadline_ms_;
    if (held && *held < d) d = *held;
    if (board_sends_ && eot_sent_ms_ >= 0 && !timed_out_ && eot_sent_ms_ + kXmodemEotGiveUpMs < d)
        d = eot_sent_ms_ + kXmodemEotGiveUpMs;
    if (!board_sends_ && !started_ && !gave_up_ && next_nak_ms_ < d) d = next_nak_ms_;
    return d;
}

void XmodemRelay::finish(int64_t) {
    XmodemOutcome o;
    // When the board received, the file rx wrote becomes the data, and a missing file fails the
    // transfer; the error text tells whether the PC sent anything at all.
    o.ok = (exit_status_ == 0 && !timed_out_) || quiet_end_;
    if (!board_sends_ && o.ok) {
        std::ifstream f(dir_ + "/" + kTransferName, std::ios::binary);
        if (f) {
            o.data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        } else {
            o.ok = false;
        }
    }
    if (!o.ok) o.error = pc_spoke_ ? "Transfer failed" : "Remote did not respond";
    close_fds();
    cleanup_dir();
    outcome_ = std::move(o);
}

void XmodemRelay::abort() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        exit_status_ = -1;
        timed_out_ = true;
    }
    close_fds();
    held_.clear();
    // Only a transfer with a folder and no outcome yet gets "Transfer failed", so an abort after
    // finish keeps the real outcome.
    if (!dir_.empty() && !outcome_) {
        XmodemOutcome o;
        o.error = "Transfer failed";
        outcome_ = o;
    }
    cleanup_dir();
}

// Hands the outcome out once; later calls give nullopt until another transfer ends.
std::optional<XmodemOutcome> XmodemRelay::take_outcome() {
    auto o = std::move(outcome_);
    outcome_.reset();
    return o;
}

void XmodemRelay::close_fds() {
    if (to_child_fd_ >= 0) close(to_child_fd_);
    if (from_child_ >= 0) close(from_child_);
    to_child_fd_ = from_child_ = -1;
    to_child_.clear();
}

void XmodemRelay::cleanup_dir() {
    if (dir_.empty()) return;
    // Only our own folder, holding only what lrzsz wrote into it.
    if (DIR* d = opendir(dir_.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") unlink((dir_ + "/" + n).c_str());
        }
        closedir(d);
    }
    rmdir(dir_.c_str());
    dir_.clear();
}

}  // namespace boardsim
