/*
 * Checks how a ParamSpec turns a plain float into shown text and back, how it clamps and rounds,
 * and how it maps a value to a travel between 0 and 1 and back. The shared specs are constants, so
 * a test that needs another range, unit or display derives a changed copy and leaves the constant
 * as it was. Shown text goes through the first function of a display pair and typed text through
 * the second, which is why the small float functions below are used in pairs.
 */
#include "warpline_model/param.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace warpline_model {
namespace {

constexpr std::string_view SPEEDS[] = {"Off", "Slow", "Fast"};
// No range is given here. The tests see 0 to 2, one step per label, so a typed "7" becomes 2.
constexpr ParamSpec SPEED = ParamSpec::stepped("Speed", SPEEDS, 0);
constexpr ParamSpec SWITCH = ParamSpec::toggle("Switch", 0);
constexpr ParamSpec LEVEL = ParamSpec::continuous("Level", 0, 1, 0.5f).decimals(2).unit("Hz");
constexpr float INF = std::numeric_limits<float>::infinity();

float doubled(float x) {
    return 2.0f * x;
}
float halved(float x) {
    return 0.5f * x;
}
// It undoes itself, so one function serves both directions of a display pair. Infinity maps to 0,
// which lets the bottom of a range be typed as "inf".
float inverse(float x) {
    return 1.0f / x;
}
float steep(float x) {
    const float open = 1.0f - x;
    return 0.15f / (open * open * open);
}
// Solves s = 0.15 / (1 - x)^3 for x. With s = 0.15 the ratio is 1 and the result is 0, matching
// steep(0).
float steep_inverse(float s) {
    return 1.0f - std::pow(0.15f / s, 1.0f / 3.0f);
}
float ten_log(float x) {
    return 10.0f * std::log10(x);
}
float ten_exp(float db) {
    return std::pow(10.0f, db / 10.0f);
}

TEST(ParamSpecFormat, SteppedAndToggleShowTheirLabels) {
    EXPECT_EQ(SPEED.format(1.4f), "Slow");
    // 2.6 rounds to 3, which lies past the last step, so the clamp brings it to 2.
    EXPECT_EQ(SPEED.format(2.6f), "Fast");
    EXPECT_EQ(SPEED.format(-3.0f), "Off");
    EXPECT_EQ(SPEED.format(std::nanf("")), "Off");
    EXPECT_EQ(SWITCH.format(1), "On");
    EXPECT_EQ(SWITCH.format(0), "Off");
    constexpr std::string_view pair[] = {"Poly", "Solo"};
    EXPECT_EQ(ParamSpec::toggle("Mode", 0, pair).format(1), "Solo");
}

TEST(ParamSpecFormat, SteppedBeyondItsLabelsPrintsTheNumber) {
    // The range now has six steps but still three labels: 2 finds a label, while 4 has none and is
    // printed as a number with the unit.
    const ParamSpec wide = SPEED.range(0, 5).unit("x");
    EXPECT_EQ(wide.format(2), "Fast");
    EXPECT_EQ(wide.format(4), "4 x");
}

TEST(ParamSpecFormat, ContinuousUsesDecimalsUnitAndDisplay) {
    EXPECT_EQ(LEVEL.format(0.5f), "0.50 Hz");
    EXPECT_EQ(LEVEL.unit("").format(0.5f), "0.50");
    EXPECT_EQ(LEVEL.decimals(0).format(0.75f), "1 Hz");
    EXPECT_EQ(LEVEL.format(-0.25f), "-0.25 Hz") << "without a display pair the value is shown as given";
    const ParamSpec shown = LEVEL.display({doubled, halved});
    EXPECT_EQ(shown.format(0.25f), "0.50 Hz");
    // 3 is first clamped to the maximum 1 and then doubled. Doubling first would show 6.
    EXPECT_EQ(shown.format(3.0f), "2.00 Hz") << "the display function sees the clamped value";
    const ParamSpec gain =
        ParamSpec::continuous("Gain", 0, 2, 1).unit("dB").decimals(1).display({ten_log, ten_exp});
    // The logarithm of 0 is minus infinity, so the bottom of the range needs a text of its own
    // instead of a decimal number.
    EXPECT_EQ(gain.format(0), "-inf dB");
    EXPECT_EQ(ParamSpec::continuous("Huge", 0, INF, 0).unit("s").format(INF), "inf s");
}

TEST(ParamSpecParse, LabelsIgnoreCaseThenNumbersAreClampedAndRounded) {
    struct Case {
        const char* text;
        std::optional<float> want;
    };
    // "1.6" rounds to step 2, while "7" and "-3" are pulled to the ends of the range. Text that is
    // neither a label nor a number gives no value, not the default.
    const Case cases[] = {{"  fast ", 2.0f}, {"SLOW", 1.0f}, {"1", 1.0f},    {"7", 2.0f},
                          {"1.6", 2.0f},     {"-3", 0.0f},   {"medium", {}}, {"", {}}};
    for (const auto& c : cases) EXPECT_EQ(SPEED.parse(c.text), c.want) << c.text;
    EXPECT_EQ(SWITCH.parse("OFF"), 0.0f);
    EXPECT_EQ(SWITCH.parse("on"), 1.0f);
}

TEST(ParamSpecParse, NumericPrefixOfContinuous) {
    const ParamSpec wide = ParamSpec::continuous("Wide", -100, 100000, 0);
    struct Case {
        const char* text;
        std::optional<float> want;
    };
    // Exponents are not read here: in "1e3" the number ends at 1 and the rest is passed over like
    // a unit. A finite number outside the range is clamped, as -1000 is to -100, but one too large
    // for a float is refused.
    const Case cases[] = {
        {"20 kHz", 20.0f},  {"1e3", 1.0f},
        {" +2.5%", 2.5f},   {"-7.25dB", -7.25f},
        {".5", 0.5f},       {"5.", 5.0f},
        {"", {}},           {"abc", {}},
        {"-", {}},          {".", {}},
        {"1.2.3", {}},      {"inf", {}},
        {"-1000", -100.0f}, {"99999999999999999999999999999999999999999999", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(wide.parse(c.text), c.want) << c.text;
}

TEST(ParamSpecFormat, AZeroIsShownWithoutASign) {
    const ParamSpec fine = ParamSpec::continuous("Fine", -1, 1, 0).unit("ct").decimals(1);
    const ParamSpec cents = fine.display({doubled, halved});
    const ParamSpec whole = fine.decimals(0).unit("");
    struct Case {
        // A reference, so the specs above must outlive the table of cases.
        const ParamSpec& param;
        float value;
        const char* text;
    };
    // The sign depends on the rounded digits, not on the value: -0.04 rounds to 0.0 and loses it,
    // -0.06 rounds to -0.1 and keeps it. For cents the doubling comes first, so -0.02 is judged as
    // -0.04.
    const Case cases[] = {{fine, -0.0f, "0.0 ct"},   {fine, -0.04f, "0.0 ct"}, {fine, -0.06f, "-0.1 ct"},
                          {cents, -0.02f, "0.0 ct"}, {whole, -0.4f, "0"},      {whole, -0.6f, "-1"}};
    for (const auto& c : cases) EXPECT_EQ(c.param.format(c.value), c.text) << c.value;
}

TEST(ParamSpecParse, TextsOfASteepDisplayReadBackAsValuesShowingThemAgain) {
    // Near its top, one float step of this mapping moves the shown seconds by about the last digit.
    const ParamSpec decay =
        ParamSpec::continuous("Decay", 0, 1, 1).unit("s").decimals(3).display({steep, steep_inverse});
    int mismatches = 0;
    // nextafter visits each float in the interval, about 13,400 of them. They lie about 6e-8
    // apart, and the slope here is near 15,600 per unit, so one step moves the result by roughly
    // 0.001, the last of the three decimals.
    for (float v = 0.9267f; v < 0.9275f; v = std::nextafter(v, 1.0f)) {
        const auto text = decay.format(v);
        const auto back = decay.parse(text);
        ASSERT_TRUE(back.has_value()) << text;
        // The texts are compared, not the floats, because neighbouring floats can share one text.
        // Counting the misses gives a single failure instead of thousands.
        mismatches += decay.format(*back) != text;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(ParamSpecParse, DisplayPairReadsInfinityAndMapsBack) {
    const ParamSpec gain =
        ParamSpec::continuous("Gain", 0, 2, 1).unit("dB").decimals(1).display({ten_log, ten_exp});
    EXPECT_EQ(gain.parse("-inf dB"), 0.0f);
    EXPECT_EQ(gain.parse("-INF"), 0.0f);
    EXPECT_EQ(gain.parse("+inf"), std::nullopt) << "a mapped value that stays infinite is refused";
    // 10 dB maps back to 10, and only then does the clamp bring it to 2. The limits apply to the
    // plain value, not to the typed one.
    EXPECT_EQ(gain.parse("10 dB"), 2.0f);
    EXPECT_FLOAT_EQ(*gain.parse("0"), 1.0f);
    EXPECT_EQ(gain.parse("dB"), std::nullopt);

    const ParamSpec period = ParamSpec::continuous("Period", 0, 1, 0).display({inverse, inverse});
    struct Case {
        const char* text;
        std::optional<float> want;
    };
    // "info" counts as infinity because only its start has to match, whereas "1inf" begins with a
    // digit and is read as 1. Infinity then becomes 1 / inf = 0, which is in range and accepted.
    const Case cases[] = {{"inf", 0.0f},  {"+Infinity s", 0.0f}, {"  INF", 0.0f}, {"info", 0.0f},
                          {"1inf", 1.0f}, {"++inf", {}},         {"in", {}},      {"4", 0.25f}};
    for (const auto& c : cases) EXPECT_EQ(period.parse(c.text), c.want) << c.text;
    EXPECT_EQ(LEVEL.parse("inf"), std::nullopt) << "without a display pair infinity is not a value";
}

TEST(ParamSpecParse, FormattedTextReadsBackToTheSameValue) {
    const ParamSpec shown = LEVEL.decimals(3).display({doubled, halved});
    // These values are exact in binary and need no more than two decimals, so an exact comparison
    // is fair.
    for (float v : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
        EXPECT_EQ(shown.parse(shown.format(v)), v) << v;
        EXPECT_EQ(LEVEL.parse(LEVEL.format(v)), v) << v;
    }
    for (float v : {0.0f, 1.0f, 2.0f}) EXPECT_EQ(SPEED.parse(SPEED.format(v)), v);
}

TEST(ParamSpecClamp, RoundsDiscreteKindsHalfAwayFromZero) {
    const ParamSpec five = SPEED.range(0, 4);
    // Rounding half to even would give 2 here, and -2 for the -2.5 below.
    EXPECT_EQ(five.clamp(2.5f), 3.0f);
    EXPECT_EQ(five.clamp(-0.4f), 0.0f);
    EXPECT_EQ(five.clamp(9.0f), 4.0f);
    EXPECT_EQ(ParamSpec::continuous("Signed", -4, 4, 0).range(-4, 4).clamp(-2.5f), -2.5f);
    EXPECT_EQ(SPEED.range(-4, 4).clamp(-2.5f), -3.0f);
    EXPECT_EQ(LEVEL.clamp(0.3f), 0.3f);
    // A NaN comes through the clamp unchanged, so callers have to test for it themselves.
    EXPECT_TRUE(std::isnan(LEVEL.clamp(std::nanf(""))));
}

TEST(ParamSpecClampDeathTest, BrokenRangeStopsWithItsName) {
    const ParamSpec broken = ParamSpec::continuous("Upside", 1, 0, 0);
    // The statement runs in a child process, whose error output must contain the spec's name.
    // Building the reversed range is accepted; it is the clamp that stops.
    EXPECT_DEATH(broken.clamp(0.5f), "Upside");
}

TEST(ParamSpecNormalize, LinearAndDegenerateRanges) {
    const ParamSpec fixed = ParamSpec::continuous("Fixed", 3, 3, 3);
    // With equal ends there is no span to divide by, so the travel is 0 for values below, at and
    // above the single value.
    for (float v : {-1.0f, 3.0f, 10.0f}) EXPECT_EQ(fixed.normalize(v), 0.0f);
    EXPECT_EQ(fixed.denormalize(0.7f), 3.0f);
    const ParamSpec span = ParamSpec::continuous("Span", -1, 1, 0).curve(ParamCurve::bipolar());
    EXPECT_EQ(span.normalize(0), 0.5f);
    EXPECT_EQ(span.normalize(5), 1.0f);
    EXPECT_EQ(span.denormalize(0.25f), -0.5f);
    // The value is rounded before it is mapped: 1.4 becomes step 1 of 2, hence 0.5. On the way
    // back 0.8 * 2 = 1.6 rounds to 2.
    EXPECT_EQ(SPEED.normalize(1.4f), 0.5f);
    EXPECT_EQ(SPEED.denormalize(0.8f), 2.0f);
}

TEST(ParamSpecNormalize, TravelOutsideZeroToOneIsClamped) {
    const ParamSpec log = ParamSpec::continuous("Cut", 20, 20000, 1000).curve(ParamCurve::logarithmic(1000));
    for (const ParamSpec& s : {LEVEL, log, SPEED}) {
        EXPECT_EQ(s.denormalize(-0.3f), s.denormalize(0));
        EXPECT_EQ(s.denormalize(1.7f), s.denormalize(1));
    }
}

TEST(ParamSpecNormalize, LogarithmicWithMid) {
    const ParamSpec log = ParamSpec::continuous("Cut", 20, 20000, 1000).curve(ParamCurve::logarithmic(1000));
    // The given mid sits at half travel. A plain logarithmic curve would have about 632 there, the
    // geometric mean of 20 and 20000.
    EXPECT_EQ(log.normalize(1000), 0.5f);
    EXPECT_EQ(log.normalize(20), 0.0f);
    EXPECT_FLOAT_EQ(log.normalize(20000), 1.0f);
    EXPECT_EQ(log.denormalize(0.5f), 1000.0f);
    EXPECT_EQ(log.denormalize(1), 20000.0f);
    EXPECT_EQ(log.denormalize(0), 20.0f);
    for (float t : {0.1f, 0.3f, 0.7f, 0.9f}) EXPECT_NEAR(log.normalize(log.denormalize(t)), t, 1e-5f) << t;
}

TEST(ParamSpecNormalize, LogarithmicFromZero) {
    const ParamSpec time = ParamSpec::continuous("Time", 0, 10, 1).curve(ParamCurve::logarithmic(1));
    // Zero has no logarithm, yet the bottom of the range must still map to exactly 0 and back.
    EXPECT_EQ(time.normalize(0), 0.0f);
    EXPECT_NEAR(time.normalize(1), 0.5f, 1e-6f);
    EXPECT_NEAR(time.normalize(10), 1.0f, 1e-6f);
    EXPECT_EQ(time.denormalize(0), 0.0f);
    EXPECT_NEAR(time.denormalize(0.5f), 1.0f, 1e-5f);
    EXPECT_NEAR(time.denormalize(1), 10.0f, 1e-4f);
}

TEST(ParamSpecNormalize, SymmetricAroundZero) {
    const ParamSpec sym = ParamSpec::continuous("Bend", -12, 12, 0).curve(ParamCurve::symmetric(2));
    EXPECT_EQ(sym.normalize(0), 0.5f);
    // The mid of 2 sits halfway between the centre at 0.5 and the end at 1, and -2 mirrors it at
    // 0.25.
    EXPECT_NEAR(sym.normalize(2), 0.75f, 1e-6f);
    EXPECT_NEAR(sym.normalize(-2), 0.25f, 1e-6f);
    EXPECT_NEAR(sym.normalize(12), 1.0f, 1e-6f);
    EXPECT_NEAR(sym.denormalize(0.75f), 2.0f, 1e-5f);
    EXPECT_NEAR(sym.denormalize(0.25f), -2.0f, 1e-5f);
    EXPECT_EQ(sym.denormalize(1), 12.0f);
    EXPECT_EQ(sym.denormalize(0), -12.0f);
    // A mid at or above half the maximum cannot shape the curve: it falls back to linear.
    const ParamSpec flat = ParamSpec::continuous("Flat", -12, 12, 0).curve(ParamCurve::symmetric(6));
    // On a straight line (6 + 12) / 24 = 0.75, and back, -12 + 0.25 * 24 = -6.
    EXPECT_EQ(flat.normalize(6), 0.75f);
    EXPECT_EQ(flat.denormalize(0.25f), -6.0f);
}

TEST(ParamSpecIdentity, IdAndHiddenFlags) {
    EXPECT_EQ(LEVEL.id(), std::nullopt);
    // A spec without an id still has a raw id, the NO_ID marker, while id() reports its absence as
    // an empty optional.
    EXPECT_EQ(LEVEL.raw_id(), ParamSpec::NO_ID);
    EXPECT_EQ(LEVEL.id(7).id(), 7u);
    EXPECT_TRUE(LEVEL.automatable());
    EXPECT_FALSE(LEVEL.automatable(false).automatable());
    EXPECT_EQ(SWITCH.labels().size(), 2u);
}

} // namespace
} // namespace warpline_model
