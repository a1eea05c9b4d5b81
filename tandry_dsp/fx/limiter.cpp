/*
 * Limits stereo peaks by looking ahead: each frame enters two delay rings while its peak enters a
 * sliding maximum, and a smoothed gain derived from that maximum scales the delayed frame. The
 * master stage adds a delayed mono path and a wet crossfade, and keeps the rings fed even while
 * disengaged. That bypass path leaves the peak window stale, so the window is rebuilt from the
 * rings before gain steps resume. A silence watch decides when the delays may be flushed, after
 * which only the gain's recovery has to be caught up.
 */
#include "tandry_dsp/fx/limiter.h"

#include "tandry_dsp/smoothing.h"

#include <algorithm>
#include <cmath>

namespace tandry_dsp {

PeakWindow::PeakWindow(std::size_t capacity, std::uint32_t length)
    : values_(next_pow2(std::max<std::size_t>(capacity, length)), 0.0f), indices_(values_.size(), 0),
      mask_(static_cast<std::uint32_t>(values_.size() - 1)), length_(std::max<std::uint32_t>(length, 1)) {}

// Values run downwards from head to tail, so the head is the maximum. An equal older value is
// dropped as well, because the newer one stays in the window longer.
float PeakWindow::push(float value) noexcept {
    // One expiry per push is enough, as stamps are distinct and the clock moves by one. With
    // length 3, a value stamped 1 leaves at clock 4; the unsigned difference survives wrap-around.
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
      window_length_(std::min(static_cast<std::uint32_t>(std::floor(0.002 * sample_rate)) + 1,
                              static_cast<std::uint32_t>(left_.length()))),
      delay_(static_cast<std::uint32_t>(
          std::min(std::max(std::round(0.002 * sample_rate), 1.0), static_cast<double>(left_.length() - 2)))),
      attack_(static_cast<float>(smoothing_coefficient(0.002, sample_rate))),
      release_(static_cast<float>(smoothing_coefficient(0.1, sample_rate))) {}

StereoLimiter::Tap StereoLimiter::step(float x_left, float x_right) noexcept {
    left_.push(x_left);
    right_.push(x_right);
    const float peak = std::fmax(std::fabs(x_left), std::fabs(x_right));
    const float m = window_.push(peak);
    const float target = m > CEILING ? CEILING / m : 1.0f;
    // At 48 kHz a step to 2.0 has the target 0.4655, but the 2 ms attack has only brought the gain
    // to about 0.66 when the step is heard. 2.0 * 0.66 is about 1.32, which is why the result is
    // still clamped.
    gain_ += (target - gain_) * (gain_ > target ? attack_ : release_);
    const StereoSample delayed{left_.at(delay_), right_.at(delay_)};
    return {delayed,
            {std::clamp(gain_ * delayed.left, -1.0f, 1.0f), std::clamp(gain_ * delayed.right, -1.0f, 1.0f)}};
}

StereoSample StereoLimiter::delay(float x_left, float x_right) noexcept {
    left_.push(x_left);
    right_.push(x_right);
    return {left_.at(delay_), right_.at(delay_)};
}

void StereoLimiter::prime() noexcept {
    window_.clear();
    // Oldest first, since the window expires entries by order of arrival. The test precedes the
    // decrement, so the unsigned age runs from window_length_ - 1 down to 0.
    for (std::uint32_t age = window_length_; age-- > 0;)
        window_.push(std::fmax(std::fabs(left_.at(age)), std::fabs(right_.at(age))));
}

void StereoLimiter::process_block(std::span<float> left, std::span<float> right) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < n; ++i) {
        const StereoSample y = process(left[i], right[i]);
        left[i] = y.left;
        right[i] = y.right;
    }
}

void StereoLimiter::flush() noexcept {
    left_.clear();
    right_.clear();
    window_.clear();
}

void StereoLimiter::recover(std::uint32_t frames) noexcept {
    for (std::uint32_t i = 0; i < frames; ++i) {
        // The same update as in `step` with a target of 1, which is what an all-zero window
        // yields.
        const float next = gain_ + (1.0f - gain_) * (gain_ > 1.0f ? attack_ : release_);
        // Float steps stall short of unity; from there nothing moves.
        if (next == gain_) return;
        gain_ = next;
    }
}

void StereoLimiter::clear() noexcept {
    flush();
    gain_ = 1.0f;
}

MasterLimiter::MasterLimiter(float sample_rate)
    : kernel(sample_rate), mono_line(kernel.latency() + 2),
      coefficient(static_cast<float>(smoothing_coefficient(0.01, sample_rate))) {
    watch_.rest();
}

// Priming has to come before `enabled` changes, because engaged() reads it. During a fade-out
// `step` still runs, so the window is current and needs no refill.
void MasterLimiter::set_enabled(bool on, bool snap) noexcept {
    // While switched out only the lookahead ran; the peaks it holds are what the gain must see first.
    if (on && !engaged()) kernel.prime();
    enabled = on;
    target = on ? 1.0f : 0.0f;
    if (snap) wet = target;
}

void MasterLimiter::process_block(std::span<float> left, std::span<float> right,
                                  std::span<float> mono) noexcept {
    const std::size_t n = std::min({left.size(), right.size(), mono.size()});
    const std::uint32_t delay = kernel.latency();
    float loudest = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        // Measured before the loops below overwrite the inputs in place.
        const float a = std::max(std::fabs(left[i]), std::fabs(right[i]));
        loudest = std::max(loudest, std::max(a, std::fabs(mono[i])));
    }
    watch_.note(loudest);
    for (std::size_t i = 0; i < n; ++i) {
        mono_line.push(mono[i]);
        mono[i] = mono_line.at(delay);
    }
    if (!engaged()) {
        for (std::size_t i = 0; i < n; ++i) {
            const StereoSample d = kernel.delay(left[i], right[i]);
            left[i] = d.left;
            right[i] = d.right;
        }
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const StereoLimiter::Tap t = kernel.step(left[i], right[i]);
        wet = ramp_with_snap(wet, target, coefficient);
        // Taken directly, the limited sample keeps its clamp to +-1; the blend's subtraction and
        // addition could round differently.
        if (wet == 1.0f) {
            left[i] = t.limited.left;
            right[i] = t.limited.right;
        } else {
            left[i] = t.delayed.left + (t.limited.left - t.delayed.left) * wet;
            right[i] = t.delayed.right + (t.limited.right - t.delayed.right) * wet;
        }
    }
}

bool MasterLimiter::settle(std::uint32_t frames) noexcept {
    return watch_.settle(frames, kernel.latency() + 2);
}

void MasterLimiter::flush() noexcept {
    kernel.flush();
    mono_line.clear();
    watch_.rest();
}

bool MasterLimiter::come_to_rest() noexcept {
    // Resting in mid-glide would freeze the crossfade, as `skip` moves only the gain.
    if (wet != target) return false;
    if (watch_.zero()) return true;
    if (!watch_.rung_out(kernel.latency() + 2)) return false;
    flush();
    return true;
}

void MasterLimiter::skip(std::uint32_t frames) noexcept {
    if (engaged()) kernel.recover(frames);
}

void MasterLimiter::clear() noexcept {
    kernel.clear();
    mono_line.clear();
    watch_.rest();
}

} // namespace tandry_dsp
