/*
 * Runs a stereo reverb as eight modulated delay lines that feed back into each other. For each
 * frame it reads an interpolated tap per line, damps it, mixes all eight through a Hadamard matrix
 * scaled by the decay gain, adds the low-cut input and writes one interleaved entry back.
 * Parameters set the filter and gain coefficients at once, while size and mix glide per frame. The
 * largest value written is noted, so the network can be flushed and skipped once its whole memory
 * is quiet.
 */
#include "tandry_dsp/fx/reverb.h"

#include "tandry_dsp/fastmath.h"
#include "tandry_dsp/fx/delay_line.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>
#include <numbers>
#include <sstream>

namespace tandry_dsp {

namespace {

// The longest line must stay last: both the memory size and the tail estimate take the last entry
// as the maximum.
constexpr std::array<float, FdnReverb::LINES> BASE_SECONDS{0.0297f, 0.0371f, 0.0411f, 0.0437f,
                                                           0.0533f, 0.0597f, 0.0671f, 0.0793f};
constexpr float SQRT2 = std::numbers::sqrt2_v<float>;
// 1 / sqrt(8) makes the 8-point Hadamard mix energy-preserving, which leaves the decay to the
// feedback gain.
constexpr float INV_SQRT8 = 0.35355341f;

// Maps 0, 0.5 and 1 to 0.2, 1.1 and 2.0. The constructor sizes the memory for that upper factor of
// 2, so the two must change together.
float size_scale(float size) noexcept {
    return 0.2f + 1.8f * std::clamp(size, 0.0f, 1.0f);
}

} // namespace

Result<FdnReverb> FdnReverb::make(float sample_rate) {
    // The low cut is clamped between 1 Hz and 0.45 of the rate, so that range must not be empty.
    // The negated comparison rejects a NaN rate too.
    if (!(0.45f * sample_rate >= 1.0f)) {
        std::ostringstream message;
        message << "sample rate too low for the reverb, was " << sample_rate;
        return Result<FdnReverb>::fail(message.str());
    }
    return Result<FdnReverb>::ok(FdnReverb(sample_rate));
}

// The phase step is a 0.5 Hz cycle in units of 2^32, about 44739 at 48 kHz. There the longest line
// needs 7619 entries, rounded up to 8192; max_read_ is then 8190, so the neighbour used for
// interpolation still lies inside the memory. `set_shape` comes last because it reads base_ and
// sample_rate_.
FdnReverb::FdnReverb(float sample_rate)
    : phase_increment_(static_cast<std::uint32_t>(std::lround(0.5 / sample_rate * 4294967296.0))),
      sample_rate_(sample_rate) {
    for (int k = 0; k < LINES; ++k) {
        base_[k] = BASE_SECONDS[k] * sample_rate;
        phase_[k] = static_cast<std::uint32_t>(k) << 29; // k/8 of a cycle
    }
    const std::size_t entries =
        next_pow2(static_cast<std::size_t>(std::ceil(2.0f * BASE_SECONDS[LINES - 1] * sample_rate + 6.0f)));
    memory_.assign(entries * LINES, 0.0f);
    mask_ = static_cast<std::uint32_t>(entries - 1);
    max_read_ = std::max(static_cast<float>(entries) - 2.0f, 2.0f);
    size_.value = size_.target = 1.1f;
    size_.coefficient = smoothing_coefficient(0.5, sample_rate);
    mix_.coefficient = smoothing_coefficient(0.03, sample_rate);
    set_shape(1.1f, 2.5f, 0.4f, 150.0f);
}

float FdnReverb::mean_base_length() const noexcept {
    float sum = 0.0f;
    for (float b : base_) sum += b;
    return sum / LINES;
}

void FdnReverb::set_shape(float scale, float decay, float damp, float low_cut) noexcept {
    // Damp 0 puts the corner at 20 kHz, 1 at 500 Hz, and 0.4 at roughly 4.6 kHz.
    const double corner = 20000.0 * std::pow(0.025, std::clamp(damp, 0.0f, 1.0f));
    damping_ = static_cast<float>(std::exp(-2.0 * std::numbers::pi * corner / sample_rate_));

    const float f = std::min(std::max(low_cut, 1.0f), 0.45f * sample_rate_);
    const float w = std::tan(std::numbers::pi_v<float> * f / sample_rate_);
    a_ = 1.0f / ((SQRT2 + w) * w + 1.0f);
    b_ = w * a_;
    c_ = w * b_;

    // Aims at a 60 dB drop, a factor of 10^-3, after `decay` seconds of passes through a line of
    // mean length. Scale 1.1 and decay 2.5 give a gain near 0.855. The cap keeps the loop losing
    // energy however long the decay.
    const float exponent = -3.0f * scale * mean_base_length() / (std::max(decay, 0.1f) * sample_rate_);
    gain_ = std::min(std::pow(10.0f, exponent), 0.999f);
}

void FdnReverb::set_params(const Params& p) noexcept {
    on_ = p.on;
    mix_parameter_ = std::clamp(p.mix, 0.0f, 1.0f);
    // Switching off only aims the mix at zero; the network goes on running until the glide gets
    // there.
    mix_.set(on_ ? mix_parameter_ : 0.0f, first_call_);
    size_.set(size_scale(p.size), first_call_);
    first_call_ = false;
    // Uses the size being glided to, so size_ has to be set first.
    set_shape(static_cast<float>(size_.target), p.decay, p.damp, p.low_cut);
}

// A second-order state-variable filter: band and low are solved for the current sample from the
// two stored states, which are then moved on. A constant input ends up entirely in `low` and
// cancels out.
float FdnReverb::high_pass(LowCut& s, float x) const noexcept {
    const float e = x - s.q;
    const float band = a_ * s.p + b_ * e;
    const float low = s.q + b_ * s.p + c_ * e;
    s.p = 2.0f * band - s.p;
    s.q = 2.0f * low - s.q;
    return x - SQRT2 * band - low;
}

StereoSample FdnReverb::process(float x_left, float x_right) noexcept {
    if (!running()) {
        active_ = false;
        return {x_left, x_right};
    }
    const auto mix = static_cast<float>(mix_.next());
    // Starting up from inactive drops whatever the memory held, so an old tail cannot sound again.
    if (!active_) clear();
    active_ = on_ || mix > 0.0f;
    const auto size = static_cast<float>(size_.next());

    // Lines 0-3 and 4-7 each fill one SSE register: read positions, phases and damping run four lines
    // per instruction; only the sixteen tap loads are scalar.
    alignas(16) std::int32_t whole[LINES];
    alignas(16) float fraction[LINES];
    const __m128 size4 = _mm_set1_ps(size);
    for (int h = 0; h < LINES; h += 4) {
        const __m128i cycle = _mm_load_si128(reinterpret_cast<const __m128i*>(&phase_[h]));
        // The top 24 bits as a fraction of a cycle, exactly.
        const __m128 phase =
            _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(cycle, 8)), _mm_set1_ps(1.0f / 16777216.0f));
        const __m128 pos =
            _mm_min_ps(_mm_max_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(2.0f), sine_substitute(phase)),
                                             _mm_mul_ps(_mm_load_ps(&base_[h]), size4)),
                                  _mm_set1_ps(1.0f)),
                       _mm_set1_ps(max_read_));
        const __m128i i = _mm_cvttps_epi32(pos); // pos >= 1, so truncation is floor
        _mm_store_si128(reinterpret_cast<__m128i*>(&whole[h]), i);
        _mm_store_ps(&fraction[h], _mm_sub_ps(pos, _mm_cvtepi32_ps(i)));
        _mm_store_si128(reinterpret_cast<__m128i*>(&phase_[h]),
                        _mm_add_epi32(cycle, _mm_set1_epi32(static_cast<int>(phase_increment_))));
    }
    alignas(16) float tap[LINES];
    const float* m = memory_.data();
    for (int k = 0; k < LINES; ++k) {
        const auto i = static_cast<std::uint32_t>(whole[k]);
        // A tap older than filled_ reads as silence: 100 frames after a flush, a tap at 150 gives
        // 0 whatever the memory still contains.
        const float near = i < filled_ ? m[((write_ - i) & mask_) * LINES + k] : 0.0f;
        const float far = i + 1 < filled_ ? m[((write_ - i - 1) & mask_) * LINES + k] : 0.0f;
        tap[k] = near + (far - near) * fraction[k];
    }
    const __m128 d = _mm_set1_ps(damping_);
    const __m128 one_minus_d = _mm_set1_ps(1.0f - damping_);
    for (int h = 0; h < LINES; h += 4)
        _mm_store_ps(&damp_state_[h], _mm_add_ps(_mm_mul_ps(d, _mm_load_ps(&damp_state_[h])),
                                                 _mm_mul_ps(one_minus_d, _mm_load_ps(&tap[h]))));
    const auto& s = damp_state_;

    const float hp_left = high_pass(cut_left_, x_left);
    const float hp_right = high_pass(cut_right_, x_right);

    // Fast 8-point Hadamard: one butterfly stage across the halves, then H4 on each half.
    float a[4], b[4];
    // Each output line receives all eight taps, which is how sound fed in on the left also reaches
    // the right.
    for (int j = 0; j < 4; ++j) {
        a[j] = s[j] + s[j + 4];
        b[j] = s[j] - s[j + 4];
    }
    const float g = gain_ * INV_SQRT8;
    // Advances only after the taps were read; done earlier, every delay would be one sample
    // shorter.
    write_ = (write_ + 1) & mask_;
    // Stops counting at mask_ + 1, when the whole ring is valid.
    filled_ += filled_ <= mask_ ? 1u : 0u;
    float* e = memory_.data() + static_cast<std::size_t>(write_) * LINES;
    e[0] = g * (a[0] + a[1] + a[2] + a[3]) + hp_left;
    e[1] = g * (a[0] - a[1] + a[2] - a[3]) - hp_left;
    e[2] = g * (a[0] + a[1] - a[2] - a[3]) + hp_left;
    e[3] = g * (a[0] - a[1] - a[2] + a[3]) + hp_left;
    e[4] = g * (b[0] + b[1] + b[2] + b[3]) - hp_right;
    e[5] = g * (b[0] - b[1] + b[2] - b[3]) + hp_right;
    e[6] = g * (b[0] + b[1] - b[2] - b[3]) - hp_right;
    e[7] = g * (b[0] - b[1] - b[2] + b[3]) - hp_right;
    // Clearing the sign bit gives absolute values. The watch sees what enters the memory, not the
    // output, so a low mix cannot make a sounding network look silent.
    const __m128 sign = _mm_set1_ps(-0.0f);
    alignas(16) float most[4];
    _mm_store_ps(most,
                 _mm_max_ps(_mm_andnot_ps(sign, _mm_loadu_ps(e)), _mm_andnot_ps(sign, _mm_loadu_ps(e + 4))));
    watch_.note(std::fmax(std::fmax(most[0], most[1]), std::fmax(most[2], most[3])));

    // Equal-power crossfade: dry and wet powers are 1 - mix and mix. The 0.5 is 1 / sqrt(4) for
    // the four summed lines. Mix must stay within 0 to 1 for the roots.
    const float dry = std::sqrt(1.0f - mix);
    const float wet = 0.5f * std::sqrt(mix);
    return {x_left * dry + (s[0] + s[1] + s[2] + s[3]) * wet,
            x_right * dry + (s[4] + s[5] + s[6] + s[7]) * wet};
}

void FdnReverb::process_block(std::span<float> left, std::span<float> right) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < n; ++i) {
        const StereoSample y = process(left[i], right[i]);
        left[i] = y.left;
        right[i] = y.right;
    }
}

void FdnReverb::flush() noexcept {
    write_ = 0;
    filled_ = 0;
    // The damping and low-cut states lie outside the filled_ check, so they have to be zeroed
    // themselves.
    damp_state_.fill(0.0f);
    cut_left_ = {};
    cut_right_ = {};
    watch_.rest();
}

void FdnReverb::clear() noexcept {
    flush();
    for (int k = 0; k < LINES; ++k) phase_[k] = static_cast<std::uint32_t>(k) << 29;
}

bool FdnReverb::come_to_rest() noexcept {
    if (watch_.zero()) return true;
    // Asks for the whole memory, not just the present line lengths, because a glide to a larger
    // size can reach older entries.
    if (!watch_.rung_out(mask_ + 1)) return false;
    flush();
    return true;
}

void FdnReverb::skip(std::uint32_t frames) noexcept {
    // Its glides move on frame by frame until it stops running; only while it runs do the lines' phases move.
    std::uint32_t running_for = frames;
    if (!mix_.settled() || !size_.settled()) {
        running_for = 0;
        // Follows the order in `process`: test running(), step the mix, update active_, step the
        // size.
        for (; running_for < frames && running(); ++running_for) {
            const auto mix = static_cast<float>(mix_.next());
            active_ = on_ || mix > 0.0f;
            size_.next();
        }
        if (!running()) active_ = false;
    }
    // The product wraps modulo 2^32, giving the same phase as that many single additions.
    for (std::uint32_t& phase : phase_) phase += running_for * phase_increment_;
}

bool FdnReverb::settle(std::uint32_t frames) noexcept {
    if (!running()) return true;
    return watch_.settle(frames, mask_ + 1);
}

double FdnReverb::tail_samples(double floor) const noexcept {
    if (!running()) return 0.0;
    // Orthogonal mixing scaled by the feedback gain: a sound loses at least that much on every pass through
    // a line, and no pass takes longer than the longest line at the size it is gliding to.
    const double longest = static_cast<double>(base_[LINES - 1]) * size_.target + 4.0;
    const double g = gain_;
    // The logarithms are redone only when the gain or floor changes; the length is computed afresh
    // on each call.
    if (g != tail_gain_ || floor != tail_floor_) {
        tail_gain_ = g;
        tail_floor_ = floor;
        tail_passes_ = g > 1e-9 ? std::ceil(std::log(floor) / std::log(g)) + 1.0 : 1.0;
    }
    return (tail_passes_ + 1.0) * longest;
}

// The size and the filter and gain coefficients stay as they were.
void FdnReverb::reset() noexcept {
    clear();
    mix_.value = mix_.target = 0.0f;
    on_ = false;
    active_ = false;
    first_call_ = true;
}

} // namespace tandry_dsp
