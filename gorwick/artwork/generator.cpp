// Draws the instrument's faceplate, its effect pages and every skin frame with cairo, writes each picture
// as PNG files at the three pixel densities and a C++ file that compiles those files into the program.
//
//   gorwick-artwork-generator FONT.woff2 OUT_DIR OUT.cpp

#include "gorwick/artwork/draw.h"
#include "gorwick/faceplate.h"
#include "warpline_host_native/zoom.h"

#include <cairo.h>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace gorwick::artwork {
namespace {

using namespace draw;
using faceplate::ControlSpec;
using faceplate::SkinId;
using faceplate::SPECS;
using warpline_core::KindTag;
using warpline_core::Rect;

constexpr double PI = 3.14159265358979;
// One picture for every zoom step of the editor, so nothing is resampled on the way to the screen.
constexpr auto SCALES = warpline_host_native::zoom::ZOOM_STEPS;

// Panel colours.
constexpr Rgba PANEL_TOP = rgb(30, 31, 35);
constexpr Rgba PANEL_BOTTOM = rgb(20, 21, 24);
constexpr Rgba SECTION_TOP = rgb(39, 40, 45);
constexpr Rgba SECTION_BOTTOM = rgb(31, 32, 36);
constexpr Rgba PAGE_TOP = rgb(46, 48, 54);
constexpr Rgba PAGE_BOTTOM = rgb(38, 40, 45);
constexpr Rgba LABEL = rgb(206, 208, 214);
constexpr Rgba LEGEND = rgb(150, 153, 162);
constexpr Rgba MARK = rgb(112, 115, 124);
constexpr Rgba HEADER = rgb(255, 154, 46);
constexpr Rgba AMBER = rgb(255, 154, 46);

constexpr Font LABEL_FONT{7.0, 0.15};
constexpr Font LEGEND_FONT{6.1, 0.1};
constexpr Font HEADER_FONT{6.4, 1.3};

const ControlSpec& control(std::string_view name) {
    for (const ControlSpec& c : SPECS)
        if (c.name == name) return c;
    std::fprintf(stderr, "no control named %.*s\n", static_cast<int>(name.size()), name.data());
    std::exit(1);
}

std::uint32_t extent(float logical, float scale) {
    const double v = std::round(double{logical} * scale);
    return v < 1 ? 1 : static_cast<std::uint32_t>(v);
}

// ---------------------------------------------------------------------------------------------------------
// Faceplate furniture

struct Section {
    std::string_view title;
    double x0, y0, x1, y1;
};

constexpr double UPPER_TOP = 66, UPPER_BOTTOM = 254;
constexpr double LOWER_TOP = 260, LOWER_BOTTOM = 440;

constexpr Section SECTIONS[] = {
    {"OSCILLATORS", 8, UPPER_TOP, 298, UPPER_BOTTOM}, {"FILTER", 304, UPPER_TOP, 428, UPPER_BOTTOM},
    {"ENVELOPE", 434, UPPER_TOP, 538, UPPER_BOTTOM},  {"VIBRATO", 544, UPPER_TOP, 658, UPPER_BOTTOM},
    {"REPEAT", 664, UPPER_TOP, 744, UPPER_BOTTOM},    {"GLIDE", 750, UPPER_TOP, 834, UPPER_BOTTOM},
    {"VOICING", 8, LOWER_TOP, 334, LOWER_BOTTOM},     {"EFFECTS", 340, LOWER_TOP, 668, LOWER_BOTTOM},
    {"OUTPUT", 674, LOWER_TOP, 834, LOWER_BOTTOM},
};

void panel(cairo_t* cr) {
    cairo_rectangle(cr, 0, 0, faceplate::SIZE.w, faceplate::SIZE.h);
    fill_vertical(cr, 0, faceplate::SIZE.h, PANEL_TOP, PANEL_BOTTOM);
    // A faint brushed grain keeps the large dark areas from looking flat.
    std::uint32_t seed = 0x2545F491u;
    for (int i = 0; i < 900; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double y = (seed >> 8) % 4480 / 10.0;
        seed = seed * 1664525u + 1013904223u;
        const double x = (seed >> 8) % 8420 / 10.0;
        const double len = 20 + (seed >> 20) % 80;
        cairo_move_to(cr, x, y);
        cairo_line_to(cr, x + len, y);
        set(cr, (i & 1) ? rgb(255, 255, 255, 0.012) : rgb(0, 0, 0, 0.05));
        cairo_set_line_width(cr, 0.5);
        cairo_stroke(cr);
    }
    // Edge bevel of the whole plate.
    cairo_rectangle(cr, 0.5, 0.5, faceplate::SIZE.w - 1, faceplate::SIZE.h - 1);
    set(cr, rgb(255, 255, 255, 0.05));
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

void screw(cairo_t* cr, double x, double y) {
    cairo_arc(cr, x, y + 0.4, 3.3, 0, 2 * PI);
    set(cr, rgb(0, 0, 0, 0.5));
    cairo_fill(cr);
    cairo_arc(cr, x, y, 3, 0, 2 * PI);
    cairo_pattern_t* p = cairo_pattern_create_radial(x - 1, y - 1.2, 0.3, x, y, 3);
    cairo_pattern_add_color_stop_rgb(p, 0, 0.55, 0.56, 0.59);
    cairo_pattern_add_color_stop_rgb(p, 1, 0.22, 0.23, 0.25);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    cairo_move_to(cr, x - 1.9, y + 0.9);
    cairo_line_to(cr, x + 1.9, y - 0.9);
    set(cr, rgb(12, 12, 14, 0.85));
    cairo_set_line_width(cr, 0.8);
    cairo_stroke(cr);
}

void section(cairo_t* cr, const Section& s) {
    const double w = s.x1 - s.x0, h = s.y1 - s.y0;
    // Drop shadow, body, top highlight.
    rounded(cr, s.x0, s.y0 + 1, w, h, 5);
    set(cr, rgb(0, 0, 0, 0.45));
    cairo_fill(cr);
    rounded(cr, s.x0, s.y0, w, h, 5);
    fill_vertical(cr, s.y0, s.y1, SECTION_TOP, SECTION_BOTTOM);
    rounded(cr, s.x0 + 0.5, s.y0 + 0.5, w - 1, h - 1, 4.5);
    cairo_pattern_t* edge = vertical(s.y0, s.y1, rgb(255, 255, 255, 0.09), rgb(255, 255, 255, 0.015));
    cairo_set_source(cr, edge);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_pattern_destroy(edge);
    // Title and its rule.
    const double base = s.y0 + 12.5;
    text(cr, s.title, s.x0 + 9, base, HEADER_FONT, HEADER, Align::Left);
    // The effect tabs take the place of the rule.
    if (s.title == "EFFECTS") return;
    const double tw = text_width(cr, s.title, HEADER_FONT);
    set(cr, rgb(255, 255, 255, 0.07));
    rule(cr, s.x0 + 9 + tw + 6, base - 2.2, s.x1 - 9, base - 2.2, 0.6);
}

void well(cairo_t* cr, const Rect& r, double grow, double radius) {
    rounded(cr, r.x - grow, r.y - grow, r.w + 2 * grow, r.h + 2 * grow, radius);
    set(cr, rgb(8, 8, 9));
    cairo_fill_preserve(cr);
    set(cr, rgb(255, 255, 255, 0.06));
    cairo_set_line_width(cr, 0.6);
    cairo_stroke(cr);
}

// A raised push button printed on the plate; the editor lays its hover and press tint on top.
void plate_button(cairo_t* cr, const Rect& r, std::string_view label, double size = 6.2) {
    // The corner radius of the editor's hover and press tint, so the tint fits the button.
    const double radius = 0.2 * std::min(r.w, r.h);
    rounded(cr, r.x, r.y + 0.8, r.w, r.h, radius);
    set(cr, rgb(0, 0, 0, 0.5));
    cairo_fill(cr);
    rounded(cr, r.x, r.y, r.w, r.h, radius);
    fill_vertical(cr, r.y, r.y + r.h, rgb(62, 64, 71), rgb(40, 41, 46));
    rounded(cr, r.x + 0.4, r.y + 0.4, r.w - 0.8, r.h - 0.8, radius - 0.4);
    set(cr, rgb(255, 255, 255, 0.08));
    cairo_set_line_width(cr, 0.6);
    cairo_stroke(cr);
    text(cr, label, r.cx(), r.cy() + size * 0.36, {size, 0.2}, LABEL);
}

// An undo or redo button: a plate button with a turning arrow, mirrored for redo.
void history_button(cairo_t* cr, const Rect& r, bool redo) {
    plate_button(cr, r, "");
    const double radius = 3.4;
    cairo_save(cr);
    cairo_translate(cr, r.cx(), r.cy() + 1.2);
    if (redo) cairo_scale(cr, -1, 1);
    // Over the top from the right to the left, where the head points down.
    cairo_arc_negative(cr, 0, 0, radius, 0.2 * PI, PI);
    cairo_move_to(cr, -radius - 2.3, -1.4);
    cairo_line_to(cr, -radius, 1.1);
    cairo_line_to(cr, -radius + 2.3, -1.4);
    cairo_restore(cr);
    set(cr, LABEL);
    cairo_set_line_width(cr, 1.1);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
}

// Control names and scales ------------------------------------------------------------------------------

void label_under(cairo_t* cr, const ControlSpec& c, std::string_view label, double gap = 9.5) {
    text(cr, label, c.rect.cx(), c.rect.y + c.rect.h + gap, LABEL_FONT, LABEL);
}

// Marks around a knob: eleven ticks over its 290 degree sweep, the ends and centre longer.
void knob_scale(cairo_t* cr, const ControlSpec& c) {
    const double cx = c.rect.cx(), cy = c.rect.cy();
    for (int i = 0; i <= 10; ++i) {
        const double deg = -145 + 29.0 * i;
        const double a = (deg - 90) * PI / 180;
        const bool major = i == 0 || i == 5 || i == 10;
        const double r0 = 12.3, r1 = major ? 14.4 : 13.6;
        cairo_move_to(cr, cx + r0 * std::cos(a), cy + r0 * std::sin(a));
        cairo_line_to(cr, cx + r1 * std::cos(a), cy + r1 * std::sin(a));
        set(cr, major ? LEGEND : MARK);
        line_width(cr, major ? 0.8 : 0.6);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_stroke(cr);
    }
}

// The fader geometry of the widgets: cap height, travel and the centre of the cap at value v.
struct Travel {
    double top, span;
    static Travel of(const Rect& r) {
        const double ch = std::min(0.6 * r.w, 0.25 * r.h);
        return {r.y + ch / 2, std::max(r.h - ch, 1.0)};
    }
    double at(double v) const { return top + (1 - v) * span; }
};

void fader_scale(cairo_t* cr, const ControlSpec& c, int marks) {
    const Travel t = Travel::of(c.rect);
    for (int i = 0; i < marks; ++i) {
        const double y = t.at(double(i) / (marks - 1));
        const bool major = i == 0 || i == marks - 1 || (marks == 11 && i == 5);
        const double len = major ? 4.2 : 3.0;
        set(cr, major ? LEGEND : MARK);
        rule(cr, c.rect.x + 0.6, y, c.rect.x + 0.6 + len, y, 0.6);
        rule(cr, c.rect.x + c.rect.w - 0.6 - len, y, c.rect.x + c.rect.w - 0.6, y, 0.6);
    }
}

// Selector positions: a bar each side of the slot at every position and, beside it, the position's name.
void selector_scale(cairo_t* cr, const ControlSpec& c, std::span<const std::string_view> names, Align side,
                    double room = 0, int every = 1) {
    const Travel t = Travel::of(c.rect);
    const std::size_t n = names.size();
    for (std::size_t i = 0; i < n; ++i) {
        const double y = t.at(n > 1 ? double(i) / double(n - 1) : 0);
        const bool named = i % every == 0 || i + 1 == n;
        set(cr, named ? LEGEND : MARK);
        rule(cr, c.rect.x - (side == Align::Right ? 1.5 : 0) + 0.5, y, c.rect.x + 4.5, y, 0.7);
        rule(cr, c.rect.x + c.rect.w - 4.5, y, c.rect.x + c.rect.w + (side == Align::Left ? 1.5 : 0) - 0.5, y,
             0.7);
        if (!named) continue;
        const double x = side == Align::Left ? c.rect.x + c.rect.w + 3 : c.rect.x - 3;
        text(cr, names[i], x, y + 1.9, {LEGEND_FONT.size, LEGEND_FONT.tracking, room}, LEGEND, side);
    }
}

// Names beside a lever switch for its down, (middle,) and up positions.
void toggle_legend(cairo_t* cr, const ControlSpec& c, std::initializer_list<std::string_view> names,
                   Align side = Align::Left) {
    const std::size_t n = names.size();
    std::size_t i = 0;
    for (std::string_view name : names) {
        const double frac = n > 1 ? double(i) / double(n - 1) : 0;
        const double y = c.rect.y + c.rect.h - 6.5 - frac * (c.rect.h - 13);
        const double x = side == Align::Left ? c.rect.x + c.rect.w + 1.5 : c.rect.x - 1.5;
        text(cr, name, x, y + 1.9, LEGEND_FONT, LEGEND, side);
        ++i;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Effect pages: drawn into the page group's region only.

void page_backing(cairo_t* cr) {
    // One unit beyond the region, so the pixels its edges only partly cover are still opaque.
    const Rect r = faceplate::FX_REGION;
    cairo_rectangle(cr, r.x - 1, r.y - 1, r.w + 2, r.h + 2);
    fill_vertical(cr, r.y, r.y + r.h, PAGE_TOP, PAGE_BOTTOM);
    cairo_rectangle(cr, r.x + 0.5, r.y + 0.5, r.w - 1, r.h - 1);
    set(cr, rgb(255, 255, 255, 0.07));
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

struct Named {
    std::string_view control, label;
};

void page_contents(cairo_t* cr, int page) {
    static constexpr Named CHORUS[] = {{"chorus_on", "On"},         {"chorus_mode", "Mode"},
                                       {"chorus_rate", "Rate"},     {"chorus_depth", "Depth"},
                                       {"chorus_drift", "Drift"},   {"chorus_hiss", "Hiss"},
                                       {"chorus_ripple", "Ripple"}, {"chorus_mix", "Mix"}};
    static constexpr Named DELAY[] = {{"delay_on", "On"},
                                      {"delay_sync", "Sync"},
                                      {"delay_time", "Time"},
                                      {"delay_ping_pong", "Ping-Pong"},
                                      {"delay_feedback", "Feedback"},
                                      {"delay_colour", "Colour"},
                                      {"delay_mix", "Mix"}};
    static constexpr Named REVERB[] = {{"reverb_on", "On"},           {"reverb_size", "Size"},
                                       {"reverb_decay", "Decay"},     {"reverb_damp", "Damp"},
                                       {"reverb_low_cut", "Low Cut"}, {"reverb_mix", "Mix"}};
    std::span<const Named> items = page == 0   ? std::span<const Named>(CHORUS)
                                   : page == 1 ? std::span<const Named>(DELAY)
                                               : std::span<const Named>(REVERB);
    page_backing(cr);
    for (const Named& n : items) {
        const ControlSpec& c = control(n.control);
        if (c.kind == KindTag::Knob) knob_scale(cr, c);
        label_under(cr, c, n.label, c.kind == KindTag::Knob ? 9.5 : 8.5);
    }
    if (page == 0) toggle_legend(cr, control("chorus_mode"), {"I", "II"});
    if (page == 1) {
        toggle_legend(cr, control("delay_sync"), {"Free", "Beat"});
    }
}

// ---------------------------------------------------------------------------------------------------------
// The faceplate

void logo(cairo_t* cr) {
    const double x = 16, base = 33;
    const Font big{21, 0.2};
    text(cr, "Poly", x, base, big, AMBER, Align::Left);
    const double w = text_width(cr, "Poly", big) + 0.2;
    text(cr, "Gorwick", x + w, base, big, rgb(236, 236, 238), Align::Left);
    text(cr, "TANDRY LABS", x + 1, base + 14, {6.2, 1.9}, LEGEND, Align::Left);
}

void scope_screen(cairo_t* cr) {
    const Rect r = control("output").rect;
    rounded(cr, r.x - 3, r.y - 3, r.w + 6, r.h + 6, 4);
    fill_vertical(cr, r.y - 3, r.y + r.h + 3, rgb(10, 10, 11), rgb(24, 25, 28));
    rounded(cr, r.x - 2.5, r.y - 2.5, r.w + 5, r.h + 5, 3.5);
    set(cr, rgb(255, 255, 255, 0.07));
    cairo_set_line_width(cr, 0.6);
    cairo_stroke(cr);
    rounded(cr, r.x, r.y, r.w, r.h, 2);
    cairo_pattern_t* glass = vertical(r.y, r.y + r.h, rgb(160, 155, 143), rgb(131, 126, 115));
    cairo_set_source(cr, glass);
    cairo_fill(cr);
    cairo_pattern_destroy(glass);
    // Graticule.
    set(cr, rgb(60, 50, 40, 0.18));
    for (int i = 1; i < 12; ++i) {
        const double x = r.x + r.w * i / 12;
        rule(cr, x, r.y + 1, x, r.y + r.h - 1, 0.5);
    }
    for (int i = 1; i < 4; ++i) {
        const double y = r.y + r.h * i / 4;
        rule(cr, r.x + 1, y, r.x + r.w - 1, y, 0.5);
    }
    // Inner shadow at the top edge of the glass.
    rounded(cr, r.x, r.y, r.w, r.h, 2);
    cairo_pattern_t* shade = vertical(r.y, r.y + 6, rgb(0, 0, 0, 0.22), rgb(0, 0, 0, 0));
    cairo_set_source(cr, shade);
    cairo_fill(cr);
    cairo_pattern_destroy(shade);
}

void meter_scale(cairo_t* cr, const ControlSpec& c, std::initializer_list<int> dbs, Align side) {
    constexpr double floor_db = -48, top_db = 6;
    for (int db : dbs) {
        const double y = c.rect.y + c.rect.h * (1 - (db - floor_db) / (top_db - floor_db));
        const double x = side == Align::Right ? c.rect.x - 2.5 : c.rect.x + c.rect.w + 2.5;
        char buf[8];
        std::snprintf(buf, sizeof buf, db > 0 ? "+%d" : db < 0 ? "\xe2\x88\x92%d" : "%d", db < 0 ? -db : db);
        text(cr, buf, x, y + 1.9, {5.2, 0}, LEGEND, side);
    }
}

void draw_faceplate(cairo_t* cr) {
    panel(cr);
    for (double sx : {7.0, 835.0})
        for (double sy : {7.0, 441.0}) screw(cr, sx, sy);
    logo(cr);
    for (const Section& s : SECTIONS) section(cr, s);

    // Header strip.
    {
        const Rect p = control("program").rect;
        rounded(cr, p.x - 1.5, p.y - 1.5, p.w + 3, p.h + 3, 3.5);
        set(cr, rgb(0, 0, 0, 0.55));
        cairo_fill(cr);
        plate_button(cr, control("save").rect, "Save", 6);
        plate_button(cr, control("saveas").rect, "Save As", 6);
        history_button(cr, control("undo").rect, false);
        history_button(cr, control("redo").rect, true);
        scope_screen(cr);
        // Between the scope's frame and the faceplate's edge.
        text(cr, "POLYPHONIC", 801, 29, {5.2, 1.5, 62}, LEGEND);
        text(cr, "SYNTHESIZER", 801, 38, {5.2, 1.5, 62}, LEGEND);
    }

    // Oscillators.
    selector_scale(cr, control("scale"), labels::SCALE, Align::Right);
    // The Wave and Select legends share the space between the two selectors.
    const double between = control("select").rect.x - (control("wave").rect.x + control("wave").rect.w) - 8;
    selector_scale(cr, control("wave"), labels::WAVE, Align::Left, between / 2);
    static constexpr std::string_view SELECT[] = {"Duet",     "Ring Lo",  "Ring Hi",
                                                  "Ring Fix", "P. Noise", "W. Noise"};
    selector_scale(cr, control("select"), SELECT, Align::Right, between / 2);
    text(cr, "Scale", control("scale").rect.cx(), 236, LABEL_FONT, LABEL);
    text(cr, "Wave", control("wave").rect.cx(), 236, LABEL_FONT, LABEL);
    text(cr, "Select", control("select").rect.cx(), 236, LABEL_FONT, LABEL);
    fader_scale(cr, control("balance"), 11);
    fader_scale(cr, control("vco2"), 13);
    label_under(cr, control("balance"), "Balance");
    label_under(cr, control("vco2"), "VCO 2");
    label_under(cr, control("effect"), "Effect");
    knob_scale(cr, control("fine"));
    label_under(cr, control("fine"), "Fine", 13);
    label_under(cr, control("tuning"), "Tuning");
    toggle_legend(cr, control("tuning"), {"Free", "Just", "Equal"});

    // Filter: the cutoff marks are numbered between the two faders.
    fader_scale(cr, control("high_pass"), 11);
    fader_scale(cr, control("low_pass"), 11);
    {
        const Travel t = Travel::of(control("high_pass").rect);
        const double mid =
            (control("high_pass").rect.x + control("high_pass").rect.w + control("low_pass").rect.x) / 2;
        for (int i = 0; i <= 10; i += 2) {
            const std::string n = std::to_string(i);
            text(cr, n, mid, t.at(i / 10.0) + 1.8, {5, 0}, LEGEND);
        }
    }
    label_under(cr, control("high_pass"), "High Pass");
    label_under(cr, control("low_pass"), "Low Pass");
    label_under(cr, control("stop"), "Stop");
    label_under(cr, control("fix"), "Fix");
    knob_scale(cr, control("reso"));
    knob_scale(cr, control("env"));
    label_under(cr, control("reso"), "Reso", 13);
    label_under(cr, control("env"), "Env", 13);

    // Envelope.
    fader_scale(cr, control("attack"), 11);
    fader_scale(cr, control("decay"), 11);
    label_under(cr, control("attack"), "Attack");
    label_under(cr, control("decay"), "Decay");
    label_under(cr, control("sustain"), "Sustain");
    label_under(cr, control("long"), "Long");

    // Vibrato.
    fader_scale(cr, control("vibrato_speed"), 11);
    fader_scale(cr, control("vibrato_depth"), 11);
    label_under(cr, control("vibrato_speed"), "Speed");
    label_under(cr, control("vibrato_depth"), "Depth");
    label_under(cr, control("vibrato"), "Vibrato");
    label_under(cr, control("delay"), "Delay");
    label_under(cr, control("cutoff"), "Cutoff");

    // Repeat.
    fader_scale(cr, control("repeat_speed"), 11);
    label_under(cr, control("repeat_speed"), "Speed");
    label_under(cr, control("repeat"), "Repeat");
    {
        const ControlSpec& s = control("sync");
        rounded(cr, s.rect.x - 1.5, s.rect.y - 1.5, s.rect.w + 3, s.rect.h + 3, 3);
        set(cr, rgb(0, 0, 0, 0.35));
        cairo_fill(cr);
        text(cr, "Sync", s.rect.cx(), 246, LABEL_FONT, LABEL);
    }

    // Glide.
    fader_scale(cr, control("glide_time"), 11);
    label_under(cr, control("glide_time"), "Time");
    label_under(cr, control("portamento"), "Porta");
    label_under(cr, control("bender"), "Bender");

    // Voicing.
    {
        static constexpr std::string_view WIDTH[] = {"1", "", "", "4",  "", "", "", "8",
                                                     "",  "", "", "12", "", "", "", "16"};
        const ControlSpec& w = control("width");
        const Travel t = Travel::of(w.rect);
        for (std::size_t i = 0; i < 16; ++i) {
            const double y = t.at(i / 15.0);
            const bool named = !WIDTH[i].empty();
            set(cr, named ? LEGEND : MARK);
            rule(cr, w.rect.x + 0.5, y, w.rect.x + (named ? 4.5 : 3.2), y, 0.6);
            rule(cr, w.rect.x + w.rect.w - (named ? 4.5 : 3.2), y, w.rect.x + w.rect.w - 0.5, y, 0.6);
            if (named) text(cr, WIDTH[i], w.rect.x + w.rect.w + 3, y + 1.9, LEGEND_FONT, LEGEND, Align::Left);
        }
        text(cr, "Width", w.rect.cx(), 284.5, LABEL_FONT, LABEL);
    }
    selector_scale(cr, control("dist"), labels::DIST, Align::Left);
    text(cr, "Dist", control("dist").rect.cx(), 284.5, LABEL_FONT, LABEL);
    label_under(cr, control("mode"), "Mode");
    toggle_legend(cr, control("mode"), {"Poly", "Solo"});
    label_under(cr, control("legato"), "Legato");
    for (std::string_view k : {"detune", "spread", "phase"}) knob_scale(cr, control(k));
    label_under(cr, control("detune"), "Detune", 12.5);
    label_under(cr, control("spread"), "Spread", 12.5);
    label_under(cr, control("phase"), "Phase", 12.5);
    {
        const Rect m = control("matrix").rect;
        rounded(cr, m.x - 1.2, m.y - 1.2, m.w + 2.4, m.h + 2.4, 4);
        set(cr, rgb(0, 0, 0, 0.4));
        cairo_fill(cr);
    }
    plate_button(cr, control("rand").rect, "Rand");
    plate_button(cr, control("reset").rect, "Init");

    // Effects: input trim and meter, and the first page beneath the page crop.
    knob_scale(cr, control("trim"));
    label_under(cr, control("trim"), "Trim");
    well(cr, control("fx_in").rect, 1.5, 2);
    text(cr, "FX In", control("fx_in").rect.cx(), 418.5, LABEL_FONT, LABEL);
    page_contents(cr, 0);

    // Output.
    knob_scale(cr, control("gain"));
    label_under(cr, control("gain"), "Gain");
    label_under(cr, control("limit"), "Limit");
    plate_button(cr, control("headroom").rect,
                 "\xe2\x88\x92"
                 "3 dB");
    label_under(cr, control("headroom"), "Headroom", 8.5);
    well(cr, control("level").rect, 1.5, 2);
    meter_scale(cr, control("level"), {6, 0, -6, -12, -18, -24, -36, -48}, Align::Right);
    text(cr, "Level", control("level").rect.cx(), 418.5, LABEL_FONT, LABEL);
}

void draw_page(cairo_t* cr, int page) {
    const Rect r = faceplate::FX_REGION;
    cairo_rectangle(cr, r.x - 1, r.y - 1, r.w + 2, r.h + 2);
    cairo_clip(cr);
    page_contents(cr, page);
}

// ---------------------------------------------------------------------------------------------------------
// Skins

// Knob frame 0: the pointer, turned by the widget. Frames 1 to 51: the body with its seven ridges turned by
// one 51st of a ridge period each, under light that stays put.
// The pointer keeps two device pixels of white in a dark edge at every zoom, so it reads when it is small.
void knob_pointer(cairo_t* cr) {
    const double px = 1 / device_scale(cr);
    cairo_move_to(cr, 14.5, 14.5 - 2.6);
    cairo_line_to(cr, 14.5, 14.5 - 9.2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    set(cr, rgb(0, 0, 0, 0.55));
    cairo_set_line_width(cr, std::max(2.3, 4 * px));
    cairo_stroke_preserve(cr);
    set(cr, rgb(246, 246, 246));
    cairo_set_line_width(cr, std::max(1.4, 2 * px));
    cairo_stroke(cr);
}

void knob_body(cairo_t* cr, double turn_deg) {
    const double c = 14.5;
    // Shadow on the plate.
    cairo_pattern_t* sh = cairo_pattern_create_radial(c, c + 1.2, 8, c, c + 1.2, 13.2);
    cairo_pattern_add_color_stop_rgba(sh, 0, 0, 0, 0, 0.7);
    cairo_pattern_add_color_stop_rgba(sh, 1, 0, 0, 0, 0);
    cairo_set_source(cr, sh);
    cairo_arc(cr, c, c + 1.2, 13.2, 0, 2 * PI);
    cairo_fill(cr);
    cairo_pattern_destroy(sh);
    // Skirt with seven rounded lobes.
    const double turn = turn_deg * PI / 180;
    for (int i = 0; i <= 360; ++i) {
        const double a = i * PI / 180;
        const double r = 10.7 + 0.55 * std::cos(7 * (a - turn));
        const double x = c + r * std::sin(a), y = c - r * std::cos(a);
        if (i == 0)
            cairo_move_to(cr, x, y);
        else
            cairo_line_to(cr, x, y);
    }
    cairo_close_path(cr);
    cairo_pattern_t* skirt = vertical(c - 11, c + 11, rgb(74, 76, 84), rgb(22, 23, 26));
    cairo_set_source(cr, skirt);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(skirt);
    set(cr, rgb(0, 0, 0, 0.75));
    cairo_set_line_width(cr, 0.5);
    cairo_stroke(cr);
    // Grip grooves on the lobes' valleys.
    for (int k = 0; k < 7; ++k) {
        const double a = turn + (k + 0.5) * 2 * PI / 7;
        cairo_move_to(cr, c + 8.3 * std::sin(a), c - 8.3 * std::cos(a));
        cairo_line_to(cr, c + 10.2 * std::sin(a), c - 10.2 * std::cos(a));
    }
    set(cr, rgb(0, 0, 0, 0.5));
    cairo_set_line_width(cr, 0.8);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_stroke(cr);
    // Top face.
    cairo_arc(cr, c, c, 7.9, 0, 2 * PI);
    cairo_pattern_t* top = cairo_pattern_create_linear(c - 6, c - 7, c + 5, c + 7);
    cairo_pattern_add_color_stop_rgb(top, 0, 0.30, 0.31, 0.34);
    cairo_pattern_add_color_stop_rgb(top, 1, 0.12, 0.125, 0.14);
    cairo_set_source(cr, top);
    cairo_fill(cr);
    cairo_pattern_destroy(top);
    cairo_arc(cr, c, c, 7.6, 0, 2 * PI);
    cairo_pattern_t* rim = cairo_pattern_create_linear(c, c - 8, c, c + 8);
    cairo_pattern_add_color_stop_rgba(rim, 0, 1, 1, 1, 0.28);
    cairo_pattern_add_color_stop_rgba(rim, 0.5, 1, 1, 1, 0.04);
    cairo_pattern_add_color_stop_rgba(rim, 1, 0, 0, 0, 0.4);
    cairo_set_source(cr, rim);
    cairo_set_line_width(cr, 0.6);
    cairo_stroke(cr);
    cairo_pattern_destroy(rim);
    // Soft sheen.
    cairo_pattern_t* sheen = cairo_pattern_create_radial(c - 2.6, c - 3.4, 0.2, c - 2.6, c - 3.4, 6);
    cairo_pattern_add_color_stop_rgba(sheen, 0, 1, 1, 1, 0.12);
    cairo_pattern_add_color_stop_rgba(sheen, 1, 1, 1, 1, 0);
    cairo_set_source(cr, sheen);
    cairo_arc(cr, c, c, 7.6, 0, 2 * PI);
    cairo_fill(cr);
    cairo_pattern_destroy(sheen);
}

void slot(cairo_t* cr, const Rect& r, bool lit) {
    const Travel t = Travel::of(r);
    const double x = r.w / 2 - 1.6, y0 = t.top - 1.2, h = t.span + 2.4;
    if (!lit) {
        rounded(cr, x - 0.5, y0 - 0.5, 4.2, h + 1, 1.8);
        set(cr, rgb(255, 255, 255, 0.07));
        cairo_fill(cr);
        rounded(cr, x, y0, 3.2, h, 1.6);
        set(cr, rgb(4, 4, 5));
        cairo_fill(cr);
        return;
    }
    rounded(cr, x - 0.6, y0, 4.4, h, 2);
    set(cr, rgb(255, 154, 46, 0.18));
    cairo_fill(cr);
    rounded(cr, x + 0.7, y0 + 0.3, 1.8, h - 0.6, 0.9);
    fill_vertical(cr, y0, y0 + h, rgb(255, 178, 90), rgb(232, 124, 26));
}

void fader_cap(cairo_t* cr, double w, bool selector) {
    rounded(cr, 0.5, 0.4, w - 1, 7.2, 1.6);
    if (selector)
        fill_vertical(cr, 0.4, 7.6, rgb(92, 95, 103), rgb(44, 45, 50));
    else
        fill_vertical(cr, 0.4, 7.6, rgb(232, 233, 236), rgb(128, 131, 138));
    rounded(cr, 0.5, 0.4, w - 1, 7.2, 1.6);
    set(cr, rgb(0, 0, 0, 0.6));
    cairo_set_line_width(cr, 0.5);
    cairo_stroke(cr);
    cairo_rectangle(cr, 1.5, 3.45, w - 3, 1.1);
    set(cr, selector ? AMBER : rgb(24, 25, 28));
    cairo_fill(cr);
    cairo_move_to(cr, 1.6, 1.0);
    cairo_line_to(cr, w - 1.6, 1.0);
    set(cr, rgb(255, 255, 255, selector ? 0.18 : 0.6));
    cairo_set_line_width(cr, 0.5);
    cairo_stroke(cr);
}

// Lever switch frames: the lever's head at fraction `up` of the way from bottom (0) to top (1), or, for
// the middle of a three-way switch, seen end-on.
void lever(cairo_t* cr, double up, bool end_on) {
    const double cx = 8.5, cy = 17.5;
    rounded(cr, 2, 1, 13, 33, 3);
    fill_vertical(cr, 1, 34, rgb(14, 15, 17), rgb(30, 31, 35));
    rounded(cr, 2.3, 1.3, 12.4, 32.4, 2.8);
    set(cr, rgb(255, 255, 255, 0.06));
    cairo_set_line_width(cr, 0.5);
    cairo_stroke(cr);
    // Bushing.
    cairo_arc(cr, cx, cy, 4.4, 0, 2 * PI);
    cairo_pattern_t* b = cairo_pattern_create_linear(cx, cy - 4.4, cx, cy + 4.4);
    cairo_pattern_add_color_stop_rgb(b, 0, 0.62, 0.63, 0.66);
    cairo_pattern_add_color_stop_rgb(b, 1, 0.2, 0.21, 0.23);
    cairo_set_source(cr, b);
    cairo_fill(cr);
    cairo_pattern_destroy(b);
    cairo_arc(cr, cx, cy, 2.7, 0, 2 * PI);
    set(cr, rgb(10, 10, 11));
    cairo_fill(cr);
    if (end_on) {
        cairo_arc(cr, cx, cy, 3.6, 0, 2 * PI);
        cairo_pattern_t* h = cairo_pattern_create_radial(cx - 1.2, cy - 1.4, 0.3, cx, cy, 3.6);
        cairo_pattern_add_color_stop_rgb(h, 0, 0.97, 0.97, 0.98);
        cairo_pattern_add_color_stop_rgb(h, 1, 0.5, 0.51, 0.54);
        cairo_set_source(cr, h);
        cairo_fill(cr);
        cairo_pattern_destroy(h);
        return;
    }
    const double dir = up > 0.5 ? -1 : 1;
    const double hy = cy + dir * 10.2;
    // Shaft, wider towards the head.
    cairo_move_to(cr, cx - 1.2, cy);
    cairo_line_to(cr, cx - 1.9, hy);
    cairo_line_to(cr, cx + 1.9, hy);
    cairo_line_to(cr, cx + 1.2, cy);
    cairo_close_path(cr);
    cairo_pattern_t* s = cairo_pattern_create_linear(cx - 2, 0, cx + 2, 0);
    cairo_pattern_add_color_stop_rgb(s, 0, 0.45, 0.46, 0.49);
    cairo_pattern_add_color_stop_rgb(s, 0.4, 0.93, 0.93, 0.95);
    cairo_pattern_add_color_stop_rgb(s, 1, 0.36, 0.37, 0.4);
    cairo_set_source(cr, s);
    cairo_fill(cr);
    cairo_pattern_destroy(s);
    // Head.
    cairo_save(cr);
    cairo_translate(cr, cx, hy);
    cairo_scale(cr, 1, 0.85);
    cairo_arc(cr, 0, 0, 3.5, 0, 2 * PI);
    cairo_restore(cr);
    cairo_pattern_t* h = cairo_pattern_create_radial(cx - 1.1, hy - 1.2, 0.3, cx, hy, 3.6);
    cairo_pattern_add_color_stop_rgb(h, 0, 0.98, 0.98, 0.99);
    cairo_pattern_add_color_stop_rgb(h, 1, 0.52, 0.53, 0.56);
    cairo_set_source(cr, h);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(h);
    set(cr, rgb(0, 0, 0, 0.5));
    cairo_set_line_width(cr, 0.4);
    cairo_stroke(cr);
}

void lamp(cairo_t* cr, double x, double y, double r, bool lit) {
    if (lit) {
        cairo_pattern_t* glow = cairo_pattern_create_radial(x, y, 0, x, y, r * 2.4);
        cairo_pattern_add_color_stop_rgba(glow, 0, 1, 0.6, 0.18, 0.55);
        cairo_pattern_add_color_stop_rgba(glow, 1, 1, 0.6, 0.18, 0);
        cairo_set_source(cr, glow);
        cairo_arc(cr, x, y, r * 2.4, 0, 2 * PI);
        cairo_fill(cr);
        cairo_pattern_destroy(glow);
    }
    cairo_arc(cr, x, y, r, 0, 2 * PI);
    cairo_pattern_t* lens = cairo_pattern_create_radial(x - r * 0.3, y - r * 0.35, 0, x, y, r);
    if (lit) {
        cairo_pattern_add_color_stop_rgb(lens, 0, 1, 0.9, 0.7);
        cairo_pattern_add_color_stop_rgb(lens, 1, 0.95, 0.5, 0.1);
    } else {
        cairo_pattern_add_color_stop_rgb(lens, 0, 0.34, 0.27, 0.2);
        cairo_pattern_add_color_stop_rgb(lens, 1, 0.16, 0.13, 0.11);
    }
    cairo_set_source(cr, lens);
    cairo_fill(cr);
    cairo_pattern_destroy(lens);
}

void push_button(cairo_t* cr, bool lit) {
    const double c = 6.5;
    cairo_arc(cr, c, c, 6.2, 0, 2 * PI);
    fill_vertical(cr, 0.3, 12.7, rgb(12, 12, 13), rgb(60, 62, 68));
    cairo_arc(cr, c, c, 5.0, 0, 2 * PI);
    fill_vertical(cr, 1.5, 11.5, rgb(72, 74, 81), rgb(34, 35, 39));
    lamp(cr, c, c, 2.6, lit);
}

void matrix_button(cairo_t* cr, bool lit) {
    rounded(cr, 0.5, 0.5, 59, 21, 3.5);
    fill_vertical(cr, 0.5, 21.5, rgb(64, 66, 73), rgb(38, 39, 44));
    rounded(cr, 0.8, 0.8, 58.4, 20.4, 3.2);
    set(cr, rgb(255, 255, 255, 0.1));
    cairo_set_line_width(cr, 0.6);
    cairo_stroke(cr);
    rounded(cr, 0.5, 0.5, 59, 21, 3.5);
    set(cr, rgb(0, 0, 0, 0.6));
    cairo_set_line_width(cr, 0.5);
    cairo_stroke(cr);
    lamp(cr, 9, 11, 2.2, lit);
    text(cr, "MATRIX", 34.5, 13.4, {6.2, 1.1}, lit ? rgb(255, 196, 128) : LABEL);
}

void tab(cairo_t* cr, std::string_view title, bool lamp_on, bool current) {
    const double w = 82, h = 14;
    rounded(cr, 0.5, 0.5, w - 1, h - 1, 3);
    if (current)
        fill_vertical(cr, 0.5, h - 0.5, rgb(62, 64, 71), rgb(48, 50, 56));
    else
        fill_vertical(cr, 0.5, h - 0.5, rgb(34, 35, 40), rgb(26, 27, 31));
    rounded(cr, 0.5, 0.5, w - 1, h - 1, 3);
    set(cr, current ? rgb(255, 255, 255, 0.16) : rgb(0, 0, 0, 0.6));
    cairo_set_line_width(cr, 0.6);
    cairo_stroke(cr);
    if (current) {
        rounded(cr, 12, h - 2.4, w - 24, 1.1, 0.5);
        set(cr, rgb(255, 154, 46, 0.95));
        cairo_fill(cr);
    }
    lamp(cr, 9, 7, 1.8, lamp_on);
    text(cr, title, w / 2 + 4, 9.4, {6.2, 1.3}, current ? rgb(240, 240, 242) : LEGEND);
}

// ---------------------------------------------------------------------------------------------------------
// Output

struct Picture {
    std::string symbol; // the C++ name of its raster set (an array element for frames)
    warpline_core::Size size;
    std::function<void(cairo_t*)> paint;
};

struct Written {
    std::string symbol;
    warpline_core::Size size;
    std::vector<std::string> files; // one per scale
};

bool render(const Picture& p, const std::string& dir, std::size_t index, Written& out) {
    out.symbol = p.symbol;
    out.size = p.size;
    for (float s : SCALES) {
        const std::uint32_t w = extent(p.size.w, s), h = extent(p.size.h, s);
        cairo_surface_t* surface =
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w), static_cast<int>(h));
        cairo_t* cr = cairo_create(surface);
        cairo_scale(cr, w / double(p.size.w), h / double(p.size.h));
        p.paint(cr);
        const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
        cairo_destroy(cr);
        char name[64];
        std::snprintf(name, sizeof name, "/pic%03zu_%02d.png", index, static_cast<int>(s * 10));
        const std::string path = dir + name;
        const bool written = ok && cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(surface);
        if (!written) {
            std::fprintf(stderr, "could not draw or write %s\n", path.c_str());
            return false;
        }
        out.files.push_back(path);
    }
    return true;
}

std::size_t file_size(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<std::size_t>(in.tellg()) : 0;
}

std::string format(float v) {
    std::ostringstream s;
    s.precision(9);
    s << std::showpoint << v << "f";
    return s.str();
}

// The PNG files are pulled in by the assembler, which keeps the compile fast for megabytes of artwork.
std::string source(const std::vector<Written>& all) {
    std::ostringstream o;
    o << "// Generated by the artwork generator; do not edit.\n"
      << "#include \"gorwick/artwork/artwork.h\"\n\n#include <cstdint>\n\n";
    std::size_t n = 0;
    for (const Written& w : all) {
        for (const std::string& f : w.files) {
            o << "__asm__(\".section .rodata.gorwick_artwork,\\\"a\\\"\\n"
              << ".balign 16\\n.globl gorwick_art_" << n << "\\n.hidden gorwick_art_" << n << "\\n"
              << "gorwick_art_" << n << ":\\n.incbin \\\"" << f << "\\\"\\n.previous\");\n";
            o << "extern \"C\" const std::uint8_t gorwick_art_" << n << "[];\n";
            ++n;
        }
    }
    o << "\nnamespace gorwick::artwork {\nnamespace {\nusing warpline_core::Variant;\n";
    std::vector<std::string> files;
    for (const Written& w : all) files.insert(files.end(), w.files.begin(), w.files.end());
    n = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        o << "const Variant v" << i << "[] = {";
        for (float s : SCALES) {
            o << "{" << format(s) << ", {gorwick_art_" << n << ", " << file_size(files[n]) << "}}, ";
            ++n;
        }
        o << "};\n";
    }
    o << "} // namespace\n\n";
    std::string open_array;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Written& w = all[i];
        const auto bracket = w.symbol.find('[');
        const std::string base = w.symbol.substr(0, bracket);
        const std::string entry =
            "{false, v" + std::to_string(i) + ", {" + format(w.size.w) + ", " + format(w.size.h) + "}}";
        if (bracket == std::string::npos) {
            if (!open_array.empty()) o << "};\n", open_array.clear();
            o << "const RasterSet " << base << " = " << entry << ";\n";
            continue;
        }
        if (open_array != base) {
            if (!open_array.empty()) o << "};\n";
            o << "const RasterSet " << base << "[] = {\n";
            open_array = base;
        }
        o << "    " << entry << ",\n";
    }
    if (!open_array.empty()) o << "};\n";
    o << "\n} // namespace gorwick::artwork\n";
    return o.str();
}

std::vector<Picture> pictures() {
    std::vector<Picture> p;
    const auto frames = [&](std::string_view base, SkinId id, warpline_core::Size size,
                            std::function<void(cairo_t*, int)> paint) {
        for (int i = 0; i < faceplate::skin_spec(id).frames; ++i)
            p.push_back({std::string(base) + "[" + std::to_string(i) + "]", size,
                         [paint, i](cairo_t* cr) { paint(cr, i); }});
    };
    p.push_back({"FACEPLATE", faceplate::SIZE, draw_faceplate});
    for (int i = 0; i < 3; ++i)
        p.push_back(
            {"FX_PAGES[" + std::to_string(i) + "]", faceplate::SIZE, [i](cairo_t* cr) { draw_page(cr, i); }});

    const int knob_frames = faceplate::skin_spec(SkinId::Knob).frames;
    const double period = faceplate::skin_spec(SkinId::Knob).period;
    frames("KNOB", SkinId::Knob, {29, 29}, [=](cairo_t* cr, int i) {
        if (i == 0)
            knob_pointer(cr);
        else
            knob_body(cr, (i - 1) * period / (knob_frames - 1));
    });
    const auto fader_frames = [&](std::string_view base, SkinId id, float h, bool selector) {
        const int count = faceplate::skin_spec(id).frames;
        frames(base, id, {16, h}, [=](cairo_t* cr, int i) {
            if (i == 0) slot(cr, {0, 0, 16, h}, false);
            if (i == 1 && count == 3) slot(cr, {0, 0, 16, h}, true);
        });
        // The cap, the last frame, is smaller than the track.
        p.back().size = {16, 8};
        p.back().paint = [selector](cairo_t* cr) { fader_cap(cr, 16, selector); };
    };
    fader_frames("FADER_85", SkinId::Fader85, 84.81f, false);
    fader_frames("SELECTOR_125", SkinId::Selector125, 124.52f, true);
    fader_frames("SELECTOR_85", SkinId::Selector85, 84.81f, true);
    frames("TOGGLE", SkinId::Toggle, {17, 35}, [](cairo_t* cr, int i) { lever(cr, i, false); });
    frames("TOGGLE_3WAY", SkinId::Toggle3Way, {17, 35},
           [](cairo_t* cr, int i) { lever(cr, i / 2.0, i == 1); });
    frames("BUTTON", SkinId::Button, {13, 13}, [](cairo_t* cr, int i) { push_button(cr, i == 1); });
    frames("MOD_MATRIX", SkinId::ModMatrix, {60, 22}, [](cairo_t* cr, int i) { matrix_button(cr, i == 1); });
    const auto tabs = [&](std::string_view base, SkinId id, std::string_view title) {
        frames(base, id, {82, 14}, [=](cairo_t* cr, int i) { tab(cr, title, (i & 1) != 0, i >= 2); });
    };
    tabs("TAB_CHORUS", SkinId::TabChorus, "CHORUS");
    tabs("TAB_DELAY", SkinId::TabDelay, "DELAY");
    tabs("TAB_REVERB", SkinId::TabReverb, "REVERB");
    return p;
}

} // namespace
} // namespace gorwick::artwork

int main(int argc, char** argv) {
    using namespace gorwick::artwork;
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s FONT OUT_DIR OUT.cpp\n", argv[0]);
        return 2;
    }
    if (!draw::load_font(argv[1])) {
        std::fprintf(stderr, "cannot load the font %s\n", argv[1]);
        return 1;
    }
    // The file names end up inside assembler strings.
    if (std::string_view(argv[2]).find_first_of("\"\\\n") != std::string_view::npos) {
        std::fprintf(stderr, "the output folder's name may not hold quotes, backslashes or line breaks\n");
        return 1;
    }
    const std::vector<Picture> all = pictures();
    std::vector<Written> written(all.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        if (!render(all[i], argv[2], i, written[i])) return 1;
    const std::string cpp = source(written);
    const std::string tmp = std::string(argv[3]) + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary);
        out << cpp;
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", tmp.c_str());
            return 1;
        }
    }
    return std::rename(tmp.c_str(), argv[3]) == 0 ? 0 : 1;
}
