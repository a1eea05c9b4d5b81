#pragma once

// Building blocks of the oscillator path: the fast base-2 exponential used for pitch and cutoff, the
// band-limiting residuals, the parabolic sine substitute, the rational tanh and the noise source.
// Everything per sample works on four lanes at once (see simd.h).

#include "gorwick/engine/simd.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace gorwick_engine {

inline constexpr double KEY36_HZ = 65.40639132514966;
inline constexpr double KEY60_HZ = 261.6255653005986;
inline constexpr double TWO_POW_32 = 4294967296.0;
// Increments never pass 0.45 of the internal rate.
inline constexpr double MAX_INCREMENT = 1932735283.2;

// 2^x by a degree-7 polynomial around the nearest integer; |x| is limited to 1000. NaN stays NaN so each
// caller can substitute its own fallback.
double fast_exp2(double x) noexcept;

// Phase increment for a frequency, rounded half away from zero and saturated at 0.45 of the rate.
std::uint32_t increment_for(double hz, double internal_rate) noexcept;

// Band-limited step residual for a downward jump of 2, at a distance of x samples (positive after the
// jump); zero from two samples away.
inline f32x4 step_residual(f32x4 x) noexcept {
    const f32x4 u = vabs(x);
    const f32x4 near =
        ((splat(2.0f / 3.0f) - u * splat(0.25f)) * u * u - splat(4.0f / 3.0f)) * u + splat(1.0f);
    const f32x4 v = splat(2.0f) - u;
    const f32x4 far = v * v * v * v * splat(1.0f / 12.0f);
    const f32x4 r = select(u < splat(1.0f), near, keep(u < splat(2.0f), far));
    return flip_sign(r, sign_bits(x));
}

// Band-limited ramp residual for a slope change, per unit of slope change per sample.
inline f32x4 ramp_residual(f32x4 x) noexcept {
    const f32x4 u = vabs(x);
    const f32x4 near =
        (((splat(0.025f) * u - splat(1.0f / 12.0f)) * u * u + splat(1.0f / 3.0f)) * u - splat(0.5f)) * u +
        splat(7.0f / 30.0f);
    const f32x4 v = splat(2.0f) - u;
    const f32x4 far = v * v * v * v * v * splat(1.0f / 120.0f);
    return select(u < splat(1.0f), near, keep(u < splat(2.0f), far));
}

// ≈ sin 2πφ for φ in cycles, [0, 1).
inline f32x4 sine_substitute(f32x4 phi) noexcept {
    const f32x4 x = phi - splat(0.5f);
    const f32x4 y = (vabs(x) - splat(0.5f)) * splat(16.0f) * x;
    return y + splat(0.225f) * y * (vabs(y) - splat(1.0f));
}

// Weight of the sine substitute for an increment given in cycles: 0 up to a quarter of the rate, 1 from 0.45.
inline f32x4 high_frequency_fade(f32x4 increment_cycles) noexcept {
    return vclamp((increment_cycles - splat(0.25f)) * splat(5.0f), splat(0.0f), splat(1.0f));
}

// tanh by a rational form, ±1 from |x| = 4.373126.
inline f32x4 rational_tanh(f32x4 x) noexcept {
    const f32x4 x2 = x * x;
    const f32x4 num = x * (splat(10395.0f) + x2 * (splat(1260.0f) + x2 * splat(21.0f)));
    const f32x4 den = splat(10395.0f) + x2 * (splat(4725.0f) + x2 * (splat(210.0f) + x2));
    const i32x4 tail = vabs(x) >= splat(4.373126f);
    // One division serves both branches: ±1/1 in the tail.
    return select(tail, flip_sign(splat(1.0f), sign_bits(x)), num) / select(tail, splat(1.0f), den);
}

// One noise record per lane. Every record ever made takes the next number of the process-wide
// counter and seeds its generator from it, so no two voices anywhere share a noise sequence.
struct AvalancheNoise {
    static inline std::atomic<std::uint64_t> INSTANCES{0};

    std::uint64_t number{0};
    std::uint64_t state{0};
    double white_corner_hz{1058.2110577918575};
    float white_weight{0.3125f};
    double pitched_corner_hz{7.218893413702332};
    float pitched_weight{0.002131809316460289f};

    AvalancheNoise() noexcept;
    // A copy would count as another record.
    AvalancheNoise(const AvalancheNoise&) = delete;
    AvalancheNoise& operator=(const AvalancheNoise&) = delete;
};

// The four lanes' noise records packed into vectors: xorshift64* white noise, one low-pass for the
// white-noise colour and a very low one that gives the pitched-noise wander.
struct NoiseBank {
    struct Out {
        f32x4 white;
        f32x4 pitched;
    };

    std::array<std::uint64_t, 4> numbers{};
    u64x2 state01{};
    u64x2 state23{};
    std::array<double, 4> white_corner_hz{};
    std::array<double, 4> pitched_corner_hz{};
    f32x4 white_weight{};
    f32x4 pitched_weight{};
    f32x4 c1{};
    f32x4 c2{};
    f32x4 gain{};
    f32x4 s1{};
    f32x4 s2{};

    // Creates the four records, lane 0 first.
    NoiseBank() noexcept;
    void set_rate(double internal_rate) noexcept;
    Out step() noexcept;
};

} // namespace gorwick_engine
