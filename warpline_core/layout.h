#pragma once

#include "warpline_core/geom.h"

#include <compare>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace warpline_core {

// One picture at one pixel density: PNG bytes compiled into the program.
struct Variant {
    float scale{1};
    std::span<const std::uint8_t> png;
};

// The same picture at several densities.
struct RasterSet {
    bool overridable{false};
    std::span<const Variant> variants;
    Size size;
};

// Sprite artwork of a control: its frames and, for knobs, how the artwork turns.
struct Skin {
    std::string_view name;
    std::span<const RasterSet> frames;
    float sweep{270}; // degrees of rotation over the whole range
    float period{0};  // rotational symmetry of the artwork in degrees, 0 for none
};

struct ControlId {
    std::uint16_t value{0};
    constexpr std::size_t index() const { return value; }
    friend constexpr auto operator<=>(const ControlId&, const ControlId&) = default;
};
std::string to_string(ControlId id);
std::ostream& operator<<(std::ostream& out, ControlId id);

enum class KindTag : std::uint16_t {
    Knob = 0,
    Fader = 1,
    Selector = 2,
    Toggle = 3,
    Button = 4,
    Dropdown = 5,
    Preset = 6,
    Action = 7,
    Scope = 8,
    Meter = 9,
    Canvas = 10,
    Radio = 11,
    Tab = 12,
};

struct ControlKind {
    KindTag tag{KindTag::Knob};
    std::uint16_t number{0}; // radio: the choice it selects; tab: the page it shows
    std::string_view group;  // radio and tab: the radio group or page group

    static constexpr ControlKind of(KindTag t) { return {t, 0, {}}; }
    static constexpr ControlKind radio(std::uint16_t index, std::string_view group) {
        return {KindTag::Radio, index, group};
    }
    static constexpr ControlKind tab(std::uint16_t page, std::string_view group) {
        return {KindTag::Tab, page, group};
    }
    std::string_view name() const;
};

struct PageRef {
    std::uint16_t group{0};
    std::uint16_t page{0};
};

struct Control {
    Rect rect;
    std::string_view name;
    const Skin* skin{nullptr};
    ControlKind kind;
    ControlId id;
    std::optional<PageRef> page;

    std::string artwork_id() const;
};

struct PageGroup {
    std::string_view name;
    std::span<const RasterSet> pages;
    Rect region;
};

// The page shown in `group`; groups beyond the list show page 0.
inline std::uint16_t shown_page(std::span<const std::uint16_t> shown, std::size_t group) {
    return group < shown.size() ? shown[group] : 0;
}
inline bool is_shown(const Control& control, std::span<const std::uint16_t> shown) {
    return !control.page || shown_page(shown, control.page->group) == control.page->page;
}

struct Layout {
    std::span<const Control> controls;
    std::span<const PageGroup> page_groups;
    Size size;

    std::optional<std::uint16_t> page_group(std::string_view name) const;
    // Topmost control under a logical point that takes input and is on a shown page.
    std::optional<ControlId> hit_test_shown(std::span<const std::uint16_t> shown, float x, float y) const;
    // The group's tab controls ordered by page; equal pages keep layout order.
    std::vector<const Control*> tabs(std::uint16_t group) const;
};

} // namespace warpline_core
