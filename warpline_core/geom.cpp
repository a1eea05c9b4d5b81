/*
 * Does the rectangle arithmetic and the float-to-integer conversion it relies on. Edges are
 * computed in 64 bits, so x + w cannot overflow, and are clamped to 32 bits only when a result is
 * built. A width or height that comes out below zero becomes zero on the way.
 */
#include "warpline_core/geom.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace warpline_core {

void stop(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::abort();
}

std::int32_t saturate_i32(double v) {
    if (std::isnan(v)) return 0;
    // Converting an out-of-range double to an integer is undefined, so both bounds are tested
    // before the cast, which truncates toward zero.
    if (v >= 2147483648.0) return std::numeric_limits<std::int32_t>::max();
    if (v < -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

namespace {
std::int32_t clamp_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}
IntRect from_edges(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
    return {clamp_i32(x0), clamp_i32(y0), clamp_i32(std::max<std::int64_t>(x1 - x0, 0)),
            clamp_i32(std::max<std::int64_t>(y1 - y0, 0))};
}
} // namespace

IntRect IntRect::intersect(const IntRect& o) const {
    const std::int64_t x0 = std::max(x, o.x), y0 = std::max(y, o.y);
    const std::int64_t x1 = std::min(right(), o.right()), y1 = std::min(bottom(), o.bottom());
    // Edges that only touch are no overlap, and the result is all zeros, not a zero-width strip at
    // the shared edge.
    if (x1 <= x0 || y1 <= y0) return {};
    return from_edges(x0, y0, x1, y1);
}

IntRect IntRect::united(const IntRect& o) const {
    if (empty()) return o;
    if (o.empty()) return *this;
    return from_edges(std::min(x, o.x), std::min(y, o.y), std::max(right(), o.right()),
                      std::max(bottom(), o.bottom()));
}

// A negative amount shrinks: width 4 grown by -3 would be -2, and from_edges makes it 0.
IntRect IntRect::grown(std::int32_t by) const {
    return from_edges(std::int64_t{x} - by, std::int64_t{y} - by, right() + by, bottom() + by);
}

IntRect Rect::to_physical(float s) const {
    // The far edge is rounded on its own, not the width: x 0.5, w 1 at scale 1.5 spans 0.75 to
    // 2.25, giving x 0 and width 3.
    const std::int32_t x0 = saturate_i32(std::floor(x * s));
    const std::int32_t y0 = saturate_i32(std::floor(y * s));
    const std::int32_t x1 = saturate_i32(std::ceil((x + w) * s));
    const std::int32_t y1 = saturate_i32(std::ceil((y + h) * s));
    return {x0, y0, clamp_i32(std::max<std::int64_t>(std::int64_t{x1} - x0, 0)),
            clamp_i32(std::max<std::int64_t>(std::int64_t{y1} - y0, 0))};
}

} // namespace warpline_core
