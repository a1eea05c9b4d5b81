/*
 * Runs a stereo feedback delay whose parameters glide. set_params turns settings into targets, and
 * each process call advances the glides, reads both rings, filters the taps for the feedback,
 * writes input plus feedback, and mixes the unfiltered taps with the dry signal. Every written
 * pair is also reported to the silence watch, which settle and come_to_rest consult. Once
 * come_to_rest has emptied the lines, skip can stand in for process during silence by moving just
 * the glides.
 */
#include "tandry_dsp/fx/delay.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tandry_dsp {

namespace {
constexpr float DAMPING = 0.7f; // 1 - the pole 0.3
// Stands in when a synced tempo is zero, negative, subnormal, infinite or NaN.
constexpr float DEFAULT_TEMPO = 120.0f;
} // namespace

// The right ring and max_delay_ are sized from left_, so left_ must stay declared before them. At
// 48 kHz, 4 s is 192000 samples and the ring rounds up to 262144; stopping 4 short of that keeps
// the oldest neighbour of the cubic read inside the ring.
StereoDelay::StereoDelay(float sample_rate)
    : left_(static_cast<std::size_t>(std::max(std::ceil(MAX_SECONDS * sample_rate), 2.0f))),
      right_(left_.length()), max_delay_(std::max(static_cast<float>(left_.length()) - 4.0f, 1.0f)),
      sample_rate_(sample_rate), dc_pole_(1.0f - 2.0f * std::numbers::pi_v<float> * 10.0f / sample_rate),
      tone_coeff_(static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * 1000.0 / sample_rate))) {
    const float initial = std::min(std::max(1.0f, 0.375f * sample_rate), max_delay_);
    delay_.value = delay_.target = initial;
    delay_.coefficient = smoothing_coefficient(0.1, sample_rate);
    low_gain_.value = low_gain_.target = 1.0f;
    high_gain_.value = high_gain_.target = 1.0f;
    low_gain_.coefficient = high_gain_.coefficient = smoothing_coefficient(0.02, sample_rate);
    mix_.coefficient = smoothing_coefficient(0.03, sample_rate);
}

void StereoDelay::set_params(const Params& p) noexcept {
    on_ = p.on;
    mix_parameter_ = std::clamp(p.mix, 0.0f, 1.0f);
    // Switching off aims the mix at 0 instead of stopping, and running() holds until the fade has
    // ended.
    mix_.set(on_ ? mix_parameter_ : 0.0f, first_call_);

    ping_pong_ = p.ping_pong;

    feedback_ = std::clamp(p.feedback, -1.0f, 0.95f);
    const float c = std::clamp(p.colour, -1.0f, 1.0f);
    // The tilt cuts one side by up to 12 dB and never boosts: colour 0.5 leaves the highs at 1 and
    // takes the lows to about 0.5, while -0.5 does the reverse.
    const float g = std::pow(10.0f, -12.0f * std::fabs(c) / 20.0f);
    low_gain_.set(c < 0.0f ? 1.0f : g);
    high_gain_.set(c < 0.0f ? g : 1.0f);

    float seconds;
    if (p.sync) {
        const float tempo = std::isnormal(p.tempo) && p.tempo > 0.0f ? p.tempo : DEFAULT_TEMPO;
        const auto index = static_cast<std::size_t>(std::clamp(p.division, 0, 17));
        // A dotted eighth at 120 is 0.75 beats / 2 beats per second = 0.375 s; a dotted whole note
        // at 60 would be 6 s and is held to 4.
        seconds = std::min(DELAY_DIVISIONS[index].beats / (tempo / 60.0f), MAX_SECONDS);
    } else {
        seconds = std::clamp(p.time, 0.01f, 2.0f);
    }
    // At least one sample, because the cubic read needs a newer neighbour.
    delay_.set(std::clamp(seconds * sample_rate_, 1.0f, max_delay_), first_call_);
    first_call_ = false;
}

float StereoDelay::step_channel(Channel& c, float tap, float low_gain, float high_gain) noexcept {
    // DC blocker: the difference of successive taps feeds a pole just below 1, so a constant
    // offset dies out instead of circulating with the repeats.
    const float y = dc_pole_ * c.dc_out + tap - c.dc_in;
    c.dc_in = tap;
    c.dc_out = y;
    c.damp += DAMPING * (y - c.damp);
    // At unity gains the two bands would add up to damp again, so the split is skipped and low
    // stands still. When a tilt glides in, low is weighted by the difference of the gains, which
    // starts near 0, so its old value enters gradually.
    if (low_gain == 1.0f && high_gain == 1.0f) return c.damp;
    c.low += tone_coeff_ * (c.damp - c.low);
    return high_gain * (c.damp - c.low) + low_gain * c.low;
}

StereoSample StereoDelay::process(float x_left, float x_right) noexcept {
    if (!running()) {
        active_ = false;
        return {x_left, x_right};
    }
    const auto mix = static_cast<float>(mix_.next());
    // Coming back from a stop, old repeats must go before the taps are read.
    if (!active_) clear();
    active_ = on_ || mix > 0.0f;

    const auto delay = static_cast<float>(delay_.next());
    // Both taps are read before this frame is pushed, so age 0 is the previous frame's write.
    const float tap_left = left_.read_cubic(delay);
    const float tap_right = right_.read_cubic(delay);

    const auto low_gain = static_cast<float>(low_gain_.next());
    const auto high_gain = static_cast<float>(high_gain_.next());
    const float f_left = step_channel(ch_left_, tap_left, low_gain, high_gain);
    const float f_right = step_channel(ch_right_, tap_right, low_gain, high_gain);

    // Ping-pong crosses the input as well as the feedback: a left click is written to the right
    // line, and its next repeat goes to the left.
    const float in_left = ping_pong_ ? x_right : x_left;
    const float in_right = ping_pong_ ? x_left : x_right;
    const float write_left = in_left + feedback_ * (ping_pong_ ? f_right : f_left);
    const float write_right = in_right + feedback_ * (ping_pong_ ? f_left : f_right);
    left_.push(write_left);
    right_.push(write_right);
    watch_.note(std::fmax(std::fabs(write_left), std::fabs(write_right)));

    // Equal-power law: the squares of the gains add up to 1, so mix 0.25 gives 0.866 dry and 0.5
    // wet. The taps go out unfiltered, so damping and colour are first heard on the second repeat.
    const float dry = std::sqrt(1.0f - mix);
    const float wet = std::sqrt(mix);
    return {x_left * dry + tap_left * wet, x_right * dry + tap_right * wet};
}

void StereoDelay::process_block(std::span<float> left, std::span<float> right) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < n; ++i) {
        const StereoSample y = process(left[i], right[i]);
        left[i] = y.left;
        right[i] = y.right;
    }
}

void StereoDelay::clear() noexcept {
    left_.clear();
    right_.clear();
    ch_left_ = {};
    ch_right_ = {};
    watch_.rest();
}

bool StereoDelay::settle(std::uint32_t frames) noexcept {
    if (!running()) return true;
    return watch_.settle(frames, watched_span());
}

// For a delay of 18000.5 the read touches ages 17999 to 18002, and the span comes to 18004.
std::uint32_t StereoDelay::watched_span() const noexcept {
    // The cubic read reaches two samples past the delay, which may still be gliding either way.
    return static_cast<std::uint32_t>(std::ceil(std::max(delay_.value, delay_.target))) + 3;
}

bool StereoDelay::come_to_rest() noexcept {
    if (watch_.zero()) return true;
    if (!watch_.rung_out(watched_span())) return false;
    clear();
    return true;
}

void StereoDelay::skip(std::uint32_t frames) noexcept {
    // Its glides move on frame by frame, as the samples would have taken them, until it stops running.
    for (std::uint32_t i = 0; i < frames && running(); ++i) {
        // With all the glides settled, further frames would change nothing, so a long silence
        // costs no more than the glides themselves.
        if (mix_.settled() && delay_.settled() && low_gain_.settled() && high_gain_.settled()) return;
        const auto mix = static_cast<float>(mix_.next());
        active_ = on_ || mix > 0.0f;
        delay_.next();
        low_gain_.next();
        high_gain_.next();
    }
    if (!running()) active_ = false;
}

double StereoDelay::tail_samples(double floor) const noexcept {
    if (!running()) return 0.0;
    // The feedback path's filters never gain, so every repeat is at most |feedback| of the one before.
    const double fb = std::fabs(static_cast<double>(feedback_));
    if (fb != tail_feedback_ || floor != tail_floor_) {
        tail_feedback_ = fb;
        tail_floor_ = floor;
        // With feedback 0.45 and a floor of 0.001, log(floor) / log(fb) is 8.65, which gives 9 + 1
        // = 10 repeats. The logarithms are recomputed just when feedback or floor changes.
        tail_repeats_ = fb > 1e-9 ? std::ceil(std::log(floor) / std::log(fb)) + 1.0 : 1.0;
    }
    return tail_repeats_ * (delay_.target + 3.0);
}

void StereoDelay::reset() noexcept {
    clear();
    mix_.value = mix_.target = 0.0f;
    on_ = false;
    active_ = false;
    // Makes the next set_params snap the mix and delay time instead of gliding from the old ones.
    first_call_ = true;
}

} // namespace tandry_dsp
