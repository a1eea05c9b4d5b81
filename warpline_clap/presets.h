#pragma once

// The plug-in's presets as a host's browser sees them: user preset files in the preset folder and the
// factory bank inside the plug-in, each named by a CLAP preset location.

#include "warpline/editor.h"
#include "warpline/factory_preset.h"
#include "warpline_clap/clap_1_2.h"
#include "warpline_model/preset.h"
#include "warpline_model/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace warpline_clap::presets {

// The user preset files' extension, without the dot.
inline constexpr const char* FILE_EXTENSION = "preset";
// Far beyond any preset text; larger files are not presets of ours.
inline constexpr std::uintmax_t MAX_FILE_BYTES = 1u << 20;

// Where a preset lives, as CLAP names it: a file (location = its path) or the plug-in (key = its key).
struct Location {
    std::uint32_t kind{CLAP_PRESET_DISCOVERY_LOCATION_FILE};
    std::string location;
    std::string key;

    const char* location_or_null() const noexcept {
        return kind == CLAP_PRESET_DISCOVERY_LOCATION_FILE ? location.c_str() : nullptr;
    }
    const char* key_or_null() const noexcept {
        return kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN ? key.c_str() : nullptr;
    }
};

// "{category}/{name}"; categories never hold a slash.
std::string factory_key(const warpline::FactoryPreset& preset);
const warpline::FactoryPreset* factory_by_key(std::span<const warpline::FactoryPreset> bank,
                                              std::string_view key);

// The location of a preset the editor knows by its place and name; none for a sound that lives nowhere
// (Init, a random sound, an import) and for user presets without a preset folder.
std::optional<Location> location_of(const warpline::Place& place, std::string_view name,
                                    const std::optional<std::filesystem::path>& folder);

// The place of a preset file in the user's folder (the top level or one of its folders); none for a file
// anywhere else.
std::optional<warpline::Place> place_of_file(const std::filesystem::path& file,
                                             const std::optional<std::filesystem::path>& folder);

// A preset file of ours, parsed, with its name (the file's stem, as the editor's store names it); the error
// text otherwise. Files of another product or version are refused.
warpline_model::Result<warpline_model::Preset> read_file(const std::filesystem::path& file,
                                                         const warpline_model::AppVersion& app);

// A factory preset, parsed and named as the bank names it.
warpline_model::Result<warpline_model::Preset> parse_factory(const warpline::FactoryPreset& preset);

// The factory bank's preset for a key, parsed; the error text when the key names none.
warpline_model::Result<warpline_model::Preset> read_factory(std::span<const warpline::FactoryPreset> bank,
                                                            std::string_view key);

} // namespace warpline_clap::presets
