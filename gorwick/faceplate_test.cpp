/*
 * Checks that the hand-written tables, the built layout, the embedded artwork and the parameter
 * list agree with one another. The layout tests cover numbering, bounds, pages and hit-testing;
 * the skin and artwork tests compare frame counts, decode the pictures and look at their size and
 * opacity; the last test holds every binding against the kind of its parameter. The tests share
 * only constant data, so they can run in any order.
 */
#include "gorwick/faceplate.h"
#include "warpline_core/raster.h"
#include "warpline_host_native/zoom.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

namespace gorwick::faceplate {
namespace {

using warpline_core::Control;
using warpline_core::ControlId;
using warpline_core::RasterSet;
using ParamTag = warpline_model::ParamKind::Tag;
namespace zoom = warpline_host_native::zoom;

// Touching the outer border still counts as inside, but an empty or negative-sized inner rectangle
// does not, so a row with a forgotten size fails too.
bool inside(const Rect& inner, const Rect& outer) {
    return inner.w > 0 && inner.h > 0 && inner.x >= outer.x && inner.y >= outer.y &&
           inner.x + inner.w <= outer.x + outer.w && inner.y + inner.h <= outer.y + outer.h;
}

// Fixed indices are spot-checked besides the general rules, so that a row inserted in the middle
// of SPECS is noticed even though the ids would still run in order.
TEST(FaceplateLayout, ControlsAreNumberedInOrderAndSitOnTheFaceplate) {
    ASSERT_EQ(LAYOUT.controls.size(), 75u);
    EXPECT_EQ(LAYOUT.size.w, 842);
    EXPECT_EQ(LAYOUT.size.h, 448);
    std::set<std::string> ids;
    for (std::size_t i = 0; i < CONTROLS.size(); ++i) {
        const Control& c = CONTROLS[i];
        SCOPED_TRACE(c.artwork_id());
        EXPECT_EQ(c.id, ControlId{static_cast<std::uint16_t>(i)});
        EXPECT_TRUE(inside(c.rect, {0, 0, SIZE.w, SIZE.h}));
        // insert reports false in second when the id is already in the set, which is how a
        // duplicate shows up.
        EXPECT_TRUE(ids.insert(c.artwork_id()).second) << "artwork ids are unique";
    }
    // An artwork id is the control's kind, a dot and its name, so the same name may be used by
    // controls of two kinds.
    EXPECT_EQ(CONTROLS[0].artwork_id(), "selector.scale");
    EXPECT_EQ(CONTROLS[41].artwork_id(), "toggle.tuning");
    EXPECT_EQ(CONTROLS[72].artwork_id(), "action.saveas");
    // Undo and redo come last and fit between the others without touching any.
    for (std::size_t i : {73u, 74u}) {
        const Rect& r = CONTROLS[i].rect;
        for (std::size_t j = 0; j < CONTROLS.size(); ++j) {
            const Rect& o = CONTROLS[j].rect;
            // Two rectangles are apart when one ends before the other begins on either axis; a
            // shared edge is allowed. Undo ends at y 28 and redo starts at y 32, so that pair is
            // apart vertically.
            const bool apart = r.x + r.w <= o.x || o.x + o.w <= r.x || r.y + r.h <= o.y || o.y + o.h <= r.y;
            // The control itself is let through, as it would otherwise always overlap with itself.
            EXPECT_TRUE(j == i || apart) << CONTROLS[i].artwork_id() << " over " << CONTROLS[j].artwork_id();
        }
    }
    EXPECT_EQ(CONTROLS[73].artwork_id(), "action.undo");
    EXPECT_EQ(CONTROLS[74].artwork_id(), "action.redo");
}

TEST(FaceplateLayout, EffectPagesHoldTheirControlsAndTabs) {
    ASSERT_EQ(PAGES.size(), 1u);
    const auto& group = PAGES[0];
    EXPECT_EQ(group.name, "fx");
    EXPECT_EQ(group.region, (Rect{398, 289, 262, 131}));
    EXPECT_EQ(group.pages.size(), 3u);
    EXPECT_TRUE(inside(group.region, {0, 0, SIZE.w, SIZE.h}));

    std::size_t per_page[3] = {};
    for (const Control& c : CONTROLS) {
        if (!c.page) {
            // A control without a page stays visible on every page, so it must not lie within the
            // area the pages take turns to fill.
            EXPECT_FALSE(inside(c.rect, group.region) && c.kind.tag != KindTag::Tab) << c.artwork_id();
            continue;
        }
        SCOPED_TRACE(c.artwork_id());
        EXPECT_EQ(c.page->group, 0);
        // Has to abort the test rather than merely record a failure, because the page number
        // indexes per_page on the next line.
        ASSERT_LT(c.page->page, 3);
        ++per_page[c.page->page];
        EXPECT_TRUE(inside(c.rect, group.region));
    }
    // The three counts add up to 21 paged controls, which leaves 54 of the 75 outside the pages.
    // Moving a control to another page changes two of these figures.
    EXPECT_EQ(per_page[0], 8u);
    EXPECT_EQ(per_page[1], 7u);
    EXPECT_EQ(per_page[2], 6u);

    // The tabs of group 0 are expected in page order, so that position, page number and the digit
    // in the name are the same.
    const auto tabs = LAYOUT.tabs(0);
    ASSERT_EQ(tabs.size(), 3u);
    for (std::uint16_t p = 0; p < 3; ++p) {
        EXPECT_EQ(tabs[p]->kind.number, p);
        EXPECT_EQ(tabs[p]->kind.group, "fx");
        EXPECT_EQ(tabs[p]->name, "fx_" + std::to_string(p));
    }
}

// Every control that takes input is reached at its centre on its own page: no control hides another.
TEST(FaceplateLayout, EveryControlIsHitAtItsCentre) {
    for (std::uint16_t page = 0; page < 3; ++page) {
        // Has one entry per page group, giving the page that group shows; there is one group, so
        // one entry.
        const std::uint16_t shown[1] = {page};
        for (const Control& c : CONTROLS) {
            // Displays take no input, so a hit on them is not expected.
            if (c.kind.tag == KindTag::Scope || c.kind.tag == KindTag::Meter) continue;
            // Skips controls of the hidden pages, whose rectangles may coincide with those on the
            // shown page. Controls without a page are tried on all three.
            if (c.page && c.page->page != page) continue;
            EXPECT_EQ(LAYOUT.hit_test_shown(shown, c.rect.cx(), c.rect.cy()), c.id)
                << c.artwork_id() << " on page " << page;
        }
    }
}

TEST(FaceplateSkins, NamesFramesSweepAndPeriod) {
    struct Case {
        const warpline_core::Skin& skin;
        std::string_view name;
        std::size_t frames;
        float sweep, period;
    };
    // The figures are written out again rather than read from SKIN_SPECS, so a slip in that table
    // or a missing picture in the artwork cannot confirm itself.
    const Case cases[] = {
        {skins::KNOB, "knob", 52, 290, 51.43f},
        {skins::FADER_85, "fader_85", 3, 270, 0},
        {skins::SELECTOR_125, "selector_125", 2, 270, 0},
        {skins::SELECTOR_85, "selector_85", 2, 270, 0},
        {skins::TOGGLE, "toggle", 2, 270, 0},
        {skins::TOGGLE_3WAY, "toggle_3way", 3, 270, 0},
        {skins::BUTTON, "button", 2, 270, 0},
        {skins::MOD_MATRIX, "mod_matrix", 2, 270, 0},
        {skins::TAB_CHORUS, "tab_chorus", 4, 270, 0},
        {skins::TAB_DELAY, "tab_delay", 4, 270, 0},
        {skins::TAB_REVERB, "tab_reverb", 4, 270, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.skin.name, c.name);
        EXPECT_EQ(c.skin.frames.size(), c.frames);
        EXPECT_FLOAT_EQ(c.skin.sweep, c.sweep);
        EXPECT_FLOAT_EQ(c.skin.period, c.period);
    }
    // Skinned controls use the skin of their kind.
    for (const Control& c : CONTROLS) {
        if (!c.skin) continue;
        const std::string_view n = c.skin->name;
        // Only a prefix is compared, since a kind may have several sizes: both selector_125 and
        // selector_85 pass for a selector. Toggles and buttons get an empty string and are not
        // compared, because tuning uses toggle_3way and the matrix button uses mod_matrix.
        const std::string_view want = c.kind.tag == KindTag::Knob       ? "knob"
                                      : c.kind.tag == KindTag::Fader    ? "fader"
                                      : c.kind.tag == KindTag::Selector ? "selector"
                                      : c.kind.tag == KindTag::Tab      ? "tab"
                                                                        : "";
        if (!want.empty()) {
            EXPECT_EQ(n.substr(0, want.size()), want) << c.artwork_id();
        }
    }
}

// Each embedded picture decodes, at every density, to exactly the pixels its scale asks for, so nothing is
// resampled at the zoom steps the artwork was drawn for.
TEST(FaceplateArtwork, EveryVariantDecodesAtItsExactSize) {
    // Gathers all pictures under readable names before checking them: the faceplate, 3 pages and
    // 80 skin frames, 84 sets in all when the frame counts are as expected.
    std::vector<std::pair<std::string, const RasterSet*>> sets{{"faceplate", &FACEPLATE}};
    for (std::size_t p = 0; p < PAGES[0].pages.size(); ++p)
        sets.emplace_back("page " + std::to_string(p), &PAGES[0].pages[p]);
    // Starts at 1 because entry 0 is SkinId::None, for which skin() gives null.
    for (std::size_t id = 1; id < SKIN_SPECS.size(); ++id) {
        const warpline_core::Skin* s = skin(static_cast<SkinId>(id));
        ASSERT_NE(s, nullptr);
        for (std::size_t f = 0; f < s->frames.size(); ++f)
            sets.emplace_back(std::string(s->name) + " frame " + std::to_string(f), &s->frames[f]);
    }
    EXPECT_EQ(FACEPLATE.size.w, SIZE.w);
    EXPECT_EQ(FACEPLATE.size.h, SIZE.h);
    for (const auto& [what, set] : sets) {
        SCOPED_TRACE(what);
        // Collects the scales found for one picture, so that a missing or extra one shows when the
        // set is compared with the zoom steps.
        std::set<float> scales;
        for (const warpline_core::Variant& v : set->variants) {
            scales.insert(v.scale);
            const auto decoded = warpline_core::decode_png(v.png);
            // The size checks below read the decoded image, so a failed decode must stop the test
            // here.
            ASSERT_TRUE(decoded.image) << decoded.error;
            EXPECT_EQ(decoded.image->width, warpline_core::pixel_extent(set->size.w, v.scale));
            EXPECT_EQ(decoded.image->height, warpline_core::pixel_extent(set->size.h, v.scale));
        }
        // One per zoom step: no picture is resampled on its way to the screen.
        EXPECT_EQ(scales, std::set<float>(zoom::ZOOM_STEPS.begin(), zoom::ZOOM_STEPS.end()));
    }
}

// The compositor copies the faceplate and the shown page's region straight into the frame, and every
// pixel the window shows must be opaque.
TEST(FaceplateArtwork, FaceplateAndPageRegionsAreOpaque) {
    // Answers false when the scale has no variant or its picture does not decode, so missing
    // artwork cannot pass as opaque.
    const auto opaque_in = [](const RasterSet& set, float scale, const warpline_core::IntRect& r) {
        for (const warpline_core::Variant& v : set.variants) {
            // Comparing floats exactly works here because 1, 1.5 and 2 have exact binary values.
            if (v.scale != scale) continue;
            const auto decoded = warpline_core::decode_png(v.png);
            if (!decoded.image) return false;
            for (std::int32_t y = r.y; y < r.bottom(); ++y)
                for (std::int32_t x = r.x; x < r.right(); ++x)
                    if (decoded.image->at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))[3] !=
                        255)
                        return false;
            return true;
        }
        return false;
    };
    for (float scale : {1.0f, 1.5f, 2.0f}) {
        SCOPED_TRACE(scale);
        EXPECT_TRUE(opaque_in(FACEPLATE, scale, Rect{0, 0, SIZE.w, SIZE.h}.to_physical(scale)));
        // Page pictures are read at FX_REGION's place on the faceplate, not from their own corner,
        // so they must use faceplate coordinates.
        for (std::size_t p = 0; p < PAGES[0].pages.size(); ++p)
            EXPECT_TRUE(opaque_in(PAGES[0].pages[p], scale, FX_REGION.to_physical(scale))) << "page " << p;
    }
}

TEST(FaceplateBindings, ParametersMatchTheirControls) {
    for (const ControlSpec& c : SPECS) {
        const BindingSpec& b = c.binding;
        SCOPED_TRACE(std::string(c.name));
        const auto tag_of = [](std::uint16_t p) { return PARAMS.at(p).kind().tag; };
        // Kinds whose parameters have no type rule here, such as the preset, history and panel
        // bindings, fall through to the default.
        switch (b.kind) {
        case BindingKind::ParamToggle:
            EXPECT_EQ(tag_of(b.param), ParamTag::toggle);
            break;
        case BindingKind::ParamSelector:
            EXPECT_EQ(tag_of(b.param), ParamTag::stepped);
            break;
        case BindingKind::ParamFader:
        case BindingKind::ParamKnob:
            EXPECT_EQ(tag_of(b.param), ParamTag::continuous);
            break;
        case BindingKind::CutoffFader:
            // Comparing the sum accepts the two parameters in either order, and the next line then
            // ties the side to the one that comes first.
            EXPECT_EQ(b.param + b.second, param::HIGH_PASS + param::LOW_PASS);
            EXPECT_EQ(b.number, b.param == param::HIGH_PASS ? 0 : 1);
            break;
        case BindingKind::SyncedKnob:
            EXPECT_EQ(tag_of(b.third), ParamTag::toggle);
            // The division parameter needs one label for each entry of DIVISION_BEATS, since a
            // step selects a length by position.
            EXPECT_EQ(PARAMS.at(b.second).labels().size(), DIVISION_BEATS.size());
            break;
        case BindingKind::TabButton:
            EXPECT_EQ(tag_of(b.param), ParamTag::toggle);
            break;
        default:
            break;
        }
        const bool value_kind = c.kind == KindTag::Meter || c.kind == KindTag::Scope;
        // Works in both directions: a meter or scope must be unbound, and a control of another
        // kind must not be.
        EXPECT_EQ(b.kind == BindingKind::Unbound, value_kind);
    }
    // The matrix button watches every slot parameter, which end just before Trim.
    EXPECT_EQ(MATRIX_FIRST + MATRIX_COUNT, std::uint32_t{param::TRIM});
    // Guards the hard-coded index 44, which goes stale as soon as a row is added or removed ahead
    // of fx_in.
    EXPECT_EQ(SPECS[FX_IN_METER].name, "fx_in");
}

} // namespace
} // namespace gorwick::faceplate
