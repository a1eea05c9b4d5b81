#pragma once

// The voice's tone-shaping pieces: the voice panel, cutoff and resonance mappings, the two saturating
// two-pole stages every bank lane runs at the internal rate, and the effect oscillator's tuning.

#include "gorwick/engine/simd.h"

#include <cstdint>
#include <string>

namespace gorwick_engine {

enum class Footage : std::uint8_t { F32, F16, F8, F4, F2 };
enum class Wave : std::uint8_t { Triangle, Square, Sawtooth, ChorusI, ChorusII };
enum class Select : std::uint8_t { Duet, RingLo, RingHi, RingFix, PitchedNoise, WhiteNoise };
enum class Tuning : std::uint8_t { Free, Just, Equal };

// Voice parameters shared by every voice. A voice adds its matrix offsets for the duration of one bank
// control call and restores the panel afterwards; the working fields at the end are zero otherwise.
struct VoicePanel {
    std::uint8_t scale{2};
    std::uint8_t wave{2};
    std::uint8_t select{0};
    double balance{0.0};
    double vco2{0.0};
    bool effect{true};
    double fine{0.0};
    std::uint8_t tuning{0};
    double high_pass{0.0};
    double low_pass{10.0};
    bool stop{true};
    double reso{0.0};
    double env{0.0};
    double attack{0.0};
    double decay{1.0};
    bool sustain{false};
    bool long_env{false};
    double vibrato_speed{0.5};
    double vibrato_depth{0.5};
    bool vibrato{false};
    bool delay_vibrato{false};
    bool cutoff_vibrato{false};
    double repeat_speed{0.5};
    bool repeat{false};
    double glide_time{0.5};
    bool portamento{false};
    bool bender{false};

    double vco1_pitch_offset{0.0}; // octaves
    double low_pass_offset{0.0};   // cutoff positions
    double high_pass_offset{0.0};  // cutoff positions
    bool octave_flag{false};
    bool fixed_flag{false};
};

namespace panel {
// Stores a voice parameter by its index; false for indices the panel does not hold. Choices round half
// away from zero and clamp to their count; switches are on from 0.5.
bool apply_panel(VoicePanel& panel, int index, float value) noexcept;
} // namespace panel

namespace filter_pair {
inline constexpr double TRAVEL = 10.0;
double clamp_to_travel(double position) noexcept;
// 20 Hz at position 0, one octave per unit; NaN gives 20 Hz.
double hertz(double position) noexcept;
} // namespace filter_pair

namespace filter_q {
inline constexpr double HIGH_PASS_MAX_Q = 3.7043124362790016;
inline constexpr double LOW_PASS_MAX_Q = 4.745516424600006;
// Q from a 0..1 resonance amount: 1/√2 at 0, `max_q` at 1, geometric in between.
double q(double reso, double max_q) noexcept;
// Feedback gain of a stage with the given Q.
inline double feedback(double q) noexcept {
    return 3.0 - 1.0 / q;
}
} // namespace filter_q

struct DiodeRing {
    static double integrator_gain(double hz, double internal_rate) noexcept;
};

// Two saturating two-pole stages on four lanes: `high_pass` then `low_pass`, one internal sample each.
// Every nonlinear gain reads the previous sample's values, so each sample is one linear solve. Large
// signals pull the integrator gains down to no less than a quarter and soften the feedback.
struct RingBank {
    f32x4 K = splat(1.5857865f);
    f32x4 s1{};
    f32x4 s2{};
    f32x4 u1{};
    f32x4 u2{};
    f32x4 u3{};

    f32x4 high_pass(f32x4 x, f32x4 g) noexcept;
    f32x4 low_pass(f32x4 x, f32x4 g) noexcept;
    void clear_lane(std::size_t lane) noexcept;
};

// tanh(y)/y by a rational form, 1/|y| from 4.373126 on.
inline f32x4 tanh_gain(f32x4 y) noexcept {
    const f32x4 y2 = y * y;
    const f32x4 num = splat(10395.0f) + y2 * (splat(1260.0f) + y2 * splat(21.0f));
    const f32x4 den = splat(10395.0f) + y2 * (splat(4725.0f) + y2 * (splat(210.0f) + y2));
    const f32x4 a = vabs(y);
    const i32x4 tail = a >= splat(4.373126f);
    // One division serves both branches: 1/|y| in the tail.
    return select(tail, splat(1.0f), num) / select(tail, a, den);
}

inline f32x4 RingBank::high_pass(f32x4 x, f32x4 g) noexcept {
    const f32x4 one = splat(1.0f);
    const f32x4 quarter = splat(0.25f);
    const f32x4 gA = vmax(quarter, tanh_gain(splat(0.15f) * u2)) * g;
    const f32x4 gB = vmax(quarter, tanh_gain(splat(0.15f) * u1)) * g;
    const f32x4 k = tanh_gain(u3 * splat(1.0f / 12.0f)) * K;
    const f32x4 h = (x - s1 - (one + gB) * s2) / ((one + gB) * (gA + one) + gA - gB * k);
    const f32x4 v = (gA + one) * h + s2;
    s1 = splat(2.0f) * (x - v) - s1;
    s2 = splat(2.0f) * (v - h) - s2;
    u1 = v - k * h;
    u2 = h;
    u3 = K * h;
    return h;
}

inline f32x4 RingBank::low_pass(f32x4 x, f32x4 g) noexcept {
    const f32x4 one = splat(1.0f);
    const f32x4 quarter = splat(0.25f);
    const f32x4 k = tanh_gain(u3 * splat(1.0f / 12.0f)) * K;
    const f32x4 gB = vmax(quarter, tanh_gain(splat(0.15f) * u2)) * g;
    const f32x4 gC = vmax(quarter, tanh_gain(splat(0.15f) * (x - u1))) * g;
    const f32x4 a =
        (s2 * (k + gB) + (x * gC + s1) * (gB + one)) / ((gC + one + gB) * (gB + one) - (k + gB) * gB);
    const f32x4 y = (gB * a + s2) / (gB + one);
    s1 = splat(2.0f) * (a - k * y) - s1;
    s2 = splat(2.0f) * y - s2;
    u1 = a;
    u2 = a - y;
    u3 = K * y;
    return y;
}

namespace effect_vco {
// Unison to two octaves over the position's travel.
double coarse_ratio(double position) noexcept;
double coarse_ratio_tuned(std::uint8_t tuning, double position) noexcept;
// VCO 2 frequency for a panel whose effect flags are set and a pitch in octaves above 65.41 Hz.
double hertz(const VoicePanel& panel, double pitch) noexcept;
// Sets the octave and fixed flags from the panel's "Select".
void set_flags(VoicePanel& panel) noexcept;
// The interval text the editor shows, e.g. "x1.500, 5th (3/2)".
std::string describe(std::uint8_t tuning, double position);
} // namespace effect_vco

} // namespace gorwick_engine
