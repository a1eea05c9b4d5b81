/*
 * Checks the oscillator step against closed-form waves at both ends of the pitch range. Each test
 * starts from a bank at constant pitch, sets phases by hand where it needs them, and steps it
 * sample by sample. Since a step moves the phase before computing its output, the expected value
 * uses the phase read after the step.
 */
#include "gorwick/engine/path.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace gorwick_engine {
namespace {

constexpr double PI = std::numbers::pi;

Oscillators steady(double cycles_per_sample) {
    Oscillators o;
    // The float mirror is taken from the truncated integer, so distances and fades use the same
    // pitch as the phase. The per-sample steps keep their zero defaults, so nothing glides.
    const auto inc = static_cast<std::uint32_t>(cycles_per_sample * TWO_POW_32);
    o.inc1 = o.inc2 = splat_u(inc);
    o.inc1_f = o.inc2_f = splat(static_cast<float>(inc));
    return o;
}

Streams step(Oscillators& o, OscVariant v) {
    // The wave is a template argument, so a runtime variant needs this switch. The default
    // template flags divide by the increment at each step, so no inverses have to be held
    // beforehand.
    switch (v) {
    case OscVariant::Triangle:
        return o.step<OscVariant::Triangle>();
    case OscVariant::Square:
        return o.step<OscVariant::Square>();
    case OscVariant::Sawtooth:
        return o.step<OscVariant::Sawtooth>();
    default:
        return o.step<OscVariant::Chorus>();
    }
}

// Above 0.45 of the rate every wave is replaced by a sine with its own fundamental's amplitude and phase.
TEST(Oscillators, HighNotesBecomeTheirFundamental) {
    struct Case {
        OscVariant variant;
        double chorus_position; // chorus LFO phase; sets the pulse width
        double amplitude;       // of cos 2πφ
        double phase;           // cycles added to φ
    };
    const Case cases[] = {
        {OscVariant::Sawtooth, 0.0, 2.0 / PI, 0.25},
        {OscVariant::Triangle, 0.0, 8.0 / (PI * PI), 0.0},
        {OscVariant::Square, 0.0, 4.0 / PI, 0.25},
        {OscVariant::Chorus, 0.25, 4.0 / PI, 0.0},                      // width 0.5
        {OscVariant::Chorus, 0.5, 4.0 / PI * std::sin(0.75 * PI), 0.0}, // width 0.85, held at 0.75
    };
    for (const Case& c : cases) {
        Oscillators o = steady(0.45);
        // The chorus increment stays zero, which freezes the width. At position 0.5 the sweep asks
        // for 0.5 + 0.35 = 0.85, but the margin min(2 * 0.45, 0.25) = 0.25 caps it at 0.75.
        o.chorus_phase = splat_u(static_cast<std::uint32_t>(c.chorus_position * TWO_POW_32));
        o.phase1 = u32x4{0, 0x30000000u, 0x90000000u, 0xf0000000u};
        for (int i = 0; i < 50; ++i) {
            const Streams s = step(o, c.variant);
            for (int lane = 0; lane < 4; ++lane) {
                const double phi = o.phase1[lane] / TWO_POW_32;
                const double expected = c.amplitude * std::cos(2.0 * PI * (phi + c.phase));
                ASSERT_NEAR(s.vco1[lane], expected, 0.005)
                    << int(c.variant) << " lane " << lane << " sample " << i;
            }
        }
    }
}

TEST(Oscillators, LowNotesAreTheNaiveWaveAwayFromItsEdges) {
    Oscillators o = steady(0.001);
    for (int i = 0; i < 1000; ++i) {
        const Streams s = o.step<OscVariant::Sawtooth>();
        const double phi = o.phase1[0] / TWO_POW_32;
        // The step residual reaches two samples to either side of the wrap, which is 2 * 0.001 =
        // 0.002 of a cycle.
        if (phi > 0.002 && phi < 0.998) {
            ASSERT_NEAR(s.vco1[0], 2.0 * phi - 1.0, 1e-6) << i;
        }
        // Both oscillators share phase and increment, and no sine is blended in this low.
        // Subtracting vco2 therefore cancels the residual, and adding the naive saw back leaves
        // just the tanh term, even at the edges.
        ASSERT_NEAR(s.shaped[0] - s.vco2[0] + (2.0 * phi - 1.0), std::tanh(8.0 * (2.0 * phi - 1.0)), 2e-3)
            << i;
    }
}

// The chorus LFO sweeps the width of the pulse's low segment between 0.15 and 0.85 of a cycle (mode I).
TEST(Oscillators, ChorusLfoSetsThePulseWidth) {
    for (auto [lfo_phase, width] : {std::pair{0.0, 0.15}, std::pair{0.25, 0.5}, std::pair{0.5, 0.85}}) {
        Oscillators o = steady(0.001);
        o.chorus_phase = splat_u(static_cast<std::uint32_t>(lfo_phase * TWO_POW_32));
        int low = 0;
        // A thousand steps of 0.001 cover one cycle, so the share of negative samples is the
        // width: about 150 of them for 0.15.
        for (int i = 0; i < 1000; ++i) low += o.step<OscVariant::Chorus>().vco1[1] < 0.0f;
        EXPECT_NEAR(low / 1000.0, width, 0.003) << lfo_phase;
    }
}

} // namespace
} // namespace gorwick_engine
