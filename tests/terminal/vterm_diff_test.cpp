// The terminal against libvterm on generated streams: both must show the
// same characters (and, in the coloured streams, the same colours and
// attributes) and put the cursor in the same place.
//
// Only what both terminals do alike is generated. Left out, because this
// terminal deliberately differs from xterm there:
// - TAB (writes blanks), DEL (writes a blank), other control characters
//   (drawn as glyphs here), 8-bit and C1 bytes;
// - cursor moves without a number or with 0 (no move here);
// - erase to the cursor (EL 1, ED 1: the cursor cell is kept here);
// - index and reverse index (ESC D, ESC M move the frame here);
// - anything but text and CR right after the last column was written (the
//   cursor is one column past the last here, xterm keeps a wrap flag);
// - colour sequences other than a full reset followed by one attribute, the
//   palette colours 30-37 / 40-47 and true colour (attributes replace each
//   other here, the bright codes give the normal palette, cursor positioning
//   resets the colours the next sequence starts from), and colours after a
//   scroll (every scroll resets the current colours here): the coloured
//   streams never scroll; concealed text (libvterm 0.1.4 has no such
//   attribute) and saving the cursor in coloured streams (xterm saves the
//   colours with it);
// - device status, window size and private modes (no screen content), and
//   word wrap off (the hidden cell).
#include <gtest/gtest.h>

#include <random>
#include <vterm.h>

#include "terminal_harness.h"

namespace {
constexpr int Columns = 24;
constexpr int Rows = 6;
constexpr int Streams = 150;
constexpr int TokensPerStream = 250;

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};
Rgb FromColour(uint32_t c) { return {int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)}; }

struct VTermScreenModel {
    VTerm* vt;
    VTermScreen* screen;
    VTermState* state;

    VTermScreenModel() {
        vt = vterm_new(Rows, Columns);
        vterm_set_utf8(vt, 0);
        screen = vterm_obtain_screen(vt);
        state = vterm_obtain_state(vt);
        vterm_screen_reset(screen, 1);
        VTermColor fg, bg;
        vterm_color_rgb(&fg, 255, 255, 255);
        vterm_color_rgb(&bg, 0, 0, 0);
        vterm_state_set_default_colors(state, &fg, &bg);
        for (int i = 0; i < VtPaletteSize; ++i) {
            Rgb c = FromColour(VtDefaultPalette[i]);
            VTermColor col;
            vterm_color_rgb(&col, uint8_t(c.r), uint8_t(c.g), uint8_t(c.b));
            vterm_state_set_palette_color(state, i, &col);
        }
    }
    ~VTermScreenModel() { vterm_free(vt); }
    void Write(const QByteArray& b) { vterm_input_write(vt, b.constData(), size_t(b.size())); }

    Rgb Colour(VTermColor c, bool fg) const {
        if (fg && VTERM_COLOR_IS_DEFAULT_FG(&c)) return FromColour(RgbWhite);
        if (!fg && VTERM_COLOR_IS_DEFAULT_BG(&c)) return FromColour(RgbBlack);
        vterm_screen_convert_color_to_rgb(screen, &c);
        return {c.rgb.red, c.rgb.green, c.rgb.blue};
    }
};

struct Generator {
    std::mt19937 rng;
    bool coloured;

    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

    QByteArray Text(int most) {
        static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,:;!#=+-*/()<>";
        QByteArray out;
        for (int n = Pick(1, most); n > 0; --n) out += alphabet[Pick(0, int(sizeof alphabet) - 2)];
        return out;
    }

    QByteArray Colours() {
        const char* attributes[] = {"", ";1", ";4", ";7"};
        QByteArray s = QByteArray("\x1b[0") + attributes[Pick(0, 3)];
        switch (Pick(0, 3)) {
        case 0: s += ";3" + QByteArray::number(Pick(0, 7)); break;
        case 1: s += ";4" + QByteArray::number(Pick(0, 7)); break;
        case 2: s += ";3" + QByteArray::number(Pick(0, 7)) + ";4" + QByteArray::number(Pick(0, 7)); break;
        default:
            s += ";38;2;" + QByteArray::number(Pick(0, 255)) + ";" + QByteArray::number(Pick(0, 255)) + ";" +
                 QByteArray::number(Pick(0, 255));
            break;
        }
        return s + "m";
    }

    // The next token, chosen so that both terminals agree on it from the
    // state this terminal is in.
    QByteArray Next(const TerminalState& t) {
        const bool pendingWrap = t.CursorColumn > Columns;
        const bool lastRow = t.CursorRow == Rows;
        for (;;) {
            const int kind = Pick(0, 15);
            const bool textOrReturn = kind <= 2;
            if (pendingWrap && !textOrReturn) continue;
            switch (kind) {
            case 0:
            case 1:
                if (coloured) {
                    // Up to the end of the last row: no scroll.
                    const int room = (Rows - t.CursorRow) * Columns + (Columns - t.CursorColumn + 1);
                    if (room <= 0) continue;
                    return Text(std::min(room, 30));
                }
                return Text(30);
            case 2:
                if (coloured && lastRow) return "\r";
                return Pick(0, 1) ? "\r\n" : "\r";
            case 3:
                if (coloured && lastRow) continue;
                return "\n";
            case 4:
                return "\x1b[" + QByteArray::number(Pick(1, Rows + 2)) + ";" + QByteArray::number(Pick(1, Columns + 3)) +
                       (Pick(0, 1) ? "H" : "f");
            case 5:
                return "\x1b[H";
            case 6: {
                const char moves[] = "ABCD";
                return "\x1b[" + QByteArray::number(Pick(1, 9)) + moves[Pick(0, 3)];
            }
            case 7:
                return Pick(0, 1) ? "\x1b[K" : "\x1b[0K";
            case 8:
                return "\x1b[2K";
            case 9:
                return Pick(0, 1) ? "\x1b[J" : "\x1b[0J";
            case 10:
                return "\x1b[2J";
            case 11:
                if (coloured) continue;  // xterm saves the colours with the cursor
                return Pick(0, 1) ? "\x1b" "7" : "\x1b" "8";
            case 12:
                // Backspaces, as the board's line editor sends them.
                return QByteArray(Pick(1, 3), '\b');
            default:
                if (!coloured) continue;
                return Colours();
            }
        }
    }
};

QString Dump(VTermScreenModel& v) {
    QString out;
    for (int r = 1; r <= Rows; ++r) {
        out += u'\n';
        for (int c = 1; c <= Columns; ++c) {
            VTermScreenCell cell;
            vterm_screen_get_cell(v.screen, VTermPos{r - 1, c - 1}, &cell);
            out += cell.chars[0] ? QChar(char16_t(cell.chars[0])) : QChar(u'.');
        }
        out += u' ';
        out += DrawnRow(r);
    }
    return out;
}

// The first difference between the two screens, or "".
QString Difference(VTermScreenModel& v, bool coloured) {
    const TerminalState& t = TestTerminal();
    VTermPos cursor;
    vterm_state_get_cursorpos(v.state, &cursor);
    const int ourColumn = std::min(t.CursorColumn, Columns);
    if (cursor.row + 1 != t.CursorRow || cursor.col + 1 != ourColumn)
        return QStringLiteral("cursor %1,%2, libvterm %3,%4").arg(t.CursorRow).arg(ourColumn).arg(cursor.row + 1).arg(cursor.col + 1);
    for (int r = 1; r <= Rows; ++r) {
        const TerminalLine& line = t.ScreenLines[t.TopLine + r];
        for (int c = 1; c <= Columns; ++c) {
            VTermScreenCell cell;
            vterm_screen_get_cell(v.screen, VTermPos{r - 1, c - 1}, &cell);
            const QChar theirs = cell.chars[0] ? QChar(char16_t(cell.chars[0])) : QChar(u' ');
            const char16_t stored = c <= line.length ? line.cells[c].character : 0;
            const QChar ours = stored ? QChar(stored) : QChar(u' ');
            const DisplayCell& drawn = DisplayCellAt(t.display, c, r);
            const QChar shown = drawn.ch ? QChar(drawn.ch) : QChar(u' ');
            const QString where = QStringLiteral("row %1 column %2: ").arg(r).arg(c);
            if (ours != theirs) return where + QStringLiteral("'%1' stored, libvterm '%2'").arg(ours).arg(theirs);
            if (shown != theirs) return where + QStringLiteral("'%1' drawn, libvterm '%2'").arg(shown).arg(theirs);
            if (!coloured || theirs == u' ') continue;
            Rgb fg = v.Colour(cell.fg, true), bg = v.Colour(cell.bg, false);
            if (cell.attrs.reverse) std::swap(fg, bg);
            if (FromColour(drawn.text) != fg || FromColour(drawn.fill) != bg) return where + QStringLiteral("colours differ: '%1' text %2 fill %3, libvterm %4,%5,%6 on %7,%8,%9")
                                  .arg(shown).arg(drawn.text, 6, 16, QChar(u'0')).arg(drawn.fill, 6, 16, QChar(u'0'))
                                  .arg(fg.r).arg(fg.g).arg(fg.b).arg(bg.r).arg(bg.g).arg(bg.b);
            const int flags = line.cells[c].flags;
            if ((flags == AttributeBold) != bool(cell.attrs.bold) || (flags == AttributeUnderline) != bool(cell.attrs.underline) ||
                (flags == AttributeInverse) != bool(cell.attrs.reverse))
                return where + QStringLiteral("attributes differ");
        }
    }
    return {};
}

void Start() {
    TerminalSettings s = SmallTerminal();
    s.columns = Columns;
    s.rows = Rows;
    s.wordwrap = 1;
    s.scrollBackLines = 10;
    StartTerminal(s);
}

void RunStreams(bool coloured, uint32_t firstSeed) {
    for (int n = 0; n < Streams; ++n) {
        const uint32_t seed = firstSeed + uint32_t(n);
        Generator g{std::mt19937(seed), coloured};
        VTermScreenModel v;
        Start();
        QByteArray stream;
        for (int i = 0; i < TokensPerStream; ++i) {
            const QByteArray token = g.Next(TestTerminal());
            stream += token;
            WriteToTerminalBytes(TestTerminal(), token);
            v.Write(token);
            const QString diff = Difference(v, coloured);
            ASSERT_TRUE(diff.isEmpty()) << "seed " << seed << " after " << QByteArray(stream).replace("\x1b", "^[").replace("\r", "^M").replace("\n", "^J").toStdString() << "\n" << diff.toStdString() << Dump(v).toStdString();
        }
        // The same stream in random chunks ends on the same screen.
        Start();
        std::vector<qsizetype> cuts;
        for (qsizetype at = g.Pick(1, 40); at < stream.size(); at += g.Pick(1, 40)) cuts.push_back(at);
        FeedChunks(stream, cuts);
        const QString diff = Difference(v, coloured);
        ASSERT_TRUE(diff.isEmpty()) << "seed " << seed << " in chunks\n" << diff.toStdString();
    }
}

TEST(AgainstLibvterm, TextCursorMovesErasingAndScrolling) { RunStreams(false, 1000); }

TEST(AgainstLibvterm, ColoursAndAttributesWithoutScrolling) { RunStreams(true, 5000); }
}  // namespace
