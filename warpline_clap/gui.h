#pragma once

#include <cstdint>

namespace warpline_clap::gui {

inline constexpr const char* NO_USABLE_HANDLE = "host window has no usable handle";
inline constexpr const char* COULD_NOT_OPEN = "could not open the editor window";

// The zoom step nearest to z; ties go to the smaller step.
float nearest_zoom(float z) noexcept;

// Embedded X11 windows only.
bool api_supported(const char* api, bool floating) noexcept;

// Rounded half away from zero and limited to what a u32 holds.
std::uint32_t pixels(double size) noexcept;

struct Snapped {
    double zoom;
    std::uint32_t width;
    std::uint32_t height;
};

// The zoom step that best fits a requested size, and the size it gives.
Snapped snap(double width, double height, float face_width, float face_height, double scale) noexcept;

} // namespace warpline_clap::gui
