/*
 * Checks the control-rate modulators and the voice against values worked out from their formulas,
 * at 6000 control ticks per second. Envelope, vibrato, repeat clock and glide are stepped
 * directly, with their state set by hand where a case needs a certain starting point. The voice
 * tests play the caller: they set the key flags, tick the clock ahead of the voice in the repeat
 * cases, and pass apply its modulator and matrix values. The sleep test flips the silent flags
 * itself and reads which banks and slots settle_sleep reports.
 */
#include "gorwick/engine/bank.h"
#include "gorwick/engine/filters.h"
#include "gorwick/engine/voice.h"

#include <cmath>
#include <gtest/gtest.h>

namespace gorwick_engine {
namespace {

constexpr double RATE = 192000.0;
// 192000 / 32 = 6000, so 2 ms is 12 ticks and one second is 6000.
constexpr double CONTROL_RATE = RATE / 32.0;

// An envelope at level 0 in Release with the default attack constant; the tick length is all it
// needs before use.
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
    // An attack of 1 with long times takes 66000 ticks, within the loop's limit of 100000. The
    // negative attack must clamp to 0 and give the same 2 ms.
    const Case cases[] = {
        {0.0, false, 0.002}, {1.0, false, 1.0}, {0.0, true, 0.022}, {1.0, true, 11.0}, {-0.5, false, 0.002}};
    for (const Case& c : cases) {
        RcEnvelope e = envelope();
        const EnvelopeParams p{c.attack, 1.0, false, c.long_times};
        // The triggering call already moves the level, so the count starts at 1.
        e.tick(true, true, p);
        int ticks = 1;
        while (e.stage == RcEnvelope::Attack && ticks < 100000) {
            e.tick(true, false, p);
            ++ticks;
        }
        EXPECT_EQ(e.level, 1.0);
        // The stage changes on a whole tick, so the measured time may miss the exact crossing by
        // about a tick.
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
        // Starts at full level in Decay. In the cases with a closed gate the first tick switches
        // to Release, so all 100 ticks fall with the release time constant.
        e.stage = RcEnvelope::Decay;
        for (int i = 0; i < 100; ++i) e.tick(c.gate, false, p);
        // 100 ticks are 1/60 s. With tau 0.15 the level should be exp(-0.0167 / 0.15), about
        // 0.895.
        const double expected = c.tau == 0.0 ? 1.0 : std::exp(-100 * dt / c.tau);
        EXPECT_NEAR(e.level, expected, 1e-12) << c.what;
    }
}

TEST(VibratoLfo, TriangleRisesThroughZeroAtTheSpeedsRange) {
    VibratoLfo lfo{CONTROL_RATE};
    lfo.tick(0.0);
    // The output is taken before the phase moves, so the first tick gives the value at phase 0
    // while the phase already stands one step of 2 Hz further on.
    EXPECT_EQ(lfo.output, 0.0);
    EXPECT_NEAR(lfo.phase, 2.0 / CONTROL_RATE, 1e-15);
    lfo.phase = 0.25;
    lfo.tick(1.0);
    EXPECT_DOUBLE_EQ(lfo.output, 1.0);
    // The speed constant is a rounded ln 7.5, hence 15 Hz within a tolerance.
    EXPECT_NEAR(lfo.phase, 0.25 + 15.0 / CONTROL_RATE, 1e-6);
    lfo.phase = 0.75;
    lfo.tick(0.0);
    EXPECT_DOUBLE_EQ(lfo.output, -1.0);
}

TEST(SharedRepeat, FirstTriggerAfterSilenceRestartsAtPhaseZero) {
    SharedRepeat clock{CONTROL_RATE};
    // Nothing was gated before, so the trigger must throw this phase away instead of advancing it.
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
    // The clock is already one step in, so these 6000 steps of 1/3000 cycle end just past two full
    // cycles and rounding cannot drop the second wrap.
    for (int i = 0; i < CONTROL_RATE; ++i) {
        clock.tick(false, true, 0.0, 0.0, 0.0);
        wraps += clock.fired;
        high_ticks += clock.high;
    }
    EXPECT_EQ(wraps, 2);
    EXPECT_NEAR(high_ticks, CONTROL_RATE / 2, 2);

    // The synced rate wins, and no rate advances more than a quarter cycle per tick.
    SharedRepeat fast{100.0};
    // 60 Hz at 100 ticks per second would be 0.6 of a cycle.
    fast.tick(false, false, 0.0, 0.0, 60.0);
    EXPECT_EQ(fast.phase, 0.25);
}

TEST(RepeatClock, RatesAndDivisions) {
    EXPECT_DOUBLE_EQ(repeat_clock::free_rate_hz(0.0, 0.0), 2.0);
    EXPECT_DOUBLE_EQ(repeat_clock::free_rate_hz(1.0, 0.0), 25.0);
    // The position clamps to 1, which gives 25 Hz, and the octave then doubles it.
    EXPECT_DOUBLE_EQ(repeat_clock::free_rate_hz(2.0, 1.0), 50.0);
    EXPECT_EQ(RateDivision::for_position(0.0).name, "4/1");
    EXPECT_EQ(RateDivision::for_position(0.45).name, "1/4");
    EXPECT_EQ(RateDivision::for_position(1.0).name, "1/32T");
    EXPECT_DOUBLE_EQ(repeat_clock::synced_hz(0.45, 120.0), 2.0);
    // One beat per minute over 16 beats is about 0.001 Hz and is raised to the lower limit. The
    // next case comes to 400 / 60 * 12 = 80 Hz and is cut to the upper one.
    EXPECT_DOUBLE_EQ(repeat_clock::synced_hz(0.0, 1.0), 0.05);
    EXPECT_DOUBLE_EQ(repeat_clock::synced_hz(1.0, 400.0), 60.0);
}

TEST(AudioTaper, EndsAndMidpoint) {
    EXPECT_NEAR(audio_taper::of(0.0), 0.0, 1e-9);
    EXPECT_NEAR(audio_taper::of(1.0), 1.0, 1e-9);
    // The square root of 81 is 9, so the midpoint is 8 / 80 = 0.1.
    EXPECT_NEAR(audio_taper::of(0.5), (9.0 - 1.0) / 80.0, 1e-9);
    EXPECT_NEAR(audio_taper::of(7.0), 1.0, 1e-9);
}

TEST(PortamentoGlide, JumpsFirstThenGlidesExponentially) {
    PortamentoGlide g;
    g.rate = CONTROL_RATE;
    g.tick(1.0, true, 100.0);
    EXPECT_EQ(g.output, 100.0);
    g.tick(1.0, true, 200.0);
    // Glide time 1 means a time constant of 2 s, or 12000 ticks, so the first step covers only
    // about 0.008 of the 100 Hz.
    const double ticks = 2.0 * CONTROL_RATE;
    EXPECT_NEAR(g.output, 100.0 + 100.0 * (1.0 - std::exp(-1.0 / ticks)), 1e-9);
    g.set_time_scale(0.15);
    // A new scale must drop the cached coefficient even though the glide time stays the same.
    EXPECT_TRUE(std::isnan(g.cached_time));
    g.tick(1.0, false, 300.0);
    EXPECT_EQ(g.output, 300.0);
    g.tick(0.0, true, 300.0000001);
    EXPECT_EQ(g.output, 300.0000001); // within 1e-6 snaps
}

// A repeat clock running at 2 Hz at the control rate: it wraps every CONTROL_RATE / 2 ticks.
struct RepeatRig {
    GorwickVoice voice{true, RATE};
    SharedRepeat clock{CONTROL_RATE};
    VoicePanel panel;

    RepeatRig() {
        panel.repeat = true;
        panel.repeat_speed = 0.0;
        // Decay 1 holds the level between attacks.
        panel.decay = 1.0;
    }
    void tick() {
        // The clock reads the trigger flag that voice.tick clears, so it has to go first.
        clock.tick(voice.triggered, voice.gate_in, panel.repeat_speed, 0.0, 0.0);
        voice.tick(clock, panel, nullptr, 2.0);
    }
};

TEST(GorwickVoiceRepeat, GateOpensForTheFirstHalfOfEachCycleAndRetriggers) {
    RepeatRig rig;
    rig.voice.gate_in = true;
    rig.voice.triggered = true;
    const int period = static_cast<int>(CONTROL_RATE / 2);
    int attacks = 0, open = 0;
    for (int i = 0; i < 3 * period; ++i) {
        // Taken before the tick. The fresh voice stands in Release, so its first attack counts as
        // well.
        const bool was_decaying = rig.voice.envelope.stage != RcEnvelope::Attack;
        rig.tick();
        if (rig.clock.fired) {
            EXPECT_EQ(rig.voice.envelope.stage, RcEnvelope::Attack) << i;
            attacks += was_decaying;
        }
        open += rig.voice.env_gate;
    }
    EXPECT_EQ(attacks, 3); // the first note and two wraps
    // The gate is open for 1500 of the 3000 ticks in each of the three cycles.
    EXPECT_NEAR(open, 3 * period / 2, 3);

    // Released: the repeat clock no longer opens the envelope gate.
    rig.voice.gate_in = false;
    for (int i = 0; i < period; ++i) {
        rig.tick();
        EXPECT_FALSE(rig.voice.env_gate);
    }
}

TEST(GorwickVoiceRepeat, KeyPressedInTheLowHalfHoldsTheGateUntilTheNextWrap) {
    RepeatRig rig;
    // Another voice keeps the clock running; it is in its second (low) half.
    rig.clock.was_gated = true;
    rig.clock.phase = 0.6;
    rig.voice.gate_in = true;
    rig.voice.triggered = true;
    int ticks_open = 0;
    while (true) {
        // The clock is not told of the trigger, so it runs on from 0.6 and the voice alone has to
        // open its gate.
        rig.clock.tick(false, true, 0.0, 0.0, 0.0);
        rig.voice.tick(rig.clock, rig.panel, nullptr, 2.0);
        if (rig.clock.fired) break;
        EXPECT_TRUE(rig.voice.env_gate);
        ++ticks_open;
    }
    // From 0.6 to the wrap is 0.4 of a cycle, 0.2 s at 2 Hz or 1200 ticks.
    EXPECT_NEAR(ticks_open, 0.4 * CONTROL_RATE / 2, 2);
    EXPECT_TRUE(rig.voice.env_gate); // the wrap opens the high half
    EXPECT_FALSE(rig.voice.repeat_latch);
}

TEST(GorwickVoiceApply, VibratoSwingDelayRampAndSilence) {
    PathBank bank(RATE);
    VoicePanel panel;
    panel.vibrato_depth = 1.0;
    DestValues mods{};
    SharedRepeat clock{CONTROL_RATE};

    struct Case {
        bool vibrato;
        bool delay_vibrato;
        double held_seconds;
        double swing_hz;
    };
    // The delay ramp fills in 0.6 s, so a key held for 0.3 s reaches half the swing, 13.5 Hz. The
    // plain vibrato switch gives the full 27 Hz from the first tick.
    for (const Case c : {Case{true, false, 0.0, 27.0}, Case{false, true, 0.3, 13.5},
                         Case{false, true, 0.6, 27.0}, Case{false, false, 1.0, 0.0}}) {
        GorwickVoice v(true, RATE);
        panel.vibrato = c.vibrato;
        panel.delay_vibrato = c.delay_vibrato;
        v.gate_in = true;
        v.triggered = true;
        v.tick(clock, panel, nullptr, 2.0); // key 60
        for (int i = 1; i < static_cast<int>(c.held_seconds * CONTROL_RATE); ++i)
            v.tick(clock, panel, nullptr, 2.0);
        mods[Dest::Amp] = 1.0;
        // An oscillator value of 1 is the peak of the triangle, so vibrato_hz shows the whole
        // swing.
        v.apply(1.0, mods, true, panel, bank, 0);
        EXPECT_NEAR(v.vibrato_hz, c.swing_hz, 0.05) << c.vibrato << c.delay_vibrato << c.held_seconds;
        // Base pitch 2 is two octaves above key 36, four times its frequency; the swing is added
        // in Hz before the logarithm.
        EXPECT_NEAR(v.pitch_octaves, std::log2((4 * KEY36_HZ + c.swing_hz) / KEY36_HZ), 1e-3);
        EXPECT_FALSE(v.silent);
    }

    GorwickVoice v(true, RATE);
    v.gate_in = true;
    // A fresh voice that may sleep starts out silent, so one loud tick has to clear the flag
    // first.
    mods[Dest::Amp] = 0.5;
    v.apply(0.0, mods, false, panel, bank, 0);
    // Exactly 0.01 is not above the threshold, so it counts as quiet.
    mods[Dest::Amp] = 0.01;
    for (int i = 0; i < 3; ++i) {
        v.apply(0.0, mods, false, panel, bank, 0);
        EXPECT_FALSE(v.silent) << i;
    }
    v.apply(0.0, mods, false, panel, bank, 0);
    EXPECT_TRUE(v.silent);
    mods[Dest::Amp] = 0.02;
    // One tick above the threshold wakes the voice at once, with no count.
    v.apply(0.0, mods, false, panel, bank, 0);
    EXPECT_FALSE(v.silent);
}

TEST(GorwickVoiceApply, ChokeFadeRunsFiveMillisecondsFromTheLatchedAmplitude) {
    PathBank bank(RATE);
    VoicePanel panel;
    DestValues mods{};
    mods[Dest::Amp] = 0.8;
    GorwickVoice v(true, RATE);
    v.gate_in = true;
    v.envelope.level = 0.8;
    v.apply(0.0, mods, true, panel, bank, 0);
    v.start_choke_fade();
    v.start_choke_fade(); // a second choke keeps the first latch
    // The fade must go on without the key and ignore the amplitude still in mods.
    v.gate_in = false;
    // 5 ms are 30 ticks, each taking off 1/30 of the latched 0.8; after 15 ticks the amplitude is
    // 0.4. The last tick is checked after the loop.
    const int ticks = static_cast<int>(std::ceil(0.005 * CONTROL_RATE));
    for (int i = 1; i < ticks; ++i) {
        v.apply(0.0, mods, false, panel, bank, 0);
        EXPECT_NEAR(v.amp, 0.8 * (1.0 - i / (0.005 * CONTROL_RATE)), 1e-9);
    }
    v.apply(0.0, mods, false, panel, bank, 0);
    EXPECT_EQ(v.amp, 0.0);
    EXPECT_FALSE(v.fading);
    EXPECT_EQ(v.envelope.level, 0.0);
}

TEST(BankSleep, WokenVoicesTakeTheChorusPhaseOfOneAlreadySounding) {
    std::array<GorwickVoice, VOICE_SLOTS> voices;
    voices.fill(GorwickVoice(true, RATE));
    SleepOutcome first = settle_sleep(voices);
    for (bool asleep : first.bank_asleep) EXPECT_TRUE(asleep);
    EXPECT_EQ(first.reference, -1);

    voices[2].silent = false; // bank 0 wakes alone: its own first woken voice is the reference
    first = settle_sleep(voices);
    EXPECT_FALSE(first.bank_asleep[0]);
    // Slot 2 is the one that sounds, but its whole bank wakes and the lowest slot is picked. Slot
    // 0 then drops out of the mask, leaving slots 1 to 3.
    EXPECT_EQ(first.reference, 0);
    EXPECT_EQ(first.woken, 0b1110u);

    voices[13].silent = false; // bank 3 wakes while bank 0 keeps sounding
    const SleepOutcome second = settle_sleep(voices);
    EXPECT_EQ(second.reference, 0);
    // The reference lies outside the waking bank, so all four of its slots, 12 to 15, stay in the
    // mask.
    EXPECT_EQ(second.woken, 0xFu << 12);
    EXPECT_TRUE(voices[12].woke);
    EXPECT_FALSE(voices[0].woke);

    for (GorwickVoice& v : voices) v.silent = true;
    const SleepOutcome third = settle_sleep(voices);
    for (bool asleep : third.bank_asleep) EXPECT_TRUE(asleep);
    EXPECT_EQ(third.woken, 0u);
}

} // namespace
} // namespace gorwick_engine
