// Draws the faceplate with every control in its default state, through the editor's compositor and
// widgets, and writes it as a PNG file.
//
//   gorwick-faceplate [--zoom Z] [--page N] --out FILE.png

#include "gorwick/faceplate.h"
#include "gorwick/params.h"
#include "warpline_core/compositor.h"
#include "warpline_core/raster.h"
#include "warpline_core/telemetry.h"
#include "warpline_core/widget.h"

#include <cairo.h>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fp = gorwick::faceplate;
using warpline_core::ControlState;

float default_travel(std::uint16_t param) {
    if (param >= gorwick::PARAMS.size()) return 0;
    const auto& spec = gorwick::PARAMS[param];
    return spec.normalize(spec.default_value());
}

bool matrix_lit() {
    namespace p = gorwick::param;
    for (std::uint32_t slot = 0; slot < p::MOD_SLOTS; ++slot) {
        const auto& on = gorwick::PARAMS[p::mod(slot, p::MOD_ON)];
        const auto& depth = gorwick::PARAMS[p::mod(slot, p::MOD_DEPTH)];
        if (on.default_value() >= 0.5f && depth.default_value() != 0) return true;
    }
    return false;
}

// What the controls' bindings would show for a freshly created instance.
std::vector<ControlState> default_states(std::uint16_t page) {
    std::vector<ControlState> states(fp::CONTROL_COUNT);
    for (std::size_t i = 0; i < fp::CONTROL_COUNT; ++i) {
        const fp::BindingSpec& b = fp::SPECS[i].binding;
        ControlState& s = states[i];
        switch (b.kind) {
        case fp::BindingKind::ParamSelector:
        case fp::BindingKind::ParamFader:
        case fp::BindingKind::CutoffFader:
        case fp::BindingKind::ParamToggle:
        case fp::BindingKind::ParamKnob:
        case fp::BindingKind::SyncedKnob: {
            const auto& spec = gorwick::PARAMS[b.param];
            s.value = default_travel(b.param);
            if (spec.is_discrete()) s.steps = static_cast<std::uint16_t>(spec.labels().size());
            break;
        }
        case fp::BindingKind::TabButton:
            s.value = default_travel(b.param);
            s.current = b.number == page;
            break;
        case fp::BindingKind::PanelButton:
            s.value = matrix_lit() ? 1.0f : 0.0f;
            break;
        default:
            break;
        }
    }
    return states;
}

bool parse_float(std::string_view text, float& out) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    return r.ec == std::errc{} && r.ptr == text.data() + text.size();
}

int usage(const char* why) {
    std::fprintf(stderr,
                 "gorwick-faceplate: %s\nusage: gorwick-faceplate [--zoom Z] [--page 0|1|2] --out FILE.png\n",
                 why);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    float zoom = 1;
    float page = 0;
    std::string out;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) return usage("every option takes a value");
        const std::string_view value = argv[++i];
        if (arg == "--zoom") {
            if (!parse_float(value, zoom) || !(zoom >= 0.25f && zoom <= 4))
                return usage("zoom must be 0.25 to 4");
        } else if (arg == "--page") {
            if (!parse_float(value, page) || !(page == 0 || page == 1 || page == 2))
                return usage("page must be 0, 1 or 2");
        } else if (arg == "--out") {
            out = value;
        } else {
            return usage("unknown option");
        }
    }
    if (out.empty()) return usage("--out is required");

    warpline_core::SkinCache skins;
    std::vector<std::unique_ptr<warpline_core::Widget>> widgets;
    // The live displays, silent: unlit meters and the scope's flat line.
    const auto levels = std::make_shared<const warpline_core::MeterLevels>();
    const auto samples = std::make_shared<const std::vector<float>>();
    for (const warpline_core::Control& c : fp::CONTROLS) {
        if (c.kind.tag == warpline_core::KindTag::Meter)
            widgets.push_back(std::make_unique<warpline_core::Meter>(fp::METER_STYLE, levels));
        else if (c.kind.tag == warpline_core::KindTag::Scope)
            widgets.push_back(std::make_unique<warpline_core::Scope>(fp::SCOPE_STYLE, samples));
        else
            widgets.push_back(warpline_core::widget_for(c, skins));
    }
    auto compositor = warpline_core::Compositor::with_widgets(fp::LAYOUT, std::move(widgets));
    compositor.set_scale(zoom);
    const auto shown = static_cast<std::uint16_t>(page);
    compositor.show_page(0, shown);
    compositor.damage_all();

    warpline_core::EmbeddedRaster plate(fp::FACEPLATE, warpline_text::Colour{0, 0, 0, 1});
    const auto [w, h] = compositor.frame_size();
    warpline_core::Image frame(w, h);
    const std::vector<ControlState> states = default_states(shown);
    compositor.render(frame.span(), plate, states);

    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(frame.bytes.data(), CAIRO_FORMAT_ARGB32, static_cast<int>(w),
                                            static_cast<int>(h), static_cast<int>(w) * 4);
    const cairo_status_t status = cairo_surface_write_to_png(surface, out.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "gorwick-faceplate: cannot write %s: %s\n", out.c_str(),
                     cairo_status_to_string(status));
        return 1;
    }
    std::printf("%s: %u x %u\n", out.c_str(), w, h);
    return 0;
}
