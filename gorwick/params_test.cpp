/*
 * Pins down the PARAMS table and the conversion functions behind its displayed units. Values go
 * out through format and come back through parse, so the tests check each direction against fixed
 * texts, then both together over the range, and then feed parse random text. The later tests fix
 * what depends on table order: ids, names, defaults, flags, kinds and label counts. Moving, adding
 * or removing an entry therefore shows up here in several places at once.
 */
#include "gorwick/params.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <string>

namespace gorwick {
namespace {

using warpline_model::ParamKind;

// Each row formats a plain value, not a normalized one. LOW_PASS at 10 gives 20 Hz doubled ten
// times, which is 20480 Hz, and GAIN at 2 gives 20·log10(2), about 6.0 dB. Stepped values are
// zero-based positions in a label list, so WIDTH 0 reads "1" and WIDTH 15 reads "16".
TEST(Params, WorkedValueTexts) {
    struct Case {
        std::uint32_t index;
        float value;
        const char* text;
    };
    const Case cases[] = {
        {param::BALANCE, 0.5f, "50 %"},
        {param::VCO2, 1, "24.00 st"},
        {param::FINE, -1, "-50.0 ct"},
        {param::HIGH_PASS, 0, "20 Hz"},
        {param::LOW_PASS, 10, "20480 Hz"},
        {param::ATTACK, 0, "0.002 s"},
        {param::DECAY, 0, "0.150 s"},
        {param::DECAY, 1, "inf s"},
        {param::VIBRATO_SPEED, 0.5f, "5.48 Hz"},
        {param::VIBRATO_DEPTH, 0.5f, "2.70 Hz"},
        {param::REPEAT_SPEED, 0.5f, "7.07 Hz"},
        {param::GLIDE_TIME, 0.5f, "0.200 s"},
        {param::GAIN, 1, "0.0 dB"},
        {param::GAIN, 0, "-inf dB"},
        {param::GAIN, 2, "6.0 dB"},
        {param::DETUNE, 12, "12.0 ct"},
        {param::CHORUS_RATE, 1, "1.00 \u00d7"},
        {param::DELAY_COLOUR, 0, "0.00"},
        {param::REVERB_DECAY, PARAMS[param::REVERB_DECAY].default_value(), "2.500 s"},
        {param::REVERB_LOW_CUT, PARAMS[param::REVERB_LOW_CUT].default_value(), "150 Hz"},
        {param::DELAY_DIVISION, 10, "1/8."},
        {param::WIDTH, 0, "1"},
        {param::WIDTH, 15, "16"},
        {param::MODE, 1, "Solo"},
        {param::MODE, 0, "Poly"},
        {param::CHORUS_MODE, 0, "I"},
        {param::CHORUS_MODE, 1, "II"},
        {param::EFFECT, 1, "On"},
        {param::SCALE, 2, "8'"},
        {param::mod(7, param::MOD_DEPTH), -1, "-100 %"},
        {param::DELAY_FEEDBACK, 0.95f, "95 %"},
        {param::TRIM, -24, "-24.0 dB"},
    };
    for (const auto& c : cases) EXPECT_EQ(PARAMS[c.index].format(c.value), c.text) << PARAMS[c.index].name();
}

// The cases cover optional units, letter case and clamping as well as the mapping. "1000 Hz" is 50
// times 20 Hz and so gives log2(50), while "5 Hz" lies below the range and lands on 0, and a
// detune of "70" lands on 50. A label is matched as text and gives its position, so the width "16"
// becomes 15 and "solo" becomes 1.
TEST(Params, TypedTextGoesThroughTheInverseMapping) {
    struct Case {
        std::uint32_t index;
        const char* text;
        float want;
    };
    const Case cases[] = {
        {param::LOW_PASS, "1000 Hz", std::log2(50.0f)},
        {param::LOW_PASS, "5 Hz", 0},
        {param::DECAY, "inf", 1},
        {param::DECAY, "INF s", 1},
        {param::GAIN, "-inf", 0},
        {param::GAIN, "-Inf dB", 0},
        {param::GAIN, "0 dB", 1},
        {param::BALANCE, "25%", 0.25f},
        {param::FINE, "-25 ct", -0.5f},
        {param::VCO2, "12 st", 1.0f / 3.0f},
        {param::DELAY_DIVISION, "1/4t", 8},
        {param::MODE, "solo", 1},
        {param::WIDTH, "16", 15},
        {param::REVERB_DECAY, "2 s", 0.5f},
        {param::REVERB_LOW_CUT, "1000", 1},
        {param::DETUNE, "70", 50},
    };
    for (const auto& c : cases) {
        const auto got = PARAMS[c.index].parse(c.text);
        // An assertion that ends the test is needed here, because the next line dereferences the
        // optional.
        ASSERT_TRUE(got.has_value()) << PARAMS[c.index].name() << " " << c.text;
        EXPECT_NEAR(*got, c.want, 1e-5f) << PARAMS[c.index].name() << " " << c.text;
    }
    // "inf" means a value only where the mapping has an infinite end to reach.
    EXPECT_EQ(PARAMS[param::GAIN].parse("inf"), std::nullopt);
    // Gain reaches infinity only downwards, at silence, and detune has finite ends on both sides,
    // so a bare "inf" is refused rather than clamped to the maximum.
    EXPECT_EQ(PARAMS[param::DETUNE].parse("inf"), std::nullopt);
}

// The value 1.0 is displayed as "inf s", so a finite time, however long, has to parse to something
// below 1.0. Otherwise a typed number would turn into an endless decay.
TEST(Params, DecayIsInfiniteOnlyAtItsEnd) {
    const auto& decay = PARAMS[param::DECAY];
    EXPECT_EQ(decay.default_value(), 1.0f);
    for (float s : {0.15f, 10.0f, 1e6f, 1e30f, 3.4e38f}) {
        // std::to_string writes floats in fixed notation, so 1e30f reaches parse as a long run of
        // digits without an exponent.
        const auto got = decay.parse(std::to_string(s));
        ASSERT_TRUE(got.has_value()) << s;
        EXPECT_LT(*got, 1.0f) << s;
    }
}

TEST(Params, AttackBelowItsRangeStaysAtTheShortestTime) {
    // A position below 0 gives the same 0.002 s as position 0, so the curve is not extended
    // downwards past its start.
    EXPECT_EQ(attack_seconds(-0.5f), 0.002f);
}

// Formatting rounds, so a continuous value may shift slightly on its way through text, but
// formatting it again must give the same text. Otherwise confirming an unchanged text field would
// alter what it shows. Discrete parameters have no such slack and must return exactly the value
// they started from.
TEST(Params, TextReadsBackToAValueWithTheSameText) {
    for (const auto& p : PARAMS) {
        // The 21 positions run from 0 to 1 in steps of 0.05 and include both ends, which brings in
        // special texts such as "inf s" and "-inf dB".
        for (int step = 0; step <= 20; ++step) {
            const float v = p.denormalize(float(step) / 20.0f);
            const std::string text = p.format(v);
            const auto back = p.parse(text);
            ASSERT_TRUE(back.has_value()) << p.name() << " " << text;
            EXPECT_EQ(p.format(*back), text) << p.name() << " " << v;
            if (p.is_discrete()) {
                EXPECT_EQ(*back, v) << p.name();
            }
        }
    }
}

TEST(Params, AnyTypedTextGivesNothingOrAValueInsideTheRange) {
    // The fixed seed makes each run try the same texts, so a failure can be reproduced.
    std::mt19937 rng(7);
    // The characters are those of numbers, exponents, "inf" and units, plus white space and two
    // bytes outside ASCII, so that many texts come close to being valid. Drawing modulo sizeof
    // minus one keeps the terminating null out.
    const char alphabet[] = "0123456789.+-eEinfINFdBHz% \t\xff\x80";
    for (const auto& p : PARAMS) {
        for (int round = 0; round < 300; ++round) {
            // Lengths run from 0 to 11, so empty text is tried too.
            std::string text(rng() % 12, ' ');
            for (char& c : text) c = alphabet[rng() % (sizeof alphabet - 1)];
            // A refusal is always acceptable here; only an accepted value has to be finite and
            // within the range.
            if (const auto v = p.parse(text)) {
                EXPECT_TRUE(std::isfinite(*v)) << p.name() << " " << text;
                EXPECT_GE(*v, p.min()) << p.name() << " " << text;
                EXPECT_LE(*v, p.max()) << p.name() << " " << text;
            }
        }
        EXPECT_EQ(p.parse(std::string(4096, '9') + " x"), std::nullopt)
            << "overflows to infinity: " << p.name();
    }
}

// For each pair, from(to(x)) must return x at eleven evenly spaced points. Two ranges stop short
// of an infinite end, where the round trip has no finite number to pass through: decay ends at
// 0.99 because position 1 is infinite, and gain starts at 0.01 because 0 is minus infinity in dB.
TEST(Params, DisplayPairsAreInversesInsideTheRange) {
    struct Pair {
        float (*to)(float);
        float (*from)(float);
        float lo, hi;
    };
    const Pair pairs[] = {
        {percent, from_percent, 0, 1},
        {coarse_semitones, coarse_position, 0, 1},
        {fine_cents, fine_position, -1, 1},
        {cutoff_hz, cutoff_marks, 0, 10},
        {attack_seconds, attack_position, 0, 1},
        {decay_seconds, decay_position, 0, 0.99f},
        {vibrato_hz, vibrato_position, 0, 1},
        {vibrato_depth_hz, vibrato_depth_position, 0, 1},
        {repeat_hz, repeat_position, 0, 1},
        {glide_seconds, glide_position, 0, 1},
        {gain_db, gain_linear, 0.01f, 2},
        {reverb_decay_seconds, reverb_decay_position, 0, 1},
        {reverb_low_cut_hz, reverb_low_cut_position, 0, 1},
    };
    for (const auto& p : pairs)
        for (int i = 0; i <= 10; ++i) {
            const float x = p.lo + (p.hi - p.lo) * float(i) / 10.0f;
            // The tolerance is absolute up to a magnitude of 1 and relative above it, so the
            // cutoff at 10 marks may be off by 2e-4.
            EXPECT_NEAR(p.from(p.to(x)), x, 2e-5f * std::max(1.0f, std::fabs(x))) << x;
        }
}

// The decay passes through 0.2 s, 2 s and 10 s at positions 0, 0.5 and 1. The position for 2.5 s
// agrees with an exponential upper half: 0.5 + 0.5·ln(1.25)/ln(5) = 0.5693234. The low cut agrees
// with one exponential from 20 Hz to 1000 Hz: ln(7.5)/ln(50) = 0.5150540 for 150 Hz. Inputs beyond
// the ends, such as 50 s or 1 Hz, stay at the nearest end.
TEST(Params, ReverbMappingsMatchTheirNamedPoints) {
    EXPECT_NEAR(reverb_decay_seconds(0.5f), 2.0f, 1e-5f);
    EXPECT_NEAR(reverb_decay_seconds(0), 0.2f, 1e-6f);
    EXPECT_NEAR(reverb_decay_seconds(1), 10.0f, 1e-4f);
    EXPECT_NEAR(reverb_decay_position(2.5f), 0.5693234f, 1e-6f);
    EXPECT_EQ(reverb_decay_position(50.0f), reverb_decay_position(10.0f));
    EXPECT_NEAR(reverb_low_cut_hz(0), 20.0f, 1e-5f);
    EXPECT_NEAR(reverb_low_cut_hz(1), 1000.0f, 1e-2f);
    EXPECT_NEAR(reverb_low_cut_position(150), 0.5150540f, 1e-6f);
    EXPECT_EQ(reverb_low_cut_position(1), 0.0f);
    EXPECT_NEAR(audio_taper(0.5f), 0.1f, 1e-6f);
    EXPECT_EQ(audio_taper(-1), 0.0f);
}

TEST(Params, IdentityNamesAndOrder) {
    // The checks below index up to 116, so a wrong size has to stop the test here.
    ASSERT_EQ(PARAMS.size(), 117u);
    std::set<std::string_view> names;
    for (std::uint32_t i = 0; i < PARAMS.size(); ++i) {
        // Ids start at 1 while indices start at 0, so inserting an entry in the middle would
        // change the id of every entry after it.
        EXPECT_EQ(PARAMS[i].id(), i + 1);
        names.insert(PARAMS[i].name());
    }
    // The set drops duplicates, so a full count proves that the names are unique.
    EXPECT_EQ(names.size(), 117u);
    const std::pair<std::uint32_t, const char*> named[] = {
        {0, "Scale"},          {35, "Dist"},
        {36, "Mod 1 On"},      {42, "Mod 1 Depth"},
        {85, "Mod 8 On"},      {91, "Mod 8 Depth"},
        {92, "Trim"},          {104, "Delay Division"},
        {110, "Reverb Decay"}, {114, "Reverb Low Cut"},
        {115, "Delay Colour"}, {116, "Fix"},
    };
    for (auto [index, name] : named) EXPECT_EQ(PARAMS[index].name(), name);
    for (std::uint32_t s = 0; s < param::MOD_SLOTS; ++s) {
        const std::string prefix = "Mod " + std::to_string(s + 1) + " ";
        EXPECT_EQ(PARAMS[param::mod(s, param::MOD_SCALE_CURVE)].name(), prefix + "Scale Curve");
        // A slot takes seven consecutive entries with the depth last. Slot 0 covers 36 to 42 and
        // slot 7 ends at 42 + 49 = 91, directly before "Trim" at 92.
        EXPECT_EQ(param::mod(s, param::MOD_DEPTH), 42 + 7 * s);
    }
}

TEST(Params, OnlySlotOneIsActiveByDefault) {
    EXPECT_EQ(PARAMS[param::mod(0, param::MOD_ON)].default_value(), 1.0f);
    EXPECT_EQ(PARAMS[param::mod(0, param::MOD_SOURCE)].format(PARAMS[37].default_value()), "Spread");
    EXPECT_EQ(PARAMS[param::mod(0, param::MOD_DEST)].format(PARAMS[38].default_value()), "Pan");
    EXPECT_EQ(PARAMS[param::mod(0, param::MOD_DEPTH)].default_value(), 1.0f);
    // Every field of the other slots must default to zero, the on switch included.
    for (std::uint32_t s = 1; s < param::MOD_SLOTS; ++s)
        for (std::uint32_t f = 0; f < param::MOD_FIELDS; ++f)
            EXPECT_EQ(PARAMS[param::mod(s, param::ModField(f))].default_value(), 0.0f) << s << " " << f;
    // This list has 17 labels, one more than the source list, and 16 is its last position.
    EXPECT_EQ(PARAMS[param::mod(3, param::MOD_SCALE_BY)].format(16), "Constant");
    EXPECT_EQ(PARAMS[param::mod(3, param::MOD_SCALE_BY)].format(1), "Env");
}

// The expected sets are built from the slot layout and compared whole, so a flag set on an
// unexpected entry fails as surely as a missing one. Six hidden fields in each of eight slots plus
// FIX make 49.
TEST(Params, HiddenAndBipolarEntries) {
    std::set<std::uint32_t> hidden, bipolar;
    for (std::uint32_t i = 0; i < PARAMS.size(); ++i) {
        if (!PARAMS[i].automatable()) hidden.insert(i);
        if (PARAMS[i].is_bipolar()) bipolar.insert(i);
    }
    std::set<std::uint32_t> want_hidden{param::FIX}, want_bipolar{param::FINE};
    for (std::uint32_t s = 0; s < param::MOD_SLOTS; ++s) {
        // The loop stops before MOD_DEPTH, the one field of a slot that stays automatable.
        for (std::uint32_t f = 0; f < param::MOD_DEPTH; ++f)
            want_hidden.insert(param::mod(s, param::ModField(f)));
        want_bipolar.insert(param::mod(s, param::MOD_DEPTH));
    }
    EXPECT_EQ(hidden.size(), 49u);
    EXPECT_EQ(hidden, want_hidden);
    EXPECT_EQ(bipolar, want_bipolar);
    // Taking negative values does not make a parameter bipolar: trim goes down to -24 dB and is
    // still not flagged.
    EXPECT_EQ(PARAMS[param::TRIM].is_bipolar(), false);
    EXPECT_EQ(PARAMS[param::DELAY_COLOUR].is_bipolar(), false);
}

// A stepped parameter runs from 0 to its label count minus one, so 16 widths give a maximum of 15.
// Two-way choices such as MODE and CHORUS_MODE are toggles, even though they display words instead
// of on and off.
TEST(Params, KindsAndLabelCounts) {
    const std::pair<std::uint32_t, std::size_t> stepped[] = {
        {param::SCALE, 5},
        {param::WAVE, 5},
        {param::SELECT, 6},
        {param::TUNING, 3},
        {param::WIDTH, 16},
        {param::DIST, 3},
        {param::DELAY_DIVISION, 18},
        {param::mod(2, param::MOD_SOURCE), 16},
        {param::mod(2, param::MOD_DEST), 17},
        {param::mod(2, param::MOD_CURVE), 12},
        {param::mod(2, param::MOD_SCALE_BY), 17},
        {param::mod(2, param::MOD_SCALE_CURVE), 12},
    };
    for (auto [index, count] : stepped) {
        EXPECT_EQ(PARAMS[index].kind().tag, ParamKind::Tag::stepped) << PARAMS[index].name();
        EXPECT_EQ(PARAMS[index].labels().size(), count) << PARAMS[index].name();
        EXPECT_EQ(PARAMS[index].max(), float(count - 1)) << PARAMS[index].name();
    }
    for (std::uint32_t i : {param::EFFECT, param::STOP, param::SUSTAIN, param::MODE, param::CHORUS_MODE,
                            param::LIMIT, param::FIX})
        EXPECT_EQ(PARAMS[i].kind().tag, ParamKind::Tag::toggle) << PARAMS[i].name();
}

} // namespace
} // namespace gorwick
