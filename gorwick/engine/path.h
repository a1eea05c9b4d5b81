#pragma once

// Building blocks of the oscillator path: the fast base-2 exponential used for pitch and cutoff, the
// band-limiting residuals, the parabolic sine substitute, the rational tanh and the noise source.
// Everything per sample works on four lanes at once (see simd.h).

#include "gorwick/engine/simd.h"
#include "tandry_dsp/fastmath.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>

namespace gorwick_engine {

inline constexpr double KEY36_HZ = 65.40639132514966;
inline constexpr double KEY60_HZ = 261.6255653005986;
inline constexpr double TWO_POW_32 = 4294967296.0;
// Increments never pass 0.45 of the internal rate.
inline constexpr double MAX_INCREMENT = 1932735283.2;

// Clamp in which NaN lands on the lower bound, so a bad control value can never stick in a smoother or a
// ramp.
inline double clamp_control(double x, double lo, double hi) noexcept {
    return x > hi ? hi : (x > lo ? x : lo);
}

// The last key of a costly pure computation and its result, so control ticks at rest skip the work. A key
// holding NaN never matches, so it is always recomputed.
template <class Key, class Value>
struct Memo {
    Key key{};
    Value value{};
    bool held{false};

    template <class Compute>
    const Value& get(const Key& k, Compute compute) {
        if (!held || !(k == key)) {
            key = k;
            value = compute();
            held = true;
        }
        return value;
    }
};

using tandry_dsp::fast_exp2;
using tandry_dsp::rational_tanh;
using tandry_dsp::sine_substitute;

// Phase increment for a frequency, rounded half away from zero and saturated at 0.45 of the rate.
std::uint32_t increment_for(double hz, double internal_rate) noexcept;

// Compilers warn that eight-lane values change the calling convention outside AVX2 code; these templates are
// always inlined into AVX2 routines when V is eight lanes wide, so no call ever passes one.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

// The oscillator helpers take V = f32x4 (one bank) or f32x8 (two banks rendered together).

// Band-limited step residual for a downward jump of 2, at a distance of x samples (positive after the
// jump); zero from two samples away.
template <class V>
[[gnu::always_inline]] inline V step_residual(V x) noexcept {
    const V u = vabs(x);
    const V near = ((2.0f / 3.0f - u * 0.25f) * u * u - 4.0f / 3.0f) * u + 1.0f;
    const V v = 2.0f - u;
    const V far = v * v * v * v * (1.0f / 12.0f);
    const V r = select(u < 1.0f, near, keep(u < 2.0f, far));
    return flip_sign(r, sign_bits(x));
}

// Band-limited ramp residual for a slope change, per unit of slope change per sample.
template <class V>
[[gnu::always_inline]] inline V ramp_residual(V x) noexcept {
    const V u = vabs(x);
    const V near = (((0.025f * u - 1.0f / 12.0f) * u * u + 1.0f / 3.0f) * u - 0.5f) * u + 7.0f / 30.0f;
    const V v = 2.0f - u;
    const V far = v * v * v * v * v * (1.0f / 120.0f);
    return select(u < 1.0f, near, keep(u < 2.0f, far));
}

// Weight of the sine substitute for an increment given in cycles: 0 up to a quarter of the rate, 1 from 0.45.
template <class V>
[[gnu::always_inline]] inline V high_frequency_fade(V increment_cycles) noexcept {
    return vclamp((increment_cycles - 0.25f) * 5.0f, V{}, V{} + 1.0f);
}

enum class OscVariant : std::uint8_t { Triangle, Square, Sawtooth, Chorus };

// One internal sample of the three oscillator streams.
template <class V>
struct StreamLanes {
    V vco1;
    V vco2;
    V shaped;
};
using Streams = StreamLanes<f32x4>;

namespace osc_detail {
inline constexpr float CYCLES_PER_UNIT = static_cast<float>(1.0 / TWO_POW_32);
inline constexpr std::uint32_t HALF_CYCLE = 0x80000000u;
inline constexpr std::uint32_t QUARTER_CYCLE = 0x40000000u;

template <class V>
[[gnu::always_inline]] inline V fade(V band_limited, V sine, V w) noexcept {
    return (1.0f - w) * band_limited + w * sine;
}

// Signed distance in samples from the phase to a discontinuity at `edge`.
template <class V, class U>
[[gnu::always_inline]] inline V distance(U phase, U edge, V inverse_increment) noexcept {
    using I = typename LaneTypes<V>::I;
    return to_float((I)(phase - edge)) * inverse_increment;
}
} // namespace osc_detail

// VCO 1 (the selected wave), VCO 2 (always a sawtooth) and the chorus LFO of four lanes, or of eight
// when two banks render together. Increments are u32 phase steps with an f32 mirror used for distances
// and fades; both ramp by a per-sample step.
template <class V>
struct OscillatorLanes {
    using U = typename LaneTypes<V>::U;
    using I = typename LaneTypes<V>::I;

    U phase1{};
    U inc1{};
    I step1{};
    V inc1_f{};
    V step1_f{};
    U phase2{};
    U inc2{};
    I step2{};
    V inc2_f{};
    V step2_f{};
    U chorus_phase{};
    std::uint32_t chorus_increment{0};
    float chorus_depth{0.7f};
    // 1/increment of both oscillators while neither glides (see `Steady`).
    V inverse1{};
    V inverse2{};

    // Whether either increment ramps during this control period.
    bool gliding() const noexcept {
        for (std::size_t i = 0; i < sizeof(V) / sizeof(float); ++i)
            if (step1_f[i] != 0.0f || step2_f[i] != 0.0f) return true;
        return false;
    }
    // Before a run of steady steps: the increments stay as they are, and so do their inverses.
    void hold_inverses() noexcept {
        inverse1 = 1.0f / inc1_f;
        inverse2 = 1.0f / inc2_f;
    }
    // Whether either oscillator of any lane may come near a quarter of the rate within `count` steps, where
    // its wave starts to fade towards a sine; below, the fade's weight is exactly zero.
    bool may_fade(std::size_t count) const noexcept {
        const float steps = static_cast<float>(count);
        for (std::size_t i = 0; i < sizeof(V) / sizeof(float); ++i) {
            const float highest = std::max(
                {inc1_f[i], inc1_f[i] + steps * step1_f[i], inc2_f[i], inc2_f[i] + steps * step2_f[i]});
            if (!(highest * osc_detail::CYCLES_PER_UNIT < 0.24f)) return true;
        }
        return false;
    }

    // Advances every ramp and phase by one internal sample and returns the three streams: VCO 1
    // band-limited by step or ramp residuals and faded towards its fundamental's sine above a quarter of
    // the rate, VCO 2 likewise, and the shaped stream (VCO 2's residual plus a saturated sawtooth).
    // `Steady` steps take the held inverses instead of dividing.
    // `Fading` steps blend in the sines.
    template <OscVariant W, bool Steady = false, bool Fading = true>
    StreamLanes<V> step() noexcept;

    // Runs `emit(k, streams)` for `count` internal samples. Between glides (most of the time) the
    // increments stay put for the whole run, and with them the inverses each step would divide out; below a
    // quarter of the rate (nearly always) no sine is blended in.
    template <OscVariant W, class Emit>
    [[gnu::always_inline]] void run(std::size_t count, Emit emit) noexcept {
        if (may_fade(count))
            run_as<W, true>(count, emit);
        else
            run_as<W, false>(count, emit);
    }
    template <OscVariant W, bool Fading, class Emit>
    [[gnu::always_inline]] void run_as(std::size_t count, Emit emit) noexcept {
        if (gliding()) {
            for (std::size_t k = 0; k < count; ++k) emit(k, step<W, false, Fading>());
        } else {
            hold_inverses();
            for (std::size_t k = 0; k < count; ++k) emit(k, step<W, true, Fading>());
        }
    }
};
using Oscillators = OscillatorLanes<f32x4>;

template <class V>
template <OscVariant W, bool Steady, bool Fading>
[[gnu::always_inline]] inline StreamLanes<V> OscillatorLanes<V>::step() noexcept {
    using namespace osc_detail;
    inc1 += (U)step1;
    inc1_f += step1_f;
    phase1 += inc1;
    inc2 += (U)step2;
    inc2_f += step2_f;
    phase2 += inc2;
    chorus_phase += chorus_increment;

    // A zero increment gives infinite or NaN distances, which the residuals treat as "far away".
    const V inv1 = Steady ? inverse1 : 1.0f / inc1_f;
    const V cycles1 = inc1_f * CYCLES_PER_UNIT;
    const V phi1 = unit_phase(phase1);
    const U zero{};
    const U half = U{} + HALF_CYCLE;

    V band_limited;
    V k;
    U sine_phase;
    if constexpr (W == OscVariant::Sawtooth) {
        band_limited = 2.0f * phi1 - 1.0f + step_residual(distance(phase1, zero, inv1));
        k = V{} - 0.63661975f;
        sine_phase = phase1;
    } else if constexpr (W == OscVariant::Triangle) {
        const V naive = 2.0f * vabs(2.0f * phi1 - 1.0f) - 1.0f;
        const V slope = 8.0f * cycles1;
        band_limited = naive - ramp_residual(distance(phase1, zero, inv1)) * slope +
                       ramp_residual(distance(phase1, half, inv1)) * slope;
        k = V{} + 0.81056947f;
        sine_phase = phase1 + QUARTER_CYCLE;
    } else if constexpr (W == OscVariant::Square) {
        const V naive = select((I)phase1 < 0, V{} + 1.0f, V{} - 1.0f);
        band_limited =
            naive + step_residual(distance(phase1, zero, inv1)) - step_residual(distance(phase1, half, inv1));
        k = V{} + 1.2732395f;
        sine_phase = phase1 + half;
    } else {
        // Pulse whose -1 segment of width d is centred on mid-cycle; the chorus LFO sweeps d.
        const V psi = unit_phase(chorus_phase);
        const V t = 1.0f - 2.0f * vabs(2.0f * psi - 1.0f);
        const V m = vmin(2.0f * cycles1, V{} + 0.25f);
        const V d = vclamp(0.5f + (0.5f * chorus_depth) * t, m, 1.0f - m);
        const I half_width = phase_offset(d * 0.5f);
        const I centred = (I)(phase1 - half);
        const I inside = (centred >= -half_width) & (centred < half_width);
        const V naive = select(inside, V{} - 1.0f, V{} + 1.0f);
        const U falling = half - (U)half_width;
        const U rising = half + (U)half_width;
        band_limited = naive + step_residual(distance(phase1, falling, inv1)) -
                       step_residual(distance(phase1, rising, inv1));
        k = 1.2732395f * sine_substitute(d * 0.5f);
        sine_phase = phase1 + QUARTER_CYCLE;
    }
    V vco1 = band_limited;
    if constexpr (Fading)
        vco1 = fade(band_limited, k * sine_substitute(unit_phase(sine_phase)), high_frequency_fade(cycles1));

    const V inv2 = Steady ? inverse2 : 1.0f / inc2_f;
    const V phi2 = unit_phase(phase2);
    const V naive2 = 2.0f * phi2 - 1.0f;
    const V residual2 = step_residual(distance(phase2, zero, inv2));
    V vco2 = naive2 + residual2;
    if constexpr (Fading)
        vco2 =
            fade(vco2, -0.63661975f * sine_substitute(phi2), high_frequency_fade(inc2_f * CYCLES_PER_UNIT));
    const V shaped = residual2 + rational_tanh(8.0f * naive2);
    return {vco1, vco2, shaped};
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

// What turns raw white noise into the two noise signals: the level for the rate, one low-pass for the
// white-noise colour and a very low one that gives the pitched-noise wander. Four lanes for one bank,
// eight for two banks rendered together.
template <class V>
struct NoiseColour {
    struct Out {
        V white;
        V pitched;
    };

    V white_weight{};
    V pitched_weight{};
    V c1{};
    V c2{};
    V gain{};
    V s1{};
    V s2{};

    // `raw` in [-1, 1).
    [[gnu::always_inline]] Out run(V raw) noexcept {
        const V w = raw * gain;
        const V v1 = c1 * (w - s1);
        const V y1 = s1 + v1;
        s1 = y1 + v1;
        const V v2 = c2 * (w - s2);
        const V y2 = s2 + v2;
        s2 = y2 + v2;
        return {white_weight * w + (1.0f - white_weight) * y1,
                23.0f * (pitched_weight * w + (1.0f - pitched_weight) * y2)};
    }
};

// The four lanes' noise records packed into vectors: xorshift64* white noise and its colour.
struct NoiseBank {
    using Out = NoiseColour<f32x4>::Out;

    std::array<std::uint64_t, 4> numbers{};
    u64x2 state01{};
    u64x2 state23{};
    std::array<double, 4> white_corner_hz{};
    std::array<double, 4> pitched_corner_hz{};
    NoiseColour<f32x4> colour;

    // Creates the four records, lane 0 first.
    NoiseBank() noexcept;
    void set_rate(double internal_rate) noexcept;
    Out step() noexcept;
};

namespace noise_detail {
template <class U64>
[[gnu::always_inline]] inline U64 xorshift64star(U64& x) noexcept {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    return x * 0x2545F4914F6CDD1Dull;
}
inline constexpr float RAW_SCALE = 1.0f / 2147483648.0f;
} // namespace noise_detail

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

[[gnu::always_inline]] inline NoiseBank::Out NoiseBank::step() noexcept {
    using noise_detail::xorshift64star;
    // The generator's 53-bit output read as signed is the product's top bits read as signed; its top 32
    // bits hold more precision than a float keeps.
    const u64x2 p01 = xorshift64star(state01);
    const u64x2 p23 = xorshift64star(state23);
    const i32x4 top = (i32x4)_mm_shuffle_ps((__m128)p01, (__m128)p23, _MM_SHUFFLE(3, 1, 3, 1));
    return colour.run(to_float(top) * noise_detail::RAW_SCALE);
}

} // namespace gorwick_engine
