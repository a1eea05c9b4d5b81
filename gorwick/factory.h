#pragma once

#include "warpline/factory_preset.h"
#include "warpline_model/result.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gorwick {

// A factory preset: its category, its name and the whole preset text.
using FactoryPreset = warpline::FactoryPreset;

inline constexpr std::size_t FACTORY_PRESET_COUNT = 80;

// The compiled-in bank, by category (Bass, Brass, FX, Keys, Lead, Pad, Pluck, Poly), then by name.
std::span<const FactoryPreset> factory_presets();

// How the bank is made: every preset is the random sound of a seed, made over the default values.
// The bank's source file is generated from this by tools/presetgen and checked in.
namespace factory {

inline constexpr std::string_view AUTHOR = "Tandry Labs";

struct Made {
    std::string category;
    std::string name;
    std::string seed;
    std::string text;
};

// Only the parameters away from their defaults are listed.
std::string preset_text(std::string_view name, std::string_view category, std::string_view seed,
                        std::span<const float> values);

// All presets in bank order, or the reason the seeds do not make a valid bank.
warpline_model::Result<std::vector<Made>> make_bank();

// The C++ source of the checked-in bank.
std::string bank_source(const std::vector<Made>& bank);

} // namespace factory

} // namespace gorwick
