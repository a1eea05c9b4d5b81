#pragma once
// The colours panels draw with. While a frame is rendered the editor's theme is installed as the current
// theme of the thread; a thread that never had one installed reads the defaults.

#include "warpline_core/canvas.h"

#include <utility>

namespace warpline::theme {

using warpline_core::Colour;

struct Theme {
    Colour background{Colour::rgb8(24, 24, 27, 255)}; // panel and tooltip fill
    Colour outline{Colour::rgb8(220, 220, 220, 90)};
    Colour text{Colour::rgb8(237, 237, 237, 255)};
    Colour text_faint{Colour::rgb8(237, 237, 237, 96)}; // hints, placeholders
    Colour text_muted{Colour::rgb8(180, 180, 186, 255)};
    Colour hover{Colour::rgb8(255, 255, 255, 18)};
    Colour selection{Colour::rgb8(226, 38, 46, 150)};
    Colour emphasis{Colour::rgb8(255, 107, 96, 255)};
    Colour scroll_track{Colour::rgb8(255, 255, 255, 14)};
    Colour scroll_thumb{Colour::rgb8(255, 255, 255, 70)};
    friend bool operator==(const Theme&, const Theme&) = default;
};

inline constexpr Theme DEFAULTS{};

const Theme& current();

// Makes `theme` the thread's current theme for as long as it lives.
class Installed {
public:
    explicit Installed(const Theme& theme);
    ~Installed();
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;

private:
    const Theme* previous_;
};

// Runs `action` with `theme` installed; the previous theme comes back however `action` ends.
template <class Action>
decltype(auto) with(const Theme& theme, Action&& action) {
    const Installed installed(theme);
    return std::forward<Action>(action)();
}

// The close mark of panels.
void draw_close(warpline_core::Canvas& canvas, const warpline_core::Rect& rect, bool hovered,
                const warpline_core::Transform& transform);

} // namespace warpline::theme
