#pragma once

#include "gorwick/sounds.h"
#include "warpline/factory_preset.h"
#include "warpline/random.h"
#include "warpline_model/result.h"

#include <cstddef>
#include <cstdint>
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

// The random sound of `seed` as the bank makes it: over the default values, with the bank's output
// settings (the limiter on, unless the bank levels that sound by its Gain).
flavours::RandomSound bank_sound(warpline::random::Seed seed);

// One MIDI message of a phrase, at its time from the start.
struct PhraseEvent {
    double seconds;
    std::uint8_t status, data1, data2;
};

// The phrase the bank's sounds are checked on, and that gorwick-render --demo plays: chords that stack
// voices, the sustain pedal, the mod wheel and the bender. In time order; the last event is at
// DEMO_PHRASE_SECONDS.
std::vector<PhraseEvent> demo_phrase();
inline constexpr double DEMO_PHRASE_SECONDS = 7.5;

// Only the parameters away from their defaults are listed.
std::string preset_text(std::string_view name, std::string_view category, std::string_view seed,
                        std::span<const float> values);

// All presets in bank order, or the reason the seeds do not make a valid bank.
warpline_model::Result<std::vector<Made>> make_bank();

// The C++ source of the checked-in bank.
std::string bank_source(const std::vector<Made>& bank);

} // namespace factory

} // namespace gorwick
