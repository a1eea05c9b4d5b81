#include "gorwick/artwork/draw.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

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

void rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
    constexpr double pi = 3.14159265358979;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -pi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, pi / 2);
    cairo_arc(cr, x + r, y + h - r, r, pi / 2, pi);
    cairo_arc(cr, x + r, y + r, r, pi, 3 * pi / 2);
    cairo_close_path(cr);
}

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

void use_font(cairo_t* cr) {
    cairo_set_font_face(cr, face);
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(cr, o);
    cairo_font_options_destroy(o);
}

double text_width(cairo_t* cr, std::string_view text, Font font) {
    use_font(cr);
    cairo_set_font_size(cr, font.size);
    const std::string s(text);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    std::size_t count = 0;
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;
    return e.x_advance + font.tracking * (count > 0 ? static_cast<double>(count - 1) : 0.0);
}

void text(cairo_t* cr, std::string_view text, double x, double baseline, Font font, Rgba colour,
          Align align) {
    const double w = text_width(cr, text, font);
    double pen = align == Align::Left ? x : align == Align::Centre ? x - w / 2 : x - w;
    set(cr, colour);
    if (font.tracking == 0) {
        const std::string s(text);
        cairo_move_to(cr, pen, baseline);
        cairo_show_text(cr, s.c_str());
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
        pen += e.x_advance + font.tracking;
        i = j;
    }
    cairo_new_path(cr);
}

} // namespace gorwick::artwork::draw
