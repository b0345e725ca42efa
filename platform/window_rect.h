#pragma once
// A window's saved place, as the settings file keeps it.
#include <cstdint>

// Outer frame top-left and client size, in 96-DPI units.
struct WindowRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;

    bool operator==(const WindowRect&) const = default;
};
