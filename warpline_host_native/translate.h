#pragma once
// The window system's events in a platform-free form, and their translation into the editor's raw input.

#include "warpline_core/input.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace warpline_host_native {

namespace shell {

enum class Button : std::uint8_t { Left, Middle, Right, Back, Forward, Other };

// Positions are in physical pixels of the child window.
struct PointerMoved {
    double x{0};
    double y{0};
    warpline_core::Modifiers modifiers;
};
struct ButtonPressed {
    Button button{Button::Left};
    std::uint16_t platform_code{0}; // the window system's own number, reported for Other
    warpline_core::Modifiers modifiers;
};
struct ButtonReleased {
    Button button{Button::Left};
    std::uint16_t platform_code{0};
    warpline_core::Modifiers modifiers;
};
struct WheelScrolled {
    bool in_pixels{false};
    double dx{0};
    double dy{0};
    warpline_core::Modifiers modifiers;
};
struct PointerEntered {};
struct PointerLeft {};
struct FilesDropped {
    double x{0};
    double y{0};
    std::vector<std::string> paths;
};
// Either a W3C UI Events key name ("Enter", "Shift", "F5") or the text the key produced.
struct KeyChanged {
    std::string key;
    bool named{false};
    bool pressed{true};
    warpline_core::Modifiers modifiers;
};
struct FocusLost {};

using Event = std::variant<PointerMoved, ButtonPressed, ButtonReleased, WheelScrolled, PointerEntered,
                           PointerLeft, FilesDropped, KeyChanged, FocusLost>;

} // namespace shell

class Translator {
public:
    // scale: physical pixels per faceplate unit (zoom × backing). Forgets the pointer position.
    void set_scale(double scale, double backing) noexcept;
    double scale() const noexcept { return scale_; }

    std::optional<warpline_core::RawKind> translate(const shell::Event& event);

private:
    double scale_{1.0};
    double backing_{1.0};
    float last_x_{-1.0f};
    float last_y_{-1.0f};
};

} // namespace warpline_host_native

namespace warpline_host_native {

// The local paths of the `file://` URIs in a text/uri-list, percent-decoded; other URIs and comments are
// skipped, as are files on other hosts.
std::vector<std::string> file_paths(std::string_view uri_list);

} // namespace warpline_host_native
