/*
 * Checks the FIR coefficient table on its own and then the two filter stages that use it. The
 * table is judged by its frequency response, computed directly from the coefficients. The stages
 * are fed impulses, constants and tones whose outputs follow from that table, so a failure in the
 * first test usually explains failures further down. Other tests compare two runs of the same
 * stage, which must agree bit for bit.
 */
#include "gorwick/engine/fir.h"

#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <numbers>
#include <numeric>

namespace gorwick_engine {
namespace {

// Evaluates the filter's transfer function at one frequency by summing each coefficient times a
// unit phasor turned by that frequency, then converts the magnitude to decibels. The argument is
// in cycles per sample, so 0.5 is the Nyquist frequency; at 0 every phasor is 1 and the result is
// the plain sum of the taps.
double response_db(double fraction_of_rate) {
    std::complex<double> sum = 0.0;
    for (std::size_t k = 0; k < FIR_TAPS; ++k)
        sum += static_cast<double>(FIR_COEFFICIENTS[k]) *
               std::polar(1.0, -2.0 * std::numbers::pi * fraction_of_rate * static_cast<double>(k));
    return 20.0 * std::log10(std::abs(sum));
}

TEST(FirTable, PassbandFlatAndStopbandDeep) {
    double sum = 0.0;
    for (float h : FIR_COEFFICIENTS) sum += h;
    // The sum is the gain at zero frequency, so a constant signal keeps its level. The settling
    // test below relies on this.
    EXPECT_NEAR(sum, 1.0, 1e-6);

    double worst_pass = 0.0;
    // The absolute value counts a dip as much as a bump, so the ripple is bounded on both sides of
    // 0 dB.
    for (double f = 0.0; f <= 0.15; f += 0.0005) worst_pass = std::max(worst_pass, std::fabs(response_db(f)));
    EXPECT_LT(worst_pass, 0.01);

    // The first sidelobes just above a quarter of the rate peak near -82 dB; beyond them the floor is
    // below -86 dB all the way to half the rate.
    double first_lobes = -400.0, floor = -400.0;
    for (double f = 0.25; f <= 0.5; f += 0.0002)
        (f < 0.262 ? first_lobes : floor) = std::max(f < 0.262 ? first_lobes : floor, response_db(f));
    EXPECT_LT(first_lobes, -81.9);
    EXPECT_LT(floor, -86.0);

    // These two points pin the slope of the transition band: -0.4 to -0.2 dB at 0.2, and -7.1 to
    // -6.5 dB at 0.22.
    EXPECT_NEAR(response_db(0.2), -0.3, 0.1);
    EXPECT_NEAR(response_db(0.22), -6.8, 0.3);
}

TEST(DecimatorBank, ImpulseGivesEvenOrOddTaps) {
    const FirTable fir;
    for (int as_older = 0; as_older < 2; ++as_older) {
        DecimatorBank dec;
        const f32x4 one = splat(1.0f), zero = splat(0.0f);
        for (std::size_t call = 0; call < 43; ++call) {
            const bool first = call == 0;
            const f32x4 y = dec.process(first && as_older ? one : zero, first && !as_older ? one : zero, fir);
            // Each call consumes two samples, so the impulse moves two taps deeper per call.
            // Entering as the newer sample it meets taps 0, 2, 4 and so on; entering as the older
            // one it is already one sample back and meets 1, 3, 5. In call 3 that is tap 6 or tap
            // 7.
            const std::size_t tap = 2 * call + static_cast<std::size_t>(as_older);
            const float expected = tap < FIR_TAPS ? FIR_COEFFICIENTS[tap] : 0.0f;
            for (int lane = 0; lane < 4; ++lane) ASSERT_EQ(y[lane], expected) << "call " << call;
        }
    }
}

// Two outputs from one pass must match two single calls exactly, through the wrap of the history.
template <bool Wide>
void expect_two_match_singles(const FirTable& fir) {
    DecimatorBank singles, twos;
    for (int n = 0; n < 3 * static_cast<int>(DecimatorBank::LENGTH); ++n) {
        f32x4 quad[4];
        for (int i = 0; i < 4; ++i)
            quad[i] = f32x4{std::sin(0.13f * float(4 * n + i)), std::cos(0.05f * float(4 * n + i)),
                            float((4 * n + i) % 7) - 3.0f, 0.0f};
        f32x4 two[2];
        twos.run_two<Wide>(quad, two, fir);
        const f32x4 first = singles.run<Wide>(quad[0], quad[1], fir);
        const f32x4 second = singles.run<Wide>(quad[2], quad[3], fir);
        for (int lane = 0; lane < 4; ++lane) {
            ASSERT_EQ(two[0][lane], first[lane]) << n << " " << lane;
            ASSERT_EQ(two[1][lane], second[lane]) << n << " " << lane;
        }
    }
}

TEST(DecimatorBank, TwoAtOnceMatchesSingleCalls) {
    expect_two_match_singles<false>(FirTable(FirKernels::Portable));
    const FirTable fastest(FirKernels::Fastest);
    // The wide path is exercised only when the fastest table reports it; otherwise this half of
    // the test is left out.
    if (fastest.wide) expect_two_match_singles<true>(fastest);
}

TEST(FirStages, ConstantInputSettlesToOneAfter85Samples) {
    const FirTable fir;
    DecimatorBank dec;
    HostBandBank band;
    f32x4 y{}, pair[2];
    for (int call = 0; call < 43; ++call) {
        y = dec.process(splat(1.0f), splat(1.0f), fir);
        // The band stage overwrites the pair with its output, so the input has to be written
        // afresh before each call.
        pair[0] = pair[1] = splat(1.0f);
        band.process_pair(pair, LaneMask{1, 1, 1, 1}, fir);
    }
    for (int lane = 0; lane < 4; ++lane) {
        EXPECT_NEAR(y[lane], 1.0f, 1e-6f);
        EXPECT_NEAR(pair[0][lane], 1.0f, 1e-6f);
        EXPECT_NEAR(pair[1][lane], 1.0f, 1e-6f);
    }
}

// A tone above the host Nyquist frequency must vanish from every lane through either stage.
TEST(FirStages, ToneAtThreeTenthsOfTheRateIsRemoved) {
    const FirTable fir;
    DecimatorBank dec;
    HostBandBank band;
    const auto tone = [](int n) {
        const double lane_phase[4] = {0.0, 0.3, 1.1, 2.0};
        f32x4 v;
        for (int lane = 0; lane < 4; ++lane)
            v[lane] = static_cast<float>(std::sin(2.0 * std::numbers::pi * 0.3 * n + lane_phase[lane]));
        return v;
    };
    double in_power = 0.0, dec_power = 0.0, band_power = 0.0;
    int measured = 0;
    for (int n = 0; n < 4000; n += 2) {
        f32x4 pair[2]{tone(n), tone(n + 1)};
        const f32x4 d = dec.process(pair[0], pair[1], fir);
        band.process_pair(pair, LaneMask{1, 1, 1, 1}, fir);
        // The first 200 samples are left out of all three sums, so the onset of the tone does not
        // count as leakage.
        if (n < 200) continue;
        for (int lane = 0; lane < 4; ++lane) {
            in_power += tone(n)[lane] * tone(n)[lane];
            dec_power += d[lane] * d[lane];
            // The band stage returns two samples per step and the decimator one, so halving the
            // sum puts both on the same footing as the input power.
            band_power += 0.5 * (pair[0][lane] * pair[0][lane] + pair[1][lane] * pair[1][lane]);
        }
        ++measured;
    }
    EXPECT_LT(10.0 * std::log10(dec_power / in_power), -85.0);
    EXPECT_LT(10.0 * std::log10(band_power / in_power), -85.0);
}

TEST(HostBandBank, UnmaskedLanesPassButAreStillRecorded) {
    const FirTable fir;
    HostBandBank always, later;
    for (int n = 0; n < 120; ++n) {
        const f32x4 older = splat(std::sin(0.1f * n)), newer = splat(std::cos(0.07f * n));
        f32x4 a[2]{older, newer}, b[2]{older, newer};
        always.process_pair(a, LaneMask{1, 1, 1, 1}, fir);
        // For 100 steps no lane is filtered, then lane 1 is switched on. It must equal the bank
        // that filtered all along from its very first output, which is possible only if the
        // history was kept up while the lane was masked off.
        const bool enabled = n >= 100;
        later.process_pair(b, enabled ? LaneMask{0, 1, 0, 0} : LaneMask{0, 0, 0, 0}, fir);
        for (int lane = 0; lane < 4; ++lane) {
            const bool filtered = enabled && lane == 1;
            ASSERT_EQ(b[0][lane], filtered ? a[0][lane] : older[lane]) << n << " " << lane;
            ASSERT_EQ(b[1][lane], filtered ? a[1][lane] : newer[lane]) << n << " " << lane;
        }
    }
}

} // namespace
} // namespace gorwick_engine
