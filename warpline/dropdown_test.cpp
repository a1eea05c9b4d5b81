/*
 * Tests where dropdown menus and tooltips are placed on an 842 by 448 faceplate, and how the field
 * and the menu follow a parameter's value. Placement is compared with worked-out rectangles,
 * except where a width depends on the font. Choosing from a menu goes through the real editor
 * state, so undo is covered as well.
 */
#include "warpline/dropdown.h"
#include "warpline/panels_test.h"
#include "warpline/tooltip.h"

#include <gtest/gtest.h>

namespace warpline::dropdown {
namespace {

using namespace warpline::testing;

// Only the rectangle is filled in, which is enough for placing a menu.
warpline_core::Control control_at(Rect r) {
    warpline_core::Control c{};
    c.rect = r;
    return c;
}

TEST(DropDownMenu, PlacementInsideTheFaceplate) {
    Editor editor;
    struct Case {
        const char* name;
        std::uint32_t param;
        Rect control;
        // A width of 0 marks a menu whose width and left edge depend on the font; for the others
        // the width is only checked against the control's or the faceplate's.
        Rect menu;
    };
    // The faceplate is 842 × 448.
    const Case cases[] = {
        {"below", 0, {100, 100, 60, 18}, {100, 120, 60, 5 * 18 + 6}},
        {"twenty choices show twelve", 1, {100, 50, 60, 18}, {100, 70, 60, 12 * 18 + 6}},
        {"four rows fit below", 0, {100, 338, 60, 18}, {100, 358, 60, 4 * 18 + 6}},
        {"too few rows below: above", 0, {100, 360, 60, 18}, {100, 358 - 96, 60, 5 * 18 + 6}},
        {"all rows fit below", 1, {100, 10, 60, 18}, {100, 30, 60, 12 * 18 + 6}},
        {"right edge", 0, {800, 100, 40, 18}, {842 - 2 - 0, 120, 0, 96}},
        {"wide control", 0, {0, 100, 900, 18}, {2, 120, 838, 96}},
    };
    for (const Case& c : cases) {
        auto m = menu(editor.state, control_at(c.control), c.param, 1);
        const Rect r = m->rect();
        if (c.menu.w == 0) {
            // Widest label plus 26, pushed in to end 2 inside the faceplate.
            EXPECT_GE(r.w, c.control.w) << c.name;
            EXPECT_FLOAT_EQ(r.x + r.w, 840) << c.name;
            EXPECT_EQ(r.y, c.menu.y) << c.name;
            continue;
        }
        EXPECT_FLOAT_EQ(r.x, c.menu.x) << c.name;
        EXPECT_FLOAT_EQ(r.y, c.menu.y) << c.name;
        EXPECT_FLOAT_EQ(r.h, c.menu.h) << c.name;
        // A control wider than the faceplate is cut to 842 - 4 = 838.
        if (c.control.w > 838)
            EXPECT_FLOAT_EQ(r.w, 838) << c.name;
        else
            EXPECT_GE(r.w, c.control.w) << c.name;
    }
}

TEST(DropDownMenu, CentresTheCurrentChoiceAndChoosingIsOneUndoStep) {
    Editor editor;
    editor.state.set(1, 10);
    // Counted after the set above, so the comparison below covers the menu's choice alone.
    const std::size_t before = editor.undo_steps();
    auto m = menu(editor.state, control_at({100, 50, 60, 18}), 1, 1);
    EXPECT_EQ(m->current(), 10u);
    // The row's top is at 10 * 18; taking off half the height left over by one row puts it in the
    // middle.
    EXPECT_FLOAT_EQ(m->scroll(), 10 * 18 - (m->visible() - 18) / 2);
    Picture pic(200, 300, 2);
    pic.draw(*m);
    pic.save("dropdown_menu");
    // The current row sits in the middle of the menu.
    const float mid = m->top() + 10 * 18 - m->scroll() + 9;
    EXPECT_FLOAT_EQ(mid, m->rect().cy());
    EXPECT_GT(pic.reddish({m->rect().x + 2, mid - 6, 40, 12}), 200);
    m->input(key(Key::ARROW_UP), editor.state);
    EXPECT_TRUE(m->input(key(Key::ENTER), editor.state).is<Reply::Close>());
    // Row 9 is stored as the plain value 9, not as a fraction of the range.
    EXPECT_EQ(editor.state.model().value(1), 9);
    EXPECT_EQ(editor.undo_steps(), before + 1);
    EXPECT_TRUE(editor.state.undo());
    EXPECT_EQ(editor.state.model().value(1), 10);
}

TEST(DropDownField, ShowsTheChoiceOfItsState) {
    DropDownField field({"Sine", "Triangle", "Saw", "Square", "Noise"});
    const Rect r{10, 10, 90, 20};
    // Draws the widget directly, without a panel or an editor, from just a value and a number of
    // steps.
    const auto drawn = [&](float value, std::uint16_t steps) {
        Picture pic(120, 40, 2);
        warpline_core::Canvas canvas(pic.image.span());
        ControlState s{};
        s.value = value, s.steps = steps;
        field.draw(canvas, r, pic.transform(), s);
        canvas.pixels();
        return pic;
    };
    Picture saw = drawn(0.5f, 5);
    saw.save("dropdown_field");
    Picture also_saw = drawn(0.5f, 5);
    // The same state has to give the same bytes.
    EXPECT_EQ(saw.image.bytes, also_saw.image.bytes);
    // Label 2 ("Saw") is narrower than label 1 ("Triangle").
    const Rect text{40, 12, 40, 16};
    EXPECT_GT(drawn(0.25f, 5).bright(text, 200), saw.bright(text, 200));
    // An index without a label draws the field alone; so do NaN and zero steps at index 0.
    EXPECT_EQ(drawn(1.0f, 9).bright({12, 12, 60, 16}, 200), 0);
    // NaN counts as 0 and zero steps as one, so this is index 0 and "Sine" is drawn.
    EXPECT_GT(drawn(std::nanf(""), 0).bright({12, 12, 60, 16}, 200), 0);
}

TEST(Tooltip, StaysInsideTheFaceplate) {
    const warpline_core::Size face{842, 448};
    struct Case {
        const char* name;
        Rect control;
        bool above;
    };
    // A tip goes 4 below its control. The last control ends at 446, which leaves no room there, so
    // its tip ends 4 above it instead.
    const Case cases[] = {
        {"middle", {400, 200, 40, 40}, false},
        {"right edge", {820, 200, 20, 20}, false},
        {"left edge", {0, 200, 10, 20}, false},
        {"bottom", {400, 420, 40, 26}, true},
    };
    for (const Case& c : cases) {
        tooltip::Tip tip("Filter cutoff frequency", c.control, face, 1);
        const Rect b = tip.rect();
        EXPECT_GE(b.x, 2) << c.name;
        // The small allowance covers rounding when x and width are added.
        EXPECT_LE(b.x + b.w, face.w - 2 + 1e-3f) << c.name;
        EXPECT_LE(b.y + b.h, face.h - 2) << c.name;
        if (c.above)
            EXPECT_FLOAT_EQ(b.y + b.h, c.control.y - 4) << c.name;
        else
            EXPECT_FLOAT_EQ(b.y, c.control.y + c.control.h + 4) << c.name;
        EXPECT_FLOAT_EQ(tip.origin_x(), b.x + 6) << c.name;
        EXPECT_FALSE(tip.opaque()) << c.name;
    }
    tooltip::Tip right("Filter cutoff frequency", {820, 200, 20, 20}, face, 1);
    // Pushed in so that it ends 2 inside the faceplate: 842 - 2 = 840.
    EXPECT_FLOAT_EQ(right.rect().x + right.rect().w, 840);

    tooltip::Tip tip("Cutoff", {40, 40, 40, 20}, face, 2);
    Picture pic(160, 100, 2);
    pic.draw(tip);
    pic.save("tooltip");
    EXPECT_GT(pic.bright(tip.rect(), 200), 30);
    // Near the top edge, above the text, so this reads the tip's plain background.
    EXPECT_EQ(pic.at(tip.rect().cx(), tip.rect().y + 2), (std::array<int, 4>{27, 24, 24, 255}));
}

} // namespace
} // namespace warpline::dropdown
