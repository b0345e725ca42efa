#pragma once
// The list of terminal lines: the visible screen and the scroll-back above
// it. Lines are fixed arrays of cells so that writing never allocates; the
// list recycles the lines it drops, so a line feed at the live end costs a
// clear of one line and no allocation once the scroll-back is full.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

// A line holds cells 0..256; cell 0 is never shown.
constexpr int TerminalLineCells = 257;
// Writing never leaves the cursor beyond this column.
constexpr int MaximumCursorColumn = 255;
// Sizes the model accepts: the hidden cell one column past the last must
// still lie within the line.
constexpr int MaximumTerminalColumns = 254;
constexpr int MaximumTerminalRows = 255;

// Cell attributes. A cell holds exactly one of them.
constexpr uint16_t AttributePlain = 0;
constexpr uint16_t AttributeBold = 1;
constexpr uint16_t AttributeUnderline = 2;
constexpr uint16_t AttributeInverse = 4;
constexpr uint16_t AttributeConcealed = 16;

struct TerminalCell {
    char16_t character = 0;  // 0: never written (drawn as nothing)
    uint16_t flags = 0;      // AttributePlain, Bold, Underline, Inverse or Concealed
    uint32_t backColour = 0; // 0x00BBGGRR
    uint32_t foreColour = 0;
};

struct TerminalLine {
    // Cells that belong to the line's text, from column 1. While a line is
    // being written it is one past the last written cell; a line end then
    // takes one off, once (openEnd records that it is still to be taken).
    int64_t length = 0;
    int64_t wrapped = 0; // 1: the text continues on the next line (word wrap)
    bool openEnd = false;
    TerminalCell cells[TerminalLineCells];
};

void ClearTerminalLine(TerminalLine& line);

struct ScreenLineList {
    int64_t size() const { return static_cast<int64_t>(order.size()); }
    TerminalLine& operator[](int64_t i) { return pool[order[static_cast<size_t>(i)]]; }
    const TerminalLine& operator[](int64_t i) const { return pool[order[static_cast<size_t>(i)]]; }

    void clear();
    void push_back_blank();
    void pop_front(int64_t n);
    void insert_blank(int64_t at);
    void erase(int64_t at);

    // Lines live in the pool (stable addresses); `order` lists them.
    std::deque<TerminalLine> pool;
    std::deque<uint32_t> order;
    std::vector<uint32_t> spare;

private:
    uint32_t take_blank();
};
