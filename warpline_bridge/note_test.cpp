/*
 * Checks how NoteEvent turns three raw MIDI bytes into a typed event, how it stores and compares
 * its alternatives, and how NoteTarget selects notes. Conversion is table driven: each row holds
 * the input bytes and the expected event, with an empty optional for input that yields no event.
 * The tests share no state, so they can run in any order.
 */
#include "warpline_bridge/note.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>

namespace warpline_bridge {
namespace {

struct MidiCase {
    std::uint8_t status, data1, data2;
    std::optional<NoteEvent> expected;
};

TEST(NoteEventFromMidi, ConvertsEachMessageKind) {
    // Note data bytes count only in their low seven bits: 0xBC gives key 60 and 0xFF gives
    // velocity 127 / 127 = 1. A note-on whose velocity is 0 after that masking, such as 0x80,
    // becomes a NoteOff. A first byte below 0x80 is no status and gives no event, while the Midi
    // rows keep their bytes unmasked.
    const MidiCase cases[] = {
        {0x90, 60, 0, NoteOff{0, 60, 0.0f}},
        {0x9F, 60, 127, NoteOn{15, 60, 1.0f}},
        {0x93, 61, 64, NoteOn{3, 61, 64.0f / 127.0f}},
        {0x81, 62, 32, NoteOff{1, 62, 32.0f / 127.0f}},
        {0x80, 0xBC, 0xFF, NoteOff{0, 60, 1.0f}},
        {0x9A, 0xBC, 0x80, NoteOff{10, 60, 0.0f}},
        {0x3C, 0x40, 0x00, std::nullopt},
        {0x7F, 0x40, 0x40, std::nullopt},
        {0xB1, 1, 64, Midi{0xB1, 1, 64}},
        {0xA0, 0xFF, 0x80, Midi{0xA0, 0xFF, 0x80}},
        {0xC5, 7, 0, Midi{0xC5, 7, 0}},
        {0xD0, 100, 0, Midi{0xD0, 100, 0}},
        {0xF8, 0, 0, Midi{0xF8, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << int(c.status) << ' ' << int(c.data1) << ' ' << int(c.data2));
        EXPECT_EQ(NoteEvent::from_midi(c.status, c.data1, c.data2), c.expected);
    }
}

TEST(NoteEventFromMidi, PitchBendHitsBothEndsAndCentreExactly) {
    struct Bend {
        std::uint8_t lsb, msb;
        float bend;
    };
    // The 14-bit value is msb * 128 + lsb with its centre at 8192. The upper side has 8191 steps
    // and the lower 8192, so each is divided by its own count to reach exactly 1 and -1: 0x7F,
    // 0x3F is 8191, one step below centre, hence -1 / 8192.
    const Bend cases[] = {
        {0x00, 0x40, 0.0f},           {0x7F, 0x7F, 1.0f}, {0x00, 0x00, -1.0f}, {0x7F, 0x3F, -1.0f / 8192.0f},
        {0x01, 0x40, 1.0f / 8191.0f},
    };
    for (const auto& c : cases) {
        const auto e = NoteEvent::from_midi(0xE4, c.lsb, c.msb);
        ASSERT_TRUE(e && e->is<PitchBend>());
        EXPECT_EQ(e->as<PitchBend>().channel, 4);
        EXPECT_EQ(e->as<PitchBend>().bend, c.bend) << int(c.lsb) << ' ' << int(c.msb);
    }
}

TEST(NoteEvent, KeepsEachAlternativeAndVisitsIt) {
    const NoteEvent on = NoteOn{2, 70, 0.5f};
    EXPECT_TRUE(on.is<NoteOn>());
    EXPECT_FALSE(on.is<NoteOff>());
    // Equal fields are not enough; the kind of event must match as well.
    EXPECT_NE(on, NoteEvent(NoteOff{2, 70, 0.5f}));
    const int kind = NoteEvent(PitchBend{1, 0.25f}).visit([](auto alt) {
        if constexpr (std::is_same_v<decltype(alt), PitchBend>)
            return alt.bend == 0.25f ? 1 : -1;
        else
            return 0;
    });
    EXPECT_EQ(kind, 1);
}

TEST(NoteEvent, PerNoteMessagesKeepTheirTargetsWildcardsIncluded) {
    const NoteTarget voice{7, 3, 64};
    const NoteEvent events[] = {
        NoteOn{3, 64, 0.5f, 7},
        NoteOff{3, 64, 0.25f, 7},
        NoteChoke{NoteTarget::all()},
        NoteExpression{voice, Expression::brightness, 0.75f},
        ParamMod{NoteTarget{-1, -1, 127}, 116, -2.5f},
    };
    EXPECT_EQ(events[0].as<NoteOn>().note_id, 7);
    EXPECT_EQ(events[1].as<NoteOff>().note_id, 7);
    EXPECT_TRUE(events[2].as<NoteChoke>().target.is_all());
    EXPECT_EQ(events[3].as<NoteExpression>(), (NoteExpression{voice, Expression::brightness, 0.75f}));
    EXPECT_EQ(events[4].as<ParamMod>(), (ParamMod{NoteTarget{-1, -1, 127}, 116, -2.5f}));
    // Compares each pair in both orders, so an event equals itself and none of the others.
    for (std::size_t i = 0; i < std::size(events); ++i)
        for (std::size_t j = 0; j < std::size(events); ++j) EXPECT_EQ(events[i] == events[j], i == j);
}

TEST(NoteTarget, MatchesByEveryGivenFieldAndNoteIdsOnlyWhenAsked) {
    struct Case {
        NoteTarget target;
        std::int32_t id;
        std::uint8_t channel, key;
        bool matches;
    };
    // A field of -1 matches anything. A target with note id 5 rejects a note that carries
    // NO_NOTE_ID, and one given field that differs, such as key 61 against 60, is enough to fail.
    const Case cases[] = {
        {NoteTarget::all(), NO_NOTE_ID, 0, 60, true},      {NoteTarget{5, -1, -1}, 5, 9, 1, true},
        {NoteTarget{5, -1, -1}, NO_NOTE_ID, 0, 60, false}, {NoteTarget{5, 0, 61}, 5, 0, 60, false},
        {NoteTarget{-1, 2, -1}, 9, 2, 100, true},          {NoteTarget{-1, 2, 100}, 9, 3, 100, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.target.matches(c.id, c.channel, c.key), c.matches)
            << c.target.note_id << ' ' << int(c.target.channel) << ' ' << int(c.target.key);
}

} // namespace
} // namespace warpline_bridge
