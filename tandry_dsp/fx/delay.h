#pragma once

#include "tandry_dsp/fx/delay_line.h"
#include "tandry_dsp/fx/kernel.h"
#include "tandry_dsp/fx/silence.h"
#include "tandry_dsp/smoothing.h"

#include <array>
#include <span>
#include <string_view>

namespace tandry_dsp {

struct DelayDivision {
    std::string_view name;
    float beats;
};

inline constexpr std::array<DelayDivision, 18> DELAY_DIVISIONS{{
    {"1/1", 4.0f},
    {"1/1.", 6.0f},
    {"1/1T", 8.0f / 3.0f},
    {"1/2", 2.0f},
    {"1/2.", 3.0f},
    {"1/2T", 4.0f / 3.0f},
    {"1/4", 1.0f},
    {"1/4.", 1.5f},
    {"1/4T", 2.0f / 3.0f},
    {"1/8", 0.5f},
    {"1/8.", 0.75f},
    {"1/8T", 1.0f / 3.0f},
    {"1/16", 0.25f},
    {"1/16.", 0.375f},
    {"1/16T", 1.0f / 6.0f},
    {"1/32", 0.125f},
    {"1/32.", 0.1875f},
    {"1/32T", 1.0f / 12.0f},
}};

// Stereo feedback delay of up to 4 s: free or tempo-synced time, optional ping-pong, darkened repeats
// and a colour tilt on the feedback.
class StereoDelay {
public:
    struct Params {
        int division{10};
        float time{0.375f};
        float tempo{120.0f};
        float feedback{0.45f};
        float mix{0.25f};
        float colour{0.0f};
        bool on{false};
        bool sync{false};
        bool ping_pong{true};
    };

    static constexpr float MAX_SECONDS = 4.0f;

    explicit StereoDelay(float sample_rate);

    void set_params(const Params& params) noexcept;
    void process_block(std::span<float> left, std::span<float> right) noexcept;
    StereoSample process(float left, float right) noexcept;
    void clear() noexcept;
    void reset() noexcept;
    // After a block of `frames`: true once nothing above SILENCE_LEVEL is left in the part of the line it
    // can read (and while it does not run at all); `clear` then makes it exact zeros.
    bool settle(std::uint32_t frames) noexcept;
    // Samples until the repeats of a sound have fallen to `floor` of its level, with the delay time it is
    // gliding to.
    double tail_samples(double floor) const noexcept;
    // Whether it may stand aside while its input is silent: its lines hold nothing above SILENCE_LEVEL (they
    // are then cleared). Its output is then its (silent) input.
    bool come_to_rest() noexcept;
    // What `frames` samples of silence would have done to a delay at rest: its time, colour and mix glide on.
    void skip(std::uint32_t frames) noexcept;

    // Runs when it is on or its wet signal is still fading out.
    bool running() const noexcept { return on_ || mix_.value > 0.0f; }
    float mix() const noexcept { return static_cast<float>(mix_.value); }
    bool active() const noexcept { return active_; }
    float delay_samples() const noexcept { return static_cast<float>(delay_.value); }
    float target_delay_samples() const noexcept { return static_cast<float>(delay_.target); }
    float max_delay_samples() const noexcept { return max_delay_; }
    float feedback() const noexcept { return feedback_; }

private:
    struct Channel {
        float dc_in{0};
        float dc_out{0};
        float damp{0};
        float low{0};
    };

    float step_channel(Channel& c, float tap, float low_gain, float high_gain) noexcept;
    // Samples of the line its watch must find silent.
    std::uint32_t watched_span() const noexcept;

    Ring left_;
    Ring right_;
    Glide delay_;
    float max_delay_;
    float sample_rate_;
    float feedback_{0.45f};
    float dc_pole_;
    Channel ch_left_;
    Channel ch_right_;
    Glide low_gain_;
    Glide high_gain_;
    float tone_coeff_;
    Glide mix_;
    float mix_parameter_{1.0f};
    bool on_{false};
    bool active_{false};
    bool ping_pong_{true};
    bool first_call_{true};
    SilenceWatch watch_;
    // The repeats a tail takes, for the feedback and floor last asked about.
    mutable double tail_feedback_{-1.0};
    mutable double tail_floor_{-1.0};
    mutable double tail_repeats_{1.0};
};

static_assert(FrameKernel<StereoDelay>);

} // namespace tandry_dsp
