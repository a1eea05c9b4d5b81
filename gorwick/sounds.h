#pragma once

#include "gorwick/params.h"
#include "warpline/random.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Random sounds: a seed picks one of eight flavours, and the flavour's recipe draws every setting from
// the same xorshift64* state, so a seed always gives the same sound, bit for bit.
namespace gorwick::flavours {

using Values = std::array<float, PARAM_COUNT>;

enum class Flavour : std::uint8_t { Bass, Keys, Poly, Brass, Pad, Lead, Pluck, FX };
inline constexpr std::size_t FLAVOUR_COUNT = 8;

std::string_view flavour_name(Flavour flavour);

struct RandomSound {
    Values values{};
    std::string name;
    std::string category;
    std::string comment;
};

// Source, destination and curve numbers are the matrix's own lists.
struct Route {
    float min{0};
    float max{0};
    std::uint8_t curve{0};
    std::uint8_t dest{0};
    std::uint8_t source{0};
};

enum class VoiceMode : std::uint8_t { Poly = 0, Solo = 1 };

struct Sound {
    Values values{};
    warpline::random::Xorshift64Star& rng;
    // Slot 0 keeps whatever the base values give it.
    std::size_t next_slot{1};

    void route(const Route& route, float x);
    void routes(std::span<const Route> list, long count, float x);
    void play_route(std::span<const Route> list);
    void voicing(VoiceMode mode, const std::array<float, 5>& weights, float x);
    void effects(float chorus, float delay, float reverb, float x);
};

struct Interval {
    float tuning{0};
    float vco2{0};
};

// A second-oscillator interval: with probability p a just or consonant ratio, otherwise a free one
// kept clear of them.
Interval random_interval(warpline::random::Xorshift64Star& rng, float p);

// Keeps the output level of the sound being replaced and rules out silent or harsh settings.
void safe(std::span<const float> current, Values& values);

Values expand(Flavour flavour, std::uint64_t& state, std::span<const float> current,
              std::span<const float> base);

// current and base hold one value per parameter.
RandomSound random_sound(std::uint64_t& state, std::span<const float> current, std::span<const float> base);

// The flavour random_sound will pick for this seed, without making the sound.
Flavour seed_flavour(warpline::random::Seed seed);

} // namespace gorwick::flavours
