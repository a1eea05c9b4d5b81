/*
 * Lays out and paints the preset name field and the note that covers it when a status text is too
 * long. Both take their positions from field_geometry, so the note's text starts exactly where the
 * field's text does. PresetField paints from its own copy of the session's texts, which update()
 * refreshes, so update() has to run before a change can show.
 */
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

// The returned text is a view into `field` or the constant, so `field` must outlive the geometry.
// A status wins over a name and also hides the star.
FieldGeometry field_geometry(const FieldText& field, const Rect& rect) {
    FieldGeometry g;
    // A quarter of the width up to 16: a field 40 wide gets zones of 10, and from 64 on they stay
    // at 16.
    g.arrow_zone = std::min(0.25f * rect.w, 16.0f);
    g.centre_y = rect.y + rect.h / 2;
    const auto m = warpline_text::shared_face().line_metrics(PresetField::TEXT_SIZE);
    // With descent counted as negative this centres the letters: ascent 10 and descent -2 put the
    // baseline 4 below the middle.
    g.baseline = g.centre_y + (m.ascent + m.descent) / 2;
    g.text = field.status ? std::string_view(*field.status)
             : field.name ? std::string_view(*field.name)
                          : INIT;
    float right = rect.x + rect.w - g.arrow_zone;
    // The star takes its strip before the text clip is worked out, so the two never overlap. For x
    // 10 and width 120 the star spans 106 to 114 and the text 26 to 106.
    if (!field.status && field.modified) {
        right -= STAR_WIDTH;
        g.star_clip = Rect{right, rect.y, STAR_WIDTH, rect.h};
    }
    const float left = rect.x + g.arrow_zone;
    // A very narrow field can leave less than nothing: 12 wide with a star gives left 3 and right
    // 1, so the width is held at 0.
    g.text_clip = Rect{left, rect.y, std::max(right - left, 0.0f), rect.h};
    return g;
}

void arrow(Canvas& canvas, warpline_core::Colour colour, const Transform& transform, float cx, float cy,
           float d) {
    warpline_core::Path p;
    // Only the x offsets carry d, so -1 mirrors the arrow and moves its tip from cx + 1.5 to cx -
    // 1.5.
    p.move_to(cx - 1.5f * d, cy - 3);
    p.line_to(cx + 1.5f * d, cy);
    p.line_to(cx - 1.5f * d, cy + 3);
    canvas.stroke(p, colour, warpline_core::Pen{1.2f, warpline_core::LineCap::Round}, transform);
}

std::unique_ptr<StatusNote> StatusNote::over(std::string_view text, const Rect& field,
                                             warpline_core::Size faceplate) {
    const FieldText shown{std::nullopt, std::string(text), false};
    const auto g = field_geometry(shown, field);
    const float x = g.text_clip.x + 2;
    const float width =
        warpline_text::shared_text().width(warpline_text::shared_face(), text, PresetField::TEXT_SIZE, 1);
    // The 2 is the text's inset within its clip. A field 120 wide has a clip of 88, so texts up to
    // 86 need no note.
    if (width <= g.text_clip.w - 2) return nullptr;
    // The text keeps its place in the field; the box ends as far right of it as the field's arrow zone.
    const float w =
        std::clamp(x - field.x + width + g.arrow_zone, field.w, std::max(faceplate.w - 4 - field.x, field.w));
    // Takes off the same margins that were added to the box width. For a field at x 10, 120 wide,
    // a text of 200 gives a box of 18 + 200 + 16 = 234 and a wrap width of 200 again; only a box
    // limited by the faceplate wraps.
    auto lines = dialog::wrap(text, w - (x - field.x) - g.arrow_zone);
    const float h = lines.size() <= 1 ? field.h : static_cast<float>(lines.size()) * dialog::LINE + 4;
    return std::unique_ptr<StatusNote>(
        new StatusNote({field.x, field.y, w, std::max(h, field.h)}, x, g.baseline, std::move(lines)));
}

void StatusNote::draw(Canvas& canvas, const Transform& transform) {
    const theme::Theme& t = theme::current();
    const auto box = warpline_core::rounded_rect(box_, 3);
    canvas.fill(box, t.background, transform);
    // Dividing by the scale keeps the outline one pixel wide at any zoom.
    canvas.stroke(box, t.outline,
                  warpline_core::Pen{1 / dialog::scale_of(transform), warpline_core::LineCap::Butt},
                  transform);
    const Rect clip{box_.x, box_.y, box_.w - 4, box_.h};
    if (lines_.size() == 1) {
        const warpline_text::TextStyle style{&warpline_text::shared_face(), t.text, PresetField::TEXT_SIZE};
        canvas.draw_text(lines_.front(), style, transform, text_x_, baseline_, clip);
    } else {
        dialog::paragraph(canvas, lines_, {box_.x, box_.y + 2, box_.w - 4, box_.h - 4}, text_x_, t.text,
                          transform);
    }
}

bool PresetField::update(EditorState& state) {
    const auto& s = state.presets();
    // The optionals are compared whole, so an empty status differs from none. Only what the field
    // paints is compared; a change of place or comment reports nothing.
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
    // Each arrow sits in the middle of its zone: for x 10 and width 120, at 18 and 122.
    arrow(canvas, t.text, transform, rect.x + g.arrow_zone / 2, g.centre_y, -1);
    arrow(canvas, t.text, transform, rect.x + rect.w - g.arrow_zone / 2, g.centre_y, 1);

    const warpline_text::TextStyle style{&warpline_text::shared_face(), t.text, TEXT_SIZE};
    if (g.star_clip) canvas.draw_text("*", style, transform, g.star_clip->x + 1, g.baseline, *g.star_clip);
    canvas.draw_text(g.text, style, transform, g.text_clip.x + 2, g.baseline, g.text_clip);
}

} // namespace warpline
