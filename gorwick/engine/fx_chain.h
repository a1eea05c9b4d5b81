#pragma once

#include "tandry_dsp/fx/chorus.h"
#include "tandry_dsp/fx/delay.h"
#include "tandry_dsp/fx/kernel.h"
#include "tandry_dsp/fx/limiter.h"
#include "tandry_dsp/fx/reverb.h"
#include "tandry_dsp/result.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

namespace gorwick_engine {

// The effect parameters as the chain keeps them: switches and choices already decoded, the reverb's
// decay and low cut still as stored positions (they are mapped when the kernels are configured).
struct FxSettings {
    float trim_db{0.0f};
    bool chorus_on{false};
    bool chorus_mode_two{false};
    float chorus_rate{1.0f};
    float chorus_depth{1.0f};
    float chorus_mix{0.5f};
    float chorus_hiss{0.0f};
    float chorus_drift{0.0f};
    float chorus_ripple{0.0f};
    bool delay_on{false};
    float delay_time{0.375f};
    bool delay_sync{false};
    int delay_division{10};
    float delay_feedback{0.45f};
    float delay_mix{0.25f};
    bool delay_ping_pong{true};
    bool reverb_on{false};
    float reverb_size{0.5f};
    float reverb_decay{0.5693234f};
    float reverb_damp{0.4f};
    float reverb_mix{0.3f};
    bool limit{false};
    float reverb_low_cut{0.5150540f};
    float delay_colour{0.0f};
    // Not parameters: the tempo the delay syncs to and the chorus LFO's free-running mode.
    float tempo{120.0f};
    bool chorus_rate_in_hz{false};
    float chorus_rate_hz{0.553f};

    bool operator==(const FxSettings&) const = default;
};

// The engine's output stage. Per chunk of at most MAX_CHUNK frames: chorus, delay and reverb (only while
// one of them is on or still fading out), output gain, meters, and the switchable master limiter, whose
// lookahead delays the output by `latency()` samples in both of its states.
//
// The engine drives the "Trim" ramp itself through `next_trim` while it mixes the voices, then hands
// the scaled buses to `process`, which returns views of the chain's own output chunk. `process` expects
// denormals flushed by its caller (the engine's `process` holds the guard), or decaying tails slow every
// kernel down.
class FxChain {
public:
    static constexpr std::uint32_t FIRST_PARAM = 92;
    static constexpr std::uint32_t LAST_PARAM = 115;
    static constexpr std::size_t MAX_CHUNK = 64;

    struct Chunk {
        std::span<const float> left;
        std::span<const float> right;
        std::span<const float> mono;
    };

    struct Peak {
        float left{0.0f};
        float right{0.0f};
    };

    // Fails only for rates too low for the kernels' ranges.
    static tandry_dsp::Result<FxChain> build(double sample_rate);

    // Returns false for indices the chain does not own.
    bool set_param(std::uint32_t index, float value) noexcept;
    void update() noexcept;
    void set_tempo(float bpm) noexcept;
    void reset() noexcept;

    // One step of the "Trim" ramp: the gain for the next frame.
    double next_trim() noexcept;
    // `frames` steps of it.
    void skip_trim(std::uint32_t frames) noexcept {
        for (; frames > 0 && trim_remaining_ > 0; --frames) next_trim();
    }

    // A run of frames inside one period of the engine's control grid. `silent`: the buses hold only zeros
    // for the whole period; `period_end`: the run ends the period. Effects whose input stays silent for a
    // period and whose memories have rung out stand aside for it, only their modulation moving on: what
    // they would add is below the silence level, and they resume from exact zeros, so without a click.
    // Every decision falls on the grid, so it does not depend on how a host cuts its blocks.
    Chunk process(std::span<const double> left, std::span<const double> right, std::span<const double> mono,
                  double gain, bool silent, bool period_end) noexcept;
    // A whole period of sounding buses.
    Chunk process(std::span<const double> left, std::span<const double> right, std::span<const double> mono,
                  double gain) noexcept {
        return process(left, right, mono, gain, false, true);
    }

    // `frames` of silence while the engine rests: only the level meter moves.
    void rest(std::uint32_t frames) noexcept { level_ *= std::pow(level_decay_, static_cast<float>(frames)); }

    Peak take_peak() noexcept;
    float level() const noexcept { return level_; }

    const FxSettings& settings() const noexcept { return settings_; }
    bool dirty() const noexcept { return dirty_; }
    float applied_chorus_depth() const noexcept { return static_cast<float>(applied_depth_); }
    const tandry_dsp::StereoChorus& chorus() const noexcept { return chorus_; }
    const tandry_dsp::StereoDelay& delay() const noexcept { return delay_; }
    const tandry_dsp::FdnReverb& reverb() const noexcept { return reverb_; }
    const tandry_dsp::MasterLimiter& limiter() const noexcept { return limiter_; }

    // Samples by which the output trails its input, whether "Limit" is on or off.
    std::uint32_t latency() const noexcept { return limiter_.latency(); }
    // Samples the output may go on sounding after the input falls silent, with the current settings
    // (infinite while something sounds on its own); at least the latency.
    double tail_samples() const noexcept;
    // Between control periods: every effect that runs stood aside for the whole of the last one, the limiter
    // too, and no setting has changed since. The output is exact silence for as long as the input is.
    bool at_rest() const noexcept { return limiter_rests_ && period_frames_ == 0 && !unsettled_; }
    // Zeroes every memory (for a chain that has rung out: its output is then exact zeros while its input
    // is); smoothed settings and modulation phases stay where they are.
    void flush() noexcept;

private:
    explicit FxChain(float sample_rate);

    void fan() noexcept;
    void configure_chorus() noexcept;
    bool effects_active() const noexcept;
    void begin_period(bool silent) noexcept;
    void end_period() noexcept;

    FxSettings settings_;
    tandry_dsp::StereoChorus chorus_;
    tandry_dsp::StereoDelay delay_;
    tandry_dsp::FdnReverb reverb_;
    tandry_dsp::MasterLimiter limiter_;
    bool limiter_snapped_{false};

    double trim_gain_{1.0};
    double trim_target_{1.0};
    double trim_step_{0.0};
    std::uint32_t trim_remaining_{0};
    std::uint32_t trim_ramp_length_;

    double applied_depth_{1.0};
    double depth_glide_;
    bool depth_moved_{false};
    bool dirty_{false};
    // A setting changed since the period under way began: a chain at rest may sound again (a chorus's hiss).
    bool unsettled_{false};
    // The period under way: frames run so far, and the kernels that stand aside for it.
    std::uint32_t period_frames_{0};
    bool chorus_rests_{false};
    bool delay_rests_{false};
    bool reverb_rests_{false};
    bool limiter_rests_{false};
    Peak peak_;
    float level_{0.0f};
    float level_decay_;
    // The level's fall over 0 to MAX_CHUNK frames of silence.
    std::array<float, MAX_CHUNK + 1> level_falls_{};

    float out_left_[MAX_CHUNK]{};
    float out_right_[MAX_CHUNK]{};
    float out_mono_[MAX_CHUNK]{};
};

} // namespace gorwick_engine
