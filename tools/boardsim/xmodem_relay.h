// Runs an XMODEM transfer of the board by relaying it to lrzsz: `rx` when
// the board receives (checksum mode, started by NAK), `sx` when it sends.
// lrzsz only accepts relative names of files that do not exist yet, so each
// transfer runs in a fresh temporary folder, always under a time-out.
// Faults asked for by tests act on the bytes between lrzsz and the PC.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace boardsim {

constexpr int64_t kDefaultXmodemTimeoutMs = 120000;
constexpr int64_t kXmodemKillGraceMs = 1000;
// A gap this long inside a packet means the sender starts over.
constexpr int64_t kXmodemResyncGapMs = 1000;
// The board's receiver repeats its NAK every 2 s, 32 times, before it gives up.
constexpr int64_t kXmodemNakIntervalMs = 2000;
constexpr int kXmodemNakTries = 32;
// The board's sender gives up quietly when its EOT is never acknowledged.
constexpr int64_t kXmodemEotGiveUpMs = 3000;

// Wire faults of the transfers, as real links and boards show them.
struct XmodemFaults {
    int block = 0;             // the Nth packet of a transfer on the wire (resends count); 0 none
    int byte = 0;              // its byte: 0 SOH, 1 number, 2 complement, 3.. data, then the checksum
    bool corrupt = false;      // that byte arrives inverted instead of not at all
    int eot_after = 0;         // XMODEM SEND ends with EOT after this many blocks; 0 never early
    int64_t ack_delay_ms = 0;  // XMODEM RECEIVE stores each block this long before it answers
    std::string refuse;        // XMODEM answers "Error : " + this and never starts ("" none)
    // XMODEM RECEIVE stores this many blocks, then the write of the next one
    // fails: "Error : Disk full" and back to the prompt, no CAN (0 none).
    int write_fail_after = 0;
};
// "drop N:K", "corrupt N:K", "eot-after N", "ack-delay MS", "refuse TEXT", "write-fail N"
// joined by ", " ("none" when there are none).
std::string xmodem_faults_text(const XmodemFaults& f);

struct XmodemOutcome {
    bool ok = false;
    std::string data;   // the file received (board receiving)
    std::string error;  // board message when !ok
};

class XmodemRelay {
public:
    XmodemRelay() = default;
    XmodemRelay(const XmodemRelay&) = delete;
    XmodemRelay& operator=(const XmodemRelay&) = delete;
    ~XmodemRelay();

    // board_sends: the board runs XMODEM SEND with data; else XMODEM RECEIVE.
    bool start(bool board_sends, const std::string& data, int64_t now_ms, int64_t timeout_ms,
               std::string& error);
    bool active() const { return pid_ > 0 || from_child_ >= 0; }
    // Faults for this transfer and the next ones (the packet count starts
    // again with each transfer).
    void set_faults(const XmodemFaults& faults) { faults_ = faults; }
    // Bytes dropped or changed by the faults since the program started.
    int64_t damaged() const { return damaged_; }

    // Bytes from the PC towards lrzsz.
    void from_pc(std::string_view bytes, int64_t now_ms);
    // What the PC sent after a failed write ended the transfer: the board
    // reads it at its prompt.
    std::string take_leftover();
    // Bytes lrzsz produced for the PC.
    std::string take_for_pc();

    int read_fd() const { return from_child_; }
    int write_fd() const { return to_child_.empty() ? -1 : to_child_fd_; }
    void on_readable(int64_t now_ms);
    void on_writable();
    void tick(int64_t now_ms);
    std::optional<int64_t> deadline() const;

    // Ends the transfer at once (the PC went away).
    void abort();
    std::optional<XmodemOutcome> take_outcome();

private:
    void finish(int64_t now_ms);
    void watch_sender(std::string_view bytes);
    // The fault of faults_ applied to one direction's packets.
    std::string tap(std::string_view bytes, bool crc);
    void release_held(int64_t now_ms);
    // rx's answers, held the way a board that stores each block answers.
    void hold_answers(std::string_view got, int64_t now_ms);
    void cleanup_dir();
    void close_fds();
    // The board's write failed: the transfer ends here, lrzsz is stopped.
    void fail_write(int64_t now_ms);

    bool board_sends_ = false;
    pid_t pid_ = -1;
    int exit_status_ = -1;
    int to_child_fd_ = -1;
    int from_child_ = -1;
    std::string to_child_;
    std::string for_pc_;
    std::string dir_;
    int64_t deadline_ms_ = 0;
    int64_t kill_at_ms_ = 0;
    bool timed_out_ = false;
    bool pc_spoke_ = false;
    int64_t next_nak_ms_ = 0;
    int naks_sent_ = 0;
    bool started_ = false;  // the sender's first packet header came
    // Framing of what sx sends, to see its EOT.
    bool crc_mode_ = false;
    bool pc_first_seen_ = false;
    int sx_packet_left_ = 0;
    int64_t eot_sent_ms_ = -1;
    int64_t last_read_ms_ = 0;  // time of the last tick, for bytes read between ticks
    bool quiet_end_ = false;
    bool gave_up_ = false;
    // Guard that keeps 1K blocks from the board's receiver.
    int64_t last_pc_ms_ = 0;
    int packet_left_ = 0;
    int packet_number_ = 0;  // block number of the packet under way
    int stored_ = 0;         // blocks the board took in this transfer
    std::string leftover_;
    int swallow_left_ = 0;
    XmodemFaults faults_;
    int tap_left_ = 0;     // bytes of the packet under way still to come
    int tap_at_ = 0;       // index of the next byte in it
    int tap_packets_ = 0;  // packets seen in this transfer
    int64_t damaged_ = 0;
    std::deque<std::pair<int64_t, std::string>> held_;  // delayed answers, by release time
    // The board's receiver stores each block it takes (a repeated copy too)
    // and closes the file at EOT before it answers, one packet after
    // another: its answers go in order, an ACK no sooner than the store time
    // after its packet came.
    struct PacketIn {
        int64_t at_ms;
        int number;  // -1 EOT
    };
    std::deque<PacketIn> answer_owed_;
    int64_t last_release_ms_ = 0;
    std::optional<XmodemOutcome> outcome_;
};

}  // namespace boardsim
