#pragma once

#include <cmath>
#include <cstdint>

namespace warpline_text {

// Straight (not premultiplied) RGBA, each channel 0..1.
struct Colour {
    float r{0};
    float g{0};
    float b{0};
    float a{0};

    static constexpr Colour rgb8(int r8, int g8, int b8, int a8 = 255) {
        return {r8 / 255.0f, g8 / 255.0f, b8 / 255.0f, a8 / 255.0f};
    }
    friend constexpr bool operator==(const Colour&, const Colour&) = default;
};

// Affine map from logical units to pixels: x' = sx·x + kx·y + tx, y' = ky·x + sy·y + ty.
struct Transform {
    float sx{1};
    float ky{0};
    float kx{0};
    float sy{1};
    float tx{0};
    float ty{0};

    static constexpr Transform scale(float s) { return {s, 0, 0, s, 0, 0}; }
    static constexpr Transform scale(float x, float y) { return {x, 0, 0, y, 0, 0}; }
    static constexpr Transform translate(float x, float y) { return {1, 0, 0, 1, x, y}; }
    static Transform rotate_degrees(float degrees) {
        const float a = degrees * 3.14159265358979f / 180.0f;
        const float c = std::cos(a);
        const float s = std::sin(a);
        return {c, s, -s, c, 0, 0};
    }

    // The map that applies `inner` first and then this one.
    constexpr Transform pre(const Transform& inner) const {
        return {sx * inner.sx + kx * inner.ky,      ky * inner.sx + sy * inner.ky,
                sx * inner.kx + kx * inner.sy,      ky * inner.kx + sy * inner.sy,
                sx * inner.tx + kx * inner.ty + tx, ky * inner.tx + sy * inner.ty + ty};
    }
    constexpr float map_x(float x, float y) const { return sx * x + kx * y + tx; }
    constexpr float map_y(float x, float y) const { return ky * x + sy * y + ty; }
    // Length of the image of a unit step along x: the scale a widget sees.
    float device_scale() const { return std::sqrt(sx * sx + ky * ky); }
};

// A writable view of premultiplied 8-bit pixels, bytes B, G, R, A (cairo ARGB32 on little-endian).
struct PixelSpan {
    std::uint8_t* data{nullptr};
    int width{0};
    int height{0};
    int stride{0};

    std::uint8_t* at(int x, int y) const { return data + static_cast<std::ptrdiff_t>(y) * stride + x * 4; }
};

} // namespace warpline_text
