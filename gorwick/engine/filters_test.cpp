/*
 * Checks the voice's tone shaping against closed-form values. Stage gains are measured by driving
 * one RingBank with a sine, its K derived from a Q and its g from a cutoff. The resonance, cutoff,
 * panel and effect oscillator tests call the mappings directly and include clamped, out-of-range
 * and NaN input. The oscillator test that changes `select` reruns set_flags before asking for a
 * frequency, because hertz expects the flags to be current.
 */
#include "gorwick/engine/filters.h"
#include "gorwick/engine/path.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <string>

namespace gorwick_engine {
namespace {

// Internal rate in hertz. Cutoffs turn into integrator gains relative to it, and stage_gain runs
// for this many samples, which is one second.
constexpr double RATE = 96000.0;

// Steady-state gain of one stage for a sine of `hz` at amplitude `level` on all lanes.
double stage_gain(bool high, double reso, double cutoff_hz, double hz, double level) {
    RingBank stage;
    const double q = filter_q::q(reso, high ? filter_q::HIGH_PASS_MAX_Q : filter_q::LOW_PASS_MAX_Q);
    // A new stage starts with the K of Q = 1/√2, so any other resonance has to be set before the
    // first sample.
    stage.K = splat(static_cast<float>(filter_q::feedback(q)));
    const f32x4 g = splat(static_cast<float>(DiodeRing::integrator_gain(cutoff_hz, RATE)));
    double peak = 0.0;
    const int n = static_cast<int>(RATE);
    for (int i = 0; i < n; ++i) {
        const f32x4 x = splat(static_cast<float>(level * std::sin(2.0 * std::numbers::pi * hz * i / RATE)));
        const f32x4 y = high ? stage.high_pass(x, g) : stage.low_pass(x, g);
        // The first half second is skipped so the start-up transient can die away. At 1000 Hz a
        // cycle has 96 samples, so the largest one lies within about 0.06% of the true crest.
        if (i > n / 2) peak = std::max(peak, static_cast<double>(std::fabs(y[0])));
    }
    return peak / level;
}

TEST(Resonance, QSpansFromButterworthToEachStagesMaximum) {
    EXPECT_NEAR(filter_q::q(0.0, filter_q::HIGH_PASS_MAX_Q), std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(filter_q::q(1.0, filter_q::HIGH_PASS_MAX_Q), 3.7043124362790016, 1e-9);
    EXPECT_NEAR(filter_q::q(1.0, filter_q::LOW_PASS_MAX_Q), 4.745516424600006, 1e-9);
    // Amounts outside 0..1 end at the nearer limit: 7 gives the Q of 1, and -1 the Q of 0.
    EXPECT_NEAR(filter_q::q(7.0, filter_q::LOW_PASS_MAX_Q), 4.745516424600006, 1e-9);
    EXPECT_NEAR(filter_q::q(-1.0, filter_q::LOW_PASS_MAX_Q), std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(filter_q::feedback(std::sqrt(0.5)), 1.5857865, 1e-7);
}

// Small signals see two linear two-pole stages whose gain at the cutoff is their Q.
TEST(RingBank, SmallSignalGainAtCutoffIsTheQ) {
    struct Case {
        bool high;
        double reso;
        double q;
    };
    for (const Case c : {Case{true, 0.0, std::sqrt(0.5)}, Case{true, 1.0, 3.7043124362790016},
                         Case{false, 0.0, std::sqrt(0.5)}, Case{false, 1.0, 4.745516424600006}}) {
        // At an amplitude of 0.001 the tanh gains stay so close to one that the linear response is
        // what gets measured. The tolerance is relative: 1% of Q, about 0.037 for the high pass at
        // full resonance.
        EXPECT_NEAR(stage_gain(c.high, c.reso, 1000.0, 1000.0, 1e-3), c.q, 0.01 * c.q)
            << (c.high ? "high" : "low") << " reso " << c.reso;
    }
    // Far into the stop band a two-pole gain falls with the square of the frequency ratio: 50 Hz
    // against 1000 Hz leaves about (1/20)² = 0.0025.
    EXPECT_LT(stage_gain(true, 0.0, 1000.0, 50.0, 1e-3), 0.01);
    EXPECT_NEAR(stage_gain(false, 0.0, 1000.0, 20.0, 1e-3), 1.0, 1e-3);
    EXPECT_LT(stage_gain(false, 0.0, 1000.0, 20000.0, 1e-3), 0.01);
}

TEST(RingBank, HugeInputsStayBoundedAndFinite) {
    // At 1e12 the fourth powers in tanh_gain overflow float to infinity; its tail branch keeps
    // them out of the division.
    for (double level : {1e3, 1e6, 1e12}) {
        RingBank high, low;
        // Q = 40 is far above both stages' maxima and gives K = 3 - 1/40 = 2.975, so very little
        // damping is left.
        high.K = splat(static_cast<float>(filter_q::feedback(40.0)));
        low.K = splat(static_cast<float>(filter_q::feedback(40.0)));
        const f32x4 g = splat(static_cast<float>(DiodeRing::integrator_gain(5000.0, RATE)));
        double peak = 0.0;
        for (int i = 0; i < 20000; ++i) {
            // A square wave that flips after 37 samples, about 1297 Hz. The lanes differ in sign
            // and size, so they follow different paths.
            const float v = static_cast<float>((i / 37) % 2 ? level : -level);
            const f32x4 y = low.low_pass(high.high_pass(f32x4{v, -v, 0.5f * v, v}, g), g);
            for (int lane = 0; lane < 4; ++lane) {
                ASSERT_TRUE(std::isfinite(y[lane])) << level << " sample " << i;
                peak = std::max(peak, static_cast<double>(std::fabs(y[lane])));
            }
        }
        EXPECT_LT(peak, 8.0 * level) << level;
    }
}

TEST(TanhGain, RationalFormAndItsTail) {
    for (float y : {0.0f, 0.1f, 1.0f, 2.5f, 4.3f}) {
        // At zero the quotient would be 0/0, so the limit 1 is written out; the rational form
        // reaches it as 10395/10395.
        const double expected = y == 0.0f ? 1.0 : std::tanh(y) / y;
        EXPECT_NEAR(tanh_gain(splat(y))[0], expected, 2e-4) << y;
        EXPECT_NEAR(tanh_gain(splat(-y))[0], expected, 2e-4) << y;
    }
    EXPECT_FLOAT_EQ(tanh_gain(splat(8.0f))[0], 0.125f);
    EXPECT_FLOAT_EQ(tanh_gain(splat(-1e30f))[0], 1e-30f);
}

TEST(Cutoff, TravelHertzAndIntegratorGain) {
    EXPECT_DOUBLE_EQ(filter_pair::clamp_to_travel(10.0 + 4.0), 10.0);
    EXPECT_DOUBLE_EQ(filter_pair::clamp_to_travel(-3.0), 0.0);
    EXPECT_NEAR(filter_pair::hertz(0.0), 20.0, 1e-9);
    EXPECT_NEAR(filter_pair::hertz(10.0), 20480.0, 1e-6);
    EXPECT_NEAR(filter_pair::hertz(5.5), 20.0 * std::exp2(5.5), 1e-5);
    EXPECT_DOUBLE_EQ(filter_pair::hertz(NAN), 20.0);
    // Offsets added after the clamp may pass the top of the travel; the gain stops at 0.45 of the rate.
    EXPECT_DOUBLE_EQ(DiodeRing::integrator_gain(filter_pair::hertz(14.0), RATE),
                     std::tan(std::numbers::pi * 0.45));
    // The gain has a floor too, at a millionth of the rate (0.096 Hz here), so a cutoff of zero
    // still gives a small positive gain.
    EXPECT_DOUBLE_EQ(DiodeRing::integrator_gain(0.0, RATE), std::tan(std::numbers::pi * 1e-6));
}

TEST(FastExp2, MatchesExp2AndLimitsItsInput) {
    // The step of 0.37 lands mostly between integers, and dividing by the true value makes the
    // tolerance relative across the whole range.
    for (double x = -30.0; x <= 30.0; x += 0.37) EXPECT_NEAR(fast_exp2(x) / std::exp2(x), 1.0, 1e-8) << x;
    EXPECT_EQ(fast_exp2(0.0), 1.0);
    EXPECT_EQ(fast_exp2(-7.0), 1.0 / 128.0);
    // Two infinities would also compare equal, so the finite check on 1e300 below is needed to
    // show that the input is really limited.
    EXPECT_DOUBLE_EQ(fast_exp2(5000.0), fast_exp2(1000.0));
    EXPECT_DOUBLE_EQ(fast_exp2(-5000.0), fast_exp2(-1000.0));
    EXPECT_TRUE(std::isfinite(fast_exp2(1e300)));
    EXPECT_TRUE(std::isnan(fast_exp2(NAN)));
}

TEST(VoicePanel, ChoicesRoundHalfAwayAndSwitchesTurnOnAtHalf) {
    VoicePanel p;
    struct Case {
        int index;
        float value;
        int expected;
    };
    // 0.49999997f is the float just below one half: adding 0.5f to it and truncating would give 1,
    // not 0. The NaN case follows one that stored 1, so it shows that NaN writes 0 instead of
    // leaving the old choice.
    for (const Case c :
         {Case{0, 1.5f, 2}, Case{0, 0.49999997f, 0}, Case{0, 9.0f, 4}, Case{0, -0.7f, 0}, Case{1, 3.5f, 4},
          Case{2, 5.4f, 5}, Case{2, 77.0f, 5}, Case{7, 1.49f, 1}, Case{7, NAN, 0}}) {
        ASSERT_TRUE(panel::apply_panel(p, c.index, c.value));
        const int stored = c.index == 0   ? p.scale
                           : c.index == 1 ? p.wave
                           : c.index == 2 ? p.select
                                          : p.tuning;
        EXPECT_EQ(stored, c.expected) << c.index << " " << c.value;
    }
    // `stop` starts out true, so a value just under one half has to change it.
    EXPECT_TRUE(panel::apply_panel(p, 10, 0.49f));
    EXPECT_FALSE(p.stop);
    EXPECT_TRUE(panel::apply_panel(p, 10, 0.5f));
    EXPECT_TRUE(p.stop);
    EXPECT_TRUE(panel::apply_panel(p, 9, 7.25f));
    EXPECT_EQ(p.low_pass, 7.25);
    // By field order 24 would be glide_time, yet it is refused, so an index can't be read off the
    // struct's layout alone.
    for (int other : {-1, 24, 28, 36, 116}) EXPECT_FALSE(panel::apply_panel(p, other, 1.0f)) << other;
}

TEST(EffectVco, RatiosInEachTuning) {
    // The free ratio is 1 + 3 · position, with the position clamped to 0..1, so 3.0 gives 4.
    EXPECT_DOUBLE_EQ(effect_vco::coarse_ratio(0.5), 2.5);
    EXPECT_DOUBLE_EQ(effect_vco::coarse_ratio(3.0), 4.0);
    EXPECT_DOUBLE_EQ(effect_vco::coarse_ratio_tuned(0, 0.3), 1.9);
    EXPECT_DOUBLE_EQ(effect_vco::coarse_ratio_tuned(1, 0.5), 2.5);
    // The free ratio 1.9 moves to the just interval 15/8 = 1.875.
    EXPECT_DOUBLE_EQ(effect_vco::coarse_ratio_tuned(1, 0.3), 15.0 / 8.0);
    // A ratio of 2.5 is 15.86 semitones, which equal tuning rounds to 16.
    EXPECT_NEAR(effect_vco::coarse_ratio_tuned(2, 0.5), std::exp2(16.0 / 12.0), 1e-12);
    EXPECT_NEAR(effect_vco::coarse_ratio_tuned(2, 0.0), 1.0, 1e-12);
}

TEST(EffectVco, HertzFollowsFlagsFineAndPitch) {
    VoicePanel p;
    p.vco2 = 1.0 / 3.0; // ratio 2
    effect_vco::set_flags(p);
    EXPECT_NEAR(effect_vco::hertz(p, 2.0), 2.0 * 261.6255653005986, 1e-6);

    p.select = static_cast<std::uint8_t>(Select::RingFix);
    effect_vco::set_flags(p);
    // With the fixed flag set the pitch drops out, and the same 220 Hz comes back for three
    // different pitches.
    for (double pitch : {-3.0, 0.0, 4.5}) EXPECT_NEAR(effect_vco::hertz(p, pitch), 220.0, 1e-9);
    p.fine = 1.0;
    // Fine tuning at 1 adds 50 cents, which makes 220 Hz about 226.45 Hz.
    EXPECT_NEAR(effect_vco::hertz(p, 0.0), 220.0 * std::exp2(50.0 / 1200.0), 1e-9);

    p.fine = 0.0;
    p.select = static_cast<std::uint8_t>(Select::RingHi);
    effect_vco::set_flags(p);
    // Two octaves from the octave flag (4), the interval ratio (2) and one octave of pitch (2)
    // give 16 · 65.406 = 1046.5 Hz.
    EXPECT_NEAR(effect_vco::hertz(p, 1.0), 4.0 * 2.0 * 2.0 * 65.40639132514966, 1e-6);
    p.select = static_cast<std::uint8_t>(Select::PitchedNoise);
    effect_vco::set_flags(p);
    EXPECT_TRUE(p.octave_flag);
    EXPECT_FALSE(p.fixed_flag);
}

TEST(EffectVco, DescribeTexts) {
    struct Case {
        std::uint8_t tuning;
        double position;
        const char* text;
    };
    // Free tuning names the nearest interval and the distance in cents: 2.5 is 1586 cents, 14
    // short of 1600. The distance is left out when it is zero, and the fraction appears with just
    // tuning.
    const Case cases[] = {
        {1, 0.5, "x2.500, octave + major 3rd (5/2)"},
        {0, 0.5, "x2.500, octave + major 3rd -14 cents"},
        {2, 0.5, "x2.520, octave + major 3rd"},
        {1, 1.0 / 6.0, "x1.500, 5th (3/2)"},
        {0, 0.0, "x1.000, unison"},
        {1, 0.0, "x1.000, unison (1/1)"},
        {0, 1.0 / 3.0, "x2.000, octave"},
        {2, 1.0, "x4.000, two octaves"},
        {0, 0.2, "x1.600, minor 6th +14 cents"},
        {1, (45.0 / 32.0 - 1.0) / 3.0, "x1.406, tritone (45/32)"},
        {0, 0.9, "x3.700, octave + major 7th -35 cents"},
    };
    for (const Case& c : cases) EXPECT_EQ(effect_vco::describe(c.tuning, c.position), c.text);
}

} // namespace
} // namespace gorwick_engine
