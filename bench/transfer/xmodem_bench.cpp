// 1 MiB by XMODEM over a pseudo-terminal in 128-byte blocks: our sender to
// rx and sx to our receiver, each beside sx to rx on a fresh pty of the same
// kind, all in the same run, every received file checked. The two take turns
// for a few rounds and the counters give the median rates and our share of
// lrzsz's rate: a busy machine slows single runs by a fifth either way.
#include <benchmark/benchmark.h>

#include <pty.h>
#include <sys/wait.h>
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

constexpr size_t kSize = 1 << 20;
constexpr int kPeerTimeoutMs = 600000;
constexpr int kRounds = 5;
// The far side's program is given this long to start before the near side
// (and the clock) starts: sx clears its input when it starts, so a NAK sent
// earlier would be lost and cost a receiver's time-out.
constexpr auto kPeerStart = std::chrono::milliseconds(300);

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string Data() {
    std::string s(kSize, '\0');
    for (size_t i = 0; i < kSize; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return s;
}

void Raw(int fd) {
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
}

struct Pty {
    int master = -1, slave = -1;
    std::string name;
    Pty() {
        char n[256] = {};
        openpty(&master, &slave, n, nullptr, nullptr);
        Raw(master);
        Raw(slave);
        name = n;
    }
    ~Pty() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
};

double Seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// lrzsz against itself on a fresh pty, each program behind a pipe relay (so
// neither one's flushes of its own terminal touch the link: on a terminal rx
// drops its input after each ACK and loses whole blocks to its time-outs):
// `near` stands where our side sits otherwise and is timed to its exit;
// `far` plays the board. -1 when near failed. Near's relay is one hop per
// reply that our side does not have, so the ratio leans our way; the paced
// runs below against the wire limit are the measure of throughput.
double LrzszPair(const std::vector<std::string>& near, const std::vector<std::string>& far,
                 const simtest::TempDir& dir) {
    Pty pty;
    std::thread peer([&] { simtest::run_peer(far, dir.path, pty.master, false, kPeerTimeoutMs); });
    std::this_thread::sleep_for(kPeerStart);
    const auto t0 = std::chrono::steady_clock::now();
    const int status = simtest::run_peer(near, dir.path, pty.slave, false, kPeerTimeoutMs);
    const double seconds = Seconds(t0);
    peer.join();
    return status == 0 ? seconds : -1;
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

// Our sender to rx, timed to our sender's end; -1 unless rx kept the file.
double OurUpload(const std::string& data) {
    simtest::TempDir dir;
    Pty pty;
    OurLink our(pty.name);
    std::thread peer([&] { simtest::run_peer({"rx", "-q", "-b", "got.bin"}, dir.path, pty.master, false, kPeerTimeoutMs); });
    std::this_thread::sleep_for(kPeerStart);
    const auto t0 = std::chrono::steady_clock::now();
    WaitForDeviceInput(our.link, 30000);
    xmodem::Sender sender(QByteArray::fromStdString(data), {.baud = 115200}, 0);
    QString end;
    RunXmodemSender(our.link, sender, 115200, nullptr, {}, &end);
    const double seconds = Seconds(t0);
    peer.join();
    return end == xmodem::UploadOk && simtest::read_file(dir.path + "/got.bin") == data ? seconds : -1;
}

// sx (128-byte blocks) to our receiver, timed to our receiver's end; -1
// unless the file arrived whole.
double OurDownload(const std::string& data) {
    simtest::TempDir dir;
    simtest::write_file(dir.path + "/send.bin", data);
    Pty pty;
    OurLink our(pty.name);
    std::thread peer([&] { simtest::run_peer({"sx", "-q", "-b", "send.bin"}, dir.path, pty.master, false, kPeerTimeoutMs); });
    std::this_thread::sleep_for(kPeerStart);
    const auto t0 = std::chrono::steady_clock::now();
    SafeFile file;
    file.open(QString::fromStdString(dir.path) + "/copy.bin");
    xmodem::Receiver receiver({.size = static_cast<int64_t>(data.size())}, 0);
    QString end;
    const bool ok = RunXmodemReceiver(our.link, receiver, file, nullptr, {}, &end);
    const double seconds = Seconds(t0);
    const bool kept = ok && file.commit();
    peer.join();
    return kept && simtest::read_file(dir.path + "/copy.bin") == data ? seconds : -1;
}

// lrzsz's pair for the same direction; -1 unless its receiver kept the file.
double TheirTransfer(const std::string& data, bool upload) {
    simtest::TempDir dir;
    simtest::write_file(dir.path + "/send.bin", data);
    const std::vector<std::string> sx = {"sx", "-q", "-b", "send.bin"}, rx = {"rx", "-q", "-b", "got.bin"};
    const double seconds = upload ? LrzszPair(sx, rx, dir) : LrzszPair(rx, sx, dir);
    return seconds >= 0 && simtest::read_file(dir.path + "/got.bin") == data ? seconds : -1;
}

// Rounds in turn, ours first in every other round; the medians and our
// share of lrzsz's rate (above 1: faster than lrzsz).
void VersusLrzsz(benchmark::State& state, bool upload) {
    const std::string data = Data();
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                const bool our_turn = (turn == 0) == (round % 2 == 0);
                const double t = our_turn ? (upload ? OurUpload(data) : OurDownload(data)) : TheirTransfer(data, upload);
                if (t < 0) {
                    state.SkipWithError(our_turn ? "our transfer failed" : "lrzsz's transfer failed");
                    return;
                }
                (our_turn ? ours : theirs).push_back(t);
            }
        }
    }
    state.counters["ours_kB/s"] = kSize / 1000.0 / Median(ours);
    state.counters["lrzsz_kB/s"] = kSize / 1000.0 / Median(theirs);
    state.counters["ratio"] = Median(theirs) / Median(ours);
}

void BM_XmodemUploadVersusLrzsz(benchmark::State& state) { VersusLrzsz(state, true); }
void BM_XmodemDownloadVersusLrzsz(benchmark::State& state) { VersusLrzsz(state, false); }

// Against velk-boardsim on a line paced byte by byte both ways like a
// 115200-baud UART (--line-baud): XMODEM SEND and XMODEM RECEIVE of a 32 KiB
// file, timed from the first protocol byte to the end (for an upload, until
// the board is back at its prompt), beside the wire limit: the packets (132
// bytes a block and the EOT) at 11520 bytes a second. Several runs, the
// median printed.
constexpr size_t kPacedSize = 32 * 1024;
constexpr double kPacedBytesPerSecond = 115200.0 / 10.0;

struct PacedBoard {
    simtest::TempDir dir;
    simtest::SimProcess sim{{"--family", "picomite", "--line-baud", "115200", "--control", dir.path + "/ctl"}};
    simtest::Control control{dir.path + "/ctl"};
    OurLink our{sim.first_line()};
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

double WireLimitSeconds(size_t size, int packet) {
    const double bytes = static_cast<double>(xmodem::BlockCount(static_cast<int64_t>(size))) * packet + 1;
    return bytes / kPacedBytesPerSecond;
}

// The median of the runs beside the wire limit, as counters and as the line
// a reader looks at first.
void PacedReport(benchmark::State& state, const char* what, const std::vector<double>& runs) {
    if (runs.empty()) return;
    const double ours = Median(runs);
    const double limit = WireLimitSeconds(kPacedSize, xmodem::ChecksumPacketSize);
    state.counters["ours_kB/s"] = kPacedSize / 1000.0 / ours;
    state.counters["wire_limit_kB/s"] = kPacedSize / 1000.0 / limit;
    state.counters["ratio"] = limit / ours;
    std::printf("XMODEM %s of %zu bytes over a byte-paced 115200 line: %.3f s (median of %zu), wire limit %.3f s, "
                "ratio %.2f\n",
                what, kPacedSize, ours, runs.size(), limit, limit / ours);
}

void BM_XmodemDownloadPaced115200(benchmark::State& state) {
    const std::string data = Data().substr(0, kPacedSize);
    PacedBoard board;
    board.control.call("put A:/DATA.BIN " + simtest::hex(data));
    std::vector<double> runs;
    for (auto _ : state) {
        if (!StartBoardCommand(board.our.link, "XMODEM SEND \"DATA.BIN\"", true)) {
            state.SkipWithError("no echo of XMODEM SEND");
            return;
        }
        simtest::TempDir dir;
        SafeFile file;
        file.open(QString::fromStdString(dir.path) + "/copy.bin");
        xmodem::Receiver receiver({.size = static_cast<int64_t>(kPacedSize)}, 0);
        const auto t0 = std::chrono::steady_clock::now();
        QString end;
        const bool ok = RunXmodemReceiver(board.our.link, receiver, file, nullptr, {}, &end) && file.commit();
        runs.push_back(Seconds(t0));
        // The board's sender ends after its EOT is answered; its prompt follows.
        WaitForBoardStored(board.control);
        if (!ok || simtest::read_file(dir.path + "/copy.bin") != data) state.SkipWithError("download failed");
    }
    PacedReport(state, "download", runs);
}

void BM_XmodemUploadPaced115200(benchmark::State& state) {
    const std::string data = Data().substr(0, kPacedSize);
    PacedBoard board;
    std::vector<double> runs;
    for (auto _ : state) {
        if (!StartBoardCommand(board.our.link, "XMODEM RECEIVE \"UP.BIN\"", false)) {
            state.SkipWithError("no echo of XMODEM RECEIVE");
            return;
        }
        // The board's receiver starts in its own time; the clock starts with
        // its first NAK, as for lrzsz above.
        WaitForDeviceInput(board.our.link, 30000);
        xmodem::Sender sender(QByteArray::fromStdString(data), {.baud = 115200}, 0);
        const auto t0 = std::chrono::steady_clock::now();
        QString end;
        RunXmodemSender(board.our.link, sender, 115200, nullptr, {}, &end);
        runs.push_back(Seconds(t0));
        if (end != xmodem::UploadOk) state.SkipWithError(("upload failed: " + end.toStdString()).c_str());
        if (!WaitForBoardStored(board.control)) state.SkipWithError("the board stays in XMODEM");
        // The board keeps the zero padding of the last block.
        const std::string hex = simtest::json_text(board.control.call("file A:/UP.BIN"), "hex");
        if (simtest::unhex(hex).substr(0, data.size()) != data) state.SkipWithError("the board holds other bytes");
    }
    PacedReport(state, "upload", runs);
}

BENCHMARK(BM_XmodemUploadVersusLrzsz)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_XmodemDownloadVersusLrzsz)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_XmodemDownloadPaced115200)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_XmodemUploadPaced115200)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
