#pragma once
// Ready-made cell pictures for the renderer: a coverage mask per character
// and font, and the finished pixels per character, font and colour pair, so
// that drawing a row is a copy of cell pictures into the back buffer.
#include <QFont>
#include <cstdint>
#include <unordered_map>
#include <vector>

struct GlyphCache {
    // Fonts: normal, bold, underlined. Sizes in logical pixels; `scale`
    // device pixels per logical pixel.
    void reset(const QFont fonts[3], int cellWidth, int lineHeight, int scale);
    // Pixels of one cell (width x height device pixels, RGB32, rows
    // top-down); colours are 0x00BBGGRR.
    const uint32_t* cell(char16_t ch, uint8_t font, uint32_t text, uint32_t fill);
    int width() const { return width_; }
    int height() const { return height_; }

private:
    const uint8_t* mask(char16_t ch, uint8_t font);

    QFont fonts_[3];
    int width_ = 1;
    int height_ = 1;
    int scale_ = 1;
    double ascent_[3] = {};
    std::unordered_map<uint32_t, size_t> masks_;    // (font << 16 | ch) -> offset
    std::vector<uint8_t> maskPixels_;
    std::unordered_map<uint64_t, size_t> cells_[3]; // (ch, text, fill) -> offset
    std::vector<uint32_t> cellPixels_;
};

// 0x00BBGGRR as a Qt colour value.
inline uint32_t RgbFromColour(uint32_t c) {
    return 0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}
