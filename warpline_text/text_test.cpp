/*
 * Exercises the real embedded font, drawing into small memory buffers and inspecting the resulting
 * bytes. Expectations are mostly bounds, relations between pixels or comparisons of two
 * renderings, not stored images, so small rasteriser differences do not break them. Tests that
 * measure or draw create their own Text, which keeps cache counts independent of each other, while
 * the face is the thread's shared one.
 */
#include "warpline_text/text.h"

#include <gtest/gtest.h>
#include <vector>

namespace warpline_text {
namespace {

// Owns tightly packed pixels, four bytes each. A span from it is valid only while the buffer
// lives.
struct Buffer {
    int w, h;
    std::vector<std::uint8_t> bytes;
    Buffer(int w_, int h_, std::uint8_t fill = 0)
        : w(w_), h(h_), bytes(static_cast<std::size_t>(w_) * h_ * 4, fill) {}
    PixelSpan span() { return {bytes.data(), w, h, w * 4}; }
    const std::uint8_t* at(int x, int y) const { return bytes.data() + (y * w + x) * 4; }
};

TEST(Face, JostParsesWithSaneMetrics) {
    const Face& face = shared_face();
    EXPECT_EQ(face.units_per_em(), 1000);
    const LineMetrics m = face.line_metrics(10);
    EXPECT_GT(m.ascent, 5);
    EXPECT_LT(m.ascent, 12);
    EXPECT_LT(m.descent, 0);
    EXPECT_NE(face.glyph_index(U'A'), 0u);
}

TEST(Face, UnparsableBytesStop) {
    static const std::uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The death test runs the call in a child process, because load aborts. Matching the 3 shows
    // that the index given reaches the message.
    EXPECT_DEATH(Face::load(junk, 3), "embedded font 3 won't parse: ");
}

TEST(TextWidth, EmptyTextIsZeroAtAnyScale) {
    Text text;
    for (float scale : {0.75f, 1.0f, 2.0f}) EXPECT_EQ(text.width(shared_face(), "", 11, scale), 0);
}

TEST(TextWidth, IsLogicalAndGrowsWithText) {
    Text text;
    const float one = text.width(shared_face(), "Hello", 11, 1);
    EXPECT_GT(one, 15);
    // Drawn twice as large but divided by the scale again, the width should barely change. Sizes
    // 11 and 22 are both whole quarter pixels, so quantising adds no difference.
    EXPECT_NEAR(text.width(shared_face(), "Hello", 11, 2), one, 0.5f);
    EXPECT_GT(text.width(shared_face(), "Hello, world", 11, 1), one);
}

TEST(TextGlyphs, SizesAreQuantisedToQuarterPixels) {
    Text text;
    Buffer buf(64, 32);
    const TextStyle style{&shared_face(), Colour{1, 1, 1, 1}, 11};
    // Size 11 at scale 1.5 is 16.5 px, key 66, so the direct lookup below must hit the entry made
    // by drawing. 16.6 px gives 66.4, also key 66, while 16.75 gives 67 and a second entry.
    text.draw(buf.span(), "A", style, Transform::scale(1.5f), 2, 20);
    ASSERT_EQ(text.cached_glyphs(), 1u);
    EXPECT_EQ(Text::size_key(16.5f), 66u);
    text.glyph(shared_face(), U'A', 16.5f);
    text.glyph(shared_face(), U'A', 16.6f); // rounds to the same quarter pixel
    EXPECT_EQ(text.cached_glyphs(), 1u);
    text.glyph(shared_face(), U'A', 16.75f);
    EXPECT_EQ(text.cached_glyphs(), 2u);
}

TEST(TextDraw, PremultipliedChannelsNeverExceedAlpha) {
    const Colour colours[] = {
        {1, 1, 1, 1}, {1, 0.6f, 0.2f, 0.5f}, {0.9f, 0.1f, 0.3f, 0.05f}, {1, 1, 1, 0.99f}};
    // Each background is already premultiplied, no channel above its alpha, because the check also
    // covers pixels the text leaves alone.
    const std::uint8_t backgrounds[][4] = {{0, 0, 0, 0}, {40, 30, 20, 60}, {10, 200, 30, 255}};
    for (const Colour& colour : colours) {
        for (const auto& bg : backgrounds) {
            Buffer buf(96, 40);
            for (std::size_t i = 0; i < buf.bytes.size(); ++i) buf.bytes[i] = bg[i % 4];
            Text text;
            text.draw(buf.span(), "Wave Ag%", TextStyle{&shared_face(), colour, 13}, Transform::scale(1.25f),
                      3, 22);
            int touched = 0;
            for (int y = 0; y < buf.h; ++y)
                for (int x = 0; x < buf.w; ++x) {
                    const std::uint8_t* p = buf.at(x, y);
                    for (int c = 0; c < 3; ++c) ASSERT_LE(p[c], p[3]) << x << "," << y;
                    // Alpha cannot change on the opaque background, so the blue byte is compared
                    // as well.
                    touched += p[3] != bg[3] || p[0] != bg[0];
                }
            EXPECT_GT(touched, 20);
        }
    }
}

TEST(TextDraw, FullCoverageOfOpaqueColourReplacesThePixel) {
    Buffer buf(60, 40, 255);
    Text text;
    text.draw(buf.span(), "I", TextStyle{&shared_face(), Colour::rgb8(255, 0, 0), 30}, Transform{}, 10, 32);
    int solid = 0;
    for (int y = 0; y < buf.h; ++y)
        for (int x = 0; x < buf.w; ++x) {
            const std::uint8_t* p = buf.at(x, y);
            // On opaque white, green reaches 0 only at full coverage; even coverage 254 leaves a
            // green of 1. This picks out the glyph's solid interior and skips its antialiased
            // edges.
            if (p[1] == 0) {
                EXPECT_EQ(p[0], 0);
                EXPECT_EQ(p[2], 255);
                EXPECT_EQ(p[3], 255);
                ++solid;
            }
        }
    EXPECT_GT(solid, 30);
}

TEST(TextDraw, GlyphsSitOnTheBaselineFromThePen) {
    struct Case {
        const char* text;
        float size, scale, x, baseline;
    };
    // The three cases give 20, 16.5 and 32 px, and each puts the baseline at pixel row 30, so the
    // lowest inked row should be near 29.
    for (const Case c : {Case{"H", 20, 1, 10, 30}, Case{"H", 11, 1.5f, 4, 20}, Case{"x", 16, 2, 3, 15}}) {
        Buffer buf(120, 80);
        Text text;
        text.draw(buf.span(), c.text, TextStyle{&shared_face(), Colour{1, 1, 1, 1}, c.size},
                  Transform::scale(c.scale), c.x, c.baseline);
        // Starting values outside the buffer make the checks fail if nothing is drawn. The box
        // counts only pixels with alpha above 64, so faint edges do not widen it.
        int left = 1000, right = -1, top = 1000, bottom = -1;
        for (int y = 0; y < buf.h; ++y)
            for (int x = 0; x < buf.w; ++x)
                if (buf.at(x, y)[3] > 64)
                    left = std::min(left, x), right = std::max(right, x), top = std::min(top, y),
                    bottom = std::max(bottom, y);
        const float px = c.size * c.scale, base = c.baseline * c.scale;
        EXPECT_NEAR(bottom, base - 1, 1) << c.text << " " << c.size;
        const float height = c.text[0] == 'H' ? 0.7f * px : 0.5f * px; // Jost's cap and x heights, roughly
        EXPECT_NEAR(base - top, height, 0.12f * px) << c.text << " " << c.size;
        // Leaves room for the blank space before the stem: at 20 px with the pen at 10, ink should
        // start at 11.6, give or take 2.
        EXPECT_NEAR(left, c.x * c.scale + 0.08f * px, 0.1f * px) << c.text << " " << c.size;
        EXPECT_GT(right, left);
    }
}

TEST(TextDraw, ClipAndTranslationAreRespected) {
    const TextStyle style{&shared_face(), Colour{1, 1, 1, 1}, 16};
    Buffer full(80, 30), clipped(80, 30);
    Text text;
    text.draw(full.span(), "MMMM", style, Transform::translate(2, 0), 0, 22);
    text.draw_clipped(clipped.span(), "MMMM", style, Transform::translate(2, 0), 0, 22,
                      ClipRect{10, 0, 12, 30});
    int inside = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 80; ++x) {
            // The clip is in logical units, so the translation moves it too: 10 + 2 is the first
            // column and 10 + 12 + 2 the end, which is excluded.
            const bool in = x >= 12 && x < 24;
            for (int c = 0; c < 4; ++c) {
                if (in) {
                    ASSERT_EQ(clipped.at(x, y)[c], full.at(x, y)[c]);
                } else {
                    ASSERT_EQ(clipped.at(x, y)[c], 0);
                }
            }
            // Counts inked pixels in the strip, so that two blank renderings cannot pass.
            inside += in && full.at(x, y)[3] > 0;
        }
    EXPECT_GT(inside, 10);
}

TEST(TextDraw, MissingCharactersDrawTheMissingGlyph) {
    Text text;
    const float missing = text.width(shared_face(), "\xE4\xB8\x80", 12, 1); // U+4E00
    // Characters without a glyph share index 0, so two different ones must have the same width.
    EXPECT_EQ(missing, text.width(shared_face(), "\xE4\xB8\x81", 12, 1));
    EXPECT_GE(missing, 0);
}

TEST(Utf8, DecodesAndReplacesMalformedSequences) {
    struct Case {
        std::string_view in;
        std::u32string out;
    };
    // The literal after \xFF is split because b is a hex digit and would join the escape. Each
    // malformed case has all its bytes consumed as one sequence, hence one U+FFFD: C0 AF decodes
    // to 0x2F, below the two-byte minimum of 0x80, and ED A0 80 to 0xD800.
    const Case cases[] = {
        {"abc", U"abc"},
        {"\xE2\x80\x9C"
         "x"
         "\xE2\x80\x9D",
         U"\u201Cx\u201D"},
        {"\xF0\x9F\x8E\xB9", U"\U0001F3B9"},
        {"a\xFF"
         "b",
         U"a\uFFFDb"},
        {"\xC0\xAF", U"\uFFFD"},     // overlong
        {"\xE2\x80", U"\uFFFD"},     // truncated
        {"\xED\xA0\x80", U"\uFFFD"}, // surrogate
    };
    for (const Case& c : cases) EXPECT_EQ(decode_utf8(c.in), c.out) << c.in;
}

} // namespace
} // namespace warpline_text
