/*
 * Table-driven checks of the input-reporting functions, with no widget involved. Qt key codes and
 * modifier flags are first reduced to Windows-style key numbers and a modifier sum (Shift 1, Alt
 * 2, Ctrl 4). KeyDownReport, FunctionKeySequence and CharacterReport take those numbers and return
 * the bytes for a key. MouseReport turns a pixel position into a six-byte cell report, and
 * OnTerminalWheel chooses between wheel bytes and a new scroll-back position. Each loop streams
 * the failing row's inputs into the failure message.
 */
#include "terminal/key_reports.h"

#include <gtest/gtest.h>

namespace {

// Shorthands for the modifier bits that the report functions take, combined with | in the tables
// below.
constexpr int None = 0;
constexpr int Shift = ModShift;
constexpr int Alt = ModAlt;
constexpr int Ctrl = ModCtrl;

// Letters map to their uppercase ASCII codes and F1 to F12 map to 112 to 123. Backtab and Enter
// share the numbers of Tab and Return. F13, digits, space and bare modifier keys give 0.
TEST(KeyTable, QtKeysMapToWindowsNumbers) {
    struct Case {
        int qt;
        int win;
    } cases[] = {
        {Qt::Key_Backspace, 8}, {Qt::Key_Tab, 9},     {Qt::Key_Backtab, 9},   {Qt::Key_Return, 13},
        {Qt::Key_Enter, 13},    {Qt::Key_Escape, 27}, {Qt::Key_PageUp, 33},   {Qt::Key_PageDown, 34},
        {Qt::Key_End, 35},      {Qt::Key_Home, 36},   {Qt::Key_Left, 37},     {Qt::Key_Up, 38},
        {Qt::Key_Right, 39},    {Qt::Key_Down, 40},   {Qt::Key_Insert, 45},   {Qt::Key_Delete, 46},
        {Qt::Key_A, 65},        {Qt::Key_C, 67},      {Qt::Key_Z, 90},        {Qt::Key_F1, 112},
        {Qt::Key_F10, 121},     {Qt::Key_F12, 123},   {Qt::Key_F13, 0},       {Qt::Key_0, 0},
        {Qt::Key_Space, 0},     {Qt::Key_Shift, 0},   {Qt::Key_Control, 0},   {Qt::Key_unknown, 0},
    };
    // The Qt code is printed in hex on a failure, since Qt's non-letter key codes are large hex
    // values.
    for (const Case& c : cases) EXPECT_EQ(KeyToWindowsKey(c.qt), c.win) << std::hex << c.qt;
    // These loops cover every letter and F-key that the table only samples, and they rely on Qt
    // numbering both runs consecutively.
    for (int i = 0; i < 26; ++i) EXPECT_EQ(KeyToWindowsKey(Qt::Key_A + i), 65 + i);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(KeyToWindowsKey(Qt::Key_F1 + i), 112 + i);
}

TEST(KeyTable, ModifiersAreSummed) {
    EXPECT_EQ(ModifiersFromQt(Qt::NoModifier), 0);
    EXPECT_EQ(ModifiersFromQt(Qt::ShiftModifier), 1);
    EXPECT_EQ(ModifiersFromQt(Qt::AltModifier), 2);
    EXPECT_EQ(ModifiersFromQt(Qt::ControlModifier), 4);
    // The keypad flag adds nothing, so Ctrl plus Shift gives 4 + 1 = 5.
    EXPECT_EQ(ModifiersFromQt(Qt::ControlModifier | Qt::ShiftModifier | Qt::KeypadModifier), 5);
    EXPECT_EQ(ModifiersFromQt(Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier), 7);
}

// Only Escape asks for a reply, and only Escape, Ctrl+C and Ctrl+Z abort an upload. Ctrl with a
// letter alone gives the letter's number minus 64: A is 65 and gives 1, and Z is 90 and gives 26.
// Adding Shift or Alt, or pressing Ctrl with a digit, gives nothing.
TEST(KeyDown, EachKeyAndModifier) {
    struct Case {
        int key;
        int mods;
        QByteArray bytes;
        bool withReply;
        bool abort;
    } cases[] = {
        {WinKeyBack, None, "\b", false, false},
        {WinKeyTab, Shift, "\t", false, false},
        {WinKeyReturn, None, "\r", false, false},   // the Tx line ending below is CR
        {WinKeyEscape, None, "\x1b", true, true},
        {WinKeyPageUp, None, "\x1b[5~", false, false},
        {WinKeyPageDown, None, "\x1b[6~", false, false},
        {WinKeyEnd, None, "\x1b[4~", false, false},
        {WinKeyHome, None, "\x1b[1~", false, false},
        {WinKeyLeft, None, "\x1b[D", false, false},
        {WinKeyUp, None, "\x1b[A", false, false},
        {WinKeyRight, None, "\x1b[C", false, false},
        {WinKeyDown, None, "\x1b[B", false, false},
        {WinKeyInsert, None, "\x1b[2~", false, false},
        {WinKeyDelete, None, "\x1b[3~", false, false},
        // Cursor and editing keys ignore the modifiers.
        {WinKeyUp, Ctrl | Shift, "\x1b[A", false, false},
        {WinKeyDelete, Alt, "\x1b[3~", false, false},
        // Ctrl alone with a letter gives its control character.
        {WinKeyA, Ctrl, "\x01", false, false},
        {'C', Ctrl, "\x03", false, true},
        {WinKeyZ, Ctrl, "\x1a", false, true},
        {WinKeyA, Ctrl | Shift, "", false, false},
        {WinKeyA, Ctrl | Alt, "", false, false},
        {WinKeyA, None, "", false, false},
        {WinKeyA, Alt, "", false, false},
        {0, None, "", false, false},
        {'0', Ctrl, "", false, false},
        {WinKeyF1, None, "\x1b[11~", false, false},
        {WinKeyF12, Shift, "", false, false},
    };
    KeyOptions options;
    options.TxLineEnding = QStringLiteral("\r");
    for (const Case& c : cases) {
        KeyReport r = KeyDownReport(c.key, c.mods, options);
        EXPECT_EQ(r.bytes, c.bytes) << c.key << " mods " << c.mods;
        EXPECT_EQ(r.withReply, c.withReply) << c.key;
        EXPECT_EQ(r.abortUpload, c.abort) << c.key;
    }
    // Return sends the configured line ending rather than a fixed byte, and it ignores Ctrl: after
    // the option changes, Ctrl+Return gives CR LF.
    options.TxLineEnding = QStringLiteral("\r\n");
    EXPECT_EQ(KeyDownReport(WinKeyReturn, Ctrl, options).bytes, QByteArray("\r\n"));
}

TEST(FunctionKeys, EveryKeyUnderEachOption) {
    // plain, VT100 on, Shift, Shift with XTERM on
    struct Row {
        // F11 and F12 have no Shift form without XTERM, which is why Shift+F12 reports nothing on
        // key-down.
        QByteArray plain, vt100, shift, xterm;
    } rows[12] = {
        {"\x1b[11~", "\x1bOP", "\x1b[23~", "\x1b[11;2~"}, {"\x1b[12~", "\x1bOQ", "\x1b[24~", "\x1b[12;2~"},
        {"\x1b[13~", "\x1bOR", "\x1b[25~", "\x1b[13;2~"}, {"\x1b[14~", "\x1bOS", "\x1b[26~", "\x1b[14;2~"},
        {"\x1b[15~", "\x1b[15~", "\x1b[28~", "\x1b[15;2~"}, {"\x1b[17~", "\x1b[17~", "\x1b[29~", "\x1b[17;2~"},
        {"\x1b[18~", "\x1b[18~", "\x1b[31~", "\x1b[18;2~"}, {"\x1b[19~", "\x1b[19~", "\x1b[32~", "\x1b[19;2~"},
        {"\x1b[20~", "\x1b[20~", "\x1b[33~", "\x1b[20;2~"}, {"\x1b[21~", "\x1b[21~", "\x1b[34~", "\x1b[21;2~"},
        {"\x1b[23~", "\x1b[23~", "", "\x1b[23;2~"},        {"\x1b[24~", "\x1b[24~", "", "\x1b[24;2~"},
    };
    KeyOptions off, vt100, xterm, both;
    vt100.Vt100FunctionKeys = 1;
    xterm.XtermFunctionKeys = 1;
    both.Vt100FunctionKeys = both.XtermFunctionKeys = 1;
    for (int i = 0; i < 12; ++i) {
        // FunctionKeySequence takes the function-key number counted from FunctionKeyFirst, while
        // KeyDownReport takes the Windows key counted from WinKeyF1.
        const int n = FunctionKeyFirst + i;
        const int key = WinKeyF1 + i;
        SCOPED_TRACE(testing::Message() << "F" << (i + 1));
        EXPECT_EQ(FunctionKeySequence(n, None, off), rows[i].plain);
        EXPECT_EQ(FunctionKeySequence(n, None, vt100), rows[i].vt100);
        EXPECT_EQ(FunctionKeySequence(n, Shift, off), rows[i].shift);
        EXPECT_EQ(FunctionKeySequence(n, Shift, xterm), rows[i].xterm);
        // VT100 changes only unshifted keys, XTERM only shifted ones.
        EXPECT_EQ(FunctionKeySequence(n, Shift, vt100), rows[i].shift);
        EXPECT_EQ(FunctionKeySequence(n, None, xterm), rows[i].plain);
        EXPECT_EQ(FunctionKeySequence(n, Shift, both), rows[i].xterm);
        // Any other modifier sum counts as none.
        EXPECT_EQ(FunctionKeySequence(n, Ctrl | Shift, off), rows[i].plain);
        EXPECT_EQ(FunctionKeySequence(n, Alt, vt100), rows[i].vt100);
        // The key-down rule reaches the same sequences.
        EXPECT_EQ(KeyDownReport(key, Shift, off).bytes, rows[i].shift);
        EXPECT_EQ(KeyDownReport(key, None, vt100).bytes, rows[i].vt100);
    }
    // A number with no key gives an empty array. The number 20 gives exactly the F10 constants,
    // both plain and shifted.
    EXPECT_EQ(FunctionKeySequence(10, None, off), QByteArray());
    EXPECT_EQ(FunctionKeySequence(23, None, off), QByteArray());
    EXPECT_EQ(QByteArray(F10Sequence), FunctionKeySequence(20, None, off));
    EXPECT_EQ(QByteArray(ShiftF10Sequence), FunctionKeySequence(20, Shift, off));
}

// Only typed text is reported. Delete, Return, Tab, Escape, Backspace, Ctrl+A and Alt combinations
// give nothing here, because their key-down report already sends bytes. Text beyond Latin-1 keeps
// only the low byte of each UTF-16 unit, so U+20AC gives 0xAC and U+00E9 gives 0xE9. Several
// characters pass through together.
TEST(CharacterReport, TypedTextAndKeysThatTypeNothing) {
    struct Case {
        int qt;
        int mods;
        QString text;
        QByteArray bytes;
    } cases[] = {
        {Qt::Key_A, None, "a", "a"},
        {Qt::Key_A, Shift, "A", "A"},
        {Qt::Key_Space, None, " ", " "},
        {Qt::Key_At, None, "@", "@"},               // AltGr layouts report no Alt
        {Qt::Key_Eacute, None, QStringLiteral("\u00e9"), "\xe9"},
        {Qt::Key_unknown, None, QStringLiteral("\u20ac"), "\xac"},   // low byte of the code
        {Qt::Key_Delete, None, "\x7f", ""},         // Delete reports ESC[3~ on key down
        {Qt::Key_Return, None, "\r", ""},
        {Qt::Key_Tab, None, "\t", ""},
        {Qt::Key_Escape, None, "\x1b", ""},
        {Qt::Key_Backspace, None, "\b", ""},
        {Qt::Key_A, Ctrl, "\x01", ""},              // the key-down rule sends Ctrl+A
        {Qt::Key_A, Alt, "a", ""},
        {Qt::Key_F1, None, "", ""},
        {Qt::Key_unknown, None, "ab", "ab"},        // composed input
    };
    for (const Case& c : cases) EXPECT_EQ(CharacterReport(c.qt, c.mods, c.text), c.bytes) << c.qt;
}

// The table fits this rule: take (x + shift) / cell size with C++ truncation, raise it to at least
// 1, add 32 and keep the low 8 bits. A cell size of 0 is taken as 1. For x 34, shift 5 and width
// 8: 39 / 8 = 4, giving 36. For x -50: -45 / 8 = -5, raised to 1, giving 33. For 230 columns: 262
// & 0xFF = 6.
TEST(MouseReport, CellUnderTheMouse) {
    struct Case {
        int x, y, shiftX, shiftY, w, h;
        int cx, cy;
    } cases[] = {
        {0, 0, 5, 5, 8, 16, 33, 33},         // the left margin still gives 33
        {2 + 8 * 4, 16 * 2, 5, 5, 8, 16, 36, 34},
        {10, 20, 0, 0, 10, 20, 33, 33},      // column 1, row 1
        {-50, -50, 5, 5, 8, 16, 33, 33},     // truncated toward zero, then at least 33
        {8 * 230, 0, 0, 0, 8, 16, (32 + 230) & 0xFF, 33},   // past 223: low 8 bits
        {100, 100, 5, 5, 0, 0, 32 + 105, 32 + 105},          // zero cell size is taken as 1
    };
    for (const Case& c : cases) {
        QByteArray r = MouseReport(c.x, c.y, c.shiftX, c.shiftY, c.w, c.h);
        ASSERT_EQ(r.size(), 6);
        // The first four bytes are the same for every row.
        EXPECT_EQ(r.left(4), QByteArray("\x1b[M "));
        EXPECT_EQ(static_cast<unsigned char>(r[4]), c.cx) << c.x;
        EXPECT_EQ(static_cast<unsigned char>(r[5]), c.cy) << c.y;
    }
}

// While reporting is exactly 1, each notch gives one three-byte sequence. The first kind comes
// when notches times rate is positive and the second kind when it is negative. The scroll position
// stays -1 throughout.
TEST(Wheel, ReportsWhileReportingIsExactlyOne) {
    struct Case {
        int notches, reporting, rate;
        QByteArray bytes;
    } cases[] = {
        {1, 1, 1, "\x1b[A"},
        {2, 1, 1, "\x1b[A\x1b[A"},
        {-1, 1, 1, "\x1b[B"},
        {1, 1, -3, "\x1b[B"},   // a negative rate reverses, its size does not matter
        {-2, 1, 5, "\x1b[B\x1b[B"},
        {0, 1, 1, ""},
    };
    for (const Case& c : cases) {
        WheelAction a = OnTerminalWheel(c.notches, c.reporting, c.rate, 10, 100);
        EXPECT_EQ(a.bytes, c.bytes) << c.notches << " rate " << c.rate;
        EXPECT_EQ(a.scrollPosition, -1);
    }
}

// Otherwise the new position is pos - notches * rate, bounded by 0 and the buffer size. For pos
// 10, one notch at rate 1 gives 9, and -1 notch at rate 3 gives 13. From pos 1, rate 3 would reach
// -2, so it stops at 0.
TEST(Wheel, ScrollsTheViewOtherwise) {
    struct Case {
        int notches, reporting, rate, pos, buffer;
        int expected;
    } cases[] = {
        {1, 0, 1, 0, 100, -1},     // at the oldest line already
        {1, 0, 1, 10, 100, 9},     // away from the user: older lines
        {-1, 0, 3, 10, 100, 13},
        {-1, 0, 1, 99, 100, -1},   // p - N reaches the buffer size
        {-1, 0, 5, 98, 100, 100},  // capped at the buffer size
        {1, 0, 3, 1, 100, 0},      // would pass the oldest line: stops there
        {1, 0, -1, 10, 100, 11},   // negative rate reverses
        {1, 2, 1, 10, 100, 9},     // only exactly 1 means reporting
    };
    for (const Case& c : cases) {
        WheelAction a = OnTerminalWheel(c.notches, c.reporting, c.rate, c.pos, c.buffer);
        EXPECT_TRUE(a.bytes.isEmpty());
        EXPECT_EQ(a.scrollPosition, c.expected) << c.notches << " at " << c.pos << " rate " << c.rate;
    }
}

}  // namespace
