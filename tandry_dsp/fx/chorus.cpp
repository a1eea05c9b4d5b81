/*
 * Stereo chorus that feeds each channel through its own short delay line, with one triangle wave
 * lengthening one delay while it shortens the other. Optional ripple and drift bend the delays
 * further and hiss is added to the line inputs, before the result is mixed with the dry signal.
 * Parameters set targets and amounts, and the gliding mix turns switching on and off into fades.
 * During silence a caller can move the modulation on without audio and ask whether the lines have
 * rung out; with hiss on they never count as finished.
 */
#include "tandry_dsp/fx/chorus.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tandry_dsp {

namespace {

constexpr float MODE_ONE_HZ = 0.553f;
constexpr float MODE_TWO_HZ = 0.898f;
constexpr float RIPPLE_HZ = 100.0f;
constexpr float LINE_SECONDS = 0.008f;
constexpr float INV_CENTRE_DELAY = 285.3067f;
constexpr float PHASE_SCALE = 2.3283064365386963e-10f; // 2^-32

// Scales one cycle to 2^32, so the unsigned phase wraps exactly at the cycle's end. For example,
// 100 Hz at 48 kHz gives 8947849 per sample.
std::uint32_t phase_increment(double hz, double rate) noexcept {
    return static_cast<std::uint32_t>(std::llround(hz / rate * 4294967296.0));
}

// Triangle from the distance to the nearest whole cycle: -1 at phase 0, 0 at a quarter, 1 at a
// half. A phase just below the wrap may round to 1.0 as a float, which also gives -1, so there is
// no jump.
float lfo_shape(std::uint32_t phase) noexcept {
    const float phi = static_cast<float>(phase) * PHASE_SCALE;
    const float nearest = phi >= 0.5f ? 1.0f : 0.0f; // phi is in [0, 1]
    return std::clamp(4.0f * std::fabs(phi - nearest) - 1.0f, -1.0f, 1.0f);
}

// Xorshift generator; the state must not be zero, since zero would produce only zeros. Reading the
// bits as signed spreads the result over -1 to 1.
float hiss_draw(std::uint64_t& x) noexcept {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return static_cast<float>(static_cast<std::int64_t>(x)) * 1.0842021724855044e-19f; // 2^-63
}

} // namespace

// Starts a segment where the last one ended and moves its goal by at most step, within -1 to 1.
// The unsigned multiply wraps on purpose.
void DriftWalk::draw() noexcept {
    previous = next;
    lcg = lcg * 1664525u + 1013904223u;
    const float r = static_cast<float>(static_cast<std::int32_t>(lcg)) * 4.656612873077393e-10f; // 2^-31
    next = std::clamp(previous + step * r, -1.0f, 1.0f);
}

// Interpolates over 64 frames. The goal is not reached at frame 63 but on the next frame, where
// draw() has made it the new starting point, so segments join without a repeated value.
float DriftWalk::advance() noexcept {
    if (counter == 0) draw();
    value = previous + (static_cast<float>(counter) / 64.0f) * (next - previous);
    counter = (counter + 1) & 63u;
    return value;
}

// Leaves the same state as calling advance() once per frame, but works a segment at a time.
void DriftWalk::skip(std::uint32_t frames) noexcept {
    if (frames == 0) return;
    // The value belongs to the last frame passed, not to the counter, which is already one ahead.
    // From counter 60, ten frames finish the segment and end at frame 5 of the next, with the
    // counter at 6.
    std::uint32_t last = counter;
    for (std::uint32_t left = frames; left > 0;) {
        if (counter == 0) draw();
        const std::uint32_t run = std::min(left, 64u - counter);
        last = counter + run - 1;
        counter = (counter + run) & 63u;
        left -= run;
    }
    value = previous + (static_cast<float>(last) / 64.0f) * (next - previous);
}

// The generator state is kept, so the walk after a restart continues the random sequence rather
// than repeating it.
void DriftWalk::restart() noexcept {
    value = previous = next = 0.0f;
    counter = 0;
}

StereoChorus::StereoChorus(float sample_rate)
    : lfo_increment_(phase_increment(MODE_ONE_HZ, sample_rate)),
      ripple_increment_(phase_increment(RIPPLE_HZ, sample_rate)), line_left_(LINE_SECONDS, sample_rate),
      line_right_(LINE_SECONDS, sample_rate), sample_rate_(sample_rate) {
    mix_.coefficient = smoothing_coefficient(0.03, sample_rate);
}

void StereoChorus::set_params(const Params& p) noexcept {
    const double hz =
        p.rate_in_hz ? std::clamp(p.rate_hz, 0.01f, 12.0f)
                     : (p.mode_two ? MODE_TWO_HZ : MODE_ONE_HZ) * std::clamp(p.rate_multiplier, 0.5f, 1.5f);
    lfo_increment_ = phase_increment(hz, sample_rate_);
    lfo_depth_ = DEPTH_SECONDS * std::clamp(p.depth, 0.0f, 1.0f);
    // White noise spreads its power over the whole band, so the square root of the rate ratio
    // keeps its density per hertz the same; 96 kHz gets about 1.41 times the amplitude.
    hiss_amount_ = 0.02f * std::clamp(p.hiss, 0.0f, 1.0f) * std::sqrt(sample_rate_ / 48000.0f);
    drift_amount_ = 0.1f * std::clamp(p.drift, 0.0f, 1.0f);
    ripple_amount_ = 0.005f * std::clamp(p.ripple, 0.0f, 1.0f);

    // Must stay within 0 to 1, because the dry gain takes the square root of 1 - mix.
    mix_parameter_ = std::clamp(p.mix, 0.0f, 1.0f);
    enabled_ = p.on;
    mix_.set(enabled_ ? mix_parameter_ : 0.0f, first_call_);
    first_call_ = false;
}

// Previews the delays of the next frame without moving the phase, leaving out ripple and drift.
StereoSample StereoChorus::lfo_delays() const noexcept {
    const float t = lfo_shape(lfo_phase_ + lfo_increment_) * lfo_depth_;
    return {CENTRE_DELAY + t, CENTRE_DELAY - t};
}

void StereoChorus::process_block(std::span<float> left, std::span<float> right) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Checked per frame because a fade-out can end inside a block; the remaining frames are
        // then left as the dry input.
        if (!running()) {
            active_ = false;
            return;
        }
        lfo_phase_ += lfo_increment_;
        const float t = lfo_shape(lfo_phase_) * lfo_depth_;
        float d_left = CENTRE_DELAY + t;
        float d_right = CENTRE_DELAY - t;

        if (ripple_amount_ > 0.0f) {
            ripple_phase_ += ripple_increment_;
            const float h = static_cast<float>(ripple_phase_) * PHASE_SCALE;
            // Falls from 1 to -1 over 85 percent of the cycle and climbs back in the rest. Both
            // delays get the same factor, unlike the opposed main sweep.
            const float shape = h < 0.85f ? 1.0f - 2.352941f * h : (h - 0.85f) * 13.333336f - 1.0f;
            d_left *= 1.0f + ripple_amount_ * shape;
            d_right *= 1.0f + ripple_amount_ * shape;
        }

        float hiss_left = 0.0f;
        float hiss_right = 0.0f;
        if (hiss_amount_ > 0.0f) {
            // Separate draws keep the noise of the two channels independent.
            const float first = hiss_draw(hiss_state_);
            const float second = hiss_draw(hiss_state_);
            hiss_left = std::sqrt(d_left * INV_CENTRE_DELAY) * hiss_amount_ * first;
            hiss_right = std::sqrt(d_right * INV_CENTRE_DELAY) * hiss_amount_ * second;
        }

        if (drift_amount_ > 0.0f) {
            // Applied after the hiss level is worked out, so that level follows the sweep and
            // ripple but not the drift.
            d_left *= 1.0f + drift_amount_ * drift_left_.advance();
            d_right *= 1.0f + drift_amount_ * drift_right_.advance();
        }

        const auto mix = static_cast<float>(mix_.next());
        // Coming back from silence the lines still hold whatever they had when they stopped.
        if (!active_) {
            line_left_.clear();
            line_right_.clear();
        }
        // A chorus switched off stays active until its mix reaches zero, which lets the fade
        // finish.
        active_ = enabled_ || mix > 0.0f;

        // Square-root gains keep the summed power constant before WET_GAIN: a mix of 0.25 gives
        // 0.866 dry and 0.5 wet.
        const float dry = std::sqrt(1.0f - mix);
        const float wet = std::sqrt(mix) * WET_GAIN;
        const float in_left = left[i];
        const float in_right = right[i];
        const float out_left = line_left_.process(in_left + hiss_left, d_left);
        const float out_right = line_right_.process(in_right + hiss_right, d_right);
        // Notes the line outputs before mixing, so a low mix cannot make a ringing line look
        // silent.
        watch_.note(std::fmax(std::fmax(std::fabs(in_left), std::fabs(in_right)),
                              std::fmax(std::fabs(out_left), std::fabs(out_right))));
        left[i] = in_left * dry + out_left * wet;
        right[i] = in_right * dry + out_right * wet;
    }
}

void StereoChorus::clear() noexcept {
    line_left_.clear();
    line_right_.clear();
    watch_.rest();
}

// Hiss sounds without any input, hence the endless tail. Otherwise it is 18 ms, about 864 samples
// at 48 kHz.
double StereoChorus::tail_samples() const noexcept {
    if (!running()) return 0.0;
    if (hiss_amount_ > 0.0f) return std::numeric_limits<double>::infinity();
    // The line and the filters around it, which settle within a few milliseconds.
    return static_cast<double>(LINE_SECONDS + 0.01f) * sample_rate_;
}

bool StereoChorus::come_to_rest() noexcept {
    // Must come before the conversion below, since an infinite tail cannot be converted to an
    // integer.
    if (hiss_amount_ > 0.0f) return false;
    if (watch_.zero()) return true;
    if (!watch_.rung_out(static_cast<std::uint32_t>(tail_samples()) + 1)) return false;
    clear();
    return true;
}

void StereoChorus::skip(std::uint32_t frames) noexcept {
    // A gliding mix moves frame by frame, and the chorus stops where it has faded out; only while it runs
    // does its modulation move.
    std::uint32_t running_for = frames;
    if (!mix_.settled()) {
        running_for = 0;
        // Counts only the frames up to the end of a fade, so the modulation stops where
        // process_block would have stopped it.
        for (; running_for < frames && running(); ++running_for) {
            const auto mix = static_cast<float>(mix_.next());
            active_ = enabled_ || mix > 0.0f;
        }
        if (!running()) active_ = false;
    }
    frames = running_for;
    // Unsigned wrapping makes one multiplication equal to adding the increment frame by frame.
    lfo_phase_ += frames * lfo_increment_;
    if (ripple_amount_ > 0.0f) ripple_phase_ += frames * ripple_increment_;
    if (drift_amount_ > 0.0f) {
        drift_left_.skip(frames);
        drift_right_.skip(frames);
    }
}

bool StereoChorus::settle(std::uint32_t frames) noexcept {
    if (!running()) return true;
    // Guards the integer conversion of the tail, as in come_to_rest().
    if (hiss_amount_ > 0.0f) return false;
    return watch_.settle(frames, static_cast<std::uint32_t>(tail_samples()) + 1);
}

void StereoChorus::reset() noexcept {
    clear();
    lfo_phase_ = 0;
    ripple_phase_ = 0;
    drift_left_.restart();
    drift_right_.restart();
    // Setting value and target together leaves no glide pending. The coefficient and the
    // modulation amounts survive the reset, and the chorus stays off until set_params is called.
    mix_.value = mix_.target = 0.0f;
    enabled_ = false;
    active_ = false;
    first_call_ = true;
}

} // namespace tandry_dsp
