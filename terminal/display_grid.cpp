/*
 * Holds the terminal canvas's cells in one flat vector of rows times columns, addressed through a
 * ring. Screen row r lives at physical row (ringTop + r - 1) wrapped at rows, so a scroll only
 * moves ringTop and blanks the rows that come into view. Each write marks its physical row in
 * dirtyRows and sets dirty for the renderer. DisplayResize sizes the vectors that the other calls
 * index.
 */
#include "terminal/display_grid.h"

#include <algorithm>

namespace {
// Columns are 1-based and inclusive: first 3 and last 5 fill vector slots 2 to 4 of the row.
void fill_physical(DisplayGrid& g, int p, int first, int last, uint32_t colour) {
    DisplayCell blank;
    blank.fill = colour;
    DisplayCell* row = g.cells.data() + static_cast<size_t>(p) * g.columns;
    std::fill(row + first - 1, row + last, blank);
    g.dirtyRows[p] = 1;
    g.dirty = true;
}
}  // namespace

// Both sizes are at least 1. The ring restarts at 0, every row is marked changed, and layout is
// bumped so the renderer sees the new size.
void DisplayResize(DisplayGrid& g, int columns, int rows, uint32_t colour) {
    g.columns = std::max(1, columns);
    g.rows = std::max(1, rows);
    g.ringTop = 0;
    DisplayCell blank;
    blank.fill = colour;
    g.cells.assign(static_cast<size_t>(g.columns) * g.rows, blank);
    g.dirtyRows.assign(g.rows, 1);
    g.marginColour = colour;
    g.dirty = true;
    ++g.layout;
}

DisplayCell* DisplayRowForWrite(DisplayGrid& g, int r) {
    // Example: with 5 rows and ringTop 3, screen row 4 maps to 6, which wraps to physical row 1.
    int p = DisplayPhysicalRow(g, r);
    g.dirtyRows[p] = 1;
    g.dirty = true;
    return g.cells.data() + static_cast<size_t>(p) * g.columns;
}

const DisplayCell& DisplayCellAt(const DisplayGrid& g, int column, int row) {
    // No range checks here: column and row must already lie within the grid.
    return g.cells[static_cast<size_t>(DisplayPhysicalRow(g, row)) * g.columns + (column - 1)];
}

void DisplayFillAll(DisplayGrid& g, uint32_t colour) {
    for (int p = 0; p < g.rows; ++p) fill_physical(g, p, 1, g.columns, colour);
    g.marginColour = colour;
}

void DisplayFillCells(DisplayGrid& g, int r, int first, int last, uint32_t colour) {
    // A row outside the grid is ignored and the columns are clipped, so 0 to 200 on 80 columns
    // fills 1 to 80.
    if (r < 1 || r > g.rows) return;
    first = std::max(first, 1);
    last = std::min(last, g.columns);
    if (first > last) return;
    fill_physical(g, DisplayPhysicalRow(g, r), first, last, colour);
}

void DisplayScroll(DisplayGrid& g, int n, uint32_t colour) {
    if (n == 0) return;
    // A scroll of a whole screen or more simply blanks every row.
    if (n >= g.rows || -n >= g.rows) {
        DisplayFillAll(g, colour);
        return;
    }
    if (n > 0) {
        // Example: 24 rows, ringTop 22 and n 5 give ringTop 3; screen rows 20 to 24 are then
        // blanked.
        g.ringTop = (g.ringTop + n) % g.rows;
        for (int r = g.rows - n + 1; r <= g.rows; ++r) fill_physical(g, DisplayPhysicalRow(g, r), 1, g.columns, colour);
    } else {
        // Adding rows keeps the value non-negative: ringTop 1 and n -3 on 24 rows give 22.
        g.ringTop = (g.ringTop + n + g.rows) % g.rows;
        for (int r = 1; r <= -n; ++r) fill_physical(g, DisplayPhysicalRow(g, r), 1, g.columns, colour);
    }
    // The rows that stayed keep their pixels; the picture is shown again from
    // the new ring top.
    g.marginColour = colour;
    g.dirty = true;
}

void DisplaySetBar(DisplayGrid& g, int column, int row, uint32_t colour) {
    // A cell outside the grid is ignored; writing through DisplayRowForWrite marks its row
    // changed.
    if (column < 1 || column > g.columns || row < 1 || row > g.rows) return;
    DisplayCell& c = DisplayRowForWrite(g, row)[column - 1];
    c.hasBar = 1;
    c.bar = colour;
}
