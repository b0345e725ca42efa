/*
 * Draws each character once per font into an alpha coverage mask, then blends that mask between a
 * text and a fill colour into finished cell pixels. Both kinds of picture sit in flat vectors, and
 * hash maps hold their offsets. reset must come first: it sets the fonts and the cell size in
 * device pixels and empties both caches. Returned pointers stay valid only until the next call
 * that grows a vector.
 */
#include "terminal/view/glyph_cache.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

namespace {
// Cell pictures kept before the cache starts afresh; a screen of many
// colours fits many times over.
constexpr size_t MaximumCachedCells = 16384;
// The character's top lies this far below the top of its cell box.
constexpr double TextTopOffset = 2.0;
constexpr int CoverageFull = 255;

uint32_t blend(uint32_t fill, uint32_t text, unsigned a) {
    auto mix = [&](int shift) {
        const unsigned f = (fill >> shift) & 0xFF, t = (text >> shift) & 0xFF;
        // Adding half of 255 rounds to nearest: fill 0, text 255, a 128 gives (32640 + 127) / 255
        // = 128.
        return ((f * (CoverageFull - a) + t * a + CoverageFull / 2) / CoverageFull) << shift;
    };
    return 0xFF000000u | mix(16) | mix(8) | mix(0);
}
}  // namespace

void GlyphCache::reset(const QFont fonts[3], int cellWidth, int lineHeight, int scale) {
    for (int i = 0; i < 3; ++i) {
        fonts_[i] = fonts[i];
        ascent_[i] = QFontMetricsF(fonts[i]).ascent();
    }
    scale_ = std::max(1, scale);
    width_ = std::max(1, cellWidth) * scale_;
    height_ = std::max(1, lineHeight) * scale_;
    masks_.clear();
    maskPixels_.clear();
    for (auto& m : cells_) m.clear();
    cellPixels_.clear();
}

const uint8_t* GlyphCache::mask(char16_t ch, uint8_t font) {
    // The font sits above the 16 bits of the character, so keys never collide.
    const uint32_t key = (uint32_t(font) << 16) | ch;
    auto it = masks_.find(key);
    if (it != masks_.end()) return maskPixels_.data() + it->second;
    QImage img(width_, height_, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    // With the ratio set, drawing uses logical coordinates yet fills every device pixel.
    img.setDevicePixelRatio(scale_);
    {
        QPainter p(&img);
        p.setFont(fonts_[font]);
        p.setPen(Qt::white);
        p.drawText(QPointF(0, TextTopOffset + ascent_[font]), QString(QChar(ch)));
    }
    const size_t at = maskPixels_.size();
    maskPixels_.resize(at + size_t(width_) * height_);
    uint8_t* out = maskPixels_.data() + at;
    for (int y = 0; y < height_; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        // The pen is white and the image premultiplied, so alpha alone is the coverage.
        for (int x = 0; x < width_; ++x) *out++ = uint8_t(qAlpha(line[x]));
    }
    masks_.emplace(key, at);
    return maskPixels_.data() + at;
}

const uint32_t* GlyphCache::cell(char16_t ch, uint8_t font, uint32_t text, uint32_t fill) {
    // An out-of-range font falls back to normal, keeping the index inside cells_ and fonts_.
    if (font > 2) font = 0;
    const uint64_t key = (uint64_t(ch) << 48) | (uint64_t(text & 0xFFFFFF) << 24) | (fill & 0xFFFFFF);
    auto& map = cells_[font];
    auto it = map.find(key);
    if (it != map.end()) return cellPixels_.data() + it->second;
    // The limit counts all three maps together; masks survive the clear.
    if (map.size() + cells_[(font + 1) % 3].size() + cells_[(font + 2) % 3].size() >= MaximumCachedCells) {
        for (auto& m : cells_) m.clear();
        cellPixels_.clear();
    }
    const uint8_t* m = mask(ch, font);
    const uint32_t t = RgbFromColour(text), f = RgbFromColour(fill);
    const size_t n = size_t(width_) * height_;
    const size_t at = cellPixels_.size();
    cellPixels_.resize(at + n);
    uint32_t* out = cellPixels_.data() + at;
    // Empty and full coverage skip the blend.
    for (size_t i = 0; i < n; ++i) out[i] = m[i] == 0 ? f : m[i] == CoverageFull ? t : blend(f, t, m[i]);
    map.emplace(key, at);
    return cellPixels_.data() + at;
}
