#pragma once
// A terminal's state: the screen model, the parser's state, the capture and
// the picture on the canvas. The operations (terminal_ops.h) take the one
// they work on; the program has one (terminal.h). Main thread only.
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "terminal/display_grid.h"
#include "terminal/screen_lines.h"
#include "terminal/terminal_settings.h"
#include "terminal/vt_parser.h"

// Calls from the terminal to the code around it. Each is optional.
struct TerminalHooks {
    // The picture changed; called once until the renderer has taken it
    // (TerminalDisplayTaken).
    std::function<void()> displayChanged;
    // The scroll bar (control 36) is to show this position.
    std::function<void(int64_t position)> scrollbarChanged;
    // The size text (control 259) is to be written again (TerminalSizeText).
    std::function<void()> sizeTextChanged;
    // The board changed the terminal size: resize the main window to fit
    // the canvas and lay it out again.
    std::function<void()> resizeRequested;
    // Stop and start the cursor-blink timer (144) again with 400 ms.
    std::function<void()> restartCursorBlink;
    // The selection or its highlight changed (the canvas draws it over the
    // picture).
    std::function<void()> selectionChanged;
    // Loads the three drawing fonts from a face at a size in points and
    // measures the width of "W" and the height of "Wg" in pixels. Returns
    // false when nothing can be drawn (the old cell metrics stay).
    std::function<bool(const QString& face, int points, double& width, double& height)> loadFont;
    // An answer for the board (the cursor-position report); the caller
    // decides how it is sent. Answers go out in the order asked.
    std::function<void(const QString& reply)> reply;
    // A line for the debug log (an escape sequence the terminal does not
    // interpret). Set it only while such lines are kept: the terminal builds
    // them only then.
    std::function<void(const QString& line)> debugLog;
    // A line the program itself printed (PrintTerminalLine), as given, after
    // it went into the terminal: a window that covers the terminal shows it.
    std::function<void(const QString& line)> ownLine;
};

struct CellPosition {
    int column = 0;
    int row = 0;
};

// A mouse selection over the cells of the view. Cell indexes count row by
// row from the view's top left cell (row x TerminalColumns + column, both
// from 0).
struct TerminalSelection {
    bool active = false;      // false: no selection
    bool highlighted = false; // the mouse has moved on from the first cell
    CellPosition start{-1, -1};
    CellPosition end{-1, -1};
    int64_t anchor = 0;
    int64_t current = 0;
    int64_t lastIndex = 0;
    // Where the left button went down (canvas pixels), until it is released:
    // the anchor of the selection that the first move begins.
    bool pressed = false;
    int pressX = 0;
    int pressY = 0;
};

struct TerminalState {
    // Values read from the settings file.
    TerminalSettings settings;

    // Screen model.
    ScreenLineList ScreenLines;
    int TerminalColumns = 101;
    int TerminalRows = 40;
    int DefaultColumns = 101;
    int DefaultRows = 40;
    int CursorColumn = 1;
    int CursorRow = 1;
    // The parser's frame: the number of lines above the row that screen row 1
    // of the live output addresses. The cursor's line is TopLine + CursorRow.
    int64_t TopLine = 0;
    // The lines above the view the user sees. Equal to TopLine unless the
    // user has scrolled the view back; output never moves it away from what
    // the user is reading.
    int64_t ViewTop = 0;
    int64_t LiveTop = 0;
    int64_t ScrollBackBuffer = 1024;
    uint16_t CurrentAttributes = AttributePlain;
    uint32_t CurrentForeColour = RgbWhite;
    uint32_t CurrentBackColour = RgbBlack;
    uint32_t DefaultForeColour = RgbWhite;
    uint32_t DefaultBackColour = RgbBlack;
    uint32_t VtPalette[VtPaletteSize] = {};
    int DarkBackground = 1;
    int Wordwrap = 0;
    int TabStops = 8;
    int MaximumLineLength = 256;

    // Fonts and cell metrics.
    QString TerminalFontName;
    int TerminalFontSize = 9;
    int ExtraCharPixels = 1;
    int ExtraLinePixels = 2;
    double GlyphWidth = 7.0;
    double GlyphHeight = 12.0;
    int CharWidth = 8;
    int LineHeight = 14;
    int VtWidth = 0;
    int VtHeight = 0;
    int CursorHeight = 1;
    int CursorVisible = 1;
    int BlinkPhase = 0;
    CellPosition DrawnCursor; // view cell of the bar drawn last; 0 = none

    // Parser.
    VtParser parser;
    std::u16string PendingText;
    int AtLineStart = 0;
    // 1 when text was written since the last line end: an LF then ends the
    // line even when the text was written out before it (at the end of the
    // previous chunk, or before an escape sequence).
    int RunSinceLineEnd = 0;
    CellPosition SavedCursor{1, 1};
    uint32_t SgrForeColour = 0;
    uint32_t SgrBackColour = 0;
    QString RxLineEnding;
    QString TxLineEnding;
    int TimestampNewlines = 0;
    int AutoResizeWindow = 1;
    int XtermMouse = 1;
    int MouseReportingOn = 0;

    // Capture of written text.
    int CaptureOn = 0;
    QString CaptureText;
    // Characters at the capture's end that BS moved back over; the next
    // text replaces them.
    qsizetype CaptureBack = 0;
    int ListingToEditorState = 0;

    TerminalSelection selection;
    // Position (0..15) of the next byte in the hex monitor's row; kept
    // between chunks and across mode changes.
    int HexByteIndex = 0;

    // What the canvas shows.
    DisplayGrid display;

    TerminalHooks hooks;
    // Notifications gathered during one call into the terminal.
    int callDepth = 0;
    bool displayAnnounced = false;
    bool scrollbarPending = false;
    bool sizeTextPending = false;
    bool resizePending = false;
    bool blinkRestartPending = false;
    std::vector<QString> pendingReplies;
};
