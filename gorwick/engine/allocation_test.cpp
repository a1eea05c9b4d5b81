/*
 * Checks slot allocation and its random generator through a small fixture that plays notes as a
 * caller would, making room before starting each stack. The cases cover stack positions and gains,
 * start phases, the order in which stacks are choked, and the reuse of choked slots. Expected
 * random values come from local copies of the default seeds, so changing a seed or the number of
 * draws per slot breaks them.
 */
#include "gorwick/engine/allocation.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace gorwick_engine {
namespace {

struct Pool {
    Allocation alloc;
    SlotFlags flags;
    std::array<GorwickVoice, VOICE_SLOTS> voices;

    Pool() { voices.fill(GorwickVoice(true, 48000.0)); }

    // Chokes must come before the start, or the new stack would count against the budget itself.
    StackStart play(unsigned width, std::uint8_t key, StackShape shape = {}) {
        alloc.make_room(width, flags, voices);
        return alloc.start_stack(width, key, 1.0, shape, flags, voices);
    }
    // Changes only the slot state, which is all that sounding and oldest look at; the gate flags
    // stay as they were.
    void release(std::uint64_t id) {
        for (unsigned s = 0; s < VOICE_SLOTS; ++s)
            if (alloc.stack_id[s] == id && alloc.slot_state[s] == SlotState::Held)
                alloc.slot_state[s] = SlotState::Released;
    }
    std::vector<double> positions(const StackStart& st) const {
        std::vector<double> p;
        for (std::uint8_t s : st.members.view()) p.push_back(alloc.stack_pos[s]);
        return p;
    }
};

TEST(Xorshift, MatchesTheReferenceStepAndScale) {
    std::uint64_t x = 1;
    // One step from 1: x = 1 ^ (1 << 25) ^ ((1 ^ (1 << 25)) >> 27) = 0x2000001.
    const std::uint64_t out = xorshift64star(x);
    EXPECT_EQ(x, 0x2000001ULL);
    EXPECT_EQ(out, (0x2000001ULL * 0x2545F4914F6CDD1DULL) >> 11);
    // Runs many steps from the default note_rng seed to check that the scaling never reaches 1.0.
    std::uint64_t y = 0x9e3779b97f4a7c15ULL;
    for (int i = 0; i < 1000; ++i) {
        const double u = unipolar(y);
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
}

TEST(StackStart, PositionsAndGainsForEachDist) {
    struct Case {
        const char* what;
        unsigned width;
        StackDist dist;
        std::vector<double> expected;
    };
    // Geo takes the square root of the magnitude, so the linear 0.5 becomes sqrt(0.5) with its
    // sign kept.
    const double h = std::sqrt(0.5);
    const Case cases[] = {
        {"single", 1, StackDist::Lin, {0.0}},
        {"pair", 2, StackDist::Lin, {-1.0, 1.0}},
        {"lin 5", 5, StackDist::Lin, {-1.0, -0.5, 0.0, 0.5, 1.0}},
        {"geo 5", 5, StackDist::Geo, {-1.0, -h, 0.0, h, 1.0}},
        {"geo single", 1, StackDist::Geo, {0.0}},
    };
    for (const Case& c : cases) {
        Pool p;
        const StackStart st = p.play(c.width, 60, {c.dist, 1.0});
        ASSERT_EQ(st.members.count, c.width) << c.what;
        const std::vector<double> got = p.positions(st);
        for (unsigned i = 0; i < c.width; ++i)
            EXPECT_NEAR(got[i], c.expected[i], 1e-12) << c.what << " " << i;
        for (std::uint8_t s : st.members.view())
            EXPECT_DOUBLE_EQ(p.flags.slot_gain[s], 1.0 / std::sqrt(double(c.width))) << c.what;
    }

    // "Rnd" draws each position from the spread generator's second lane.
    Pool p;
    // Must equal the second default seed in spread_rng. The mapping to -1..1 and back inside
    // start_stack loses no bits, so the same draw gives the same position.
    std::uint64_t lane2 = 0x2545f4914f6cdd1dULL;
    const StackStart st = p.play(4, 60, {StackDist::Rnd, 1.0});
    for (std::uint8_t s : st.members.view())
        EXPECT_DOUBLE_EQ(p.alloc.stack_pos[s], 2.0 * unipolar(lane2) - 1.0);
}

TEST(StackStart, PhaseResetsOnlyFreshSlotsOfWideStacks) {
    Pool p;
    const StackStart single = p.play(1, 60, {StackDist::Lin, 1.0});
    EXPECT_FALSE(single.phase[0].has_value());

    // A phase amount of zero still yields a phase of 0, which differs from the empty value the
    // single note gets.
    const StackStart zero = p.play(3, 62, {StackDist::Lin, 0.0});
    for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(zero.phase[i], std::optional<std::uint32_t>(0u));

    std::uint64_t lane1 = 0x5deece66d1ce4e5bULL;
    // One slot plus three slots drew once each from this lane, even though the single note had no
    // use for its draw.
    for (int i = 0; i < 4; ++i) unipolar(lane1); // the first two stacks used four draws
    const StackStart full = p.play(2, 64, {StackDist::Lin, 1.0});
    const auto expected =
        static_cast<std::uint32_t>(static_cast<std::uint64_t>(unipolar(lane1) * 4294967296.0));
    EXPECT_EQ(full.phase[0], expected);
    EXPECT_TRUE(p.flags.fresh[full.members.slots[0]]);
}

TEST(MakeRoom, ChokesReleasedStacksBeforeHeldOnesOldestFirst) {
    Pool p;
    std::vector<std::uint64_t> ids;
    // Each note takes the lowest idle slot, so ids[k] sits in slot k and the checks below can
    // index slots directly.
    for (std::uint8_t k = 0; k < 16; ++k) ids.push_back(p.play(1, 40 + k).id);
    EXPECT_EQ(p.alloc.sounding(), 16u);

    p.release(ids[5]);
    p.release(ids[9]);
    p.play(1, 90);
    EXPECT_EQ(p.alloc.slot_state[5], SlotState::Choked); // oldest released, not oldest held
    EXPECT_EQ(p.alloc.slot_state[0], SlotState::Held);
    EXPECT_TRUE(p.voices[5].fading);
    EXPECT_EQ(p.flags.gate[5], 0);

    p.play(1, 91);
    EXPECT_EQ(p.alloc.slot_state[9], SlotState::Choked);
    // Both released stacks are choked by now, so the victim search falls back to held stacks,
    // where slot 0 has the lowest id.
    p.play(1, 92);
    EXPECT_EQ(p.alloc.slot_state[0], SlotState::Choked); // nothing released left: the oldest held stack
    EXPECT_EQ(p.alloc.sounding(), 16u);
}

// 4 + 8 + 4 is exactly 16, and make_room chokes only when the sum exceeds the budget.
TEST(MakeRoom, ExactFitChokesNothing) {
    Pool p;
    p.play(4, 60);
    p.play(8, 62);
    p.play(4, 64);
    EXPECT_EQ(p.alloc.sounding(), 16u);
    for (SlotState st : p.alloc.slot_state) EXPECT_NE(st, SlotState::Choked);
}

// Reuse happens because fewer than 16 slots are idle. The first stack was choked in one call, so
// its slots tie on choke number and are taken from the lowest up.
TEST(MakeRoom, SecondFullStackReusesChokedSlotsInSlotOrder) {
    Pool p;
    const StackStart first = p.play(16, 60);
    const StackStart second = p.play(16, 67);
    EXPECT_EQ(second.members.count, 16);
    for (unsigned i = 0; i < 16; ++i) {
        EXPECT_EQ(second.members.slots[i], first.members.slots[i]);
        EXPECT_EQ(p.flags.retrigger[i], 1);
        EXPECT_EQ(p.alloc.slot_key[i], 67);
        EXPECT_FALSE(p.voices[i].fading); // the fade folded into the envelope
    }
    for (unsigned s = 16; s < VOICE_SLOTS; ++s) EXPECT_EQ(p.alloc.slot_state[s], SlotState::Idle);
    // Taking over a slot overwrites its stack id, so the first stack has no members left.
    EXPECT_EQ(p.alloc.members(first.id).count, 0);
}

TEST(Members, LimitedToSixteenInSlotOrder) {
    Allocation a;
    // Every slot carries the same id, so only the MAX_STACK limit ends the search. All slots are
    // still idle, hence no oldest held stack.
    a.stack_id.fill(7);
    const Members m = a.members(7);
    EXPECT_EQ(m.count, 16);
    EXPECT_EQ(m.slots[15], 15);
    EXPECT_FALSE(a.oldest(SlotState::Held).has_value());
}

} // namespace
} // namespace gorwick_engine
