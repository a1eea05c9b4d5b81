#pragma once

// How loud a sound plays: the factory bank's sounds rendered straight through the engine, as a host that
// has just activated the plug-in would hear them.

#include "gorwick/factory.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace gorwick_bank {

struct Level {
    float peak{0}; // largest sample of either channel
    float rms{0};  // over both channels and the whole render
    // Samples of either channel at full scale or beyond: with the limiter on, the transients its final
    // clamp catches.
    std::uint64_t at_full_scale{0};
};

inline constexpr double RATE = 48000.0;

// Plays `phrase` on a new engine holding `values` (PARAMS order) for `seconds`, sample-accurately.
Level play(std::span<const float> values, std::span<const gorwick::factory::PhraseEvent> phrase,
           double seconds);

// Ten notes over four octaves at full velocity, held for two seconds: every voice slot sounds.
std::vector<gorwick::factory::PhraseEvent> dense_chord();
inline constexpr double DENSE_CHORD_SECONDS = 2.0;

// Time rendered after a phrase's last event, as gorwick-render does by default.
inline constexpr double TAIL_SECONDS = 2.0;

// Every factory preset on one line: its peak and RMS on the demo phrase and its peak on the dense chord,
// in dBFS, and the samples at full scale in both renders; then the minimum, median and maximum of each.
std::string bank_report();

} // namespace gorwick_bank
