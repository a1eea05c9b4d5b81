/*
 * Checks the compositor against made-up artwork and exact pixel values. Art builds a 160 by 100
 * layout with ten controls and one group of two pages, and its compositor() makes a fresh
 * Compositor over that layout. Many tests render once to use up the initial full-frame damage,
 * then damage chosen areas and check the list, the rectangles render() returns and the resulting
 * bytes. The strictest ones compare a partial redraw with a full redraw by a second compositor.
 */
#include "warpline_core/assets.h"
#include "warpline_core/compositor.h"
#include "warpline_core/test_support.h"

#include <gtest/gtest.h>
#include <limits>

namespace warpline_core {
namespace {

// A position-dependent picture, so that a crop or copy taken from the wrong place shows.
std::vector<std::uint8_t> gradient_png(int w, int h, std::uint32_t red) {
    return testing::make_png(w, h, [=](int x, int y) {
        // Pixels are 0xAARRGGBB: alpha 255, a fixed red, green rising with x and blue with y. In a
        // 160 by 100 picture, (82, 52) has green 82 * 255 / 160 = 130 and blue 132.
        return 0xFF000000u | red << 16 | static_cast<std::uint32_t>(x * 255 / w) << 8 |
               static_cast<std::uint32_t>(y * 255 / h);
    });
}

// Later members are built from earlier ones, so their order matters. Controls point at skin and a
// Compositor points at layout, so an Art must outlive its compositors, and a copy would still
// point at the first one's skin.
struct Art {
    std::vector<std::uint8_t> plate1 = gradient_png(160, 100, 60), plate2 = gradient_png(320, 200, 60);
    // The plate has red 60, page 0 has 0 and page 1 has 200, so one byte shows which picture a
    // pixel came from.
    std::vector<std::uint8_t> page0 = gradient_png(160, 100, 0), page1 = gradient_png(160, 100, 200);
    Variant plate_variants[2] = {{1, plate1}, {2, plate2}};
    Variant page0_variants[1] = {{1, page0}};
    Variant page1_variants[1] = {{1, page1}};
    RasterSet plate{false, plate_variants, {160, 100}};
    RasterSet pages[2] = {{true, page0_variants, {160, 100}}, {false, page1_variants, {160, 100}}};
    PageGroup groups[1] = {{"fx", pages, {80, 50, 70, 45}}};
    // Sprite frames with detail everywhere, so that any shift in resampling shows.
    std::vector<std::uint8_t> body1 = gradient_png(25, 25, 90), body2 = gradient_png(50, 50, 90);
    std::vector<std::uint8_t> mark1 =
        testing::make_png(25, 25, [](int x, int y) { return x > 10 && x < 14 && y < 12 ? 0xC0FFFFFFu : 0u; });
    std::vector<std::uint8_t> mark2 =
        testing::make_png(50, 50, [](int x, int y) { return x > 20 && x < 28 && y < 24 ? 0xC0FFFFFFu : 0u; });
    Variant body[2] = {{1, body1}, {2, body2}};
    Variant mark[2] = {{1, mark1}, {2, mark2}};
    RasterSet frames[2] = {{false, body, {25, 25}}, {false, mark, {25, 25}}};
    Skin skin{"knob", frames, 270, 0};
    // Ids run from 0 to 9 in array order, so a widget's index and its state's index agree.
    // Controls 3 and 4 belong to pages 0 and 1 of the group. Several rectangles have fractional
    // edges, so that widget edges fall between pixels.
    Control controls[10] = {
        {{10, 10, 29, 29}, "a", nullptr, ControlKind::of(KindTag::Knob), {0}, std::nullopt},
        {{50, 5, 16, 84.81f}, "f", nullptr, ControlKind::of(KindTag::Fader), {1}, std::nullopt},
        {{71.5f, 10, 17, 35}, "t", nullptr, ControlKind::of(KindTag::Toggle), {2}, std::nullopt},
        {{90, 60, 29, 29}, "p0", nullptr, ControlKind::of(KindTag::Knob), {3}, PageRef{0, 0}},
        {{120, 60, 29, 29}, "p1", nullptr, ControlKind::of(KindTag::Knob), {4}, PageRef{0, 1}},
        {{80, 40, 30, 8}, "fx_0", nullptr, ControlKind::tab(0, "fx"), {5}, std::nullopt},
        {{115, 40, 30, 8}, "fx_1", nullptr, ControlKind::tab(1, "fx"), {6}, std::nullopt},
        {{10.25f, 60.5f, 29, 29}, "dim", nullptr, ControlKind::of(KindTag::Knob), {7}, std::nullopt},
        {{131.3f, 8.7f, 25, 25}, "sprite", &skin, ControlKind::of(KindTag::Knob), {8}, std::nullopt},
        {{100.6f, 10.1f, 25, 25}, "switch", &skin, ControlKind::of(KindTag::Toggle), {9}, std::nullopt},
    };
    Layout layout{controls, groups, {160, 100}};
    EmbeddedRaster faceplate{plate, {}};
    SkinCache skins;

    Compositor compositor() {
        std::vector<std::unique_ptr<Widget>> widgets;
        for (const Control& c : controls) widgets.push_back(widget_for(c, skins));
        return Compositor::with_widgets(layout, std::move(widgets));
    }
};

// Gives each control its own value: with v = 0.5, control 0 gets 0.05 and control 9 gets 0.5.
// Index 2 is a toggle and index 5 is the tab for page 0, the page shown at the start.
std::vector<ControlState> states(float v) {
    std::vector<ControlState> s(10);
    for (std::size_t i = 0; i < s.size(); ++i) s[i].value = v * static_cast<float>(i + 1) / 10;
    s[2].steps = 2;
    s[5].current = true;
    return s;
}

// Call it after set_scale(), since render() stops when the target does not match the frame at the
// current scale.
Image frame_for(const Compositor& c) {
    return Image(c.frame_size().first, c.frame_size().second);
}

// Draws a dark, nearly opaque box but reports whatever cover the test gave it, so damage rules can
// be tested apart from what is painted.
class TestOverlay : public Overlay {
public:
    TestOverlay(Rect r, std::optional<Rect> opaque = std::nullopt) : r_(r), opaque_(opaque) {}
    Rect rect() const override { return r_; }
    void draw(Canvas& canvas, const Transform& t) override {
        canvas.fill(rounded_rect(r_, 3), Colour{0.1f, 0.1f, 0.1f, 0.9f}, t);
    }
    std::optional<Rect> opaque() const override { return opaque_; }

private:
    Rect r_;
    std::optional<Rect> opaque_;
};

TEST(CompositorDamage, ListNeverHoldsNestedRectangles) {
    Art art;
    Compositor c = art.compositor();
    // A new compositor starts with the whole frame damaged, which would swallow the rectangles
    // added below. The temporary image lives until the end of this statement.
    c.render(frame_for(c).span(), art.faceplate, states(0.5f)); // empties the list
    ASSERT_TRUE(c.damaged().empty());

    c.damage({10, 10, 20, 20});
    c.damage({12, 12, 5, 5}); // inside: unchanged
    EXPECT_EQ(c.damaged(), (std::vector<IntRect>{{10, 10, 20, 20}}));
    c.damage({60, 60, 10, 10});
    c.damage({0, 0, 100, 80}); // contains both: replaces them
    EXPECT_EQ(c.damaged(), (std::vector<IntRect>{{0, 0, 100, 80}}));
    c.damage({150, 90, 30, 30}); // partly outside: clipped
    c.damage({-40, 10, 30, 30}); // wholly outside: ignored
    c.damage({20, 20, 0, 5});    // empty: ignored
    EXPECT_EQ(c.damaged(), (std::vector<IntRect>{{0, 0, 100, 80}, {150, 90, 10, 10}}));
    c.damage_all();
    EXPECT_EQ(c.damaged(), (std::vector<IntRect>{{0, 0, 160, 100}}));
}

TEST(CompositorRender, WithoutDamageTouchesNoPixel) {
    Art art;
    Compositor c = art.compositor();
    Image target = frame_for(c);
    EXPECT_EQ(c.render(target.span(), art.faceplate, states(0.5f)).size(), 1u);
    std::fill(target.bytes.begin(), target.bytes.end(), std::uint8_t{7});
    // New states alone cause no drawing; the compositor does not compare them with the last ones.
    EXPECT_TRUE(c.render(target.span(), art.faceplate, states(0.9f)).empty());
    EXPECT_TRUE(std::all_of(target.bytes.begin(), target.bytes.end(), [](std::uint8_t b) { return b == 7; }));
}

// Redraws three changed controls plus two rectangles that cut through widgets, then expects the
// same bytes as a first full render of the same states. Fractional scales put widget edges between
// pixels, where cut and whole drawing could differ.
TEST(CompositorRender, PartialRedrawEqualsFullRedrawPixelForPixel) {
    for (float scale : {0.75f, 1.0f, 1.25f, 1.5f, 2.0f}) {
        Art art;
        Compositor partial = art.compositor();
        partial.set_scale(scale);
        Image target = frame_for(partial);
        partial.render(target.span(), art.faceplate, states(0.2f));
        const Image before = target;

        auto next = states(0.2f);
        next[0].value = 0.9f;
        next[0].hovered = true;
        next[1].value = 0.1f;
        next[3].pressed = true;
        partial.damage_control({0});
        partial.damage_control({1});
        partial.damage_control({3});
        partial.damage(Rect{25, 20, 37, 23}.to_physical(scale));  // cuts through the knob and the fader
        partial.damage(Rect{100, 37, 30, 30}.to_physical(scale)); // through tabs and a page knob
        const auto drawn = partial.render(target.span(), art.faceplate, next);
        // None of the five rectangles contains another and there are no overlays to merge them, so
        // five come back.
        ASSERT_EQ(drawn.size(), 5u);

        Compositor full = art.compositor();
        full.set_scale(scale);
        Image expected = frame_for(full);
        full.render(expected.span(), art.faceplate, next);
        for (std::uint32_t y = 0; y < target.height; ++y)
            for (std::uint32_t x = 0; x < target.width; ++x)
                EXPECT_TRUE(std::equal(target.at(x, y), target.at(x, y) + 4, expected.at(x, y)))
                    << "scale " << scale << " at " << x << "," << y << ": " << int(target.at(x, y)[0]) << " "
                    << int(target.at(x, y)[1]) << " " << int(target.at(x, y)[2]) << " vs "
                    << int(expected.at(x, y)[0]) << " " << int(expected.at(x, y)[1]) << " "
                    << int(expected.at(x, y)[2]);

        std::size_t changed = 0;
        for (std::uint32_t y = 0; y < target.height; ++y)
            for (std::uint32_t x = 0; x < target.width; ++x) {
                const bool inside = std::any_of(drawn.begin(), drawn.end(), [&](const IntRect& d) {
                    return d.contains({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), 1, 1});
                });
                const bool same = std::equal(target.at(x, y), target.at(x, y) + 4, before.at(x, y));
                if (!inside) {
                    ASSERT_TRUE(same) << x << "," << y;
                }
                changed += !same;
            }
        // Guards against a pass in which hardly anything was redrawn.
        EXPECT_GT(changed, 100u);
        testing::debug_png("compositor_" + std::to_string(scale), target.span());
    }
}

TEST(CompositorRender, SmallTilesThroughWidgetsEqualAFullRedraw) {
    // Every widget is cut by tile edges somewhere, which is where rasterisers like to round differently.
    for (float scale : {1.5f, 2.0f}) {
        Art art;
        Compositor tiled = art.compositor(), full = art.compositor();
        tiled.set_scale(scale);
        full.set_scale(scale);
        Image a = frame_for(tiled), b = frame_for(full);
        auto s = states(0.6f);
        s[1].hovered = s[7].pressed = true;
        s[7].dimmed = s[8].dimmed = true;
        tiled.set_top(std::make_unique<TestOverlay>(Rect{30.5f, 50.25f, 40, 12}));
        full.set_top(std::make_unique<TestOverlay>(Rect{30.5f, 50.25f, 40, 12}));
        // Uses up the full-frame damage from set_scale(); with that still listed, the tiles would
        // be dropped as nested and nothing would be tiled.
        tiled.render(a.span(), art.faceplate, states(0.1f));
        // At scale 1.5 the frame is 240 by 150, so the last column starts at 238 and is clipped to
        // 2 pixels. Tiles that touch the top overlay are later merged by prepare(); the others are
        // drawn one by one.
        for (std::int32_t y = 0; y < static_cast<std::int32_t>(a.height); y += 5)
            for (std::int32_t x = 0; x < static_cast<std::int32_t>(a.width); x += 7)
                tiled.damage({x, y, 7, 5});
        tiled.render(a.span(), art.faceplate, s);
        full.render(b.span(), art.faceplate, s);
        std::size_t differing = 0;
        for (std::size_t i = 0; i < a.bytes.size(); ++i) differing += a.bytes[i] != b.bytes[i];
        EXPECT_EQ(differing, 0u) << scale;
    }
}

TEST(CompositorRender, PixelsOutsideTheDamageAreNeverWritten) {
    Art art;
    Compositor c = art.compositor();
    Image target = frame_for(c);
    c.render(target.span(), art.faceplate, states(0.5f));
    std::fill(target.bytes.begin(), target.bytes.end(), std::uint8_t{7});
    const IntRect d{20, 15, 40, 30}; // cuts through the knob, the fader and the toggle
    c.damage(d);
    EXPECT_EQ(c.render(target.span(), art.faceplate, states(0.5f)), (std::vector<IntRect>{d}));
    for (std::uint32_t y = 0; y < target.height; ++y)
        for (std::uint32_t x = 0; x < target.width; ++x) {
            const bool inside =
                d.contains({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), 1, 1});
            // Composed pixels are opaque over the solid plate, so alpha 255 marks a written pixel
            // and 7 an untouched one. The extra pixel that compose() works with around the damage
            // must not show up here.
            ASSERT_EQ(target.at(x, y)[3], inside ? 255 : 7) << x << "," << y;
        }
}

TEST(CompositorPages, ShowPageDamagesTheRegionAndSwapsArtAndControls) {
    Art art;
    Compositor c = art.compositor();
    Image target = frame_for(c);
    c.render(target.span(), art.faceplate, states(0.5f));
    // Page 0 is already shown, so this adds no damage, and without damage will_draw() is false
    // even for a visible control.
    c.show_page(0, 0);
    EXPECT_TRUE(c.damaged().empty());
    EXPECT_TRUE(c.will_draw({3}) == false);
    EXPECT_FALSE(c.will_draw({4}));

    c.show_page(0, 1);
    EXPECT_EQ(c.damaged(), (std::vector<IntRect>{{80, 50, 70, 45}}));
    EXPECT_FALSE(c.will_draw({3}));
    EXPECT_TRUE(c.will_draw({4}));
    EXPECT_FALSE(c.will_draw({0}));
    c.render(target.span(), art.faceplate, states(0.5f));

    EmbeddedRaster page1(art.pages[1], {});
    const Image& page_art = page1.faceplate(1);
    const auto same_as_page = [&](std::uint32_t x, std::uint32_t y) {
        return std::equal(target.at(x, y), target.at(x, y) + 4, page_art.at(x, y));
    };
    EXPECT_TRUE(same_as_page(104, 74));  // where the page-0 knob was
    EXPECT_FALSE(same_as_page(134, 74)); // the page-1 knob
    EXPECT_TRUE(same_as_page(82, 52));
    // Column 79 is one pixel left of the region, which starts at 80.
    EXPECT_FALSE(same_as_page(79, 52)); // faceplate outside the region

    EXPECT_DEATH(c.show_page(0, 2), "page group fx has no page 2");
}

TEST(CompositorScale, FrameSizeRoundsAndClamps) {
    Art art;
    Compositor c = art.compositor();
    constexpr std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
    struct Case {
        float scale;
        std::uint32_t w, h;
    };
    // 160 * 1.003 = 160.48 rounds down to 160. Zero, negative and NaN scales give a 1 by 1 frame,
    // and a huge one saturates at the largest unsigned 32-bit value. Nothing is rendered here;
    // render() refuses sizes past the signed range.
    const Case cases[] = {
        {1, 160, 100},     {0.75f, 120, 75},   {1.25f, 200, 125},
        {2, 320, 200},     {1.003f, 160, 100}, {1.0032f, 161, 100}, // 160.512 rounds up, 100.32 down
        {0, 1, 1},         {-2, 1, 1},         {std::numeric_limits<float>::quiet_NaN(), 1, 1},
        {1e30f, max, max},
    };
    for (const Case& k : cases) {
        c.set_scale(k.scale);
        EXPECT_EQ(c.frame_size(), std::make_pair(k.w, k.h)) << k.scale;
    }
}

TEST(CompositorScale, SetScaleRedrawsEverythingAndRecutsCrops) {
    Art art;
    Compositor c = art.compositor();
    Image one = frame_for(c);
    c.render(one.span(), art.faceplate, states(0.5f));
    c.set_scale(2);
    EXPECT_EQ(c.damaged(), (std::vector<IntRect>{{0, 0, 320, 200}}));
    Image two = frame_for(c);
    // Read after set_scale() and before render(), so the difference counts the decodes done for
    // this one render: a single one for page 0 at the new scale.
    const auto decodes = c.page_raster(0, 0).decodes();
    EXPECT_EQ(c.render(two.span(), art.faceplate, states(0.5f)), (std::vector<IntRect>{{0, 0, 320, 200}}));
    EXPECT_EQ(c.page_raster(0, 0).decodes(), decodes + 1);
    const Image& page_art = c.page_raster(0, 0).faceplate(2);
    // At scale 2 the region covers columns 160 to 299 and rows 100 to 189, and the page-0 knob
    // starts at (180, 120). These points are in the region but clear of the knob, so they show
    // bare page art.
    for (auto [x, y] : {std::pair{164u, 104u}, std::pair{290u, 180u}, std::pair{170u, 150u}})
        EXPECT_TRUE(std::equal(two.at(x, y), two.at(x, y) + 4, page_art.at(x, y))) << x << "," << y;
    const Image& plate = art.faceplate.faceplate(2);
    EXPECT_TRUE(std::equal(two.at(5, 190), two.at(5, 190) + 4, plate.at(5, 190)));
}

TEST(CompositorPages, StaleStoreArtworkIsRecut) {
    Art art;
    Compositor c = art.compositor();
    Image target = frame_for(c);
    assets::Store& store = assets::store();
    store.replace(art.page0, gradient_png(160, 100, 120));
    c.render(target.span(), art.faceplate, states(0.5f));
    // Byte 2 is red, which the replacement sets to 120 where page 0 had 0. The pixel is inside the
    // region but clear of the knob and tabs.
    EXPECT_EQ(target.at(82, 52)[2], 120);
    // The store has not changed since the crop was cut, so the generations match and nothing is
    // damaged.
    c.prepare();
    EXPECT_TRUE(c.damaged().empty());

    store.replace(art.page0, gradient_png(160, 100, 240));
    // The second replacement moves the generation on. prepare() drops the crop and damages the
    // region, and the next render() cuts the new art.
    c.prepare();
    EXPECT_EQ(c.damaged(), (std::vector<IntRect>{{80, 50, 70, 45}}));
    c.render(target.span(), art.faceplate, states(0.5f));
    EXPECT_EQ(target.at(82, 52)[2], 240);
}

TEST(CompositorOverlays, OpaqueCoverHidesControlsFromDamage) {
    Art art;
    Compositor c = art.compositor();
    Image target = frame_for(c);
    c.push_overlay(std::make_unique<TestOverlay>(Rect{0, 0, 48, 48}, Rect{0, 0, 48, 48}));
    c.render(target.span(), art.faceplate, states(0.5f));
    c.damage_control({0}); // (10, 10, 29, 29) lies inside the cover less its 1-pixel rim
    EXPECT_TRUE(c.damaged().empty());
    c.damage_control({1}); // the fader sticks out
    EXPECT_EQ(c.damaged().size(), 1u);

    c.pop_overlay();
    // Popping damages the overlay's own rectangle, (0, 0, 48, 48), which joins the fader's;
    // neither contains the other.
    EXPECT_EQ(c.damaged().size(), 2u);
    c.render(target.span(), art.faceplate, states(0.5f));
    c.damage_control({0});
    EXPECT_EQ(c.damaged(), (std::vector<IntRect>{{10, 10, 29, 29}}));
}

TEST(CompositorOverlays, DamageUnderOneOverlayIsMergedBeforeDrawing) {
    Art art;
    Compositor c = art.compositor();
    Image target = frame_for(c);
    c.set_top(std::make_unique<TestOverlay>(Rect{20, 20, 40, 20}));
    c.render(target.span(), art.faceplate, states(0.5f));

    c.damage({15, 15, 10, 10});
    c.damage({50, 30, 10, 20});
    c.damage({140, 90, 5, 5});
    c.prepare();
    // The first two touch the overlay, which spans (20, 20) to (60, 40). Their bounding box runs
    // from (15, 15) to (60, 50), or 45 by 35, and is appended after the one left alone.
    EXPECT_EQ(c.damaged(), (std::vector<IntRect>{{140, 90, 5, 5}, {15, 15, 45, 35}}));

    c.set_top(nullptr);
    // Removing the overlay damages (20, 20, 40, 20), which already lies inside the merged box, so
    // the list stays the same.
    EXPECT_EQ(c.damaged(), (std::vector<IntRect>{{140, 90, 5, 5}, {15, 15, 45, 35}}));
    std::vector<std::unique_ptr<Overlay>> list;
    list.push_back(std::make_unique<TestOverlay>(Rect{100, 0, 10, 10}));
    c.set_overlays(std::move(list));
    EXPECT_EQ(c.damaged().size(), 3u);
}

// Paints its rect a fixed colour and, when asked, says it shows dimming itself.
class FlatWidget : public Widget {
public:
    explicit FlatWidget(bool self_dims) : self_dims_(self_dims) {}
    void draw(Canvas& canvas, const Rect& rect, const Transform& t, const ControlState&) override {
        canvas.fill(rounded_rect(rect, 0), Colour{1, 1, 1, 1}, t);
    }
    bool draws_dimmed() const override { return self_dims_; }

private:
    bool self_dims_;
};

TEST(CompositorDimming, DimmedWidgetShowsAtFortyPercentUnlessItDimsItself) {
    // Builds a fresh fixture per call, so the pictures differ only in how control 7 is drawn: left
    // blank, lit, dimmed, or painted flat white by a widget that reports its own dimming.
    const auto render = [](bool dimmed, bool blank, bool self_dims) {
        Art art;
        std::vector<std::unique_ptr<Widget>> widgets;
        for (const Control& c : art.controls) widgets.push_back(widget_for(c, art.skins));
        if (blank) widgets[7] = std::make_unique<Blank>();
        if (self_dims) widgets[7] = std::make_unique<FlatWidget>(true);
        Compositor c = Compositor::with_widgets(art.layout, std::move(widgets));
        c.set_scale(1.5f);
        Image target = frame_for(c);
        auto s = states(0.5f);
        s[7].dimmed = dimmed;
        c.render(target.span(), art.faceplate, s);
        return target;
    };
    const Image below = render(false, true, false);
    const Image lit = render(false, false, false);
    const Image dim = render(true, false, false);
    const IntRect px = Rect{10.25f, 60.5f, 29, 29}.to_physical(1.5f);
    std::size_t differs = 0;
    for (std::int32_t y = px.y; y < px.bottom(); ++y)
        for (std::int32_t x = px.x; x < px.right(); ++x)
            for (int b = 0; b < 4; ++b) {
                const auto i = (static_cast<std::size_t>(y) * lit.width + x) * 4 + b;
                // Uses the same sum as compose(), with the blank picture as the layer beneath. It
                // holds because the later controls 8 and 9 do not overlap control 7. Alpha is
                // included: 255 in both gives 255.
                ASSERT_EQ(dim.bytes[i], (below.bytes[i] * 154 + lit.bytes[i] * 102 + 128) >> 8)
                    << x << "," << y;
                differs += dim.bytes[i] != lit.bytes[i];
            }
    EXPECT_GT(differs, 100u);
    const Image own = render(true, false, true);
    // Ten pixels in from the corner the flat white must be at full strength; mixing in the darker
    // plate would have pulled it below 255.
    EXPECT_EQ(own.at(px.x + 10, px.y + 10)[0], 255);
    testing::debug_png("compositor_dimmed", const_cast<Image&>(dim).span());
}

TEST(CompositorContract, BrokenCallerDataStops) {
    Art art;
    EXPECT_DEATH(Compositor::with_widgets(art.layout, {}), "one widget per control is required");
    Compositor c = art.compositor();
    Image wrong(159, 100);
    EXPECT_DEATH(c.render(wrong.span(), art.faceplate, states(0)),
                 "render target must match Compositor::frame_size\\(\\)");
    // render() checks the target size before the state count, so this case needs a fitting target
    // to reach the second check.
    Image right = frame_for(c);
    EXPECT_DEATH(c.render(right.span(), art.faceplate, std::vector<ControlState>(3)),
                 "one state per control");
}

} // namespace
} // namespace warpline_core
