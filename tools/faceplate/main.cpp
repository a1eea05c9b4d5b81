// Draws the editor as a freshly opened instance shows it (the real editor view over the instrument's
// editor state, silent), optionally with a panel open, and writes the picture as a PNG file.
//
//   gorwick-faceplate [--zoom Z] [--page N] [--show matrix|save-error] [--status TEXT] --out FILE.png

#include "gorwick/editor_state.h"
#include "gorwick/faceplate.h"
#include "gorwick/factory.h"
#include "gorwick/params.h"
#include "warpline/editor_view.h"
#include "warpline/preset_session.h"
#include "warpline_bridge/link.h"
#include "warpline_bridge/native.h"

#include <cairo.h>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fp = gorwick::faceplate;
namespace raw = warpline_core::raw;
using warpline_core::Key;

// The whole text has to be a number: "1.5x" stops at the x and is refused, and an empty text is an
// error as well.
bool parse_float(std::string_view text, float& out) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    return r.ec == std::errc{} && r.ptr == text.data() + text.size();
}

// Gives back the exit code for a bad command line, so main can return the call itself.
int usage(const char* why) {
    std::fprintf(stderr,
                 "gorwick-faceplate: %s\nusage: gorwick-faceplate [--zoom Z] [--page 0|1|2] "
                 "[--show matrix|save-error] [--status TEXT] --out FILE.png\n",
                 why);
    return 2;
}

// Each key is followed by a tick of its own, 16 later than the last. The clock is the caller's, so
// ticks after the typing carry on from where it stopped.
void type(warpline::EditorView& view, double& now, const std::vector<raw::KeyInput>& keys) {
    for (const auto& k : keys) {
        view.handle(k);
        view.tick(now += 16);
    }
}

} // namespace

int main(int argc, char** argv) {
    float zoom = 1;
    float page = 0;
    std::string show, status, out;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Checked before the name is looked at, so a last argument without a value gets this
        // message even when the option is unknown.
        if (i + 1 >= argc) return usage("every option takes a value");
        const std::string_view value = argv[++i];
        if (arg == "--zoom") {
            // Written as a negated range because from_chars also reads "nan", which fails both
            // comparisons and is refused this way.
            if (!parse_float(value, zoom) || !(zoom >= 0.25f && zoom <= 4))
                return usage("zoom must be 0.25 to 4");
        } else if (arg == "--page") {
            // The three pages are exact as floats, so plain equality works: "1.0" is page 1 and
            // "1.5" is refused.
            if (!parse_float(value, page) || !(page == 0 || page == 1 || page == 2))
                return usage("page must be 0, 1 or 2");
        } else if (arg == "--show") {
            if (value != "matrix" && value != "save-error") return usage("--show takes matrix or save-error");
            show = value;
        } else if (arg == "--status") {
            status = value;
        } else if (arg == "--out") {
            out = value;
        } else {
            return usage("unknown option");
        }
    }
    // An empty value for --out counts as none.
    if (out.empty()) return usage("--out is required");

    // A bridge nobody plays through: the meters stay dark and the scope flat, as in a silent host.
    std::vector<float> defaults;
    for (const auto& p : gorwick::PARAMS) defaults.push_back(p.default_value());
    auto ends = warpline_bridge::native::bridge_with_frame(defaults, gorwick::PARAM_COUNT, 1024, 0);
    const auto state = gorwick::state(std::make_unique<warpline_bridge::UiLink>(std::move(ends.ui)));
    std::vector<warpline::FactoryPreset> factory;
    for (const auto& p : gorwick::factory_presets()) factory.push_back({p.category, p.name, p.text});
    warpline::set_presets(*state, std::make_shared<warpline::MemoryStore>(), factory);
    state->show_page(0, static_cast<std::uint16_t>(page));

    warpline::EditorView view(*state, fp::FACEPLATE);
    view.set_scale(zoom);
    double now = 0;
    view.tick(now);
    if (show == "matrix") {
        state->model()
            .edit(warpline_model::EditOrigin::editor)
            .post(warpline_model::request::OpenPanel{warpline_core::ControlId{34}});
        view.dispatch();
    } else if (show == "save-error") {
        view.open_save_as();
        // One backspace, the twelve characters of the name and Enter make 14 keys, so the clock
        // stands at 14 x 16 = 224 after typing and at 240 for the last tick.
        std::vector<raw::KeyInput> keys{{Key::BACKSPACE, {}, true}};
        for (const char c : std::string_view("Pads/Strings"))
            keys.push_back({Key{std::uint32_t(c)}, {}, true});
        keys.push_back({Key::ENTER, {}, true});
        type(view, now, keys);
    }
    // Set after any typing, so a single tick lies between the message and the rendered picture.
    if (!status.empty()) warpline::flash_preset(*state, status);
    view.tick(now += 16);

    const auto [w, h] = view.frame_size();
    warpline_core::Image frame(w, h);
    view.render(frame.span());

    // Cairo draws on the caller's pixels without copying them, so the frame has to outlive the
    // surface. Rows are packed, four bytes to a pixel, hence the stride of w * 4.
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(frame.bytes.data(), CAIRO_FORMAT_ARGB32, static_cast<int>(w),
                                            static_cast<int>(h), static_cast<int>(w) * 4);
    // A surface that could not be created is still an object carrying its error, which this call
    // returns, so one check covers both creating and writing.
    const cairo_status_t written = cairo_surface_write_to_png(surface, out.c_str());
    cairo_surface_destroy(surface);
    if (written != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "gorwick-faceplate: cannot write %s: %s\n", out.c_str(),
                     cairo_status_to_string(written));
        return 1;
    }
    std::printf("%s: %u x %u\n", out.c_str(), w, h);
    return 0;
}
