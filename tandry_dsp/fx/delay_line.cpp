/*
 * Provides the sample ring and the modulated line built on it. ModDelayLine::process sends each
 * input through a filter bank and an optional saturator into the ring, reads it back at a
 * fractional age, then applies a second bank and a one-pole smoother. The ring is pushed before it
 * is read, so age 0 is the current input. The filters, the allpass and the smoother carry state
 * between calls, so samples must arrive in order.
 */
#include "tandry_dsp/fx/delay_line.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

namespace tandry_dsp {

std::size_t next_pow2(std::size_t n) noexcept {
    std::size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// The mask is taken from data.size(), so data must stay declared before it. A request for 386
// samples gives 512 and mask 511.
Ring::Ring(std::size_t min_length)
    : data(next_pow2(std::max<std::size_t>(min_length, 2)), 0.0f),
      mask(static_cast<std::uint32_t>(data.size() - 1)) {}

void Ring::clear() noexcept {
    write = 0;
    filled = 0;
}

float Ring::read_cubic(float delay) const noexcept {
    // Delays are never negative, so truncation is floor (and avoids a libm call on plain SSE2).
    const auto i = static_cast<std::uint32_t>(delay);
    const float t = delay - static_cast<float>(i);
    // A delay of 2.25 gives i = 2 and t = 0.25 and reads ages 1 to 4. The curve passes through p0
    // at t = 0 and p1 at t = 1, so a gliding delay crosses whole samples without a jump.
    const float newer = at(i - 1);
    const float p0 = at(i);
    const float p1 = at(i + 1);
    const float p2 = at(i + 2);
    return p0 + t * (0.5f * p1 - 0.5f * newer +
                     t * (newer - 2.5f * p0 + 2.0f * p1 - 0.5f * p2 +
                          t * (1.5f * p0 - 0.5f * newer - 1.5f * p1 + 0.5f * p2)));
}

namespace {

// Two conjugate pairs (rad/s). R scales the sum of the real parts to unity gain at DC.
constexpr double POLE_RE[ComplexOnePoleBank::SECTIONS] = {-30000.0, -30000.0, -50000.0, -50000.0};
constexpr double POLE_IM[ComplexOnePoleBank::SECTIONS] = {20000.0, -20000.0, 30000.0, -30000.0};
// At DC each section settles to -1/s, whatever the rate. The real parts add up to 2 * 30000 /
// 1.3e9 + 2 * 50000 / 3.4e9 = 7.5566e-5, whose reciprocal is this factor; changing a pole means
// recomputing it.
constexpr float RESIDUE = 13233.5322f;

bool is_denormal(float x) noexcept {
    return x != 0.0f && std::fabs(x) < 1.17549435e-38f;
}

} // namespace

ComplexOnePoleBank::ComplexOnePoleBank(float rate) noexcept {
    for (int k = 0; k < SECTIONS; ++k) {
        const std::complex<double> s(POLE_RE[k], POLE_IM[k]);
        // Exact step of each pole for an input held constant over one sample. The negative real
        // parts keep |z| below 1, so the state decays.
        const std::complex<double> z = std::exp(s / static_cast<double>(rate));
        const std::complex<double> b = (z - 1.0) / s;
        z_re[k] = static_cast<float>(z.real());
        z_im[k] = static_cast<float>(z.imag());
        b_re[k] = static_cast<float>(b.real());
        b_im[k] = static_cast<float>(b.imag());
    }
}

float ComplexOnePoleBank::process(float input) noexcept {
    float sum = 0.0f;
    for (int k = 0; k < SECTIONS; ++k) {
        // Held in a local because the imaginary part below still needs the old x_re.
        const float re = z_re[k] * x_re[k] - z_im[k] * x_im[k] + b_re[k] * input;
        const float im = z_re[k] * x_im[k] + z_im[k] * x_re[k] + b_im[k] * input;
        x_re[k] = re;
        x_im[k] = im;
        sum += re;
    }
    return RESIDUE * sum;
}

void ComplexOnePoleBank::clear() noexcept {
    std::fill(std::begin(x_re), std::end(x_re), 0.0f);
    std::fill(std::begin(x_im), std::end(x_im), 0.0f);
}

ModDelayLine::ModDelayLine(float max_delay_seconds, float rate, ModDelayLineConfig config)
    : input_filter_(rate), output_filter_(rate),
      ring_(static_cast<std::size_t>(std::ceil((2.0 / rate + max_delay_seconds) * rate))),
      drive_(config.drive), output_gain_(config.output_gain), allpass_(config.allpass),
      smooth_coeff_(static_cast<float>(1.0 - std::exp(-56548.668 / rate))), rate_(rate) {}

float ModDelayLine::process(float input, float delay_seconds) noexcept {
    float a = input_filter_.process(input);
    // With the default gains, 1.2 and 1 / 1.2 cancel for quiet signals, so just loud ones are
    // bent. Zero drive skips the output gain too.
    if (drive_ > 0.0f) a = tanh_rational(drive_ * a) * output_gain_;
    ring_.push(a);

    // Stopping at length - 2 keeps age i + 1 of the allpass read inside the ring.
    const float d = std::clamp(delay_seconds * rate_, 0.0f, static_cast<float>(ring_.length() - 2));
    float y;
    if (allpass_) {
        const auto i = static_cast<std::uint32_t>(d);
        // A fraction of 0 would make eta 1, and the allpass state would ring without decaying. A
        // delay of 168.24 samples gives f = 0.24 and eta = 0.76 / 1.24, about 0.613.
        const float f = std::clamp(d - static_cast<float>(i), 0.001f, 0.999f);
        const float eta = (1.0f - f) / (1.0f + f);
        y = eta * (ring_.at(i) - allpass_state_) + ring_.at(i + 1);
        allpass_state_ = y;
    } else {
        y = ring_.read_cubic(d);
    }

    const float o = output_filter_.process(y);
    smooth_state_ += (o - smooth_state_) * smooth_coeff_;
    // A fading tail would otherwise linger in denormals, which many processors handle slowly.
    if (is_denormal(smooth_state_)) smooth_state_ = 0.0f;
    return smooth_state_;
}

void ModDelayLine::clear() noexcept {
    input_filter_.clear();
    output_filter_.clear();
    ring_.clear();
    allpass_state_ = 0.0f;
    smooth_state_ = 0.0f;
}

} // namespace tandry_dsp
