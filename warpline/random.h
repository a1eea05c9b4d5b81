#pragma once

#include "warpline_model/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace warpline::random {

// xorshift64*: the state must never be 0, or it stays 0 forever.
struct Xorshift64Star {
    std::uint64_t state{1};

    static constexpr std::uint64_t MULTIPLIER = 0x2545F4914F6CDD1DULL;

    static constexpr std::uint64_t step(std::uint64_t s) noexcept {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s;
    }

    constexpr std::uint64_t next() noexcept {
        state = step(state);
        return state * MULTIPLIER;
    }

    // 24 random bits in [0, 1), exactly representable as a float.
    static constexpr float unit_of(std::uint64_t out) noexcept {
        return static_cast<float>(out >> 40) * (1.0f / 16777216.0f);
    }

    constexpr float unit() noexcept { return unit_of(next()); }
    constexpr std::uint64_t below(std::uint64_t n) noexcept { return next() % n; }
    constexpr std::uint32_t bit() noexcept { return static_cast<std::uint32_t>(next() & 1); }
};

// A number that names a random sound; its text shows the low 25 bits.
struct Seed {
    std::uint32_t value{0};

    static constexpr std::string_view ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    static constexpr std::uint32_t MASK = (1u << 25) - 1;

    // SplitMix64 finalisation, never 0.
    static constexpr std::uint64_t rng(Seed seed) noexcept {
        std::uint64_t s = static_cast<std::uint64_t>(seed.value) + 0x9E3779B97F4A7C15ULL;
        s = (s ^ (s >> 30)) * 0xBF58476D1CE4E5B9ULL;
        s = (s ^ (s >> 27)) * 0x94D049BB133111EBULL;
        s ^= s >> 31;
        return s == 0 ? 1 : s;
    }

    std::string text() const;

    friend constexpr bool operator==(Seed, Seed) = default;
};

// Reads the five-character form back. Letters may be lower case, and the look-alikes I, L and O that
// the alphabet leaves out are read as 1, 1 and 0, so a code copied by hand still works.
warpline_model::Result<Seed> parse_seed(std::string_view text);

namespace names {

inline constexpr std::size_t ADJECTIVE_COUNT = 824;
inline constexpr std::size_t NOUN_COUNT = 193;

extern const std::string_view ADJECTIVES[ADJECTIVE_COUNT];
extern const std::string_view NOUNS[NOUN_COUNT];

// Two draws from the generator state: adjective, blank, noun.
std::string name(std::uint64_t& state);

} // namespace names

} // namespace warpline::random
