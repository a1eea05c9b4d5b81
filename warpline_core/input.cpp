/*
 * Turns the name of a key into a Key code. Key::from_name tries the named keys, then the modifier
 * names, which all become NONE, then a single UTF-8 character decoded by single_scalar; whatever
 * is left becomes OTHER. The comparison is exact, so case matters.
 */
#include "warpline_core/input.h"

#include <array>

namespace warpline_core {
namespace {

// The scalar value of `s` when it is exactly one well-formed UTF-8 character.
std::optional<std::uint32_t> single_scalar(std::string_view s) {
    if (s.empty()) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(s[0]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    std::uint32_t least = 0;
    if (b0 < 0x80)
        len = 1, cp = b0;
    else if ((b0 & 0xE0) == 0xC0)
        len = 2, cp = b0 & 0x1F, least = 0x80;
    else if ((b0 & 0xF0) == 0xE0)
        len = 3, cp = b0 & 0x0F, least = 0x800;
    else if ((b0 & 0xF8) == 0xF0)
        len = 4, cp = b0 & 0x07, least = 0x10000;
    else
        return std::nullopt;
    // The length announced by the first byte must match exactly, which rejects "ab" and cut-off
    // sequences and keeps the loop below inside the string.
    if (s.size() != len) return std::nullopt;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        // Each further byte adds six bits: C3 A9 starts as 3 and becomes 3 << 6 | 0x29, which is
        // 0xE9.
        cp = (cp << 6) | (b & 0x3F);
    }
    // The least value rejects overlong forms: C0 A1 decodes to 0x21, below the 0x80 that two bytes
    // must reach. Surrogates and values past 0x10FFFF are no characters either.
    if (cp < least || cp >= 0x110000 || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return cp;
}

} // namespace

Key Key::from_name(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, Key>, 13> named{{
        {"Enter", ENTER},
        {"Escape", ESCAPE},
        {"Backspace", BACKSPACE},
        {"Delete", DELETE},
        {"Tab", TAB},
        {"ArrowUp", ARROW_UP},
        {"ArrowDown", ARROW_DOWN},
        {"ArrowLeft", ARROW_LEFT},
        {"ArrowRight", ARROW_RIGHT},
        {"Home", HOME},
        {"End", END},
        {"PageUp", PAGE_UP},
        {"PageDown", PAGE_DOWN},
    }};
    static constexpr std::array<std::string_view, 7> modifiers{"Alt", "AltGraph", "CapsLock", "Control",
                                                               "Fn",  "Meta",     "Shift"};
    for (const auto& [n, key] : named)
        if (n == name) return key;
    for (const auto m : modifiers)
        if (m == name) return NONE;
    if (const auto cp = single_scalar(name)) return Key{*cp};
    return OTHER;
}

} // namespace warpline_core
