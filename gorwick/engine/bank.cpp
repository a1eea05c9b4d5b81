/*
 * Renders voices side by side, one per vector lane, through two oscillators, band-limiting
 * filters, a filter and amplifier tail and a decimator, at twice the host rate. For each lane,
 * control turns panel and pitch values into start values and steps that spread a change over 64
 * samples; render then runs the routine compiled for the chosen wave and effect selection. That
 * routine, the chorus settings and the noise source are shared by all lanes, so lanes of one bank
 * need the same panel selections. The sample rate must be set before any lane is reset or
 * controlled, because increments and filter gains derive from it.
 */
#include "gorwick/engine/bank.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <sstream>
#include <tuple>
#include <utility>

namespace gorwick_engine {

namespace {

// Steps scaled by this reach their target after 64 samples, the control interval.
constexpr float RAMP_STEP = 1.0f / 64.0f;

// Rounds to the nearest whole step, so 1000 / 64 = 15.625 gives 16. The limits are tested before
// the cast because converting an out-of-range double to an integer is undefined.
inline std::int32_t saturating_step(double difference) noexcept {
    const double s = std::round(difference / 64.0);
    if (s >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (s <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(s);
}

// Any wave byte other than the three named ones, including an out-of-range one, lands on Chorus,
// so the table row is valid for every input.
constexpr OscVariant variant_of(std::uint8_t wave) noexcept {
    switch (static_cast<Wave>(wave)) {
    case Wave::Triangle:
        return OscVariant::Triangle;
    case Wave::Square:
        return OscVariant::Square;
    case Wave::Sawtooth:
        return OscVariant::Sawtooth;
    default:
        return OscVariant::Chorus;
    }
}

} // namespace

// The initial index 2 * 6 is the first entry of the third table row, Sawtooth. The rate is set
// before the lanes are reset, since reset computes filter gains from it.
PathBank::PathBank(double host_rate, FirKernels kernels) : routine_index_(2 * 6), fir_(kernels) {
    routine_ = routines()[routine_index_];
    if (auto error = set_sample_rate(host_rate)) {
        // The engine refuses such rates before it builds a bank; reaching this is a programming error.
        std::fprintf(stderr, "%s\n", error->c_str());
        std::abort();
    }
    for (std::size_t lane = 0; lane < LANES; ++lane) reset(lane);
}

std::optional<std::string> PathBank::set_sample_rate(double host_rate) {
    // Written as a negated comparison so that NaN is refused too. A refused rate leaves the bank
    // unchanged.
    if (!(host_rate > 0.0)) {
        std::ostringstream message;
        message << "sample rate must be positive, was " << host_rate;
        return message.str();
    }
    internal_rate_ = 2.0 * host_rate;
    noise_.set_rate(internal_rate_);
    // Five milliseconds expressed in control ticks of 64 internal samples. At a 48 kHz host rate
    // that is 0.005 * 96000 / 64 = 7.5 ticks, and a coefficient of about 0.125. At one tick or
    // less, smoothing is switched off.
    const double tau_r = 0.005 * internal_rate_ / 64.0;
    smoother_coefficient_ = tau_r <= 1.0 ? 1.0 : 1.0 - std::exp(-1.0 / tau_r);
    // Cached increments and gains depend on the rate, so they must not outlive a change of it.
    memos_ = {};
    return std::nullopt;
}

// Returns false and touches nothing for a lane out of range. Clearing the started flags makes the
// next control call set increments and balance directly instead of ramping from zero.
bool PathBank::reset(std::size_t lane) noexcept {
    if (lane >= LANES) return false;
    osc_.phase1[lane] = osc_.inc1[lane] = 0;
    osc_.step1[lane] = 0;
    osc_.inc1_f[lane] = osc_.step1_f[lane] = 0.0f;
    ramp1_.target[lane] = 0;
    ramp1_.started[lane] = false;
    osc_.phase2[lane] = osc_.inc2[lane] = 0;
    osc_.step2[lane] = 0;
    osc_.inc2_f[lane] = osc_.step2_f[lane] = 0.0f;
    ramp2_.target[lane] = 0;
    ramp2_.started[lane] = false;
    osc_.chorus_phase[lane] = 0;

    band_vco1_.clear_lane(lane);
    band_vco2_.clear_lane(lane);
    band_shaped_.clear_lane(lane);
    decimator_.clear_lane(lane);
    tail_.high.clear_lane(lane);
    tail_.low.clear_lane(lane);

    tail_.balance[lane] = tail_.balance_step[lane] = 0.0f;
    balance_target_[lane] = 0.0f;
    balance_started_[lane] = false;
    tail_.amp[lane] = tail_.amp_step[lane] = 0.0f;

    // The high pass starts at the bottom of its travel and the low pass at the top. The gains are
    // computed from the same positions, so the next control call ramps from a consistent state.
    high_position_[lane] = 0.0;
    low_position_[lane] = filter_pair::TRAVEL;
    tail_.high_gain[lane] =
        static_cast<float>(DiodeRing::integrator_gain(filter_pair::hertz(0.0), internal_rate_));
    tail_.low_gain[lane] = static_cast<float>(
        DiodeRing::integrator_gain(filter_pair::hertz(filter_pair::TRAVEL), internal_rate_));
    tail_.high_step[lane] = tail_.low_step[lane] = 0.0f;
    tail_.high.K[lane] = tail_.low.K[lane] = 1.5857865f;
    vco2_filtered_[lane] = shaped_filtered_[lane] = 1;
    at_rest_[lane] = false;
    return true;
}

// Starts each ramp at the previous target, not at the value the oscillator reached, so rounding
// never builds up. Going from 1000 to 1100, the integer step is round(1.5625) = 2 and 64 steps
// would end at 1128, but the next ramp starts at 1100 again. The float copy keeps the unrounded
// step. A lane that has not started jumps straight to the new increment.
void PathBank::ramp_increment(std::size_t lane, std::uint32_t next, IncrementRamp& ramp, u32x4& inc,
                              i32x4& step, f32x4& inc_f, f32x4& step_f) noexcept {
    if (ramp.started[lane]) {
        const std::uint32_t previous = ramp.target[lane];
        const double difference = static_cast<double>(next) - static_cast<double>(previous);
        inc[lane] = previous;
        inc_f[lane] = static_cast<float>(previous);
        step[lane] = saturating_step(difference);
        step_f[lane] = static_cast<float>(difference) * RAMP_STEP;
    } else {
        inc[lane] = next;
        inc_f[lane] = static_cast<float>(next);
        step[lane] = 0;
        step_f[lane] = 0.0f;
        ramp.started[lane] = true;
    }
    ramp.target[lane] = next;
}

double PathBank::smooth(double current, double target) const noexcept {
    const double next = current + (target - current) * smoother_coefficient_;
    // Snapping to the target ends the endless approach, so the position stops changing and the
    // memoized filter gains can be reused.
    return std::fabs(target - next) < 1e-9 ? target : next;
}

// Sets up one lane for the next 64 internal samples. Most values ramp from where the last call
// left them; after start_from_rest, increments, balance and filter settings jump to their targets
// instead.
void PathBank::control(std::size_t lane, const VoicePanel& panel, double pitch, double vco2_offset,
                       double cutoff_vibrato, double envelope, double amp) noexcept {
    if (lane >= LANES) return;

    // VCO 1: the 0.45 ceiling applies before the footage division, so low footages stay below it.
    const double octaves = pitch + panel.vco1_pitch_offset;
    // Footage divides by 2^(4 - scale), from 16 at scale 0 to 1 at scale 4. The clamp matters
    // because the unsigned subtraction would wrap for larger values.
    const unsigned scale = panel.scale > 4 ? 4 : panel.scale;
    // A held note at rest asks for the same increment tick after tick.
    const std::uint32_t next1 = memos_[lane].vco1.get({octaves, scale}, [&] {
        // A NaN pitch plays at KEY60_HZ instead of reaching the integer conversion below.
        const double f1 = std::isnan(octaves) ? KEY60_HZ : KEY60_HZ * fast_exp2(octaves);
        // Converts hertz to a 32-bit phase increment per internal sample. 480 Hz at 96 kHz is
        // 0.005 of a cycle, or 21474836 after rounding at scale 4.
        const double raw1 =
            std::fmin(f1 / internal_rate_ * TWO_POW_32, MAX_INCREMENT) / std::ldexp(1.0, 4 - scale);
        return raw1 > 0.0 ? static_cast<std::uint32_t>(std::floor(raw1 + 0.5)) : 0u;
    });
    ramp_increment(lane, next1, ramp1_, osc_.inc1, osc_.step1, osc_.inc1_f, osc_.step1_f);

    // These two values have no lane index, so the last lane controlled decides the chorus rate and
    // depth for the whole bank.
    const bool chorus_ii = static_cast<Wave>(panel.wave) == Wave::ChorusII;
    osc_.chorus_increment = static_cast<std::uint32_t>((chorus_ii ? 5.0 : 0.8) / internal_rate_ * TWO_POW_32);
    osc_.chorus_depth = chorus_ii ? 0.2f : 0.7f;

    const double pitch2 = pitch + vco2_offset;
    // The key has to list each input that affects the result; a panel field used in the
    // calculation but left out here would keep a stale increment.
    const std::uint32_t next2 =
        memos_[lane].vco2.get({pitch2, panel.fine, panel.vco2, panel.tuning, panel.select}, [&] {
            // The flags are set on a local copy, so the caller's panel stays as it was.
            VoicePanel flagged = panel;
            effect_vco::set_flags(flagged);
            // The interval stays while the pitch moves (a vibrato moves it every tick).
            const double ratio = memos_[lane].ratio.get({panel.vco2, panel.tuning}, [&] {
                return effect_vco::coarse_ratio_tuned(panel.tuning, panel.vco2);
            });
            return increment_for(effect_vco::hertz(flagged, pitch2, ratio), internal_rate_);
        });
    ramp_increment(lane, next2, ramp2_, osc_.inc2, osc_.step2, osc_.inc2_f, osc_.step2_f);

    // Each table row has six entries, so the clamp keeps the index inside its row. Sawtooth with
    // selection 3 gives 2 * 6 + 3 = 15. The routine is shared, so the last lane controlled sets
    // it.
    const std::uint8_t select = panel.select > 5 ? 5 : panel.select;
    routine_index_ = static_cast<std::size_t>(variant_of(panel.wave)) * 6 + select;
    routine_ = routines()[routine_index_];

    const float balance = panel.effect ? static_cast<float>(clamp_control(panel.balance, 0.0, 1.0)) : 0.0f;
    if (balance_started_[lane]) {
        tail_.balance[lane] = balance_target_[lane];
        tail_.balance_step[lane] = (balance - balance_target_[lane]) * RAMP_STEP;
    } else {
        tail_.balance[lane] = balance;
        tail_.balance_step[lane] = 0.0f;
        balance_started_[lane] = true;
    }
    balance_target_[lane] = balance;
    // A balance fading out to 0 still has a nonzero step during its last ramp, so the extra
    // streams must stay filtered until the next call finds both at zero.
    const bool mixed = balance != 0.0f || tail_.balance_step[lane] != 0.0f;
    const auto source = static_cast<Select>(select);
    // Only the stream that the selection mixes in is band-limited: VCO 2 for Duet, the shaped
    // signal for the ring and pitched noise selections. Other lanes are masked out to save the
    // work.
    vco2_filtered_[lane] = mixed && source == Select::Duet;
    shaped_filtered_[lane] = mixed && (source == Select::RingLo || source == Select::RingHi ||
                                       source == Select::RingFix || source == Select::PitchedNoise);

    const double high_target = filter_pair::clamp_to_travel(panel.high_pass + panel.high_pass_offset);
    double low_target = filter_pair::clamp_to_travel(panel.low_pass + panel.low_pass_offset);
    // With the stop on, the low pass cannot be set below the high pass. The same limit is applied
    // to the smoothed positions further down, because they may still be crossed while they glide
    // towards valid targets.
    if (panel.stop && low_target < high_target) low_target = high_target;
    // Read once and cleared, so the jump to the targets applies to a single control call.
    const bool at_rest = at_rest_[lane];
    at_rest_[lane] = false;
    high_position_[lane] = at_rest ? high_target : smooth(high_position_[lane], high_target);
    low_position_[lane] = at_rest ? low_target : smooth(low_position_[lane], low_target);
    const double low_used =
        panel.stop ? std::fmax(high_position_[lane], low_position_[lane]) : low_position_[lane];
    // Vibrato and envelope shift both filters by the same amount, after smoothing, so fast
    // modulation is not slowed down.
    const double common = cutoff_vibrato + envelope * clamp_control(panel.env, 0.0, 1.0) * 4.0;
    // Tangents and powers only when their argument moved.
    const auto gain_at = [&](Memo<double, float>& memo, double position) {
        const double argument = position + common;
        return memo.get(argument, [&] {
            return static_cast<float>(
                DiodeRing::integrator_gain(filter_pair::hertz(argument), internal_rate_));
        });
    };
    const float high_gain = gain_at(memos_[lane].high_gain, high_position_[lane]);
    const float low_gain = gain_at(memos_[lane].low_gain, low_used);
    // Without this the gains would ramp over the first 64 samples even though the positions have
    // jumped; with it, the steps below come out as zero.
    if (at_rest) {
        tail_.high_gain[lane] = high_gain;
        tail_.low_gain[lane] = low_gain;
    }
    // Measured from the current gain and not from the last target, so any rounding left by the
    // previous ramp is absorbed here.
    tail_.high_step[lane] = (high_gain - tail_.high_gain[lane]) * RAMP_STEP;
    tail_.low_step[lane] = (low_gain - tail_.low_gain[lane]) * RAMP_STEP;

    const auto [high_k, low_k] = memos_[lane].feedback.get(panel.reso, [&] {
        return std::pair{static_cast<float>(filter_q::feedback(filter_q::q(panel.reso, HIGH_PASS_MAX_Q))),
                         static_cast<float>(filter_q::feedback(filter_q::q(panel.reso, LOW_PASS_MAX_Q)))};
    });
    tail_.high.K[lane] = high_k;
    tail_.low.K[lane] = low_k;

    // Levels up to 0.01 become silence and the rest is stretched over 0 to 1, so 0.505 gives 0.5.
    // NaN fails the comparison and gives 0.
    const float amp_target = amp > 0.01 ? static_cast<float>((amp - 0.01) / 0.99) : 0.0f;
    tail_.amp_step[lane] = (amp_target - tail_.amp[lane]) * RAMP_STEP;
}

// Only marks the lane; the jump happens in the next control call. Phases, filter memory and the
// amplitude are kept, so the amplitude still ramps from its current value.
void PathBank::start_from_rest(std::size_t lane) noexcept {
    lane &= 3;
    ramp1_.started[lane] = ramp2_.started[lane] = false;
    balance_started_[lane] = false;
    at_rest_[lane] = true;
}

void PathBank::set_phases(std::size_t lane, std::uint32_t phase) noexcept {
    osc_.phase1[lane & 3] = phase;
    osc_.phase2[lane & 3] = phase;
}

// Triangle from the chorus phase: -1 at phase 0, 0 at a quarter, 1 at half a cycle and 0 again at
// three quarters.
double PathBank::chorus_lfo(std::size_t lane) const noexcept {
    const double psi = static_cast<double>(osc_.chorus_phase[lane & 3]) / TWO_POW_32;
    return 1.0 - 2.0 * std::fabs(2.0 * psi - 1.0);
}

void PathBank::render(std::span<std::array<float, LANES>> out) noexcept {
    alignas(16) std::array<f32x4, BLOCK> block;
    for (std::size_t done = 0; done < out.size();) {
        // The stream buffers inside a routine hold one BLOCK at most, so longer requests are
        // split. All state lives in the bank, so the split does not interrupt the signal.
        const std::size_t n = std::min(BLOCK, out.size() - done);
        (this->*routine_)(block.data(), n);
        for (std::size_t i = 0; i < n; ++i)
            __builtin_memcpy(out[done + i].data(), &block[i], sizeof block[i]);
        done += n;
    }
}

// The block goes through the stages one after the other: each loop then keeps only its own stage's state
// in registers (the filters' chain of dependent divisions no longer competes with the convolutions and the
// oscillators for them). Internal samples go four at a time through the band-limiting stages, which then
// load each coefficient once for four outputs; an odd host sample count leaves one pair at the end.
template <OscVariant V>
[[gnu::always_inline]] inline void PathBank::generate(StreamBuffers& s, std::size_t n) noexcept {
    // Writes two internal samples per host sample, with sample k in group k / 4 at position k % 4.
    // The later stages count on this layout.
    osc_.run<V>(2 * n, [&](std::size_t k, const Streams& streams) {
        s.vco1[k / 4][k % 4] = streams.vco1;
        s.vco2[k / 4][k % 4] = streams.vco2;
        s.shaped[k / 4][k % 4] = streams.shaped;
    });
}

template <OscVariant V, bool Wide>
[[gnu::always_inline]] inline void PathBank::oscillate(StreamBuffers& s, std::size_t n) noexcept {
    generate<V>(s, n);
    band_limit<Wide>(s, n);
}

template <bool Wide>
[[gnu::always_inline]] inline void PathBank::band_limit(StreamBuffers& s, std::size_t n) noexcept {
    const std::size_t internal = 2 * n;
    const std::size_t quads = internal / 4;
    const auto band = [&](HostBandBank& bank, f32x4(&buffer)[BLOCK / 2][4], const LaneMask& mask) {
        for (std::size_t q = 0; q < quads; ++q) bank.run_quad<Wide>(buffer[q], mask, fir_);
        // An odd host count leaves two internal samples: n = 5 gives 10, which is two groups of
        // four and one pair. The pair is copied out and back because the rest of that group holds
        // no samples.
        if (internal % 4 != 0) {
            f32x4 pair[2]{buffer[quads][0], buffer[quads][1]};
            bank.run_pair<Wide>(pair, mask, fir_);
            buffer[quads][0] = pair[0];
            buffer[quads][1] = pair[1];
        }
    };
    // VCO 1 is filtered in every lane, while the other two streams follow the masks set by
    // control.
    band(band_vco1_, s.vco1, ALL_LANES);
    band(band_vco2_, s.vco2, vco2_filtered_);
    band(band_shaped_, s.shaped, shaped_filtered_);
}

template <bool Wide>
[[gnu::always_inline]] inline void PathBank::decimate(StreamBuffers& s, f32x4* out, std::size_t n) noexcept {
    // Each group of four internal samples makes two outputs. For n = 5, two groups fill out[0] to
    // out[3] and the remaining pair makes out[4].
    const std::size_t quads = n / 2;
    for (std::size_t q = 0; q < quads; ++q) decimator_.run_two<Wide>(s.vco1[q], out + 2 * q, fir_);
    if (n % 2 != 0) out[n - 1] = decimator_.run<Wide>(s.vco1[quads][0], s.vco1[quads][1], fir_);
}

template <OscVariant V, Select S, bool Wide>
inline void PathBank::render_body(f32x4* out, std::size_t n) noexcept {
    StreamBuffers s;
    oscillate<V, Wide>(s, n);
    // The tail overwrites the VCO 1 buffer with the mixed and filtered signal, which is what
    // decimate reads. Samples must run in order, since the tail carries its filter memory and
    // ramps from one to the next.
    for (std::size_t k = 0; k < 2 * n; ++k) {
        NoiseBank::Out noise{};
        // The noise source advances only in routines that use it, one step per internal sample for
        // all lanes together.
        if constexpr (uses_noise(S)) noise = noise_.step();
        f32x4& x = s.vco1[k / 4][k % 4];
        x = tail_.step<S>(x, s.vco2[k / 4][k % 4], s.shaped[k / 4][k % 4], noise.white, noise.pitched);
    }
    decimate<Wide>(s, out, n);
}

template <OscVariant V, Select S>
__attribute__((flatten)) void PathBank::render_block(f32x4* out, std::size_t n) noexcept {
    render_body<V, S, false>(out, n);
}

// Flattening pulls the helpers into this function so that they are compiled for AVX2 and FMA as
// well. It must only be called on a processor that has both.
template <OscVariant V, Select S>
__attribute__((target("avx2,fma"), flatten)) void PathBank::render_block_wide(f32x4* out,
                                                                              std::size_t n) noexcept {
    render_body<V, S, true>(out, n);
}

void PathBank::render_pair(PathBank& a, PathBank& b, std::span<std::array<float, LANES>> out_a,
                           std::span<std::array<float, LANES>> out_b) noexcept {
    // Pairs share the routine and the chorus LFO's rate and depth, which follow the same panel.
    if (!a.fir_.wide || !b.fir_.wide || a.routine_index_ != b.routine_index_ ||
        out_a.size() != out_b.size() || a.osc_.chorus_increment != b.osc_.chorus_increment ||
        a.osc_.chorus_depth != b.osc_.chorus_depth) {
        // Each bank renders alone when the two differ in routine, length or chorus settings, or
        // when either lacks the wide kernels. One paired loop has a single count and a single
        // routine for both.
        a.render(out_a);
        b.render(out_b);
        return;
    }
    const PairRoutine routine = PAIR_TABLE_WIDE[a.routine_index_];
    alignas(16) std::array<f32x4, BLOCK> block_a, block_b;
    for (std::size_t done = 0; done < out_a.size();) {
        const std::size_t n = std::min(BLOCK, out_a.size() - done);
        routine(a, b, block_a.data(), block_b.data(), n);
        for (std::size_t i = 0; i < n; ++i) {
            __builtin_memcpy(out_a[done + i].data(), &block_a[i], sizeof block_a[i]);
            __builtin_memcpy(out_b[done + i].data(), &block_b[i], sizeof block_b[i]);
        }
        done += n;
    }
}

// Rows follow OscVariant and the six columns follow the selection, matching the index that control
// computes. Reordering either would pick the wrong routine without any compile error.
const std::array<PathBank::Routine, PathBank::ROUTINES> PathBank::ROUTINE_TABLE{
    GORWICK_BANK_ROUTINES(render_block, OscVariant::Triangle),
    GORWICK_BANK_ROUTINES(render_block, OscVariant::Square),
    GORWICK_BANK_ROUTINES(render_block, OscVariant::Sawtooth),
    GORWICK_BANK_ROUTINES(render_block, OscVariant::Chorus)};

// Needs the same order as ROUTINE_TABLE, because the same index is used whichever table is active.
const std::array<PathBank::Routine, PathBank::ROUTINES> PathBank::ROUTINE_TABLE_WIDE{
    GORWICK_BANK_ROUTINES(render_block_wide, OscVariant::Triangle),
    GORWICK_BANK_ROUTINES(render_block_wide, OscVariant::Square),
    GORWICK_BANK_ROUTINES(render_block_wide, OscVariant::Sawtooth),
    GORWICK_BANK_ROUTINES(render_block_wide, OscVariant::Chorus)};

} // namespace gorwick_engine
