#pragma once
// Fixtures shared by this folder's tests: PNG bytes made on the fly, and optional debug pictures.

#include "warpline_core/canvas.h"

#include <cairo.h>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace warpline_core::testing {

// The surface's PNG bytes; the surface is released.
inline std::vector<std::uint8_t> png_of(cairo_surface_t* s) {
    std::vector<std::uint8_t> out;
    cairo_surface_write_to_png_stream(
        s,
        [](void* closure, const unsigned char* bytes, unsigned int n) {
            auto* v = static_cast<std::vector<std::uint8_t>*>(closure);
            v->insert(v->end(), bytes, bytes + n);
            return CAIRO_STATUS_SUCCESS;
        },
        &out);
    cairo_surface_destroy(s);
    return out;
}

// PNG bytes of a w × h picture whose pixels come from `paint(x, y)` as straight B, G, R, A.
inline std::vector<std::uint8_t> make_png(int w, int h, const std::function<std::uint32_t(int, int)>& paint) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_surface_flush(s);
    auto* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint32_t c = paint(x, y);
            const unsigned a = c >> 24;
            std::uint8_t* p = data + y * stride + x * 4;
            p[0] = static_cast<std::uint8_t>((c & 0xFF) * a / 255);
            p[1] = static_cast<std::uint8_t>(((c >> 8) & 0xFF) * a / 255);
            p[2] = static_cast<std::uint8_t>(((c >> 16) & 0xFF) * a / 255);
            p[3] = static_cast<std::uint8_t>(a);
        }
    cairo_surface_mark_dirty(s);
    return png_of(s);
}

// 0xAARRGGBB as straight colour.
inline std::vector<std::uint8_t> solid_png(int w, int h, std::uint32_t argb) {
    return make_png(w, h, [argb](int, int) { return argb; });
}

// Writes the pixels to $WARPLINE_DEBUG_PNG_DIR/name.png when that variable is set.
inline void debug_png(const std::string& name, PixelSpan px) {
    const char* dir = std::getenv("WARPLINE_DEBUG_PNG_DIR");
    if (!dir || !*dir) return;
    cairo_surface_t* s =
        cairo_image_surface_create_for_data(px.data, CAIRO_FORMAT_ARGB32, px.width, px.height, px.stride);
    cairo_surface_write_to_png(s, (std::string(dir) + "/" + name + ".png").c_str());
    cairo_surface_destroy(s);
}

} // namespace warpline_core::testing
