// A terminal's set-up, its settings and notifications, and the size menus.
#include <QStringList>
#include <algorithm>
#include <cmath>

#include "platform/text_number.h"
#include "terminal/terminal_ids.h"
#include "terminal/terminal_internal.h"

namespace {
// More rounds than this leave their flags still set; they go out when the next outermost call
// ends.
constexpr int FlushRounds = 4;

// The "Terminal Size" prompt accepts 10 < W < 150 and 6 <= H < 80.
constexpr int SizeMenuColumnsAbove = 10;
constexpr int SizeMenuColumnsBelow = 150;
constexpr int SizeMenuRowsFrom = 6;
constexpr int SizeMenuRowsBelow = 80;

void flush_notifications(TerminalState& t) {
    // Hooks may call back into the terminal; what those calls gather is sent
    // in the next round of this loop instead of recursively.
    ++t.callDepth;
    // The depth raised above keeps a TerminalCall made inside a hook from reaching zero, so its
    // destructor flushes nothing.
    for (int round = 0; round < FlushRounds; ++round) {
        bool any = false;
        if (t.scrollbarPending) {
            t.scrollbarPending = false;
            any = true;
            if (t.hooks.scrollbarChanged) t.hooks.scrollbarChanged(t.ViewTop);
        }
        if (t.sizeTextPending) {
            t.sizeTextPending = false;
            any = true;
            if (t.hooks.sizeTextChanged) t.hooks.sizeTextChanged();
        }
        if (t.resizePending) {
            t.resizePending = false;
            any = true;
            if (t.hooks.resizeRequested) t.hooks.resizeRequested();
        }
        if (t.blinkRestartPending) {
            t.blinkRestartPending = false;
            any = true;
            if (t.hooks.restartCursorBlink) t.hooks.restartCursorBlink();
        }
        // Swapping empties the queue before any reply hook runs, so replies queued by those hooks
        // wait for the next round.
        if (!t.pendingReplies.empty()) {
            std::vector<QString> replies;
            replies.swap(t.pendingReplies);
            any = true;
            if (t.hooks.reply)
                for (const QString& r : replies) t.hooks.reply(r);
        }
        // displayChanged fires once per dirty period: displayAnnounced stays set until
        // TerminalDisplayTaken clears both flags, so later rounds skip it.
        if (t.display.dirty && !t.displayAnnounced && t.hooks.displayChanged) {
            t.displayAnnounced = true;
            any = true;
            t.hooks.displayChanged();
        }
        if (!any) break;
    }
    --t.callDepth;
}

// Zero or negative keeps the fallback; larger values are capped, so 300 columns gives 254.
int bounded_columns(int v, int fallback) {
    return v <= 0 ? fallback : std::min(v, MaximumTerminalColumns);
}
int bounded_rows(int v, int fallback) { return v <= 0 ? fallback : std::min(v, MaximumTerminalRows); }
}  // namespace

// Only the outermost call flushes; nested calls just unwind the depth.
TerminalCall::~TerminalCall() {
    if (--t.callDepth == 0) flush_notifications(t);
}

void ApplyTerminalSettings(TerminalState& t, const TerminalSettings& s) {
    t.settings = s;
    t.DefaultColumns = bounded_columns(s.defaultColumns, t.DefaultColumns);
    t.DefaultRows = bounded_rows(s.defaultRows, t.DefaultRows);
    // A negative scroll-back setting keeps no scroll-back.
    t.ScrollBackBuffer = std::max(0, s.scrollBackLines);
    // Tab stops beyond a line's cells only pile blanks into the hidden cell.
    t.TabStops = std::min(s.tabStops, TerminalLineCells);
    t.DarkBackground = s.darkBackground;
    t.Wordwrap = s.wordwrap;
    t.AutoResizeWindow = s.autoResizeWindow;
    t.XtermMouse = s.xtermMouse;
    t.TimestampNewlines = s.timestampNewlines;
    t.MaximumLineLength = s.maximumLineLength;
    t.RxLineEnding = s.rxLineEnding;
    t.TxLineEnding = s.txLineEnding;
    std::copy(std::begin(s.palette), std::end(s.palette), std::begin(t.VtPalette));
    t.ExtraCharPixels = s.extraCharPixels;
    t.ExtraLinePixels = s.extraLinePixels;
    // The scroll-back may have shrunk below what is kept.
    if (t.LiveTop > t.ScrollBackBuffer) {
        // For example, 500 kept lines and a new limit of 200 drop the oldest 300; the frame and
        // view tops move up by 300, stopping at 0.
        int64_t drop = t.LiveTop - t.ScrollBackBuffer;
        t.ScreenLines.pop_front(drop);
        t.LiveTop -= drop;
        t.TopLine = std::max<int64_t>(0, t.TopLine - drop);
        t.ViewTop = std::max<int64_t>(0, t.ViewTop - drop);
        t.scrollbarPending = true;
    }
    UpdateCellMetrics(t);
}

void TerminalInit(TerminalState& t, const TerminalSettings& s) {
    // In place: whoever holds the terminal keeps holding it.
    TerminalHooks hooks = std::move(t.hooks);
    t = TerminalState{};
    t.hooks = std::move(hooks);
    t.TerminalColumns = bounded_columns(s.columns, t.TerminalColumns);
    t.TerminalRows = bounded_rows(s.rows, t.TerminalRows);
    t.TerminalFontName = s.fontName;
    t.TerminalFontSize = s.fontSize;
    t.GlyphWidth = s.glyphWidth;
    t.GlyphHeight = s.glyphHeight;
    // Must come before the colours below: it sets DarkBackground, which picks them.
    ApplyTerminalSettings(t, s);
    t.DefaultForeColour = t.DarkBackground ? RgbWhite : RgbBlack;
    t.DefaultBackColour = t.DarkBackground ? RgbBlack : RgbWhite;
    t.CurrentForeColour = t.DefaultForeColour;
    t.CurrentBackColour = t.DefaultBackColour;
    // Colour sequences build on the default colours from the start, as after
    // ESC[0m: a first ESC[1m or ESC[41m must not give black text.
    t.SgrForeColour = t.DefaultForeColour;
    t.SgrBackColour = t.DefaultBackColour;
    DisplayResize(t.display, t.TerminalColumns, t.TerminalRows, t.CurrentBackColour);
    // ClearTerminal rebuilds rows + 1 blank lines for the size just set and puts the cursor at
    // column 1, row 1.
    ClearTerminal(t, ControlTerminal);
}

// Re-arms displayChanged: the next change that sets dirty is announced again.
void TerminalDisplayTaken(TerminalState& t) {
    t.display.dirty = false;
    t.displayAnnounced = false;
}

void UpdateCellMetrics(TerminalState& t) {
    // Whole pixels, halves to the even one; never below one pixel.
    t.CharWidth = std::max(1, static_cast<int>(std::nearbyint(t.ExtraCharPixels + t.GlyphWidth)));
    t.LineHeight = std::max(1, static_cast<int>(std::nearbyint(t.ExtraLinePixels + t.GlyphHeight)));
    t.VtWidth = t.TerminalColumns * t.CharWidth + 4;
    t.VtHeight = t.TerminalRows * t.LineHeight + 4;
    t.display.dirty = true;
    ++t.display.layout;
}

QString TerminalSizeText(int columns, int rows, int width, int height) {
    return QStringLiteral("%1 x %2 char, %3 x %4 pixels").arg(columns).arg(rows).arg(width).arg(height);
}

QString TerminalSizeText(const TerminalState& t) {
    return TerminalSizeText(t.TerminalColumns, t.TerminalRows, t.VtWidth, t.VtHeight);
}

bool ParseTerminalSizeAnswer(const QString& answer, int& columns, int& rows) {
    QString a = answer;
    // Every x, with or without a blank beside it and in either case, becomes a blank and runs of
    // blanks shrink, so "80x25", "80 x 25" and "80 X 25" all become "80 25".
    a.replace(QStringLiteral("x "), QStringLiteral(" "), Qt::CaseInsensitive);
    a.replace(QStringLiteral(" x"), QStringLiteral(" "), Qt::CaseInsensitive);
    a.replace(QStringLiteral("x"), QStringLiteral(" "), Qt::CaseInsensitive);
    a.replace(QStringLiteral("  "), QStringLiteral(" "));
    a.replace(QStringLiteral("  "), QStringLiteral(" "));
    QStringList fields = a.split(u' ');
    int64_t w = fields.size() > 0 ? text_to_number(fields[0]) : 0;
    int64_t h = fields.size() > 1 ? text_to_number(fields[1]) : 0;
    // So 11..149 columns and 6..79 rows: 80 x 25 passes, while 10 x 25 and 80 x 80 fail and leave
    // columns and rows untouched.
    if (!(w > SizeMenuColumnsAbove && w < SizeMenuColumnsBelow && h >= SizeMenuRowsFrom && h < SizeMenuRowsBelow))
        return false;
    columns = static_cast<int>(w);
    rows = static_cast<int>(h);
    return true;
}

namespace {
void apply_menu_size(TerminalState& t, int columns, int rows) {
    // Size first, so the clear builds lines for the new row count; the clear and both
    // notifications happen even when the size did not change.
    SetTerminalSize(t, columns, rows);
    ClearTerminal(t, ControlTerminal);
    t.sizeTextPending = true;
    t.resizePending = true;
}
}  // namespace

void OnTerminalSizeAnswer(TerminalState& t, const QString& answer) {
    TerminalCall call(t);
    int w = 0, h = 0;
    // An empty or out-of-range answer changes nothing.
    if (answer.isEmpty() || !ParseTerminalSizeAnswer(answer, w, h)) return;
    apply_menu_size(t, w, h);
}

void OnDefaultTerminalSizeMenu(TerminalState& t) {
    TerminalCall call(t);
    // The defaults skip the prompt's bounds; they are only held to 1..254 columns and 1..255 rows.
    apply_menu_size(t, t.DefaultColumns, t.DefaultRows);
}
