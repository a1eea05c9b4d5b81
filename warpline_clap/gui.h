#pragma once

#include "warpline/editor.h"
#include "warpline_clap/cell.h"
#include "warpline_clap/plugin.h"
#include "warpline_clap/result.h"
#include "warpline_host_native/window.h"

#include <clap/ext/gui.h>
#include <cstdint>
#include <memory>
#include <string_view>

namespace warpline_clap::gui {

inline constexpr const char* NO_USABLE_HANDLE = "host window has no usable handle";
inline constexpr const char* COULD_NOT_OPEN = "could not open the editor window";
inline constexpr std::uint32_t TIMER_PERIOD_MS = 16;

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

// The host's X11 window id; none for any other window system or a null handle.
std::optional<std::uint32_t> x11_parent(const clap_window* window) noexcept;

// Until the editor view draws the faceplate, the window shows its bare background.
std::shared_ptr<warpline_host_native::WindowClient> plain_face(FaceplateSize face);

// The editor view over the shell's editor state, drawing `faceplate`. Each piece of window work holds the
// state and is skipped while the shell holds it; the client keeps the state alive. None while the state is
// held now.
std::shared_ptr<warpline_host_native::WindowClient>
editor_client(std::shared_ptr<Cell<warpline::EditorState>> state, const warpline_core::RasterSet& faceplate);

// Opens the editor as a child of `parent`. On failure the reason goes to stderr with the plug-in's id and the
// error is the host-facing message.
Result<std::unique_ptr<warpline_host_native::EmbeddedWindow>>
open_window(std::string_view clap_id, std::string_view title, FaceplateSize face, float zoom,
            std::uint32_t parent, std::shared_ptr<warpline_host_native::WindowClient> client);

} // namespace warpline_clap::gui
