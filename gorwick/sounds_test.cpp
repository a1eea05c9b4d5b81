/*
 * Checks the random sounds at two levels. Whole sounds are generated over many seeds and tested
 * for repeatability, range and the final limits, while the helpers of Sound are called one at a
 * time on a fixed generator. Several tests count or replay generator steps, because the number and
 * order of draws are part of what a seed stands for. A deliberate change to the draw order can
 * therefore fail here although the values still look reasonable.
 */
#include "gorwick/params.h"
#include "gorwick/sounds.h"

#include <cmath>
#include <gtest/gtest.h>

namespace gorwick::flavours {
namespace {

using warpline::random::Seed;
using warpline::random::Xorshift64Star;

// Uses the parameter table's own defaults as a neutral starting sound, so a difference from it
// shows that the code under test wrote something.
Values defaults() {
    Values v{};
    for (std::size_t i = 0; i < PARAM_COUNT; ++i) v[i] = PARAMS[i].default_value();
    return v;
}

// Starts from the same seed conversion that seed_flavour uses; otherwise the flavour comparison
// would not be about the same sequence.
RandomSound sound_of(std::uint32_t seed, const Values& current, const Values& base) {
    std::uint64_t state = Seed::rng(Seed{seed});
    return random_sound(state, current, base);
}

// Number of generator steps from one state to another (small distances only).
int steps_between(std::uint64_t from, std::uint64_t to) {
    for (int n = 0; n < 1000; ++n, from = Xorshift64Star::step(from))
        if (from == to) return n;
    return -1;
}

std::size_t at(std::size_t slot, param::ModField field) {
    return param::mod(static_cast<std::uint32_t>(slot), field);
}

// Generates each sound twice from a fresh state and compares the values exactly, without a
// tolerance. The category check ties the shortcut seed_flavour to what random_sound picks.
TEST(RandomSound, SameSeedSameSoundAndTheFlavourHookAgrees) {
    const Values base = defaults();
    for (std::uint32_t seed = 0; seed < 400; ++seed) {
        const RandomSound a = sound_of(seed, base, base);
        const RandomSound b = sound_of(seed, base, base);
        ASSERT_EQ(a.values, b.values) << seed;
        ASSERT_EQ(a.name, b.name) << seed;
        EXPECT_EQ(a.category, flavour_name(seed_flavour(Seed{seed}))) << seed;
        EXPECT_EQ(a.comment, "Random " + a.category) << seed;
    }
}

TEST(RandomSound, EveryFlavourComesUp) {
    const Values base = defaults();
    std::array<int, FLAVOUR_COUNT> seen{};
    for (std::uint32_t seed = 0; seed < 200; ++seed)
        ++seen[static_cast<std::size_t>(seed_flavour(Seed{seed}))];
    for (std::size_t f = 0; f < FLAVOUR_COUNT; ++f)
        EXPECT_GT(seen[f], 0) << flavour_name(static_cast<Flavour>(f));
    EXPECT_EQ(sound_of(0, base, base).category, flavour_name(seed_flavour(Seed{0})));
}

// The safety rules and the table's ranges hold for every generated sound, whatever it replaces.
TEST(RandomSound, IsAlwaysPlayableInRangeAndKeepsTheOutputLevel) {
    const Values base = defaults();
    // Gain, trim and limit are set to chosen figures so that copying them from current can be told
    // from leaving the base values in place.
    Values current = base;
    current[param::GAIN] = 0.42f;
    current[param::TRIM] = -7.5f;
    current[param::LIMIT] = 1;
    // Lies above the high pass limit of 7.643856. It should have no effect, since this setting is
    // not taken from current.
    current[param::HIGH_PASS] = 9.5f;
    for (std::uint32_t seed = 0; seed < 3000; ++seed) {
        const RandomSound s = sound_of(seed * 7919u, current, base);
        const Values& v = s.values;
        SCOPED_TRACE(testing::Message() << "seed " << seed * 7919u << " " << s.category);
        ASSERT_EQ(v[param::GAIN], 0.42f);
        ASSERT_EQ(v[param::TRIM], -7.5f);
        ASSERT_EQ(v[param::LIMIT], 1.0f);
        ASSERT_EQ(v[param::STOP], 1.0f);
        ASSERT_LE(v[param::HIGH_PASS], 7.643856f);
        ASSERT_GE(v[param::LOW_PASS], v[param::HIGH_PASS]);
        if (v[param::SUSTAIN] < 0.5f) {
            ASSERT_GE(v[param::DECAY], 0.2f);
        }
        ASSERT_LE(v[param::CHORUS_HISS], 0.09f);
        ASSERT_LE(v[param::CHORUS_ON] + v[param::DELAY_ON] + v[param::REVERB_ON], 2.0f);
        // Holds as long as the base does not have an active Amp route in slot 0, which the final
        // pass would switch off.
        for (std::size_t k = 0; k < param::MOD_FIELDS; ++k)
            ASSERT_EQ(v[at(0, param::ModField(k))], base[at(0, param::ModField(k))]);
        for (std::size_t slot = 0; slot < param::MOD_SLOTS; ++slot)
            if (v[at(slot, param::MOD_DEST)] == 7.0f) {
                ASSERT_EQ(v[at(slot, param::MOD_ON)], 0.0f);
            }
        for (std::size_t i = 0; i < PARAM_COUNT; ++i) {
            ASSERT_TRUE(std::isfinite(v[i])) << PARAMS[i].name();
            // A value that clamp returns unchanged was already valid for its parameter.
            ASSERT_EQ(PARAMS[i].clamp(v[i]), v[i]) << PARAMS[i].name() << " = " << v[i];
        }
    }
}

// A probability of 0 forces the free branch. The list holds one octave of ratios, and multiplying
// by 1 and 2 covers the second, so 6/5 also stands for 12/5.
TEST(RandomInterval, FreeRatiosStayClearOfJustOnesAndUnison) {
    const double just[] = {16.0 / 15, 9.0 / 8, 6.0 / 5, 5.0 / 4,  4.0 / 3, 45.0 / 32, 3.0 / 2,
                           8.0 / 5,   5.0 / 3, 9.0 / 5, 15.0 / 8, 1.0,     4.0};
    for (std::uint32_t seed = 0; seed < 2000; ++seed) {
        Xorshift64Star rng{Seed::rng(Seed{seed})};
        const Interval iv = random_interval(rng, 0.0f);
        ASSERT_EQ(iv.tuning, 0.0f);
        const double ratio = 1.0 + 3.0 * iv.vco2;
        for (double j : just)
            for (double octave : {1.0, 2.0})
                ASSERT_GE(std::fabs(1200.0 * std::log2(ratio / (j * octave))), 24.999) << ratio;
    }
}

// A probability of 1 forces the tuned branch. The counters are indexed by the tuning value, so
// entry 0 stays unused, and both 1 and 2 have to turn up.
TEST(RandomInterval, TunedRatiosAreConsonantOrJust) {
    int just_or_equal[3] = {};
    for (std::uint32_t seed = 0; seed < 500; ++seed) {
        Xorshift64Star rng{Seed::rng(Seed{seed})};
        const Interval iv = random_interval(rng, 1.0f);
        ASSERT_TRUE(iv.tuning == 1.0f || iv.tuning == 2.0f);
        ++just_or_equal[static_cast<int>(iv.tuning)];
        const double ratio = 1.0 + 3.0 * iv.vco2;
        // Every listed ratio is a fraction with a denominator dividing 480.
        EXPECT_NEAR(ratio * 480.0, std::round(ratio * 480.0), 1e-3) << ratio;
        EXPECT_GT(ratio, 1.0);
        EXPECT_LE(ratio, 4.0);
    }
    EXPECT_GT(just_or_equal[1], 0);
    EXPECT_GT(just_or_equal[2], 0);
}

struct Fixture : testing::Test {
    // Declared before sound, which stores a reference to it; members are initialised in order of
    // declaration. Tests can read rng.state to see what a call on sound has drawn.
    Xorshift64Star rng{Seed::rng(Seed{1234})};
    Sound sound{defaults(), rng, 1};
};

using SoundOps = Fixture;

TEST_F(SoundOps, RouteWritesTheNextSlotAndStopsAfterTheLast) {
    // The fields are min, max, curve, dest, source, so this is source 2 to destination 5 with
    // curve 3.
    const Route r{0.1f, 0.3f, 3, 5, 2};
    sound.route(r, 0.5f);
    EXPECT_EQ(sound.next_slot, 2u);
    EXPECT_EQ(sound.values[at(1, param::MOD_ON)], 1.0f);
    EXPECT_EQ(sound.values[at(1, param::MOD_SOURCE)], 2.0f);
    EXPECT_EQ(sound.values[at(1, param::MOD_DEST)], 5.0f);
    EXPECT_EQ(sound.values[at(1, param::MOD_CURVE)], 3.0f);
    // Position 0.5 with a jitter of 0.1 leaves 0.4 to 0.6 of the range, a depth of 0.18 to 0.22.
    EXPECT_GE(sound.values[at(1, param::MOD_DEPTH)], 0.1f + 0.2f * 0.4f - 1e-6f);
    EXPECT_LE(sound.values[at(1, param::MOD_DEPTH)], 0.1f + 0.2f * 0.6f + 1e-6f);

    // One past the last slot, so the matrix counts as full.
    sound.next_slot = 8;
    const std::uint64_t before = rng.state;
    const Values kept = sound.values;
    sound.route(r, 0.5f);
    EXPECT_EQ(rng.state, before) << "a route without a free slot takes no draw";
    EXPECT_EQ(sound.values, kept);
}

TEST_F(SoundOps, RoutesAndPlayRouteStillDrawTheirChoicesWhenSlotsRunOut) {
    const Route list[] = {{0.1f, 0.2f, 0, 5, 1}, {0.1f, 0.2f, 0, 5, 2}, {0.1f, 0.2f, 0, 5, 3}};
    // Leaves just slot 7 free: the first route is stored and the second is chosen but dropped.
    sound.next_slot = 7;
    std::uint64_t before = rng.state;
    sound.routes(list, 2, 0.5f);
    // Two choices, one depth for the last slot.
    EXPECT_EQ(steps_between(before, rng.state), 3);
    EXPECT_EQ(sound.values[at(7, param::MOD_ON)], 1.0f);
    EXPECT_EQ(sound.next_slot, 8u);

    before = rng.state;
    sound.play_route(list);
    // One draw for the choice and one for the position; the depth jitter is missing because no
    // slot is left.
    EXPECT_EQ(steps_between(before, rng.state), 2);

    before = rng.state;
    sound.next_slot = 1;
    sound.routes(list, 5, 0.5f);
    // Three choices and three depths make six draws, although five routes were asked for.
    EXPECT_EQ(steps_between(before, rng.state), 6) << "count is capped at the candidates";
    EXPECT_EQ(sound.next_slot, 4u);
    float sources = 0;
    for (std::size_t s = 1; s < 4; ++s) sources += sound.values[at(s, param::MOD_SOURCE)];
    // Sources 1, 2 and 3 add up to 6.
    EXPECT_EQ(sources, 6.0f) << "each candidate is taken once";
}

TEST_F(SoundOps, PlayRouteToVibratoDepthHandsTheVibratoToThePerformanceControl) {
    const Route to_vibrato[] = {{0.3f, 0.5f, 0, 12, 4}};
    sound.play_route(to_vibrato);
    EXPECT_EQ(sound.values[param::VIBRATO], 1.0f);
    EXPECT_EQ(sound.values[param::VIBRATO_DEPTH], 0.0f);

    // With delayed vibrato already on, the route is still added but neither the depth nor the
    // plain switch may change.
    Sound delayed{defaults(), rng, 1};
    delayed.values[param::DELAY_VIBRATO] = 1;
    delayed.values[param::VIBRATO_DEPTH] = 0.2f;
    delayed.play_route(to_vibrato);
    EXPECT_EQ(delayed.values[param::VIBRATO], 0.0f);
    EXPECT_EQ(delayed.values[param::VIBRATO_DEPTH], 0.2f);
}

TEST_F(SoundOps, VoicingTouchesDetuneSpreadAndDistOnlyForStacks) {
    const Values base = defaults();
    const struct {
        std::array<float, 5> weights;
        float width;
        bool detune;
        bool dist;
    } cases[] = {
        {{1, 0, 0, 0, 0}, 0, false, false},
        {{0, 1, 0, 0, 0}, 1, true, false},
        {{0, 0, 0, 1, 0}, 3, true, true},
        // The last count with weight is the fallback.
        {{0, 0, 1, 0, 0}, 2, true, true},
    };
    for (const auto& c : cases) {
        Sound s{base, rng, 1};
        // A known value set beforehand shows whether voicing wrote DIST; smaller stacks must leave
        // it at 1.
        s.values[param::DIST] = 1;
        s.voicing(VoiceMode::Poly, c.weights, 0.5f);
        EXPECT_EQ(s.values[param::MODE], 0.0f);
        EXPECT_EQ(s.values[param::WIDTH], c.width);
        EXPECT_EQ(s.values[param::DETUNE] != base[param::DETUNE], c.detune) << c.width;
        EXPECT_EQ(s.values[param::SPREAD] != base[param::SPREAD], c.detune) << c.width;
        if (!c.dist) {
            EXPECT_EQ(s.values[param::DIST], 1.0f) << c.width;
        }
        if (c.detune) {
            // Position 0.5 gives 0.4 to 0.6 of the Poly range 4 to 20, so a detune of 10.4 to
            // 13.6.
            EXPECT_GE(s.values[param::DETUNE], 4.0f + 16.0f * 0.4f - 1e-4f);
            EXPECT_LE(s.values[param::DETUNE], 4.0f + 16.0f * 0.6f + 1e-4f);
        }
    }
    Sound solo{base, rng, 1};
    solo.voicing(VoiceMode::Solo, {}, 1.0f);
    EXPECT_EQ(solo.values[param::MODE], 1.0f);
    // With x = 1 the large stack wins over 8 voices, giving width 15; the rarer branch gives one
    // to seven voices, widths 0 to 6.
    EXPECT_TRUE(solo.values[param::WIDTH] == 15.0f || solo.values[param::WIDTH] <= 7.0f);
}

TEST_F(SoundOps, EffectsKeepTheTwoMostLikelyWithChorusFirstOnTies) {
    // With m = 1 and p = 1 every effect passes; the tie keeps chorus and delay.
    sound.effects(1, 1, 1, 1);
    EXPECT_EQ(sound.values[param::CHORUS_ON], 1.0f);
    EXPECT_EQ(sound.values[param::DELAY_ON], 1.0f);
    EXPECT_EQ(sound.values[param::REVERB_ON], 0.0f);

    Sound reverb_first{defaults(), rng, 1};
    // Sorted by chance the order is reverb, chorus, delay, so delay is the one cut if all three
    // pass. Chorus passes here because the generator starts from a fixed seed.
    reverb_first.effects(0.95f, 0.9f, 1, 1);
    EXPECT_EQ(reverb_first.values[param::REVERB_ON], 1.0f);
    EXPECT_EQ(reverb_first.values[param::CHORUS_ON], 1.0f);
    EXPECT_EQ(reverb_first.values[param::DELAY_ON], 0.0f);

    // Keys' equal chances: chorus is written before reverb, so it takes the first draws after the three
    // decisions.
    Xorshift64Star replay{Seed::rng(Seed{99})};
    // An identical copy: effects advances live, while replay is stepped by hand to predict the
    // same draws.
    Xorshift64Star live = replay;
    Sound keys{defaults(), live, 1};
    keys.effects(1, 0, 1, 1);
    // Skips the three decisions, which are drawn even for delay with its chance of 0. Chorus mode
    // then takes one bit and the rate the next draw.
    for (int i = 0; i < 3; ++i) replay.next();
    const float mode = static_cast<float>(replay.bit());
    const float u = replay.unit();
    EXPECT_EQ(keys.values[param::CHORUS_MODE], mode);
    // Written in the same form as the code under test, so that exact float equality holds.
    EXPECT_EQ(keys.values[param::CHORUS_RATE], 0.7f + (1.3f - 0.7f) * u);
    EXPECT_EQ(keys.values[param::REVERB_ON], 1.0f);
    EXPECT_EQ(keys.values[param::DELAY_ON], 0.0f);
}

// The draws are still made; it is only the values that must stay as they were.
TEST_F(SoundOps, NothingIsUsedWithoutAChance) {
    const Values before = sound.values;
    sound.effects(0, 0, 0, 1);
    EXPECT_EQ(sound.values, before);
}

TEST(RandomSoundDeathTest, ValueArraysOfAnotherLengthStop) {
    const Values base = defaults();
    const std::vector<float> short_values(PARAM_COUNT - 1, 0.0f);
    std::uint64_t state = Seed::rng(Seed{7});
    // Each case shortens one of the two arrays, so the length check is exercised for both. The
    // call runs in a child process, so state is unchanged for the second case.
    EXPECT_DEATH(random_sound(state, short_values, base), "values hold 116 entries, not 117");
    EXPECT_DEATH(random_sound(state, base, short_values), "values hold 116 entries, not 117");
}

} // namespace
} // namespace gorwick::flavours
