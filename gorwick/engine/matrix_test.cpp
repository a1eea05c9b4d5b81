/*
 * Tests the modulation matrix from parameter decoding to smoothed output, with expected values
 * worked out by hand. Most tests build slots with make_slot, feed them the fixed values of
 * some_sources and compare single destinations. The rest check which sources a destination
 * accepts, what drives the amplitude when nothing is routed to it, and how the smoothers move and
 * snap.
 */
#include "gorwick/engine/matrix.h"

#include <cmath>
#include <gtest/gtest.h>

namespace gorwick_engine {
namespace {

// Field order of one slot's parameters: on, source, dest, curve, scale by, scale curve, depth.
Slot make_slot(unsigned source, unsigned dest, double depth, unsigned curve = 0, unsigned scale_choice = 0,
               unsigned scale_curve = 0) {
    // Writing through set exercises the decoding as well. A curve is polarity * 3 + shape, and a
    // scale choice is the source id plus 1, with 0 for none.
    Slot s;
    s.set(0, 1.0f);
    s.set(1, static_cast<float>(source));
    s.set(2, static_cast<float>(dest));
    s.set(3, static_cast<float>(curve));
    s.set(4, static_cast<float>(scale_choice));
    s.set(5, static_cast<float>(scale_curve));
    s.set(6, static_cast<float>(depth));
    return s;
}

Sources some_sources() {
    Sources s{};
    s[Source::Env] = 0.8;
    s[Source::Lfo] = -0.5;
    s[Source::Velocity] = 0.6;
    s[Source::StackPos] = -0.64;
    s[Source::Gate] = 1.0;
    s[Source::Constant] = 1.0;
    return s;
}

TEST(MatrixSlot, DecodesCurveAndScaleByChoices) {
    Slot s;
    s.set(3, 8.0f); // "Abs Log"
    EXPECT_EQ(s.polarity, 2);
    EXPECT_EQ(s.shape, 2);
    s.set(3, 40.0f); // beyond the table clamps to the last curve
    EXPECT_EQ(s.polarity, 3);
    EXPECT_EQ(s.shape, 2);
    s.set(4, 0.0f);
    EXPECT_EQ(s.scale_by, Source::None);
    s.set(4, 2.0f);
    EXPECT_EQ(s.scale_by, Source::Lfo);
    s.set(1, 2.5f); // half rounds away from zero
    EXPECT_EQ(s.source, 3);
    // Rounding by adding 0.5 in single precision would give 1 here, because the sum itself rounds
    // up to 1.0.
    s.set(1, 0.49999997f); // the largest float below a half stays below it
    EXPECT_EQ(s.source, 0);
    s.set(2, -3.0f);
    EXPECT_EQ(s.dest, 0);
}

TEST(MatrixSlot, ContributionCurvesAndDepth) {
    const Sources src = some_sources();
    struct Case {
        const char* what;
        Slot slot;
        double expected;
    };
    // Curve 8 takes -0.64 to 0.64 and then to its root, 0.8. Curve 4 takes 0.6 to 2 * 0.6 - 1 =
    // 0.2 and squares it. Curve 9 takes -0.5 to (-0.5 + 1) / 2 = 0.25.
    const Case cases[] = {
        {"cubic pitch depth", make_slot(Source::Constant, Dest::Pitch, 0.5), 0.125 * 12.0},
        {"linear depth elsewhere", make_slot(Source::Constant, Dest::Balance, 0.5), 0.5},
        {"cutoff factor 4", make_slot(Source::Velocity, Dest::Cutoff, 1.0), 2.4},
        {"abs log on stack pos", make_slot(Source::StackPos, Dest::Pan, 1.0, 8), 0.8},
        {"bipolar exp", make_slot(Source::Velocity, Dest::Reso, 1.0, 4), 0.2 * 0.2},
        {"unipolar on lfo", make_slot(Source::Lfo, Dest::Reso, 1.0, 9), 0.25},
        {"scale by lfo lin", make_slot(Source::Constant, Dest::Reso, 1.0, 0, 1 + Source::Lfo), 0.25},
        {"scale by velocity exp", make_slot(Source::Constant, Dest::Reso, 1.0, 0, 1 + Source::Velocity, 1),
         0.36},
        {"log shape keeps sign", make_slot(Source::Lfo, Dest::Reso, 1.0, 2), -std::sqrt(0.5)},
    };
    for (const Case& c : cases) EXPECT_NEAR(c.slot.contribution(src), c.expected, 1e-12) << c.what;
}

TEST(MatrixScope, SharedDestinationsTakeOnlySharedSources) {
    EXPECT_TRUE(Dest::is_shared(Dest::VibratoSpeed));
    EXPECT_FALSE(Dest::is_shared(Dest::Vco1Pitch));
    EXPECT_TRUE(make_slot(Source::Lfo, Dest::RepeatRate, 1.0).in_scope());
    EXPECT_FALSE(make_slot(Source::Velocity, Dest::RepeatRate, 1.0).in_scope());
    // The source is shared but the one scaling it is not, and a single per-voice input is enough
    // to refuse the slot.
    EXPECT_FALSE(make_slot(Source::ModWheel, Dest::VibratoSpeed, 1.0, 0, 1 + Source::Env).in_scope());
    EXPECT_TRUE(make_slot(Source::Env, Dest::Pitch, 1.0, 0, 1 + Source::Velocity).in_scope());

    Matrix m;
    m.slots[0] = make_slot(Source::Velocity, Dest::VibratoSpeed, 1.0);
    m.slots[1] = make_slot(Source::ModWheel, Dest::RepeatRate, 0.5);
    Sources src = some_sources();
    src[Source::ModWheel] = 0.5;
    const DestValues shared = m.evaluate_shared(src);
    // Slot 0 is skipped because Velocity is per voice; slot 1 gives 0.5 * 0.5 = 0.25.
    EXPECT_EQ(shared[Dest::VibratoSpeed], 0.0);
    EXPECT_DOUBLE_EQ(shared[Dest::RepeatRate], 0.25);
    // Per-voice evaluation never writes shared destinations.
    EXPECT_EQ(m.evaluate(src, true)[Dest::RepeatRate], 0.0);
}

TEST(MatrixAmp, DefaultsToEnvelopeUntilRoutedAndMasksWhenSilent) {
    Matrix m;
    Sources src = some_sources();
    EXPECT_EQ(m.evaluate(src, true)[Dest::Amp], 0.8);

    m.slots[3] = make_slot(Source::Constant, Dest::Amp, 0.5);
    // The route replaces the default envelope of 0.8; adding to it would give 1.3.
    EXPECT_DOUBLE_EQ(m.evaluate(src, true)[Dest::Amp], 0.5);
    // For a silent voice Constant reads 0 on the way to Amp, so the same slot gives nothing.
    EXPECT_EQ(m.evaluate(src, false)[Dest::Amp], 0.0);

    // An LFO routed to the amplifier cannot wake a silent voice, but other destinations still see it.
    m.slots[3] = make_slot(Source::Lfo, Dest::Amp, 1.0, 9);
    m.slots[4] = make_slot(Source::Lfo, Dest::Pan, 1.0);
    const DestValues silent = m.evaluate(src, false);
    EXPECT_DOUBLE_EQ(silent[Dest::Amp], 0.5); // (0 + 1) / 2 from the masked LFO
    EXPECT_DOUBLE_EQ(silent[Dest::Pan], -0.5);

    // A zero-depth slot does not take the default away.
    m.slots[3] = make_slot(Source::Constant, Dest::Amp, 0.0);
    EXPECT_EQ(m.evaluate(src, true)[Dest::Amp], 0.8);
}

TEST(MatrixEnvelope, ShapesOnlyWithLiveSlotsOnEnvelopeDestinations) {
    Matrix m;
    EXPECT_FALSE(m.shapes_envelope());
    // A slot that is on does not count until its depth is non-zero, and switching it off removes
    // it again although the depth stays.
    m.slots[0] = make_slot(Source::Velocity, Dest::Decay, 0.0);
    EXPECT_FALSE(m.shapes_envelope());
    m.slots[0].set(6, 0.3f);
    EXPECT_TRUE(m.shapes_envelope());
    m.slots[0].set(0, 0.0f);
    EXPECT_FALSE(m.shapes_envelope());
    // This is field 2 of slot 5. The switch is written last, so a slot has to store its fields
    // even while it is off.
    m.set(7 * 5 + 2, Dest::EnvLength);
    m.set(7 * 5 + 6, -0.1f);
    m.set(7 * 5 + 0, 1.0f);
    EXPECT_TRUE(m.shapes_envelope());
}

TEST(MatrixSmoothers, PitchUsesTwoFastPolesOthersOneSlow) {
    // This makes 1500 ticks per second, where fast is about 0.401 and slow about 0.125.
    const double rate = 48000.0 / 32.0;
    Smoothers s(rate);
    EXPECT_NEAR(s.fast, 1.0 - std::exp(-1.0 / (0.0013 * rate)), 1e-15);
    EXPECT_NEAR(s.slow, 1.0 - std::exp(-1.0 / (0.005 * rate)), 1e-15);
    DestValues target{};
    target[Dest::Pitch] = 1.0;
    target[Dest::Reso] = 1.0;
    const DestValues first = s.tick(target);
    // Both pitch stages move within one tick, so from rest the pitch covers fast * fast, about
    // 0.161, while Reso covers slow.
    EXPECT_NEAR(first[Dest::Pitch], s.fast * s.fast, 1e-15);
    EXPECT_NEAR(first[Dest::Reso], s.slow, 1e-15);
    for (int i = 0; i < 200; ++i) s.tick(target);
    EXPECT_NEAR(s.out[Dest::Pitch], 1.0, 1e-9);
    EXPECT_EQ(s.snap(DestValues{})[Dest::Pitch], 0.0);
    // Had pre stayed near 1, this tick would move the pitch to about 0.40 * 0.60 = 0.24.
    EXPECT_EQ(s.tick(DestValues{})[Dest::Pitch], 0.0); // snap clears the pre-stages too
}

} // namespace
} // namespace gorwick_engine
