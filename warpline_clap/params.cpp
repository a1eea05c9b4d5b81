/*
 * Connects host parameter ids, events and texts to the plugin's parameter table. An id map is
 * built once from the specs, which fails if an id is missing or shared; event conversion then uses
 * it to find a table index. Value and modulation events share one header and id check before each
 * applies its own limits. The remaining functions describe a parameter to the host and convert its
 * values to and from text, with text from the host checked as UTF-8 before it is parsed.
 */
#include "warpline_clap/params.h"

#include "warpline_clap/notes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace warpline_clap {

Result<ParamIds> ParamIds::make(std::span<const warpline_model::ParamSpec> params) {
    std::vector<Entry> entries;
    entries.reserve(params.size());
    for (std::uint32_t i = 0; i < params.size(); ++i) {
        const auto id = params[i].id();
        if (!id) {
            return Error{"param " + std::to_string(i) + " (\"" + std::string(params[i].name()) +
                         "\") has no id. Give every ParamSpec a stable `.id(n)`; hosts save automation and "
                         "projects against it"};
        }
        entries.push_back({*id, i});
    }
    // Entries compare by id first and then by index, so equal ids end up adjacent with the earlier
    // parameter first. Ids 7, 3, 7 sort to (3,1), (7,0), (7,2), and the error names parameters 0
    // and 2. The lookup's binary search needs this order too.
    std::sort(entries.begin(), entries.end());
    for (std::size_t k = 1; k < entries.size(); ++k) {
        if (entries[k - 1].id == entries[k].id) {
            return Error{"params \"" + std::string(params[entries[k - 1].index].name()) + "\" and \"" +
                         std::string(params[entries[k].index].name()) + "\" share id " +
                         std::to_string(entries[k].id) + ". Param ids must be unique"};
        }
    }
    return ParamIds(std::move(entries));
}

std::optional<std::uint32_t> ParamIds::index(std::uint32_t id) const noexcept {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                                     [](const Entry& e, std::uint32_t v) { return e.id < v; });
    // lower_bound gives the first id not below the wanted one, which may be a larger id or the
    // end, so equality still has to be checked.
    if (it == entries_.end() || it->id != id) return std::nullopt;
    return it->index;
}

namespace params {

namespace {

// A core event of `type` that is long enough to be read as E, with the table index of the parameter it
// names; none for anything else.
template <class E>
std::optional<std::pair<const E*, std::uint32_t>> parameter_event(const clap_event_header* event,
                                                                  std::uint16_t type, const ParamIds& ids,
                                                                  std::size_t count) noexcept {
    if (!event || event->space_id != CLAP_CORE_EVENT_SPACE_ID || event->type != type) return std::nullopt;
    // Must come before the cast is used, since param_id lies beyond the header.
    if (event->size < sizeof(E)) return std::nullopt;
    const auto* e = reinterpret_cast<const E*>(event);
    if (e->param_id == CLAP_INVALID_ID) return std::nullopt;
    const auto index = ids.index(e->param_id);
    // The map and the spec span are passed separately; this keeps an index from a longer table out
    // of the callers' params[index].
    if (!index || *index >= count) return std::nullopt;
    return std::pair{e, *index};
}

} // namespace

std::optional<ParamChange> param_value(const clap_event_header* event, const ParamIds& ids,
                                       std::span<const warpline_model::ParamSpec> params) noexcept {
    const auto found =
        parameter_event<clap_event_param_value>(event, CLAP_EVENT_PARAM_VALUE, ids, params.size());
    if (!found) return std::nullopt;
    const auto& [e, index] = *found;
    // The spec's clamp also settles stepped values: 1.6 on a stepped parameter gives 2.
    const float value = params[index].clamp(static_cast<float>(e->value));
    // A NaN would reach the engine unclamped.
    if (value != value) return std::nullopt;
    return ParamChange{index, value};
}

std::optional<warpline_bridge::ParamMod>
param_mod(const clap_event_header* event, const ParamIds& ids,
          std::span<const warpline_model::ParamSpec> params) noexcept {
    using warpline_model::Modulation;
    const auto found = parameter_event<clap_event_param_mod>(event, CLAP_EVENT_PARAM_MOD, ids, params.size());
    if (!found) return std::nullopt;
    const auto& [e, index] = *found;
    const auto& param = params[index];
    if (!param.automatable() || param.modulation() == Modulation::none) return std::nullopt;
    const auto target = notes::target_of(e->note_id, e->port_index, e->channel, e->key);
    if (!target) return std::nullopt;
    // A target naming a note id, channel or key needs per-voice scope; a global parameter has one
    // value for all voices and accepts just the all-notes target.
    if (!target->is_all() && param.modulation() != Modulation::per_voice) return std::nullopt;
    // Clamping would turn an infinite amount into a full-span offset and pass NaN through, so both
    // are refused first.
    if (!std::isfinite(e->amount)) return std::nullopt;
    // An offset may be as large as the whole range in either direction. For a range of 0 to 10, an
    // amount of 1e9 becomes 10. The subtraction is done in double so that a very wide range does
    // not overflow float.
    const double span = double(param.max()) - double(param.min());
    const float amount = static_cast<float>(std::clamp(e->amount, -span, span));
    return warpline_bridge::ParamMod{*target, static_cast<std::uint16_t>(index), amount};
}

clap_param_info_flags modulation_flags(warpline_model::Modulation m) noexcept {
    switch (m) {
    case warpline_model::Modulation::none:
        return 0;
    case warpline_model::Modulation::global:
        return CLAP_PARAM_IS_MODULATABLE;
    case warpline_model::Modulation::per_voice:
        return CLAP_PARAM_IS_MODULATABLE | CLAP_PARAM_IS_MODULATABLE_PER_NOTE_ID |
               CLAP_PARAM_IS_MODULATABLE_PER_KEY | CLAP_PARAM_IS_MODULATABLE_PER_CHANNEL;
    }
    // Reached if m holds a value outside the named enumerators; such a scope gets no modulation
    // flags.
    return 0;
}

void fill_info(const warpline_model::ParamSpec& spec, clap_param_info& info) noexcept {
    info = {};
    info.id = spec.raw_id();
    // Hidden parameters get no modulation flags whatever their scope, which agrees with param_mod
    // refusing those that are not automatable.
    info.flags = spec.automatable() ? CLAP_PARAM_IS_AUTOMATABLE | modulation_flags(spec.modulation())
                                    : clap_param_info_flags{CLAP_PARAM_IS_HIDDEN};
    if (spec.is_discrete()) info.flags |= CLAP_PARAM_IS_STEPPED | PARAM_IS_ENUM;
    info.cookie = nullptr;
    const auto name = spec.name();
    // Counts bytes, not characters, and leaves the last place of the 256-byte name field for the
    // NUL.
    const std::size_t n = std::min<std::size_t>(name.size(), 255);
    std::memcpy(info.name, name.data(), n);
    info.name[n] = '\0';
    info.module[0] = '\0';
    info.min_value = spec.min();
    info.max_value = spec.max();
    info.default_value = spec.default_value();
}

bool write_text(const warpline_model::ParamSpec& spec, double value, char* out, std::uint32_t size) {
    if (!out || size == 0) return false;
    // Hosts ask about any double: the text shows the value the parameter would take, and NaN takes none.
    if (value != value) return false;
    const std::string text = spec.format(spec.clamp(static_cast<float>(value)));
    // The NUL needs room as well: "2.50 Hz" has 7 characters and takes a buffer of 8. A short
    // buffer is left untouched, not filled with cut text.
    if (text.size() + 1 > size) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

std::optional<double> read_text(const warpline_model::ParamSpec& spec, const char* text) {
    if (!text) return std::nullopt;
    const std::string_view view(text);
    if (!is_utf8(view)) return std::nullopt;
    const auto v = spec.parse(view);
    if (!v) return std::nullopt;
    return static_cast<double>(*v);
}

// Decodes one code point per round. The lead byte sets the sequence length, its first payload bits
// and the smallest value that length may encode; each continuation byte adds six bits. For C3 A9,
// cp starts at 3 and becomes (3 << 6) | 0x29 = 0xE9, which is at least 0x80 and passes. Empty text
// is valid.
bool is_utf8(std::string_view text) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned c = s[i];
        std::size_t len = 0;
        std::uint32_t cp = 0, min = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07, min = 0x10000;
        } else {
            // Continuation bytes 0x80 to 0xBF and bytes from 0xF8 up cannot start a sequence.
            return false;
        }
        // Keeps the loop below from reading past the view when the last sequence is cut short.
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

} // namespace params
} // namespace warpline_clap
