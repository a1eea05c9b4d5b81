#include "warpline/panel.h"

namespace warpline {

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
    if (!(r.w > 6 && r.h > 6)) return std::nullopt;
    return Rect{r.x + 3, r.y + 3, r.w - 6, r.h - 6};
}

} // namespace warpline
