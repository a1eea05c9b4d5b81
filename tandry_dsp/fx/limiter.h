#pragma once

#include "tandry_dsp/fx/delay_line.h"
#include "tandry_dsp/fx/kernel.h"
#include "tandry_dsp/fx/silence.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tandry_dsp {

// Sliding-window maximum over the last `length` pushed values, as a monotonic queue: every value that
// can no longer be the maximum is dropped on arrival, so each push costs amortised O(1).
class PeakWindow {
public:
    PeakWindow(std::size_t capacity, std::uint32_t length);

    float push(float value) noexcept; // returns the window maximum including `value`
    float max() const noexcept { return count_ ? values_[head_] : 0.0f; }
    void clear() noexcept;

private:
    std::vector<float> values_;
    std::vector<std::uint32_t> indices_;
    std::uint32_t mask_;
    std::uint32_t length_;
    std::uint32_t head_{0};
    std::uint32_t count_{0};
    std::uint32_t clock_{0};
};

// Linked stereo peak limiter with 2 ms lookahead and a hard clamp at +-1. The lookahead is a whole number
// of samples, so the delay it adds is one a host can compensate exactly.
class StereoLimiter {
public:
    struct Params {};

    // One frame through the lookahead, before and after the gain.
    struct Tap {
        StereoSample delayed;
        StereoSample limited;
    };

    static constexpr float CEILING = 0.931f;

    explicit StereoLimiter(float sample_rate);

    void set_params(const Params&) noexcept {}
    Tap step(float left, float right) noexcept;
    // The lookahead alone, for a limiter that is switched out: neither the peak window nor the gain moves.
    StereoSample delay(float left, float right) noexcept;
    // Refills the peak window from the lookahead's memory, as if every sample in it had gone through `step`.
    void prime() noexcept;
    StereoSample process(float left, float right) noexcept { return step(left, right).limited; }
    void process_block(std::span<float> left, std::span<float> right) noexcept;
    void clear() noexcept;
    void reset() noexcept { clear(); }
    // Zeroes the lookahead's memory but keeps the gain where it is.
    void flush() noexcept;
    // `frames` steps of the gain towards unity, as frames of silence through an empty lookahead take it.
    void recover(std::uint32_t frames) noexcept;

    float gain() const noexcept { return gain_; }
    float delay_samples() const noexcept { return static_cast<float>(delay_); }
    std::uint32_t latency() const noexcept { return delay_; }

private:
    Ring left_;
    Ring right_;
    PeakWindow window_;
    std::uint32_t window_length_;
    std::uint32_t delay_;
    float gain_{1.0f};
    float attack_;
    float release_;
};

static_assert(FrameKernel<StereoLimiter>);

// The master limiter behind a lookahead that runs whether it is engaged or not: the output is always
// `latency()` samples late, so switching it crossfades two signals that line up (no comb) and a host's
// delay compensation never has to change. Engaging glides the wet amount over about 10 ms.
class MasterLimiter {
public:
    explicit MasterLimiter(float sample_rate);

    void set_enabled(bool on, bool snap = false) noexcept;
    // Left and right in place; `mono` in place as well, delayed alike but never limited (the chain uses it
    // only while the limiter is disengaged).
    void process_block(std::span<float> left, std::span<float> right, std::span<float> mono) noexcept;
    // After a block of `frames`: true once the lookahead has held nothing above SILENCE_LEVEL for its whole
    // length.
    bool settle(std::uint32_t frames) noexcept;
    // Zeroes the lookahead's memory; the gain keeps its place.
    void flush() noexcept;
    void clear() noexcept;
    // Whether it may stand aside while its input is silent: the lookahead holds nothing above SILENCE_LEVEL
    // (it is then flushed) and the wet amount has settled. Its output is then silence too.
    bool come_to_rest() noexcept;
    // What `frames` samples of silence would have done to a limiter at rest: the gain recovers.
    void skip(std::uint32_t frames) noexcept;

    bool engaged() const noexcept { return enabled || wet > 0.0f; }
    std::uint32_t latency() const noexcept { return kernel.latency(); }

    StereoLimiter kernel;
    Ring mono_line;
    bool enabled{false};
    float wet{0.0f};
    float target{0.0f};
    float coefficient;

private:
    SilenceWatch watch_;
};

} // namespace tandry_dsp
