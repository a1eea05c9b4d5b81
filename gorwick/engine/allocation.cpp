/*
 * Assigns voice slots to notes: each note takes a stack of one to sixteen slots that share a stack
 * id, which later serves for choking and lookup. make_room goes first, to keep held and released
 * slots within SOUNDING_BUDGET, then start_stack claims the slots. Choking starts a fade and
 * leaves the slot occupied, but start_stack may take it over when idle slots run short. Stack ids
 * only grow, so the lowest id marks the oldest stack.
 */
#include "gorwick/engine/allocation.h"

#include <algorithm>
#include <cmath>

namespace gorwick_engine {

std::array<std::uint64_t, VOICE_SLOTS> Allocation::default_slot_rngs() noexcept {
    std::array<std::uint64_t, VOICE_SLOTS> seeds{};
    // The subtraction wraps modulo 2^64, and the odd multiplier gives each slot a different seed.
    for (unsigned i = 0; i < VOICE_SLOTS; ++i) seeds[i] = 0x6fecc3ec50dd6918ULL - i * 0x61c8864680b583ebULL;
    return seeds;
}

// Matches on id alone, so choked slots still count until another stack takes them over. Real ids
// start at 1; id 0 matches slots that were never used.
Members Allocation::members(std::uint64_t id) const noexcept {
    Members m;
    for (unsigned s = 0; s < VOICE_SLOTS && m.count < MAX_STACK; ++s)
        if (stack_id[s] == id) m.slots[m.count++] = static_cast<std::uint8_t>(s);
    return m;
}

unsigned Allocation::sounding() const noexcept {
    unsigned n = 0;
    for (SlotState st : slot_state) n += (st == SlotState::Held || st == SlotState::Released) ? 1 : 0;
    return n;
}

std::optional<std::uint64_t> Allocation::oldest(SlotState state) const noexcept {
    std::optional<std::uint64_t> best;
    for (unsigned s = 0; s < VOICE_SLOTS; ++s)
        if (slot_state[s] == state && (!best || stack_id[s] < *best)) best = stack_id[s];
    return best;
}

void Allocation::choke(std::uint64_t id, SlotFlags& flags,
                       std::span<GorwickVoice, VOICE_SLOTS> voices) noexcept {
    // All slots choked by one call share this number, so start_stack breaks their tie by slot
    // order.
    ++choke_counter;
    for (unsigned s = 0; s < VOICE_SLOTS; ++s) {
        if (stack_id[s] != id || (slot_state[s] != SlotState::Held && slot_state[s] != SlotState::Released))
            continue;
        slot_state[s] = SlotState::Choked;
        choke_seq[s] = choke_counter;
        flags.gate[s] = 0;
        flags.retrigger[s] = 0;
        voices[s].start_choke_fade();
    }
    if (mono_active && id == mono_stack) mono_active = false;
}

void Allocation::make_room(unsigned width, SlotFlags& flags,
                           std::span<GorwickVoice, VOICE_SLOTS> voices) noexcept {
    // Each pass chokes a whole stack, so the loop ends. With 16 single notes sounding and width 1,
    // 17 exceeds 16 and one choke is enough; a width above 16 chokes everything and then finds no
    // victim.
    while (width + sounding() > SOUNDING_BUDGET) {
        std::optional<std::uint64_t> victim = oldest(SlotState::Released);
        if (!victim) victim = oldest(SlotState::Held);
        if (!victim) return;
        choke(*victim, flags, voices);
    }
}

void Allocation::redraw(unsigned slot, SlotFlags& flags) noexcept {
    flags.sources[slot][Source::NoteRandom] = unipolar(note_rng);
    flags.sources[slot][Source::SampleHold] = unipolar(slot_rng[slot]);
}

StackStart Allocation::start_stack(unsigned width, std::uint8_t key, double velocity, StackShape shape,
                                   SlotFlags& flags, std::span<GorwickVoice, VOICE_SLOTS> voices) noexcept {
    width = std::clamp(width, 1u, MAX_STACK);
    StackStart out;
    Members& chosen = out.members;
    std::array<bool, VOICE_SLOTS> taken{};

    unsigned idle = 0;
    for (SlotState st : slot_state) idle += st == SlotState::Idle ? 1 : 0;
    // Choked slots go first, longest choked first, and idle ones fill the rest. With 3 idle, 2
    // choked and width 4, the stack gets 2 choked and 2 idle slots. It can end up smaller than
    // width if both run out.
    if (idle < width) {
        while (chosen.count < width) {
            int pick = -1;
            for (unsigned s = 0; s < VOICE_SLOTS; ++s)
                if (slot_state[s] == SlotState::Choked && !taken[s] &&
                    (pick < 0 || choke_seq[s] < choke_seq[static_cast<unsigned>(pick)]))
                    pick = static_cast<int>(s);
            if (pick < 0) break;
            taken[static_cast<unsigned>(pick)] = true;
            chosen.slots[chosen.count++] = static_cast<std::uint8_t>(pick);
        }
    }
    for (unsigned s = 0; s < VOICE_SLOTS && chosen.count < width; ++s) {
        if (slot_state[s] != SlotState::Idle) continue;
        taken[s] = true;
        chosen.slots[chosen.count++] = static_cast<std::uint8_t>(s);
    }

    out.id = ++stack_counter;
    const double gain = 1.0 / std::sqrt(static_cast<double>(width));
    for (unsigned i = 0; i < chosen.count; ++i) {
        const unsigned s = chosen.slots[i];
        const bool was_idle = slot_state[s] == SlotState::Idle;
        const bool was_choked = slot_state[s] == SlotState::Choked;

        // Both generators advance once per slot whatever the width or distribution, so the draws a
        // later stack gets depend only on how many slots started before it.
        const double r1 = ((2.0 * unipolar(spread_rng[0]) - 1.0) + 1.0) * 0.5;
        const double r2 = ((2.0 * unipolar(spread_rng[1]) - 1.0) + 1.0) * 0.5;

        double c = 0.0;
        if (width > 1) {
            // Spreads positions evenly over -1 to 1: i = 1 of width 5 gives -0.5, which Geo turns
            // into about -0.707.
            c = 2.0 * i / (width - 1) - 1.0;
            if (shape.dist == StackDist::Geo) c = std::copysign(std::sqrt(std::fabs(c)), c);
            if (shape.dist == StackDist::Rnd) c = 2.0 * r2 - 1.0;
        }

        GorwickVoice& voice = voices[s];
        if (was_choked && voice.fading) {
            voice.fold_fade_into_envelope();
        } else if (width > 1 && was_idle) {
            // An amount of 0.25 gives 0x40000000. An amount of 1.0 gives 2^32, which does not fit
            // 32 bits, so the cast goes through 64 bits and wraps to 0.
            const double amount = std::clamp(r1 * shape.phase, 0.0, 1.0);
            // A whole cycle is the same phase as none.
            out.phase[i] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(amount * 4294967296.0));
        }
        voice.glide.set_time_scale(width == 1 ? 1.0 : 0.15);

        flags.sources[s][Source::Velocity] = velocity;
        redraw(s, flags);
        flags.poly_aftertouch[s] = 0.0;
        flags.fresh[s] = was_idle ? 1 : 0;
        slot_state[s] = SlotState::Held;
        slot_key[s] = key;
        stack_id[s] = out.id;
        stack_pos[s] = c;
        flags.slot_gain[s] = gain;
        flags.gate[s] = 1;
        flags.retrigger[s] = was_choked ? 1 : 0;
    }
    return out;
}

// Keys 0 to 63 use the first word and 64 to 127 the second, so key 70 is bit 6 of word 1.
void Allocation::set_pedal_key(std::uint8_t key, bool on) noexcept {
    const std::uint64_t bit = 1ULL << (key & 63);
    std::uint64_t& word = pedal_keys[(key >> 6) & 1];
    word = on ? (word | bit) : (word & ~bit);
}

} // namespace gorwick_engine
