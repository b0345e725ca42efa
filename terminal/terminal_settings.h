#pragma once
// The values the terminal reads from the settings file ([VTterminal] and
// [Colours]). The shell fills one of these from the file; the defaults are
// the program's defaults.
#include <QString>
#include <cstdint>

// Palette order: black, red, green, yellow, blue, magenta, cyan, white;
// colours are 0x00BBGGRR.
constexpr int VtPaletteSize = 8;
constexpr uint32_t VtDefaultPalette[VtPaletteSize] = {
    0x000000, 0x0000CD, 0x00CD00, 0x00E1E1, 0xE10000, 0xCD00CD, 0xCDCD00, 0xFFFFFF};

constexpr uint32_t RgbBlack = 0x000000;
constexpr uint32_t RgbWhite = 0xFFFFFF;

struct TerminalSettings {
    int columns = 101;          // "Characters per line"
    int rows = 40;              // "Number of rows"
    int defaultColumns = 101;   // "Default Characters per line"
    int defaultRows = 40;       // "Default Number of rows"
    int scrollBackLines = 1024; // "Scroll back buffer"
    int tabStops = 8;           // "Tab stops"
    int darkBackground = 1;     // "VT Terminal dark background"
    int wordwrap = 0;           // "Wordwrap"
    int autoResizeWindow = 1;   // "Auto resize window"
    int xtermMouse = 1;         // "XTERM mouse"
    int timestampNewlines = 0;  // "Timestamp newlines"
    int maximumLineLength = 256; // "Maximum line length"
    QString rxLineEnding = QStringLiteral("\r\n");
    QString txLineEnding = QStringLiteral("\r\n");
    uint32_t palette[VtPaletteSize] = {VtDefaultPalette[0], VtDefaultPalette[1], VtDefaultPalette[2],
                                       VtDefaultPalette[3], VtDefaultPalette[4], VtDefaultPalette[5],
                                       VtDefaultPalette[6], VtDefaultPalette[7]};
    QString fontName = QStringLiteral("Lucida Console"); // "Font Name"
    int fontSize = 9;                                    // "Font size", points
    int extraCharPixels = 1;                             // "Extra Char Pixels"
    int extraLinePixels = 2; // in use: the file's "Extra Line Pixels" plus one
    // Measured width of "W" and height of "Wg" in the terminal font, in
    // pixels. The canvas measures the real font; these stand in until then.
    double glyphWidth = 7.0;
    double glyphHeight = 12.0;
};
