#pragma once

#include "tandry_dsp/fx/delay_line.h"
#include "tandry_dsp/fx/kernel.h"
#include "tandry_dsp/fx/silence.h"
#include "tandry_dsp/result.h"
#include "tandry_dsp/smoothing.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace tandry_dsp {

// Eight-line feedback delay network. Left feeds and is heard from lines 0-3, right from lines 4-7.
// The lines share one interleaved memory (one entry of eight floats per sample), so a write touches a
// single cache line and the taps of one sample stay close together.
class FdnReverb {
public:
    static constexpr int LINES = 8;

    struct Params {
        float size{0.5f};
        float decay{2.5f};
        float damp{0.4f};
        float mix{0.3f};
        float low_cut{150.0f};
        bool on{false};
    };

    // Fails when the rate leaves no room for the low cut's range.
    static Result<FdnReverb> make(float sample_rate);
    // Expects a rate accepted by `make`.
    explicit FdnReverb(float sample_rate);

    void set_params(const Params& params) noexcept;
    void process_block(std::span<float> left, std::span<float> right) noexcept;
    StereoSample process(float left, float right) noexcept;
    void clear() noexcept;
    void reset() noexcept;
    // After a block of `frames`: true once nothing above SILENCE_LEVEL is left in the network's memory (and
    // while it does not run at all).
    bool settle(std::uint32_t frames) noexcept;
    // Samples until a sound has died to `floor` of its level, with the current settings.
    double tail_samples(double floor) const noexcept;
    // Zeroes the memory like `clear`, but the lines' modulation keeps its phase.
    void flush() noexcept;
    // Whether it may stand aside while its input is silent: its memory holds nothing above SILENCE_LEVEL (it
    // is then flushed). Its output is then its (silent) input.
    bool come_to_rest() noexcept;
    // What `frames` samples of silence would have done to a reverb at rest: its lines' modulation, its size
    // and its mix move on.
    void skip(std::uint32_t frames) noexcept;

    bool running() const noexcept { return on_ || mix_.value > 0.0f; }
    float mix() const noexcept { return static_cast<float>(mix_.value); }
    bool active() const noexcept { return active_; }
    float feedback_gain() const noexcept { return gain_; }
    float damping() const noexcept { return damping_; }
    float mean_base_length() const noexcept;

private:
    struct LowCut {
        float p{0};
        float q{0};
    };
    float high_pass(LowCut& s, float x) const noexcept;
    void set_shape(float size_scale, float decay, float damp, float low_cut) noexcept;

    alignas(16) std::array<float, LINES> base_{};
    std::vector<float> memory_;
    std::uint32_t write_{0};
    std::uint32_t mask_{0};
    // Entries written since the last clear; older taps read as silence, so clearing need not zero memory.
    std::uint32_t filled_{0};
    float max_read_{2};
    // The lines' modulation phases, a full cycle being 2^32.
    alignas(16) std::array<std::uint32_t, LINES> phase_{};
    std::uint32_t phase_increment_;
    Glide size_;
    float damping_{0};
    alignas(16) std::array<float, LINES> damp_state_{};
    float gain_{0};
    float a_{0}, b_{0}, c_{0};
    LowCut cut_left_;
    LowCut cut_right_;
    Glide mix_;
    float mix_parameter_{0.3f};
    float sample_rate_;
    bool on_{false};
    bool active_{false};
    bool first_call_{true};
    SilenceWatch watch_;
    // The passes a tail takes, for the gain and floor last asked about.
    mutable double tail_gain_{-1.0};
    mutable double tail_floor_{-1.0};
    mutable double tail_passes_{1.0};
};

static_assert(FrameKernel<FdnReverb>);

} // namespace tandry_dsp
