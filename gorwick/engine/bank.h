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
//   - `reset(lane)` silences a lane; the first `control` after it sets targets without ramps.
// Nothing allocates after construction.

#include "gorwick/engine/filters.h"
#include "gorwick/engine/fir.h"
#include "gorwick/engine/path.h"
#include "gorwick/engine/simd.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace gorwick_engine {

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
    float high_pass_gain(std::size_t lane) const noexcept { return high_gain_[lane & 3]; }
    float low_pass_gain(std::size_t lane) const noexcept { return low_gain_[lane & 3]; }
    float high_pass_feedback(std::size_t lane) const noexcept { return high_.K[lane & 3]; }
    float low_pass_feedback(std::size_t lane) const noexcept { return low_.K[lane & 3]; }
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

    // One internal sample from the three band-limited streams to the filtered, scaled voice.
    template <Select S>
    f32x4 mix_and_filter(f32x4 vco1, f32x4 vco2, f32x4 shaped) noexcept;
    template <OscVariant V, Select S, bool Wide>
    void render_body(f32x4* out, std::size_t n) noexcept;
    template <OscVariant V, Select S>
    void render_block(f32x4* out, std::size_t n) noexcept;
    // The same routine for AVX2 with fused multiply-adds: the same sound within float rounding.
    template <OscVariant V, Select S>
    __attribute__((target("avx2,fma"))) void render_block_wide(f32x4* out, std::size_t n) noexcept;
    static const std::array<Routine, ROUTINES> ROUTINE_TABLE;
    static const std::array<Routine, ROUTINES> ROUTINE_TABLE_WIDE;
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
    RingBank high_;
    RingBank low_;

    Oscillators osc_;
    IncrementRamp ramp1_;
    IncrementRamp ramp2_;

    f32x4 balance_{};
    f32x4 balance_step_{};
    std::array<float, LANES> balance_target_{};
    std::array<bool, LANES> balance_started_{};
    f32x4 amp_{};
    f32x4 amp_step_{};
    f32x4 high_gain_{};
    f32x4 high_step_{};
    f32x4 low_gain_{};
    f32x4 low_step_{};
    std::array<double, LANES> high_position_{};
    std::array<double, LANES> low_position_{};
    LaneMask vco2_filtered_{};
    LaneMask shaped_filtered_{};
};

} // namespace gorwick_engine
