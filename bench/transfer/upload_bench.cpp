// Program upload speed of the running program against velk-boardsim paced
// like a 115200-baud UART: lines per second typed into AUTOSAVE while
//   EchoWait     each line waits for its echo (the default)
//   FixedDelay   each line waits "LineDelay" (100 ms) instead
// measured on the board's side (its reads of the first and the last line),
// beside the echo-bound limit: every line's echo has to come back through
// the board's output before the next one goes, so at 11520 bytes per second
// a line of L characters and its CR LF allow 11520 / (L + 2) lines a second.
//
//   upload_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <QString>

#include <string>
#include <vector>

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

void EchoWait(benchmark::State& state) { Upload(state, false); }
void FixedDelay(benchmark::State& state) { Upload(state, true); }

}  // namespace

BENCHMARK(EchoWait)->Arg(400)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FixedDelay)->Arg(30)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
