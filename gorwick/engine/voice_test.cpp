#include "gorwick/engine/voice.h"

#include <cmath>
#include <gtest/gtest.h>

namespace gorwick_engine {
namespace {

constexpr double RATE = 192000.0;
constexpr double CONTROL_RATE = RATE / 32.0;

RcEnvelope envelope() {
    RcEnvelope e;
    e.tick_length = 1.0 / CONTROL_RATE;
    return e;
}

TEST(RcEnvelope, AttackReachesFullLevelAfterItsTime) {
    struct Case {
        double attack;
        bool long_times;
        double seconds;
    };
    const Case cases[] = {
        {0.0, false, 0.002}, {1.0, false, 1.0}, {0.0, true, 0.022}, {1.0, true, 11.0}, {-0.5, false, 0.002}};
    for (const Case& c : cases) {
        RcEnvelope e = envelope();
        const EnvelopeParams p{c.attack, 1.0, false, c.long_times};
        e.tick(true, true, p);
        int ticks = 1;
        while (e.stage == RcEnvelope::Attack && ticks < 100000) {
            e.tick(true, false, p);
            ++ticks;
        }
        EXPECT_EQ(e.level, 1.0);
        EXPECT_NEAR(ticks / CONTROL_RATE, c.seconds, 1.5 / CONTROL_RATE) << c.attack << " " << c.long_times;
    }
}

TEST(RcEnvelope, DecayAndReleaseTimeConstants) {
    const double dt = 1.0 / CONTROL_RATE;
    struct Case {
        const char* what;
        double decay;
        bool gate;
        bool sustain;
        bool long_times;
        double tau; // 0 = holds
    };
    const Case cases[] = {
        {"decay 1 holds", 1.0, true, false, false, 0.0},
        {"decay 0", 0.0, true, false, false, 0.15},
        {"decay 0.5 long", 0.5, true, false, true, 0.15 / 0.125 * 11.0},
        {"release short ignores long", 1.0, false, false, true, 0.01},
        {"release sustain", 1.0, false, true, false, 0.3},
        {"release sustain long", 1.0, false, true, true, 3.3},
    };
    for (const Case& c : cases) {
        RcEnvelope e = envelope();
        const EnvelopeParams p{0.0, c.decay, c.sustain, c.long_times};
        e.level = 1.0;
        e.stage = RcEnvelope::Decay;
        for (int i = 0; i < 100; ++i) e.tick(c.gate, false, p);
        const double expected = c.tau == 0.0 ? 1.0 : std::exp(-100 * dt / c.tau);
        EXPECT_NEAR(e.level, expected, 1e-12) << c.what;
    }
}

TEST(VibratoLfo, TriangleRisesThroughZeroAtTheSpeedsRange) {
    VibratoLfo lfo{CONTROL_RATE};
    lfo.tick(0.0);
    EXPECT_EQ(lfo.output, 0.0);
    EXPECT_NEAR(lfo.phase, 2.0 / CONTROL_RATE, 1e-15);
    lfo.phase = 0.25;
    lfo.tick(1.0);
    EXPECT_DOUBLE_EQ(lfo.output, 1.0);
    EXPECT_NEAR(lfo.phase, 0.25 + 15.0 / CONTROL_RATE, 1e-6);
    lfo.phase = 0.75;
    lfo.tick(0.0);
    EXPECT_DOUBLE_EQ(lfo.output, -1.0);
}

TEST(SharedRepeat, FirstTriggerAfterSilenceRestartsAtPhaseZero) {
    SharedRepeat clock{CONTROL_RATE};
    clock.phase = 0.7;
    clock.tick(true, true, 0.0, 0.0, 0.0);
    EXPECT_TRUE(clock.fired);
    EXPECT_TRUE(clock.high);
    EXPECT_EQ(clock.phase, 0.0);
    // While something stays gated, a new trigger does not restart the cycle.
    clock.tick(true, true, 0.0, 0.0, 0.0);
    EXPECT_FALSE(clock.fired);
    EXPECT_NEAR(clock.phase, 2.0 / CONTROL_RATE, 1e-15);

    // 2 Hz free-running: one wrap every CONTROL_RATE / 2 ticks, high for the first half.
    int wraps = 0, high_ticks = 0;
    for (int i = 0; i < CONTROL_RATE; ++i) {
        clock.tick(false, true, 0.0, 0.0, 0.0);
        wraps += clock.fired;
        high_ticks += clock.high;
    }
    EXPECT_EQ(wraps, 2);
    EXPECT_NEAR(high_ticks, CONTROL_RATE / 2, 2);

    // The synced rate wins, and no rate advances more than a quarter cycle per tick.
    SharedRepeat fast{100.0};
    fast.tick(false, false, 0.0, 0.0, 60.0);
    EXPECT_EQ(fast.phase, 0.25);
}

TEST(RepeatClock, RatesAndDivisions) {
    EXPECT_DOUBLE_EQ(repeat_clock::free_rate_hz(0.0, 0.0), 2.0);
    EXPECT_DOUBLE_EQ(repeat_clock::free_rate_hz(1.0, 0.0), 25.0);
    EXPECT_DOUBLE_EQ(repeat_clock::free_rate_hz(2.0, 1.0), 50.0);
    EXPECT_EQ(RateDivision::for_position(0.0).name, "4/1");
    EXPECT_EQ(RateDivision::for_position(0.45).name, "1/4");
    EXPECT_EQ(RateDivision::for_position(1.0).name, "1/32T");
    EXPECT_DOUBLE_EQ(repeat_clock::synced_hz(0.45, 120.0), 2.0);
    EXPECT_DOUBLE_EQ(repeat_clock::synced_hz(0.0, 1.0), 0.05);
    EXPECT_DOUBLE_EQ(repeat_clock::synced_hz(1.0, 400.0), 60.0);
}

TEST(AudioTaper, EndsAndMidpoint) {
    EXPECT_NEAR(audio_taper::of(0.0), 0.0, 1e-9);
    EXPECT_NEAR(audio_taper::of(1.0), 1.0, 1e-9);
    EXPECT_NEAR(audio_taper::of(0.5), (9.0 - 1.0) / 80.0, 1e-9);
    EXPECT_NEAR(audio_taper::of(7.0), 1.0, 1e-9);
}

TEST(PortamentoGlide, JumpsFirstThenGlidesExponentially) {
    PortamentoGlide g;
    g.rate = CONTROL_RATE;
    g.tick(1.0, true, 100.0);
    EXPECT_EQ(g.output, 100.0);
    g.tick(1.0, true, 200.0);
    const double ticks = 2.0 * CONTROL_RATE;
    EXPECT_NEAR(g.output, 100.0 + 100.0 * (1.0 - std::exp(-1.0 / ticks)), 1e-9);
    g.set_time_scale(0.15);
    EXPECT_TRUE(std::isnan(g.cached_time));
    g.tick(1.0, false, 300.0);
    EXPECT_EQ(g.output, 300.0);
    g.tick(0.0, true, 300.0000001);
    EXPECT_EQ(g.output, 300.0000001); // within 1e-6 snaps
}

} // namespace
} // namespace gorwick_engine
