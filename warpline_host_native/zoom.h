#pragma once

#include <array>

namespace warpline_host_native::zoom {

// Ascending; the editor's zoom is always one of them.
inline constexpr std::array<float, 5> ZOOM_STEPS{0.75f, 1.0f, 1.25f, 1.5f, 2.0f};

// The step nearest to z; ties go to the smaller step.
float nearest_zoom(float z) noexcept;

// The step whose faceplate best fills w × h (geometric mean of the two ratios); 1.0 when that is not finite.
double zoom_for_size(float base_w, float base_h, double w, double h) noexcept;

} // namespace warpline_host_native::zoom
