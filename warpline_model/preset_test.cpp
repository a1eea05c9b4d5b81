/*
 * Checks the preset text form in both directions, its error messages, the values a table receives
 * from a preset, and the version check. Two helpers wrap parsing: one expects success and returns
 * the preset, the other expects failure and returns the message. Most tests work against one small
 * table, whose last id breaks the index order. Where a preset is written and read back, the text
 * is also written a second time, since reading and writing must settle on one form.
 */
#include "warpline_model/preset.h"

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace warpline_model {
namespace {

constexpr std::string_view WAVES[] = {"Triangle", "Square", "Sawtooth"};
// Id 7 sits at index 3, so looking it up cannot rely on the index matching the id. The range of
// -24 to 12 also leaves room to test clamping at a limit other than 0 or 1.
constexpr std::array<ParamSpec, 4> TABLE = {
    ParamSpec::stepped("Wave", WAVES, 1).id(1),
    ParamSpec::continuous("Balance", 0, 1, 0.25f).id(2),
    ParamSpec::toggle("Sync", 0).id(3),
    ParamSpec::continuous("Trim", -24, 12, 0).id(7),
};

Preset parsed(std::string_view text) {
    auto r = Preset::parse(text);
    // EXPECT is needed because the ASSERT macros return without a value and do not compile in a
    // function that returns one. The message is evaluated only on failure, when there is an error
    // to read.
    EXPECT_TRUE(r.ok()) << r.error();
    return r ? r.value() : Preset{};
}

std::string error_of(std::string_view text) {
    auto r = Preset::parse(text);
    EXPECT_FALSE(r.ok()) << text;
    // An unexpected success returns an empty string, so the caller's comparison with the wanted
    // message fails as well.
    return r ? std::string() : r.error();
}

TEST(PresetText, WritesHeaderFieldsAndCommentedValues) {
    Preset p = Preset::capture("Eerie Muffin", TABLE, std::array{2.0f, 0.21615487f, 1.0f, -6.5f});
    p.category = "Bass";
    p.author = "Tandry Labs";
    p.comment = "Random Bass,\n\n  seed WBZ9G \r\n";
    p.product = "Poly-Gorwick";
    // A version made only of blanks counts as absent, so the expected text has no version line.
    p.version = "  \n ";
    // The table has no id 99, so the line gets no comment. The value shows that small numbers are
    // written without an exponent.
    p.values.push_back({99, 1e-7f});
    EXPECT_EQ(p.to_text(TABLE), "# warpline preset\n"
                                "format = 1\n"
                                "product = Poly-Gorwick\n"
                                "name = Eerie Muffin\n"
                                "category = Bass\n"
                                "author = Tandry Labs\n"
                                "comment = Random Bass, seed WBZ9G\n"
                                "p1 = 2  # Wave: Sawtooth\n"
                                "p2 = 0.21615487  # Balance\n"
                                "p3 = 1  # Sync: On\n"
                                "p7 = -6.5  # Trim\n"
                                "p99 = 0.0000001\n");
    EXPECT_EQ(Preset{}.to_text(TABLE), "# warpline preset\nformat = 1\nname = \n");
}

TEST(PresetText, RoundTripKeepsEverythingAndIsStable) {
    Preset p;
    // Both marks have a meaning in the format. They survive because a text field is taken from the
    // whole line after its first "=".
    p.name = "Lead #2 = loud";
    p.product = "Poly-Gorwick";
    p.version = "0.1.7";
    p.category = "Lead";
    p.author = "Me # you";
    p.comment = "x=y";
    const float awkward[] = {0.1f,
                             1.0f / 3.0f,
                             -0.0f,
                             4.7801228f,
                             3.4028235e38f,
                             std::numeric_limits<float>::denorm_min(),
                             std::numeric_limits<float>::infinity()};
    // Every value goes under the same id, which also shows that repeated ids are kept, in order,
    // and not merged.
    for (float v : awkward) p.values.push_back({7, v});
    // The largest id that fits in 32 bits.
    p.values.push_back({0xFFFFFFFFu, 2.0f});

    const std::string text = p.to_text(TABLE);
    const Preset back = parsed(text);
    EXPECT_EQ(back.name, p.name);
    EXPECT_EQ(back.product, p.product);
    EXPECT_EQ(back.version, p.version);
    EXPECT_EQ(back.category, p.category);
    EXPECT_EQ(back.author, p.author);
    EXPECT_EQ(back.comment, p.comment);
    ASSERT_EQ(back.values.size(), p.values.size());
    for (std::size_t i = 0; i < p.values.size(); ++i) {
        EXPECT_EQ(back.values[i].id, p.values[i].id);
        // Negative zero equals zero under ==, so the sign has to be compared separately.
        EXPECT_EQ(std::signbit(back.values[i].value), std::signbit(p.values[i].value));
        EXPECT_EQ(back.values[i].value, p.values[i].value) << text;
    }
    EXPECT_EQ(back.to_text(TABLE), text);
    EXPECT_EQ(text.find("e-"), std::string::npos) << "no exponent form: " << text;
    EXPECT_EQ(text.find("e+"), std::string::npos) << "no exponent form: " << text;
}

TEST(PresetParse, FieldsKeysAndValues) {
    // Mixes CR LF with LF, signs and leading zeros in ids, and a last line without a line break.
    // The "#" stays in the name but is cut off after a number.
    const Preset p = parsed("# warpline preset\r\n"
                            "format = +1\r\n"
                            "name = Lead #2  # note\r\n"
                            "\n"
                            "   # just a comment\n"
                            "p7 = 0.5  # Fine\n"
                            "p+3 = 1\n"
                            "p0007 = -2.5e1\n"
                            "p4294967295 = -INF\n"
                            "p2 = nan\n"
                            "author = first\n"
                            "author = second\n"
                            "p1 = .5");
    EXPECT_EQ(p.name, "Lead #2  # note");
    EXPECT_EQ(p.author, "second");
    EXPECT_EQ(p.comment, std::nullopt);
    EXPECT_EQ(p.product, std::nullopt);
    ASSERT_EQ(p.values.size(), 6u);
    EXPECT_EQ(p.values[0], (PresetValue{7, 0.5f}));
    EXPECT_EQ(p.values[1], (PresetValue{3, 1.0f}));
    EXPECT_EQ(p.values[2], (PresetValue{7, -25.0f}));
    EXPECT_EQ(p.values[3], (PresetValue{4294967295u, -std::numeric_limits<float>::infinity()}));
    // NaN is unequal to itself, so comparing whole PresetValues would fail here.
    EXPECT_TRUE(std::isnan(p.values[4].value));
    EXPECT_EQ(p.values[5], (PresetValue{1, 0.5f}));
    // Numbers too large for a float become infinity, and those too small become zero, instead of
    // being errors. This comparison cannot see the sign of the zero.
    EXPECT_EQ(parsed("p1 = 1e999\nname=x").values[0].value, std::numeric_limits<float>::infinity());
    EXPECT_EQ(parsed("p1 = -1e-999\nname=x").values[0].value, 0.0f);
    EXPECT_EQ(parsed("name =").name, "");
}

TEST(PresetParse, ErrorsNameTheLine) {
    // Begins with the quote that closes the key, so each case adds only its line number and the
    // key itself.
    const std::string unknown = "\" (expected `format`, `product`, `version`, `name`, `category`, `author`, "
                                "`comment` or `p<id>`)";
    struct Case {
        const char* text;
        std::string error;
    };
    const Case cases[] = {
        {"name = a\np7 = 0.5x", "line 2: \"0.5x\" is not a number"},
        {"name = a\np7 =", "line 2: \"\" is not a number"},
        {"name = a\np7 = nan(1)", "line 2: \"nan(1)\" is not a number"},
        {"name = a\np7 = 0x10", "line 2: \"0x10\" is not a number"},
        {"name = a\np7 = 1e", "line 2: \"1e\" is not a number"},
        {"# c\n\nP7 = 1\nname = a", "line 3: unknown key \"P7" + unknown},
        {"p = 1", "line 1: unknown key \"p" + unknown},
        {"p-1 = 1", "line 1: unknown key \"p-1" + unknown},
        {"p4294967296 = 1", "line 1: unknown key \"p4294967296" + unknown},
        {"Name = x", "line 1: unknown key \"Name" + unknown},
        {"= 5", "line 1: unknown key \"" + unknown},
        {"format = 2", "line 1: preset format \"2\" is not supported (this build reads format 1)"},
        {"format = one", "line 1: preset format \"one\" is not supported (this build reads format 1)"},
        {"format = -1", "line 1: preset format \"-1\" is not supported (this build reads format 1)"},
        {"name = a\r\n\r\njust words # x=y\n", "line 3: expected `key = value`, found \"just words\""},
        {"# warpline preset\nformat = 1\np1 = 1\n", "no `name = ...` line"},
        {"", "no `name = ...` line"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(PresetParse, HostileInputNeverCrashes) {
    // The fixed seed gives every run of the same build the same inputs, so a failing round can be
    // repeated.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> byte(0, 255);
    const std::string valid = Preset::capture("x", TABLE, std::array{0.0f, 0.5f, 1.0f, 3.0f}).to_text(TABLE);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        if (round % 2 == 0) {
            // Lengths run from 0 to 1020 bytes in steps of 4, so empty text is tried too.
            text.resize(std::size_t(byte(rng)) * 4);
            for (char& c : text) c = char(byte(rng));
        } else {
            text = valid;
            // Changing at most four bytes leaves most lines valid, so these rounds get past the
            // first line far more often than pure noise does.
            for (int k = 0; k < 4; ++k) text[std::size_t(rng() % text.size())] = char(byte(rng));
        }
        auto r = Preset::parse(text);
        if (r) {
            // The first writing may change the preset, for example by turning a CR inside a name
            // into a blank, so the input itself is not compared. From then on the text must stay
            // the same. Comparing texts also works for NaN values.
            const std::string again = r.value().to_text(TABLE);
            auto second = Preset::parse(again);
            ASSERT_TRUE(second.ok()) << second.error();
            EXPECT_EQ(second.value().to_text(TABLE), again);
        }
    }
    // The length is passed because a string built from the bare literal would end at the zero
    // byte. That byte is ordinary content: it stays in a name and spoils a number.
    EXPECT_EQ(parsed(std::string("name = a\0b\n", 11)).name, std::string("a\0b", 3));
    EXPECT_EQ(error_of(std::string("name = a\np1 = 1\0", 16)),
              std::string("line 2: \"1") + '\0' + "\" is not a number");
    // These bytes are not valid UTF-8, and they come back unchanged.
    EXPECT_EQ(parsed("name = \xff\xfe\xc3\n").name, "\xff\xfe\xc3");
    const std::string long_line = "name = " + std::string(1 << 20, 'n');
    EXPECT_EQ(parsed(long_line).name.size(), std::size_t(1) << 20);
    // The bad value is quoted in full. The other 27 characters are 9 for the start of the message,
    // 1 for the "x" and 17 from the closing quote on.
    EXPECT_EQ(error_of("name = a\np1 = " + std::string(100000, '9') + "x").size(), 100000u + 27u);
}

TEST(PresetValues, FirstValueClampedDefaultsForTheRest) {
    EXPECT_EQ(parsed("name = only").values_for(TABLE), (std::vector<float>{1, 0.25f, 0, 0}));
    const Preset p = parsed("name = n\n"
                            "p7 = 40\n"
                            "p7 = -3\n"
                            "p1 = 1.6\n"
                            "p2 = nan\n"
                            "p3 = -inf\n"
                            "p55 = 1\n");
    // In table order: 1.6 rounds to 2, NaN gives way to the default 0.25, minus infinity is
    // clamped to 0, and the first p7 of 40 is clamped to 12. The second p7 and the unknown id 55
    // have no effect.
    EXPECT_EQ(p.values_for(TABLE), (std::vector<float>{2, 0.25f, 0, 12}));
}

TEST(PresetText, OneLine) {
    EXPECT_EQ(one_line("a\n\n  b \r\nc"), "a b c");
    EXPECT_EQ(one_line(" \r\n "), "");
    EXPECT_EQ(one_line("\ra\r\rb\n"), "a b");
    // Only the ends of each line are trimmed; blanks inside a line stay as they are.
    EXPECT_EQ(one_line("a  b"), "a  b");
}

TEST(PresetVersion, MajorMinor) {
    using MM = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
    // The two long numbers are the largest 64-bit value and one more, which must be refused and
    // not wrap to 0. "1.0" fails for lack of a patch number, "1.0.x" because its patch is not a
    // number.
    const std::pair<const char*, MM> cases[] = {
        {"0.1.7", MM{{0, 1}}},
        {" 2.10.3-beta ", MM{{2, 10}}},
        {"1+2-3+build.5", MM{{1, 2}}},
        {"18446744073709551615.0.0", MM{{18446744073709551615ull, 0}}},
        {"18446744073709551616.0.0", std::nullopt},
        {"1.0", std::nullopt},
        {"1..0", std::nullopt},
        {"1.0.x", std::nullopt},
        {"v1.0.0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(major_minor(text), want) << text;
}

TEST(PresetVersion, AcceptsOwnMinorVersionsOnly) {
    constexpr AppVersion app{"Poly-Gorwick", "0.1.7"};
    using S = std::optional<std::string>;
    EXPECT_TRUE(app.accepts(S("Poly-Gorwick"), S("0.1.12")).ok());
    EXPECT_TRUE(app.accepts(S(" poly-gorwick "), S(" 0.1.0 ")).ok());
    // Passes only because a missing version is read as 0.1.0, which matches this app's 0.1.
    EXPECT_TRUE(app.accepts(std::nullopt, std::nullopt).ok());
    struct Case {
        S product, version;
        const char* reason;
    };
    // A present but empty version is an error, unlike a missing one. In the product case the
    // version would be fine, and the reason names the product with its outer blanks removed.
    const Case cases[] = {
        {S("Poly-Gorwick"), S("0.2.0"),
         "it was made by Poly-Gorwick 0.2.0; this is 0.1.7, which reads 0.1.x"},
        {std::nullopt, S("1.0"), "its version \u201c1.0\u201d isn't major.minor.patch"},
        {S(" Other Synth "), S("0.1.7"), "it is a Other Synth preset, not Poly-Gorwick"},
        {std::nullopt, S(""), "its version \u201c\u201d isn't major.minor.patch"},
    };
    for (const auto& c : cases) {
        const Status s = app.accepts(c.product, c.version);
        // Stops the test here if the preset was accepted, because there would be no error to read
        // on the next line.
        ASSERT_FALSE(s.ok()) << c.reason;
        EXPECT_EQ(s.error(), c.reason);
    }
}

} // namespace
} // namespace warpline_model
