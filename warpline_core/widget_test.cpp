/*
 * Draws widgets onto small in-memory boards and reads pixels back at logical points, comparing
 * them with palette colours or with a second board. Geometry and frame selection are also called
 * directly, where exact numbers can be checked. Skinned widgets get simple artwork built as PNG
 * bytes inside the test, so the colour found at a point tells which frame was drawn there. Two
 * tests also pass their picture to debug_png for viewing.
 */
#include "warpline_core/telemetry.h"
#include "warpline_core/test_support.h"
#include "warpline_core/widget.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace warpline_core {
namespace {

constexpr float PI = 3.14159265358979f;

// An opaque black board drawn at a fixed scale, read back at logical points.
struct Board {
    float scale;
    Image image;
    Board(float w, float h, float s) : scale(s), image(pixel_extent(w, s), pixel_extent(h, s)) {
        // Pixels are four bytes with alpha last, so this walks the alpha bytes only.
        for (std::size_t i = 3; i < image.bytes.size(); i += 4) image.bytes[i] = 255;
    }
    // The canvas works directly on the board's bytes and lasts for one draw. Nothing is cleared in
    // between, so a second draw lands on top of the first.
    void draw(Widget& widget, const Rect& rect, const ControlState& state) {
        Canvas canvas(image.span());
        widget.draw(canvas, rect, Transform::scale(scale), state);
        canvas.pixels();
    }
    const std::uint8_t* at(float x, float y) const {
        // The cast truncates, which picks the pixel containing the point: x = 28.8 at scale 4 is
        // 115.2, hence column 115. The point has to lie inside the board.
        return image.at(static_cast<std::uint32_t>(x * scale), static_cast<std::uint32_t>(y * scale));
    }
    bool is(float x, float y, Colour c, int tolerance = 3) const {
        // Bytes run blue, green, red, so red is compared with p[2]. Alpha isn't compared, and the
        // tolerance, in steps of 255, absorbs rounding and slight edge blending.
        const std::uint8_t* p = at(x, y);
        return std::abs(p[2] - c.r * 255) <= tolerance && std::abs(p[1] - c.g * 255) <= tolerance &&
               std::abs(p[0] - c.b * 255) <= tolerance;
    }
    bool black(float x, float y) const { return is(x, y, Colour{0, 0, 0, 1}, 2); }
};

ControlState valued(float value, float origin = 0, std::uint16_t steps = 0) {
    ControlState s;
    s.value = value;
    s.origin = origin;
    s.steps = steps;
    return s;
}

bool accent_like(const std::uint8_t* p) {
    return p[2] > 150 && p[1] > 60 && p[1] < 140 && p[0] < 60;
}

// Probes the middle of the ring, at R = 0.88 * 40 = 35.2 on an 80 pixel square. The sweep puts
// 0.25 at -67.5 degrees and 0.5 at 0, so the third case lights only what lies between. The track
// probes keep well away from the arc's ends, because the round pen ends reach 2.4 pixels, about 4
// degrees, beyond them.
TEST(KnobDraw, ValueArcRunsFromOriginToValue) {
    struct Case {
        float value, origin;
        std::vector<float> lit;   // angles on the arc showing the accent
        std::vector<float> track; // angles showing only the track
    };
    const Case cases[] = {
        {0, 0, {}, {-120, -60, 0, 60, 120}},
        {1, 0, {-130, -90, 0, 90, 130}, {}},
        {0.25f, 0.5f, {-60, -35, -10}, {-100, 30, 90}},
        {0.75f, 0.5f, {10, 35, 60}, {-30, 100}},
    };
    for (const Case& c : cases) {
        Board board(80, 80, 1);
        Knob knob;
        board.draw(knob, {0, 0, 80, 80}, valued(c.value, c.origin));
        const float R = 0.88f * 40;
        for (float a : c.lit)
            EXPECT_TRUE(
                board.is(40 + R * std::sin(a * PI / 180), 40 - R * std::cos(a * PI / 180), palette::ACCENT))
                << c.value << " at " << a;
        for (float a : c.track)
            EXPECT_TRUE(
                board.is(40 + R * std::sin(a * PI / 180), 40 - R * std::cos(a * PI / 180), palette::SLOT))
                << c.value << " at " << a;
        if (c.lit.empty()) {
            int accents = 0;
            for (std::size_t i = 0; i < board.image.bytes.size(); i += 4)
                accents += accent_like(&board.image.bytes[i]);
            EXPECT_EQ(accents, 0);
        }
    }
}

// In a 40 by 20 rect the shorter side gives r = 10, so the ring lies at 8.8 from the centre and
// ends at 9.4. The probe at 4 right and 3 down is 5 from the centre, inside the cap's 6.6 and
// clear of the pointer. The second draw goes over the first and must cover both the old cap and
// the old pointer.
TEST(KnobDraw, StaysCircularInAWideRectAndLightsWhileHeld) {
    Board board(40, 20, 4);
    Knob knob;
    ControlState s = valued(0.5f);
    board.draw(knob, {0, 0, 40, 20}, s);
    EXPECT_TRUE(board.is(20 + 8.8f, 10, palette::SLOT)); // track at r = 10
    EXPECT_TRUE(board.black(20 + 12, 10));               // nothing beyond it
    EXPECT_TRUE(board.is(20, 10 - 4, palette::LINE));    // pointer straight up at value 0.5
    EXPECT_TRUE(board.is(20 + 4, 10 + 3, palette::KNOB_CAP));
    s.hovered = true;
    s.pressed = true;
    board.draw(knob, {0, 0, 40, 20}, s);
    EXPECT_TRUE(board.is(20 + 4, 10 + 3, palette::KNOB_CAP_HOVER));
    EXPECT_TRUE(board.is(20, 10 - 4, palette::ACCENT));
}

// Runs of non-black pixels down a column: the tick marks left of the slot.
std::vector<float> tick_centres(const Board& board, float x, float h) {
    std::vector<float> centres;
    int start = -1;
    const int rows = static_cast<int>(h * board.scale);
    // Goes one row past the end, where on is forced to false, so a mark touching the bottom edge
    // is still closed and counted.
    for (int y = 0; y <= rows; ++y) {
        const bool on = y < rows && board.image.at(static_cast<std::uint32_t>(x * board.scale), y)[1] > 40;
        if (on && start < 0) start = y;
        // y is the first row after the run, so the mean of start and y is the middle of the mark.
        // Rows 8 to 10 give (8 + 11) / 2 = 9.5 pixels, or 4.75 units at scale 2.
        if (!on && start >= 0) centres.push_back((start + y) / 2.0f / board.scale), start = -1;
    }
    return centres;
}

// Counts the marks in a column at x = 2, which crosses the left dashes (0 to 5.12) and misses the
// slot (6.56 to 9.44). The cap spans the full width and would cover the top mark at value 1, so
// its colours are blanked. Even at twelve steps the marks are about 10.4 units apart and 1.5 high,
// so they don't run together.
TEST(SelectorDraw, TickMarksFollowTheStepCount) {
    const Rect rect{0, 0, 16, 124.52f};
    struct Case {
        std::uint16_t steps;
        std::size_t marks;
    };
    for (const Case c : {Case{0, 2}, Case{1, 2}, Case{2, 2}, Case{3, 3}, Case{5, 5}, Case{12, 12}}) {
        Board board(rect.w, rect.h, 2);
        Selector selector;
        for (int i : {1, 2, 3, 4}) selector.colours[i] = Colour{}; // hide the cap
        board.draw(selector, rect, valued(1, 0, c.steps));
        const auto centres = tick_centres(board, 2, rect.h);
        ASSERT_EQ(centres.size(), c.marks) << c.steps;
        const FaderGeometry g = FaderGeometry::of(rect);
        // The scan runs from the top down, so the first mark belongs to value 1 and the last to
        // value 0. Both must match the cap's centre there.
        EXPECT_NEAR(centres.front(), g.cap(1).y + g.cap_height / 2, 0.75f) << c.steps;
        EXPECT_NEAR(centres.back(), g.cap(0).y + g.cap_height / 2, 0.75f) << c.steps;
    }
}

// The cases sit on both sides of the limits: 0.74 and 0.26 are still the middle of three
// positions, 0.75 and 0.25 are not, and two-step toggles split at 0.5. The last two cases are out
// of range and must draw as the ends.
TEST(BatDraw, ThreeWayToggleShowsTheMiddleAsADot) {
    const Rect rect{0, 0, 17, 35};
    const float cx = 8.5f, cy = 17.5f, r = 8.5f;
    struct Case {
        float value;
        std::uint16_t steps;
        int lever; // -1 down, 0 centre dot, 1 up
    };
    const Case cases[] = {{0.5f, 3, 0}, {0.74f, 3, 0},  {0.26f, 3, 0}, {0.75f, 3, 1}, {0.25f, 3, -1},
                          {0.5f, 2, 1}, {0.49f, 2, -1}, {1.7f, 2, 1},  {-3, 3, -1}};
    for (const Case& c : cases) {
        Board board(rect.w, rect.h, 4);
        Bat bat;
        board.draw(bat, rect, valued(c.value, 0, c.steps));
        EXPECT_TRUE(board.is(cx, cy, palette::LINE)) << c.value;
        // At 0.6r the probe is outside the base disc (0.45r) but within the lever's reach (0.85r),
        // so it has the lever's colour only if the lever points that way.
        EXPECT_EQ(board.is(cx, cy - 0.6f * r, palette::LINE), c.lever == 1) << c.value;
        EXPECT_EQ(board.is(cx, cy + 0.6f * r, palette::LINE), c.lever == -1) << c.value;
        // At 0.35r to the side the probe is on the base disc, yet beyond both the lever's half
        // width of 0.11r and the dot's radius of 0.176r.
        EXPECT_TRUE(board.is(cx - 0.35f * r, cy, palette::SLOT)) << c.value;
    }
}

// Draws the same widget type twice, once with the odd value and once with the end it should clamp
// to, and compares every byte. The value is used as the origin too, so the knob's arc start is
// covered as well.
TEST(WidgetDraw, ValuesOutsideTheRangeDrawAsClamped) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Rect rect{0, 0, 20, 60};
    struct Pair {
        float outside, inside;
    };
    for (const Pair p : {Pair{-0.5f, 0}, Pair{1.5f, 1}, Pair{nan, 0}}) {
        for (int kind = 0; kind < 3; ++kind) {
            // Each board gets a new widget, so nothing could carry over from one draw to the
            // other.
            const auto make = [kind]() -> std::unique_ptr<Widget> {
                if (kind == 0) return std::make_unique<Knob>();
                if (kind == 1) return std::make_unique<Fader>();
                return std::make_unique<Selector>();
            };
            Board a(20, 60, 2), b(20, 60, 2);
            auto wa = make(), wb = make();
            a.draw(*wa, rect, valued(p.outside, p.outside, 4));
            b.draw(*wb, rect, valued(p.inside, p.inside, 4));
            EXPECT_EQ(a.image.bytes, b.image.bytes) << kind << " " << p.outside;
        }
    }
}

// The rect gives a cap 9.6 high and a travel of 75.21, so the cap's centre is at 42.405 for value
// 0.5. Probes just inside the cap's top edge, on its line, and 5 units below and above it tell
// cap, line, fill and slot apart.
TEST(FaderDraw, FillRunsFromTheCapDownAndCapFollowsTheValue) {
    const Rect rect{0, 0, 16, 84.81f};
    const FaderGeometry g = FaderGeometry::of(rect);
    Board board(rect.w, rect.h, 2);
    Fader fader;
    ControlState s = valued(0.5f);
    s.hovered = true;
    board.draw(fader, rect, s);
    const Rect cap = g.cap(0.5f);
    EXPECT_TRUE(board.is(1, cap.cy() - cap.h / 2 + 0.6f, palette::CAP_HOVER));
    EXPECT_TRUE(board.is(8, cap.cy(), palette::LINE));
    EXPECT_TRUE(board.is(8, cap.y + cap.h + 5, palette::ACCENT));
    EXPECT_TRUE(board.is(8, cap.y - 5, palette::SLOT));
    // The same geometry read backwards: the cap's centre gives back the value it was placed with,
    // and positions far outside the track stop at the ends.
    EXPECT_FLOAT_EQ(g.value_at(cap.cy()), 0.5f);
    EXPECT_FLOAT_EQ(g.value_at(-100), 1);
    EXPECT_FLOAT_EQ(g.value_at(1000), 0);
}

// All cases are probed at (12, 10), a spot of plain body colour: the field's arrow is centred at x
// = 32, and the tab's light starts at 29.2. The second field case uses pressed without hovered,
// which must show the hover colour too.
TEST(SmallWidgets, ColoursFollowTheState) {
    const Rect rect{0, 0, 40, 20};
    struct Case {
        const char* what;
        std::unique_ptr<Widget> widget;
        ControlState state;
        Colour centre;
    };
    ControlState hovered = valued(0), pressed = valued(0), lit = valued(1), current = valued(0),
                 both = valued(1);
    hovered.hovered = true;
    pressed.pressed = true;
    current.current = true;
    both.current = true;
    std::vector<Case> cases;
    cases.push_back({"lamp off", std::make_unique<Lamp>(), valued(0), palette::LAMP_OFF});
    cases.push_back({"lamp hover", std::make_unique<Lamp>(), hovered, palette::LAMP_HOVER});
    cases.push_back({"lamp lit", std::make_unique<Lamp>(), lit, palette::ACCENT});
    cases.push_back({"field", std::make_unique<Field>(), valued(0), palette::FIELD});
    cases.push_back({"field hover", std::make_unique<Field>(), pressed, palette::FIELD_HOVER});
    cases.push_back({"tab", std::make_unique<Tab>(), valued(0), palette::FIELD});
    cases.push_back({"tab current", std::make_unique<Tab>(), current, palette::CAP});
    for (auto& c : cases) {
        Board board(40, 20, 2);
        board.draw(*c.widget, rect, c.state);
        EXPECT_TRUE(board.is(12, 10, c.centre)) << c.what;
    }
    // The tab's light, and the push highlight over a known background.
    Board tab(40, 20, 2);
    Tab t;
    tab.draw(t, rect, both);
    // A tab 20 high has a light 6 wide that starts 1.8 * 6 from the right edge, so adding 3
    // reaches its middle at x = 32.2.
    EXPECT_TRUE(tab.is(40 - 1.8f * 6 + 3, 10, palette::ACCENT));
    Board push(40, 20, 1);
    Push p;
    push.draw(p, rect, pressed);
    // White at alpha 48 over black gives 255 * 48 / 255 = 48 in each colour channel.
    EXPECT_EQ(push.at(20, 10)[0], 48);
}

TEST(PushDraw, IdleActionLeavesTheFaceplateUntouched) {
    Board board(30, 22, 2);
    // A varied pattern instead of black, so that even a faint overlay or a rewrite of the alpha
    // bytes would show in the comparison.
    for (std::size_t i = 0; i < board.image.bytes.size(); ++i)
        board.image.bytes[i] = static_cast<std::uint8_t>(i * 7);
    const auto before = board.image.bytes;
    Push push;
    // Neither a value of 1 nor focus may make the widget paint; only hover and press do.
    ControlState focused = valued(1);
    focused.focused = true;
    board.draw(push, {0, 0, 30, 22}, focused);
    EXPECT_EQ(board.image.bytes, before);
}

// Skins whose frames are flat colours, so the frame drawn can be read back.
struct FlatSkin {
    std::vector<std::vector<std::uint8_t>> pngs;
    std::vector<Variant> variants;
    std::vector<RasterSet> frames;
    Skin skin;
    // The order of the loops matters: frames keep pointers into variants, which must therefore be
    // complete before the last loop, as growing the vector would move its elements. For the same
    // reason a copy of this object would still point into the variants of the original.
    FlatSkin(std::vector<std::uint32_t> colours, std::vector<Size> sizes, float sweep = 270,
             float period = 0) {
        for (std::size_t i = 0; i < colours.size(); ++i)
            pngs.push_back(
                testing::solid_png(static_cast<int>(sizes[i].w), static_cast<int>(sizes[i].h), colours[i]));
        for (const auto& p : pngs) variants.push_back({1, p});
        for (std::size_t i = 0; i < colours.size(); ++i)
            frames.push_back({false, {&variants[i], 1}, sizes[i]});
        skin = Skin{"flat", frames, sweep, period};
    }
};

// Covers ties, ends and skins with too few frames. A tab with four frames counts value as 1 and
// current as 2, so both together give 3; with two frames only current counts.
TEST(SpriteFrames, IndicesFollowValueAndCurrent) {
    EXPECT_EQ(SpriteSwitch::frame_for(0.5f, 3), 1u);
    EXPECT_EQ(SpriteSwitch::frame_for(0.49f, 2), 0u);
    EXPECT_EQ(SpriteSwitch::frame_for(0.5f, 2), 1u);
    EXPECT_EQ(SpriteSwitch::frame_for(1, 3), 2u);
    EXPECT_EQ(SpriteSwitch::frame_for(1, 1), 0u); // never beyond the last frame
    ControlState s = valued(1);
    EXPECT_EQ(SpriteTab::frame_for(s, 4), 1u);
    s.current = true;
    EXPECT_EQ(SpriteTab::frame_for(s, 4), 3u);
    EXPECT_EQ(SpriteTab::frame_for(s, 2), 1u);
    s.value = 0;
    EXPECT_EQ(SpriteTab::frame_for(s, 4), 2u);

    // The faceplate's knob: 52 frames, 290° sweep, a symmetry of 51.43°.
    struct Case {
        float value;
        std::size_t frame;
    };
    // The angles are 0, 30, -145, 51.4 and -10 degrees. The fourth is just short of a full period
    // and must wrap to frame 1 instead of running past the end; -10 wraps to 41.43, which is 41.08
    // of 51 intervals, hence frame 42.
    for (const Case c : {Case{0.5f, 1}, Case{0.5f + 30.0f / 290, 31}, Case{0, 10},
                         Case{0.5f + 51.4f / 290, 1}, Case{0.5f - 10.0f / 290, 42}}) {
        EXPECT_EQ(SpriteKnob::base_frame(c.value, 290, 51.43f, 52), c.frame) << c.value;
    }
    EXPECT_EQ(SpriteKnob::base_frame(0.7f, 290, 51.43f, 1), 0u); // no body frames to choose from
}

// Value 0.5 over three frames gives index 1, the green one. The rect starts at x = 2, so the probe
// at x = 1 also checks that the frame is placed at the rect and not at the board's corner.
TEST(SpriteSwitchDraw, ThreeFramesAtHalfShowTheMiddleFrame) {
    FlatSkin flat({0xFFFF0000, 0xFF00FF00, 0xFF0000FF}, {{17, 35}, {17, 35}, {17, 35}});
    SkinCache skins;
    const Control control{{2, 3, 17, 35}, "tuning", &flat.skin, ControlKind::of(KindTag::Toggle), {0},
                          std::nullopt};
    auto widget = widget_for(control, skins);
    for (float scale : {1.0f, 2.0f}) {
        Board board(25, 40, scale);
        board.draw(*widget, control.rect, valued(0.5f, 0, 3));
        // The artwork exists only at scale 1, so the second pass also checks that the frame still
        // covers its place at scale 2.
        EXPECT_TRUE(board.is(10, 20, Colour{0, 1, 0, 1})) << scale;
        EXPECT_TRUE(board.black(1, 20)) << scale;
    }
}

TEST(SpriteKnobDraw, PointerFrameTurnsClockwiseAboutTheCentre) {
    // Frame 0: a grey disc; frame 1: a white bar from the centre straight up. Art at scales 1 and 2.
    const auto disc = [](int size) {
        return testing::make_png(size, size, [size](int x, int y) {
            const float dx = x + 0.5f - size / 2.0f, dy = y + 0.5f - size / 2.0f;
            return dx * dx + dy * dy < size * size / 4.0f ? 0xFF505050u : 0u;
        });
    };
    // A bar from the top edge to the middle, and transparent elsewhere. Being on one side only, it
    // shows the direction of the turn, which a bar across the whole disc could not.
    const auto bar = [](int size) {
        return testing::make_png(size, size, [size](int x, int y) {
            return std::abs(x + 0.5f - size / 2.0f) < size / 14.0f && y < size / 2 ? 0xFFFFFFFFu : 0u;
        });
    };
    const std::vector<std::uint8_t> pngs[] = {disc(30), disc(60), bar(30), bar(60)};
    const Variant body[] = {{1, pngs[0]}, {2, pngs[1]}}, pointer[] = {{1, pngs[2]}, {2, pngs[3]}};
    const RasterSet frames[] = {{false, body, {30, 30}}, {false, pointer, {30, 30}}};
    // A period of 0 with two frames selects the plain layout: frame 0 stays still and frame 1
    // turns over it.
    const Skin skin{"knob", frames, 270, 0};
    SkinCache skins;
    SpriteKnob knob(skins.get(skin), skin.sweep, skin.period);
    const Rect rect{5, 5, 30, 30};
    const Colour white{1, 1, 1, 1}, grey = Colour::rgb8(80, 80, 80);
    struct Case {
        float value;
        float angle; // where the pointer should point, clockwise from 12 o'clock
    };
    // Scale 1.5 has no artwork of its own, so this pass covers the case where the frames have to
    // be resampled.
    for (float scale : {1.0f, 2.0f, 1.5f}) {
        for (const Case c : {Case{0.5f, 0}, Case{1, 135}, Case{0, -135}, Case{0.5f + 90.0f / 270, 90}}) {
            Board board(40, 40, scale);
            board.draw(knob, rect, valued(c.value));
            // Turns a clockwise angle from 12 o'clock into a point around the board's centre (20,
            // 20), which is also the centre of the rect. Radius 9 is well inside both the disc and
            // the 15 unit long bar.
            const auto probe = [&](float angle, float radius) {
                return std::pair{20 + radius * std::sin(angle * PI / 180),
                                 20 - radius * std::cos(angle * PI / 180)};
            };
            const auto [px, py] = probe(c.angle, 9);
            // The wide tolerance allows for blending when the bar is turned. The point opposite
            // must be plain disc, which rules out a pointer turned the wrong way round.
            EXPECT_TRUE(board.is(px, py, white, 40)) << scale << " " << c.value;
            const auto [qx, qy] = probe(c.angle + 180, 9);
            EXPECT_TRUE(board.is(qx, qy, grey, 8)) << scale << " " << c.value;
        }
    }
    Board look(40, 40, 2);
    look.draw(knob, rect, valued(0.8f));
    testing::debug_png("sprite_knob", look.image.span());
}

// On a 16 by 80 rect the cap's centre is at 40 for value 0.5, so y = 70 lies in the filled part
// and y = 5 above the cap. Undimmed, these show cap, fill and track. Dimmed, the cap comes from
// the last frame and the fill is left out, so the track shows at 70.
TEST(SpriteFaderDraw, FourFrameSkinDrawsItsOwnDimmedCap) {
    // track red, fill green, cap blue, dimmed cap white
    FlatSkin flat({0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF}, {{16, 80}, {16, 80}, {16, 10}, {16, 10}});
    const Rect rect{0, 0, 16, 80};
    const FaderGeometry g = FaderGeometry::of(rect);
    SkinCache skins;
    SpriteFader fader(skins.get(flat.skin), SlotMode::Fader);
    EXPECT_TRUE(fader.draws_dimmed());
    // With the same skin, selector mode leaves dimming to the compositor.
    EXPECT_FALSE(SpriteFader(skins.get(flat.skin), SlotMode::Selector).draws_dimmed());

    ControlState s = valued(0.5f);
    Board lit(16, 80, 1);
    lit.draw(fader, rect, s);
    EXPECT_TRUE(lit.is(8, g.cap(0.5f).cy(), Colour{0, 0, 1, 1}));
    EXPECT_TRUE(lit.is(8, 70, Colour{0, 1, 0, 1}));
    EXPECT_TRUE(lit.is(8, 5, Colour{1, 0, 0, 1}));

    s.dimmed = true;
    Board dim(16, 80, 1);
    dim.draw(fader, rect, s);
    EXPECT_TRUE(dim.is(8, g.cap(0.5f).cy(), Colour{1, 1, 1, 1}));
    EXPECT_TRUE(dim.is(8, 70, Colour{1, 0, 0, 1}));
}

// Identifies the widget by dynamic_cast, since the factory returns only the base type. Preset and
// Scope are asked for with a skin on purpose: they have no sprite class and must still come back
// as the built-in widget.
TEST(WidgetFor, PicksSpritesForSkinsAndBuiltInsOtherwise) {
    FlatSkin flat({0xFFFF0000, 0xFF00FF00}, {{10, 10}, {10, 10}});
    SkinCache skins;
    const auto kind = [&](KindTag tag, const Skin* skin) {
        return widget_for(Control{{0, 0, 10, 10}, "x", skin, ControlKind::of(tag), {0}, std::nullopt}, skins);
    };
    EXPECT_NE(dynamic_cast<SpriteKnob*>(kind(KindTag::Knob, &flat.skin).get()), nullptr);
    EXPECT_NE(dynamic_cast<SpriteFader*>(kind(KindTag::Selector, &flat.skin).get()), nullptr);
    EXPECT_NE(dynamic_cast<SpriteSwitch*>(kind(KindTag::Radio, &flat.skin).get()), nullptr);
    EXPECT_NE(dynamic_cast<SpriteTab*>(kind(KindTag::Tab, &flat.skin).get()), nullptr);
    EXPECT_NE(dynamic_cast<Field*>(kind(KindTag::Preset, &flat.skin).get()), nullptr);
    EXPECT_NE(dynamic_cast<Knob*>(kind(KindTag::Knob, nullptr).get()), nullptr);
    EXPECT_NE(dynamic_cast<Bat*>(kind(KindTag::Toggle, nullptr).get()), nullptr);
    EXPECT_NE(dynamic_cast<Lamp*>(kind(KindTag::Radio, nullptr).get()), nullptr);
    EXPECT_NE(dynamic_cast<Push*>(kind(KindTag::Action, nullptr).get()), nullptr);
    EXPECT_NE(dynamic_cast<Blank*>(kind(KindTag::Canvas, nullptr).get()), nullptr);
    EXPECT_NE(dynamic_cast<Scope*>(kind(KindTag::Scope, &flat.skin).get()), nullptr);
    EXPECT_NE(dynamic_cast<Meter*>(kind(KindTag::Meter, nullptr).get()), nullptr);
}

// Every built-in widget in a few states, for a look with WARPLINE_DEBUG_PNG_DIR set.
TEST(WidgetGallery, DrawsEveryBuiltInWidget) {
    Board board(620, 140, 2);
    for (std::size_t i = 0; i < board.image.bytes.size(); i += 4) {
        board.image.bytes[i] = 40, board.image.bytes[i + 1] = 34, board.image.bytes[i + 2] = 30;
    }
    float x = 10;
    // Sets the widgets side by side from x = 10 with gaps of 10, by moving x on after each draw.
    // The row ends before the board's 620 units, and the tallest widget, 124.52 high from y = 10,
    // fits in its 140.
    const auto place = [&](Widget& w, float width, float height, ControlState s) {
        board.draw(w, {x, 10, width, height}, s);
        x += width + 10;
    };
    Knob knob;
    Fader fader;
    Selector selector;
    Bat bat;
    Lamp lamp;
    Field field;
    Tab tab;
    Push push;
    ControlState held = valued(0.8f);
    held.pressed = true;
    place(knob, 29, 29, valued(0));
    place(knob, 29, 29, valued(0.7f));
    place(knob, 29, 29, valued(0.25f, 0.5f));
    place(knob, 29, 29, held);
    place(fader, 16, 84.81f, valued(0.3f));
    place(fader, 16, 84.81f, held);
    place(selector, 16, 124.52f, valued(0.5f, 0, 5));
    place(bat, 17, 35, valued(0, 0, 2));
    place(bat, 17, 35, valued(0.5f, 0, 3));
    place(bat, 17, 35, held);
    place(lamp, 13, 13, valued(1));
    place(lamp, 13, 13, valued(0));
    place(field, 80, 18, valued(0));
    ControlState current = valued(1);
    current.current = true;
    place(tab, 60, 14, current);
    place(push, 30, 22, held);
    testing::debug_png("widget_gallery", board.image.span());
    // No pixels are checked here, so the test passes once all the draws have run.
    SUCCEED();
}

} // namespace
} // namespace warpline_core
