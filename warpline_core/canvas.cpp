/*
 * Draws paths, pictures and text into a caller's pixel buffer through cairo. Fills and strokes
 * replay the recorded path under the given transform and then set their own colour, so nothing
 * carries over from the previous drawing except the clip. Text bypasses cairo and writes to the
 * pixels directly, which is why it flushes the surface first and marks it dirty afterwards. Clips
 * sit on cairo's save and restore stack, so each push needs its pop.
 */
#include "warpline_core/canvas.h"

#include <cairo.h>

namespace warpline_core {
namespace {

cairo_matrix_t to_cairo(const Transform& t) {
    cairo_matrix_t m;
    // cairo takes the factors column by column, so ky comes before kx: x' = sx*x + kx*y + tx.
    cairo_matrix_init(&m, t.sx, t.ky, t.kx, t.sy, t.tx, t.ty);
    return m;
}

// A singular matrix would put the cairo context into a lasting error state and silence all later
// drawing. For example, sx 2, sy 3, kx 1, ky 6 gives 2*3 - 1*6 = 0.
bool invertible(const Transform& t) {
    const float det = t.sx * t.sy - t.kx * t.ky;
    return std::isfinite(det) && det != 0 && std::isfinite(t.tx) && std::isfinite(t.ty);
}

} // namespace

void Path::quad_to(float cx, float cy, float x, float y) {
    // A quadratic is the cubic whose controls lie two thirds of the way to the quadratic's control.
    const float x0 = ops_.empty() ? 0 : last_x_, y0 = ops_.empty() ? 0 : last_y_;
    // From (0, 0) with control (3, 3) to (6, 0), the cubic's controls are (2, 2) and (4, 2). An
    // empty path starts at the origin.
    ops_.push_back({Op::Cubic, x0 + (cx - x0) * 2 / 3, y0 + (cy - y0) * 2 / 3});
    ops_.push_back({Op::Cubic, x + (cx - x) * 2 / 3, y + (cy - y) * 2 / 3});
    ops_.push_back({Op::Cubic, x, y});
    last_x_ = x, last_y_ = y;
}

void Path::circle(float cx, float cy, float r) {
    ops_.push_back({Op::Circle, cx, cy});
    ops_.push_back({Op::Circle, r, 0});
}

Canvas::Canvas(PixelSpan pixels) : pixels_(pixels) {
    // cairo draws straight into the caller's memory, which must outlive the canvas.
    surface_ = cairo_image_surface_create_for_data(pixels.data, CAIRO_FORMAT_ARGB32, pixels.width,
                                                   pixels.height, pixels.stride);
    cr_ = cairo_create(surface_);
    cairo_set_miter_limit(cr_, 4);
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_GRAY);
}

Canvas::~Canvas() {
    cairo_destroy(cr_);
    // Finishing ends cairo's access to the caller's pixels.
    cairo_surface_finish(surface_);
    cairo_surface_destroy(surface_);
}

PixelSpan Canvas::pixels() {
    cairo_surface_flush(surface_);
    return pixels_;
}

void Canvas::touched() {
    cairo_surface_mark_dirty(surface_);
}

void Canvas::set_path(const Path& path, const Transform& transform) {
    cairo_new_path(cr_);
    const cairo_matrix_t m = to_cairo(transform);
    // Set before the points are added, since cairo transforms them as they arrive. It stays set
    // afterwards, so a stroke's width scales too: 2 units at scale 1.5 make 3 pixels.
    cairo_set_matrix(cr_, &m);
    const auto& ops = path.ops_;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const auto& e = ops[i];
        switch (e.op) {
        case Path::Op::Move:
            cairo_move_to(cr_, e.x, e.y);
            break;
        case Path::Op::Line:
            cairo_line_to(cr_, e.x, e.y);
            break;
        case Path::Op::Cubic:
            cairo_curve_to(cr_, e.x, e.y, ops[i + 1].x, ops[i + 1].y, ops[i + 2].x, ops[i + 2].y);
            // A cubic at index 4 uses entries 4, 5 and 6; together with the loop's own step this
            // moves on to 7.
            i += 2;
            break;
        case Path::Op::Close:
            cairo_close_path(cr_);
            break;
        case Path::Op::Circle:
            // Without a new sub-path, cairo would join the current point to the start of the arc
            // with a line.
            cairo_new_sub_path(cr_);
            cairo_arc(cr_, e.x, e.y, ops[i + 1].x, 0, 2 * 3.14159265358979);
            cairo_close_path(cr_);
            ++i;
            break;
        }
    }
}

void Canvas::fill(const Path& path, Colour c, const Transform& transform) {
    if (path.empty() || !invertible(transform)) return;
    set_path(path, transform);
    cairo_set_source_rgba(cr_, c.r, c.g, c.b, c.a);
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr_);
}

void Canvas::stroke(const Path& path, Colour c, const Pen& pen, const Transform& transform) {
    // The negated test rejects a NaN width as well as zero and negative ones.
    if (path.empty() || !invertible(transform) || !(pen.width > 0)) return;
    set_path(path, transform);
    cairo_set_source_rgba(cr_, c.r, c.g, c.b, c.a);
    cairo_set_line_width(cr_, pen.width);
    cairo_set_line_cap(cr_, pen.cap == LineCap::Round    ? CAIRO_LINE_CAP_ROUND
                            : pen.cap == LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                         : CAIRO_LINE_CAP_BUTT);
    // cairo's miter joins round differently at different canvas offsets, which would make a partial
    // redraw differ from a full one; at the gentle turns the widgets draw, round joins look the same.
    cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr_);
}

void Canvas::draw_image(const Image& image, const Transform& transform, Filter filter) {
    if (image.width == 0 || image.height == 0 || !invertible(transform)) return;
    // Wraps the image's bytes without copying. The const_cast only satisfies cairo's signature, as
    // the surface is used purely as a source.
    cairo_surface_t* source = cairo_image_surface_create_for_data(
        const_cast<std::uint8_t*>(image.bytes.data()), CAIRO_FORMAT_ARGB32, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(image.width) * 4);
    cairo_new_path(cr_);
    const cairo_matrix_t m = to_cairo(transform);
    cairo_set_matrix(cr_, &m);
    cairo_set_source_surface(cr_, source, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr_),
                             filter == Filter::Bilinear ? CAIRO_FILTER_BILINEAR : CAIRO_FILTER_NEAREST);
    cairo_rectangle(cr_, 0, 0, image.width, image.height);
    cairo_fill(cr_);
    // Makes the context let go of the image pattern before its surface is finished; otherwise it
    // would keep referring to bytes it doesn't own.
    cairo_set_source_rgba(cr_, 0, 0, 0, 0);
    cairo_surface_finish(source);
    cairo_surface_destroy(source);
}

void Canvas::push_clip(const Rect& rect, const Transform& transform) {
    // Saved before the transform is tested, so pop_clip has a state to restore on both paths.
    cairo_save(cr_);
    if (!invertible(transform)) {
        cairo_reset_clip(cr_);
        cairo_identity_matrix(cr_);
        cairo_new_path(cr_);
        // An empty clip: nothing is drawn through cairo until the matching pop.
        cairo_rectangle(cr_, 0, 0, 0, 0);
        cairo_clip(cr_);
        return;
    }
    cairo_new_path(cr_);
    const cairo_matrix_t m = to_cairo(transform);
    cairo_set_matrix(cr_, &m);
    // A negative size becomes zero and clips everything; cairo would otherwise extend the
    // rectangle the other way.
    cairo_rectangle(cr_, rect.x, rect.y, std::max(rect.w, 0.0f), std::max(rect.h, 0.0f));
    cairo_clip(cr_);
}

void Canvas::pop_clip() {
    cairo_restore(cr_);
}

void Canvas::draw_text(std::string_view text, const warpline_text::TextStyle& style,
                       const Transform& transform, float x, float baseline, std::optional<Rect> clip) {
    std::optional<warpline_text::ClipRect> c;
    if (clip) c = warpline_text::ClipRect{clip->x, clip->y, clip->w, clip->h};
    // Clips set with push_clip don't reach this call, which gets only the pixels; text is limited
    // by `clip` alone.
    warpline_text::shared_text().draw_clipped(pixels(), text, style, transform, x, baseline, c);
    touched();
}

void fill_rect(Canvas& canvas, const Rect& r, Colour colour, const Transform& transform) {
    // Also turns away NaN sizes, which a plain `<= 0` test would miss.
    if (!(r.w > 0 && r.h > 0)) return;
    Path p;
    p.move_to(r.x, r.y);
    p.line_to(r.x + r.w, r.y);
    p.line_to(r.x + r.w, r.y + r.h);
    p.line_to(r.x, r.y + r.h);
    p.close();
    canvas.fill(p, colour, transform);
}

} // namespace warpline_core
