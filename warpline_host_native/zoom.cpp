/*
 * Snaps a free zoom, or one derived from a window size, to the nearest of the fixed steps.
 */
#include "warpline_host_native/zoom.h"

#include <cmath>

namespace warpline_host_native::zoom {

float nearest_zoom(float z) noexcept {
    float best = ZOOM_STEPS[0];
    // Strictly less, so a tie keeps the earlier step: 1.125 gives 1.0.
    for (float step : ZOOM_STEPS)
        if (std::fabs(step - z) < std::fabs(best - z)) best = step;
    return best;
}

double zoom_for_size(float base_w, float base_h, double w, double h) noexcept {
    double z = std::sqrt((w / base_w) * (h / base_h));
    if (!std::isfinite(z)) z = 1.0;
    return nearest_zoom(static_cast<float>(z));
}

} // namespace warpline_host_native::zoom
