/*
 * Checks FdnReverb from outside through set_params, process and make. Some tests read back the
 * coefficients that set_params derives, others push an impulse through process and look at when
 * and how the output falls. The decay test leaves its measuring to measured_decay_seconds, which
 * runs a fresh reverb, so no case inherits another's ringing lines.
 */
#include "tandry_dsp/fx/reverb.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace tandry_dsp {
namespace {

TEST(FdnReverb, FeedbackGainFollowsDecayAndSize) {
    // A gain of 0 is not an expected value: it marks the rows that are compared with a reverb set
    // to the 0.1 s floor.
    struct Case {
        float size, decay, gain;
    };
    for (const Case c : {
             Case{0.5f, 2.5f, 0.8551f},                        // 10^(-3 * 1.1 * 2466 / (2.5 * 48000))
             Case{0.5f, 0.05f, 0.0f},                          // below 0.1 s counts as 0.1 s
             Case{0.5f, 0.1f, 0.0f}, Case{1.0f, 1e6f, 0.999f}, // never above 0.999
         }) {
        FdnReverb reverb(48000.0f);
        reverb.set_params({.size = c.size, .decay = c.decay, .on = true});
        if (c.gain > 0.0f) {
            // The tolerance is half the distance from 0.999 to 1, so an uncapped gain at decay 1e6
            // would fail.
            EXPECT_NEAR(reverb.feedback_gain(), c.gain, 5e-4f) << c.decay;
        } else {
            FdnReverb floor(48000.0f);
            floor.set_params({.size = c.size, .decay = 0.1f, .on = true});
            EXPECT_EQ(reverb.feedback_gain(), floor.feedback_gain());
        }
    }
    FdnReverb reverb(48000.0f);
    EXPECT_NEAR(reverb.mean_base_length(), 2466.0f, 1e-2f);
}

TEST(FdnReverb, DampCornerSpansTwentyKilohertzToFiveHundredHertz) {
    const float rate = 48000.0f;
    for (const auto& [damp, hz] : {std::pair{0.0f, 20000.0f}, std::pair{1.0f, 500.0f}}) {
        FdnReverb reverb(rate);
        reverb.set_params({.damp = damp, .on = true});
        // The one-pole coefficient for a corner at hz: 20 kHz gives exp(-2.618) = 0.073 and 500 Hz
        // gives exp(-0.0654) = 0.937.
        EXPECT_NEAR(reverb.damping(), std::exp(-2.0f * 3.14159265f * hz / rate), 1e-5f) << damp;
    }
}

// Schroeder backward integration of the impulse response's energy; the decay time is extrapolated
// from the fall between -5 and -35 dB.
double measured_decay_seconds(float decay, float rate) {
    FdnReverb reverb(rate);
    reverb.set_params(
        {.size = 0.5f, .decay = decay, .damp = 0.0f, .mix = 1.0f, .low_cut = 20.0f, .on = true});
    // The -35 dB point lies near 0.58 of the decay time, so the recording must outlast it; a 2.5 s
    // decay records about 2.05 s.
    const auto n = static_cast<std::size_t>(rate * (0.7 * decay + 0.3));
    std::vector<double> energy(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float x = i == 0 ? 1.0f : 0.0f;
        const StereoSample y = reverb.process(x, x);
        energy[i] = double(y.left) * y.left + double(y.right) * y.right;
    }
    std::vector<double> tail(n + 1, 0.0);
    // The extra last element stays 0 and seeds the sum. tail[i] is the energy from sample i on, so
    // it never rises and each level is crossed once.
    for (std::size_t i = n; i-- > 0;) tail[i] = tail[i + 1] + energy[i];
    auto crossing = [&](double db) {
        const double level = tail[0] * std::pow(10.0, db / 10.0);
        std::size_t i = 0;
        while (i < n && tail[i] > level) ++i;
        return static_cast<double>(i) / rate;
    };
    // The 30 dB between the crossings is doubled to the 60 dB that define a decay time: an even
    // 2.5 s decay crosses 1.25 s apart.
    return 2.0 * (crossing(-35.0) - crossing(-5.0));
}

TEST(FdnReverb, ImpulseResponseDecaysInTheSetTime) {
    for (const float decay : {0.5f, 1.0f, 2.5f, 6.0f}) {
        const double measured = measured_decay_seconds(decay, 48000.0f);
        EXPECT_NEAR(measured, decay, 0.15 * decay) << "decay " << decay;
    }
    // The same seconds must come out at another sample rate, within the same 15 %.
    EXPECT_NEAR(measured_decay_seconds(2.5f, 96000.0f), 2.5, 0.375);
}

TEST(FdnReverb, LeftAndRightFeedTheirOwnHalves) {
    FdnReverb reverb(48000.0f);
    reverb.set_params({.mix = 1.0f, .on = true});
    // Only the right input: the left output stays silent until the matrix has crossed the halves
    // (the shortest line, 0.0297 s x 1.1).
    std::size_t first_left = 0, first_right = 0;
    for (std::size_t i = 0; i < 9600; ++i) {
        const StereoSample y = reverb.process(0.0f, i == 0 ? 1.0f : 0.0f);
        // Index 0 doubles as "nothing heard yet", so a channel that stays silent fails the
        // comparisons below.
        if (first_left == 0 && y.left != 0.0f) first_left = i;
        if (first_right == 0 && y.right != 0.0f) first_right = i;
    }
    EXPECT_GT(first_right, 0u);
    EXPECT_GT(first_left, first_right + 1000);
}

TEST(FdnReverb, TooLowARateFailsToBuild) {
    const auto bad = FdnReverb::make(2.0f);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "sample rate too low for the reverb, was 2");
    EXPECT_TRUE(FdnReverb::make(44100.0f));
}

} // namespace
} // namespace tandry_dsp
