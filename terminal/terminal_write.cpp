// What the control characters and escape sequences mean: the handler that
// the state machine drives, the pending text run, the capture, and local
// messages.
#include <algorithm>
#include <utility>

#include "platform/clock.h"
#include "terminal/terminal_ids.h"
#include "terminal/terminal_internal.h"

namespace {
const QString TimestampMask = QStringLiteral("%hh:%ii:%ss");
constexpr int PromptWindow = 6; // characters at the capture's end searched for a prompt
constexpr int64_t TrueColourSelector = 2;
constexpr int TrueColourLastStart = 5; // 38/48 ;2;r;g;b must start at parameter 5 or earlier

void append_text(std::u16string& to, const char16_t* b, const char16_t* e) { to.append(b, e); }
void append_text(std::u16string& to, const char* b, const char* e) {
    const size_t old = to.size();
    to.resize(old + static_cast<size_t>(e - b));
    char16_t* out = to.data() + old;
    for (; b != e; ++b) *out++ = static_cast<unsigned char>(*b);
}

// The board's prompt at the start of a line ends a listing for the editor;
// the capture is cut where the prompt begins.
void detect_listing_prompt(TerminalState& t) {
    QString& c = t.CaptureText;
    for (qsizetype i = std::max<qsizetype>(0, c.size() - PromptWindow); i + 2 < c.size(); ++i) {
        if ((c[i] == u'\r' || c[i] == u'\n') && c[i + 1] == u'>' && c[i + 2] == u' ') {
            c.truncate(i + 1);
            t.ListingToEditorState = 2;
            return;
        }
    }
}

// Characters of the capture's last line (after its last line end).
qsizetype capture_line_length(const QString& c) {
    qsizetype i = c.size();
    while (i > 0 && c[i - 1] != u'\r' && c[i - 1] != u'\n') --i;
    return c.size() - i;
}

// The capture follows a BS as the screen does: what is written next
// replaces the characters moved back over, so a line the board redrew is
// captured as it ends up on the screen.
void capture_back(TerminalState& t) {
    if (!t.CaptureOn) return;
    t.CaptureBack = std::min(t.CaptureBack + 1, capture_line_length(t.CaptureText));
}

void capture_text(TerminalState& t, const char16_t* s, size_t n) {
    QString& c = t.CaptureText;
    // The capture may have been emptied or cut since the last BS.
    const qsizetype back = std::min(t.CaptureBack, capture_line_length(c));
    const qsizetype over = std::min(back, static_cast<qsizetype>(n));
    c.replace(c.size() - back, over, reinterpret_cast<const QChar*>(s), over);
    c.append(QStringView(s + over, static_cast<qsizetype>(n) - over));
    t.CaptureBack = back - over;
}

void WriteTextRun(TerminalState& t, const char16_t* s, size_t n, int lineEnd) {
    PutTextAtCursor(t, s, n);
    if (lineEnd) {
        TakeLineEnd(CursorLine(t));
        t.RunSinceLineEnd = 0;
    } else if (n > 0) {
        t.RunSinceLineEnd = 1;
    }
    if (t.CaptureOn) {
        capture_text(t, s, n);
        if (lineEnd) {
            t.CaptureText.append(t.TxLineEnding);
            t.CaptureBack = 0;
        }
        if (t.ListingToEditorState == 1) detect_listing_prompt(t);
    }
}

// The parameters of a control sequence as they were read ("1;31").
QString parameters_text(const VtParser& p) {
    QString out;
    for (int i = 1; i <= p.CsiIndex; ++i) {
        if (i > 1) out += u';';
        if (i < p.CsiIndex || p.CsiParams[i] != 0) out += QString::number(p.CsiParams[i]);
    }
    return out;
}

// Control characters and characters beyond ASCII as <hex>.
QString readable(const QString& text) {
    QString out;
    for (QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7F)
            out += c;
        else
            out += QStringLiteral("<%1>").arg(c.unicode(), 2, 16, QChar(u'0')).toUpper();
    }
    return out;
}

struct TerminalWriter {
    TerminalState& t;

    // Escape sequences the terminal does not interpret are dropped; while a
    // debug log is kept they are written there.
    void unknown_sequence(const QString& sequence) {
        if (t.hooks.debugLog) t.hooks.debugLog(QStringLiteral("Unknown escape sequence: ") + readable(sequence));
    }

    void flush() {
        if (t.PendingText.empty()) return;
        WriteTextRun(t, t.PendingText.data(), t.PendingText.size(), 0);
        t.PendingText.clear();
    }
    void write_pending_with_line_end() {
        WriteTextRun(t, t.PendingText.data(), t.PendingText.size(), 1);
        t.PendingText.clear();
    }

    // The first character of a line other than ESC gets the time stamp.
    void line_start() {
        if (!t.AtLineStart) return;
        if (t.TimestampNewlines == 1) {
            const QString stamp = u'[' + date_format(TimestampMask, date_now()) + QStringLiteral("] ");
            t.PendingText.append(reinterpret_cast<const char16_t*>(stamp.utf16()), static_cast<size_t>(stamp.size()));
        }
        t.AtLineStart = 0;
    }

    template <class Unit>
    void Text(const Unit* b, const Unit* e) {
        line_start();
        append_text(t.PendingText, b, e);
    }

    void Control(char16_t ch) {
        line_start();
        switch (ch) {
        case CharBS:
            // One column left, nothing erased: the board's line editor moves
            // back with BS and prints the rest of the line again, and erases
            // with BS blank BS.
            flush();
            t.CursorColumn = std::max(1, t.CursorColumn - 1);
            capture_back(t);
            break;
        case CharTAB:
            if (t.TabStops > 0) {
                const int64_t at = t.CursorColumn + static_cast<int64_t>(t.PendingText.size());
                t.PendingText.append(static_cast<size_t>(t.TabStops - at % t.TabStops), u' ');
            }
            break;
        case CharDEL:
            flush();
            WriteTextRun(t, u" ", 1, 0);
            break;
        case CharLF:
            // Whether the line's text is still pending or was written out
            // already must not matter.
            if (!t.PendingText.empty() || t.RunSinceLineEnd) write_pending_with_line_end();
            if (t.RxLineEnding == QStringLiteral("\n")) t.CursorColumn = 1;
            NextRow(t);
            t.AtLineStart = 1;
            break;
        case CharCR:
            write_pending_with_line_end();
            t.CursorColumn = 1;
            if (t.RxLineEnding == QStringLiteral("\r")) {
                NextRow(t);
                t.AtLineStart = 1;
            }
            break;
        default:
            break;
        }
    }

    void EscapeFlush() { flush(); }

    void EscDispatch(char16_t ch) {
        switch (ch) {
        case u'D':
            AdvanceTerminalBuffer(t, 1);
            break;
        case u'M':
            ReverseIndex(t);
            break;
        case u'7':
            t.SavedCursor = {t.CursorColumn, t.CursorRow};
            break;
        case u'8':
            // The size may have changed since the position was saved.
            t.CursorColumn = std::clamp(t.SavedCursor.column, 1, std::min(t.TerminalColumns + 1, MaximumCursorColumn));
            t.CursorRow = std::clamp(t.SavedCursor.row, 1, t.TerminalRows);
            break;
        default:
            unknown_sequence(QStringLiteral("ESC") + ch);
            break;
        }
    }

    void erase_in_display(int64_t mode) {
        if (mode == 0) {
            for (int r = t.CursorRow + 1; r <= t.TerminalRows; ++r) EraseLineAt(t, r, 2);
            EraseLineAt(t, t.CursorRow, 0);
        } else if (mode == 1) {
            for (int r = 1; r < t.CursorRow; ++r) EraseLineAt(t, r, 2);
            EraseLineAt(t, t.CursorRow, 1);
        } else if (mode == 2) {
            for (int r = 1; r <= t.TerminalRows; ++r) EraseLineAt(t, r, 2);
        }
    }

    void select_graphic_rendition(const VtParser& p) {
        for (int i = 1; i <= p.CsiIndex; ++i) {
            const int64_t code = p.CsiParams[i];
            if (code == 0) {
                t.SgrForeColour = t.DefaultForeColour;
                t.SgrBackColour = t.DefaultBackColour;
                t.CurrentAttributes = AttributePlain;
            } else if (code == 1) {
                t.CurrentAttributes = AttributeBold;
            } else if (code == 4) {
                t.CurrentAttributes = AttributeUnderline;
            } else if (code == 7) {
                t.CurrentAttributes = AttributeInverse;
            } else if (code == 8) {
                t.CurrentAttributes = AttributeConcealed;
            } else if (code >= 30 && code <= 37) {
                t.SgrForeColour = t.VtPalette[code - 30];
            } else if (code >= 90 && code <= 97) {
                // The bright codes give the palette's colours.
                t.SgrForeColour = t.VtPalette[code - 90];
            } else if (code >= 40 && code <= 47) {
                t.SgrBackColour = t.VtPalette[code - 40];
            } else if (code >= 100 && code <= 107) {
                t.SgrBackColour = t.VtPalette[code - 100];
            } else if (code == 39) {
                t.SgrForeColour = t.DefaultForeColour;
            } else if (code == 49) {
                t.SgrBackColour = t.DefaultBackColour;
            } else if ((code == 38 || code == 48) && i <= TrueColourLastStart &&
                       p.CsiParams[i + 1] == TrueColourSelector) {
                const int64_t rgb = p.CsiParams[i + 2] + p.CsiParams[i + 3] * 256 + p.CsiParams[i + 4] * 65536;
                (code == 38 ? t.SgrForeColour : t.SgrBackColour) = static_cast<uint32_t>(rgb);
                break;  // nothing after the colour is read
            }
        }
        t.CurrentBackColour = t.SgrBackColour;
        t.CurrentForeColour = t.SgrForeColour;
    }

    void resize_request(int64_t rows, int64_t columns) {
        if (!t.AutoResizeWindow) return;
        if (rows <= 0 || columns <= 0) return;
        SetTerminalSize(t, static_cast<int>(std::min<int64_t>(columns, MaximumTerminalColumns)),
                        static_cast<int>(std::min<int64_t>(rows, MaximumTerminalRows)));
        ClearTerminal(t, ControlTerminal);
        t.sizeTextPending = true;
        t.resizePending = true;
    }

    void CsiDispatch(const VtParser& p, char16_t ch) {
        const int64_t p1 = p.CsiParams[1];
        const int64_t p2 = p.CsiParams[2];
        switch (ch) {
        case u'H':
        case u'f':
            t.CursorColumn = static_cast<int>(std::min<int64_t>(t.TerminalColumns, std::max<int64_t>(1, p2)));
            t.CursorRow = p1 <= 1 ? 1 : static_cast<int>(std::min<int64_t>(t.TerminalRows, p1));
            // The next colour sequence starts from the defaults.
            t.SgrForeColour = t.DefaultForeColour;
            t.SgrBackColour = t.DefaultBackColour;
            break;
        case u'J':
            erase_in_display(p1);
            break;
        case u'A':
            t.CursorRow = static_cast<int>(std::max<int64_t>(1, t.CursorRow - p1));
            break;
        case u'B':
            t.CursorRow = static_cast<int>(std::min<int64_t>(t.TerminalRows, t.CursorRow + p1));
            break;
        case u'C':
            t.CursorColumn = static_cast<int>(std::min<int64_t>(t.TerminalColumns, t.CursorColumn + p1));
            break;
        case u'D':
            t.CursorColumn = static_cast<int>(std::max<int64_t>(1, t.CursorColumn - p1));
            break;
        case u'K':
            if (p1 <= 2) EraseLineAt(t, t.CursorRow, static_cast<int>(p1));
            break;
        case u'm':
            select_graphic_rendition(p);
            break;
        case u'n':
            // The answer goes back to the caller, who sends it.
            if (p1 == 6) t.pendingReplies.push_back(QStringLiteral("\x1b[%1;%2R").arg(t.CursorRow).arg(t.CursorColumn));
            break;
        case u't':
            resize_request(p2, p.CsiParams[3]);
            break;
        case u'M':
            break;  // taken, and nothing to do
        default:
            unknown_sequence(QStringLiteral("ESC[") + parameters_text(p) + ch);
            break;
        }
    }

    void PrivateDispatch(const VtParser& p, char16_t ch) {
        const int64_t n = p.CsiParams[p.CsiIndex];
        const bool set = ch == u'h';
        if ((set || ch == u'l') && (n == 1000 || n == 9))
            t.MouseReportingOn = set ? t.XtermMouse : 0;
        else if ((set || ch == u'l') && n == 25)
            t.CursorVisible = set ? 1 : 0;
        else
            unknown_sequence(QStringLiteral("ESC[?") + QString::number(n) + ch);
    }
};

template <class Unit>
void write_units(TerminalState& t, const Unit* data, size_t size) {
    TerminalCall call(t);
    TerminalWriter w{t};
    VtParserFeed(t.parser, data, size, w);
    if (t.parser.ParserState == ParserText) w.flush();
}
}  // namespace

void WriteToTerminal(TerminalState& t, const QString& text) {
    write_units(t, reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

void WriteToTerminalBytes(TerminalState& t, const char* data, size_t size) { write_units(t, data, size); }

QString PrintableText(QString text) {
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) c = u'?';
    }
    return text;
}

void PrintTerminalLine(TerminalState& t, const QString& text) {
    TerminalCall call(t);
    // The program's own line begins a row of its own: a line the board has
    // not ended yet (a slow board's, its prompt) is left as it is, not run
    // on into. The colours the caller set for the line survive the scroll.
    if (t.CursorColumn > 1) {
        const uint32_t fore = t.CurrentForeColour, back = t.CurrentBackColour;
        TakeLineEnd(CursorLine(t));
        t.RunSinceLineEnd = 0;
        NextRow(t);
        t.CursorColumn = 1;
        t.CurrentForeColour = fore;
        t.CurrentBackColour = back;
    }
    // The program's own lines go on past the right edge onto further lines
    // whatever the word-wrap setting, which is for the board's output: cut
    // there, their ends would be lost on screen and in every copy.
    const int wrap = std::exchange(t.Wordwrap, 1);
    WriteToTerminal(t, text);
    t.Wordwrap = wrap;
    TakeLineEnd(CursorLine(t));
    t.RunSinceLineEnd = 0;
    NextRow(t);
    t.CursorColumn = 1;
    if (t.hooks.ownLine) t.hooks.ownLine(text);
}
