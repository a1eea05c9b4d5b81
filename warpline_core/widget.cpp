/*
 * Paints controls onto a Canvas, either as vector shapes or as frames of a skin, and picks which
 * of the two a control gets. A draw call receives its rect, transform and state afresh and paints
 * back to front, so the order of calls inside it decides what covers what. Faders and selectors,
 * drawn or skinned, place their cap, fill and ticks through FaderGeometry, which keeps them in
 * step. Skinned widgets first announce the device scale to their raster and then ask it for frames
 * at that scale.
 */
#include "warpline_core/widget.h"

#include "warpline_core/telemetry.h"

#include <algorithm>
#include <cmath>

namespace warpline_core {
namespace {

constexpr float PI = 3.14159265358979f;

// NaN counts as 0.
float clamp01(float v) {
    // Both comparisons are false for NaN, which is how it ends up as 0. std::clamp would hand NaN
    // back, and it would then reach the coordinates and frame indices.
    return v > 0 ? (v < 1 ? v : 1) : 0;
}
// Ties round away from zero, so for values of 0 and up they go to the higher frame: 0.25 across
// three frames gives 0.5, hence frame 1.
float nearest(float t) {
    return std::round(t);
}

// A press alone is enough, so a control held while hovered is false keeps its raised colour.
bool lifted(const ControlState& s) {
    return s.hovered || s.pressed;
}

float sin_deg(float a) {
    return std::sin(a * PI / 180);
}
float cos_deg(float a) {
    return std::cos(a * PI / 180);
}

Path line(float x0, float y0, float x1, float y1) {
    Path p;
    p.move_to(x0, y0);
    p.line_to(x1, y1);
    return p;
}

Path circle(float cx, float cy, float r) {
    Path p;
    p.circle(cx, cy, r);
    return p;
}

void paint_slot(Canvas& canvas, const FaderGeometry& g, Colour colour, const Transform& t) {
    fill_rounded(canvas, colour, g.slot(), t);
}

// The fill starts at the cap's centre, and the cap painted later hides that upper end. At value 0
// the centre meets the slot's bottom, leaving no height to fill, so the check skips it.
void paint_fill(Canvas& canvas, const FaderGeometry& g, float v, Colour colour, const Transform& t) {
    const Rect slot = g.slot();
    const float centre = g.cap(v).y + g.cap_height / 2;
    const float bottom = slot.y + slot.h;
    if (centre < bottom) fill_rounded(canvas, colour, {slot.x, centre, slot.w, bottom - centre}, t);
}

void paint_ticks(Canvas& canvas, const FaderGeometry& g, std::uint16_t steps, Colour colour,
                 const Transform& t) {
    const Rect& r = g.track;
    // Zero, one and two steps all give one tick at each end, at fractions 0 and 1. Five steps give
    // d = 4 and the fractions 0, 0.25, 0.5, 0.75 and 1, counted from the bottom up.
    const int n = std::max<int>(steps, 2);
    const float d = steps < 3 ? 1.0f : static_cast<float>(n - 1);
    const float o = std::max(0.012f * r.h, 1.0f);
    const float sw = g.slot_width();
    const float cx = r.cx();
    // Each dash stops a full slot width from the centre line while the slot reaches only half of
    // that, which leaves a gap. On a track 16 wide the slot is 2.88 and each dash 5.12. At a width
    // of 2 or less the slot's minimum of 1 uses up the room, and the length checks drop the
    // dashes.
    const float left_len = (cx - sw) - r.x;
    const float right_len = (r.x + r.w) - (cx + sw);
    for (int i = 0; i < n; ++i) {
        // This is the centre of the cap at value i / d, so the line on the cap meets the tick when
        // the control rests on that step.
        const float centre = r.y + g.cap_height / 2 + (1 - std::min(i / d, 1.0f)) * g.travel();
        const float top = centre - o / 2;
        if (left_len > 0)
            canvas.fill(rounded_rect({r.x, top, left_len, o}, std::min(std::min(left_len, o) * 0.3f, 4.0f)),
                        colour, t);
        if (right_len > 0)
            canvas.fill(
                rounded_rect({cx + sw, top, right_len, o}, std::min(std::min(right_len, o) * 0.3f, 4.0f)),
                colour, t);
    }
}

// Colours: cap, cap while lifted, line while pressed, line.
void paint_cap(Canvas& canvas, const FaderGeometry& g, float v, const ControlState& s, Colour cap,
               Colour cap_hover, Colour line_pressed, Colour line_colour, const Transform& t) {
    const Rect c = g.cap(v);
    fill_rounded(canvas, lifted(s) ? cap_hover : cap, c, t);
    const float u = std::max(0.12f * g.cap_height, 1.0f);
    const Rect& r = g.track;
    fill_rounded(canvas, s.pressed ? line_pressed : line_colour,
                 {r.x + 0.15f * r.w, c.y + g.cap_height / 2 - u / 2, 0.7f * r.w, u}, t);
}

} // namespace

// The radius is cut to half the shorter side so that opposite corners can't overlap, and to no
// less than 0 for a rect without area. Each corner is one quadratic curve with its control point
// on the square corner, so it only approximates a circular arc.
Path rounded_rect(const Rect& r, float radius) {
    const float k = std::max(std::min({radius, r.w / 2, r.h / 2}), 0.0f);
    Path p;
    p.move_to(r.x + k, r.y);
    p.line_to(r.x + r.w - k, r.y);
    p.quad_to(r.x + r.w, r.y, r.x + r.w, r.y + k);
    p.line_to(r.x + r.w, r.y + r.h - k);
    p.quad_to(r.x + r.w, r.y + r.h, r.x + r.w - k, r.y + r.h);
    p.line_to(r.x + k, r.y + r.h);
    p.quad_to(r.x, r.y + r.h, r.x, r.y + r.h - k);
    p.line_to(r.x, r.y + k);
    p.quad_to(r.x, r.y, r.x + k, r.y);
    p.close();
    return p;
}

// The radius is 30% of the shorter side, up to 4 units: a 16 by 9.6 cap gets 2.88, while a 40 by
// 20 box stops at 4.
void fill_rounded(Canvas& canvas, Colour colour, const Rect& r, const Transform& t) {
    canvas.fill(rounded_rect(r, std::min(std::min(r.w, r.h) * 0.3f, 4.0f)), colour, t);
}

// The cap height follows the width until it would exceed a quarter of the track: 16 by 84.81 gives
// 9.6, but 40 by 20 gives 5.
FaderGeometry FaderGeometry::of(const Rect& rect) {
    return {rect, std::min(0.6f * rect.w, 0.25f * rect.h)};
}
// The distance the cap moves between values 0 and 1. The floor of 1 keeps it positive on a tiny
// track, and value_at divides by the same amount.
float FaderGeometry::travel() const {
    return std::max(track.h - cap_height, 1.0f);
}
float FaderGeometry::slot_width() const {
    return std::max(0.18f * track.w, 1.0f);
}
// Inset by half a cap at both ends, so the slot covers just the path of the cap's centre.
Rect FaderGeometry::slot() const {
    const float sw = slot_width();
    return {track.cx() - sw / 2, track.y + cap_height / 2, sw, track.h - cap_height};
}
// y grows downwards, so value 1 sits at the top. On a track of 84.81 with a 9.6 cap the travel is
// 75.21, and value 0.5 puts the cap's top at 37.605 and its centre at 42.405.
Rect FaderGeometry::cap(float value) const {
    return {track.x, track.y + (1 - clamp01(value)) * travel(), track.w, cap_height};
}
// Inverse of cap, taking the y of the cap's centre in the track's own coordinates. With the
// numbers above, 42.405 gives 1 - 37.605 / 75.21 = 0.5. Positions past either end are held at 1 or
// 0.
float FaderGeometry::value_at(float py) const {
    return std::clamp(1 - (py - (track.y + cap_height / 2)) / std::max(track.h - cap_height, 1.0f), 0.0f,
                      1.0f);
}

Path Knob::arc(float cx, float cy, float radius, float from, float to, float s) {
    // Arc length in device pixels divided by 3, which is the number of segments wanted. A 270
    // degree arc of radius 35.2 at scale 1 gives 55.3, so 56 segments.
    const double len = std::abs(double{to} - from) * PI / 180 * s * radius / 3;
    // The clamp comes before the cast because converting a double that doesn't fit an int is
    // undefined, and clamping wouldn't catch NaN, hence the separate test. The upper limit also
    // bounds the work for huge radii.
    const int n = std::isfinite(len) ? static_cast<int>(std::clamp(std::ceil(len), 2.0, 512.0)) : 2;
    Path p;
    for (int i = 0; i <= n; ++i) {
        const float a = from + (static_cast<float>(i) / n) * (to - from);
        // Sine for x and minus cosine for y put angle 0 straight up and make positive angles run
        // clockwise, since y points down.
        const float x = cx + radius * sin_deg(a), y = cy - radius * cos_deg(a);
        i == 0 ? p.move_to(x, y) : p.line_to(x, y);
    }
    return p;
}

void Knob::draw(Canvas& canvas, const Rect& rect, const Transform& t, const ControlState& s) {
    // Half the shorter side keeps the knob round in a rect of any shape. The ring's outer edge is
    // at 0.88r + 0.06r = 0.94r, so it stays inside the rect.
    const float r = std::min(rect.w, rect.h) / 2;
    const float cx = rect.cx(), cy = rect.cy();
    const float R = 0.88f * r;
    const float ds = t.device_scale();
    const Pen pen{0.12f * r, LineCap::Round};
    canvas.stroke(arc(cx, cy, R, -135, 135, ds), colours[0], pen, t);

    // Values map to -135..135 degrees with 0.5 straight up; 0.75 gives 67.5.
    const float at_value = clamp01(s.value) * 270 - 135;
    const float at_origin = clamp01(s.origin) * 270 - 135;
    const float lo = std::min(at_value, at_origin), hi = std::max(at_value, at_origin);
    // The arc runs between value and origin whichever is larger, so 0.25 with origin 0.5 lights
    // -67.5 to 0. Nearly equal angles are skipped, because the round pen ends would show as a dot.
    if (hi - lo > 0.01f) canvas.stroke(arc(cx, cy, R, lo, hi, ds), colours[1], pen, t);

    canvas.fill(circle(cx, cy, 0.66f * r), lifted(s) ? colours[3] : colours[2], t);
    const float sa = sin_deg(at_value), ca = cos_deg(at_value);
    canvas.stroke(line(cx + 0.18f * r * sa, cy - 0.18f * r * ca, cx + 0.56f * r * sa, cy - 0.56f * r * ca),
                  s.pressed ? colours[1] : colours[4], Pen{0.09f * r, LineCap::Round}, t);
}

void Fader::draw(Canvas& canvas, const Rect& rect, const Transform& t, const ControlState& s) {
    const FaderGeometry g = FaderGeometry::of(rect);
    const float v = clamp01(s.value);
    paint_slot(canvas, g, colours[0], t);
    paint_fill(canvas, g, v, colours[1], t);
    paint_cap(canvas, g, v, s, colours[2], colours[3], colours[1], colours[4], t);
}

// Ticks go down before the cap, so the cap hides the one it rests on.
void Selector::draw(Canvas& canvas, const Rect& rect, const Transform& t, const ControlState& s) {
    const FaderGeometry g = FaderGeometry::of(rect);
    const float v = clamp01(s.value);
    paint_slot(canvas, g, colours[0], t);
    paint_ticks(canvas, g, s.steps, colours[5], t);
    paint_cap(canvas, g, v, s, colours[2], colours[3], colours[1], colours[4], t);
}

void Bat::draw(Canvas& canvas, const Rect& rect, const Transform& t, const ControlState& s) {
    const float r = std::min(rect.w, rect.h) / 2;
    const float cx = rect.cx(), cy = rect.cy();
    const float v = clamp01(s.value);
    canvas.fill(circle(cx, cy, 0.45f * r), colours[0], t);
    const float m = 0.22f * r;
    const Colour lever = s.pressed ? colours[2] : colours[1];
    // The middle position is an open interval: with three steps 0.74 is a dot, while 0.75 is
    // already up. With another step count, 0.5 counts as up.
    if (s.steps == 3 && std::abs(v - 0.5f) < 0.25f) {
        canvas.fill(circle(cx, cy, 0.8f * m), lever, t);
    } else {
        canvas.stroke(line(cx, cy, cx, v >= 0.5f ? cy - 0.85f * r : cy + 0.85f * r), lever,
                      Pen{m, LineCap::Round}, t);
    }
}

void Lamp::draw(Canvas& canvas, const Rect& rect, const Transform& t, const ControlState& s) {
    const float i = 0.12f * std::min(rect.w, rect.h);
    const Rect inset{rect.x + i, rect.y + i, rect.w - 2 * i, rect.h - 2 * i};
    // Being lit outranks hover, so a lit lamp doesn't change colour under the pointer.
    const Colour c = clamp01(s.value) >= 0.5f ? colours[2] : lifted(s) ? colours[1] : colours[0];
    canvas.fill(rounded_rect(inset, 0.2f * std::min(inset.w, inset.h)), c, t);
}

void Push::draw(Canvas& canvas, const Rect& rect, const Transform& t, const ControlState& s) {
    // Drawing nothing while idle leaves the picture below as it was; the default colours are
    // translucent and only tint it.
    if (!s.pressed && !s.hovered) return;
    canvas.fill(rounded_rect(rect, 0.2f * std::min(rect.w, rect.h)), s.pressed ? colours[1] : colours[0], t);
}

void Field::draw(Canvas& canvas, const Rect& rect, const Transform& t, const ControlState& s) {
    // One device pixel in logical units. Moving the outline in by half of that keeps the whole
    // stroke inside the rect: at scale 2 the line is 0.5 wide and inset 0.25.
    const float px = 1 / t.sx;
    const Rect box{rect.x + px / 2, rect.y + px / 2, rect.w - px, rect.h - px};
    const Path outline = rounded_rect(box, 3);
    canvas.fill(outline, lifted(s) ? colours[1] : colours[0], t);
    canvas.stroke(outline, colours[2], Pen{px, LineCap::Butt}, t);

    const float e = std::min(rect.h, 16.0f);
    const float k = std::max(0.18f * e, 2.0f);
    // The arrow sits half of e from the right edge. A field 18 high has e = 16, so the tip is 8
    // from the edge and each arm spans 2.88.
    const float tip = rect.x + rect.w - e / 2, cy = rect.cy();
    Path chevron;
    chevron.move_to(tip - k, cy - k / 2);
    chevron.line_to(tip, cy + k / 2);
    chevron.line_to(tip + k, cy - k / 2);
    canvas.stroke(chevron, colours[3], Pen{1.4f, LineCap::Round}, t);
}

void Tab::draw(Canvas& canvas, const Rect& rect, const Transform& t, const ControlState& s) {
    const Path body = rounded_rect(rect, 0.2f * rect.h);
    canvas.fill(body, s.current ? colours[1] : colours[0], t);
    canvas.stroke(body, colours[2], Pen{1.0f, LineCap::Butt}, t);
    // The light is a square with a radius of half its side, and it ends 0.8g from the right edge.
    // Body colour follows current and light colour follows value, independently.
    const float g = 0.3f * rect.h;
    canvas.fill(rounded_rect({rect.x + rect.w - 1.8f * g, rect.cy() - g / 2, g, g}, g / 2),
                clamp01(s.value) >= 0.5f ? colours[4] : colours[3], t);
}

float SpriteWidget::begin(const Transform& t) {
    const float s = t.device_scale();
    skin_->announce(s);
    return s;
}

void SpriteWidget::draw_frame(Canvas& canvas, std::size_t index, float x, float y, float s,
                              const Transform& t) {
    // Written as !(s > 0) so that NaN is turned away too, before the division by the scale.
    if (index >= frames() || !(s > 0)) return;
    // The pre calls act on the image in reverse: pixels shrink by 1 / s, move to (x, y) and then
    // go through t, whose own scale cancels the shrinking.
    canvas.draw_image(skin_->frame(index, s), t.pre(Transform::translate(x, y)).pre(Transform::scale(1 / s)));
}

// Frame 0 is the turning pointer, so body frames start at 1. With 52 frames, sweep 290 and period
// 51.43, value 0 means -145 degrees, which wraps to 9.29; that is 9.21 of 51 intervals, hence
// frame 10. An angle just short of a full period rounds to 51, and the modulo brings it back to
// frame 1.
std::size_t SpriteKnob::base_frame(float v, float sweep, float period, std::size_t frames) {
    if (frames < 2 || !(period > 0)) return 0;
    float m = std::fmod((v - 0.5f) * sweep, period);
    if (m < 0) m += period;
    if (!std::isfinite(m)) m = 0;
    const auto spread = static_cast<long>(frames - 1);
    return static_cast<std::size_t>(static_cast<long>(nearest(m / period * spread)) % spread) + 1;
}

void SpriteKnob::draw(Canvas& canvas, const Rect& rect, const Transform& t, const ControlState& state) {
    const float s = begin(t);
    const std::size_t n = frames();
    if (n == 0) return;
    const float v = clamp01(state.value);
    const auto rotated = [&](std::size_t index) {
        if (index >= n || !(s > 0)) return;
        const float cx = rect.cx(), cy = rect.cy();
        // Read from the last call up: scale the pixels, put the rect's centre at the origin, turn,
        // and move back. The pivot is the centre of the rect, so artwork of another size would
        // turn off its own centre.
        const Transform about = t.pre(Transform::translate(cx, cy))
                                    .pre(Transform::rotate_degrees((v - 0.5f) * sweep_))
                                    .pre(Transform::translate(rect.x - cx, rect.y - cy))
                                    .pre(Transform::scale(1 / s));
        canvas.draw_image(skin_->frame(index, s), about);
    };
    // With a period, a body frame chosen by angle lies under the turning frame 0. Without one,
    // more than two frames are a strip with one picture per value, and one or two are a fixed base
    // with frame 1 turning over it, if present.
    if (period_ > 0 && n >= 2) {
        draw_frame(canvas, base_frame(v, sweep_, period_, n), rect.x, rect.y, s, t);
        rotated(0);
    } else if (n > 2) {
        const auto i = static_cast<std::size_t>(nearest(v * static_cast<float>(n - 1)));
        draw_frame(canvas, std::min(i, n - 1), rect.x, rect.y, s, t);
    } else {
        draw_frame(canvas, 0, rect.x, rect.y, s, t);
        rotated(1);
    }
}

void SpriteFader::draw(Canvas& canvas, const Rect& rect, const Transform& t, const ControlState& state) {
    const float s = begin(t);
    const std::size_t n = frames();
    if (n == 0) return;
    const FaderGeometry g = FaderGeometry::of(rect);
    const float v = clamp01(state.value);
    const Rect cap = g.cap(v);
    // The last frame is the cap unless a four-frame skin is drawn undimmed. The layouts are cap;
    // track and cap; track, fill and cap; or track, fill, cap and dimmed cap.
    std::size_t cap_frame = n - 1;
    if (n == 1) {
        paint_slot(canvas, g, colours[0], t);
        if (mode_ == SlotMode::Fader) {
            paint_fill(canvas, g, v, colours[1], t);
        } else {
            paint_ticks(canvas, g, state.steps, colours[5], t);
        }
    } else {
        draw_frame(canvas, 0, rect.x, rect.y, s, t);
        const bool four = n == 4;
        if (n > 2 && !(four && state.dimmed)) {
            const float centre = cap.y + cap.h / 2;
            // The fill artwork stays aligned with the track and only the clip follows the value,
            // so the picture is uncovered instead of stretched. The pop must stay paired with this
            // push, or the cap would be clipped too.
            canvas.push_clip({rect.x, centre, rect.w, rect.y + rect.h - centre}, t);
            draw_frame(canvas, 1, rect.x, rect.y, s, t);
            canvas.pop_clip();
        }
        if (four && !state.dimmed) cap_frame = 2;
    }
    const Size fs = skin_->skin().frames[cap_frame].size;
    // Centred by the artwork's own size, which may differ from the computed cap: art 10 high on a
    // 9.6 cap starts 0.2 above it.
    draw_frame(canvas, cap_frame, cap.cx() - fs.w / 2, cap.cy() - fs.h / 2, s, t);
}

std::size_t SpriteSwitch::frame_for(float value, std::size_t n) {
    if (n == 0) return 0;
    const float v = clamp01(value);
    const std::size_t i =
        n <= 2 ? (v >= 0.5f ? 1 : 0) : static_cast<std::size_t>(nearest(v * static_cast<float>(n - 1)));
    // With a single frame an on value asks for index 1, and this brings it back to 0.
    return std::min(i, n - 1);
}

void SpriteSwitch::draw(Canvas& canvas, const Rect& rect, const Transform& t, const ControlState& state) {
    const float s = begin(t);
    if (frames() == 0) return;
    draw_frame(canvas, frame_for(state.value, frames()), rect.x, rect.y, s, t);
}

std::size_t SpriteTab::frame_for(const ControlState& state, std::size_t n) {
    if (n == 0) return 0;
    // From four frames on, the value adds 1 and current adds 2, so an unlit current tab is frame
    // 2. With fewer, current alone decides.
    const std::size_t i = n < 4 ? std::size_t{state.current}
                                : (clamp01(state.value) >= 0.5f ? 1 : 0) + 2 * std::size_t{state.current};
    return std::min(i, n - 1);
}

void SpriteTab::draw(Canvas& canvas, const Rect& rect, const Transform& t, const ControlState& state) {
    const float s = begin(t);
    if (frames() == 0) return;
    draw_frame(canvas, frame_for(state, frames()), rect.x, rect.y, s, t);
}

std::unique_ptr<Widget> default_widget(const ControlKind& kind) {
    switch (kind.tag) {
    case KindTag::Knob:
        return std::make_unique<Knob>();
    case KindTag::Fader:
        return std::make_unique<Fader>();
    case KindTag::Selector:
        return std::make_unique<Selector>();
    case KindTag::Toggle:
        return std::make_unique<Bat>();
    case KindTag::Button:
    case KindTag::Radio:
        return std::make_unique<Lamp>();
    case KindTag::Dropdown:
    case KindTag::Preset:
        return std::make_unique<Field>();
    case KindTag::Action:
        return std::make_unique<Push>();
    case KindTag::Tab:
        return std::make_unique<Tab>();
    case KindTag::Scope:
        return std::make_unique<Scope>(ScopeStyle{}, std::make_shared<const std::vector<float>>());
    case KindTag::Meter:
        return std::make_unique<Meter>(MeterStyle{}, std::make_shared<const MeterLevels>());
    case KindTag::Canvas:
        // Leaves the switch for the Blank below, so callers get a widget for this kind as well.
        break;
    }
    return std::make_unique<Blank>();
}

// A control without a skin gets the built-in widget, and so does a kind with no sprite class, such
// as Preset, even when it has a skin.
std::unique_ptr<Widget> widget_for(const Control& control, SkinCache& skins) {
    if (!control.skin) return default_widget(control.kind);
    const Skin& skin = *control.skin;
    switch (control.kind.tag) {
    case KindTag::Knob:
        return std::make_unique<SpriteKnob>(skins.get(skin), skin.sweep, skin.period);
    case KindTag::Fader:
        return std::make_unique<SpriteFader>(skins.get(skin), SlotMode::Fader);
    case KindTag::Selector:
        return std::make_unique<SpriteFader>(skins.get(skin), SlotMode::Selector);
    case KindTag::Toggle:
    case KindTag::Button:
    case KindTag::Radio:
        return std::make_unique<SpriteSwitch>(skins.get(skin));
    case KindTag::Tab:
        return std::make_unique<SpriteTab>(skins.get(skin));
    default:
        return default_widget(control.kind);
    }
}

} // namespace warpline_core
