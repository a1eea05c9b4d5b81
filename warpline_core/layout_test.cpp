/*
 * Checks rectangle arithmetic and the layout queries, the latter against one small constant
 * layout. Every control's id equals its row in CONTROLS, and the tests rely on row numbers, so a
 * new row belongs at the end. Row order is also stacking order for hit tests and breaks ties
 * between tabs of the same page.
 */
#include "warpline_core/layout.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>

namespace warpline_core {
namespace {

TEST(ToPhysical, RoundsOutwardAndSaturates) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t min = std::numeric_limits<std::int32_t>::min();
    struct Case {
        Rect in;
        float scale;
        IntRect out;
    };
    // Both edges are scaled, then the near one is floored and the far one raised. At 1.5 the
    // square from 0.5 to 1.5 spans 0.75 to 2.25, giving 0 to 3. A negative width becomes 0, a NaN
    // spoils its own axis alone, and values beyond 32 bits stop at the limits: at -3e9 both edges
    // land on min, leaving width 0.
    const Case cases[] = {
        {{0.5f, 0.5f, 1, 1}, 2, {1, 1, 2, 2}},     {{0.5f, 0.5f, 1, 1}, 1.5f, {0, 0, 3, 3}},
        {{10, 20, 30, 40}, 1, {10, 20, 30, 40}},   {{10.2f, 20.7f, 5, 5}, 1, {10, 20, 6, 6}},
        {{-1.5f, -0.5f, 1, 1}, 1, {-2, -1, 2, 2}}, {{5, 5, -3, 4}, 1, {5, 5, 0, 4}},
        {{nan, 0, 4, 4}, 1, {0, 0, 0, 4}},         {{0, 0, 3e9f, 1}, 1, {0, 0, max, 1}},
        {{-3e9f, 0, 1, 1}, 1, {min, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        const IntRect r = c.in.to_physical(c.scale);
        EXPECT_EQ(r, c.out) << c.in.x << "," << c.in.y << "," << c.in.w << "," << c.in.h << " @" << c.scale
                            << " -> " << r.x << "," << r.y << "," << r.w << "," << r.h;
    }
}

// With the far edges excluded, two rectangles that share an edge never both claim a point on it.
TEST(RectContains, IsHalfOpen) {
    const Rect r{10, 10, 5, 5};
    EXPECT_TRUE(r.contains(10, 10));
    EXPECT_TRUE(r.contains(14.99f, 14.99f));
    EXPECT_FALSE(r.contains(15, 12));
    EXPECT_FALSE(r.contains(12, 15));
}

TEST(IntRectOps, IntersectUniteContain) {
    const IntRect a{0, 0, 10, 10}, b{5, 5, 10, 10};
    EXPECT_EQ(a.intersect(b), (IntRect{5, 5, 5, 5}));
    EXPECT_EQ(a.united(b), (IntRect{0, 0, 15, 15}));
    // The second rectangle starts at x 10, exactly where a ends, so they touch without
    // overlapping.
    EXPECT_TRUE(a.intersect({10, 0, 5, 5}).empty());
    EXPECT_FALSE(a.intersects({10, 0, 5, 5}));
    // From 2, a width of 8 ends at 10, still inside; a width of 9 ends at 11.
    EXPECT_TRUE(a.contains({2, 2, 8, 8}));
    EXPECT_FALSE(a.contains({2, 2, 9, 8}));
    // The origin moves out by 1 and each size grows by 2, one for either side.
    EXPECT_EQ(a.grown(1), (IntRect{-1, -1, 12, 12}));
}

// The queries under test read group names and never the pages, so pictures without variants are
// enough.
constexpr RasterSet NO_ART{};
constexpr RasterSet TWO_PAGES[] = {NO_ART, NO_ART};

constexpr PageGroup GROUPS[] = {
    {"fx", TWO_PAGES, {50, 0, 50, 50}},
    {"osc", TWO_PAGES, {0, 50, 50, 50}},
};

// Rows a and b overlap from 10 to 20 on both axes. The "fx" tabs stand in page order 2, 0, 1, 0,
// which gives the sort both work and a tie. Row 11 refers to group 9, which no list of shown pages
// here reaches.
constexpr Control CONTROLS[] = {
    {{0, 0, 20, 20}, "a", nullptr, ControlKind::of(KindTag::Knob), {0}, std::nullopt},
    {{10, 10, 20, 20}, "b", nullptr, ControlKind::of(KindTag::Fader), {1}, std::nullopt},
    {{40, 0, 10, 40}, "level", nullptr, ControlKind::of(KindTag::Meter), {2}, std::nullopt},
    {{60, 10, 10, 10}, "on_page_1", nullptr, ControlKind::of(KindTag::Knob), {3}, PageRef{0, 1}},
    {{0, 30, 30, 10}, "out", nullptr, ControlKind::of(KindTag::Scope), {4}, std::nullopt},
    {{60, 60, 10, 5}, "t2", nullptr, ControlKind::tab(2, "fx"), {5}, std::nullopt},
    {{70, 60, 10, 5}, "t0", nullptr, ControlKind::tab(0, "fx"), {6}, std::nullopt},
    {{80, 60, 10, 5}, "t1", nullptr, ControlKind::tab(1, "fx"), {7}, std::nullopt},
    {{90, 60, 10, 5}, "t0b", nullptr, ControlKind::tab(0, "fx"), {8}, std::nullopt},
    {{90, 70, 10, 5}, "osc0", nullptr, ControlKind::tab(0, "osc"), {9}, std::nullopt},
    {{40, 20, 5, 5}, "", nullptr, ControlKind::radio(3, "mode"), {10}, std::nullopt},
    {{60, 30, 10, 10}, "on_group_9", nullptr, ControlKind::of(KindTag::Button), {11}, PageRef{9, 0}},
};

constexpr Layout LAYOUT{CONTROLS, GROUPS, {100, 100}};

TEST(HitTest, TopmostShownControlThatTakesInput) {
    // One entry per page group, in the order of GROUPS: the first is the page of "fx", the second
    // that of "osc".
    const std::uint16_t page0[] = {0, 0};
    const std::uint16_t page1[] = {1, 0};
    struct Case {
        std::span<const std::uint16_t> shown;
        float x, y;
        std::optional<std::uint16_t> hit;
    };
    const Case cases[] = {
        {page0, 5, 5, 0},              // only a
        {page0, 15, 15, 1},            // a and b overlap: the later wins
        {page0, 30, 15, std::nullopt}, // right edge of b misses
        {page0, 15, 30, std::nullopt}, // bottom edge of b; scope below takes no input
        {page0, 42, 18, std::nullopt}, // meter over nothing
        {page0, 42, 22, 10},           // meter lies over the radio: the radio is still hit
        {page0, 65, 15, std::nullopt}, // control on page 1 while page 0 is shown
        {page1, 65, 15, 3},            // and once page 1 is shown
        {page0, 65, 35, 11},           // groups beyond the list show page 0
        {std::span<const std::uint16_t>{}, 65, 35, 11},
    };
    for (const Case& c : cases) {
        const auto hit = LAYOUT.hit_test_shown(c.shown, c.x, c.y);
        // Must be an assertion that ends the test: past it, a hit guarantees that c.hit holds a
        // value to dereference.
        ASSERT_EQ(hit.has_value(), c.hit.has_value()) << c.x << "," << c.y;
        if (hit) {
            EXPECT_EQ(hit->value, *c.hit) << c.x << "," << c.y;
        }
    }
}

TEST(Tabs, OrderedByPageStablyAndEmptyForUnknownGroups) {
    // Pages 0, 0, 1, 2 are expected, with "t0" before "t0b" because its row comes first.
    const auto tabs = LAYOUT.tabs(0);
    ASSERT_EQ(tabs.size(), 4u);
    EXPECT_EQ(tabs[0]->name, "t0");
    EXPECT_EQ(tabs[1]->name, "t0b");
    EXPECT_EQ(tabs[2]->name, "t1");
    EXPECT_EQ(tabs[3]->name, "t2");
    ASSERT_EQ(LAYOUT.tabs(1).size(), 1u);
    // Index 2 is one past the last group and must give an empty list.
    EXPECT_TRUE(LAYOUT.tabs(2).empty());
}

TEST(PageGroup, FoundByExactName) {
    EXPECT_EQ(LAYOUT.page_group("fx"), std::optional<std::uint16_t>(0));
    EXPECT_EQ(LAYOUT.page_group("osc"), std::optional<std::uint16_t>(1));
    EXPECT_EQ(LAYOUT.page_group("FX"), std::nullopt);
    EXPECT_EQ(LAYOUT.page_group(""), std::nullopt);
}

TEST(Names, ArtworkIdsAndDebugForm) {
    EXPECT_EQ(CONTROLS[0].artwork_id(), "knob.a");
    EXPECT_EQ(CONTROLS[5].artwork_id(), "tab.t2");
    // This row has an empty name; the id comes from its group and number.
    EXPECT_EQ(CONTROLS[10].artwork_id(), "radio.mode.3");
    std::ostringstream out;
    out << ControlId{42};
    EXPECT_EQ(out.str(), "ControlId(42)");
}

} // namespace
} // namespace warpline_core
