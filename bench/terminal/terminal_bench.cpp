// Throughput of the parser and screen model on three streams, with libvterm
// fed the same streams in the same run, and the time to paint a full frame
// of a 101 x 40 terminal.
//
//   terminal_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <deque>
#include <vector>

#include "terminal/terminal.h"
#include "terminal/terminal_ids.h"
#include "terminal/view/terminal_canvas.h"

#ifdef VELK_HAVE_VTERM
#include <vterm.h>
#endif

namespace {
// The terminal and libvterm both get this 101 x 40 size, so the two run against the same screen.
constexpr int Columns = 101;
constexpr int Rows = 40;
// Each stream grows until it reaches at least this many bytes, and it always ends on a whole line,
// so it can run a little over.
constexpr int StreamBytes = 1 << 20;
constexpr int ChunkBytes = 4096;  // what the receive pump hands over per tick

// Every line holds 100 printable characters cycling through the 94 from '!' to '~', then CRLF,
// which makes 102 bytes a line; 1 MiB therefore takes 10281 lines (1048662 bytes).
QByteArray PlainStream() {
    QByteArray out;
    int n = 0;
    while (out.size() < StreamBytes) {
        for (int i = 0; i < 100; ++i) out += char('!' + (n++ % 94));
        out += "\r\n";
    }
    return out;
}

// Every visible letter comes after its own 5-byte colour escape "ESC [ 3 N m", with N running 1 to
// 7. Consecutive letters therefore always differ in colour, and each line is 80 * 6 + 2 = 482
// bytes.
QByteArray ColourStream() {
    QByteArray out;
    int n = 0;
    while (out.size() < StreamBytes) {
        for (int i = 0; i < 80; ++i, ++n) {
            out += "\x1b[3";
            out += char('1' + n % 7);
            out += 'm';
            out += char('A' + n % 26);
        }
        out += "\r\n";
    }
    return out;
}

// Lines of "line N" with N wrapping at 1000 are only 8 to 10 bytes long, so line feeds and
// scrolling dominate the work.
QByteArray ShortLineStream() {
    QByteArray out;
    int n = 0;
    while (out.size() < StreamBytes) out += "line " + QByteArray::number(n++ % 1000) + "\r\n";
    return out;
}

// The static array builds all three streams on the first call, which comes before any timed loop.
// `which` must be 0 to 2, matching StreamName and the benchmarks' Arg values.
const QByteArray& Stream(int which) {
    static const QByteArray streams[] = {PlainStream(), ColourStream(), ShortLineStream()};
    return streams[which];
}

const char* StreamName(int which) {
    static const char* names[] = {"plain", "colour per character", "short lines"};
    return names[which];
}

void StartTerminal() {
    TerminalSettings s;
    s.columns = Columns;
    s.rows = Rows;
    TerminalCreate(s);
}

void BM_Terminal(benchmark::State& state) {
    const QByteArray& stream = Stream(int(state.range(0)));
    StartTerminal();
    for (auto _ : state) {
        // The stream goes in 4096-byte chunks, and the last chunk is only the remainder; for
        // 1048662 bytes that is 256 full chunks plus 86 bytes.
        for (qsizetype at = 0; at < stream.size(); at += ChunkBytes)
            WriteToTerminalBytes(stream.constData() + at, size_t(std::min<qsizetype>(ChunkBytes, stream.size() - at)));
        // This runs once per pass over the whole stream, not once per chunk.
        TerminalDisplayTaken();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * stream.size());
    state.SetLabel(StreamName(int(state.range(0))));
}
BENCHMARK(BM_Terminal)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

#ifdef VELK_HAVE_VTERM
// libvterm with its screen layer, keeping the lines that scroll off as this
// terminal keeps its scroll-back.
struct VTermRun {
    VTerm* vt;
    VTermScreen* screen;
    std::deque<std::vector<VTermScreenCell>> scrollBack;

    // Each scrolled-off row is copied whole; past 1024 rows the oldest is dropped, so memory stays
    // bounded like a fixed scroll-back.
    static int PushLine(int cols, const VTermScreenCell* cells, void* user) {
        auto* self = static_cast<VTermRun*>(user);
        self->scrollBack.emplace_back(cells, cells + cols);
        if (self->scrollBack.size() > 1024) self->scrollBack.pop_front();
        return 1;
    }
    VTermRun() {
        vt = vterm_new(Rows, Columns);
        // With UTF-8 off, libvterm reads every byte as one character, as the ASCII streams need.
        vterm_set_utf8(vt, 0);
        screen = vterm_obtain_screen(vt);
        // Only the seventh slot, libvterm's sb_pushline, is set, so scrolled lines reach PushLine
        // with `this` as user data.
        static const VTermScreenCallbacks callbacks = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                       &VTermRun::PushLine, nullptr};
        vterm_screen_set_callbacks(screen, &callbacks, this);
        vterm_screen_reset(screen, 1);
    }
    // Freeing the VTerm also frees the screen it handed out.
    ~VTermRun() { vterm_free(vt); }
};

void BM_Libvterm(benchmark::State& state) {
    const QByteArray& stream = Stream(int(state.range(0)));
    VTermRun v;
    for (auto _ : state) {
        for (qsizetype at = 0; at < stream.size(); at += ChunkBytes)
            vterm_input_write(v.vt, stream.constData() + at, size_t(std::min<qsizetype>(ChunkBytes, stream.size() - at)));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * stream.size());
    state.SetLabel(StreamName(int(state.range(0))));
}
BENCHMARK(BM_Libvterm)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
#endif

// A full screen of text in many colours and all three fonts.
void FillScreen() {
    StartTerminal();
    QByteArray text;
    for (int r = 0; r < Rows; ++r) {
        for (int c = 0; c < Columns; ++c) {
            const int n = r * Columns + c;
            // Every 9th column starts a new attribute set: bold, underline or reset by n % 3,
            // foreground 30 + n % 8 and background 40 + (n / 8) % 8. For example n = 9 gives
            // "ESC[1;31;41m".
            if (c % 9 == 0) text += "\x1b[" + QByteArray::number(n % 3 == 0 ? 1 : n % 3 == 1 ? 4 : 0) + ";3" +
                                    QByteArray::number(n % 8) + ";4" + QByteArray::number((n / 8) % 8) + "m";
            text += char('!' + n % 94);
        }
        // The last row gets no CRLF, so the screen does not scroll and row 0 stays visible.
        if (r + 1 < Rows) text += "\r\n";
    }
    WriteToTerminalBytes(text);
}

// Every row painted into the back buffer (glyph cache warm).
void BM_RenderFullFrame(benchmark::State& state) {
    FillScreen();
    TerminalCanvas canvas;
    canvas.resize(canvas.sizeHint());
    RedrawTerminal();
    canvas.renderChangedRows();
    for (auto _ : state) {
        RedrawTerminal();
        canvas.renderChangedRows();
    }
    state.SetLabel("101 x 40, back buffer");
}
BENCHMARK(BM_RenderFullFrame)->Unit(benchmark::kMicrosecond);

// The same plus the repaint of the widget onto a device.
void BM_PaintFullFrame(benchmark::State& state) {
    FillScreen();
    TerminalCanvas canvas;
    canvas.resize(canvas.sizeHint());
    // The widget paints into an RGB32 image of its own size, and one paint before the loop keeps
    // the first one out of the timing.
    QImage target(canvas.size(), QImage::Format_RGB32);
    canvas.render(&target);
    for (auto _ : state) {
        RedrawTerminal();
        canvas.render(&target);
    }
    state.SetLabel("101 x 40, back buffer and widget paint");
}
BENCHMARK(BM_PaintFullFrame)->Unit(benchmark::kMicrosecond);

// A line feed at the bottom as the screen shows it: one new row painted.
void BM_RenderLineFeed(benchmark::State& state) {
    FillScreen();
    TerminalCanvas canvas;
    canvas.resize(canvas.sizeHint());
    canvas.renderChangedRows();
    // The cursor sits on the bottom row after FillScreen, so each write scrolls by one row and
    // fills the new row with 100 characters.
    const QByteArray line = "\r\n" + QByteArray(100, 'x');
    for (auto _ : state) {
        WriteToTerminalBytes(line);
        canvas.renderChangedRows();
    }
    state.SetLabel("101 x 40, one scrolled line");
}
BENCHMARK(BM_RenderLineFeed)->Unit(benchmark::kMicrosecond);
}  // namespace

int main(int argc, char** argv) {
    // The offscreen platform lets the benchmarks run without a display, unless the caller chose a
    // platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt sees only the program name, which leaves the --benchmark flags in argv for
    // benchmark::Initialize.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
