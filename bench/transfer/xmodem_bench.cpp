// XMODEM of a 32 KiB file against velk-boardsim on a line paced byte by
// byte both ways like a 115200-baud UART (--line-baud), with the board's
// side run by lrzsz: the PC's side is either our sender or receiver or
// lrzsz's own (sx to the board's XMODEM RECEIVE, rx from its XMODEM SEND)
// on the same line, turns alternated, every file checked. Printed first:
// our median time, what a user waits for; beside it lrzsz's median, the
// wire limit (the packets at 11520 bytes a second) and our share of
// lrzsz's speed (above 1: faster than lrzsz).
#include <benchmark/benchmark.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "link/link.h"
#include "platform/save_file.h"
#include "platform/serial_port.h"
#include "sim_harness.h"
#include "transfer/xmodem.h"

namespace {

constexpr size_t kSize = 32 * 1024;
constexpr double kBytesPerSecond = 115200.0 / 10.0;
constexpr int kPeerTimeoutMs = 60000;
constexpr int kRounds = 5;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string Data() {
    std::string s(kSize, '\0');
    for (size_t i = 0; i < kSize; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return s;
}

double Seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

struct OurLink {
    Link link;
    explicit OurLink(const std::string& name) {
        SerialPort port;
        serial_open(port, QString::fromStdString(name), 115200);
        LinkInit(link, 16384);
        LinkInstallTransport(link, LinkSlotSerial, MakeSerialTransport(port));
    }
    ~OurLink() { LinkCloseTransports(link); }
};

// The board on its paced line; lrzsz's turns use our link's descriptor, so
// both sides of the PC talk to the board through the same port.
struct PacedBoard {
    simtest::TempDir dir;
    simtest::SimProcess sim{{"--family", "picomite", "--line-baud", "115200", "--control", dir.path + "/ctl"}};
    simtest::Control control{dir.path + "/ctl"};
    OurLink our{sim.first_line()};
    int fd() { return LinkReadDescriptor(our.link); }
};

// Sends a board command and waits for its echo, then gives the board the
// worker's pause to start its side; a download drops what came meanwhile
// (an upload keeps it: the receiver's first NAK may be there).
bool StartBoardCommand(Link& link, const std::string& command, bool drop) {
    const std::string line = command + "\r";
    WriteToDevice(link, line.data(), static_cast<int>(line.size()));
    std::string seen;
    std::vector<char> buf(4096);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.find(command + "\r\n") == std::string::npos) {
        if (std::chrono::steady_clock::now() > until) return false;
        WaitForDeviceInput(link, 100);
        const int n = ReadFromDevice(link, buf.data(), static_cast<int>(buf.size()));
        if (n > 0) seen.append(buf.data(), n);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    while (drop && ReadFromDevice(link, buf.data(), static_cast<int>(buf.size())) > 0) {}
    return true;
}

// Waits for the board to leave XMODEM: it stores what it received before
// it takes commands again, so only then does it hold the file.
bool WaitForBoardStored(simtest::Control& control) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (simtest::json_text(control.call("state"), "mode") == "xmodem") {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Until the board has said something (its receiver's first NAK), without
// taking it off the line.
bool WaitForFirstByte(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 30000) == 1;
}

// One upload, ours or sx's, timed from the board's first NAK to the
// sender's end (ours reads on to the board's prompt, sx stops at the EOT's
// ACK); -1 unless the board then holds the file.
double Upload(PacedBoard& board, const std::string& data, bool ours) {
    if (!StartBoardCommand(board.our.link, "XMODEM RECEIVE \"UP.BIN\"", false)) return -1;
    if (!WaitForFirstByte(board.fd())) return -1;
    double seconds = -1;
    if (ours) {
        xmodem::Sender sender(QByteArray::fromStdString(data), {.baud = 115200}, 0);
        const auto t0 = std::chrono::steady_clock::now();
        QString end;
        RunXmodemSender(board.our.link, sender, 115200, nullptr, {}, &end);
        if (end == xmodem::UploadOk) seconds = Seconds(t0);
    } else {
        simtest::TempDir dir;
        simtest::write_file(dir.path + "/send.bin", data);
        const auto t0 = std::chrono::steady_clock::now();
        if (simtest::run_peer({"sx", "-q", "-b", "send.bin"}, dir.path, board.fd(), false, kPeerTimeoutMs) == 0)
            seconds = Seconds(t0);
    }
    if (!WaitForBoardStored(board.control)) return -1;
    // The board keeps the zero padding of the last block.
    const std::string hex = simtest::json_text(board.control.call("file A:/UP.BIN"), "hex");
    board.control.call("rm A:/UP.BIN");
    return simtest::unhex(hex).substr(0, data.size()) == data ? seconds : -1;
}

// One download, ours or rx's, timed from the receiver's start to its end;
// -1 unless the file arrived whole.
double Download(PacedBoard& board, const std::string& data, bool ours) {
    if (!StartBoardCommand(board.our.link, "XMODEM SEND \"DATA.BIN\"", true)) return -1;
    simtest::TempDir dir;
    double seconds = -1;
    if (ours) {
        SafeFile file;
        file.open(QString::fromStdString(dir.path) + "/got.bin");
        xmodem::Receiver receiver({.size = static_cast<int64_t>(data.size())}, 0);
        const auto t0 = std::chrono::steady_clock::now();
        QString end;
        const bool ok = RunXmodemReceiver(board.our.link, receiver, file, nullptr, {}, &end);
        if (ok) seconds = Seconds(t0);
        if (!file.commit()) seconds = -1;
    } else {
        const auto t0 = std::chrono::steady_clock::now();
        if (simtest::run_peer({"rx", "-q", "-b", "got.bin"}, dir.path, board.fd(), false, kPeerTimeoutMs) == 0)
            seconds = Seconds(t0);
    }
    // The board's sender ends after its EOT is answered; its prompt follows.
    if (!WaitForBoardStored(board.control)) return -1;
    return simtest::read_file(dir.path + "/got.bin") == data ? seconds : -1;
}

double WireLimitSeconds() {
    const double bytes = static_cast<double>(xmodem::BlockCount(static_cast<int64_t>(kSize))) *
                             xmodem::ChecksumPacketSize + 1;
    return bytes / kBytesPerSecond;
}

// Rounds in turn on one board, ours first in every other round; our median
// printed first, then lrzsz's, the wire limit and the ratios.
void VersusLrzsz(benchmark::State& state, bool upload) {
    const std::string data = Data();
    PacedBoard board;
    board.control.call("put A:/DATA.BIN " + simtest::hex(data));
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                const bool our_turn = (turn == 0) == (round % 2 == 0);
                const double t = upload ? Upload(board, data, our_turn) : Download(board, data, our_turn);
                if (t < 0) {
                    state.SkipWithError(our_turn ? "our transfer failed" : "lrzsz's transfer failed");
                    return;
                }
                (our_turn ? ours : theirs).push_back(t);
            }
        }
    }
    const double o = Median(ours), t = Median(theirs), limit = WireLimitSeconds();
    state.counters["ours_s"] = o;
    state.counters["lrzsz_s"] = t;
    state.counters["wire_limit_s"] = limit;
    state.counters["ratio"] = t / o;
    state.counters["wire_ratio"] = limit / o;
    std::printf("XMODEM %s of %zu bytes over a byte-paced 115200 line: VELK %.3f s, %s %.3f s, wire limit %.3f s; "
                "VELK is %.2f of lrzsz's speed and %.2f of the wire's (medians of %d alternated runs each)\n",
                upload ? "upload" : "download", kSize, o, upload ? "sx" : "rx", t, limit, t / o, limit / o,
                kRounds);
}

void BM_XmodemUploadPaced115200(benchmark::State& state) { VersusLrzsz(state, true); }
void BM_XmodemDownloadPaced115200(benchmark::State& state) { VersusLrzsz(state, false); }

BENCHMARK(BM_XmodemUploadPaced115200)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_XmodemDownloadPaced115200)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
