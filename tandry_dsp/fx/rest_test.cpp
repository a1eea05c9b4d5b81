// An effect whose input falls silent comes to rest once its memory has rung out, and then stands aside;
// resumed, it sounds as it would had it gone on processing the silence.
#include "tandry_dsp/fx/chorus.h"
#include "tandry_dsp/fx/delay.h"
#include "tandry_dsp/fx/limiter.h"
#include "tandry_dsp/fx/reverb.h"
#include "tandry_dsp/fx/test_signals.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace tandry_dsp {
namespace {

constexpr float RATE = 48000.0f;
constexpr std::uint32_t PERIOD = 32;

// Each case makes its kernel with parameters that exercise every memory and modulation it has, and then
// retunes it: the smoothed values glide on while it rests.
template <class K, class Self>
struct BlockCase {
    using Kernel = K;
    static Kernel make() {
        Kernel k(RATE);
        k.set_params(Self::params(false));
        return k;
    }
    static void retune(Kernel& k) { k.set_params(Self::params(true)); }
    static void run(Kernel& k, std::span<float> l, std::span<float> r) { k.process_block(l, r); }
};
struct ChorusCase : BlockCase<StereoChorus, ChorusCase> {
    static StereoChorus::Params params(bool retuned) {
        return {.mix = retuned ? 0.2f : 0.7f, .drift = 1.0f, .ripple = 1.0f, .on = true};
    }
};
struct DelayCase : BlockCase<StereoDelay, DelayCase> {
    static StereoDelay::Params params(bool retuned) {
        return {.time = retuned ? 0.03f : 0.01f,
                .feedback = 0.6f,
                .mix = retuned ? 0.8f : 0.5f,
                .colour = retuned ? -0.5f : 0.5f,
                .on = true};
    }
};
struct ReverbCase : BlockCase<FdnReverb, ReverbCase> {
    static FdnReverb::Params params(bool retuned) {
        return {.size = retuned ? 0.9f : 0.5f, .decay = 0.3f, .mix = retuned ? 0.6f : 0.5f, .on = true};
    }
};
// Loud enough to pull the gain down, so that its recovery has to go on while the limiter rests.
struct LimiterCase {
    using Kernel = MasterLimiter;
    static Kernel make() {
        Kernel k(RATE);
        k.set_enabled(true, true);
        return k;
    }
    static void retune(Kernel&) {}
    static void run(Kernel& k, std::span<float> l, std::span<float> r) {
        std::vector<float> mono(l.begin(), l.end());
        k.process_block(l, r, mono);
    }
};

template <class Case>
class Resting : public ::testing::Test {};
using Cases = ::testing::Types<ChorusCase, DelayCase, ReverbCase, LimiterCase>;
TYPED_TEST_SUITE(Resting, Cases);

template <class Case>
void period(typename Case::Kernel& k, std::vector<float> l, std::vector<float> r, std::vector<float>* out) {
    Case::run(k, l, r);
    k.settle(PERIOD);
    if (out) out->insert(out->end(), l.begin(), l.end());
}

TYPED_TEST(Resting, StandsAsideOnlyOnceRungOutAndResumesAsIfItHadProcessedTheSilence) {
    auto going = TypeParam::make();
    auto resting = TypeParam::make();
    const auto burst = [](std::uint32_t seed) {
        return std::pair{testing::noise(PERIOD, 2.0f, seed), testing::noise(PERIOD, 2.0f, seed + 1)};
    };
    const std::vector<float> silence(PERIOD, 0.0f);
    for (std::uint32_t p = 0; p < 50; ++p) {
        const auto [l, r] = burst(2 * p + 1);
        period<TypeParam>(going, l, r, nullptr);
        period<TypeParam>(resting, l, r, nullptr);
    }
    EXPECT_FALSE(resting.come_to_rest()) << "its memory still sounds";

    // Silence until the one comes to rest; the other goes on processing it, periods beyond.
    std::uint32_t waited = 0;
    while (!resting.come_to_rest() && waited < 48000 / PERIOD) {
        period<TypeParam>(going, silence, silence, nullptr);
        period<TypeParam>(resting, silence, silence, nullptr);
        ++waited;
    }
    ASSERT_TRUE(resting.come_to_rest()) << "rung out within a second";
    TypeParam::retune(going);
    TypeParam::retune(resting);
    for (std::uint32_t p = 0; p < 777; ++p) {
        period<TypeParam>(going, silence, silence, nullptr);
        resting.skip(PERIOD);
    }

    std::vector<float> heard_going, heard_resting;
    for (std::uint32_t p = 0; p < 100; ++p) {
        const auto [l, r] = burst(1000 + 2 * p);
        period<TypeParam>(going, l, r, &heard_going);
        period<TypeParam>(resting, l, r, &heard_resting);
    }
    float worst = 0.0f;
    for (std::size_t i = 0; i < heard_going.size(); ++i)
        worst = std::max(worst, std::fabs(heard_going[i] - heard_resting[i]));
    EXPECT_LT(worst, 1e-5f)
        << "what it held was below the silence level, and its modulation and glides moved on";
}

TEST(Resting, AHissingChorusNeverRests) {
    StereoChorus chorus(RATE);
    chorus.set_params({.hiss = 0.1f, .on = true});
    std::vector<float> l(PERIOD, 0.0f), r(PERIOD, 0.0f);
    for (int p = 0; p < 2000; ++p) {
        chorus.process_block(l, r);
        chorus.settle(PERIOD);
    }
    EXPECT_FALSE(chorus.come_to_rest());
}

} // namespace
} // namespace tandry_dsp
