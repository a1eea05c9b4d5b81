/*
 * Pins down the seed code, the generator and the name tables, partly with fixed values and partly
 * by recomputing a draw from the plain step function. Changes to the alphabet, the step, the
 * multiplier or the order of draws show up here as changed results for existing seeds.
 */
#include "warpline/random.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <iterator>

namespace warpline::random {
namespace {

TEST(SeedText, ShowsTheLowTwentyFiveBitsMostSignificantFirst) {
    // The entries at and above 1u << 25 show that higher bits are dropped. The last one sets the
    // five groups separately: 18, 24, 17, 24 and 22 stand for J, R, H, R and P.
    const struct {
        std::uint32_t value;
        const char* text;
    } cases[] = {
        {0, "00000"},
        {31, "0000Z"},
        {32, "00010"},
        {(1u << 25) - 1, "ZZZZZ"},
        {1u << 25, "00000"},
        {0xFFFFFFFFu, "ZZZZZ"},
        {(18u << 20) | (24u << 15) | (17u << 10) | (24u << 5) | 22u, "JRHRP"},
    };
    for (const auto& c : cases) EXPECT_EQ(Seed{c.value}.text(), c.text) << c.value;
}

TEST(SeedText, ParsesBackWhatItShows) {
    // The values stop at MASK because a larger one would come back without its upper bits.
    for (std::uint32_t v : {0u, 1u, 31u, 1000u, 123456u, 0x155AAAAu, Seed::MASK}) {
        auto parsed = parse_seed(Seed{v}.text());
        ASSERT_TRUE(parsed) << v << ": " << parsed.error();
        EXPECT_EQ(parsed.value().value, v);
    }
}

TEST(SeedText, ReadsLowerCaseAndLookAlikesLikeTheCode) {
    const struct {
        const char* typed;
        const char* code;
    } cases[] = {
        {"wbz9g", "WBZ9G"},
        {"  M1PRX ", "M1PRX"},
        {"OoIiL", "00111"},
        {"ZzZzZ", "ZZZZZ"},
    };
    // Comparing the text of the parsed seed shows which digits were read: "OoIiL" becomes 0, 0, 1,
    // 1, 1.
    for (const auto& c : cases) {
        auto parsed = parse_seed(c.typed);
        ASSERT_TRUE(parsed) << c.typed;
        EXPECT_EQ(parsed.value().text(), c.code);
    }
}

TEST(SeedText, RefusesTextsThatAreNotFiveCodeCharacters) {
    // Some fail by length and some by character. "AB CD" has the right length but an inner blank,
    // and the last one is six bytes long.
    for (const char* bad : {"", "    ", "1234", "123456", "ABCDU", "AB-CD", "AB CD", "ABCD\xc3\xa9"}) {
        auto parsed = parse_seed(bad);
        EXPECT_FALSE(parsed) << bad;
        EXPECT_NE(parsed.error().find("isn't a seed"), std::string::npos) << bad;
    }
}

TEST(SeedRng, IsTheSplitMix64Finalisation) {
    // First output of the reference SplitMix64 started from 0.
    EXPECT_EQ(Seed::rng(Seed{0}), 0xE220A8397B1DCDAFULL);
    EXPECT_NE(Seed::rng(Seed{1}), Seed::rng(Seed{0}));
    for (std::uint32_t v : {0u, 1u, 2u, 0xFFFFFFFFu}) EXPECT_NE(Seed::rng(Seed{v}), 0u);
}

TEST(Xorshift, DrawsFollowTheOutputWord) {
    Xorshift64Star a{12345}, b{12345};
    const std::uint64_t out = a.next();
    EXPECT_EQ(out, Xorshift64Star::step(12345) * Xorshift64Star::MULTIPLIER);
    EXPECT_EQ(b.unit(), static_cast<float>(out >> 40) / 16777216.0f);
    // Fresh generators with the same start make each kind of draw use the same output word.
    Xorshift64Star c{12345}, d{12345};
    EXPECT_EQ(c.below(7), out % 7);
    EXPECT_EQ(d.bit(), out & 1);
    // The largest word gives (2^24 - 1) / 2^24, just below 1.
    EXPECT_LT(Xorshift64Star::unit_of(~0ULL), 1.0f);
}

TEST(Names, WordListsAreInAlphabeticalOrderWithoutRepeats) {
    EXPECT_TRUE(std::is_sorted(std::begin(names::ADJECTIVES), std::end(names::ADJECTIVES)));
    EXPECT_TRUE(std::is_sorted(std::begin(names::NOUNS), std::end(names::NOUNS)));
    // Looking at neighbours is enough to find repeats because the lists are sorted.
    EXPECT_EQ(std::adjacent_find(std::begin(names::ADJECTIVES), std::end(names::ADJECTIVES)),
              std::end(names::ADJECTIVES));
    EXPECT_EQ(std::adjacent_find(std::begin(names::NOUNS), std::end(names::NOUNS)), std::end(names::NOUNS));
    EXPECT_EQ(names::ADJECTIVES[0], "Absent");
    EXPECT_EQ(names::ADJECTIVES[names::ADJECTIVE_COUNT - 1], "Zesty");
    EXPECT_EQ(names::NOUNS[names::NOUN_COUNT - 1], "Zipper");
}

TEST(Names, SameStateSameNameAndTheStateMovesOn) {
    const std::uint64_t start = Seed::rng(Seed{42});
    std::uint64_t a = start, b = start;
    const std::string first = names::name(a);
    EXPECT_EQ(names::name(b), first);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, Xorshift64Star::step(Xorshift64Star::step(start)));

    std::uint64_t s = start;
    const std::uint64_t adjective =
        Xorshift64Star::step(s) * Xorshift64Star::MULTIPLIER % names::ADJECTIVE_COUNT;
    const std::uint64_t noun =
        Xorshift64Star::step(Xorshift64Star::step(s)) * Xorshift64Star::MULTIPLIER % names::NOUN_COUNT;
    EXPECT_EQ(first, std::string(names::ADJECTIVES[adjective]) + " " + std::string(names::NOUNS[noun]));

    const std::string second = names::name(a);
    // b stands where a stood before its second name, so the copy must repeat it.
    std::uint64_t c = b;
    EXPECT_EQ(names::name(c), second);
}

} // namespace
} // namespace warpline::random
