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

// Device pixels per unit of the picture being drawn: each picture is drawn anew for every zoom step, so
// small text and thin lines can be laid on that zoom's own pixels.
double device_scale(cairo_t* cr);
// A stroke width never thinner than one device pixel.
void line_width(cairo_t* cr, double width);
// A straight horizontal or vertical stroke of `width` units in the current colour, snapped to whole
// device pixels, so a hairline stays one sharp pixel instead of two faint ones.
void rule(cairo_t* cr, double x0, double y0, double x1, double y1, double width);

enum class Align { Left, Centre, Right };

struct Font {
    double size{7};
    double tracking{0}; // extra space after each character, in units
    double room{0};     // the widest the text may be, 0 for no limit; a text made legible at a small zoom
                        // step gives up size to keep to it
};

// Text in the Jost face, hinted at the device's pixel size with its baseline on a pixel row; `load_font`
// must succeed before any text is drawn.
bool load_font(const char* path);
void use_font(cairo_t* cr);
double text_width(cairo_t* cr, std::string_view text, Font font);
void text(cairo_t* cr, std::string_view text, double x, double baseline, Font font, Rgba colour,
          Align align = Align::Centre);

} // namespace gorwick::artwork::draw
