// Program upload speed of the running program against velk-boardsim paced
// like a 115200-baud UART: lines per second typed into AUTOSAVE while
//   EchoWait     each line waits for its echo (the default)
//   FixedDelay   each line waits "LineDelay" (100 ms) instead
// measured on the board's side (its reads of the first and the last line),
// beside the echo-bound limit: every line's echo has to come back through
// the board's output before the next one goes, so at 11520 bytes per second
// a line of L characters and its CR LF allow 11520 / (L + 2) lines a second.
//
// VersusTypist: 1000 lines over a line paced byte by byte in both directions
// at 115200 baud (velk-boardsim --line-baud), VELK beside a minimal typist
// that types each line and waits for its echo's line end on the same kind
// of line, runs alternated; the medians and their ratio (typist time over
// VELK's: 1 is as fast as the typist) are printed.
//
//   upload_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "e2e_support.h"
#include "link/app_link.h"
#include "link/link.h"
#include "platform/jobs.h"
#include "program_harness.h"
#include "transfer/upload.h"

namespace {

constexpr int kLineChars = 40;
constexpr double kBytesPerSecond = 115200.0 / 10.0;
constexpr int kWaitMs = 120000;

QString Line(int i) {
    QString l = QStringLiteral("PRINT \"%1 ").arg(i, 4, 10, QChar(u'0'));
    while (l.size() < kLineChars - 1) l += u'x';
    return l + u'"';
}

void Upload(benchmark::State& state, bool fixedDelay) {
    const int lines = static_cast<int>(state.range(0));
    e2e::Board board({"--baud", "115200"});
    ProgramRun run(e2e::DeviceInf(QStringLiteral("LineDelay = 100\nUse line delay on Autosave = %1\n")
                                      .arg(fixedDelay ? 1 : 0)) +
                   QStringLiteral("[VTterminal]\nAutosave end delay = 100\n"));
    if (!e2e::ConnectSerial(board.port())) {
        state.SkipWithError("no connection to the simulator");
        return;
    }
    QString program = QStringLiteral("'target s\\picomite norun\\\n");
    for (int i = 1; i <= lines; ++i) program += Line(i) + u'\n';
    const std::string first = Line(1).toStdString(), last = Line(lines).toStdString();
    for (auto _ : state) {
        board.call("record clear");
        Source().SourceIsPasted = 1;
        Source().SourceText = program;
        UploadSource();
        if (!ProgramRun::pump_until([] { return !JobRunning(Jobs().SourceUploadJob); }, kWaitMs)) {
            state.SkipWithError("the upload did not end");
            return;
        }
        int64_t first_at = -1, last_at = -1;
        std::string seen;
        for (const e2e::RecordEntry& e : board.reads()) {
            seen += e.bytes;
            if (first_at < 0 && seen.find(first) != std::string::npos) first_at = e.us;
            if (last_at < 0 && seen.find(last) != std::string::npos) last_at = e.us;
        }
        if (first_at < 0 || last_at <= first_at) {
            state.SkipWithError("the board did not read the program");
            return;
        }
        state.SetIterationTime(static_cast<double>(last_at - first_at) / 1e6);
    }
    const double limit = kBytesPerSecond / (kLineChars + 2);
    state.counters["lines_per_s"] =
        benchmark::Counter(static_cast<double>(lines - 1) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["echo_limit_lines_per_s"] = limit;
}

// The board's reads of the first and the last program line: seconds
// between them, or -1.
double TypingSpan(e2e::Board& board, const std::string& first, const std::string& last) {
    int64_t first_at = -1, last_at = -1;
    std::string seen;
    for (const e2e::RecordEntry& e : board.reads()) {
        seen += e.bytes;
        if (first_at < 0 && seen.find(first) != std::string::npos) first_at = e.us;
        if (last_at < 0 && seen.find(last) != std::string::npos) last_at = e.us;
    }
    return first_at < 0 || last_at <= first_at ? -1 : static_cast<double>(last_at - first_at) / 1e6;
}

// The smallest program that types a program into AUTOSAVE well: each line,
// then a wait for its echo's line end. False when the board stops answering.
bool WaitFor(int fd, const std::string& text, std::string& seen) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buf[4096];
    while (seen.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) seen.append(buf, static_cast<size_t>(n));
    }
    return true;
}

bool Typist(const QString& port, const std::vector<std::string>& lines) {
    const int fd = ::open(port.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    if (fd < 0) return false;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    auto put = [fd](const std::string& s) { return ::write(fd, s.data(), s.size()) == static_cast<ssize_t>(s.size()); };
    std::string seen;
    bool ok = put("\r") && WaitFor(fd, "> ", seen);
    seen.clear();
    ok = ok && put("NEW\r") && WaitFor(fd, "> ", seen);
    seen.clear();
    ok = ok && put("AUTOSAVE\r") && WaitFor(fd, "AUTOSAVE\r\n", seen);
    for (size_t i = 0; ok && i < lines.size(); ++i) {
        seen.clear();
        ok = put(lines[i] + "\r") && WaitFor(fd, "\n", seen);
    }
    seen.clear();
    ok = ok && put("\x1a") && WaitFor(fd, "> ", seen);
    ::close(fd);
    return ok;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void VersusTypist(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    constexpr int kRuns = 3;
    e2e::Board ours({"--line-baud", "115200"});
    e2e::Board theirs({"--line-baud", "115200"});
    ProgramRun run(e2e::DeviceInf(QStringLiteral("Use line delay on Autosave = 0\n")) +
                   QStringLiteral("[VTterminal]\nAutosave end delay = 100\n"));
    if (!e2e::ConnectSerial(ours.port())) {
        state.SkipWithError("no connection to the simulator");
        return;
    }
    QString program = QStringLiteral("'target s\\picomite norun\\\n");
    std::vector<std::string> lines;
    for (int i = 1; i <= count; ++i) {
        program += Line(i) + u'\n';
        lines.push_back(Line(i).toStdString());
    }
    std::vector<double> velk, typist;
    for (auto _ : state) {
        for (int r = 0; r < kRuns; ++r) {
            ours.call("record clear");
            Source().SourceIsPasted = 1;
            Source().SourceText = program;
            UploadSource();
            if (!ProgramRun::pump_until([] { return !JobRunning(Jobs().SourceUploadJob); }, kWaitMs)) {
                state.SkipWithError("the upload did not end");
                return;
            }
            velk.push_back(TypingSpan(ours, lines.front(), lines.back()));

            theirs.call("record clear");
            if (!Typist(theirs.port(), lines)) {
                state.SkipWithError("the typist got no echo");
                return;
            }
            typist.push_back(TypingSpan(theirs, lines.front(), lines.back()));
            if (velk.back() < 0 || typist.back() < 0) {
                state.SkipWithError("the board did not read the program");
                return;
            }
        }
    }
    const double v = Median(velk), t = Median(typist);
    const double bound = count * (kLineChars + 2) / kBytesPerSecond;
    state.counters["velk_s"] = v;
    state.counters["typist_s"] = t;
    state.counters["echo_bound_s"] = bound;
    state.counters["ratio"] = t / v;
    std::printf("program upload of %d lines over a byte-paced 115200 line: VELK %.3f s, typist %.3f s, "
                "echo bound %.3f s; VELK is %.2f of the typist's speed (medians of %d alternated runs)\n",
                count, v, t, bound, t / v, kRuns);
}

void EchoWait(benchmark::State& state) { Upload(state, false); }
void FixedDelay(benchmark::State& state) { Upload(state, true); }

}  // namespace

BENCHMARK(EchoWait)->Arg(400)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FixedDelay)->Arg(30)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(VersusTypist)->Arg(1000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
