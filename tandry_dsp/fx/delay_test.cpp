/*
 * Checks StereoDelay by configuring a fresh instance and reading either its reported delay or the
 * audio it returns. Timing cases need no samples, since the first configuration snaps. The
 * ping-pong tests send one click and measure energy around the expected repeats, while the decay
 * and glide tests run long enough to compare whole seconds or one time constant.
 */
#include "tandry_dsp/fx/delay.h"
#include "tandry_dsp/fx/test_signals.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace tandry_dsp {
namespace {

constexpr float RATE = 48000.0f;

TEST(StereoDelay, DelayTimeFromSyncOrSeconds) {
    struct Case {
        const char* what;
        bool sync;
        int division;
        float tempo, time, seconds;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Synced times are beats * 60 / tempo: 1/16T at 90 is (1/6) / 1.5 = 1/9 s. Index 40 is held to
    // the last entry, 1/32T, which at 120 is (1/12) / 2 = 1/24 s.
    for (const Case c : {
             Case{"1/4 at 120", true, 6, 120.0f, 0.375f, 0.5f},
             Case{"1/8. at 120", true, 10, 120.0f, 0.375f, 0.375f},
             Case{"1/16T at 90", true, 14, 90.0f, 0.375f, 1.0f / 9.0f},
             Case{"1/1. at 60 is limited", true, 1, 60.0f, 0.375f, 4.0f},
             Case{"tempo 0 falls back to 120", true, 6, 0.0f, 0.375f, 0.5f},
             Case{"NaN tempo falls back to 120", true, 6, nan, 0.375f, 0.5f},
             Case{"negative tempo falls back to 120", true, 6, -90.0f, 0.375f, 0.5f},
             Case{"division index past the table", true, 40, 120.0f, 0.375f, 1.0f / 24.0f},
             Case{"free time", false, 6, 120.0f, 0.25f, 0.25f},
             Case{"free time raised to 10 ms", false, 6, 120.0f, 0.001f, 0.01f},
             Case{"free time lowered to 2 s", false, 6, 120.0f, 7.0f, 2.0f},
         }) {
        StereoDelay delay(RATE);
        delay.set_params(
            {.division = c.division, .time = c.time, .tempo = c.tempo, .on = true, .sync = c.sync});
        EXPECT_NEAR(delay.target_delay_samples() / RATE, c.seconds, 1e-5f) << c.what;
        // The first configuration snaps, so the very first repeat already has the right time.
        EXPECT_EQ(delay.delay_samples(), delay.target_delay_samples()) << c.what;
    }
}

struct Render {
    std::vector<float> left, right;
};

// Feeds a single unit sample to one side and then silence, keeping both outputs. The delay must
// already be configured, and its state carries on from whatever it held.
Render click(StereoDelay& delay, std::size_t n, bool on_left) {
    Render out{std::vector<float>(n), std::vector<float>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        const float x = i == 0 ? 1.0f : 0.0f;
        const StereoSample y = on_left ? delay.process(x, 0.0f) : delay.process(0.0f, x);
        out.left[i] = y.left;
        out.right[i] = y.right;
    }
    return out;
}

// Sums squares over [from, to), stopping at the end of the buffer, in double so that many small
// terms are not lost.
float energy(const std::vector<float>& v, std::size_t from, std::size_t to) {
    double e = 0.0;
    for (std::size_t i = from; i < to && i < v.size(); ++i) e += double(v[i]) * v[i];
    return static_cast<float>(e);
}

TEST(StereoDelay, PingPongAlternatesAClickStartingOnTheOtherSide) {
    StereoDelay delay(RATE);
    delay.set_params({.time = 0.1f, .feedback = 0.8f, .mix = 1.0f, .on = true, .ping_pong = true});
    const Render out = click(delay, 6 * 4800, true);
    const std::size_t d = 4800;
    // The dry click vanishes at full mix; each repeat lands on alternate sides.
    for (std::size_t k = 1; k <= 5; ++k) {
        // The taps are read before the write, so each pass takes one sample more than the set
        // delay and repeat 5 lands near 24005, not 24000. Damping smears it a little further, and
        // the window of 8 either side holds both.
        const std::size_t from = k * d - 8, to = k * d + 8;
        const bool on_right = k % 2 == 1;
        const float hit = energy(on_right ? out.right : out.left, from, to);
        const float other = energy(on_right ? out.left : out.right, from, to);
        EXPECT_GT(hit, 0.01f) << "repeat " << k;
        // The other side must stay at least 40 dB below the repeat.
        EXPECT_LT(other, hit * 1e-4f) << "repeat " << k;
    }
}

TEST(StereoDelay, WithoutPingPongRepeatsStayOnTheirSide) {
    StereoDelay delay(RATE);
    delay.set_params({.time = 0.1f, .feedback = 0.8f, .mix = 1.0f, .on = true, .ping_pong = false});
    const Render out = click(delay, 4 * 4800, true);
    // The first repeat is the raw tap, with an energy near 1. The second has passed the feedback
    // gain and the damping once, about 0.8 * 0.7 = 0.56 at its peak, hence the lower bound below.
    EXPECT_GT(energy(out.left, 4790, 4810), 0.1f);
    EXPECT_GT(energy(out.left, 9590, 9610), 0.01f);
    // Exact zero is right here: with the paths uncrossed, nothing but zeros is ever written to the
    // right line.
    EXPECT_EQ(energy(out.right, 0, out.right.size()), 0.0f);
}

TEST(StereoDelay, HighestFeedbackStillDecays) {
    // Flat, then full cut of the highs, then full cut of the lows, so both the short path and the
    // band split of the feedback filter are run.
    for (const float colour : {0.0f, -1.0f, 1.0f}) {
        StereoDelay delay(RATE);
        delay.set_params({.time = 0.05f, .feedback = 0.95f, .mix = 1.0f, .colour = colour, .on = true});
        // Broadband input for a second, then listen to the tail window by window.
        const std::size_t second = 48000;
        const auto burst = testing::noise(second, 0.5f, 3);
        double previous = 0.0;
        for (std::size_t w = 0; w < 20; ++w) {
            double e = 0.0;
            for (std::size_t i = 0; i < second; ++i) {
                const float x = w == 0 ? burst[i] : 0.0f;
                const StereoSample y = delay.process(x, x);
                // Left alone is enough: both sides get the same input, so even with ping-pong on
                // by default they stay identical.
                e += double(y.left) * y.left;
            }
            // Second 0 holds the burst, so the comparison starts with second 2 against second 1,
            // both pure tail. At 0.05 s there are about 20 repeats a second, and feedback alone
            // takes the energy to 0.95^40, about 0.13, from one second to the next.
            if (w >= 2) {
                EXPECT_LT(e, previous) << "colour " << colour << " second " << w;
            }
            previous = e;
            if (w == 19) {
                EXPECT_LT(e, 1e-3) << "colour " << colour;
            }
        }
    }
}

TEST(StereoDelay, TimeChangesGlideInsteadOfJumping) {
    StereoDelay delay(RATE);
    delay.set_params({.time = 0.5f, .on = true});
    // The second configuration has to glide: it starts from the 24000 samples the first one
    // snapped to and heads for 48000.
    delay.set_params({.time = 1.0f, .on = true});
    // The glide advances inside process, so silence is run through to move it.
    for (int i = 0; i < 4800; ++i) delay.process(0.0f, 0.0f); // 100 ms: one time constant
    // After one time constant 63.2 % of the step is done: 24000 + 15171 = 39171 samples.
    const float expected = 24000.0f + 24000.0f * (1.0f - std::exp(-1.0f));
    EXPECT_NEAR(delay.delay_samples(), expected, 30.0f);
}

} // namespace
} // namespace tandry_dsp
