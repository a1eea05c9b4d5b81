/*
 * Turns window system events into the editor's raw input, and dropped URI lists into local file
 * paths. The translator remembers the last pointer position in faceplate units, because button and
 * wheel events carry none and take it from the latest move. set_scale has to come before events at
 * a new size, since positions are divided by its scale. The path decoding keeps no state and drops
 * a doubtful entry without affecting the rest.
 */
#include "warpline_host_native/translate.h"

#include <type_traits>

namespace warpline_host_native {

namespace wc = warpline_core;

namespace {

// Back, Forward and Other all become Other here; raw_number is what still tells them apart.
wc::MouseButton mapped(shell::Button b) {
    switch (b) {
    case shell::Button::Left:
        return wc::MouseButton::Left;
    case shell::Button::Right:
        return wc::MouseButton::Right;
    case shell::Button::Middle:
        return wc::MouseButton::Middle;
    default:
        return wc::MouseButton::Other;
    }
}

// The platform's own code is used only for Other; the named buttons have fixed numbers, with
// Middle before Right.
std::uint16_t raw_number(shell::Button b, std::uint16_t platform_code) {
    switch (b) {
    case shell::Button::Left:
        return 0;
    case shell::Button::Middle:
        return 1;
    case shell::Button::Right:
        return 2;
    case shell::Button::Back:
        return 3;
    case shell::Button::Forward:
        return 4;
    case shell::Button::Other:
        break;
    }
    return platform_code;
}

} // namespace

// The old position was measured at the old scale, so it is dropped. Until the next move, presses
// and wheel events report (-1, -1). The scale must not be zero, as translate divides by it.
void Translator::set_scale(double scale, double backing) noexcept {
    scale_ = scale;
    backing_ = backing;
    last_x_ = -1.0f;
    last_y_ = -1.0f;
}

std::optional<wc::RawKind> Translator::translate(const shell::Event& event) {
    return std::visit(
        [this](const auto& e) -> std::optional<wc::RawKind> {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, shell::PointerMoved>) {
                // At scale 2 a pointer at pixel 300 is at 150 faceplate units.
                last_x_ = static_cast<float>(e.x / scale_);
                last_y_ = static_cast<float>(e.y / scale_);
                return wc::raw::Move{e.modifiers, last_x_, last_y_};
            } else if constexpr (std::is_same_v<E, shell::ButtonPressed>) {
                return wc::raw::Press{e.modifiers, last_x_, last_y_, mapped(e.button),
                                      raw_number(e.button, e.platform_code)};
            } else if constexpr (std::is_same_v<E, shell::ButtonReleased>) {
                return wc::raw::Release{e.modifiers, last_x_, last_y_, mapped(e.button),
                                        raw_number(e.button, e.platform_code)};
            } else if constexpr (std::is_same_v<E, shell::WheelScrolled>) {
                // Pixel deltas become lines of 16 logical pixels: with a backing of 2, 64 pixels
                // give 64 / 32 = 2 lines. The backing is used instead of the scale, so zooming
                // does not change the wheel's speed.
                const double per_line = e.in_pixels ? backing_ * 16.0 : 1.0;
                return wc::raw::Wheel{e.modifiers, last_x_, last_y_, static_cast<float>(e.dx / per_line),
                                      static_cast<float>(e.dy / per_line)};
            } else if constexpr (std::is_same_v<E, shell::PointerLeft>) {
                return wc::raw::Leave{};
            } else if constexpr (std::is_same_v<E, shell::FilesDropped>) {
                // A drop brings its own position and leaves the remembered one alone.
                return wc::raw::DropFiles{e.paths, static_cast<float>(e.x / scale_),
                                          static_cast<float>(e.y / scale_)};
            } else if constexpr (std::is_same_v<E, shell::KeyChanged>) {
                const wc::Key key = wc::Key::from_name(e.key);
                // A key the core does not know yields no event.
                if (key.is_none()) return std::nullopt;
                return wc::raw::KeyInput{key, e.modifiers, e.pressed};
            } else if constexpr (std::is_same_v<E, shell::FocusLost>) {
                return wc::raw::FocusLost{};
            } else {
                // PointerEntered ends up here, and so would any event type added without a branch
                // of its own.
                return std::nullopt;
            }
        },
        event);
}

} // namespace warpline_host_native

namespace warpline_host_native {

namespace {

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::vector<std::string> file_paths(std::string_view list) {
    std::vector<std::string> paths;
    while (!list.empty()) {
        const auto eol = list.find('\n');
        std::string_view line = list.substr(0, eol);
        // The rest is taken off before any check, so each continue below moves on to the next
        // line.
        list = eol == std::string_view::npos ? std::string_view{} : list.substr(eol + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        constexpr std::string_view scheme = "file://";
        if (line.size() <= scheme.size() || line.substr(0, scheme.size()) != scheme) continue;
        line.remove_prefix(scheme.size());
        const auto slash = line.find('/');
        if (slash == std::string_view::npos) continue;
        const std::string_view host = line.substr(0, slash);
        if (!host.empty() && host != "localhost") continue;
        line.remove_prefix(slash);
        std::string path;
        bool bad = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] != '%') {
                path += line[i];
                continue;
            }
            // Two characters must follow the percent sign, so a line ending in "%4" is rejected
            // without reading past its end.
            const int hi = i + 2 < line.size() ? hex(line[i + 1]) : -1;
            const int lo = i + 2 < line.size() ? hex(line[i + 2]) : -1;
            if (hi < 0 || lo < 0) {
                bad = true;
                break;
            }
            // "%20" gives 2 * 16 + 0 = 32, a space. Each escape is one byte, so a UTF-8 character
            // may take several.
            path += static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        // A decoded NUL would cut the path short wherever it is used.
        if (!bad && path.find('\0') == std::string::npos) paths.push_back(std::move(path));
    }
    return paths;
}

} // namespace warpline_host_native
