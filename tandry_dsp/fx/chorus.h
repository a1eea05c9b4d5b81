#pragma once

#include "tandry_dsp/fx/delay_line.h"
#include "tandry_dsp/fx/kernel.h"
#include "tandry_dsp/fx/silence.h"
#include "tandry_dsp/smoothing.h"

#include <cstdint>
#include <span>

namespace tandry_dsp {

// Slow random walk between targets drawn every 64 samples, for the clock drift of a BBD.
struct DriftWalk {
    std::uint32_t lcg{0};
    float value{0};
    float step{0.03f};
    float previous{0};
    float next{0};
    std::uint32_t counter{0};

    float advance() noexcept;
    // `frames` calls of `advance` at once.
    void skip(std::uint32_t frames) noexcept;
    void restart() noexcept;

private:
    // The next target, every 64 samples.
    void draw() noexcept;
};

// Two-voice chorus: one modulated line per channel, swept in opposite directions by a shared
// triangle LFO, with optional hiss, clock drift and clock ripple.
class StereoChorus {
public:
    struct Params {
        bool rate_in_hz{false};
        float rate_hz{0.553f};
        float rate_multiplier{1.0f};
        float depth{1.0f};
        float mix{0.5f};
        float hiss{0.0f};
        float drift{0.0f};
        float ripple{0.0f};
        bool on{false};
        bool mode_two{false};
    };

    static constexpr float CENTRE_DELAY = 0.003505f;
    static constexpr float DEPTH_SECONDS = 0.001845f;
    static constexpr float WET_GAIN = 1.15f;

    explicit StereoChorus(float sample_rate);

    void set_params(const Params& params) noexcept;
    void process_block(std::span<float> left, std::span<float> right) noexcept;
    void clear() noexcept;
    void reset() noexcept;
    // After a block of `frames`: true once its input and output have stayed below SILENCE_LEVEL for longer
    // than the lines remember (and while it does not run at all); never while it runs with hiss, which
    // sounds on its own.
    bool settle(std::uint32_t frames) noexcept;
    // Samples it may go on sounding after its input falls silent: infinite with hiss.
    double tail_samples() const noexcept;
    // Whether it may stand aside while its input is silent: its lines hold nothing above SILENCE_LEVEL (they
    // are then zeroed) and it adds no hiss. Its output is then exactly its (silent) input.
    bool come_to_rest() noexcept;
    // What `frames` samples of silence would have done to a chorus at rest: its modulation and its mix move
    // on.
    void skip(std::uint32_t frames) noexcept;

    // Runs when it is on or its wet signal is still fading out.
    bool running() const noexcept { return enabled_ || mix_.value > 0.0f; }
    float mix() const noexcept { return static_cast<float>(mix_.value); }
    bool enabled() const noexcept { return enabled_; }
    bool active() const noexcept { return active_; }
    std::uint32_t lfo_increment() const noexcept { return lfo_increment_; }
    float lfo_depth() const noexcept { return lfo_depth_; }
    float hiss_amount() const noexcept { return hiss_amount_; }
    // The two delays in seconds the next sample will use, before ripple and drift.
    StereoSample lfo_delays() const noexcept;

private:
    std::uint32_t lfo_phase_{0};
    std::uint32_t lfo_increment_;
    std::uint32_t ripple_phase_{0};
    std::uint32_t ripple_increment_;
    DriftWalk drift_left_{.lcg = 0x1bbd0001u};
    DriftWalk drift_right_{.lcg = 0x1bbd0002u};
    std::uint64_t hiss_state_{24037};
    ModDelayLine line_left_;
    ModDelayLine line_right_;
    float sample_rate_;
    float lfo_depth_{DEPTH_SECONDS};
    float hiss_amount_{0};
    float drift_amount_{0};
    float ripple_amount_{0};
    Glide mix_;
    float mix_parameter_{1.0f};
    bool enabled_{false};
    bool first_call_{true};
    bool active_{false};
    SilenceWatch watch_;
};

static_assert(FxKernel<StereoChorus>);

} // namespace tandry_dsp
