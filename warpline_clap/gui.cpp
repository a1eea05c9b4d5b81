/*
 * Turns a host's window requests into pixel sizes, an X11 parent id and an embedded window. Sizes
 * start from the faceplate's own measure and are multiplied by zoom and display scale before
 * rounding. What the window shows comes from a client, either a plain one-colour face or the
 * editor view, which works on editor state shared through a Cell. The client is made first and
 * then handed over to open_window.
 */
#include "warpline_clap/gui.h"

#include "warpline_clap/log.h"
#include "warpline_host_native/view_client.h"
#include "warpline_host_native/zoom.h"

#include <clap/ext/gui.h>
#include <cmath>
#include <cstring>
#include <string>

namespace warpline_clap::gui {

namespace zoom = warpline_host_native::zoom;
namespace wc = warpline_core;

float nearest_zoom(float z) noexcept {
    return zoom::nearest_zoom(z);
}

bool api_supported(const char* api, bool floating) noexcept {
    return api && !floating && std::strcmp(api, CLAP_WINDOW_API_X11) == 0;
}

std::uint32_t pixels(double size) noexcept {
    const double r = std::round(size);
    // Written as a negation so that NaN lands here too, along with zero and negative sizes.
    if (!(r > 0.0)) return 0;
    // Capped before the cast, because converting a double outside the target's range is undefined.
    if (r >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(r);
}

Snapped snap(double width, double height, float face_width, float face_height, double scale) noexcept {
    // The host's size is divided by the scale to find the zoom, then both are applied again. A 100
    // by 50 face at zoom 1.5 and scale 2 gives 300 by 150. The scale must not be 0.
    const double z = zoom::zoom_for_size(face_width, face_height, width / scale, height / scale);
    return {z, pixels(face_width * z * scale), pixels(face_height * z * scale)};
}

std::optional<std::uint32_t> x11_parent(const clap_window* window) noexcept {
    if (!window || !window->api || std::strcmp(window->api, CLAP_WINDOW_API_X11) != 0) return std::nullopt;
    // X ids have 29 bits; anything wider is not a window of this display.
    if (window->x11 == 0 || window->x11 > 0x1fffffff) return std::nullopt;
    return static_cast<std::uint32_t>(window->x11);
}

namespace {

class PlainFace final : public warpline_host_native::WindowClient {
public:
    explicit PlainFace(FaceplateSize face) noexcept : face_(face) {}
    void set_scale(float scale) override {
        // At least one pixel each way, so that a tiny scale never yields an empty frame.
        w_ = std::max<std::uint32_t>(1, pixels(face_.width * scale));
        h_ = std::max<std::uint32_t>(1, pixels(face_.height * scale));
        // The new size needs a fresh fill, so the next render paints again.
        painted_ = false;
    }
    std::pair<std::uint32_t, std::uint32_t> frame_size() const override { return {w_, h_}; }
    std::vector<wc::IntRect> render(wc::PixelSpan frame) override {
        // Filled once per scale change; an empty list tells the caller that no area changed.
        if (painted_) return {};
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) {
                std::uint8_t* p = frame.at(x, y);
                p[0] = 0x2a, p[1] = 0x26, p[2] = 0x24, p[3] = 0xff;
            }
        painted_ = true;
        return {{0, 0, frame.width, frame.height}};
    }
    bool has_damage() override { return !painted_; }
    void tick(double) override {}
    void handle(const wc::RawKind&, double) override {}

private:
    FaceplateSize face_;
    std::uint32_t w_{1};
    std::uint32_t h_{1};
    bool painted_{false};
};

} // namespace

std::shared_ptr<warpline_host_native::WindowClient> plain_face(FaceplateSize face) {
    return std::make_shared<PlainFace>(face);
}

std::shared_ptr<warpline_host_native::WindowClient>
editor_client(std::shared_ptr<Cell<warpline::EditorState>> state, const warpline_core::RasterSet& faceplate) {
    // Held until the client has been built, so nobody else can borrow the editor meanwhile. If it
    // is already taken, the caller gets null.
    auto borrow = state->try_borrow_mut();
    if (!borrow) return nullptr;
    warpline::EditorState& editor = **borrow;
    // The lambda's copy of the shared pointer keeps the cell, and the editor in it, alive as long
    // as the lambda exists. It returns false without running the work when the editor is borrowed,
    // which includes any call made before this function returns.
    auto hold = [state](const std::function<void()>& work) {
        auto held = state->try_borrow_mut();
        if (!held) return false;
        work();
        return true;
    };
    return std::make_shared<warpline_host_native::EditorViewClient>(editor, faceplate, std::move(hold));
}

Result<std::unique_ptr<warpline_host_native::EmbeddedWindow>>
open_window(std::string_view clap_id, std::string_view title, FaceplateSize face, float zoom,
            std::uint32_t parent, std::shared_ptr<warpline_host_native::WindowClient> client) {
    const warpline_host_native::EditorWindowOptions options{
        std::string(title), face.width, face.height, zoom, false, true};
    // Taken before the client is moved away on the next line. It is null for a client that is not
    // an editor view.
    auto* editor = dynamic_cast<warpline_host_native::EditorViewClient*>(client.get());
    auto opened = warpline_host_native::EmbeddedWindow::open(options, parent, std::move(client));
    if (!opened) {
        // The detailed reason goes to the log, while the caller gets a fixed message.
        log_line(clap_id, "could not open the editor: " + opened.error());
        return Error{COULD_NOT_OPEN};
    }
    // The file dialogs stay above the editor's own window, which exists only now.
    if (editor) editor->attach_window(opened.value()->id());
    return std::move(opened).value();
}

} // namespace warpline_clap::gui
