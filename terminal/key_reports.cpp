#include "terminal/key_reports.h"

#include <algorithm>
#include <array>

namespace {

// One row per key the terminal knows: the Qt key, the Windows key number
// that the key-down rule compares, and for cursor and editing keys the text
// sent after ESC "[".
struct KeyRow {
    int qtKey;
    int windowsKey;
    const char* csiSuffix;
};

constexpr int LetterCount = 26;
constexpr int FunctionKeyCount = 12;
constexpr int FixedRowCount = 16;

constexpr std::array<KeyRow, FixedRowCount> FixedKeyRows = {{
    {Qt::Key_Backspace, WinKeyBack, nullptr},
    {Qt::Key_Tab, WinKeyTab, nullptr},
    {Qt::Key_Backtab, WinKeyTab, nullptr},      // Shift+Tab arrives as its own key
    {Qt::Key_Return, WinKeyReturn, nullptr},
    {Qt::Key_Enter, WinKeyReturn, nullptr},     // keypad Enter
    {Qt::Key_Escape, WinKeyEscape, nullptr},
    {Qt::Key_PageUp, WinKeyPageUp, "5~"},
    {Qt::Key_PageDown, WinKeyPageDown, "6~"},
    {Qt::Key_End, WinKeyEnd, "4~"},
    {Qt::Key_Home, WinKeyHome, "1~"},
    {Qt::Key_Left, WinKeyLeft, "D"},
    {Qt::Key_Up, WinKeyUp, "A"},
    {Qt::Key_Right, WinKeyRight, "C"},
    {Qt::Key_Down, WinKeyDown, "B"},
    {Qt::Key_Insert, WinKeyInsert, "2~"},
    {Qt::Key_Delete, WinKeyDelete, "3~"},
}};

constexpr auto BuildKeyTable() {
    std::array<KeyRow, FixedRowCount + LetterCount + FunctionKeyCount> table{};
    size_t n = 0;
    for (const KeyRow& row : FixedKeyRows) table[n++] = row;
    for (int i = 0; i < LetterCount; ++i) table[n++] = {Qt::Key_A + i, WinKeyA + i, nullptr};
    for (int i = 0; i < FunctionKeyCount; ++i) table[n++] = {Qt::Key_F1 + i, WinKeyF1 + i, nullptr};
    return table;
}

constexpr auto KeyTable = BuildKeyTable();

const KeyRow* RowForWindowsKey(int windowsKey) {
    if (windowsKey == 0) return nullptr;
    for (const KeyRow& row : KeyTable)
        if (row.windowsKey == windowsKey) return &row;
    return nullptr;
}

// Function keys F1..F12: the VT220 number, the shifted VT220 number (0 for
// none) and the VT100 final letter of F1..F4.
struct FunctionKeyRow {
    int plain;
    int shifted;
    char vt100;
};

constexpr std::array<FunctionKeyRow, FunctionKeyCount> FunctionKeyRows = {{
    {11, 23, 'P'}, {12, 24, 'Q'}, {13, 25, 'R'}, {14, 26, 'S'},
    {15, 28, 0},   {17, 29, 0},   {18, 31, 0},   {19, 32, 0},
    {20, 33, 0},   {21, 34, 0},   {23, 0, 0},    {24, 0, 0},
}};

QByteArray Csi(const QByteArray& rest) { return QByteArray("\x1b[") + rest; }

QByteArray LowByteText(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text) out.append(static_cast<char>(c.unicode() & 0xFF));
    return out;
}

}  // namespace

int KeyToWindowsKey(int qtKey) {
    for (const KeyRow& row : KeyTable)
        if (row.qtKey == qtKey) return row.windowsKey;
    return 0;
}

int ModifiersFromQt(Qt::KeyboardModifiers modifiers) {
    int m = 0;
    if (modifiers & Qt::ShiftModifier) m += ModShift;
    if (modifiers & Qt::AltModifier) m += ModAlt;
    if (modifiers & Qt::ControlModifier) m += ModCtrl;
    return m;
}

QByteArray FunctionKeySequence(int n, int modifiers, const KeyOptions& options) {
    if (n < FunctionKeyFirst || n > FunctionKeyLast) return {};
    const FunctionKeyRow& row = FunctionKeyRows[n - FunctionKeyFirst];
    if (modifiers == ModShift) {
        if (options.XtermFunctionKeys) return Csi(QByteArray::number(row.plain) + ";2~");
        if (row.shifted == 0) return {};
        return Csi(QByteArray::number(row.shifted) + "~");
    }
    if (options.Vt100FunctionKeys && row.vt100) return QByteArray("\x1bO") + row.vt100;
    return Csi(QByteArray::number(row.plain) + "~");
}

KeyReport KeyDownReport(int windowsKey, int modifiers, const KeyOptions& options) {
    KeyReport report;
    switch (windowsKey) {
    case WinKeyBack: report.bytes = "\b"; return report;
    case WinKeyTab: report.bytes = "\t"; return report;
    case WinKeyReturn: report.bytes = LowByteText(options.TxLineEnding); return report;
    case WinKeyEscape:
        report.bytes = QByteArray(1, KeyEsc);
        report.withReply = true;
        report.abortUpload = true;
        return report;
    default: break;
    }
    if (windowsKey >= WinKeyF1 && windowsKey <= WinKeyF12) {
        report.bytes = FunctionKeySequence(windowsKey - FunctionKeyOffset, modifiers, options);
        return report;
    }
    if (windowsKey >= WinKeyA && windowsKey <= WinKeyZ) {
        // Only Ctrl alone makes a control character; Ctrl+Shift or Ctrl+Alt
        // may be shortcuts of the desktop or the keyboard layout.
        if (modifiers != ModCtrl) return report;
        char code = static_cast<char>(windowsKey - WinKeyA + 1);
        report.bytes = QByteArray(1, code);
        // Ctrl+C breaks an upload as it breaks a program: the key itself is
        // not sent into the upload's lines (the link is the upload's).
        report.abortUpload = code == KeyCtrlZ || code == KeyCtrlC;
        return report;
    }
    if (const KeyRow* row = RowForWindowsKey(windowsKey); row && row->csiSuffix)
        report.bytes = Csi(row->csiSuffix);   // whatever the modifiers
    return report;
}

QByteArray CharacterReport(int qtKey, int modifiers, const QString& text) {
    if (modifiers & (ModCtrl | ModAlt)) return {};
    int windowsKey = KeyToWindowsKey(qtKey);
    if (windowsKey != 0 && (windowsKey < WinKeyA || windowsKey > WinKeyZ)) return {};
    QByteArray out;
    for (QChar c : text) {
        char16_t code = c.unicode();
        if (code > 31 && code != 127) out.append(static_cast<char>(code & 0xFF));
    }
    return out;
}

QByteArray MouseReport(int x, int y, int ClickXShift, int ClickYShift, int CharWidth, int LineHeight) {
    // A zero cell size would divide by zero; the canvas never reports one,
    // but a half-built window could.
    int64_t width = std::max(CharWidth, 1);
    int64_t height = std::max(LineHeight, 1);
    int64_t column = (static_cast<int64_t>(x) + ClickXShift) / width;
    int64_t row = (static_cast<int64_t>(y) + ClickYShift) / height;
    int64_t cx = std::max<int64_t>(32 + column, 33);
    int64_t cy = std::max<int64_t>(32 + row, 33);
    QByteArray out("\x1b[M ");
    out.append(static_cast<char>(cx & 0xFF));
    out.append(static_cast<char>(cy & 0xFF));
    return out;
}

WheelAction OnTerminalWheel(int notches, int MouseReportingOn, int MouseScrollRate, int scrollPosition,
                            int ScrollBackBuffer) {
    WheelAction action;
    int64_t n = notches;
    if (MouseReportingOn == 1) {
        if (MouseScrollRate < 0) n = -n;
        QByteArray key = Csi(n > 0 ? "A" : "B");
        for (int64_t i = 0; i < (n < 0 ? -n : n); ++i) action.bytes += key;
        return action;
    }
    int64_t p = scrollPosition;
    if (p - n < 0 || p - n >= ScrollBackBuffer) return action;
    int64_t target = std::min<int64_t>(ScrollBackBuffer, p - n * MouseScrollRate);
    // A scroll rate above 1 could step past the oldest line; the view stops
    // there instead of asking for a negative position.
    action.scrollPosition = static_cast<int>(std::max<int64_t>(target, 0));
    return action;
}
