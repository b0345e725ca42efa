// TFTP throughput on loopback against in.tftpd: our fetch and send of a
// 1 MiB file beside the tftp-hpa client doing the same in the same run.
// After the runs the ratios of our throughput to tftp-hpa's are printed.
//
//   tftp_bench [--benchmark_filter=...]     (in.tftpd needs root)
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "tftpd_harness.h"
#include "transfer/tftp.h"

namespace {

// 1 << 20 is 1,048,576 bytes. Each benchmark moves this much per iteration, and Finish multiplies
// it by the iteration count so the library can report throughput.
constexpr qsizetype kFileSize = 1 << 20;
// RunTftpClient passes this path to execl. If the file is missing, the child exits with 127 and
// every tftp-hpa iteration counts as failed.
constexpr const char* kTftpClient = "/usr/bin/tftp";

// Shared builds this once. It writes identical bytes to the local one.bin and to the server
// folder's ONE.BIN, so the get and put runs move the same content. If the server is not Ok, its
// error is kept, and Ready skips every benchmark with that text.
struct Setup {
    TftpdServer server;
    QTemporaryDir local;
    QString error;
    Setup() {
        error = server.Ok() ? QString() : server.Error();
        QByteArray data(kFileSize, '\0');
        // Byte i is (i * 131) >> 3 cut to a char; for example, i = 1 gives 131 >> 3 = 16.
        for (qsizetype i = 0; i < kFileSize; ++i) data[i] = static_cast<char>((i * 131) >> 3);
        QFile a(local.filePath(QStringLiteral("one.bin")));
        QFile b(server.Folder() + QStringLiteral("/ONE.BIN"));
        // The checks short-circuit, so when one.bin cannot be opened or written, ONE.BIN is never
        // touched.
        if (!a.open(QIODevice::WriteOnly) || a.write(data) != kFileSize || !b.open(QIODevice::WriteOnly) ||
            b.write(data) != kFileSize) {
            // A server error recorded in the constructor's first step wins over this message.
            if (error.isEmpty()) error = QStringLiteral("cannot write the test files");
        }
    }
    // The endpoint points at the loopback server's port; each of our benchmarks builds one before
    // its timed loop.
    TftpEndpoint Board() const {
        TftpEndpoint e;
        e.host = QStringLiteral("127.0.0.1");
        e.boardPort = server.Port();
        e.localPort = 0;
        return e;
    }
};

// This function-local static is built on the first call, so the server and files are set up only
// when a benchmark first asks. All four benchmarks then share that one instance.
Setup& Shared() {
    static Setup setup;
    return setup;
}

// When setup failed, this marks the run as skipped and returns false, so the caller leaves before
// its loop.
bool Ready(benchmark::State& state) {
    if (Shared().error.isEmpty()) return true;
    state.SkipWithError(Shared().error.toStdString().c_str());
    return false;
}

// tftp-hpa in octet mode: "put LOCAL REMOTE" or "get REMOTE LOCAL".
bool RunTftpClient(const char* verb, const QString& first, const QString& second) {
    // The strings are built before fork, so the child only redirects stdout and calls exec.
    const std::string port = std::to_string(Shared().server.Port());
    const QByteArray a = first.toLocal8Bit();
    const QByteArray b = second.toLocal8Bit();
    const pid_t pid = fork();
    if (pid == 0) {
        // The client's output goes to /dev/null, keeping it out of the benchmark table.
        std::freopen("/dev/null", "w", stdout);
        execl(kTftpClient, kTftpClient, "127.0.0.1", port.c_str(), "-m", "octet", "-c", verb, a.constData(),
              b.constData(), static_cast<char*>(nullptr));
        // Exec failed: _exit skips the parent's exit handlers and stdio flushing in the child, and
        // 127 makes the parent report failure.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A transfer counts as done only on a normal exit with status 0; a client killed by a signal
    // counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// For example, 20 iterations give 20,971,520 bytes.
void Finish(benchmark::State& state) { state.SetBytesProcessed(int64_t(state.iterations()) * kFileSize); }

void VelkPut(benchmark::State& state) {
    if (!Ready(state)) return;
    TftpEndpoint board = Shared().Board();
    for (auto _ : state) {
        const TftpOutcome out = TftpPutFile(board, Shared().local.filePath(QStringLiteral("one.bin")),
                                            QStringLiteral("VELKPUT.BIN"));
        if (!out.ok) state.SkipWithError(out.reason.toStdString().c_str());
    }
    Finish(state);
}

// Timing includes fork and exec of the client for each transfer, which our benchmarks do not pay.
void TftpHpaPut(benchmark::State& state) {
    if (!Ready(state)) return;
    for (auto _ : state) {
        if (!RunTftpClient("put", Shared().local.filePath(QStringLiteral("one.bin")), QStringLiteral("HPAPUT.BIN")))
            state.SkipWithError("tftp put failed");
    }
    Finish(state);
}

void VelkGet(benchmark::State& state) {
    if (!Ready(state)) return;
    TftpEndpoint board = Shared().Board();
    for (auto _ : state) {
        const TftpOutcome out =
            TftpGetFile(board, QStringLiteral("ONE.BIN"), Shared().local.filePath(QStringLiteral("velkget.bin")));
        if (!out.ok) state.SkipWithError(out.reason.toStdString().c_str());
    }
    Finish(state);
}

void TftpHpaGet(benchmark::State& state) {
    if (!Ready(state)) return;
    for (auto _ : state) {
        // tftp-hpa's get takes the remote name first and the local one second.
        if (!RunTftpClient("get", QStringLiteral("ONE.BIN"), Shared().local.filePath(QStringLiteral("hpaget.bin"))))
            state.SkipWithError("tftp get failed");
    }
    Finish(state);
}

// Wall time is used because most of each transfer is spent waiting on the server or a child
// process, not on this thread's CPU; each benchmark runs for at least 2 s.
BENCHMARK(VelkPut)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(TftpHpaPut)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(VelkGet)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(TftpHpaGet)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Keeps each benchmark's real time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // The map is keyed by benchmark function name, such as "VelkPut", which main rebuilds from
    // "Velk" or "TftpHpa" plus the direction. For example, 2.4 s of real time over 20 iterations
    // stores 0.12.
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Errored or empty runs are not stored, so main prints no line for that direction.
            if (!run.error_occurred && run.iterations > 0)
                seconds[run.run_name.function_name] = run.real_accumulated_time / double(run.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Both sides move the same bytes, so their time ratio is the throughput ratio. For example,
    // ours at 50 ms and tftp-hpa at 100 ms print 2.00x.
    for (const char* way : {"Put", "Get"}) {
        const auto ours = reporter.seconds.find(std::string("Velk") + way);
        const auto theirs = reporter.seconds.find(std::string("TftpHpa") + way);
        // When either benchmark was filtered out or failed, that direction is left out.
        if (ours == reporter.seconds.end() || theirs == reporter.seconds.end()) continue;
        std::printf("%s 1 MiB: VELK %.1f ms, tftp-hpa %.1f ms, throughput ratio VELK/tftp-hpa %.2fx\n", way,
                    ours->second * 1000, theirs->second * 1000, theirs->second / ours->second);
    }
    benchmark::Shutdown();
    return 0;
}
