// The file manager's board list of a folder of 1000 files at 115200 baud on
// a 24-line screen (a "PRESS ANY KEY" every 23 lines), against velk-boardsim.
// Rounds alternate between the board alone and VELK, on the same link:
//   board round   the bench sends FILES itself and reads the reply as fast
//                 as it comes, answering each page at once: the board's own
//                 time to print the list (no wait for a slow reader in it)
//   Refresh round the "Refresh" button pressed, until the whole list shows:
//                 what the user waits for, the button's own preamble
//                 included; the headline, printed first
//   collect round the listing command sent and the list collected and
//                 shown by the file manager (CollectDeviceListing), without
//                 the preamble: where the time goes
// counters (medians over the rounds): refresh_ms, board_ms, collect_ms,
//   ratio = board_ms / refresh_ms and collect_ratio = board_ms / collect_ms
//   (1.0: VELK fills the list as fast as the board prints it)
// FilterOfAnEndlessListing times the window's filtering of a listing cut at
// its 8 MiB bound, which keeps at most ListingLinesMax lines for the list.
//
//   filemanager_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "filemanager/board_list.h"
#include "filemanager/board_listing.h"
#include "filemanager/file_manager_ids.h"
#include "filemanager/file_manager_state.h"
#include "link/app_link.h"
#include "link/pump.h"
#include "platform/events.h"
#include "platform/gui/controls.h"
#include "platform/gui/windows.h"
#include "program_harness.h"
#include "shell/main_menu.h"
#include "shell/main_window_ids.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFiles = 1000;
constexpr int kWaitMs = 60000;
constexpr int kRounds = 5;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The board alone: FILES and its reply read straight off the link, each
// page answered the moment its prompt shows; ends at the prompt after the
// summary. Returns the time in ms, or -1 when the reply did not end.
double BoardRound(Link& link) {
    PumpPause(link);
    LinkReaderClaim claim(link);
    std::vector<char> buffer(65536);
    QByteArray text;
    qsizetype answered = 0;
    const Clock::time_point start = Clock::now();
    SendString(link, QStringLiteral("files\r"));
    double ms = -1;
    while (MsSince(start) < kWaitMs) {
        WaitForDeviceInput(link, 20);
        const int n = ReadFromDevice(link, buffer.data(), static_cast<int>(buffer.size()));
        if (n < 0) break;
        if (n == 0) continue;
        text.append(buffer.data(), n);
        const qsizetype prompt = text.indexOf("PRESS ANY KEY", answered);
        if (prompt >= 0) {
            answered = prompt + 13;
            SendString(link, QStringLiteral(" "));
        }
        if (text.endsWith("\r\n> ") && text.contains(" files")) {
            ms = MsSince(start);
            break;
        }
    }
    PumpResume(link);
    return ms;
}

// Waits in small steps, so that the moment the list shows is seen closely.
bool WaitFor(const std::function<bool()>& done) {
    const Clock::time_point start = Clock::now();
    while (!done()) {
        if (MsSince(start) > kWaitMs) return false;
        ProgramRun::pump(1);
    }
    return true;
}

bool ListWhole() {
    return !BoardListBusy() && FileManager().DeviceFileLines.size() >= kFiles + 2 &&
           FileManager().DeviceListIncomplete.isEmpty();
}

void BoardListOf1000Files(benchmark::State& state) {
    QTemporaryDir files;
    for (int i = 0; i < kFiles; ++i) {
        QFile f(files.path() + QStringLiteral("/FILE%1.BAS").arg(i, 4, 10, QChar(u'0')));
        if (!f.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot make the board's files");
            return;
        }
        f.write(QByteArray(100 + i, 'x'));
    }
    e2e::Board board({"--family", "picomite", "--files", files.path().toStdString(), "--baud", "115200"});
    ProgramRun run(e2e::DeviceInf());
    if (!e2e::ConnectSerial(board.port())) {
        state.SkipWithError("no connection to the simulator");
        return;
    }
    control_set_text(ControlDeviceType, QStringLiteral("picomite"));
    ProgramRun::change(ControlDeviceType);
    ProgramRun::menu(ItemModeFirst + 4);
    if (!WaitFor([] { return window_is_open(WindowFileManager) && ListWhole(); })) {
        state.SkipWithError("the file manager did not open with the whole list");
        return;
    }
    Link& link = AppLink();
    std::vector<double> boardMs, collectMs, refreshMs;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const double b = BoardRound(link);
            ProgramRun::pump(100);  // the prompt's tail settles

            FileManagerState& fm = FileManager();
            fm.DeviceFileLines = {QStringLiteral("..")};
            fm.ListingMode = 0;
            Clock::time_point shown;
            const Clock::time_point start = Clock::now();
            SendString(link, QStringLiteral("files\r"));
            CollectDeviceListing(QStringLiteral("files"), [&shown] { shown = Clock::now(); });
            if (!WaitFor(ListWhole)) break;
            const double v = std::chrono::duration<double, std::milli>(shown - start).count();
            ProgramRun::pump(100);

            fm.DeviceFileLines = {QStringLiteral("..")};
            const Clock::time_point pressed = Clock::now();
            ProgramRun::post(WindowFileManager, ControlDeviceRefresh, NotifyClick);
            if (!WaitFor(ListWhole)) break;
            const double r = MsSince(pressed);
            ProgramRun::pump(100);
            if (b <= 0) break;
            boardMs.push_back(b);
            collectMs.push_back(v);
            refreshMs.push_back(r);
        }
        if (boardMs.size() != kRounds) {
            state.SkipWithError("a listing did not arrive whole");
            return;
        }
        state.SetIterationTime(Median(refreshMs) / 1000.0);
    }
    const double printed = Median(boardMs), collect = Median(collectMs), refresh = Median(refreshMs);
    state.counters["refresh_ms"] = refresh;
    state.counters["board_ms"] = printed;
    state.counters["collect_ms"] = collect;
    state.counters["ratio"] = printed / refresh;
    state.counters["collect_ratio"] = printed / collect;
    std::printf("board list of %d files at 115200 baud through Refresh: %.0f ms, the board alone prints it in "
                "%.0f ms; Refresh is %.3f of the board's speed (the list's collection alone %.0f ms, %.3f; "
                "medians of %d alternated rounds)\n",
                kFiles, refresh, printed, printed / refresh, collect, printed / collect, kRounds);
}
BENCHMARK(BoardListOf1000Files)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The window's share of a listing that ended at its 8 MiB bound (a board
// printing without end, about 155,000 lines): the reply filtered into the
// list's lines, at most ListingLinesMax of them. counters: lines, ms.
void FilterOfAnEndlessListing(benchmark::State& state) {
    QString text = QStringLiteral("A:/\r\n");
    for (long i = 1; text.size() < 8 * 1024 * 1024; ++i)
        text += QStringLiteral("%1 The quick brown fox jumps over the lazy dog\r\n").arg(i, 8, 10, QChar(u'0'));
    const ListingFamily pico{QStringLiteral("files"), 30, 1};
    qsizetype lines = 0;
    for (auto _ : state) {
        const ListingReply reply = FilterListingReply(text, pico);
        lines = reply.lines.size();
        benchmark::DoNotOptimize(reply.cut);
    }
    state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(FilterOfAnEndlessListing)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
