/*
 * Checks the default colours, the installing and restoring of a theme per thread, and the pixels
 * of the close mark. The mark is drawn into a small image, read back as plain red, green, blue and
 * alpha, and compared with theme colours within a tolerance, since edges and 8-bit storage are
 * inexact.
 */
#include "warpline/theme.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

namespace warpline::theme {
namespace {

TEST(Theme, DefaultColoursInOrder) {
    const Colour* c = &DEFAULTS.background;
    const int expected[10][4] = {
        {24, 24, 27, 255},    {220, 220, 220, 90}, {237, 237, 237, 255}, {237, 237, 237, 96},
        {180, 180, 186, 255}, {255, 255, 255, 18}, {226, 38, 46, 150},   {255, 107, 96, 255},
        {255, 255, 255, 14},  {255, 255, 255, 70},
    };
    // Ten colours and no padding; a colour added to Theme stops the build here until the table is
    // extended.
    static_assert(sizeof(Theme) == 10 * sizeof(Colour));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(c[i], Colour::rgb8(expected[i][0], expected[i][1], expected[i][2], expected[i][3])) << i;
}

TEST(Theme, WithInstallsForTheThreadAndRestoresAfterAFailure) {
    Theme red;
    red.text = Colour::rgb8(255, 0, 0);
    Theme blue;
    blue.text = Colour::rgb8(0, 0, 255);
    EXPECT_EQ(current(), DEFAULTS);
    const int answer = with(red, [&] {
        EXPECT_EQ(current().text, red.text);
        Theme elsewhere;
        // The new thread has nothing installed, so it reads the defaults while red is current
        // here. The join comes before elsewhere is compared.
        std::thread([&] { elsewhere = current(); }).join();
        EXPECT_EQ(elsewhere, DEFAULTS) << "another thread keeps its own theme";
        // The exception unwinds through the inner with, which must bring back red, the theme it
        // replaced, and not the defaults.
        EXPECT_THROW(with(blue,
                          [&] {
                              EXPECT_EQ(current().text, blue.text);
                              throw std::runtime_error("drawing failed");
                          }),
                     std::runtime_error);
        EXPECT_EQ(current().text, red.text);
        return 42;
    });
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(current(), DEFAULTS);
}

struct Picture {
    warpline_core::Image image{20, 20};
    void close_mark(bool hovered, const Theme& theme = DEFAULTS) {
        warpline_core::Canvas canvas(image.span());
        with(theme, [&] { draw_close(canvas, {2, 2, 16, 16}, hovered, warpline_core::Transform{}); });
        canvas.pixels();
    }
    // Unpremultiplied colour at a pixel, 0..255.
    std::array<int, 4> at(std::uint32_t x, std::uint32_t y) const {
        const std::uint8_t* p = image.at(x, y);
        const int a = p[3];
        // Returns early because the division below needs a non-zero alpha. The stored bytes are
        // blue, green, red, alpha, with colour multiplied by alpha: white at alpha 18 is stored as
        // 18 and comes back as 18 * 255 / 18 = 255.
        if (a == 0) return {0, 0, 0, 0};
        return {p[2] * 255 / a, p[1] * 255 / a, p[0] * 255 / a, a};
    }
};

// Adding a half before the cast rounds to the nearest integer instead of down.
std::array<int, 4> rgba(const Colour& c) {
    return {static_cast<int>(c.r * 255 + 0.5f), static_cast<int>(c.g * 255 + 0.5f),
            static_cast<int>(c.b * 255 + 0.5f), static_cast<int>(c.a * 255 + 0.5f)};
}

// The tolerance applies to each channel separately, alpha included.
bool near(std::array<int, 4> a, std::array<int, 4> b, int tolerance = 3) {
    for (int i = 0; i < 4; ++i)
        if (std::abs(a[i] - b[i]) > tolerance) return false;
    return true;
}

TEST(CloseMark, DiagonalsInMutedTextAndHoverFill) {
    // 16 × 16 square: half-size 3.2 about (10, 10), so the cross spans 6.8 … 13.2.
    Picture plain;
    plain.close_mark(false);
    EXPECT_TRUE(near(plain.at(10, 10), rgba(DEFAULTS.text_muted)));
    // This pixel is close to the arm's tip at 6.8, so it gets a wide tolerance for partial
    // coverage.
    EXPECT_TRUE(near(plain.at(7, 7), rgba(DEFAULTS.text_muted), 40));
    EXPECT_EQ(plain.at(10, 7)[3], 0) << "between the arms";
    EXPECT_EQ(plain.at(4, 4)[3], 0) << "no fill unless hovered";
    EXPECT_EQ(plain.at(15, 15)[3], 0) << "the arms end at the half-size";

    Picture hovered;
    hovered.close_mark(true);
    EXPECT_TRUE(near(hovered.at(10, 10), rgba(DEFAULTS.text)));
    // At alpha 18 one stored step changes the recovered colour by about 14, hence a tolerance of
    // 16.
    EXPECT_TRUE(near(hovered.at(4, 10), rgba(DEFAULTS.hover), 16));
    EXPECT_LT(hovered.at(2, 2)[3], 6) << "the fill has rounded corners";
    EXPECT_EQ(hovered.at(19, 10)[3], 0) << "nothing outside the square";

    Theme custom;
    custom.text_muted = Colour::rgb8(0, 255, 0);
    Picture themed;
    themed.close_mark(false, custom);
    // Green shows that the mark takes its colour from the installed theme.
    EXPECT_TRUE(near(themed.at(10, 10), {0, 255, 0, 255}));
}

TEST(CloseMark, SmallSquaresKeepAMinimumSize) {
    warpline_core::Image image(20, 20);
    warpline_core::Canvas canvas(image.span());
    // The half-size of 2.5 exceeds half the side, 2, so the arms reach slightly past the square.
    draw_close(canvas, {8, 8, 4, 4}, false, warpline_core::Transform{});
    canvas.pixels();
    // Half-size 2.5 rather than 0.8: the arms reach (7.5, 7.5) and (12.5, 12.5).
    EXPECT_GT(image.at(8, 8)[3], 100);
    EXPECT_GT(image.at(12, 12)[3], 60);
}

} // namespace
} // namespace warpline::theme
