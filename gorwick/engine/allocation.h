#pragma once

#include "gorwick/engine/matrix.h"
#include "gorwick/engine/voice.h"
#include "tandry_dsp/held_keys.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace gorwick_engine {

inline constexpr unsigned MAX_STACK = 16;
inline constexpr unsigned SOUNDING_BUDGET = 16;

// xorshift64*: advances the state and returns the top 53 bits of the product.
constexpr std::uint64_t xorshift64star(std::uint64_t& x) noexcept {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    return (x * 0x2545F4914F6CDD1DULL) >> 11;
}

// Uniform in [0, 1).
constexpr double unipolar(std::uint64_t& x) noexcept {
    return static_cast<double>(xorshift64star(x)) * 0x1.0p-53;
}

enum class SlotState : std::uint8_t { Idle, Held, Released, Choked };
enum class StackDist : std::uint8_t { Lin, Geo, Rnd };

// Per-slot engine fields that note handling writes and the control tick reads.
struct SlotFlags {
    std::array<std::uint8_t, VOICE_SLOTS> gate{};
    std::array<std::uint8_t, VOICE_SLOTS> retrigger{};
    std::array<std::uint8_t, VOICE_SLOTS> fresh{};
    std::array<double, VOICE_SLOTS> slot_gain{};
    std::array<double, VOICE_SLOTS> poly_aftertouch{};
    std::array<Sources, VOICE_SLOTS> sources{};

    SlotFlags() { slot_gain.fill(1.0); }
};

struct Members {
    std::array<std::uint8_t, MAX_STACK> slots{};
    std::uint8_t count{0};

    std::span<const std::uint8_t> view() const& noexcept { return {slots.data(), count}; }
    std::span<const std::uint8_t> view() const&& = delete; // would dangle
};

// The slots a new stack took, with the oscillator phase each fresh slot should start from (if any).
struct StackStart {
    std::uint64_t id{0};
    Members members;
    std::array<std::optional<std::uint32_t>, MAX_STACK> phase{};
};

struct StackShape {
    StackDist dist{StackDist::Lin};
    double phase{1.0};
};

struct Allocation {
    bool mono_active{false};
    std::uint64_t mono_stack{0};
    std::array<std::uint64_t, VOICE_SLOTS> stack_id{};
    std::array<double, VOICE_SLOTS> stack_pos{};
    std::array<std::uint64_t, VOICE_SLOTS> choke_seq{};
    std::array<std::uint64_t, 2> pedal_keys{};
    std::array<std::uint64_t, VOICE_SLOTS> slot_rng{default_slot_rngs()};
    std::uint64_t stack_counter{0};
    std::uint64_t choke_counter{0};
    tandry_dsp::HeldKeys held;
    double bend_semitones{0.0};
    std::array<std::uint64_t, 2> spread_rng{0x5deece66d1ce4e5bULL, 0x2545f4914f6cdd1dULL};
    std::uint64_t note_rng{0x9e3779b97f4a7c15ULL};
    std::array<SlotState, VOICE_SLOTS> slot_state{};
    std::array<std::uint8_t, VOICE_SLOTS> slot_key{};
    bool pedal{false};

    static std::array<std::uint64_t, VOICE_SLOTS> default_slot_rngs() noexcept;

    Members members(std::uint64_t id) const noexcept;
    unsigned sounding() const noexcept;
    std::optional<std::uint64_t> oldest(SlotState state) const noexcept;

    // Chokes the Held and Released members of one stack under a new choke sequence number.
    void choke(std::uint64_t id, SlotFlags& flags, std::span<GorwickVoice, VOICE_SLOTS> voices) noexcept;
    void make_room(unsigned width, SlotFlags& flags, std::span<GorwickVoice, VOICE_SLOTS> voices) noexcept;
    StackStart start_stack(unsigned width, std::uint8_t key, double velocity, StackShape shape,
                           SlotFlags& flags, std::span<GorwickVoice, VOICE_SLOTS> voices) noexcept;
    // New "Note Random" and "S&H" draws for a slot that starts or retriggers a note.
    void redraw(unsigned slot, SlotFlags& flags) noexcept;

    bool pedal_key(std::uint8_t key) const noexcept { return (pedal_keys[key >> 6] >> (key & 63)) & 1u; }
    void set_pedal_key(std::uint8_t key, bool on) noexcept;
};

} // namespace gorwick_engine
