/*
 * Checks the limiter from the inside out: the sliding maximum alone, then the stereo gain stage,
 * then the master stage with its bypass, crossfade and silence detection. Expected values follow
 * from the 2 ms lookahead and attack, the 100 ms release and the 10 ms wet glide, mostly at 48
 * kHz, where 2 ms is 96 samples.
 */
#include "tandry_dsp/fx/limiter.h"
#include "tandry_dsp/fx/test_signals.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace tandry_dsp {
namespace {

constexpr float RATE = 48000.0f;

// With length 3, the 5 at index 1 is the maximum through index 3, then the 3 takes over. Of the
// two 4s at indices 7 and 8 the later must survive, or the maximum at index 10 would already be
// lower.
TEST(PeakWindow, TracksTheMaximumOfTheLastValues) {
    PeakWindow window(8, 3);
    const float in[] = {1, 5, 2, 3, 1, 0, 0, 4, 4, 1, 0, 0};
    const float expected[] = {1, 5, 5, 5, 3, 3, 1, 4, 4, 4, 4, 1};
    for (std::size_t i = 0; i < std::size(in); ++i) EXPECT_EQ(window.push(in[i]), expected[i]) << i;
    window.clear();
    EXPECT_EQ(window.push(0.5f), 0.5f);
}

TEST(StereoLimiter, QuietSinePassesUntouchedTwoMillisecondsLate) {
    StereoLimiter limiter(RATE);
    EXPECT_EQ(limiter.delay_samples(), 96.0f);
    const auto l = testing::sine(4800, 0.5f, 997.0f, RATE);
    const auto r = testing::sine(4800, 0.5f, 331.0f, RATE);
    for (std::size_t i = 0; i < l.size(); ++i) {
        const StereoSample y = limiter.process(l[i], r[i]);
        // Exact equality holds because a peak of 0.5 stays under the ceiling: the target is 1, so
        // the gain never leaves 1 and the samples are only delayed.
        ASSERT_EQ(y.left, i >= 96 ? l[i - 96] : 0.0f) << i;
        ASSERT_EQ(y.right, i >= 96 ? r[i - 96] : 0.0f) << i;
    }
    EXPECT_EQ(limiter.gain(), 1.0f);
}

TEST(StereoLimiter, StepToTwoSettlesAtTheCeilingAndRecovers) {
    StereoLimiter limiter(RATE);
    const std::size_t step = 1000, loud_end = step + 9600;
    std::vector<float> gain(20000), out(20000);
    for (std::size_t i = 0; i < gain.size(); ++i) {
        const float x = i >= step && i < loud_end ? 2.0f : 0.1f;
        out[i] = limiter.process(x, -x).left;
        gain[i] = limiter.gain();
    }
    // The gain reacts as soon as the step enters the window, 96 samples before it is heard.
    EXPECT_EQ(gain[step - 1], 1.0f);
    EXPECT_LT(gain[step], 1.0f);
    const float settled = StereoLimiter::CEILING / 2.0f;
    // 96 attack steps are one time constant: 0.4655 + 0.5345 * 0.368 is about 0.662.
    EXPECT_NEAR(gain[step + 95], settled + (1.0f - settled) * std::exp(-1.0f), 0.01f); // 2 ms constant
    EXPECT_NEAR(gain[loud_end - 1], 0.4655f, 1e-4f);
    // Still a loud sample, since the output lags by 96, and the window still holds loud peaks, so
    // the gain has not begun to rise.
    EXPECT_NEAR(out[loud_end + 50], 2.0f * 0.4655f, 1e-3f);
    // Release starts once the loud samples have left the 97-sample window; 100 ms constant.
    EXPECT_NEAR(gain[loud_end + 96], 0.4655f, 1e-3f);
    // 4800 samples are one release constant: 1 - 0.5345 * 0.368 is about 0.803.
    EXPECT_NEAR(gain[loud_end + 96 + 4800], 1.0f - (1.0f - 0.4655f) * std::exp(-1.0f), 0.01f);
    for (float y : out) ASSERT_LE(std::fabs(y), 1.0f);
}

TEST(StereoLimiter, LoudNoiseNeverExceedsFullScale) {
    StereoLimiter limiter(RATE);
    auto l = testing::noise(96000, 20.0f, 5);
    auto r = testing::noise(96000, 3.0f, 6);
    for (std::size_t i = 0; i < l.size(); i += 997) l[i] = (i % 2 ? 1e6f : -1e6f); // isolated spikes
    // A NaN on one side must not blind the peak detector for the other.
    l[500] = std::numeric_limits<float>::quiet_NaN();
    limiter.process_block(l, r);
    int nans = 0;
    for (std::size_t i = 0; i < l.size(); ++i) {
        // This also fails if the right output is NaN, so the bad left sample may not leak across
        // through the shared gain.
        ASSERT_LE(std::fabs(r[i]), 1.0f) << i;
        if (std::isnan(l[i])) {
            ++nans;
            continue;
        }
        ASSERT_LE(std::fabs(l[i]), 1.0f) << i;
    }
    EXPECT_LE(nans, 2);
    // The gain feeds back into itself, so a single NaN reaching it would stay for good.
    EXPECT_TRUE(std::isfinite(limiter.gain()));
}

TEST(MasterLimiter, BothStatesAreDelayedAlikeSoSwitchingNeitherCombsNorMovesTheSignal) {
    MasterLimiter limiter(RATE);
    EXPECT_EQ(limiter.latency(), 96u);
    const auto dry = testing::sine(19200, 0.5f, 440.0f, RATE);
    const auto delayed = [&](std::size_t i) { return i >= 96 ? dry[i - 96] : 0.0f; };
    auto l = dry, r = dry, m = dry;
    limiter.process_block(std::span(l).first(4800), std::span(r).first(4800), std::span(m).first(4800));
    limiter.set_enabled(true);
    limiter.process_block(std::span(l).subspan(4800, 480), std::span(r).subspan(4800, 480),
                          std::span(m).subspan(4800, 480));
    // 480 samples are 10 ms, one time constant of the glide, so wet should be near 0.632.
    EXPECT_NEAR(limiter.wet, 1.0f - std::exp(-1.0f), 0.01f);
    limiter.process_block(std::span(l).subspan(5280), std::span(r).subspan(5280), std::span(m).subspan(5280));
    EXPECT_NEAR(limiter.wet, 1.0f, 1e-4f);
    // Below the ceiling the limited and the plain signal are the same delayed signal, before, during and
    // after the crossfade; mono is delayed alike.
    for (std::size_t i = 0; i < dry.size(); ++i) {
        ASSERT_NEAR(l[i], delayed(i), 1e-6f) << i;
        ASSERT_EQ(m[i], delayed(i)) << i;
    }
}

TEST(MasterLimiter, RoundsItsLookaheadToWholeSamplesAndTellsWhenItHasRungOut) {
    // 2 ms is 88.2, 44.1 and 192 samples at these rates, giving latencies of 88, 44 and 192.
    for (const float rate : {44100.0f, 22050.0f, 96000.0f}) {
        MasterLimiter limiter(rate);
        EXPECT_EQ(limiter.latency(), static_cast<std::uint32_t>(std::lround(0.002 * rate))) << rate;
        std::vector<float> l(400, 0.0f), r(400, 0.0f), m(400, 0.0f);
        l[0] = r[0] = m[0] = 1.0f;
        limiter.process_block(l, r, m);
        EXPECT_EQ(l[limiter.latency()], 1.0f) << rate;
        EXPECT_FALSE(limiter.settle(1)) << "a loud sample was just written";
        // 400 quiet samples outlast the longest lookahead here, so the impulse has left every
        // delay.
        std::vector<float> tiny(400, 1e-7f), t2 = tiny, t3 = tiny;
        limiter.process_block(tiny, t2, t3);
        EXPECT_TRUE(limiter.settle(400)) << rate;
        limiter.flush();
        std::vector<float> z(400, 0.0f), z2 = z, z3 = z;
        limiter.process_block(z, z2, z3);
        // Exact zeros show that the flush removed even the 1e-7 residue, which would otherwise
        // come out first.
        for (std::size_t i = 0; i < z.size(); ++i) ASSERT_EQ(z[i], 0.0f) << rate << " " << i;
    }
}

} // namespace
} // namespace tandry_dsp
