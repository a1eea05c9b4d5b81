#pragma once

// The voice's tone-shaping pieces: the voice panel, cutoff and resonance mappings, the two saturating
// two-pole stages every bank lane runs at the internal rate, and the effect oscillator's tuning.

#include "gorwick/engine/simd.h"

#include <cstddef>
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

// Compilers warn that eight-lane values change the calling convention outside AVX2 code; these templates are
// always inlined into AVX2 routines, so no call ever passes one.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

// Two saturating two-pole stages: `high_pass` then `low_pass`, one internal sample each, on the four lanes
// of a bank (V = f32x4) or the eight of two banks rendered together (V = f32x8); lane for lane the
// arithmetic is the same. Every nonlinear gain reads the previous sample's values, so each sample is one
// linear solve. Large signals pull the integrator gains down to no less than a quarter and soften the
// feedback.
template <class V>
struct RingLanes {
    V K = V{} + 1.5857865f;
    V s1{};
    V s2{};
    V u1{};
    V u2{};
    V u3{};

    V high_pass(V x, V g) noexcept;
    V low_pass(V x, V g) noexcept;
    void clear_lane(std::size_t lane) noexcept {
        lane %= sizeof(V) / sizeof(float);
        s1[lane] = s2[lane] = u1[lane] = u2[lane] = u3[lane] = 0.0f;
    }
};

using RingBank = RingLanes<f32x4>;

// scale · tanh(y)/y at y = c·u: a rational form in u² with c folded into its coefficients, and scale/|y|
// from |y| = 4.373126 on. The filters wait on it sample after sample, so every step that can run beside
// another does: the scale multiplies the numerator before the one division, and the denominator is summed
// in two halves.
template <class V>
[[gnu::always_inline]] inline V tanh_gain(V u, V scale, float c = 1.0f) noexcept {
    const float c2 = c * c;
    const float c4 = c2 * c2;
    const V z = u * u;
    const V z2 = z * z;
    const V num = 10395.0f + z * ((1260.0f * c2) + z * (21.0f * c4));
    const V den = (10395.0f + z * (4725.0f * c2)) + z2 * ((210.0f * c4) + z * (c4 * c2));
    const V a = vabs(u);
    const auto tail = a >= (V{} + 4.373126f / c);
    // One division serves both branches.
    return select(tail, scale * (1.0f / c), scale * num) / select(tail, a, den);
}

// tanh(y)/y.
template <class V>
[[gnu::always_inline]] inline V tanh_gain(V y) noexcept {
    return tanh_gain(y, V{} + 1.0f);
}

inline constexpr float DRIVE = 0.15f;
inline constexpr float FEEDBACK_DRIVE = 1.0f / 12.0f;

template <class V>
[[gnu::always_inline]] inline V RingLanes<V>::high_pass(V x, V g) noexcept {
    const V floor = 0.25f * g;
    const V gA = vmax(floor, tanh_gain(u2, g, DRIVE));
    const V gB = vmax(floor, tanh_gain(u1, g, DRIVE));
    const V k = tanh_gain(u3, K, FEEDBACK_DRIVE);
    const V a = gA + 1.0f;
    const V b = 1.0f + gB;
    const V h = (x - s1 - b * s2) / (a * b + (gA - gB * k));
    const V v = a * h + s2;
    s1 = 2.0f * (x - v) - s1;
    // v - k·h, without waiting for v.
    u1 = (a - k) * h + s2;
    s2 = 2.0f * (v - h) - s2;
    u2 = h;
    u3 = K * h;
    return h;
}

template <class V>
[[gnu::always_inline]] inline V RingLanes<V>::low_pass(V x, V g) noexcept {
    const V floor = 0.25f * g;
    const V k = tanh_gain(u3, K, FEEDBACK_DRIVE);
    const V gB = vmax(floor, tanh_gain(u2, g, DRIVE));
    const V gC = vmax(floor, tanh_gain(x - u1, g, DRIVE));
    // 1/(gB + 1) is ready long before a, so y waits for a multiplication instead of a second division.
    const V over = 1.0f / (gB + 1.0f);
    const V a =
        (s2 * (k + gB) + (x * gC + s1) * (gB + 1.0f)) / ((gC + 1.0f + gB) * (gB + 1.0f) - (k + gB) * gB);
    const V y = (gB * a + s2) * over;
    s1 = 2.0f * (a - k * y) - s1;
    s2 = 2.0f * y - s2;
    u1 = a;
    u2 = a - y;
    u3 = K * y;
    return y;
}

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace effect_vco {
// Unison to two octaves over the position's travel.
double coarse_ratio(double position) noexcept;
double coarse_ratio_tuned(std::uint8_t tuning, double position) noexcept;
// VCO 2 frequency for a panel whose effect flags are set and a pitch in octaves above 65.41 Hz.
double hertz(const VoicePanel& panel, double pitch) noexcept;
// The same with the tuned interval ratio already known.
double hertz(const VoicePanel& panel, double pitch, double ratio) noexcept;
// Sets the octave and fixed flags from the panel's "Select".
void set_flags(VoicePanel& panel) noexcept;
// The interval text the editor shows, e.g. "x1.500, 5th (3/2)".
std::string describe(std::uint8_t tuning, double position);
} // namespace effect_vco

} // namespace gorwick_engine
