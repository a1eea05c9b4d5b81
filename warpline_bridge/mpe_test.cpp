/*
 * Feeds message sequences to `MpeZones` and checks the expression that comes out, then the zone
 * sizes, bend ranges and running values left behind. The table covers single outcomes on fresh
 * zones; the second test carries one object through several steps, where each builds on the state
 * before it.
 */
#include "warpline_bridge/mpe.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace warpline_bridge {
namespace {

// Only the last event's result is returned, so the setup messages before it go unchecked.
std::optional<ChannelExpression> feed(MpeZones& z, std::vector<NoteEvent> events) {
    std::optional<ChannelExpression> last;
    for (const NoteEvent& e : events) last = z.read(e);
    return last;
}

Midi cc(std::uint8_t channel, std::uint8_t controller, std::uint8_t value) {
    return {static_cast<std::uint8_t>(0xB0 | channel), controller, value};
}

// Registered parameter `lsb` (MSB 0) set to `value` on a channel.
std::vector<NoteEvent> rpn(std::uint8_t channel, std::uint8_t lsb, std::uint8_t value) {
    return {cc(channel, 101, 0), cc(channel, 100, lsb), cc(channel, 6, value)};
}

TEST(MpeZones, ChannelMessagesBecomeExpressionsOnlyOnMemberChannels) {
    struct Case {
        const char* what;
        std::vector<NoteEvent> events;
        std::optional<ChannelExpression> expected;
    };
    // Channel arguments count from 0 while the texts count from 1: a bend on 5 is channel 6, and
    // status 0xDC is pressure on channel 13. Tunings are bend times range, so -1.0 at range 12
    // gives -12.
    const Case cases[] = {
        {"bend on a member channel, 48 semitones",
         {PitchBend{1, 0.5f}},
         ChannelExpression{1, Expression::tuning, 24}},
        {"bend on the master channel is the instrument's", {PitchBend{0, 0.5f}}, std::nullopt},
        {"pressure on a member channel", {Midi{0xD3, 127, 0}}, ChannelExpression{3, Expression::pressure, 1}},
        {"pressure on the master channel", {Midi{0xD0, 127, 0}}, std::nullopt},
        {"CC 74 is a member's brightness", {cc(15, 74, 0)}, ChannelExpression{15, Expression::brightness, 0}},
        {"other controllers stay the instrument's", {cc(4, 1, 64)}, std::nullopt},
        {"a member's bend range",
         {rpn(2, 0, 12)[0], rpn(2, 0, 12)[1], rpn(2, 0, 12)[2], PitchBend{2, -1.0f}},
         ChannelExpression{2, Expression::tuning, -12}},
        {"an NRPN deselects the range",
         {cc(2, 101, 0), cc(2, 100, 0), cc(2, 99, 1), cc(2, 6, 12), PitchBend{2, 1.0f}},
         ChannelExpression{2, Expression::tuning, 48}},
        {"a lower zone of 4 leaves channel 6 out",
         {rpn(0, 6, 4)[0], rpn(0, 6, 4)[1], rpn(0, 6, 4)[2], PitchBend{5, 1.0f}},
         std::nullopt},
        {"an upper zone of 3 takes channels 13 to 15 from the lower one",
         {rpn(15, 6, 3)[0], rpn(15, 6, 3)[1], rpn(15, 6, 3)[2], Midi{0xDC, 127, 0}},
         ChannelExpression{12, Expression::pressure, 1}},
        {"no zones at all",
         {rpn(0, 6, 0)[0], rpn(0, 6, 0)[1], rpn(0, 6, 0)[2], PitchBend{1, 1.0f}},
         std::nullopt},
    };
    for (const Case& c : cases) {
        // New zones per case, so no configuration leaks into the next.
        MpeZones z;
        EXPECT_EQ(feed(z, c.events), c.expected) << c.what;
    }
}

TEST(MpeZones, ZonesShrinkEachOtherAndKeepTheirRangesAcrossReset) {
    MpeZones z;
    EXPECT_EQ(z.lower_members(), 15);
    feed(z, rpn(15, 6, 5));
    EXPECT_EQ(z.upper_members(), 5);
    // 14 shared channels less 5. Members 1 to 9 and 10 to 14 now meet without a gap, and 0 and 15
    // are the masters.
    EXPECT_EQ(z.lower_members(), 9);
    EXPECT_TRUE(z.is_member(9));
    EXPECT_TRUE(z.is_member(10));
    EXPECT_FALSE(z.is_member(0));
    EXPECT_FALSE(z.is_member(15));
    // Has to follow the zone message, which puts the ranges back to 48.
    feed(z, rpn(3, 0, 2));
    feed(z, {PitchBend{3, 1.0f}, Midi{0xD3, 64, 0}});
    EXPECT_EQ(z.state(3).tuning, 2.0f);
    z.reset();
    EXPECT_EQ(z.state(3).tuning, 0.0f);
    EXPECT_EQ(z.state(3).pressure, 0.0f);
    // The range of 2 outlives the reset, although the tuning computed with it is gone.
    EXPECT_EQ(z.bend_range(3), 2.0f);
    EXPECT_EQ(z.upper_members(), 5);
}

} // namespace
} // namespace warpline_bridge
