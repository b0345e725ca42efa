// Program upload speed of the running program against velk-boardsim, beside
// a minimal typist, on one serial line paced byte by byte in both
// directions at 115200 baud by line_relay, a process of its own between the
// PC's side and the simulator (whose own pacing is off). VELK and the typist
// take turns on the same line and simulator; the medians of their times and
// VELK's share of the typist's speed (typist time over VELK's: 1 is as fast
// as the typist) are printed, the share first. Timed on the board's side:
// its reads of the first and the last program line.
//   EchoWait     1000 lines, each waiting for its echo (the default); the
//                typist types each line and waits for its echo's line end;
//                the echo bound: every line's echo has to come back before
//                the next goes, so a line of L characters and its CR LF
//                take (L + 2) / 11520 s
//   FixedDelay   30 lines, each followed by "LineDelay" (100 ms) instead;
//                the typist types each line and sleeps as long; the bound
//                is the delays alone
//
//   upload_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "e2e_support.h"
#include "link/app_link.h"
#include "link/link.h"
#include "platform/jobs.h"
#include "program_harness.h"
#include "shell/main_window_ids.h"
#include "transfer/upload.h"

namespace {

constexpr int kLineChars = 40;
constexpr int kBytesPerSecond = 115200 / 10;
constexpr int kWaitMs = 120000;
constexpr int kRuns = 5;

QString Line(int i) {
    QString l = QStringLiteral("PRINT \"%1 ").arg(i, 4, 10, QChar(u'0'));
    while (l.size() < kLineChars - 1) l += u'x';
    return l + u'"';
}

// line_relay between a new pseudo-terminal (`link`) and the board's.
class Relay {
public:
    Relay(const std::string& link, const QString& boardPort) : link_(QString::fromStdString(link)) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        const std::string rate = std::to_string(kBytesPerSecond);
        const std::string board = boardPort.toStdString();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(out[1], STDOUT_FILENO);
            execl(LINE_RELAY_BINARY, LINE_RELAY_BINARY, rate.c_str(), link.c_str(), board.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        // Ready once it names its link.
        char c = 0;
        std::string first;
        while (pid_ > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') first += c;
        close(out[0]);
        ready_ = first == link;
    }
    ~Relay() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);  // our own child, by its id
        waitpid(pid_, nullptr, 0);
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;
    bool ready() const { return ready_; }
    const QString& port() const { return link_; }

private:
    QString link_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// The board's reads of the first and the last program line: seconds
// between them, or -1. Asked only once a run has ended: the simulator
// answers a request for its record in the loop that echoes, so reading it
// during a run holds up the echoes and slows that run.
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

constexpr int kLineDelayMs = 100;

// Reads until `text` has come and takes what came up to and including it;
// what follows stays in `seen` for the next wait, so that each wait ends on
// its own answer and never on one that came earlier.
bool TakeThrough(int fd, const std::string& text, std::string& seen) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buf[4096];
    size_t at = 0;
    while ((at = seen.find(text)) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) seen.append(buf, static_cast<size_t>(n));
    }
    seen.erase(0, at + text.size());
    return true;
}

// Reads what has come, without waiting.
void Drain(int fd) {
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && ::read(fd, buf, sizeof buf) > 0) {}
}

// The smallest program that types a program into AUTOSAVE well: each line,
// then a wait for its echo's line end, or the fixed delay after it. False
// when the board stops answering.
bool Typist(const QString& port, const std::vector<std::string>& lines, bool fixedDelay) {
    const int fd = ::open(port.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    if (fd < 0) return false;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    auto put = [fd](const std::string& s) { return ::write(fd, s.data(), s.size()) == static_cast<ssize_t>(s.size()); };
    std::string seen;
    // The line may still hold the end of VELK's turn (its last prompt); a
    // wait ended by it would put the typist a line ahead of its echoes. A
    // sum only this turn asks for marks where this turn's answers begin.
    bool ok = put("\x03") && put("PRINT 1234+4321\r") && TakeThrough(fd, "5555", seen) && TakeThrough(fd, ">", seen);
    ok = ok && put("NEW\r") && TakeThrough(fd, ">", seen);
    ok = ok && put("AUTOSAVE\r") && TakeThrough(fd, "\n", seen);
    for (size_t i = 0; ok && i < lines.size(); ++i) {
        ok = put(lines[i] + "\r");
        if (fixedDelay) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kLineDelayMs));
            Drain(fd);
            seen.clear();
        } else {
            ok = ok && TakeThrough(fd, "\n", seen);
        }
    }
    ok = ok && put("\x1a") && TakeThrough(fd, ">", seen);
    ::close(fd);
    return ok;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string Seconds(const std::vector<double>& v) {
    std::string out;
    char buf[32];
    for (double s : v) {
        std::snprintf(buf, sizeof buf, "%s%.3f", out.empty() ? "" : " ", s);
        out += buf;
    }
    return out;
}

std::string LoadAverage() {
    std::ifstream f("/proc/loadavg");
    std::string one, five;
    f >> one >> five;
    return one + " " + five;
}

void VersusTypist(benchmark::State& state, bool fixedDelay) {
    const int count = static_cast<int>(state.range(0));
    e2e::Board board({});
    simtest::TempDir dir;
    Relay relay(dir.path + "/line", board.port());
    if (!relay.ready()) {
        state.SkipWithError("line_relay did not start");
        return;
    }
    ProgramRun run(e2e::DeviceInf(QStringLiteral("LineDelay = %1\nUse line delay on Autosave = %2\n")
                                      .arg(kLineDelayMs)
                                      .arg(fixedDelay ? 1 : 0)) +
                   QStringLiteral("[VTterminal]\nAutosave end delay = 100\n"));
    QString program = QStringLiteral("'target s\\picomite norun\\\n");
    std::vector<std::string> lines;
    for (int i = 1; i <= count; ++i) {
        program += Line(i) + u'\n';
        lines.push_back(Line(i).toStdString());
    }
    // VELK takes the line for its turn and gives it back for the typist's.
    auto velkRun = [&] {
        board.call("record clear");
        if (!e2e::ConnectSerial(relay.port())) return -3.0;
        Source().SourceIsPasted = 1;
        Source().SourceText = program;
        UploadSource();
        if (!ProgramRun::pump_until([] { return !JobRunning(Jobs().SourceUploadJob); }, kWaitMs)) return -2.0;
        const double span = TypingSpan(board, lines.front(), lines.back());
        ProgramRun::click(ControlRowDisconnect);
        if (!ProgramRun::pump_until([] { return AppLink().Connected.load() == 0; }, kWaitMs)) return -3.0;
        return span;
    };
    auto typistRun = [&] {
        board.call("record clear");
        if (!Typist(relay.port(), lines, fixedDelay)) return -2.0;
        return TypingSpan(board, lines.front(), lines.back());
    };
    std::vector<double> velk, typist;
    for (auto _ : state) {
        for (int r = 0; r < kRuns; ++r) {
            // Turns alternate: VELK first in every other run.
            for (int turn = 0; turn < 2; ++turn) {
                const bool velkTurn = (turn == 0) == (r % 2 == 0);
                const double s = velkTurn ? velkRun() : typistRun();
                if (s < 0) {
                    const char* why = s >= -1 ? "the board did not read the program"
                                      : s < -2 ? "VELK could not take or give back the line"
                                      : velkTurn ? "the upload did not end"
                                                 : "the typist got no echo";
                    state.SkipWithError(why);
                    return;
                }
                (velkTurn ? velk : typist).push_back(s);
            }
        }
    }
    const double v = Median(velk), t = Median(typist);
    const double bound = fixedDelay ? (count - 1) * kLineDelayMs / 1000.0
                                    : count * (kLineChars + 2) / static_cast<double>(kBytesPerSecond);
    state.counters["share"] = t / v;
    state.counters["velk_s"] = v;
    state.counters["typist_s"] = t;
    state.counters["bound_s"] = bound;
    std::printf("VELK's share of the typist's speed: %.2f; program upload of %d lines %s over a line paced byte "
                "by byte at 115200 baud by line_relay: VELK %.3f s, typist %.3f s, %s bound %.3f s (medians of %d "
                "alternated runs; load average %s)\n  runs: VELK %s; typist %s\n",
                t / v, count, fixedDelay ? "with the fixed line delay" : "waiting for each echo", v, t,
                fixedDelay ? "delay" : "echo", bound, kRuns, LoadAverage().c_str(), Seconds(velk).c_str(),
                Seconds(typist).c_str());
}

void EchoWait(benchmark::State& state) { VersusTypist(state, false); }
void FixedDelay(benchmark::State& state) { VersusTypist(state, true); }

}  // namespace

BENCHMARK(EchoWait)->Arg(1000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FixedDelay)->Arg(30)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
