#pragma once

#include "warpline_text/pixels.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace warpline_core {

using warpline_text::Colour;
using warpline_text::PixelSpan;
using warpline_text::Transform;

// Broken invariants of the program's own data end the program with this message.
[[noreturn]] void stop(std::string_view message);

struct IntRect {
    std::int32_t x{0};
    std::int32_t y{0};
    std::int32_t w{0};
    std::int32_t h{0};

    bool empty() const { return w <= 0 || h <= 0; }
    std::int64_t right() const { return std::int64_t{x} + w; }
    std::int64_t bottom() const { return std::int64_t{y} + h; }
    bool contains(const IntRect& o) const {
        return o.x >= x && o.y >= y && o.right() <= right() && o.bottom() <= bottom();
    }
    bool intersects(const IntRect& o) const {
        return !empty() && !o.empty() && o.x < right() && x < o.right() && o.y < bottom() && y < o.bottom();
    }
    // The common part, or an empty rectangle.
    IntRect intersect(const IntRect& o) const;
    IntRect united(const IntRect& o) const;
    IntRect grown(std::int32_t by) const;
    friend bool operator==(const IntRect&, const IntRect&) = default;
};

struct Size {
    float w{0};
    float h{0};
};

struct Rect {
    float x{0};
    float y{0};
    float w{0};
    float h{0};

    bool contains(float px, float py) const { return x <= px && px < x + w && y <= py && py < y + h; }
    float cx() const { return x + w / 2; }
    float cy() const { return y + h / 2; }
    // Outward rounding: the pixels cover every pixel the logical rectangle touches.
    IntRect to_physical(float scale) const;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Float to i32 with saturation; NaN gives 0.
std::int32_t saturate_i32(double v);

} // namespace warpline_core
