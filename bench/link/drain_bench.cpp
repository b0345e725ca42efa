// How fast the whole program drains a board that prints at full speed: a
// writer of our own prints a megabyte of numbered lines into an unpaced
// pseudo-terminal, and VELK, connected to it as its serial port, is timed
// from the first byte written until the last one reaches its terminal.
// `cat` reading the same pseudo-terminal is timed the same way, the runs
// alternating; both are set against the bound of the program's settings:
// "Comms buffer size" bytes per "Serial polling interval".
//
//   drain_bench [--benchmark_filter=...]
//
// Counters (medians of the runs, in seconds): velk_s, cat_s, bound_s;
// of_bound = bound_s / velk_s (the goal is 0.9 or more), of_cat =
// cat_s / velk_s.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "e2e_support.h"
#include "link/link.h"
#include "program_harness.h"
#include "shell/link_gui.h"
#include "shell/main_window_ids.h"
#include "shell/settings.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRuns = 5;                 // of each reader, alternating
constexpr int kFloodBytes = 1 << 20;     // a megabyte, in whole lines
constexpr int kDrainWaitMs = 60000;
constexpr int kOpenWaitMs = 5000;
constexpr int kQuitLookMs = 100;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The board's side of the pseudo-terminal (raw, unpaced) and a thread that
// prints the flood into it when told to, with blocking writes, as fast as
// the reader takes it.
class FloodWriter {
public:
    FloodWriter() {
        for (int i = 1; text_.size() < kFloodBytes; ++i)
            text_ += QByteArray::number(i).rightJustified(8, '0') + " The quick brown fox jumps over the lazy dog\r\n";
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        slave_ = QString::fromLocal8Bit(ptsname(master_));
        raw();
        // Non-blocking, so that a flood nobody reads still ends with the bench.
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        thread_ = std::thread([this] { run(); });
    }
    ~FloodWriter() {
        {
            std::lock_guard lock(m_);
            quit_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
        if (master_ >= 0) close(master_);
    }
    bool ok() const { return master_ >= 0 && !slave_.isEmpty(); }
    QString slave() const { return slave_; }
    qsizetype size() const { return text_.size(); }
    // Raw mode, no echo: as a serial program sets it, and as `cat` needs it
    // (a program that closes the port may give it its old mode back).
    void raw() const {
        termios t{};
        tcgetattr(master_, &t);
        cfmakeraw(&t);
        tcsetattr(master_, TCSANOW, &t);
    }

    // Starts one flood; returns the moment its first write begins.
    Clock::time_point start() {
        std::lock_guard lock(m_);
        ++floods_;
        cv_.notify_all();
        return Clock::now();
    }

private:
    bool quitting() {
        std::lock_guard lock(m_);
        return quit_;
    }
    void run() {
        int done_floods = 0;
        for (;;) {
            {
                std::unique_lock lock(m_);
                cv_.wait(lock, [&] { return quit_ || floods_ > done_floods; });
                if (quit_) return;
                ++done_floods;
            }
            for (qsizetype at = 0; at < text_.size() && !quitting();) {
                const ssize_t n = write(master_, text_.constData() + at, static_cast<size_t>(text_.size() - at));
                if (n > 0) {
                    at += n;
                } else if (n < 0 && errno == EAGAIN) {
                    pollfd p{master_, POLLOUT, 0};
                    poll(&p, 1, kQuitLookMs);
                } else if (errno != EINTR) {
                    break;
                }
            }
            // What a reader sent the board is of no use here.
            char sink[4096];
            for (pollfd p{master_, POLLIN, 0}; poll(&p, 1, 0) > 0 && (p.revents & POLLIN);)
                if (read(master_, sink, sizeof sink) <= 0) break;
        }
    }

    QByteArray text_;
    int master_ = -1;
    QString slave_;
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    int floods_ = 0;
    bool quit_ = false;
};

// True once process `pid` holds `path` open.
bool HoldsOpen(pid_t pid, const QString& path) {
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    char target[256];
    for (int fd = 0; fd < 64; ++fd) {
        const QByteArray link = QStringLiteral("%1/%2").arg(fds).arg(fd).toLocal8Bit();
        const ssize_t n = readlink(link.constData(), target, sizeof target - 1);
        if (n > 0 && QString::fromLocal8Bit(target, n) == path) return true;
    }
    return false;
}

// `cat` of the pseudo-terminal into a pipe read here: seconds until the
// whole flood came out of it, or a negative number.
double CatRun(FloodWriter& writer) {
    writer.raw();
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const QByteArray path = writer.slave().toLocal8Bit();
    char* argv[] = {const_cast<char*>("cat"), const_cast<char*>(path.constData()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    double seconds = -1;
    if (spawned == 0) {
        const Clock::time_point wait_end = Clock::now() + std::chrono::milliseconds(kOpenWaitMs);
        while (!HoldsOpen(pid, writer.slave()) && Clock::now() < wait_end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const Clock::time_point start = writer.start();
        qsizetype got = 0;
        char buffer[1 << 16];
        const Clock::time_point end = start + std::chrono::milliseconds(kDrainWaitMs);
        while (got < writer.size() && Clock::now() < end) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            got += n;
        }
        if (got >= writer.size()) seconds = std::chrono::duration<double>(Clock::now() - start).count();
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    close(out[0]);
    return seconds;
}

// VELK connected to the pseudo-terminal: seconds until the last byte of the
// flood reached its terminal, or a negative number.
double VelkRun(FloodWriter& writer) {
    if (!e2e::ConnectSerial(writer.slave())) return -1;
    e2e::TerminalTap tap;
    qsizetype shown = 0;
    Clock::time_point last{};
    tap.on_write = [&](const QString& t) {
        shown += t.size();
        if (shown >= writer.size() && last == Clock::time_point{}) last = Clock::now();
    };
    // Connected and quiet, the pump waits for the port as it does for a
    // real board.
    ProgramRun::pump_until([] { return ReceivePumpWaiting(); });
    const Clock::time_point start = writer.start();
    const bool done = ProgramRun::pump_until([&] { return last != Clock::time_point{}; }, kDrainWaitMs);
    ProgramRun::click(ControlRowDisconnect);
    ProgramRun::pump_until([] { return AppLink().Connected.load() == 0; });
    return done ? std::chrono::duration<double>(last - start).count() : -1;
}

void DrainRate(benchmark::State& state) {
    FloodWriter writer;
    if (!writer.ok()) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    ProgramRun run(e2e::DeviceInf());
    const double chunk = AppLink().pump.ReadChunkSize;
    const double period_s = AppSettings().SerialPollingInterval / 1000.0;
    const double bound_s = static_cast<double>(writer.size()) / chunk * period_s;
    std::vector<double> velk, cat;
    for (auto _ : state) {
        for (int i = 0; i < kRuns; ++i) {
            const double v = VelkRun(writer);
            const double c = CatRun(writer);
            std::fprintf(stderr, "run %d: VELK %.3f s, cat %.3f s\n", i + 1, v, c);
            if (v < 0 || c < 0) {
                state.SkipWithError(v < 0 ? "VELK did not show the whole flood" : "cat did not read the whole flood");
                return;
            }
            velk.push_back(v);
            cat.push_back(c);
        }
        state.SetIterationTime(Median(velk));
    }
    const double v = Median(velk), c = Median(cat);
    state.counters["velk_s"] = v;
    state.counters["cat_s"] = c;
    state.counters["bound_s"] = bound_s;
    state.counters["of_bound"] = bound_s / v;
    state.counters["of_cat"] = c / v;
    state.SetBytesProcessed(static_cast<int64_t>(writer.size()) * kRuns);
}
BENCHMARK(DrainRate)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
