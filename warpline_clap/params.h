#pragma once

#include "warpline_bridge/note.h"
#include "warpline_clap/result.h"
#include "warpline_model/param.h"

#include <clap/events.h>
#include <clap/ext/params.h>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace warpline_clap {

// CLAP parameter id to table index, sorted by id so lookups are a binary search.
class ParamIds {
public:
    struct Entry {
        std::uint32_t id;
        std::uint32_t index;
        friend constexpr auto operator<=>(const Entry&, const Entry&) = default;
    };

    static Result<ParamIds> make(std::span<const warpline_model::ParamSpec> params);

    std::optional<std::uint32_t> index(std::uint32_t id) const noexcept;
    std::span<const Entry> entries() const noexcept { return entries_; }

private:
    explicit ParamIds(std::vector<Entry> entries) noexcept : entries_(std::move(entries)) {}
    std::vector<Entry> entries_;
};

namespace params {

// Added to clap_param_info_flags after the 1.1 headers we build against; hosts of 1.2 read it.
inline constexpr clap_param_info_flags PARAM_IS_ENUM = 1u << 16;

struct ParamChange {
    std::uint32_t index;
    float value;
    friend constexpr bool operator==(const ParamChange&, const ParamChange&) = default;
};

// A host parameter-value event as a clamped change of a known parameter; nothing for any other event.
std::optional<ParamChange> param_value(const clap_event_header* event, const ParamIds& ids,
                                       std::span<const warpline_model::ParamSpec> params) noexcept;

// A host modulation event as an offset for the engine, in the parameter's own units and at most its span;
// nothing for any other event, for parameters the host may not modulate (hidden ones, those without a
// modulation scope, and per-note targets of parameters all voices share) and for amounts that are not
// finite.
std::optional<warpline_bridge::ParamMod>
param_mod(const clap_event_header* event, const ParamIds& ids,
          std::span<const warpline_model::ParamSpec> params) noexcept;

// The CLAP modulation flags of a parameter's modulation scope.
clap_param_info_flags modulation_flags(warpline_model::Modulation m) noexcept;

// The host's view of one parameter.
void fill_info(const warpline_model::ParamSpec& spec, clap_param_info& info) noexcept;

// Writes the value text NUL-terminated into the host's buffer; false when it does not fit.
bool write_text(const warpline_model::ParamSpec& spec, double value, char* out, std::uint32_t size);

// The plain value a host text reads as; none for text that is not UTF-8 or means nothing here.
std::optional<double> read_text(const warpline_model::ParamSpec& spec, const char* text);

bool is_utf8(std::string_view text) noexcept;

} // namespace params
} // namespace warpline_clap
