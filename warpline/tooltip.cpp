/*
 * Measures and places a one-line tip once, on construction, and afterwards draws it from the
 * stored box and text origin.
 */
#include "warpline/tooltip.h"

#include "warpline/dialog.h"
#include "warpline/theme.h"
#include "warpline_text/text.h"

#include <algorithm>

namespace warpline::tooltip {

Tip::Tip(std::string text, const Rect& control, warpline_core::Size faceplate, float scale)
    : text_(std::move(text)) {
    const auto& face = warpline_text::shared_face();
    const auto m = face.line_metrics(11);
    const float w = warpline_text::shared_text().width(face, text_, 11, scale > 0 ? scale : 1) + 12;
    // Subtracting the descent adds the part below the baseline, as it counts downwards as
    // negative; the 6 is 3 of padding above and below.
    const float h = m.ascent - m.descent + 6;
    float top = control.y + control.h + 4;
    // On a faceplate 100 high, a tip 20 high under a control at y 80 and 10 high would end at 114,
    // past 98, so it moves up to 56.
    if (top + h > faceplate.h - 2) top = std::max(control.y - 4 - h, 2.0f);
    // The outer max wins when the text is too wide, keeping its start visible.
    const float left = std::max(std::min(control.cx() - w / 2, faceplate.w - 2 - w), 2.0f);
    box_ = {left, top, w, h};
    origin_x_ = left + 6;
    baseline_ = top + 3 + m.ascent;
}

void Tip::draw(Canvas& canvas, const Transform& transform) {
    const theme::Theme& t = theme::current();
    const float px = 1 / dialog::scale_of(transform);
    // Inset by half the pen so that the one-pixel outline stays within box_.
    const Rect inner{box_.x + px / 2, box_.y + px / 2, box_.w - px, box_.h - px};
    const auto shape = warpline_core::rounded_rect(inner, 3);
    canvas.fill(shape, t.background, transform);
    canvas.stroke(shape, t.outline, warpline_core::Pen{px, warpline_core::LineCap::Butt}, transform);
    canvas.draw_text(text_, {&warpline_text::shared_face(), t.text, 11}, transform, origin_x_, baseline_);
}

} // namespace warpline::tooltip
