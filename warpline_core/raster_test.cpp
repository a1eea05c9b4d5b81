/*
 * Tests rasters with small PNGs generated in memory. Solid colours reveal which source a picture
 * came from, and the decode counter separates cache hits from fresh work. The asset store is the
 * same one the raster code uses, so its test compares the wanted list with the length it had at
 * the start instead of expecting a fixed number.
 */
#include "warpline_core/assets.h"
#include "warpline_core/raster.h"
#include "warpline_core/test_support.h"

#include <gtest/gtest.h>

namespace warpline_core {
namespace {

using testing::make_png;
using testing::solid_png;

// Written as alpha, red, green, blue from the high byte down, while decoded pixels lie in memory
// as blue, green, red, alpha: p[0] is blue and p[2] is red.
constexpr std::uint32_t RED = 0xFFFF0000, BLUE = 0xFF0000FF, GREEN = 0xFF00FF00;

// Which colour dominates the image: 'r', 'g', 'b' or '?'.
char tint(const Image& image) {
    // Samples the centre pixel alone, which is enough for solid pictures and stays away from the
    // edges.
    const std::uint8_t* p = image.at(image.width / 2, image.height / 2);
    if (p[2] > 200 && p[0] < 50) return 'r';
    if (p[1] > 200 && p[2] < 50) return 'g';
    if (p[0] > 200 && p[2] < 50) return 'b';
    return '?';
}

// Member order matters: the variants view the two vectors and the set views the variants, so each
// must be initialised before the next. A copy would still view the original's data, so the object
// is used in place.
struct TwoScales {
    std::vector<std::uint8_t> one = solid_png(40, 20, RED);
    std::vector<std::uint8_t> two = solid_png(80, 40, BLUE);
    Variant variants[2] = {{1, one}, {2, two}};
    RasterSet set{false, variants, {40, 20}};
};

TEST(EmbeddedRaster, ChoosesTheNextLargerVariantElseTheLargestBelow) {
    TwoScales art;
    struct Case {
        float scale;
        char source;
        std::uint32_t w, h;
    };
    // Scale 1.5 shrinks the 80 by 40 picture to 60 by 30. Scale 2.5 has nothing larger to use and
    // enlarges the same picture to 100 by 50.
    const Case cases[] = {
        {1, 'r', 40, 20}, {1.5f, 'b', 60, 30}, {2, 'b', 80, 40}, {2.5f, 'b', 100, 50}, {0.75f, 'r', 30, 15},
    };
    for (const Case& c : cases) {
        // A new raster for each case, so an earlier result cannot be served from the cache and the
        // count is exactly 1.
        EmbeddedRaster raster(art.set, {});
        const Image& image = raster.faceplate(c.scale);
        EXPECT_EQ(tint(image), c.source) << c.scale;
        EXPECT_EQ(image.width, c.w) << c.scale;
        EXPECT_EQ(image.height, c.h) << c.scale;
        EXPECT_EQ(raster.decodes(), 1u);
    }
}

TEST(EmbeddedRaster, KeepsTheTwoMostRecentScales) {
    TwoScales art;
    struct Case {
        std::vector<float> scales;
        std::uint64_t decodes;
    };
    // In the second row 3 pushes out 1, the least recently used, so asking for 1 again costs a
    // fourth decode.
    const Case cases[] = {
        {{1, 2, 1}, 2},
        {{1, 2, 3, 1}, 4},
        {{1, 2, 1, 3, 1}, 3}, // a hit refreshes: 1 stays while 2 is evicted
        {{1, 1, 1}, 1},
    };
    for (const Case& c : cases) {
        EmbeddedRaster raster(art.set, {});
        for (float s : c.scales) raster.faceplate(s);
        EXPECT_EQ(raster.decodes(), c.decodes) << c.scales.size();
    }
}

TEST(EmbeddedRaster, SizeRoundsHalfAwayFromZeroAndFallsBackToColour) {
    // Without variants there is nothing to decode, and the raster is filled with the fallback
    // colour.
    const RasterSet empty{false, {}, {100.5f, 50}};
    EmbeddedRaster raster(empty, Colour{1, 0, 0, 0.5f});
    const Image& image = raster.faceplate(1);
    EXPECT_EQ(image.width, 101u);
    EXPECT_EQ(image.height, 50u);
    const std::uint8_t* p = image.at(3, 3);
    EXPECT_EQ(p[0], 0);
    // Red 1 times alpha 0.5 is 127.5 in bytes, rounded to 128.
    EXPECT_EQ(p[2], 128); // premultiplied
    EXPECT_EQ(p[3], 128);
    EXPECT_EQ(raster.decodes(), 0u);

    // 0.2 rounds to 0 and the height is 0 already; both are raised to 1.
    const RasterSet tiny{false, {}, {0.2f, 0}};
    EmbeddedRaster dot(tiny, {});
    EXPECT_EQ(dot.faceplate(1).width, 1u);
    EXPECT_EQ(dot.faceplate(1).height, 1u);
}

TEST(EmbeddedRaster, CorruptPngStops) {
    static const std::uint8_t junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
    const Variant v[] = {{1, junk}};
    const RasterSet set{false, v, {4, 4}};
    // The message names the scale asked for, 1.5, not the variant's own scale of 1. The
    // parentheses are escaped because the expected text is a regular expression.
    EXPECT_DEATH(EmbeddedRaster(set, {}).faceplate(1.5f),
                 "faceplate PNG for scale 1.5 \\(embedded\\) is corrupt: ");
}

TEST(DecodePng, GivesPremultipliedPixels) {
    const auto png = solid_png(3, 2, 0x80FF8000); // half-transparent orange
    const auto decoded = decode_png(png);
    ASSERT_TRUE(decoded.image);
    const std::uint8_t* p = decoded.image->at(1, 1);
    EXPECT_EQ(p[3], 128);
    EXPECT_NEAR(p[2], 128, 1);
    // Green 128 at alpha 128 is 128 * 128 / 255, about 64; the tolerance allows either rounding.
    EXPECT_NEAR(p[1], 64, 1);
    EXPECT_EQ(p[0], 0);
    EXPECT_FALSE(decode_png(std::span<const std::uint8_t>{}).image);
}

TEST(Resample, KeepsFlatAreasAndGradientsInBothDirections) {
    // A horizontal grey ramp: resampling must keep it monotonic and close to the ideal values.
    const auto png = make_png(64, 8, [](int x, int) {
        // The last column gives 63 * 4 = 252, so the value fits a byte and can be repeated in all
        // three channels.
        const auto v = static_cast<std::uint32_t>(x * 4);
        return 0xFF000000u | v << 16 | v << 8 | v;
    });
    const Image source = *decode_png(png).image;
    // From a width of 64, the first two shrink and the last two enlarge, so both filter choices
    // are exercised.
    for (std::uint32_t w : {24u, 40u, 100u, 160u}) {
        const Image out = resample(source, w, 8);
        ASSERT_EQ(out.width, w);
        int previous = -1;
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* p = out.at(x, 4);
            EXPECT_EQ(p[3], 255) << w << " " << x;
            // Allows a backward step of one level from rounding.
            EXPECT_GE(p[0] + 1, previous) << w << " " << x;
            previous = p[0];
            // Maps pixel centres: for width 24, x 11 falls on source position 11.5 * 64 / 24 - 0.5
            // = 30.17, and at 4 levels per pixel that is about 120.7.
            const double ideal = ((x + 0.5) * 64.0 / w - 0.5) * 4;
            // Leaves out three pixels at each end, where the repeated border flattens the ramp.
            if (x > 2 && x + 3 < w) {
                EXPECT_NEAR(p[0], ideal, 6) << w << " " << x;
            }
        }
    }
    // Shrinks one axis and enlarges the other in a single call; a flat colour must survive, which
    // fails if the filter weights do not add up to one.
    const Image flat = resample(*decode_png(solid_png(10, 10, GREEN)).image, 7, 23);
    for (std::uint32_t y = 0; y < flat.height; ++y)
        for (std::uint32_t x = 0; x < flat.width; ++x) {
            const std::uint8_t* p = flat.at(x, y);
            ASSERT_EQ(p[1], 255);
            ASSERT_EQ(p[3], 255);
            ASSERT_LE(p[0] + p[2], 1);
        }
}

TEST(AssetStore, ReplacementsOfOverridablePicturesTakeEffectAndGoStale) {
    const auto embedded = solid_png(8, 8, RED);
    const Variant v[] = {{1, embedded}};
    const RasterSet overridable{true, v, {8, 8}};
    const RasterSet fixed{false, v, {8, 8}};
    assets::Store& store = assets::store();

    const std::size_t wanted_before = store.wanted().size();
    EmbeddedRaster a(overridable, {}), b(fixed, {});
    // Both scales resolve to the single variant and thus to the same key, so the list grows by
    // one.
    a.want(1);
    a.want(2);
    b.want(1);
    ASSERT_EQ(store.wanted().size(), wanted_before + 1); // once per picture, and never for a fixed one
    EXPECT_EQ(tint(a.faceplate(1)), 'r');

    // A picture already made from embedded bytes stays cached; a new one consults the store.
    store.replace(embedded, solid_png(8, 8, BLUE));
    EXPECT_EQ(tint(a.faceplate(1)), 'r');
    // Scale 2 is not cached yet, so it is decoded from the replacement.
    EXPECT_EQ(tint(a.faceplate(2)), 'b');
    EXPECT_TRUE(a.produce(2).from_store);
    EXPECT_EQ(tint(b.faceplate(2)), 'r');
    // One decode for scale 1 and one for scale 2; the produce call in between was a hit.
    EXPECT_EQ(a.decodes(), 2u);

    // A second replacement makes the cached scale 2 entry stale, which costs one more decode and
    // then hits again.
    store.replace(embedded, solid_png(8, 8, GREEN));
    EXPECT_EQ(tint(a.faceplate(2)), 'g');
    EXPECT_EQ(a.decodes(), 3u);
    EXPECT_EQ(tint(a.faceplate(2)), 'g');
    EXPECT_EQ(a.decodes(), 3u);
    a.want(1);
    EXPECT_EQ(store.wanted().size(), wanted_before + 1);
}

TEST(SkinCache, SharesOneRasterPerSkinDescription) {
    const auto png = solid_png(4, 4, RED);
    const Variant v[] = {{1, png}};
    // The third frame has no variants and so gets the transparent fallback of SkinRaster.
    const RasterSet frames[] = {{false, v, {4, 4}}, {false, v, {4, 4}}, {false, {}, {4, 4}}};
    const Skin knob{"knob", frames, 290, 51.43f};
    // Same contents as knob at another address, which must give a separate raster.
    const Skin other{"knob", frames, 290, 51.43f};
    SkinCache cache;
    const auto first = cache.get(knob);
    EXPECT_EQ(cache.get(knob), first);
    EXPECT_NE(cache.get(other), first);
    EXPECT_EQ(first->frame_count(), 3u);
    EXPECT_EQ(tint(first->frame(1, 1)), 'r');
    EXPECT_EQ(first->frame(2, 1).at(1, 1)[3], 0); // frames without pictures are transparent
}

} // namespace
} // namespace warpline_core
