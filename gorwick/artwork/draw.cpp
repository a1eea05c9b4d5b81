/*
 * Puts shapes, gradients, snapped lines and text onto a cairo context, with sizes given in logical
 * units. `device_scale` ties them to the pixel grid: line widths, line positions, legible text
 * sizes and pen positions are worked out in device pixels and divided back. Text relies on one
 * file-wide font face, which `load_font` fills and `use_font` applies to each context. The helpers
 * leave colour, line width and font settings changed on the context.
 */
#include "gorwick/artwork/draw.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <string>

namespace gorwick::artwork::draw {
namespace {
cairo_font_face_t* face = nullptr;
}

bool load_font(const char* path) {
    FT_Library library = nullptr;
    FT_Face ft = nullptr;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, path, 0, &ft) != 0) return false;
    // The generator is a short-lived program: the face lives until it exits.
    face = cairo_ft_font_face_create_for_ft_face(ft, 0);
    return cairo_font_face_status(face) == CAIRO_STATUS_SUCCESS;
}

void set(cairo_t* cr, Rgba c) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

// Leaves a closed path for the caller to fill or stroke. cairo joins the four corner arcs with
// straight sides, and the new sub-path stops a line being drawn from an earlier current point to
// the first arc.
void rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
    constexpr double pi = 3.14159265358979;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -pi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, pi / 2);
    cairo_arc(cr, x + r, y + h - r, r, pi / 2, pi);
    cairo_arc(cr, x + r, y + r, r, pi, 3 * pi / 2);
    cairo_close_path(cr);
}

// The caller owns the pattern and must destroy it. Beyond y0 and y1 the end colours carry on.
cairo_pattern_t* vertical(double y0, double y1, Rgba top, Rgba bottom) {
    cairo_pattern_t* p = cairo_pattern_create_linear(0, y0, 0, y1);
    cairo_pattern_add_color_stop_rgba(p, 0, top.r, top.g, top.b, top.a);
    cairo_pattern_add_color_stop_rgba(p, 1, bottom.r, bottom.g, bottom.b, bottom.a);
    return p;
}

void fill_vertical(cairo_t* cr, double y0, double y1, Rgba top, Rgba bottom) {
    cairo_pattern_t* p = vertical(y0, y1, top, bottom);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
}

// Measures a unit step along x after the transform, so rotation does not matter, but both axes are
// taken to have the same scale.
double device_scale(cairo_t* cr) {
    double x = 1, y = 0;
    cairo_user_to_device_distance(cr, &x, &y);
    return std::hypot(x, y);
}

void line_width(cairo_t* cr, double width) {
    cairo_set_line_width(cr, std::max(width, 1 / device_scale(cr)));
}

// At scale 2, a width of 0.6 is 1.2 pixels and becomes 1; a horizontal line at y 10.2 lies at
// pixel 20.4, moves to 20.5 and is drawn at 10.25 with width 0.5.
void rule(cairo_t* cr, double x0, double y0, double x1, double y1, double width) {
    const double s = device_scale(cr);
    const double px = std::max(std::round(width * s), 1.0);
    // An odd number of pixels is centred on a pixel's middle, an even one on a pixel edge.
    const auto centre = [&](double v) {
        return (std::fmod(px, 2) == 1 ? std::floor(v * s) + 0.5 : std::round(v * s)) / s;
    };
    const auto edge = [&](double v) { return std::round(v * s) / s; };
    // Only exactly equal y values count as horizontal. Anything else is drawn vertical at x0, and
    // x1 is ignored.
    if (y0 == y1) {
        y0 = y1 = centre(y0);
        x0 = edge(x0);
        x1 = edge(x1);
    } else {
        x0 = x1 = centre(x0);
        y0 = edge(y0);
        y1 = edge(y1);
    }
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_set_line_width(cr, px / s);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_stroke(cr);
}

void use_font(cairo_t* cr) {
    cairo_set_font_face(cr, face);
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_ON);
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(cr, o);
    cairo_font_options_destroy(o);
}

namespace {
// Below this many device pixels letters stop being letters, however well they are hinted.
constexpr double LEGIBLE_PX = 6;

// Leaves the font size set on the context, which `use_size` relies on. UTF-8 continuation bytes
// are not counted, so a three-byte minus sign is one character, and tracking is added between
// characters but not after the last.
double measure(cairo_t* cr, std::string_view text, double size, double tracking) {
    cairo_set_font_size(cr, size);
    const std::string s(text);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    std::size_t count = 0;
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;
    return e.x_advance + tracking * (count > 0 ? static_cast<double>(count - 1) : 0.0);
}

// Sets the size the text is drawn at and answers its width.
double use_size(cairo_t* cr, std::string_view text, const Font& font) {
    use_font(cr);
    // Size 5.2 at scale 1 is raised to 6. If that measured 70 units against a room of 62, the size
    // would drop to 6 * 62 / 70, about 5.3. It never goes below the requested size, so the text
    // can still be wider than its room.
    const double legible = std::max(font.size, LEGIBLE_PX / device_scale(cr));
    const double w = measure(cr, text, legible, font.tracking);
    if (legible == font.size || font.room <= 0 || w <= font.room) return w;
    return measure(cr, text, std::max(font.size, legible * font.room / w), font.tracking);
}
} // namespace

double text_width(cairo_t* cr, std::string_view text, Font font) {
    return use_size(cr, text, font);
}

void text(cairo_t* cr, std::string_view text, double x, double baseline, Font font, Rgba colour,
          Align align) {
    const double w = use_size(cr, text, font);
    const double s = device_scale(cr);
    const auto on_pixel = [s](double v) { return std::round(v * s) / s; };
    double pen = on_pixel(align == Align::Left ? x : align == Align::Centre ? x - w / 2 : x - w);
    baseline = on_pixel(baseline);
    set(cr, colour);
    if (font.tracking == 0) {
        const std::string s(text);
        cairo_move_to(cr, pen, baseline);
        cairo_show_text(cr, s.c_str());
        // Showing text leaves a current point behind; clearing it keeps the next shape from being
        // joined to the text.
        cairo_new_path(cr);
        return;
    }
    // Tracked text goes character by character (UTF-8 sequences kept whole).
    for (std::size_t i = 0; i < text.size();) {
        std::size_t j = i + 1;
        while (j < text.size() && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) ++j;
        const std::string ch(text.substr(i, j - i));
        cairo_text_extents_t e;
        cairo_text_extents(cr, ch.c_str(), &e);
        cairo_move_to(cr, pen, baseline);
        cairo_show_text(cr, ch.c_str());
        // Each step lands on a whole pixel: at scale 2, a pen at 10 with advance 4 and tracking
        // 1.3 goes to 15.5, not 15.3. The drawn width can therefore differ slightly from the
        // measured one.
        pen = on_pixel(pen + e.x_advance + font.tracking);
        i = j;
    }
    cairo_new_path(cr);
}

} // namespace gorwick::artwork::draw
