#pragma once

#include "tandry_dsp/fx/delay_line.h"
#include "tandry_dsp/fx/kernel.h"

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

// Linked stereo peak limiter with 2 ms lookahead and a hard clamp at +-1.
class StereoLimiter {
public:
    struct Params {};

    static constexpr float CEILING = 0.931f;

    explicit StereoLimiter(float sample_rate);

    void set_params(const Params&) noexcept {}
    StereoSample process(float left, float right) noexcept;
    void process_block(std::span<float> left, std::span<float> right) noexcept;
    void clear() noexcept;
    void reset() noexcept { clear(); }

    float gain() const noexcept { return gain_; }
    float delay_samples() const noexcept { return delay_; }

private:
    float read(const Ring& ring) const noexcept;

    Ring left_;
    Ring right_;
    PeakWindow window_;
    float delay_;
    std::uint32_t delay_whole_;
    float delay_fraction_;
    float gain_{1.0f};
    float attack_;
    float release_;
};

static_assert(FrameKernel<StereoLimiter>);

Bypassable<StereoLimiter> master_limiter(float sample_rate);

} // namespace tandry_dsp
