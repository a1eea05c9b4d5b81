// Frame times of the compositor over a faceplate-sized layout of vector widgets: a full frame at zoom 1
// and 2 (zoom in percent; knobs as vector widgets or from a skin), the redraw of a single knob whose value
// changed, and an idle frame. Run with --benchmark_repetitions=9 --benchmark_report_aggregates_only=true and
// quote the medians.
#include "warpline_core/compositor.h"
#include "warpline_core/test_support.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <vector>

namespace {

using namespace warpline_core;

using testing::png_of;

// Paints a diagonal gradient between two close dark tones and returns it encoded as PNG, so the
// compositor gets its background in encoded form.
std::vector<std::uint8_t> faceplate_png(int w, int h) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, w, h);
    cairo_pattern_add_color_stop_rgb(p, 0, 0.16, 0.15, 0.14);
    cairo_pattern_add_color_stop_rgb(p, 1, 0.09, 0.09, 0.10);
    cairo_set_source(cr, p);
    cairo_paint(cr);
    // Drops only this function's reference; the context took its own when the pattern became its
    // source.
    cairo_pattern_destroy(p);
    cairo_destroy(cr);
    return png_of(s);
}

// Draws one knob layer on a transparent square, either the pointer or the body. Each branch leaves
// a path and a colour for the shared fill below. All measures scale with size, so the 58-pixel
// image matches the 29-pixel one at twice the density.
std::vector<std::uint8_t> knob_png(int size, bool pointer) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(s);
    if (pointer) {
        // A bar centred across the width, since 0.46 plus half of 0.08 is 0.5, and lying wholly in
        // the upper half: it spans 0.1 to 0.45 of the height.
        cairo_rectangle(cr, size * 0.46, size * 0.1, size * 0.08, size * 0.35);
        cairo_set_source_rgb(cr, 0.92, 0.92, 0.92);
    } else {
        cairo_arc(cr, size / 2.0, size / 2.0, size * 0.45, 0, 6.2832);
        cairo_set_source_rgb(cr, 0.2, 0.2, 0.22);
    }
    cairo_fill(cr);
    cairo_destroy(cr);
    return png_of(s);
}

// A knob skin shaped like the faceplate's: a pointer frame and 51 body frames, at densities 1 and 2.
struct KnobSkin {
    static constexpr int FRAMES = 52;
    std::vector<std::uint8_t> pointer1 = knob_png(29, true), pointer2 = knob_png(58, true);
    std::vector<std::uint8_t> body1 = knob_png(29, false), body2 = knob_png(58, false);
    // Members are initialised in the order they are declared, so the PNG bytes above must stay
    // ahead of the variants made from them.
    Variant pointer[2] = {{1, pointer1}, {2, pointer2}};
    Variant body[2] = {{1, body1}, {2, body2}};
    std::vector<RasterSet> frames;
    Skin skin;
    KnobSkin() {
        // The pointer takes index 0 and the loop starts at 1, which gives the 52 entries of
        // FRAMES.
        frames.push_back({false, pointer, {29, 29}});
        for (int i = 1; i < FRAMES; ++i) frames.push_back({false, body, {29, 29}});
        // Built last, when the list of frames is complete; frames is not changed after this.
        skin = Skin{"knob", frames, 290, 51.43f};
    }
};

// About as many controls of each kind as the instrument's faceplate, on a grid; knobs drawn from a
// skin or as vector widgets.
struct Panel {
    // From here down to the faceplate, members build on earlier ones: images, then variants,
    // raster sets and the page group. Keep that order. Controls may also hold the address of the
    // skin in here, so a copied or moved Panel would have controls pointing into the old one.
    KnobSkin knob_skin;
    std::vector<std::uint8_t> plate1 = faceplate_png(842, 448), plate2 = faceplate_png(1684, 896);
    std::vector<std::uint8_t> page_png = faceplate_png(842, 448);
    Variant plate_variants[2] = {{1, plate1}, {2, plate2}};
    Variant page_variants[1] = {{1, page_png}};
    RasterSet plate{false, plate_variants, {842, 448}};
    // The three pages share one image, supplied at density 1 only, unlike the plate, which also
    // has density 2.
    RasterSet pages[3] = {{false, page_variants, {842, 448}},
                          {false, page_variants, {842, 448}},
                          {false, page_variants, {842, 448}}};
    PageGroup groups[1] = {{"fx", pages, {398, 289, 262, 131}}};
    std::vector<Control> controls;
    Layout layout;
    EmbeddedRaster faceplate{plate, {}};
    SkinCache skins;
    std::vector<ControlState> states;
    // Index of the first knob that lies on no page, set in the constructor; knob_redraw changes
    // this one.
    std::uint16_t knob{0};

    explicit Panel(bool sprite_knobs) {
        const auto add = [&](Rect r, KindTag tag, std::optional<PageRef> page = std::nullopt) {
            // The id is the size before the push, so it equals the control's index in controls
            // and, later, in states.
            const auto id = static_cast<std::uint16_t>(controls.size());
            const Skin* skin = sprite_knobs && tag == KindTag::Knob ? &knob_skin.skin : nullptr;
            controls.push_back({r, "c", skin, ControlKind::of(tag), {id}, page});
        };
        for (int i = 0; i < 12; ++i) add({185.0f + 50 * i, 98.1f, 16, 84.81f}, KindTag::Fader);
        for (int i = 0; i < 5; ++i) add({29.0f + 30 * i, 101.74f, 16, 124.52f}, KindTag::Selector);
        for (int i = 0; i < 16; ++i) add({259.0f + 35 * i, 201, 17, 35}, KindTag::Toggle);
        // Taken just before the first knob is added: 12 faders, 5 selectors and 16 toggles precede
        // it, so it is 33.
        knob = static_cast<std::uint16_t>(controls.size());
        for (int i = 0; i < 10; ++i) add({170.0f + 45 * i, 250, 29, 29}, KindTag::Knob);
        // Six knobs on each of three pages, in three columns and two rows. The pages use the same
        // positions: i = 4 gives column 1, row 1, so x = 559.5 and y = 370 on every page.
        for (int page = 0; page < 3; ++page)
            for (int i = 0; i < 6; ++i)
                add({505.5f + 54 * (i % 3), 308.0f + 62 * (i / 3), 29, 29}, KindTag::Knob,
                    PageRef{0, static_cast<std::uint16_t>(page)});
        // Tabs bypass add because their kind also carries a page index and the name of the group,
        // which matches the "fx" of groups.
        for (int i = 0; i < 3; ++i) {
            const auto id = static_cast<std::uint16_t>(controls.size());
            controls.push_back({{400.0f + 86 * i, 271, 82, 14},
                                "tab",
                                nullptr,
                                ControlKind::tab(static_cast<std::uint16_t>(i), "fx"),
                                {id},
                                std::nullopt});
        }
        for (int i = 0; i < 5; ++i) add({26.0f + 35 * i, 385, 30, 22}, KindTag::Action);
        add({172, 11, 140, 18}, KindTag::Preset);
        add({720, 212, 13, 13}, KindTag::Button);
        // Made only after the last control is in place, as the layout is built from the finished
        // list.
        layout = Layout{controls, groups, {842, 448}};
        states.resize(controls.size());
        // Spreads the values over 0 to 1 in steps of a ninth, so neighbours differ: index 9 gets 1
        // and index 10 starts again at 0.
        for (std::size_t i = 0; i < states.size(); ++i) states[i].value = static_cast<float>(i % 10) / 9;
    }
    // Makes one widget per control, in the order of controls, all through the panel's skin cache.
    // The callers keep the Panel alive for as long as the compositor made from it.
    Compositor compositor(float zoom) {
        std::vector<std::unique_ptr<Widget>> widgets;
        for (const Control& c : controls) widgets.push_back(widget_for(c, skins));
        Compositor c = Compositor::with_widgets(layout, std::move(widgets));
        // Set before returning, so that callers size their target from frame_size with the zoom
        // already applied.
        c.set_scale(zoom);
        return c;
    }
};

void full_frame(benchmark::State& state) {
    Panel panel(state.range(1) != 0);
    const float zoom = static_cast<float>(state.range(0)) / 100;
    Compositor c = panel.compositor(zoom);
    Image target(c.frame_size().first, c.frame_size().second);
    // An untimed first render, so that one-time work on the first frame does not count in the
    // loop.
    c.render(target.span(), panel.faceplate, panel.states);
    for (auto _ : state) {
        // Marks the whole frame for redrawing; without it the passes would measure an idle frame,
        // as idle_frame does.
        c.damage_all();
        benchmark::DoNotOptimize(c.render(target.span(), panel.faceplate, panel.states).data());
    }
}
BENCHMARK(full_frame)
    ->ArgNames({"zoom", "sprites"})
    ->Args({100, 0})
    ->Args({200, 0})
    ->Args({100, 1})
    ->Args({200, 1})
    ->Unit(benchmark::kMillisecond);

void knob_redraw(benchmark::State& state) {
    Panel panel(state.range(1) != 0);
    const float zoom = static_cast<float>(state.range(0)) / 100;
    Compositor c = panel.compositor(zoom);
    Image target(c.frame_size().first, c.frame_size().second);
    c.render(target.span(), panel.faceplate, panel.states);
    float v = 0;
    for (auto _ : state) {
        v = v > 1 ? 0 : v + 0.01f;
        // The new value alone is not enough: the damage call below names the control to redraw.
        // Its id serves as the index into states too.
        panel.states[panel.knob].value = v;
        c.damage_control({panel.knob});
        benchmark::DoNotOptimize(c.render(target.span(), panel.faceplate, panel.states).data());
    }
}
BENCHMARK(knob_redraw)
    ->ArgNames({"zoom", "sprites"})
    ->Args({100, 0})
    ->Args({200, 0})
    ->Args({100, 1})
    ->Args({200, 1})
    ->Unit(benchmark::kMicrosecond);

// Renders again with neither states nor damage changed, which leaves the fixed cost of a call that
// has nothing to draw.
void idle_frame(benchmark::State& state) {
    Panel panel(false);
    Compositor c = panel.compositor(1);
    Image target(c.frame_size().first, c.frame_size().second);
    c.render(target.span(), panel.faceplate, panel.states);
    for (auto _ : state)
        benchmark::DoNotOptimize(c.render(target.span(), panel.faceplate, panel.states).size());
}
BENCHMARK(idle_frame)->Unit(benchmark::kNanosecond);

} // namespace

BENCHMARK_MAIN();
