/*
 * Unit tests that pin down the edge behaviour of the small building blocks: key order, glides that
 * must land exactly, rate and cutoff limits, bypass fades and the rounding inside the fast
 * exponential. Each test builds its own objects, so no state passes between them and their order
 * does not matter. Exact comparisons mark values the code must hit bit for bit; tolerances appear
 * where accumulated rounding is acceptable. The bypass tests wrap a counting kernel, whose output
 * shows how much memory it has gathered and whether that memory was cleared.
 */
#include "tandry_dsp/block_ramp.h"
#include "tandry_dsp/fastmath.h"
#include "tandry_dsp/fx/kernel.h"
#include "tandry_dsp/held_keys.h"
#include "tandry_dsp/smoothing.h"
#include "tandry_dsp/tpt_one_pole.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace tandry_dsp {
namespace {

// Copies the held keys into a vector so that a whole list, order included, can be compared in one
// expectation.
std::vector<std::uint8_t> held(const HeldKeys& k) {
    return {k.held().begin(), k.held().end()};
}

TEST(HeldKeys, SeventeenthKeyDropsTheOldest) {
    HeldKeys keys;
    EXPECT_FALSE(keys.down(1));
    // With key 1 already down, this makes seventeen presses for sixteen places, so 1 falls out and
    // 2 to 17 remain, oldest first.
    for (std::uint8_t k = 2; k <= 17; ++k) EXPECT_TRUE(keys.down(k));
    std::vector<std::uint8_t> expected;
    for (std::uint8_t k = 2; k <= 17; ++k) expected.push_back(k);
    EXPECT_EQ(held(keys), expected);
    EXPECT_EQ(keys.latest(), 17);
}

TEST(HeldKeys, PressingAHeldKeyMovesItToTheTop) {
    HeldKeys keys;
    keys.down(60);
    keys.down(64);
    keys.down(67);
    // The result is true because other keys are held, and 60 moves from the bottom to the top
    // instead of appearing twice.
    EXPECT_TRUE(keys.down(60));
    EXPECT_EQ(held(keys), (std::vector<std::uint8_t>{64, 67, 60}));
    keys.up(67);
    EXPECT_EQ(held(keys), (std::vector<std::uint8_t>{64, 60}));
    keys.up(99); // not held: nothing changes
    EXPECT_EQ(held(keys), (std::vector<std::uint8_t>{64, 60}));
}

TEST(HeldKeys, LastReleasedKeyStaysInFirstSlot) {
    HeldKeys keys;
    keys.down(48);
    keys.down(52);
    // Releasing 48 first moves 52 down into slot 0. Releasing 52 then only lowers the count, which
    // is why latest() still answers 52 with no key held.
    keys.up(48);
    keys.up(52);
    EXPECT_EQ(keys.count, 0);
    EXPECT_TRUE(keys.empty());
    EXPECT_EQ(keys.keys[0], 52);
    EXPECT_EQ(keys.latest(), 52);
    // The leftover 52 must not count as a held key, so this press reports that nothing was down
    // before it.
    EXPECT_FALSE(keys.down(50));
}

TEST(Smoothing, CoefficientTreatsSubSampleTimesAsOneSample) {
    // At 48 kHz a time of 1e-6 s is 0.048 samples. It is raised to one sample, as zero is, giving
    // about 0.632; 0.01 s is 480 samples and is used as it stands.
    const double one_sample = 1.0 - std::exp(-1.0);
    EXPECT_DOUBLE_EQ(smoothing_coefficient(0.0, 48000.0), one_sample);
    EXPECT_DOUBLE_EQ(smoothing_coefficient(1e-6, 48000.0), one_sample);
    EXPECT_DOUBLE_EQ(smoothing_coefficient(0.01, 48000.0), 1.0 - std::exp(-1.0 / 480.0));
}

TEST(Smoothing, RampSnapsOntoTargetWithinOneMillionth) {
    // The gap of about 5e-7 is inside the snap distance, so the target itself comes back rather
    // than a step of a thousandth of the gap.
    EXPECT_EQ(ramp_with_snap(1.0f, 1.0000005f, 0.001f), 1.0000005f);
    EXPECT_EQ(ramp_with_snap(0.0, 1e-6 * 0.9, 0.5), 1e-6 * 0.9);
    EXPECT_DOUBLE_EQ(ramp_with_snap(0.0, 1.0, 0.25), 0.25);

    // A coefficient of 0.1 leaves 0.9 of the gap per step, so about 132 steps bring a gap of 1
    // below one millionth. The limit of 200 leaves room, and the cap of 1000 ends the loop if the
    // value stalls.
    Smoothed<float> s{0.0f, 0.0f, 0.1f};
    s.set(1.0f);
    int steps = 0;
    while (!s.settled() && steps < 1000) {
        s.next();
        ++steps;
    }
    EXPECT_EQ(s.value, 1.0f);
    EXPECT_LT(steps, 200);
}

TEST(Smoothing, SlowFloatGlidesReachTheirTargetInsteadOfStalling) {
    // Rates and time constants whose float steps round away before the snap distance is reached.
    struct Case {
        double tau;
        double rate;
        float from;
        float to;
    };
    for (const Case c : {Case{0.01, 48000.0, 0.0f, 1.0f}, Case{0.05, 48000.0, 0.0f, 1.0f},
                         Case{0.2, 96000.0, 1.0f, 0.0f}, Case{1.0, 192000.0, -3.0f, 2.5f}}) {
        Smoothed<float> s{c.from, c.from, static_cast<float>(smoothing_coefficient(c.tau, c.rate))};
        s.set(c.to);
        // Forty time constants, for example 19200 steps for 0.01 s at 48 kHz, bound the loop so
        // that a stalled glide fails the test instead of hanging it.
        const long limit = static_cast<long>(40.0 * c.tau * c.rate);
        long steps = 0;
        float largest_step = 0.0f;
        while (!s.settled() && steps < limit) {
            const float before = s.value;
            s.next();
            largest_step = std::max(largest_step, std::fabs(s.value - before));
            ++steps;
        }
        EXPECT_EQ(s.value, c.to) << "tau " << c.tau << " rate " << c.rate;
        // Finishing never jumps further than the first, largest step of the glide.
        const float gap = std::fabs(c.to - c.from);
        // An exponential glide takes its largest step first, gap times coefficient; the extra one
        // percent allows for float rounding.
        EXPECT_LE(largest_step, gap * s.coefficient * 1.01f);
        // No longer than an exact exponential takes to come within the snap distance.
        EXPECT_LT(steps, static_cast<long>((std::log(gap / SNAP_DISTANCE) + 1.0) * c.tau * c.rate));
    }
    // A zero coefficient holds the value where it is.
    EXPECT_EQ(ramp_with_snap(0.25f, 1.0f, 0.0f), 0.25f);
}

TEST(BlockRamp, ReachesTheEndExactlyAfterOneBlock) {
    BlockRamp r(1.0f);
    r.ramp_to(0.3f);
    float prev = 1.0f;
    // The default ramp has 32 steps. These 31 add the increment and may gather rounding, while the
    // 32nd, checked below, returns the end value itself and the 33rd holds it.
    for (int i = 0; i < 31; ++i) {
        const float v = r.next();
        EXPECT_NEAR(prev - v, 0.7f / 32.0f, 1e-6f);
        prev = v;
    }
    EXPECT_EQ(r.next(), 0.3f);
    EXPECT_EQ(r.next(), 0.3f);
    r.jump(0.8f);
    EXPECT_EQ(r.next(), 0.8f);
}

TEST(TptOnePole, RejectsRatesThatAreNotPositive) {
    // NaN makes every ordered comparison false, so a check written as rate <= 0 would let it
    // through.
    for (float rate : {0.0f, -44100.0f, NAN}) {
        auto made = TptOnePole::make(rate, 1000.0f);
        ASSERT_FALSE(made);
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix and leaves the printed number free.
        EXPECT_EQ(made.error().rfind("sample rate must be positive, was ", 0), 0u) << made.error();
    }
    EXPECT_EQ(TptOnePole::make(-1.5f).error(), "sample rate must be positive, was -1.5");
}

TEST(TptOnePole, LowPassPassesDcAndClampsItsCoefficient) {
    auto made = TptOnePole::make(48000.0f, 1000.0f);
    ASSERT_TRUE(made);
    TptOnePole lp = made.value();
    float y = 0.0f;
    for (int i = 0; i < 5000; ++i) y = lp.process(0.5f);
    EXPECT_NEAR(y, 0.5f, 1e-5f);

    EXPECT_FLOAT_EQ(tpt_coefficient(0.0f, 48000.0f), 1e-5f);
    EXPECT_FLOAT_EQ(tpt_coefficient(-5.0f, 48000.0f), 1e-5f);
    // A very high cutoff is held at 0.45 of the sample rate, where g is about 6.31 and the
    // coefficient about 0.863. At half the rate the tangent would have no finite value.
    const float g = std::tan(3.14159265f * 0.45f);
    EXPECT_FLOAT_EQ(tpt_coefficient(1e9f, 48000.0f), g / (1.0f + g));
}

// Adds a running count to the signal so that both running and clearing are visible in the output.
struct CountingKernel {
    struct Params {};
    explicit CountingKernel(float) {}
    float memory{0.0f};
    int runs{0};
    int clears{0};
    void set_params(const Params&) noexcept {}
    // The memory is added on the left and subtracted on the right, so swapped channels would show
    // up as a wrong sign.
    StereoSample process(float l, float r) noexcept {
        ++runs;
        memory += 1.0f;
        return {l + memory, r - memory};
    }
    void process_block(std::span<float> l, std::span<float> r) noexcept {
        for (std::size_t i = 0; i < std::min(l.size(), r.size()); ++i) {
            const StereoSample y = process(l[i], r[i]);
            l[i] = y.left;
            r[i] = y.right;
        }
    }
    // Leaves runs alone, so a test can count processed frames across a clear.
    void clear() noexcept {
        memory = 0.0f;
        ++clears;
    }
    void reset() noexcept { clear(); }
};
static_assert(FrameKernel<CountingKernel>);

TEST(Bypassable, OffAndDryLeavesBuffersBitIdentical) {
    Bypassable<CountingKernel> fx(CountingKernel(48000.0f), 0.5f);
    // These values expose even harmless-looking arithmetic: adding 0.0 turns -0.0 into +0.0, and
    // infinity times a zero gain gives NaN.
    std::vector<float> l{0.1f, -0.0f, 1e-30f, NAN}, r{0.2f, 0.3f, -1.0f, INFINITY};
    const std::vector<float> l0 = l, r0 = r;
    fx.process_block(l, r);
    // Bytes are compared because NaN never equals itself and -0.0 equals +0.0 under ordinary
    // comparison.
    EXPECT_EQ(std::memcmp(l.data(), l0.data(), l.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(r.data(), r0.data(), r.size() * sizeof(float)), 0);
    EXPECT_EQ(fx.kernel.runs, 0);
    EXPECT_FALSE(fx.active);
}

TEST(Bypassable, FadesInFromClearedMemoryAndOutUntilItStops) {
    Bypassable<CountingKernel> fx(CountingKernel(48000.0f), 0.5f);
    fx.kernel.memory = 100.0f; // stale
    fx.set_enabled(true);
    std::vector<float> l(4, 0.0f), r(4, 0.0f);
    fx.process_block(l, r);
    // Had the stale 100 survived, the first output would be 0.5 times 101, which is 50.5.
    EXPECT_EQ(fx.kernel.clears, 1);
    // Wet 0.5, 0.75, 0.875, 0.9375 times the kernel's 1, 2, 3, 4.
    EXPECT_FLOAT_EQ(l[0], 0.5f);
    EXPECT_FLOAT_EQ(l[1], 1.5f);
    EXPECT_FLOAT_EQ(l[3], 3.75f);
    EXPECT_FLOAT_EQ(r[3], -3.75f);

    // The gap to fully wet is 1/16 here and halves each frame, so it drops below one millionth
    // after sixteen more frames, well inside this block.
    std::vector<float> big(64, 0.0f), big_r(64, 0.0f);
    fx.process_block(big, big_r);
    EXPECT_EQ(fx.wet, 1.0f);
    EXPECT_EQ(big.back(), fx.kernel.memory);

    // Fully wet: the whole block goes through the kernel.
    std::vector<float> one{0.0f}, one_r{0.0f};
    fx.process_block(one, one_r);
    EXPECT_EQ(one[0], fx.kernel.memory);
    EXPECT_EQ(fx.kernel.clears, 1);

    fx.set_enabled(false);
    std::vector<float> tail(64, 0.0f), tail_r(64, 0.0f);
    fx.process_block(tail, tail_r);
    EXPECT_EQ(fx.wet, 0.0f);
    EXPECT_FALSE(fx.active);
    // Read after the fade has finished, so the next block must leave the count unchanged.
    const int runs = fx.kernel.runs;
    fx.process_block(tail, tail_r);
    EXPECT_EQ(fx.kernel.runs, runs);

    // Back on: memory from before the fade-out is cleared first.
    fx.set_enabled(true, true);
    std::vector<float> again{0.0f}, again_r{0.0f};
    fx.process_block(again, again_r);
    EXPECT_EQ(fx.kernel.clears, 2);
    // The second argument skips the fade: fully wet at once, the cleared kernel gives 1, where a
    // glide would give 0.5.
    EXPECT_EQ(again[0], 1.0f);
}

TEST(Bypassable, LimiterGlideReachesTheFullyWetPath) {
    // The master limiter's 10 ms wet glide: it must end on exactly 1 so whole blocks take the kernel's
    // output unmixed, never a blend that lets the unlimited input through.
    Bypassable<CountingKernel> fx(CountingKernel(48000.0f),
                                  static_cast<float>(smoothing_coefficient(0.01, 48000.0)));
    fx.set_enabled(true);
    // 480 samples are 10 ms at 48 kHz, so this block spans forty time constants.
    std::vector<float> l(480 * 40, 0.0f), r(480 * 40, 0.0f);
    fx.process_block(l, r);
    EXPECT_EQ(fx.wet, 1.0f);
    const int clears = fx.kernel.clears;
    std::vector<float> block(32, 0.0f), block_r(32, 0.0f);
    fx.process_block(block, block_r);
    EXPECT_EQ(block.back(), fx.kernel.memory);
    EXPECT_EQ(fx.kernel.clears, clears);
}

// The exponent is assembled from bits and the rounding done by hand; both must give exactly what the
// polynomial of the fraction scaled by ldexp gives, ties to even included.
TEST(FastExp2, IsThePolynomialOfTheFractionScaledByLdexp) {
    const auto reference = [](double x) {
        x = std::clamp(x, -1000.0, 1000.0);
        // With the default rounding mode ties go to even: 2.5 splits into 2 and 0.5, and 1.5 into
        // 2 and -0.5.
        const double n = std::nearbyint(x);
        // Within ±0.5 the rounding gives 0 and the scale is 1: this is the polynomial alone.
        return std::ldexp(fast_exp2(x - n), static_cast<int>(n));
    };
    // Covers ties, both limits and inputs beyond them. The last value is the largest double below
    // 0.5, which adding 0.5 and flooring would wrongly round up to 1.
    for (double x : {0.0, -0.0, 0.5, 1.5, 2.5, -0.5, -1.5, 999.5, -999.5, 1000.0, -1000.0, 1e9, -1e9,
                     0.49999999999999994})
        EXPECT_EQ(fast_exp2(x), reference(x)) << x;
    for (double x = -40.0; x <= 40.0; x += 0.0137) EXPECT_EQ(fast_exp2(x), reference(x)) << x;
    // A whole exponent leaves a fraction of 0, so the polynomial is exactly 1 and the power of two
    // has no error.
    EXPECT_EQ(fast_exp2(3.0), 8.0);
    EXPECT_EQ(fast_exp2(-2.0), 0.25);
    EXPECT_TRUE(std::isnan(fast_exp2(std::nan(""))));
}

} // namespace
} // namespace tandry_dsp
