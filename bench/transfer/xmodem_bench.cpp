// 1 MiB by XMODEM over a pseudo-terminal: our sender to rx and sx to our
// receiver, each beside sx to rx on a fresh pty of the same kind, all in the
// same run. The counters give the rates and our share of lrzsz's rate.
#include <benchmark/benchmark.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

// lrzsz against itself: `far` on the master side through the relay, `near`
// with the slave as its terminal (where our side sits otherwise).
double LrzszPair(const std::vector<std::string>& near, const std::vector<std::string>& far,
                 const simtest::TempDir& dir) {
    Pty pty;
    const auto t0 = std::chrono::steady_clock::now();
    std::thread peer([&] { simtest::run_peer(far, dir.path, pty.master, false, kPeerTimeoutMs); });
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.path.c_str()) != 0) _exit(126);
        dup2(pty.slave, 0);
        dup2(pty.slave, 1);
        std::vector<char*> args;
        for (const auto& a : near) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    waitpid(pid, nullptr, 0);
    peer.join();
    return Seconds(t0);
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

void BM_XmodemUploadVersusLrzsz(benchmark::State& state) {
    const std::string data = Data();
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        {
            simtest::TempDir dir;
            simtest::write_file(dir.path + "/send.bin", data);
            theirs = LrzszPair({"sx", "-q", "-b", "send.bin"}, {"rx", "-q", "-b", "got.bin"}, dir);
        }
        simtest::TempDir dir;
        Pty pty;
        OurLink our(pty.name);
        const auto t0 = std::chrono::steady_clock::now();
        std::thread peer([&] { simtest::run_peer({"rx", "-q", "-b", "got.bin"}, dir.path, pty.master, false, kPeerTimeoutMs); });
        WaitForDeviceInput(our.link, 30000);
        xmodem::Sender sender(QByteArray::fromStdString(data), {.baud = 115200}, 0);
        QString end;
        RunXmodemSender(our.link, sender, 115200, nullptr, {}, &end);
        peer.join();
        ours = Seconds(t0);
        if (end != xmodem::UploadOk) state.SkipWithError("upload failed");
    }
    state.counters["ours_kB/s"] = kSize / 1000.0 / ours;
    state.counters["lrzsz_kB/s"] = kSize / 1000.0 / theirs;
    state.counters["ratio"] = theirs / ours;
}

void BM_XmodemDownloadVersusLrzsz(benchmark::State& state) {
    const std::string data = Data();
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        {
            simtest::TempDir dir;
            simtest::write_file(dir.path + "/send.bin", data);
            theirs = LrzszPair({"rx", "-q", "-b", "got.bin"}, {"sx", "-q", "-b", "-k", "send.bin"}, dir);
        }
        simtest::TempDir dir;
        simtest::write_file(dir.path + "/send.bin", data);
        Pty pty;
        OurLink our(pty.name);
        const auto t0 = std::chrono::steady_clock::now();
        std::thread peer([&] { simtest::run_peer({"sx", "-q", "-b", "-k", "send.bin"}, dir.path, pty.master, false, kPeerTimeoutMs); });
        SafeFile file;
        file.open(QString::fromStdString(dir.path) + "/copy.bin");
        xmodem::Receiver receiver({.size = static_cast<int64_t>(kSize)}, 0);
        QString end;
        const bool ok = RunXmodemReceiver(our.link, receiver, file, nullptr, {}, &end) && file.commit();
        peer.join();
        ours = Seconds(t0);
        if (!ok) state.SkipWithError("download failed");
    }
    state.counters["ours_kB/s"] = kSize / 1000.0 / ours;
    state.counters["lrzsz_kB/s"] = kSize / 1000.0 / theirs;
    state.counters["ratio"] = theirs / ours;
}

BENCHMARK(BM_XmodemUploadVersusLrzsz)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_XmodemDownloadVersusLrzsz)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
