#pragma once
// What the terminal canvas shows, cell by cell: the model paints here and the
// renderer turns changed rows into pixels. Rows are kept in a ring so that a
// scroll moves no cells and (in the renderer) no pixels: only the rows that
// come into view are painted.
#include <cstdint>
#include <vector>

// Fonts a cell is drawn in.
constexpr uint8_t FontNormal = 0;
constexpr uint8_t FontBold = 1;
constexpr uint8_t FontUnderline = 2;

struct DisplayCell {
    char16_t ch = 0;        // 0: nothing drawn, only the fill
    uint8_t font = FontNormal;
    uint8_t hasBar = 0;     // 1: a cursor-bar line lies along the box bottom
    uint32_t text = 0;      // 0x00BBGGRR
    uint32_t fill = 0;
    uint32_t bar = 0;
};

struct DisplayGrid {
    int columns = 0;
    int rows = 0;
    int ringTop = 0;           // physical row shown as screen row 1
    uint32_t marginColour = 0; // the border around the cells
    std::vector<DisplayCell> cells;  // rows x columns, physical order
    std::vector<uint8_t> dirtyRows;  // by physical row
    bool dirty = false;        // something changed since the renderer looked
    uint64_t layout = 0;       // bumped when the size changes
};

void DisplayResize(DisplayGrid& g, int columns, int rows, uint32_t colour);
// Physical row of screen row r (1-based).
inline int DisplayPhysicalRow(const DisplayGrid& g, int r) {
    int p = g.ringTop + r - 1;
    return p >= g.rows ? p - g.rows : p;
}
// The cells of screen row r (1-based), column 1 first; marks the row changed.
DisplayCell* DisplayRowForWrite(DisplayGrid& g, int r);
const DisplayCell& DisplayCellAt(const DisplayGrid& g, int column, int row);
void DisplayFillAll(DisplayGrid& g, uint32_t colour);
// Fills columns first..last of screen row r (clipped to the grid).
void DisplayFillCells(DisplayGrid& g, int r, int first, int last, uint32_t colour);
// Moves the picture n rows up (n > 0) or down (n < 0); the rows that come
// into view are filled with the colour.
void DisplayScroll(DisplayGrid& g, int n, uint32_t colour);
void DisplaySetBar(DisplayGrid& g, int column, int row, uint32_t colour);
// Character the renderer draws for a stored code unit: a lone surrogate
// (a cell holds one code unit) becomes U+FFFD.
inline char16_t DisplayChar(char16_t c) { return (c >= 0xD800 && c <= 0xDFFF) ? char16_t(0xFFFD) : c; }
