// The simulator's event loop: owns the link (pty or TCP), feeds the console,
// runs XMODEM relays, paces and records output, and answers the control
// socket. Single-threaded around poll().
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "tools/boardsim/bootloader.h"
#include "tools/boardsim/console.h"
#include "tools/boardsim/control.h"
#include "tools/boardsim/link.h"
#include "tools/boardsim/options.h"
#include "tools/boardsim/recorder.h"
#include "tools/boardsim/telnet.h"
#include "tools/boardsim/xmodem_relay.h"

namespace boardsim {

constexpr int64_t kRestartMs = 500;         // board restart after a reset or new firmware
constexpr int64_t kSpeedCheckMs = 50;       // how often the pty's speed is looked at
constexpr int64_t kMaxPollMs = 100;
constexpr size_t kWireHighWater = 8192;
constexpr size_t kLinkReadChunk = 4096;
constexpr int kInjectRun = 4;
constexpr long kTouchBaud = 1200;

class Host {
public:
    explicit Host(Options opt);
    // Sets up the control socket, record file and files; false with a message.
    bool init(std::string& error);
    // Runs until SIGTERM/SIGINT, `quit`, or a hang-up with nothing to come back for.
    int run();

    // One control command line -> one line of JSON (host_control.cpp).
    std::string control_command(const std::string& line);

private:
    int64_t now_ms() const;
    int64_t now_us() const;
    int link_fd() const;

    bool appear(std::string& error);
    // reappear_ms < 0: stay away (and exit when nothing can bring the board back).
    void hangup(int64_t reappear_ms, const char* why, bool may_exit);
    void touch();
    void accept_client();
    void drop_client(const char* why);
    void link_read();
    void link_write();
    // --line-baud: one byte-time in microseconds; the PC's bytes that have
    // arrived go to the board; when the line next has something to do.
    double line_byte_us() const;
    void line_deliver();
    std::optional<int64_t> line_wake_us() const;
    void deliver(std::string_view bytes);
    void start_xmodem_if_asked();
    void finish_xmodem_if_done();
    bool collect_output();
    void pump_output();
    void timers();
    void load_files_dir();

    Options opt_;
    const Family* family_;
    std::unique_ptr<Console> console_;
    Recorder rec_;
    XmodemRelay relay_;
    Bootloader boot_;
    ControlServer ctl_;

    PtyLink pty_;
    int listen_fd_ = -1;
    int client_fd_ = -1;
    int tcp_port_ = 0;
    bool present_ = false;
    int64_t reappear_at_ = -1;
    int64_t hangup_at_ = -1;
    int64_t silent_at_ = -1;  // the board stops answering then
    bool silent_ = false;
    int64_t next_speed_check_ = 0;
    int64_t next_boot_poll_ = 0;

    std::string wire_;  // bytes ready for the link, already escaped
    TelnetInput telnet_in_;
    bool inject_prev_cr_ = false;
    double pace_credit_ = 0;
    // The console had more to say than the wire took this round.
    bool output_waiting_ = false;
    int64_t pace_last_us_ = 0;
    // The byte-paced line (--line-baud): when each direction is free again,
    // when the front byte of wire_ arrives (-1: not on its way yet), and the
    // PC's bytes on their way to the board with their arrival times.
    int64_t line_out_free_us_ = 0;
    int64_t line_out_due_us_ = -1;
    int64_t line_in_free_us_ = 0;
    std::deque<std::pair<int64_t, char>> line_in_;
    // When the board's bytes were ready for the line (no byte leaves
    // before it exists): the bytes ever put in wire_, and per batch the
    // count after it and its time. The front byte of wire_ is byte number
    // wire_added_ - wire_.size().
    uint64_t wire_added_ = 0;
    std::deque<std::pair<uint64_t, int64_t>> wire_born_;
    bool xmodem_active_ = false;
    bool xmodem_skip_lf_ = false;

    int64_t start_ns_ = 0;
    bool quit_ = false;
};

}  // namespace boardsim
