#pragma once

// The sound gorwick-render plays: a factory or user preset, a preset file, or the random sound of a seed,
// turned into one plain value per parameter for the renderer to send to the plug-in.

#include "warpline/presets.h"
#include "warpline_model/result.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace gorwick_render {

struct Sound {
    std::string description;   // for the summary line, e.g. factory preset “Eerie Muffin” (Bass)
    std::vector<float> values; // gorwick::PARAMS order
};

// Larger preset files are refused unread: the biggest factory preset is about 2 KB.
inline constexpr std::size_t MAX_PRESET_BYTES = 1u << 20;

// A factory preset by its name (letter case ignored), else a user preset "Folder/Name" (or a top-level
// "Name") in `user`, which may be null when there is no preset folder.
warpline_model::Result<Sound> named_preset(std::string_view name, warpline::PresetStore* user);

// A preset's text, refused when it is malformed or belongs to another product or version. `origin` names
// where the text came from in messages.
warpline_model::Result<Sound> preset_from_text(std::string_view text, std::string_view origin);

warpline_model::Result<Sound> preset_file(const std::filesystem::path& file);

// The random sound of a five-character seed as the factory bank makes them: over the default sound, with
// the bank's output settings.
warpline_model::Result<Sound> random_sound(std::string_view seed);

// What a --set NAME=VALUE asks for: the parameter's index in gorwick::PARAMS and its plain value.
struct Setting {
    std::size_t index;
    float value;
};

// NAME matches a parameter's name in any letter case. VALUE is read as the plug-in reads a typed value,
// but only when it is nothing else: one of the parameter's choices, or a number alone or followed by the
// parameter's own unit. So "800 Hz" sets a cutoff while "1.2k" and "800abc" are refused.
warpline_model::Result<Setting> parameter_setting(std::string_view name, std::string_view value);

// The text --list-params prints: every parameter with its range and unit, or its choices, and its
// default.
std::string parameter_list();

// The text --list-presets prints: the factory bank, then the user presets in `user` (null: none).
std::string preset_list(warpline::PresetStore* user, std::string_view user_root);

} // namespace gorwick_render
