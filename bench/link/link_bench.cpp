// The board link of the running program, measured against velk-boardsim:
//   TypedKeyRoundTrip   a byte sent to the board until its echo reaches the
//                       terminal, at the default 25 ms pump period (median,
//                       90th percentile and worst in ms)
//   FloodThroughProgram/P  a flood from the board over TCP through pump,
//                       router and terminal at a pump period of P ms
//   PumpRouterTerminal  the same path without the timer: pump ticks back to
//                       back on a link that always has data (CPU capacity)
//
//   link_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <QString>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "e2e_support.h"
#include "link/link.h"
#include "link/pump.h"
#include "program_harness.h"
#include "shell/link_gui.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRoundTrips = 200;
constexpr int kPumpPeriodMs = 25;  // the default "Serial polling interval"
constexpr int kFloodLines = 10000;  // 540 KB
constexpr int kWaitMs = 5000;
constexpr int kFloodWaitMs = 60000;

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

// Notes the moment a text holding `mark` reaches the terminal.
struct EchoWatch {
    QString mark;
    bool seen = false;
    Clock::time_point at;
    std::function<void(const QString&)> next;
    void install() {
        LinkHooks& h = AppLink().hooks;
        next = h.WriteToTerminal;
        h.WriteToTerminal = [this](const QString& t) {
            if (!seen && !mark.isEmpty() && t.contains(mark)) {
                seen = true;
                at = Clock::now();
            }
            if (next) next(t);
        };
    }
    ~EchoWatch() {
        if (next) AppLink().hooks.WriteToTerminal = next;
    }
};

bool SendAndWait(EchoWatch& watch, const QString& text, const QString& echo, double* ms) {
    watch.mark = echo;
    watch.seen = false;
    const Clock::time_point start = Clock::now();
    SendString(AppLink(), text);
    if (!ProgramRun::pump_until([&] { return watch.seen; }, kWaitMs)) return false;
    if (ms) *ms = std::chrono::duration<double, std::milli>(watch.at - start).count();
    return true;
}

void TypedKeyRoundTrip(benchmark::State& state) {
    ProgramRun run(e2e::DeviceInf("Serial polling interval = " + QString::number(kPumpPeriodMs) + "\n"));
    e2e::Board board({});
    if (!e2e::ConnectSerial(board.port()) || !ProgramRun::wait_for_text("> ")) {
        state.SkipWithError("no connection to the simulator");
        return;
    }
    EchoWatch watch;
    watch.install();
    std::mt19937 random(7);
    std::uniform_int_distribution<int> phase(0, kPumpPeriodMs);
    std::vector<double> times;
    for (auto _ : state) {
        // A key comes at any moment of the pump's period.
        ProgramRun::pump(phase(random));
        double ms = 0;
        if (!SendAndWait(watch, "x", "x", &ms)) {
            state.SkipWithError("no echo");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        times.push_back(ms);
        // Keep the board's line short (not timed).
        SendAndWait(watch, "\b", "\b \b", nullptr);
    }
    state.counters["median_ms"] = Percentile(times, 0.5);
    state.counters["p90_ms"] = Percentile(times, 0.9);
    state.counters["worst_ms"] = *std::max_element(times.begin(), times.end());
}
BENCHMARK(TypedKeyRoundTrip)->Iterations(kRoundTrips)->UseManualTime()->Unit(benchmark::kMillisecond);

void FloodThroughProgram(benchmark::State& state) {
    const int period = static_cast<int>(state.range(0));
    ProgramRun run(e2e::DeviceInf("Serial polling interval = " + QString::number(period) + "\n"));
    e2e::Board board({"--tcp", "0"});
    e2e::TerminalTap tap;
    e2e::FloodCheck flood;
    tap.on_write = [&](const QString& t) { flood.feed(t); };
    if (!e2e::ConnectTcp(board.tcp_port()) || !ProgramRun::wait_for_text("> ")) {
        state.SkipWithError("no connection to the simulator");
        return;
    }
    int64_t target = 0;
    for (auto _ : state) {
        target += kFloodLines;
        const Clock::time_point start = Clock::now();
        board.call("flood " + std::to_string(kFloodLines));
        // A control call wakes the simulator, which otherwise writes only
        // 8 KB per 100 ms: the program's pump sets the pace.
        const bool done = ProgramRun::pump_until(
            [&] {
                board.call("state");
                return flood.last >= target;
            },
            kFloodWaitMs);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!done || flood.out_of_order || flood.damaged) {
            state.SkipWithError("the flood did not arrive whole");
            return;
        }
        ProgramRun::wait_for_text("> ");
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kFloodLines} * e2e::kFloodLineBytes);
}
BENCHMARK(FloodThroughProgram)->Arg(25)->Arg(10)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// A link that always has the flood's lines waiting.
class EndlessFlood : public LinkTransport {
public:
    EndlessFlood() {
        for (int i = 1; text_.size() < (1 << 16); ++i)
            text_ += QByteArray::number(i).rightJustified(8, '0') + " The quick brown fox jumps over the lazy dog\r\n";
    }
    int Poll() override { return 1 << 20; }
    int Read(char* buffer, int max) override {
        for (int done = 0; done < max;) {
            const int n = std::min<int>(max - done, static_cast<int>(text_.size() - at_));
            std::copy_n(text_.constData() + at_, n, buffer + done);
            done += n;
            at_ = (at_ + n) % text_.size();
        }
        return max;
    }
    int Write(const char*, int count, int, const std::atomic<bool>*) override { return count; }

private:
    QByteArray text_;
    qsizetype at_ = 0;
};

void PumpRouterTerminal(benchmark::State& state) {
    ProgramRun run(e2e::DeviceInf());
    Link& link = AppLink();
    link.LinkIsTcp = 0;
    LinkInstallTransport(link, LinkSlotSerial, std::make_unique<EndlessFlood>());
    int64_t routed = 0;
    auto next = link.hooks.WriteToTerminal;
    link.hooks.WriteToTerminal = [&](const QString& t) {
        routed += t.size();
        next(t);
    };
    for (auto _ : state) PumpTick(link);
    link.hooks.WriteToTerminal = next;
    LinkInstallTransport(link, LinkSlotSerial, nullptr);
    state.SetBytesProcessed(routed);
}
BENCHMARK(PumpRouterTerminal)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
