/*
 * Checks the preset field at three levels: what update() reports, where field_geometry puts the
 * parts, and which pixels draw() leaves. The drawing tests set the session's texts, call update()
 * and paint through Drawn, then take their sample areas from the same geometry the field painted
 * with.
 */
#include "warpline/panels_test.h"
#include "warpline/preset_field.h"

#include <gtest/gtest.h>

namespace warpline {
namespace {

using testing::Editor;

TEST(PresetField, UpdateReportsOnlyChanges) {
    Editor e;
    PresetField field;
    // A new field and a new session both hold no name, no status and no modified flag, so the
    // first update finds them equal.
    EXPECT_FALSE(field.update(e.state)) << "nothing loaded, nothing changed";
    EXPECT_EQ(field_geometry(field.text(), {0, 0, 100, 20}).text, "Init");

    auto& s = e.state.presets();
    s.name = "Pad";
    EXPECT_TRUE(field.update(e.state));
    EXPECT_FALSE(field.update(e.state));
    s.modified = true;
    EXPECT_TRUE(field.update(e.state));
    s.status = "Saved \u201cPad\u201d";
    EXPECT_TRUE(field.update(e.state));
    s.status = std::string("");
    EXPECT_TRUE(field.update(e.state)) << "an empty status is not an absent one";
    s.status.reset();
    EXPECT_TRUE(field.update(e.state));
    EXPECT_EQ(field.text(), (FieldText{"Pad", std::nullopt, true}));
}

TEST(PresetField, GeometryOfTextStarAndArrowZones) {
    struct Case {
        FieldText field;
        float width;
        std::string_view text;
        float zone;
        float text_right;
        bool star;
    };
    // Widths 40, 64 and 120 lie below, on and above the point where the arrow zone stops growing.
    // text_right is measured from the field's left edge, hence the 10 added in the checks. The
    // last case is modified too, yet its status keeps the star away and gives the text those 8
    // units back.
    const Case cases[] = {
        {{}, 40, "Init", 10, 40 - 10, false},
        {{"Pad", std::nullopt, false}, 64, "Pad", 16, 64 - 16, false},
        {{"Pad", std::nullopt, true}, 120, "Pad", 16, 120 - 16 - 8, true},
        {{"Pad", "Saved", true}, 120, "Saved", 16, 120 - 16, false},
    };
    for (const auto& c : cases) {
        const Rect rect{10, 20, c.width, 18};
        const auto g = field_geometry(c.field, rect);
        EXPECT_EQ(g.text, c.text);
        EXPECT_FLOAT_EQ(g.arrow_zone, c.zone);
        EXPECT_FLOAT_EQ(g.text_clip.x, 10 + c.zone);
        EXPECT_FLOAT_EQ(g.text_clip.x + g.text_clip.w, 10 + c.text_right);
        EXPECT_FLOAT_EQ(g.text_clip.y, 20);
        EXPECT_FLOAT_EQ(g.text_clip.h, 18);
        EXPECT_FLOAT_EQ(g.centre_y, 29);
        ASSERT_EQ(g.star_clip.has_value(), c.star);
        if (c.star) {
            EXPECT_FLOAT_EQ(g.star_clip->x, g.text_clip.x + g.text_clip.w);
        }
    }
}

// Paints the field once on construction. The rectangle stands 10 units in from the left and top,
// so the tests can also look at pixels outside the box.
struct Drawn {
    testing::Picture picture{200, 40, 2};
    Rect rect{10, 10, 120, 20};
    explicit Drawn(PresetField& field, bool hovered = false) {
        warpline_core::Canvas canvas(picture.image.span());
        ControlState state;
        state.hovered = hovered;
        field.draw(canvas, rect, picture.transform(), state);
        canvas.pixels();
    }
};

TEST(PresetField, DrawsNameStarAndArrowsInsideTheirBoxes) {
    Editor e;
    PresetField field;
    auto& s = e.state.presets();
    s.name = "Pad";
    s.modified = true;
    field.update(e.state);
    const Drawn d(field);
    // This geometry is kept for the last check, where it still names the star's strip after the
    // status has removed it.
    const auto g = field_geometry(field.text(), d.rect);
    EXPECT_GT(d.picture.bright(g.text_clip), 0);
    EXPECT_GT(d.picture.bright(*g.star_clip), 0);
    // The arrow zones are 16 wide here, so the right one starts at 10 + 120 - 16 = 114.
    EXPECT_GT(d.picture.bright({10, 10, 16, 20}), 0) << "left arrow";
    EXPECT_GT(d.picture.bright({114, 10, 16, 20}), 0) << "right arrow";
    EXPECT_EQ(d.picture.bright({0, 0, 200, 9}), 0) << "nothing above the box";

    s.status = "Saved";
    field.update(e.state);
    const Drawn with_status(field);
    EXPECT_EQ(with_status.picture.bright(*g.star_clip), 0) << "no star while a status shows";
}

TEST(PresetField, ALongNameIsCutAtTheClipBox) {
    Editor e;
    PresetField field;
    e.state.presets().name = std::string(60, 'W');
    field.update(e.state);
    const Drawn d(field);
    const auto g = field_geometry(field.text(), d.rect);
    const float right = g.text_clip.x + g.text_clip.w;
    // The clip ends at 114. The empty strip checked next runs from 114.5 to 119.5, just short of
    // the right arrow, whose stroke begins at 120.5 less half its 1.2 pen, or 119.9.
    EXPECT_GT(d.picture.bright({right - 6, 10, 6, 20}), 0) << "the text reaches the clip";
    // Between the clip and the right arrow's stroke only the box shows.
    EXPECT_EQ(d.picture.bright({right + 0.5f, 12, g.arrow_zone / 2 - 3, 16}), 0);
}

TEST(PresetField, HoverBrightensTheBox) {
    Editor e;
    PresetField field;
    const Drawn plain(field), hovered(field, true);
    // The point lies inside the box, near its top and right of the short "Init", so the hover fill
    // is the only difference there.
    EXPECT_GT(hovered.picture.at(60, 12)[1], plain.picture.at(60, 12)[1]);
}

} // namespace
} // namespace warpline
