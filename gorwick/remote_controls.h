#pragma once

// Pages of up to eight parameters for a host's hardware controllers, following the faceplate's sections
// and named as the faceplate names them.

#include "warpline_core/layout.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace gorwick::remote {

inline constexpr std::size_t PAGE_SLOTS = 8;
inline constexpr std::int16_t EMPTY = -1;

struct Page {
    std::string_view section;
    std::string_view name;
    std::uint32_t id;
    // Parameter indices, EMPTY where the page has fewer than eight.
    std::array<std::int16_t, PAGE_SLOTS> params;
};

std::span<const Page> pages() noexcept;

// The page to suggest when the user turns page `page` of page group `group`, or opens the panel of a
// control.
std::optional<std::uint32_t> page_for_shown(std::uint16_t group, std::uint16_t page) noexcept;
std::optional<std::uint32_t> page_for_panel(warpline_core::ControlId control) noexcept;

} // namespace gorwick::remote
