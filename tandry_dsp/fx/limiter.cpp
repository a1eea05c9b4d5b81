#include "tandry_dsp/fx/limiter.h"

#include "tandry_dsp/smoothing.h"

#include <algorithm>
#include <cmath>

namespace tandry_dsp {

PeakWindow::PeakWindow(std::size_t capacity, std::uint32_t length)
    : values_(next_pow2(std::max<std::size_t>(capacity, length)), 0.0f), indices_(values_.size(), 0),
      mask_(static_cast<std::uint32_t>(values_.size() - 1)), length_(std::max<std::uint32_t>(length, 1)) {}

float PeakWindow::push(float value) noexcept {
    if (count_ > 0 && clock_ - indices_[head_] >= length_) {
        head_ = (head_ + 1) & mask_;
        --count_;
    }
    while (count_ > 0 && value >= values_[(head_ + count_ - 1) & mask_]) --count_;
    const std::uint32_t slot = (head_ + count_) & mask_;
    values_[slot] = value;
    indices_[slot] = clock_;
    ++count_;
    ++clock_;
    return values_[head_];
}

void PeakWindow::clear() noexcept {
    head_ = 0;
    count_ = 0;
    clock_ = 0;
}

StereoLimiter::StereoLimiter(float sample_rate)
    : left_(std::max<std::size_t>(static_cast<std::size_t>(std::floor(0.05f * sample_rate)), 2)),
      right_(left_.length()),
      window_(left_.length(), std::min(static_cast<std::uint32_t>(std::floor(0.002 * sample_rate)) + 1,
                                       static_cast<std::uint32_t>(left_.length()))),
      delay_(std::min(std::max(static_cast<float>(0.002 * sample_rate), 1.0f),
                      static_cast<float>(left_.length() - 2))),
      delay_whole_(static_cast<std::uint32_t>(delay_)),
      delay_fraction_(delay_ - static_cast<float>(delay_whole_)),
      attack_(static_cast<float>(smoothing_coefficient(0.002, sample_rate))),
      release_(static_cast<float>(smoothing_coefficient(0.1, sample_rate))) {}

float StereoLimiter::read(const Ring& ring) const noexcept {
    const float a = ring.at(delay_whole_);
    return a + (ring.at(delay_whole_ + 1) - a) * delay_fraction_;
}

StereoSample StereoLimiter::process(float x_left, float x_right) noexcept {
    left_.push(x_left);
    right_.push(x_right);
    const float peak = std::fmax(std::fabs(x_left), std::fabs(x_right));
    const float m = window_.push(peak);
    const float target = m > CEILING ? CEILING / m : 1.0f;
    gain_ += (target - gain_) * (gain_ > target ? attack_ : release_);
    return {std::clamp(gain_ * read(left_), -1.0f, 1.0f), std::clamp(gain_ * read(right_), -1.0f, 1.0f)};
}

void StereoLimiter::process_block(std::span<float> left, std::span<float> right) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < n; ++i) {
        const StereoSample y = process(left[i], right[i]);
        left[i] = y.left;
        right[i] = y.right;
    }
}

void StereoLimiter::clear() noexcept {
    left_.clear();
    right_.clear();
    window_.clear();
    gain_ = 1.0f;
}

Bypassable<StereoLimiter> master_limiter(float sample_rate) {
    return Bypassable<StereoLimiter>(StereoLimiter(sample_rate),
                                     static_cast<float>(smoothing_coefficient(0.01, sample_rate)));
}

} // namespace tandry_dsp
