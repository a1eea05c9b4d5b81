#pragma once

#include <cairo.h>
#include <string_view>

// Small drawing helpers for the artwork generator, all in logical faceplate units.
namespace gorwick::artwork::draw {

struct Rgba {
    double r, g, b, a;
};
constexpr Rgba rgb(int r, int g, int b, double a = 1) {
    return {r / 255.0, g / 255.0, b / 255.0, a};
}

void set(cairo_t* cr, Rgba c);
void rounded(cairo_t* cr, double x, double y, double w, double h, double r);
// A vertical gradient from `top` to `bottom` over [y0, y1].
cairo_pattern_t* vertical(double y0, double y1, Rgba top, Rgba bottom);
void fill_vertical(cairo_t* cr, double y0, double y1, Rgba top, Rgba bottom);

enum class Align { Left, Centre, Right };

struct Font {
    double size{7};
    double tracking{0}; // extra space after each character, in units
};

// Text in the Jost face; `load_font` must succeed before any text is drawn.
bool load_font(const char* path);
void use_font(cairo_t* cr);
double text_width(cairo_t* cr, std::string_view text, Font font);
void text(cairo_t* cr, std::string_view text, double x, double baseline, Font font, Rgba colour,
          Align align = Align::Centre);

} // namespace gorwick::artwork::draw
