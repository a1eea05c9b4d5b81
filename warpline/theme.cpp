/*
 * Keeps one theme pointer per thread, null meaning the defaults, and draws the close mark in the
 * current colours. Each Installed saves the old pointer and restores it when destroyed, so nested
 * installs must end in reverse order.
 */
#include "warpline/theme.h"

#include "warpline_core/widget.h"

#include <algorithm>

namespace warpline::theme {
namespace {

thread_local const Theme* installed_theme = nullptr;

} // namespace

const Theme& current() {
    return installed_theme ? *installed_theme : DEFAULTS;
}

Installed::Installed(const Theme& theme) : previous_(installed_theme) {
    // Only the address is kept, so the theme must outlive this object.
    installed_theme = &theme;
}

Installed::~Installed() {
    installed_theme = previous_;
}

void draw_close(warpline_core::Canvas& canvas, const warpline_core::Rect& rect, bool hovered,
                const warpline_core::Transform& transform) {
    const Theme& t = current();
    if (hovered) canvas.fill(warpline_core::rounded_rect(rect, 3), t.hover, transform);
    // Half the cross's width: a side of 16 gives 3.2, while 4 gives 2.5 instead of 0.8.
    const float c = std::max(0.2f * std::min(rect.w, rect.h), 2.5f);
    const float cx = rect.cx(), cy = rect.cy();
    warpline_core::Path cross;
    cross.move_to(cx - c, cy - c);
    cross.line_to(cx + c, cy + c);
    cross.move_to(cx + c, cy - c);
    cross.line_to(cx - c, cy + c);
    canvas.stroke(cross, hovered ? t.text : t.text_muted,
                  warpline_core::Pen{1.4f, warpline_core::LineCap::Round}, transform);
}

} // namespace warpline::theme
