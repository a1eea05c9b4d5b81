/*
 * Declares the state a control is drawn from, the default colours, and two families of widgets
 * behind one draw interface: vector shapes with an indexed colour array, and sprites that share a
 * SkinRaster. Callers get a widget from widget_for or default_widget and pass it a fresh
 * ControlState on each draw, as the widgets themselves hold only looks and not values.
 * FaderGeometry stands apart from the widgets so that the same numbers can place a cap and turn a
 * position back into a value.
 */
#pragma once

#include "warpline_core/canvas.h"
#include "warpline_core/layout.h"
#include "warpline_core/raster.h"

#include <array>
#include <cstdint>
#include <memory>

namespace warpline_core {

struct ControlState {
    // Widgets that read it clamp it first, so a value outside the range draws as the nearest end
    // and NaN as 0.
    float value{0};  // normalised 0..1
    float origin{0}; // where a knob's value arc starts
    // Number of positions, used for a selector's ticks and a toggle's middle position. 0 is
    // allowed and draws two ticks.
    std::uint16_t steps{0};
    bool hovered{false};
    bool pressed{false};
    bool focused{false};
    // Independent of value: a tab can be current and unlit, or lit and not current.
    bool current{false};
    bool dimmed{false};
    std::uint8_t spare{0};
};
// The fields add up to 4 + 4 + 2 + 5 + 1 = 16 bytes with no padding. A new field has to take the
// place of spare or change this number.
static_assert(sizeof(ControlState) == 16);

namespace palette {
inline constexpr Colour SLOT = Colour::rgb8(70, 70, 74);
inline constexpr Colour ACCENT = Colour::rgb8(255, 154, 46);
inline constexpr Colour CAP = Colour::rgb8(58, 58, 64);
inline constexpr Colour CAP_HOVER = Colour::rgb8(74, 74, 82);
inline constexpr Colour LINE = Colour::rgb8(236, 236, 236);
inline constexpr Colour TICK = Colour::rgb8(150, 150, 158);
inline constexpr Colour FIELD = Colour::rgb8(24, 24, 27);
inline constexpr Colour FIELD_HOVER = Colour::rgb8(36, 36, 40);
// The fourth number is alpha out of 255, here about 35%, so the outline takes on part of what lies
// below.
inline constexpr Colour BORDER = Colour::rgb8(220, 220, 220, 90);
inline constexpr Colour CHEVRON = Colour::rgb8(237, 237, 237);
inline constexpr Colour LAMP_OFF = Colour::rgb8(70, 70, 76);
inline constexpr Colour LAMP_HOVER = Colour::rgb8(88, 88, 96);
inline constexpr Colour KNOB_CAP = Colour::rgb8(38, 38, 42);
inline constexpr Colour KNOB_CAP_HOVER = Colour::rgb8(52, 52, 58);
inline constexpr Colour PUSH_HOVER = Colour::rgb8(255, 255, 255, 22);
// White at 48 / 255 lifts black to 48 and changes light backgrounds less.
inline constexpr Colour PUSH_PRESS = Colour::rgb8(255, 255, 255, 48);
} // namespace palette

class Widget {
public:
    virtual ~Widget() = default;
    // The rect is in logical units and the transform takes it to device pixels.
    virtual void draw(Canvas& canvas, const Rect& rect, const Transform& transform,
                      const ControlState& state) = 0;
    // False lets the compositor dim the widget by blending it with what lies below.
    virtual bool draws_dimmed() const { return false; }
};

Path rounded_rect(const Rect& rect, float radius);
void fill_rounded(Canvas& canvas, Colour colour, const Rect& rect, const Transform& transform);

// Build it with of, which keeps the cap within a quarter of the track's height; cap and value_at
// then undo each other along the travel.
struct FaderGeometry {
    Rect track;
    float cap_height{0};

    static FaderGeometry of(const Rect& rect);
    float travel() const;
    float slot_width() const;
    Rect slot() const;
    Rect cap(float value) const;
    float value_at(float y) const;
};

// Holds the colours by position. The meaning of each index is fixed by the draw method of the
// derived class, whose constructor fills in the defaults; callers may replace entries afterwards.
template <std::size_t N>
class ColouredWidget : public Widget {
public:
    std::array<Colour, N> colours;
};

// Colour order: ring, value arc and pressed pointer, cap, lifted cap, pointer.
class Knob final : public ColouredWidget<5> {
public:
    Knob() {
        colours = {palette::SLOT, palette::ACCENT, palette::KNOB_CAP, palette::KNOB_CAP_HOVER, palette::LINE};
    }
    void draw(Canvas&, const Rect&, const Transform&, const ControlState&) override;
    // A polyline of segments about 3 device pixels long, angles in degrees clockwise from 12 o'clock.
    static Path arc(float cx, float cy, float radius, float from, float to, float device_scale);
};

// Colour order: slot, fill and pressed cap line, cap, lifted cap, cap line.
class Fader final : public ColouredWidget<5> {
public:
    Fader() { colours = {palette::SLOT, palette::ACCENT, palette::CAP, palette::CAP_HOVER, palette::LINE}; }
    void draw(Canvas&, const Rect&, const Transform&, const ControlState&) override;
};

// The first five colours keep the fader's order because both use the same cap painting; the sixth
// is for the ticks.
class Selector final : public ColouredWidget<6> {
public:
    Selector() {
        colours = {palette::SLOT,      palette::ACCENT, palette::CAP,
                   palette::CAP_HOVER, palette::LINE,   palette::TICK};
    }
    void draw(Canvas&, const Rect&, const Transform&, const ControlState&) override;
};

// Colour order: base disc, lever, pressed lever.
class Bat final : public ColouredWidget<3> {
public:
    Bat() { colours = {palette::SLOT, palette::LINE, palette::ACCENT}; }
    void draw(Canvas&, const Rect&, const Transform&, const ControlState&) override;
};

// Colour order: off, lifted, lit.
class Lamp final : public ColouredWidget<3> {
public:
    Lamp() { colours = {palette::LAMP_OFF, palette::LAMP_HOVER, palette::ACCENT}; }
    void draw(Canvas&, const Rect&, const Transform&, const ControlState&) override;
};

class Push final : public ColouredWidget<2> {
public:
    Push() { colours = {palette::PUSH_HOVER, palette::PUSH_PRESS}; }
    void draw(Canvas&, const Rect&, const Transform&, const ControlState&) override;
};

// Colour order: body, lifted body, outline, arrow.
class Field final : public ColouredWidget<4> {
public:
    Field() { colours = {palette::FIELD, palette::FIELD_HOVER, palette::BORDER, palette::CHEVRON}; }
    void draw(Canvas&, const Rect&, const Transform&, const ControlState&) override;
};

// Colour order: body, body of the current tab, outline, light off, light on.
class Tab final : public ColouredWidget<5> {
public:
    Tab() { colours = {palette::FIELD, palette::CAP, palette::BORDER, palette::LAMP_OFF, palette::ACCENT}; }
    void draw(Canvas&, const Rect&, const Transform&, const ControlState&) override;
};

// Stands in for kinds with nothing to paint, so callers need no null check.
class Blank final : public Widget {
public:
    void draw(Canvas&, const Rect&, const Transform&, const ControlState&) override {}
};

// Sprite widgets draw frames of a skin, one image pixel per device pixel.
class SpriteWidget : public Widget {
public:
    // The pointer must not be null, since frames() and begin follow it unchecked.
    explicit SpriteWidget(std::shared_ptr<SkinRaster> skin) : skin_(std::move(skin)) {}

protected:
    // Announces the frames for this transform's scale and returns that scale.
    float begin(const Transform& transform);
    // Ignores an index past the last frame and a scale that isn't positive, so callers may ask for
    // an optional frame.
    void draw_frame(Canvas& canvas, std::size_t index, float x, float y, float scale,
                    const Transform& transform);
    std::size_t frames() const { return skin_->frame_count(); }
    std::shared_ptr<SkinRaster> skin_;
};

class SpriteKnob final : public SpriteWidget {
public:
    SpriteKnob(std::shared_ptr<SkinRaster> skin, float sweep, float period)
        : SpriteWidget(std::move(skin)), sweep_(sweep), period_(period) {}
    void draw(Canvas&, const Rect&, const Transform&, const ControlState&) override;
    // The unrotated base frame shown for a value when the artwork has rotational symmetry.
    static std::size_t base_frame(float value, float sweep, float period, std::size_t frames);

private:
    // Degrees turned between values 0 and 1, centred on 0.5: with 270, value 1 is 135 clockwise.
    float sweep_;
    // Degrees after which the body artwork looks the same again; 0 means it has no such symmetry.
    float period_;
};

// Chooses fill or ticks when a skin brings only a cap, and takes part in draws_dimmed.
enum class SlotMode : std::uint8_t { Fader, Selector };

class SpriteFader final : public SpriteWidget {
public:
    SpriteFader(std::shared_ptr<SkinRaster> skin, SlotMode mode)
        : SpriteWidget(std::move(skin)), mode_(mode) {
        colours = {palette::SLOT,      palette::ACCENT, palette::CAP,
                   palette::CAP_HOVER, palette::LINE,   palette::TICK};
    }
    void draw(Canvas&, const Rect&, const Transform&, const ControlState&) override;
    // Only four-frame skins carry a dimmed cap. Changing the frame count here means changing draw
    // as well, or the control would be dimmed twice or not at all.
    bool draws_dimmed() const override { return mode_ == SlotMode::Fader && skin_->frame_count() == 4; }
    // Read only for one-frame skins, where the slot and its fill or ticks are painted as shapes.
    std::array<Colour, 6> colours;

private:
    SlotMode mode_;
};

class SpriteSwitch final : public SpriteWidget {
public:
    using SpriteWidget::SpriteWidget;
    void draw(Canvas&, const Rect&, const Transform&, const ControlState&) override;
    static std::size_t frame_for(float value, std::size_t frames);
};

class SpriteTab final : public SpriteWidget {
public:
    using SpriteWidget::SpriteWidget;
    void draw(Canvas&, const Rect&, const Transform&, const ControlState&) override;
    static std::size_t frame_for(const ControlState& state, std::size_t frames);
};

// The built-in widget of a kind. Scopes and meters get default styles and empty data here; the editor
// builds its live displays itself, since it knows where their data comes from.
std::unique_ptr<Widget> default_widget(const ControlKind& kind);
std::unique_ptr<Widget> widget_for(const Control& control, SkinCache& skins);

} // namespace warpline_core
