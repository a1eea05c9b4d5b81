#include "warpline/preset_field.h"

#include "warpline/dialog.h"
#include "warpline/editor.h"
#include "warpline/theme.h"
#include "warpline_core/widget.h"
#include "warpline_text/text.h"

#include <algorithm>

namespace warpline {

namespace {
constexpr float STAR_WIDTH = 8;
constexpr std::string_view INIT = "Init";
} // namespace

FieldGeometry field_geometry(const FieldText& field, const Rect& rect) {
    FieldGeometry g;
    g.arrow_zone = std::min(0.25f * rect.w, 16.0f);
    g.centre_y = rect.y + rect.h / 2;
    const auto m = warpline_text::shared_face().line_metrics(PresetField::TEXT_SIZE);
    g.baseline = g.centre_y + (m.ascent + m.descent) / 2;
    g.text = field.status ? std::string_view(*field.status)
             : field.name ? std::string_view(*field.name)
                          : INIT;
    float right = rect.x + rect.w - g.arrow_zone;
    if (!field.status && field.modified) {
        right -= STAR_WIDTH;
        g.star_clip = Rect{right, rect.y, STAR_WIDTH, rect.h};
    }
    const float left = rect.x + g.arrow_zone;
    g.text_clip = Rect{left, rect.y, std::max(right - left, 0.0f), rect.h};
    return g;
}

void arrow(Canvas& canvas, warpline_core::Colour colour, const Transform& transform, float cx, float cy,
           float d) {
    warpline_core::Path p;
    p.move_to(cx - 1.5f * d, cy - 3);
    p.line_to(cx + 1.5f * d, cy);
    p.line_to(cx - 1.5f * d, cy + 3);
    canvas.stroke(p, colour, warpline_core::Pen{1.2f, warpline_core::LineCap::Round}, transform);
}

bool PresetField::update(EditorState& state) {
    const auto& s = state.presets();
    if (s.name == field_.name && s.status == field_.status && s.modified == field_.modified) return false;
    field_ = {s.name, s.status, s.modified};
    return true;
}

void PresetField::draw(Canvas& canvas, const Rect& rect, const Transform& transform,
                       const ControlState& state) {
    const theme::Theme& t = theme::current();
    const auto box = warpline_core::rounded_rect(rect, 3);
    canvas.fill(box, t.background, transform);
    if (state.hovered) canvas.fill(box, t.hover, transform);
    canvas.stroke(box, t.outline,
                  warpline_core::Pen{1 / dialog::scale_of(transform), warpline_core::LineCap::Butt},
                  transform);

    const auto g = field_geometry(field_, rect);
    arrow(canvas, t.text, transform, rect.x + g.arrow_zone / 2, g.centre_y, -1);
    arrow(canvas, t.text, transform, rect.x + rect.w - g.arrow_zone / 2, g.centre_y, 1);

    const warpline_text::TextStyle style{&warpline_text::shared_face(), t.text, TEXT_SIZE};
    if (g.star_clip) canvas.draw_text("*", style, transform, g.star_clip->x + 1, g.baseline, *g.star_clip);
    canvas.draw_text(g.text, style, transform, g.text_clip.x + 2, g.baseline, g.text_clip);
}

} // namespace warpline
