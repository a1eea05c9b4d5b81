/*
 * Draws onto a Canvas that works directly on an Image's bytes, then reads those bytes back to
 * check blending, clipping and image placement. Each test calls pixels() after its last drawing
 * call and before it looks at the image. The checks read four bytes a pixel in the order blue,
 * green, red, alpha, with colour already multiplied by alpha.
 */
#include "warpline_core/canvas.h"
#include "warpline_core/test_support.h"
#include "warpline_core/widget.h"

#include <gtest/gtest.h>

namespace warpline_core {
namespace {

Image opaque(std::uint32_t w, std::uint32_t h, std::uint8_t grey) {
    Image image(w, h);
    for (std::size_t i = 0; i < image.bytes.size(); ++i) image.bytes[i] = (i % 4 == 3) ? 255 : grey;
    return image;
}

TEST(CanvasText, DirectTextAndPathsSeeEachOther) {
    Image image = opaque(120, 40, 20);
    {
        Canvas canvas(image.span());
        canvas.fill(rounded_rect({0, 0, 120, 40}, 0), Colour{0, 0, 0.5f, 1}, Transform{});
        const warpline_text::TextStyle style{&warpline_text::shared_face(), Colour{1, 1, 1, 1}, 24};
        canvas.draw_text("Wave", style, Transform{}, 4, 30);
        // Half-transparent red over the right half must blend with the text, not with stale pixels.
        canvas.fill(rounded_rect({60, 0, 60, 40}, 0), Colour{1, 0, 0, 0.5f}, Transform{});
        canvas.pixels();
    }
    int white_left = 0, pink_right = 0;
    for (std::uint32_t y = 0; y < 40; ++y)
        for (std::uint32_t x = 0; x < 120; ++x) {
            const std::uint8_t* p = image.at(x, y);
            if (x < 60 && p[1] > 240) ++white_left;
            // White text under half-transparent red keeps red at 255 and drops green to about 128,
            // while the bare background reaches about 128 in red, so this counts text pixels
            // alone.
            if (x >= 60 && p[2] > 240 && p[1] > 110 && p[1] < 145) ++pink_right;
            // Premultiplied colour cannot exceed its alpha.
            for (int c = 0; c < 3; ++c) ASSERT_LE(p[c], p[3]);
        }
    EXPECT_GT(white_left, 20);
    EXPECT_GT(pink_right, 5);
    testing::debug_png("canvas_text", image.span());
}

TEST(CanvasClip, DrawingStaysInsideUntilPopped) {
    Image image = opaque(20, 20, 0);
    Canvas canvas(image.span());
    canvas.push_clip({5, 5, 5, 5}, Transform::scale(2)); // pixels 10..19
    canvas.fill(rounded_rect({0, 0, 20, 20}, 0), Colour{1, 1, 1, 1}, Transform{});
    canvas.pop_clip();
    canvas.fill(rounded_rect({0, 0, 2, 2}, 0), Colour{1, 1, 1, 1}, Transform{});
    canvas.pixels();
    EXPECT_EQ(image.at(9, 9)[0], 0);
    EXPECT_EQ(image.at(10, 10)[0], 255);
    EXPECT_EQ(image.at(19, 19)[0], 255);
    EXPECT_EQ(image.at(1, 1)[0], 255);
    EXPECT_EQ(image.at(5, 1)[0], 0);
}

TEST(CanvasImage, IntegerPlacementCopiesPixelsExactly) {
    Image source(3, 2);
    // The largest colour byte is at i = 22 and holds 198, so nothing wraps and neighbouring pixels
    // differ.
    for (std::size_t i = 0; i < source.bytes.size(); ++i)
        source.bytes[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : i * 9);
    Image image = opaque(8, 8, 0);
    Canvas canvas(image.span());
    canvas.draw_image(source, Transform::translate(2, 3));
    canvas.pixels();
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 3; ++x)
            EXPECT_TRUE(std::equal(source.at(x, y), source.at(x, y) + 4, image.at(x + 2, y + 3)))
                << x << "," << y;
    // The picture covers columns 2 to 4, so columns 1 and 5 must keep the black background.
    EXPECT_EQ(image.at(1, 3)[0], 0);
    EXPECT_EQ(image.at(5, 3)[0], 0);
}

} // namespace
} // namespace warpline_core
