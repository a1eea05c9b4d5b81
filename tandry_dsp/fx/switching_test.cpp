// Switching an effect off fades its wet signal out and then leaves the signal untouched; switching it
// back on never lets stale memory through.
#include "tandry_dsp/fx/chorus.h"
#include "tandry_dsp/fx/delay.h"
#include "tandry_dsp/fx/reverb.h"
#include "tandry_dsp/fx/test_signals.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace tandry_dsp {
namespace {

constexpr float RATE = 48000.0f;

// Each case pairs an effect with settings that are fully wet, so whatever its memory holds reaches
// the output undiluted.
struct ChorusCase {
    using Kernel = StereoChorus;
    static Kernel::Params params(bool on) { return {.mix = 1.0f, .on = on}; }
};
struct DelayCase {
    using Kernel = StereoDelay;
    // The high feedback keeps the line loud long after the input ends, which makes leftovers easy
    // to notice.
    static Kernel::Params params(bool on) { return {.time = 0.05f, .feedback = 0.9f, .mix = 1.0f, .on = on}; }
};
struct ReverbCase {
    using Kernel = FdnReverb;
    static Kernel::Params params(bool on) { return {.decay = 5.0f, .mix = 1.0f, .on = on}; }
};

template <class Case>
class Switching : public ::testing::Test {};
using Cases = ::testing::Types<ChorusCase, DelayCase, ReverbCase>;
TYPED_TEST_SUITE(Switching, Cases);

// Processes both channels in place in blocks of 64, the last one shorter: 12000 samples make 187
// full blocks and one of 32. Both vectors must have the same length.
template <class K>
void run(K& kernel, std::vector<float>& left, std::vector<float>& right) {
    for (std::size_t i = 0; i < left.size(); i += 64) {
        const std::size_t n = std::min<std::size_t>(64, left.size() - i);
        kernel.process_block(std::span(left).subspan(i, n), std::span(right).subspan(i, n));
    }
}

TYPED_TEST(Switching, FadesOutInAboutThirtyMillisecondsThenStops) {
    typename TypeParam::Kernel kernel(RATE);
    kernel.set_params(TypeParam::params(true));
    auto left = testing::noise(12000, 0.5f, 1);
    auto right = testing::noise(12000, 0.5f, 2);
    run(kernel, left, right);
    // The fade must start from exactly 1, or the level expected after 30 ms would not hold.
    ASSERT_EQ(kernel.mix(), 1.0f);

    kernel.set_params(TypeParam::params(false));
    auto l = testing::noise(1440, 0.5f, 3); // 30 ms
    auto r = testing::noise(1440, 0.5f, 4);
    run(kernel, l, r);
    // 1440 samples are one time constant of the fade, which leaves e^-1, about 0.368, of the mix.
    EXPECT_NEAR(kernel.mix(), std::exp(-1.0f), 0.01f);

    // Half a second more is nearly 17 time constants, ample for the fade to finish and the kernel
    // to stop.
    l = testing::noise(24000, 0.5f, 5);
    r = testing::noise(24000, 0.5f, 6);
    run(kernel, l, r);
    EXPECT_FALSE(kernel.running());
    EXPECT_FALSE(kernel.active());

    const auto dry_l = testing::noise(4096, 0.5f, 7);
    const auto dry_r = testing::noise(4096, 0.5f, 8);
    l = dry_l;
    r = dry_r;
    run(kernel, l, r);
    // Exact equality: a stopped effect may not even round the samples.
    EXPECT_EQ(l, dry_l);
    EXPECT_EQ(r, dry_r);
}

TYPED_TEST(Switching, SwitchingBackOnStartsFromSilence) {
    typename TypeParam::Kernel kernel(RATE);
    kernel.set_params(TypeParam::params(true));
    auto left = testing::noise(24000, 0.8f, 1);
    auto right = testing::noise(24000, 0.8f, 2);
    run(kernel, left, right);
    kernel.set_params(TypeParam::params(false));
    // The input is silent from here on, so any later sound could only come from what the noise
    // left in memory.
    std::vector<float> l(24000, 0.0f), r(24000, 0.0f);
    run(kernel, l, r);
    ASSERT_FALSE(kernel.running());

    kernel.set_params(TypeParam::params(true));
    // 0.2 s is four times the delay's 0.05 s, long enough for stale contents of its line to
    // surface.
    std::vector<float> sl(9600, 0.0f), sr(9600, 0.0f);
    run(kernel, sl, sr);
    for (std::size_t i = 0; i < sl.size(); ++i) {
        ASSERT_EQ(sl[i], 0.0f) << "sample " << i;
        ASSERT_EQ(sr[i], 0.0f) << "sample " << i;
    }
}

} // namespace
} // namespace tandry_dsp
