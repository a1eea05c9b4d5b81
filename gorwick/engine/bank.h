#pragma once

// PathBank: the complete audio path of four voices (lane i = voice slot 4·bank + i), run at twice the
// host rate and brought back to it by the decimator.
//
// Driving it:
//   - once per control period (32 host samples), `control(lane, …)` for each lane with that voice's
//     panel, pitch and levels; it picks the audio routine and sets every per-sample ramp so that the
//     lane arrives at its new targets 64 internal samples later;
//   - `render` fills a buffer (up to a control period at a time is cheapest: each stage then runs over
//     the whole block), or `audio()` returns one host sample per lane;
//   - `render_pair(a, b, …)` renders two banks at once, eight lanes wide where the processor has AVX2
//     and FMA (bank_pair.cpp), otherwise as two `render` calls;
//   - `reset(lane)` silences a lane; the first `control` after it sets targets without ramps.
// Nothing allocates after construction.

#include "gorwick/engine/filters.h"
#include "gorwick/engine/fir.h"
#include "gorwick/engine/path.h"
#include "gorwick/engine/simd.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace gorwick_engine {

// Compilers warn that eight-lane values change the calling convention outside AVX2 code; these templates are
// always inlined into AVX2 routines, so no call ever passes one.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

// Only the noise sources listen to the noise generator. With any other source it stands still, as it
// does while its bank sleeps: nobody can hear where it is.
constexpr bool uses_noise(Select s) noexcept {
    return s == Select::PitchedNoise || s == Select::WhiteNoise;
}

// What follows the band-limited streams on every internal sample: the balance, filter and amplifier
// ramps, the mix of VCO 1 with the effect source, the two filter stages and the amplifier. Four lanes for
// one bank, eight for two banks rendered together.
template <class V>
struct LaneTail {
    V balance{};
    V balance_step{};
    V high_gain{};
    V high_step{};
    V low_gain{};
    V low_step{};
    V amp{};
    V amp_step{};
    RingLanes<V> high;
    RingLanes<V> low;

    template <Select S>
    V step(V vco1, V vco2, V shaped, V white, V pitched) noexcept;
};

template <class V>
template <Select S>
[[gnu::always_inline]] inline V LaneTail<V>::step(V vco1, V vco2, V shaped, V white, V pitched) noexcept {
    balance += balance_step;
    high_gain += high_step;
    low_gain += low_step;
    amp += amp_step;
    V effect;
    if constexpr (S == Select::Duet)
        effect = vco2;
    else if constexpr (S == Select::RingLo)
        effect = vco1 * shaped;
    else if constexpr (S == Select::PitchedNoise)
        effect = shaped * pitched;
    else
        effect = white;
    const V mix = balance * effect + (1.0f - balance) * vco1;
    return low.low_pass(high.high_pass(mix, high_gain), low_gain) * amp;
}

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

class PathBank {
public:
    static constexpr std::size_t LANES = 4;
    static constexpr std::size_t ROUTINES = 24;
    static constexpr double HIGH_PASS_MAX_Q = filter_q::HIGH_PASS_MAX_Q;
    static constexpr double LOW_PASS_MAX_Q = filter_q::LOW_PASS_MAX_Q;

    // `host_rate` must be positive (the engine checks it before building any bank).
    explicit PathBank(double host_rate, FirKernels kernels = FirKernels::Fastest);

    // Changes the rate; on a rate that is not positive returns the message and leaves the bank as it was.
    std::optional<std::string> set_sample_rate(double host_rate);

    // Silences one lane; false (and nothing changes) for a lane outside 0..3.
    bool reset(std::size_t lane) noexcept;

    // Per-voice targets for the next control period. `panel` carries the voice's matrix offsets already;
    // `pitch` is in octaves above 65.41 Hz, `vco2_offset` in octaves, `cutoff_vibrato` in cutoff
    // positions, `envelope` the envelope level and `amp` the amplitude, both 0..1.
    void control(std::size_t lane, const VoicePanel& panel, double pitch, double vco2_offset,
                 double cutoff_vibrato, double envelope, double amp) noexcept;

    // One host sample on all four lanes through the routine the last control chose.
    f32x4 audio() noexcept {
        f32x4 y;
        (this->*routine_)(&y, 1);
        return y;
    }
    // `out.size()` host samples, four lanes each.
    void render(std::span<std::array<float, LANES>> out) noexcept;
    // Both banks as two `render` calls would, sharing each instruction between them where the processor
    // allows (eight lanes with AVX2); `out_a` and `out_b` have the same size.
    static void render_pair(PathBank& a, PathBank& b, std::span<std::array<float, LANES>> out_a,
                            std::span<std::array<float, LANES>> out_b) noexcept;

    // The lane's next `control` puts its filter positions and gains, balance and oscillator increments
    // straight at their targets instead of ramping from where the lane last was: for a voice that starts
    // from rest, whose old values nobody is hearing.
    void start_from_rest(std::size_t lane) noexcept;
    // Start phase of both oscillators of a lane (stacked voices start spread out).
    void set_phases(std::size_t lane, std::uint32_t phase) noexcept;
    std::uint32_t chorus_phase(std::size_t lane) const noexcept { return osc_.chorus_phase[lane & 3]; }
    void set_chorus_phase(std::size_t lane, std::uint32_t phase) noexcept {
        osc_.chorus_phase[lane & 3] = phase;
    }
    // Triangle of the lane's chorus LFO, −1..1: the voice's "Chorus LFO" modulation source.
    double chorus_lfo(std::size_t lane) const noexcept;

    double internal_rate() const noexcept { return internal_rate_; }
    // Wave group × 6 + "Select".
    std::size_t routine_index() const noexcept { return routine_index_; }
    std::uint32_t vco1_phase(std::size_t lane) const noexcept { return osc_.phase1[lane & 3]; }
    std::uint32_t vco2_phase(std::size_t lane) const noexcept { return osc_.phase2[lane & 3]; }
    std::uint32_t vco1_increment(std::size_t lane) const noexcept { return osc_.inc1[lane & 3]; }
    std::uint32_t vco2_increment(std::size_t lane) const noexcept { return osc_.inc2[lane & 3]; }
    const LaneMask& vco2_filtered() const noexcept { return vco2_filtered_; }
    const LaneMask& shaped_filtered() const noexcept { return shaped_filtered_; }
    float high_pass_gain(std::size_t lane) const noexcept { return tail_.high_gain[lane & 3]; }
    float low_pass_gain(std::size_t lane) const noexcept { return tail_.low_gain[lane & 3]; }
    float high_pass_feedback(std::size_t lane) const noexcept { return tail_.high.K[lane & 3]; }
    float low_pass_feedback(std::size_t lane) const noexcept { return tail_.low.K[lane & 3]; }
    const NoiseBank& noise() const noexcept { return noise_; }

private:
    // Host samples rendered per pass through the stages.
    static constexpr std::size_t BLOCK = 32;
    // `n` ≤ BLOCK host samples into `out`.
    using Routine = void (PathBank::*)(f32x4* out, std::size_t n) noexcept;
    // A u32 increment with its f32 mirror, ramped across one control period.
    struct IncrementRamp {
        std::array<std::uint32_t, LANES> target{};
        std::array<bool, LANES> started{};
    };

    using PairRoutine = void (*)(PathBank& a, PathBank& b, f32x4* out_a, f32x4* out_b,
                                 std::size_t n) noexcept;
    // The three streams of up to BLOCK host samples, four internal samples to a row.
    struct StreamBuffers {
        alignas(16) f32x4 vco1[BLOCK / 2][4];
        alignas(16) f32x4 vco2[BLOCK / 2][4];
        alignas(16) f32x4 shaped[BLOCK / 2][4];
    };

    // Oscillators alone for n host samples.
    template <OscVariant V>
    void generate(StreamBuffers& s, std::size_t n) noexcept;
    // Oscillators and band-limiting stages for n host samples.
    template <OscVariant V, bool Wide>
    void oscillate(StreamBuffers& s, std::size_t n) noexcept;
    // The band-limiting stages alone, over streams already in `s`.
    template <bool Wide>
    void band_limit(StreamBuffers& s, std::size_t n) noexcept;
    // The finished internal samples, left in `s.vco1`, down to n host samples.
    template <bool Wide>
    void decimate(StreamBuffers& s, f32x4* out, std::size_t n) noexcept;
    template <OscVariant V, Select S, bool Wide>
    void render_body(f32x4* out, std::size_t n) noexcept;
    template <OscVariant V, Select S>
    void render_block(f32x4* out, std::size_t n) noexcept;
    // The same routine for AVX2 with fused multiply-adds: the same sound within float rounding.
    template <OscVariant V, Select S>
    __attribute__((target("avx2,fma"))) void render_block_wide(f32x4* out, std::size_t n) noexcept;
    template <OscVariant V, Select S>
    __attribute__((target("avx2,fma"))) static void render_pair_wide(PathBank& a, PathBank& b, f32x4* out_a,
                                                                     f32x4* out_b, std::size_t n) noexcept;
    static const std::array<Routine, ROUTINES> ROUTINE_TABLE;
    static const std::array<Routine, ROUTINES> ROUTINE_TABLE_WIDE;
    static const std::array<PairRoutine, ROUTINES> PAIR_TABLE_WIDE;
    const std::array<Routine, ROUTINES>& routines() const noexcept {
        return fir_.wide ? ROUTINE_TABLE_WIDE : ROUTINE_TABLE;
    }

    void ramp_increment(std::size_t lane, std::uint32_t next, IncrementRamp& ramp, u32x4& inc, i32x4& step,
                        f32x4& inc_f, f32x4& step_f) noexcept;
    double smooth(double current, double target) const noexcept;

    double internal_rate_{96000.0};
    Routine routine_;
    std::size_t routine_index_{0};
    double smoother_coefficient_{1.0};

    FirTable fir_;
    NoiseBank noise_;
    HostBandBank band_vco1_;
    HostBandBank band_vco2_;
    HostBandBank band_shaped_;
    DecimatorBank decimator_;

    Oscillators osc_;
    IncrementRamp ramp1_;
    IncrementRamp ramp2_;

    // What VCO 2's increment depends on.
    struct Vco2Key {
        double pitch{0.0};
        double fine{0.0};
        double position{0.0};
        std::uint8_t tuning{0};
        std::uint8_t select{0};
        bool operator==(const Vco2Key&) const = default;
    };
    // The costly control results of each lane, kept while their inputs rest.
    struct LaneMemos {
        Memo<std::pair<double, unsigned>, std::uint32_t> vco1;
        Memo<Vco2Key, std::uint32_t> vco2;
        Memo<std::pair<double, std::uint8_t>, double> ratio;
        Memo<double, float> high_gain;
        Memo<double, float> low_gain;
        Memo<double, std::pair<float, float>> feedback;
    };
    std::array<LaneMemos, LANES> memos_{};

    // Working space of the pair routines while this bank renders as the first of a pair: kept here rather
    // than on the audio thread's stack.
    struct PairScratch {
        JoinedRun vco1;
        JoinedRun vco2;
        JoinedRun shaped;
        JoinedRun voice;
        alignas(32) std::array<f32x8, PAIR_RUN> filtered1;
        alignas(32) std::array<f32x8, PAIR_RUN> filtered2;
        alignas(32) std::array<f32x8, PAIR_RUN> filtered3;
    };
    PairScratch pair_;

    LaneTail<f32x4> tail_;
    std::array<float, LANES> balance_target_{};
    std::array<bool, LANES> balance_started_{};
    std::array<bool, LANES> at_rest_{};
    std::array<double, LANES> high_position_{};
    std::array<double, LANES> low_position_{};
    LaneMask vco2_filtered_{};
    LaneMask shaped_filtered_{};
};

// One routine per oscillator variant and "Select", in routine-index order; the three ring modes differ only
// in VCO 2's frequency, so they share one routine.
#define GORWICK_BANK_ROUTINES(R, V)                                                                          \
    &PathBank::R<V, Select::Duet>, &PathBank::R<V, Select::RingLo>, &PathBank::R<V, Select::RingLo>,         \
        &PathBank::R<V, Select::RingLo>, &PathBank::R<V, Select::PitchedNoise>,                              \
        &PathBank::R<V, Select::WhiteNoise>

} // namespace gorwick_engine
