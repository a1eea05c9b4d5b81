/*
 * Merges panel replies, insets a box to its opaque area, and copies meter levels or scope samples
 * into the cells their drawing code shares, only when a counter differs from the last one seen.
 */
#include "warpline/panel.h"

namespace warpline {

// Two damages are joined in order; damage with a redraw becomes a redraw. A panel held by the
// losing reply is destroyed.
Reply Reply::and_(Reply first, Reply second) {
    if (first.decisive()) return first;
    if (first.is<Nothing>() || second.decisive()) return second;
    if (second.is<Nothing>()) return first;
    auto* a = std::get_if<Damage>(&first.value);
    if (auto* b = std::get_if<Damage>(&second.value); a && b) {
        a->rects.insert(a->rects.end(), b->rects.begin(), b->rects.end());
        return first;
    }
    return redraw();
}

std::optional<Rect> boxed_opaque(const Rect& r) {
    // A NaN size fails the test too.
    if (!(r.w > 6 && r.h > 6)) return std::nullopt;
    return Rect{r.x + 3, r.y + 3, r.w - 6, r.h - 6};
}

bool LiveMeter::refresh(std::span<const warpline_core::MeterState> meters) {
    for (const auto& m : meters) {
        if (m.control != control_) continue;
        if (seen_ == m.sequence) return false;
        *cell_ = m.shown;
        seen_ = m.sequence;
        return true;
    }
    return false;
}

bool LiveScope::refresh(const warpline_core::ScopeFeed& feed) {
    if (seen_ == feed.frames) return false;
    *cell_ = feed.window;
    seen_ = feed.frames;
    return true;
}

} // namespace warpline
