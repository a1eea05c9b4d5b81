#pragma once

#include "warpline_core/geom.h"
#include "warpline_text/text.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace warpline_core {

// An owned picture: premultiplied B, G, R, A bytes, rows packed without padding.
struct Image {
    std::uint32_t width{0};
    std::uint32_t height{0};
    std::vector<std::uint8_t> bytes;

    Image() = default;
    Image(std::uint32_t w, std::uint32_t h) : width(w), height(h), bytes(std::size_t{w} * h * 4, 0) {}
    PixelSpan span() {
        return {bytes.data(), static_cast<int>(width), static_cast<int>(height), static_cast<int>(width) * 4};
    }
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
        return bytes.data() + (std::size_t{y} * width + x) * 4;
    }
};

// A path in logical units; the transform is applied when it is filled or stroked.
class Path {
public:
    void move_to(float x, float y) { add(Op::Move, x, y); }
    void line_to(float x, float y) { add(Op::Line, x, y); }
    void quad_to(float cx, float cy, float x, float y);
    void circle(float cx, float cy, float r);
    void close() { ops_.push_back({Op::Close, 0, 0}); }
    bool empty() const { return ops_.empty(); }

private:
    friend class Canvas;
    enum class Op : std::uint8_t { Move, Line, Cubic, Close, Circle };
    struct Entry {
        Op op;
        float x, y;
    };
    void add(Op op, float x, float y) {
        ops_.push_back({op, x, y});
        last_x_ = x, last_y_ = y;
    }
    std::vector<Entry> ops_; // a cubic takes three entries, a circle two (centre, radius)
    float last_x_{0}, last_y_{0};
};

enum class LineCap : std::uint8_t { Butt, Round, Square };

struct Pen {
    float width{1};
    LineCap cap{LineCap::Butt};
};

enum class Filter : std::uint8_t { Bilinear, Nearest };

// Anti-aliased drawing into premultiplied pixels that the canvas does not own.
class Canvas {
public:
    explicit Canvas(PixelSpan pixels);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    int width() const { return pixels_.width; }
    int height() const { return pixels_.height; }
    // The pixels, with every pending drawing finished. Call `touched` after writing them directly.
    PixelSpan pixels();
    void touched();

    void fill(const Path& path, Colour colour, const Transform& transform);
    void stroke(const Path& path, Colour colour, const Pen& pen, const Transform& transform);
    // Draws `image` with its pixel (0, 0) at the origin of `transform`, one image pixel per unit.
    void draw_image(const Image& image, const Transform& transform, Filter filter = Filter::Bilinear);
    // Restricts drawing to a logical rectangle until `pop_clip`.
    void push_clip(const Rect& rect, const Transform& transform);
    void pop_clip();
    void draw_text(std::string_view text, const warpline_text::TextStyle& style, const Transform& transform,
                   float x, float baseline, std::optional<Rect> clip = std::nullopt);

private:
    void set_path(const Path& path, const Transform& transform);
    PixelSpan pixels_;
    cairo_surface_t* surface_{nullptr};
    cairo_t* cr_{nullptr};
};

// Fills an axis-aligned rectangle; an empty one draws nothing.
void fill_rect(Canvas& canvas, const Rect& r, Colour colour, const Transform& transform);

} // namespace warpline_core
