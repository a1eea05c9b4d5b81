/*
 * Answers lookups over a Layout, whose spans it borrows: the control under a point, the tabs of a
 * page group, the index of a named group. Each lookup walks a list in which position has meaning:
 * later controls lie on top, and a group's index is the number used by PageRef and by the list of
 * shown pages.
 */
#include "warpline_core/layout.h"

#include <algorithm>

namespace warpline_core {

std::string to_string(ControlId id) {
    return "ControlId(" + std::to_string(id.value) + ")";
}

std::ostream& operator<<(std::ostream& out, ControlId id) {
    return out << to_string(id);
}

std::string_view ControlKind::name() const {
    // Indexed by tag value, so the order must follow KindTag; a tag past the end gives "?".
    static constexpr std::string_view names[] = {"knob",     "fader",  "selector", "toggle", "button",
                                                 "dropdown", "preset", "action",   "scope",  "meter",
                                                 "canvas",   "radio",  "tab"};
    const auto i = static_cast<std::size_t>(tag);
    return i < std::size(names) ? names[i] : std::string_view{"?"};
}

std::string Control::artwork_id() const {
    // Radios are identified by group and choice, and their own name is ignored: choice 3 of "mode"
    // gives "radio.mode.3".
    if (kind.tag == KindTag::Radio)
        return "radio." + std::string(kind.group) + "." + std::to_string(kind.number);
    return std::string(kind.name()) + "." + std::string(name);
}

std::optional<std::uint16_t> Layout::page_group(std::string_view name) const {
    // The bound keeps the index within 16 bits, so the cast cannot wrap.
    for (std::size_t i = 0; i < page_groups.size() && i < 65536; ++i)
        if (page_groups[i].name == name) return static_cast<std::uint16_t>(i);
    return std::nullopt;
}

std::optional<ControlId> Layout::hit_test_shown(std::span<const std::uint16_t> shown, float x,
                                                float y) const {
    for (auto it = controls.rbegin(); it != controls.rend(); ++it) {
        // Skipped before the rectangle test, so a control underneath can still be hit.
        if (it->kind.tag == KindTag::Scope || it->kind.tag == KindTag::Meter) continue;
        if (!is_shown(*it, shown)) continue;
        if (it->rect.contains(x, y)) return it->id;
    }
    return std::nullopt;
}

std::vector<const Control*> Layout::tabs(std::uint16_t group) const {
    std::vector<const Control*> out;
    if (group >= page_groups.size()) return out;
    const std::string_view name = page_groups[group].name;
    // Tabs store their group by name, not by index. The results point into the layout's controls.
    for (const Control& c : controls)
        if (c.kind.tag == KindTag::Tab && c.kind.group == name) out.push_back(&c);
    std::stable_sort(out.begin(), out.end(),
                     [](const Control* a, const Control* b) { return a->kind.number < b->kind.number; });
    return out;
}

} // namespace warpline_core
