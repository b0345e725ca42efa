/*
 * Reads the hint file once into a list of masked hint texts and answers F12 from the command line
 * with the hints that start like its last word. The flow is LoadSyntaxHints, then ParseSyntaxHints
 * (decode, split into lines, one hint per line after the header), then on each F12 MakeHintQuery
 * and MatchSyntaxHints fill window 233's list. The prefix of that query is kept in a file-wide
 * variable, so that a later double click in the list can rebuild the command line as that prefix
 * followed by the chosen hint.
 */
#include "shell/syntax_hints.h"

#include <QFile>
#include <QRect>

#include "platform/cp1252.h"
#include "platform/gui/controls.h"
#include "platform/gui/window_frame.h"
#include "platform/gui/windows.h"
#include "shell/main_window_ids.h"
#include "shell/settings.h"
#include "shell/shell_ids.h"

namespace {
constexpr int kListInset = 10;
constexpr int kKeyLength = 3;

// Cleared and refilled by each LoadSyntaxHints; empty when the file could not be opened.
std::vector<SyntaxHint> g_hints;  // SyntaxHints
// Set on every F12 and read on a double click in the list, so a pick always uses the command line
// as it was when the list was filled.
QString g_prefix;                 // HintPrefix

// Strips blanks only; tabs and other white space stay.
QString StripSpaces(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && s[b] == u' ') ++b;
    while (e > b && s[e - 1] == u' ') --e;
    return s.mid(b, e - b);
}

QString DecodeHintFile(QByteArray bytes) {
    // A UTF-8 byte-order mark forces UTF-8 and is dropped. Otherwise a file that does not decode
    // as UTF-8 is read as cp1252.
    if (bytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(bytes.mid(3));
    return is_valid_utf8(bytes) ? QString::fromUtf8(bytes) : cp1252_decode(bytes);
}

QStringList SplitLines(const QString& text) {
    QString t = text;
    // CR LF is folded first, so it becomes one line break rather than two.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(u'\r', u'\n');
    QStringList lines = t.split(u'\n');
    // A final line break leaves one empty last piece, which is dropped. Other empty lines stay and
    // are skipped by the parser.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

QRect ListRect(const QSize& client) {
    // The list fills the client area less 10 pixels on every side: a 300 by 200 client gives a
    // list at (10,10) sized 280 by 180.
    return QRect(kListInset, kListInset, client.width() - 2 * kListInset, client.height() - 2 * kListInset);
}

QString DataFolder() { return AppSettings().DataFolder; }
}  // namespace

// For example, "101 PRINT" gives 5, "10x1 A" gives 2 (stops at x), and "PRINT a" gives 0.
int64_t HintMask(const QString& line) {
    const qsizetype space = line.indexOf(u' ');
    const QString word = space < 0 ? line : line.left(space);
    uint64_t mask = 0;  // unsigned: a word of more than 63 digits wraps instead of overflowing
    for (QChar c : word) {
        if (c != u'0' && c != u'1') break;
        mask = (mask << 1) | (c == u'1' ? 1u : 0u);
    }
    return static_cast<int64_t>(mask);
}

std::vector<SyntaxHint> ParseSyntaxHints(const QByteArray& bytes) {
    std::vector<SyntaxHint> hints;
    const QStringList lines = SplitLines(DecodeHintFile(bytes));
    // Line 1 names the families; the listing does not narrow by family.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (StripSpaces(line).isEmpty()) continue;
        const qsizetype space = line.indexOf(u' ');
        // A line "011 PRINT expr" gives mask 3 and text "PRINT expr". A line without a space keeps
        // the whole line as its text. A line starting with a space gets mask 0, so it is never
        // listed.
        hints.push_back(SyntaxHint{HintMask(line), space < 0 ? line : line.mid(space + 1)});
    }
    return hints;
}

HintQuery MakeHintQuery(const QString& command_line) {
    HintQuery q;
    const QString text = StripSpaces(command_line);
    QString word = text;
    // Trailing blanks were already stripped, so "PRINT " is treated as "PRINT" with no prefix. "x
    // = pri" gives prefix "x = " and key "pri".
    const qsizetype space = text.lastIndexOf(u' ');
    if (space >= 0) {
        q.prefix = text.left(space + 1);
        word = StripSpaces(text.mid(space + 1));
    }
    // A last word shorter than three letters gives a shorter key; an empty command line gives an
    // empty key, which lists every hint.
    q.key = word.toLower().left(kKeyLength);
    return q;
}

QStringList MatchSyntaxHints(const std::vector<SyntaxHint>& hints, const QString& key) {
    QStringList out;
    for (const SyntaxHint& h : hints) {
        if (h.mask == 0) continue;
        // The key is already lower case, so only the hint's start is lowered: key "pri" matches
        // "Print x" and "PRINT".
        if (key.isEmpty() || h.text.left(key.size()).toLower() == key) out.append(h.text);
    }
    return out;
}

const std::vector<SyntaxHint>& SyntaxHints() { return g_hints; }
const QString& HintPrefix() { return g_prefix; }

void LoadSyntaxHints(const QString& path) {
    g_hints.clear();
    QFile f(path);
    // A missing or unreadable file leaves the list empty, since it was cleared above.
    if (!f.open(QIODevice::ReadOnly)) return;
    g_hints = ParseSyntaxHints(f.readAll());
}

void LoadSyntaxHints() { LoadSyntaxHints(DataFolder() + kSyntaxHintFile); }

void ShowSyntaxHints() {
    const HintQuery q = MakeHintQuery(control_get_text(ControlCommandLine));
    g_prefix = q.prefix;
    // An open window is brought back and its list emptied, so matches never pile up from one F12
    // to the next.
    if (window_is_open(WindowSyntaxHint)) {
        window_show_normal(WindowSyntaxHint);
        window_activate(WindowSyntaxHint);
        control_clear_items(ControlHintList);
    } else {
        const WindowRect& r = AppSettings().HintWindowRect;
        const QRect place(r.x, r.y, r.w, r.h);
        // When the window cannot be opened nothing is shown; the prefix has still been replaced.
        if (!window_open(WindowSyntaxHint, QStringLiteral("Syntax hint:"), place)) return;
        window_set_place(WindowSyntaxHint, place);
        // Sized for the window as placed: a small screen may have shrunk it.
        control_create_listbox(ControlHintList, WindowSyntaxHint, ListRect(window_place(WindowSyntaxHint).size()));
        control_set_font(ControlHintList, FontCommand);
    }
    for (const QString& t : MatchSyntaxHints(g_hints, q.key)) control_add_item(ControlHintList, t);
    window_activate(WindowSyntaxHint);
}

void OnHintWindowEvent(const ShellEvent& e) {
    if (!window_is_open(WindowSyntaxHint)) return;
    switch (e.code) {
    case EventControl:
        // Only a double click on a row counts; a negative state means no row is chosen, and the
        // command line is left alone.
        if (e.object == ControlHintList && e.type == NotifyDoubleClick && control_get_state(ControlHintList) >= 0)
            control_set_text(ControlCommandLine, g_prefix + control_get_text(ControlHintList));
        break;
    case EventWindowMoved:
    case EventWindowSized: {
        // Moves and sizes while minimized or maximized are not stored, so the saved place stays
        // the normal window's place.
        if (window_is_minimized(WindowSyntaxHint) || window_is_maximized(WindowSyntaxHint)) break;
        const QRect p = window_place(WindowSyntaxHint);
        AppSettings().HintWindowRect = WindowRect{p.x(), p.y(), p.width(), p.height()};
        control_set_rect(ControlHintList, ListRect(p.size()));
        break;
    }
    case EventCloseRequest:
        window_close(WindowSyntaxHint);
        break;
    default:
        break;
    }
}
