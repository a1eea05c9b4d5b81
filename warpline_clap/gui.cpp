#include "warpline_clap/gui.h"

#include <clap/ext/gui.h>
#include <cmath>
#include <cstring>

namespace warpline_clap::gui {

namespace {

constexpr float ZOOM_STEPS[] = {0.75f, 1.0f, 1.25f, 1.5f, 2.0f};

} // namespace

float nearest_zoom(float z) noexcept {
    float best = ZOOM_STEPS[0];
    for (float step : ZOOM_STEPS)
        if (std::fabs(step - z) < std::fabs(best - z)) best = step;
    return best;
}

namespace {

double zoom_for_size(float base_w, float base_h, double w, double h) noexcept {
    double z = std::sqrt((w / base_w) * (h / base_h));
    if (!std::isfinite(z)) z = 1.0;
    return nearest_zoom(static_cast<float>(z));
}

} // namespace

bool api_supported(const char* api, bool floating) noexcept {
    return api && !floating && std::strcmp(api, CLAP_WINDOW_API_X11) == 0;
}

std::uint32_t pixels(double size) noexcept {
    const double r = std::round(size);
    if (!(r > 0.0)) return 0;
    if (r >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(r);
}

Snapped snap(double width, double height, float face_width, float face_height, double scale) noexcept {
    const double zoom = zoom_for_size(face_width, face_height, width / scale, height / scale);
    return {zoom, pixels(face_width * zoom * scale), pixels(face_height * zoom * scale)};
}

} // namespace warpline_clap::gui
