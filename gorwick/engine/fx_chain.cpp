/*
 * Turns parameter changes into kernel settings and runs the mixed buses through chorus, delay,
 * reverb, gain and limiter. A change is first stored and marked dirty, and reaches the kernels
 * when `update` calls `fan`. Audio is handled in periods that may span several `process` calls:
 * the first call decides which kernels rest, the flags then hold until the call with `period_end`,
 * and `end_period` brings every kernel's clock and state up to date. Trim and chorus depth glide
 * towards their targets outside the kernels, so their current values live here.
 */
#include "gorwick/engine/fx_chain.h"

#include "gorwick/display.h"
#include "gorwick/engine/choice.h"
#include "gorwick/params.h"
#include "tandry_dsp/smoothing.h"

#include <algorithm>
#include <cmath>

namespace gorwick_engine {

namespace {

namespace p = gorwick::param;

// Exactly 0.5 counts as on.
bool switch_on(float value) noexcept {
    return value >= 0.5f;
}

} // namespace

// The constructor has no way to report an error, so a reverb is made here first just to learn
// whether the rate is acceptable. It is then dropped, and the chain constructs its own.
tandry_dsp::Result<FxChain> FxChain::build(double sample_rate) {
    const auto rate = static_cast<float>(sample_rate);
    auto reverb = tandry_dsp::FdnReverb::make(rate);
    if (!reverb) return tandry_dsp::Result<FxChain>::fail(reverb.error());
    return tandry_dsp::Result<FxChain>::ok(FxChain(rate));
}

// The trim ramp lasts 20 ms, 960 frames at 48 kHz, and at least one frame because `fan` divides by
// its length. The level decay is a per-frame factor that brings the meter down to 1/e in three
// seconds. Gain and target start out equal, so the closing `fan` begins no ramp.
FxChain::FxChain(float sample_rate)
    : chorus_(sample_rate), delay_(sample_rate), reverb_(sample_rate), limiter_(sample_rate),
      trim_ramp_length_(std::max(static_cast<std::uint32_t>(std::floor(0.02 * sample_rate)), 1u)),
      depth_glide_(tandry_dsp::smoothing_coefficient(0.05, sample_rate)),
      level_decay_(static_cast<float>(std::exp(-1.0 / (3.0 * sample_rate)))) {
    applied_depth_ = settings_.chorus_depth;
    trim_gain_ = trim_target_ = std::pow(10.0, settings_.trim_db / 20.0);
    for (std::size_t n = 0; n <= MAX_CHUNK; ++n)
        level_falls_[n] = std::pow(level_decay_, static_cast<float>(n));
    fan();
}

// Stores one decoded value and leaves the kernels untouched. A NaN for an index in range is
// dropped but still reported as handled. Two flags are raised because they are lowered at
// different times: `dirty_` by `update`, `unsettled_` only when the next period begins.
bool FxChain::set_param(std::uint32_t index, float value) noexcept {
    if (index < FIRST_PARAM || index > LAST_PARAM) return false;
    // Clamping lets NaN through, and one NaN in a feedback memory would silence the effect for good.
    if (std::isnan(value)) return true;
    FxSettings& s = settings_;
    switch (index) {
    case p::TRIM:
        s.trim_db = std::clamp(value, -24.0f, 12.0f);
        break;
    case p::CHORUS_ON:
        s.chorus_on = switch_on(value);
        break;
    case p::CHORUS_MODE:
        s.chorus_mode_two = choice_index(value, 2) != 0;
        break;
    case p::CHORUS_RATE:
        s.chorus_rate = value;
        break;
    case p::CHORUS_DEPTH:
        s.chorus_depth = value;
        break;
    case p::CHORUS_MIX:
        s.chorus_mix = value;
        break;
    case p::CHORUS_HISS:
        s.chorus_hiss = value;
        break;
    case p::CHORUS_DRIFT:
        s.chorus_drift = value;
        break;
    case p::CHORUS_RIPPLE:
        s.chorus_ripple = value;
        break;
    case p::DELAY_ON:
        s.delay_on = switch_on(value);
        break;
    case p::DELAY_TIME:
        s.delay_time = value;
        break;
    case p::DELAY_SYNC:
        s.delay_sync = switch_on(value);
        break;
    case p::DELAY_DIVISION:
        s.delay_division = static_cast<int>(choice_index(value, 18));
        break;
    case p::DELAY_FEEDBACK:
        s.delay_feedback = value;
        break;
    case p::DELAY_MIX:
        s.delay_mix = value;
        break;
    case p::DELAY_PING_PONG:
        s.delay_ping_pong = switch_on(value);
        break;
    case p::REVERB_ON:
        s.reverb_on = switch_on(value);
        break;
    case p::REVERB_SIZE:
        s.reverb_size = value;
        break;
    case p::REVERB_DECAY:
        s.reverb_decay = value;
        break;
    case p::REVERB_DAMP:
        s.reverb_damp = value;
        break;
    case p::REVERB_MIX:
        s.reverb_mix = value;
        break;
    case p::LIMIT:
        s.limit = switch_on(value);
        break;
    case p::REVERB_LOW_CUT:
        s.reverb_low_cut = value;
        break;
    case p::DELAY_COLOUR:
        s.delay_colour = value;
        break;
    default:
        return false;
    }
    dirty_ = true;
    unsettled_ = true;
    return true;
}

// Any number of changes since the last call cost a single `fan`.
void FxChain::update() noexcept {
    if (!dirty_) return;
    dirty_ = false;
    fan();
}

// The tempo is stored even when sync is off. Turning sync on later marks the chain dirty by
// itself, so the delay then receives the current tempo.
void FxChain::set_tempo(float bpm) noexcept {
    settings_.tempo = bpm;
    if (settings_.delay_sync) dirty_ = unsettled_ = true;
}

// Passes the gliding depth, not the requested one. `end_period` calls this as well as `fan`, so a
// glide can advance without the other kernels being configured again.
void FxChain::configure_chorus() noexcept {
    const FxSettings& s = settings_;
    chorus_.set_params({.rate_in_hz = s.chorus_rate_in_hz,
                        .rate_hz = s.chorus_rate_hz,
                        .rate_multiplier = s.chorus_rate,
                        .depth = static_cast<float>(applied_depth_),
                        .mix = s.chorus_mix,
                        .hiss = s.chorus_hiss,
                        .drift = s.chorus_drift,
                        .ripple = s.chorus_ripple,
                        .on = s.chorus_on,
                        .mode_two = s.chorus_mode_two});
}

// Pushes the whole of the settings to every kernel, whichever one changed. The running check comes
// before the chorus gets its new switch, so a chorus being turned on from silence starts at the
// requested depth.
void FxChain::fan() noexcept {
    const FxSettings& s = settings_;
    // A running chorus glides to a new depth in `process`; a silent one can jump.
    if (!chorus_.running()) applied_depth_ = s.chorus_depth;
    configure_chorus();

    delay_.set_params({.division = s.delay_division,
                       .time = s.delay_time,
                       .tempo = s.tempo,
                       .feedback = s.delay_feedback,
                       .mix = s.delay_mix,
                       .colour = s.delay_colour,
                       .on = s.delay_on,
                       .sync = s.delay_sync,
                       .ping_pong = s.delay_ping_pong});

    reverb_.set_params({.size = s.reverb_size,
                        .decay = gorwick::reverb_decay_seconds(s.reverb_decay),
                        .damp = s.reverb_damp,
                        .mix = s.reverb_mix,
                        .low_cut = gorwick::reverb_low_cut_hz(s.reverb_low_cut),
                        .on = s.reverb_on});

    // The second argument is true only for the first call after construction or `reset`; later
    // changes of the switch pass false.
    limiter_.set_enabled(s.limit, !limiter_snapped_);
    limiter_snapped_ = true;

    const double g = std::pow(10.0, s.trim_db / 20.0);
    // Comparing with the target keeps unrelated parameter changes from restarting a ramp. A new
    // ramp leaves from the gain reached so far, so a change in mid-ramp makes no jump. From 1.0 to
    // -6 dB (about 0.501) over 960 frames, the step is about -0.00052.
    if (g != trim_target_) {
        trim_target_ = g;
        trim_remaining_ = trim_ramp_length_;
        trim_step_ = (g - trim_gain_) / trim_ramp_length_;
    }
}

void FxChain::reset() noexcept {
    chorus_.reset();
    delay_.reset();
    reverb_.reset();
    limiter_.clear();
    limiter_.wet = 0.0f;
    // The wet amount starts where the switch stands, or "Limit" would let peaks through while it glides in.
    limiter_snapped_ = false;
    // Gain, target and depth are put in place before `fan` runs, so it finds nothing to ramp or
    // glide.
    trim_gain_ = trim_target_ = std::pow(10.0, settings_.trim_db / 20.0);
    trim_step_ = 0.0;
    trim_remaining_ = 0;
    applied_depth_ = settings_.chorus_depth;
    depth_moved_ = false;
    period_frames_ = 0;
    chorus_rests_ = delay_rests_ = reverb_rests_ = limiter_rests_ = false;
    dirty_ = false;
    fan();
    peak_ = {};
    level_ = 0.0f;
    // Keeps `at_rest` false until a period has begun and examined the kernels afresh.
    unsettled_ = true;
}

double FxChain::next_trim() noexcept {
    // The last step assigns the target itself, so rounding errors from the additions do not remain
    // in the gain.
    if (trim_remaining_ > 0) trim_gain_ = --trim_remaining_ == 0 ? trim_target_ : trim_gain_ + trim_step_;
    return trim_gain_;
}

bool FxChain::effects_active() const noexcept {
    return chorus_.running() || delay_.running() || reverb_.running();
}

// Decides for the whole period which kernels stand aside. If the chorus is off and the delay still
// rings, `quiet` turns false at the delay, so neither the reverb nor the limiter may rest, because
// sound is still reaching them.
void FxChain::begin_period(bool silent) noexcept {
    unsettled_ = false;
    // Down the chain, each effect's input is silent when the one before it rests or does not run at all.
    bool quiet = silent;
    chorus_rests_ = quiet && chorus_.running() && chorus_.come_to_rest();
    quiet = quiet && (!chorus_.running() || chorus_rests_);
    delay_rests_ = quiet && delay_.running() && delay_.come_to_rest();
    quiet = quiet && (!delay_.running() || delay_rests_);
    reverb_rests_ = quiet && reverb_.running() && reverb_.come_to_rest();
    quiet = quiet && (!reverb_.running() || reverb_rests_);
    limiter_rests_ = quiet && limiter_.come_to_rest();
}

// Closes the period using its full frame count, summed over all its runs. Resting kernels are told
// how much time went by and the others settle over the same span. Clearing the count at the end is
// what makes the next `process` call open a new period.
void FxChain::end_period() noexcept {
    if (chorus_rests_) chorus_.skip(period_frames_);
    if (delay_rests_) delay_.skip(period_frames_);
    if (reverb_rests_) reverb_.skip(period_frames_);
    if (limiter_rests_) limiter_.skip(period_frames_);
    // The glide moves per frame; the chorus takes where it got to once per period.
    if (depth_moved_) configure_chorus();
    depth_moved_ = false;
    // A kernel at rest has rung out and heard nothing since.
    if (!chorus_rests_) chorus_.settle(period_frames_);
    if (!delay_rests_) delay_.settle(period_frames_);
    if (!reverb_rests_) reverb_.settle(period_frames_);
    if (!limiter_rests_) limiter_.settle(period_frames_);
    period_frames_ = 0;
}

// Handles at most MAX_CHUNK frames and ignores any beyond that, so the caller has to cut longer
// runs. The rest flags come from `silent` on the first run of a period, so it must not change
// before the period ends. The returned views point into the chain's own buffers and are
// overwritten by the next call.
FxChain::Chunk FxChain::process(std::span<const double> left, std::span<const double> right,
                                std::span<const double> mono, double gain, bool silent,
                                bool period_end) noexcept {
    const std::size_t n = std::min({left.size(), right.size(), mono.size(), MAX_CHUNK});
    if (silent) {
        static constexpr std::array<double, MAX_CHUNK> ZEROS{};
        // The buses are not read during silence; zeros of the same length take their place.
        left = right = mono = std::span(ZEROS.data(), n);
    }
    if (period_frames_ == 0) begin_period(silent);
    period_frames_ += static_cast<std::uint32_t>(n);

    if (!silent) {
        for (std::size_t i = 0; i < n; ++i) {
            // Peaks are taken from the incoming buses, before effects and output gain.
            peak_.left = std::max(peak_.left, static_cast<float>(std::fabs(left[i])));
            peak_.right = std::max(peak_.right, static_cast<float>(std::fabs(right[i])));
        }
    }

    // Stepped per frame, so the glide takes as long however the host splits its blocks.
    for (std::size_t i = 0; i < n && applied_depth_ != settings_.chorus_depth; ++i) {
        applied_depth_ =
            tandry_dsp::ramp_with_snap(applied_depth_, double{settings_.chorus_depth}, depth_glide_);
        depth_moved_ = true;
    }

    const bool active = effects_active();
    // Also true when no effect runs at all, so silence takes the short path below in that case
    // too.
    const bool all_rest = (!chorus_.running() || chorus_rests_) && (!delay_.running() || delay_rests_) &&
                          (!reverb_.running() || reverb_rests_);
    const auto g = static_cast<float>(gain);
    if (silent && all_rest) {
        std::fill_n(out_left_, n, 0.0f);
        std::fill_n(out_right_, n, 0.0f);
        // One table lookup replaces n multiplications by the decay.
        level_ *= level_falls_[n];
    } else if (active) {
        for (std::size_t i = 0; i < n; ++i) {
            out_left_[i] = static_cast<float>(left[i]);
            out_right_[i] = static_cast<float>(right[i]);
        }
        // A rest flag is set only for a running kernel, so one that is switched off is still
        // called here and in the loop below.
        if (!chorus_rests_) chorus_.process_block({out_left_, n}, {out_right_, n});
        for (std::size_t i = 0; i < n; ++i) {
            tandry_dsp::StereoSample y{out_left_[i], out_right_[i]};
            if (!delay_rests_) y = delay_.process(y.left, y.right);
            if (!reverb_rests_) y = reverb_.process(y.left, y.right);
            // The level jumps up to a louder sample at once and otherwise decays. It is read after
            // the effects but before the output gain.
            level_ = std::max({level_ * level_decay_, std::fabs(y.left), std::fabs(y.right)});
            out_left_[i] = y.left * g;
            out_right_[i] = y.right * g;
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            level_ = std::max({level_ * level_decay_, static_cast<float>(std::fabs(left[i])),
                               static_cast<float>(std::fabs(right[i]))});
            out_left_[i] = static_cast<float>(left[i] * gain);
            out_right_[i] = static_cast<float>(right[i] * gain);
        }
    }

    // A resting limiter implies silent input and no sounding effect, so left and right were
    // already zeroed above and only mono is left to fill.
    if (limiter_rests_) {
        std::fill_n(out_mono_, n, 0.0f);
    } else {
        for (std::size_t i = 0; i < n; ++i) out_mono_[i] = static_cast<float>(mono[i] * gain);
        limiter_.process_block({out_left_, n}, {out_right_, n}, {out_mono_, n});
        // The effects work on left and right only, and an engaged limiter changes them too, so
        // mono is then rebuilt as their average: 0.8 and 0.4 give 0.6. Otherwise the separate mono
        // bus is kept.
        if (active || limiter_.engaged())
            for (std::size_t i = 0; i < n; ++i) out_mono_[i] = (out_left_[i] + out_right_[i]) * 0.5f;
    }

    if (period_end) end_period();
    return {{out_left_, n}, {out_right_, n}, {out_mono_, n}};
}

void FxChain::flush() noexcept {
    chorus_.clear();
    delay_.clear();
    reverb_.flush();
    limiter_.flush();
}

double FxChain::tail_samples() const noexcept {
    // Down to the silence level from sounds up to 20 dB over full scale.
    constexpr double FLOOR = 0.1 * tandry_dsp::SILENCE_LEVEL;
    // The effects are in series, so each may start its tail only when the one before it ends; the
    // sum covers that longest case.
    return latency() + chorus_.tail_samples() + delay_.tail_samples(FLOOR) + reverb_.tail_samples(FLOOR);
}

// Reading also clears, so each result covers the time since the previous call.
FxChain::Peak FxChain::take_peak() noexcept {
    const Peak p = peak_;
    peak_ = {};
    return p;
}

} // namespace gorwick_engine
