/*
 * Checks StereoChorus through its public calls, with each test building its own chorus at a fixed
 * rate and configuring it before any audio runs. The first rebuilds the expected output from a
 * bare ModDelayLine; the others look at the delays and increments the chorus reports, or at how
 * far its output strays from silence or from the opposite channel. Buffers are processed in place,
 * so a test that needs the dry input keeps a copy.
 */
#include "tandry_dsp/fx/chorus.h"
#include "tandry_dsp/fx/test_signals.h"

#include <cmath>
#include <gtest/gtest.h>

namespace tandry_dsp {
namespace {

constexpr float RATE = 48000.0f;

// With no sweep the wet path is one ModDelayLine at the centre delay, so the output must be exactly
// dry * sqrt(1 - mix) + line * sqrt(mix) * 1.15.
TEST(StereoChorus, MixLawAgainstTheBareLine) {
    struct Case {
        float mix, dry, wet;
    };
    for (const Case c : {Case{0.5f, 0.7071068f, 0.8131728f}, Case{1.0f, 0.0f, 1.15f}, Case{0.0f, 1.0f, 0.0f},
                         Case{0.25f, 0.8660254f, 0.575f}}) {
        StereoChorus chorus(RATE);
        // The first configuration snaps the mix, so the law must hold from sample 0, with no
        // fade-in to leave out.
        chorus.set_params({.depth = 0.0f, .mix = c.mix, .on = true});
        ModDelayLine line(0.008f, RATE);
        const auto in_l = testing::noise(2048, 0.7f, 11);
        const auto in_r = testing::noise(2048, 0.7f, 12);
        auto l = in_l;
        auto r = in_r;
        chorus.process_block(l, r);
        for (std::size_t i = 0; i < in_l.size(); ++i) {
            const float y = line.process(in_l[i], StereoChorus::CENTRE_DELAY);
            ASSERT_NEAR(l[i], in_l[i] * c.dry + y * c.wet, 1e-5f) << "mix " << c.mix << " sample " << i;
        }
    }
}

TEST(StereoChorus, DelaysAreSymmetricAboutTheCentreAndSweepTheFullDepth) {
    StereoChorus chorus(RATE);
    chorus.set_params({.depth = 1.0f, .mix = 0.5f, .on = true});
    float lowest = 1.0f, highest = 0.0f;
    std::vector<float> l(1, 0.0f), r(1, 0.0f);
    // One LFO cycle is 48000 / 0.553, about 86799 samples; the two extra cover the truncation and
    // the end point.
    const int period = static_cast<int>(RATE / 0.553f) + 2;
    for (int i = 0; i < period; ++i) {
        // The delays describe the next sample, so they are read before the one-sample block that
        // uses them. A triangle moves about 8.5e-8 s per sample here, so a sampled extreme lies
        // well within the 1e-6 tolerance.
        const StereoSample d = chorus.lfo_delays();
        ASSERT_NEAR(d.left + d.right, 2.0f * StereoChorus::CENTRE_DELAY, 1e-7f);
        lowest = std::min(lowest, d.left);
        highest = std::max(highest, d.left);
        chorus.process_block(l, r);
    }
    EXPECT_NEAR(lowest, StereoChorus::CENTRE_DELAY - StereoChorus::DEPTH_SECONDS, 1e-6f);
    EXPECT_NEAR(highest, StereoChorus::CENTRE_DELAY + StereoChorus::DEPTH_SECONDS, 1e-6f);
}

TEST(StereoChorus, MonoInputBecomesStereo) {
    StereoChorus chorus(RATE);
    chorus.set_params({.mix = 0.5f, .on = true});
    auto l = testing::sine(9600, 0.5f, 440.0f, RATE);
    auto r = l;
    chorus.process_block(l, r);
    double diff = 0.0;
    // The first 100 ms are left out; the longest delay is about 5.35 ms, so by then both lines are
    // carrying the sine.
    for (std::size_t i = 4800; i < l.size(); ++i) diff = std::max(diff, double(std::fabs(l[i] - r[i])));
    EXPECT_GT(diff, 0.01);
}

TEST(StereoChorus, LfoRateFollowsModeAndMultiplier) {
    struct Case {
        bool mode_two;
        float multiplier, hz;
    };
    // The last two cases pin the multiplier's limits: 0.1 acts as 0.5 (0.2765 Hz) and 9 as 1.5
    // (0.8295 Hz).
    for (const Case c : {Case{false, 1.0f, 0.553f}, Case{true, 1.0f, 0.898f}, Case{true, 1.5f, 1.347f},
                         Case{false, 0.1f, 0.2765f}, Case{false, 9.0f, 0.8295f}}) {
        StereoChorus chorus(RATE);
        chorus.set_params({.rate_multiplier = c.multiplier, .on = true, .mode_two = c.mode_two});
        EXPECT_NEAR(chorus.lfo_increment() / 4294967296.0 * RATE, c.hz, 1e-5)
            << c.mode_two << " " << c.multiplier;
    }
}

TEST(StereoChorus, ImpairmentsStayBoundedAndHissScalesWithRate) {
    StereoChorus a(48000.0f), b(96000.0f);
    const StereoChorus::Params full{.mix = 1.0f, .hiss = 1.0f, .drift = 1.0f, .ripple = 1.0f, .on = true};
    a.set_params(full);
    b.set_params(full);
    // White noise spreads its power up to half the sample rate, so twice the rate needs sqrt(2)
    // times the amplitude for the same power per hertz.
    EXPECT_FLOAT_EQ(b.hiss_amount() / a.hiss_amount(), std::sqrt(2.0f));

    // Silence in: only hiss comes out, and it is quiet.
    std::vector<float> l(48000, 0.0f), r(48000, 0.0f);
    a.process_block(l, r);
    float peak = 0.0f;
    for (std::size_t i = 0; i < l.size(); ++i) peak = std::max({peak, std::fabs(l[i]), std::fabs(r[i])});
    EXPECT_GT(peak, 0.0f);
    EXPECT_LT(peak, 0.05f);
}

} // namespace
} // namespace tandry_dsp
