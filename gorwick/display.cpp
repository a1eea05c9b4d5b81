/*
 * Turns stored parameter values into readable quantities and back through stateless pairs of
 * formulas. Most ranges are exponential, so equal steps of travel multiply the result by equal
 * ratios. The forward functions mostly hold positions to 0..1, while the inverses outside the
 * reverb group do not limit their results to that range.
 */
#include "gorwick/display.h"

#include <cmath>
#include <limits>

namespace gorwick {

namespace {

// Natural logs of the span ratios; LN_500, for example, takes the attack from 0.002 s to 1 s.
constexpr float LN_500 = 6.214608098422191f;
constexpr float LN_7_5 = 2.0149030205422647f;
constexpr float LN_12_5 = 2.5257286443082556f;
constexpr float LN_81 = 4.394449154672439f;
constexpr float LN_50 = 3.912023f;
constexpr float LN_5 = 1.609438f;
constexpr float LN_10 = 2.3025851f;

float unit(float x) {
    return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
}
float limit(float x, float lo, float hi) {
    return x < lo ? lo : (x > hi ? hi : x);
}

} // namespace

float audio_taper(float x) noexcept {
    return (std::exp(unit(x) * LN_81) - 1.0f) / 80.0f;
}

float percent(float x) noexcept {
    return 100.0f * x;
}
float from_percent(float p) noexcept {
    return p / 100.0f;
}

// The frequency ratio is linear in travel, from 1 to 4: x = 1/3 gives ratio 2, or 12 semitones,
// and x = 1 gives 24.
float coarse_semitones(float x) noexcept {
    return 12.0f * std::log2(1.0f + 3.0f * unit(x));
}
float coarse_position(float semitones) noexcept {
    return (std::exp2(semitones / 12.0f) - 1.0f) / 3.0f;
}

float fine_cents(float x) noexcept {
    return 50.0f * x;
}
float fine_position(float cents) noexcept {
    return cents / 50.0f;
}

float cutoff_hz(float marks) noexcept {
    return 20.0f * std::exp2(marks);
}
float cutoff_marks(float hz) noexcept {
    return std::log2(hz / 20.0f);
}

float attack_seconds(float x) noexcept {
    if (x < 0.0f) return 0.002f;
    return 0.002f * std::exp(std::fmin(x, 1.0f) * LN_500);
}
float attack_position(float seconds) noexcept {
    return std::log(seconds / 0.002f) / LN_500;
}

// Time grows with the inverse cube of the travel left: 0 gives 0.15 s and 0.5 gives 1.2 s.
// Position 1 returns early, ahead of the division by zero.
float decay_seconds(float x) noexcept {
    const float c = unit(x);
    if (c >= 1.0f) return std::numeric_limits<float>::infinity();
    const float open = 1.0f - c;
    return 0.15f / (open * open * open);
}
float decay_position(float seconds) noexcept {
    const float p = 1.0f - std::pow(0.15f / seconds, 1.0f / 3.0f);
    // Only infinity means "hold forever"; a long finite time must stay short of it in single precision.
    if (std::isfinite(seconds) && p >= 1.0f) return std::nextafter(1.0f, 0.0f);
    return p;
}

float vibrato_hz(float x) noexcept {
    return 2.0f * std::exp(unit(x) * LN_7_5);
}
float vibrato_position(float hz) noexcept {
    return std::log(hz / 2.0f) / LN_7_5;
}

float vibrato_depth_hz(float x) noexcept {
    return 27.0f * audio_taper(x);
}
// Solves the taper for its position: 2.7 Hz gives log(9) / log(81) = 0.5.
float vibrato_depth_position(float hz) noexcept {
    return std::log(1.0f + 80.0f * hz / 27.0f) / LN_81;
}

float repeat_hz(float x) noexcept {
    return 2.0f * std::exp(unit(x) * LN_12_5);
}
float repeat_position(float hz) noexcept {
    return std::log(hz / 2.0f) / LN_12_5;
}

float glide_seconds(float x) noexcept {
    return 2.0f * audio_taper(x);
}
float glide_position(float seconds) noexcept {
    return std::log(1.0f + 40.0f * seconds) / LN_81;
}

float gain_db(float linear) noexcept {
    return 20.0f * std::log10(linear);
}
float gain_linear(float db) noexcept {
    return std::pow(10.0f, db / 20.0f);
}

// Two exponential halves meet at 2 s in the middle: 0.2 to 2 s below, 2 to 10 s above.
float reverb_decay_seconds(float position) noexcept {
    const float p = unit(position);
    if (p <= 0.5f) return 0.2f * std::pow(10.0f, 2.0f * p);
    return 2.0f * std::pow(5.0f, 2.0f * p - 1.0f);
}
float reverb_decay_position(float seconds) noexcept {
    // Limiting first keeps the logarithm finite for zero or negative times.
    const float s = limit(seconds, 0.2f, 10.0f);
    if (s <= 2.0f) return std::log(s / 0.2f) * 0.5f / LN_10;
    return std::log(s / 2.0f) * 0.5f / LN_5 + 0.5f;
}

float reverb_low_cut_hz(float position) noexcept {
    return 20.0f * std::pow(50.0f, unit(position));
}
float reverb_low_cut_position(float hz) noexcept {
    return std::log(limit(hz, 20.0f, 1000.0f) / 20.0f) / LN_50;
}

} // namespace gorwick
