// The file manager's board list of a folder of 1000 files, measured against
// velk-boardsim in the same run:
//   BoardListOf1000Files/L   from the moment the listing command goes out
//                            until the list is shown, against the time the
//                            simulator takes to print the listing (from
//                            reading the command to its last byte); L is
//                            the board's screen height ("PRESS ANY KEY"
//                            after every screenful; 100 keeps 1000 files
//                            within the collector's 20 pages)
//   counters: fill_ms, board_ms and ratio = fill_ms / board_ms
//
//   filemanager_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <string>

#include "e2e_support.h"
#include "filemanager/board_list.h"
#include "filemanager/file_manager_ids.h"
#include "filemanager/file_manager_state.h"
#include "link/app_link.h"
#include "platform/gui/controls.h"
#include "platform/gui/windows.h"
#include "program_harness.h"
#include "shell/main_menu.h"
#include "shell/main_window_ids.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFiles = 1000;
constexpr int kWaitMs = 60000;

// The simulator's own time for the last listing: from the read that held
// the command to its last write, in ms.
double BoardPrintMs(e2e::Board& board) {
    int64_t command_us = -1, last_out_us = -1;
    for (const e2e::RecordEntry& e : board.record()) {
        if (e.kind == "in" && e.bytes.find("files") != std::string::npos) command_us = e.us;
        if (e.kind == "out" && command_us >= 0) last_out_us = e.us;
    }
    if (command_us < 0 || last_out_us < command_us) return -1;
    return static_cast<double>(last_out_us - command_us) / 1000.0;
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
    e2e::Board board({"--family", "picomite", "--files", files.path().toStdString(), "--lines",
                      std::to_string(state.range(0))});
    ProgramRun run(e2e::DeviceInf());
    if (!e2e::ConnectSerial(board.port())) {
        state.SkipWithError("no connection to the simulator");
        return;
    }
    control_set_text(ControlDeviceType, QStringLiteral("picomite"));
    ProgramRun::change(ControlDeviceType);
    ProgramRun::menu(ItemModeFirst + 4);
    if (!ProgramRun::pump_until([] { return window_is_open(WindowFileManager); }, kWaitMs)) {
        state.SkipWithError("the file manager did not open");
        return;
    }
    Link& link = AppLink();
    double fill_total = 0, board_total = 0;
    for (auto _ : state) {
        board.call("record clear");
        FileManagerState& fm = FileManager();
        fm.DeviceFileLines = {QStringLiteral("..")};
        fm.ListingMode = 0;
        const Clock::time_point start = Clock::now();
        SendString(link, QStringLiteral("files\r"));
        CollectDeviceListing(QStringLiteral("files"));
        const double fill_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        state.SetIterationTime(fill_ms / 1000.0);
        const double board_ms = BoardPrintMs(board);
        if (board_ms <= 0 || control_item_count(ControlDeviceList) < kFiles + 2) {
            state.SkipWithError("the listing did not arrive whole");
            return;
        }
        fill_total += fill_ms;
        board_total += board_ms;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["fill_ms"] = fill_total / n;
    state.counters["board_ms"] = board_total / n;
    state.counters["ratio"] = fill_total / board_total;
}
BENCHMARK(BoardListOf1000Files)->Arg(100)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
