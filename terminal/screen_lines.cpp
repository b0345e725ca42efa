/*
 * Hands out terminal lines by pool index and never frees them. take_blank reuses an index from
 * spare or else grows the pool, and clears the line either way; clear, pop_front and erase give
 * indices back to spare, so reordering the list moves only indices.
 */
#include "terminal/screen_lines.h"

#include <cstring>
#include <type_traits>

// ClearTerminalLine zeroes the cells with memset, which is only valid while a cell stays trivially
// copyable.
static_assert(std::is_trivially_copyable_v<TerminalCell>);

void ClearTerminalLine(TerminalLine& line) {
    line.length = 0;
    line.wrapped = 0;
    line.openEnd = false;
    std::memset(static_cast<void*>(line.cells), 0, sizeof line.cells);
}

uint32_t ScreenLineList::take_blank() {
    uint32_t index;
    if (!spare.empty()) {
        index = spare.back();
        spare.pop_back();
    } else {
        index = static_cast<uint32_t>(pool.size());
        pool.emplace_back();
    }
    ClearTerminalLine(pool[index]);
    return index;
}

void ScreenLineList::clear() {
    for (uint32_t i : order) spare.push_back(i);
    order.clear();
}

void ScreenLineList::push_back_blank() { order.push_back(take_blank()); }

void ScreenLineList::pop_front(int64_t n) {
    for (; n > 0 && !order.empty(); --n) {
        spare.push_back(order.front());
        order.pop_front();
    }
}

void ScreenLineList::insert_blank(int64_t at) {
    order.insert(order.begin() + at, take_blank());
}

void ScreenLineList::erase(int64_t at) {
    spare.push_back(order[static_cast<size_t>(at)]);
    order.erase(order.begin() + at);
}
