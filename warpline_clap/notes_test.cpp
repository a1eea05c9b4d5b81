/*
 * Runs lists of host events through the note conversion and compares each result with the
 * expectation stored at the same position. Every case therefore adds exactly one event and one
 * expectation, in that order. The sizes are asserted before the loop, because it indexes the
 * expectations by event number. The first test covers ports, ranges, wildcards and malformed
 * headers; the second covers note ids and the addressing of chokes and expressions.
 */
#include "tests/host/clap_test_host.h"
#include "warpline_clap/notes.h"

#include <cmath>
#include <gtest/gtest.h>

namespace warpline_clap {
namespace {

using warpline_bridge::Expression;
using warpline_bridge::Midi;
using warpline_bridge::NoteChoke;
using warpline_bridge::NoteEvent;
using warpline_bridge::NoteExpression;
using warpline_bridge::NoteOff;
using warpline_bridge::NoteOn;
using warpline_bridge::NoteTarget;
using warpline_bridge::PitchBend;

TEST(NoteEventFromHost, ConvertsNotesAndMidiOfPortZeroOnly) {
    clap_test_host::EventList in;
    std::vector<std::optional<NoteEvent>> expected;
    auto expect = [&](std::optional<NoteEvent> e) { expected.push_back(e); };

    in.note_on(0, 60, 0.5);
    expect(NoteOn{0, 60, 0.5f});
    // The arguments after the first are key, velocity, channel and port. Channel 15 is the highest
    // valid one, and velocity 1.5 is cut to 1.
    in.note_on(0, 60, 1.5, 15);
    expect(NoteOn{15, 60, 1.0f});
    // Port -1 counts as unspecified and is accepted, and the negative velocity becomes 0.
    in.note_on(0, 61, -0.2, 0, -1);
    expect(NoteOn{0, 61, 0.0f});
    in.note_on(0, 61, 1.0, 0, 1);
    expect(std::nullopt);
    // A wildcard channel, and then a wildcard key, is refused on a note-on, although note-offs
    // below accept both.
    in.note_on(0, 61, 1.0, -1);
    expect(std::nullopt);
    in.note_on(0, -1, 1.0);
    expect(std::nullopt);
    in.note_on(0, 128, 1.0);
    expect(std::nullopt);
    in.note_on(0, 60, 1.0, 16);
    expect(std::nullopt);
    in.note_off(0, 62, 0.25, 3);
    expect(NoteOff{3, 62, 0.25f});
    in.note_choke(0, 63, 2);
    expect(NoteChoke{{-1, 2, 63}});
    // A host's panic: wildcards release every matching note; out-of-range keys and channels stay ignored.
    in.note_off(0, -1, 0.5, 4);
    // 0xB4 is 0xB0 with channel 4 in the low bits; the velocity of 0.5 is lost.
    expect(Midi{0xB4, 123, 0});
    in.note_off(0, -1, 0.5, -1);
    expect(Midi{0xB0, 123, 0});
    in.note_choke(0, -1, 7);
    expect(NoteChoke{{-1, 7, -1}});
    // The key is concrete, so this stays a NoteOff with its velocity, and just the channel folds
    // to 0.
    in.note_off(0, 62, 0.25, -1);
    expect(NoteOff{0, 62, 0.25f});
    in.note_choke(0, 63, -1);
    // Unlike the note-off above, the choke keeps -1 as its channel instead of folding it to 0.
    expect(NoteChoke{{-1, -1, 63}});
    // Only -1 is a wildcard; -2 is simply out of range.
    in.note_off(0, -2, 0.5);
    expect(std::nullopt);
    // A wildcard in one field does not excuse a bad value in the other.
    in.note_off(0, 128, 0.5, -1);
    expect(std::nullopt);
    in.note_off(0, -1, 0.5, 16);
    expect(std::nullopt);
    in.note_choke(0, -1, -2);
    expect(std::nullopt);
    in.note_off(0, -1, 0.5, 0, 1);
    expect(std::nullopt);
    in.midi(0, 0x90, 64, 127);
    expect(NoteOn{0, 64, 1.0f});
    // The data bytes combine to 0x40 << 7 = 8192, the centre of the 14-bit range, hence a bend of
    // 0.
    in.midi(0, 0xE1, 0x00, 0x40);
    expect(PitchBend{1, 0.0f});
    in.midi(0, 0xB0, 1, 64);
    expect(Midi{0xB0, 1, 64});
    in.midi(0, 0x90, 64, 127, 1);
    expect(std::nullopt);
    in.param(0, 1, 0.5);
    expect(std::nullopt);
    // Zeroed fields are real values here: expression 0 is volume, and note id, channel and key 0
    // name one note, not all of them.
    clap_event_note_expression expr{};
    expr.header = {sizeof(expr), 0, 0, CLAP_EVENT_NOTE_EXPRESSION, 0};
    in.add(expr.header);
    expect(NoteExpression{{0, 0, 0}, Expression::volume, 0.0f});
    clap_event_note end{};
    end.header = {sizeof(end), 0, 0, CLAP_EVENT_NOTE_END, 0};
    in.add(end.header);
    expect(std::nullopt);
    clap_event_note foreign{};
    // Type and size are valid, so the foreign space id 7 is what gets this event refused.
    foreign.header = {sizeof(foreign), 0, 7, CLAP_EVENT_NOTE_ON, 0};
    in.add(foreign.header);
    expect(std::nullopt);
    clap_event_note short_event{};
    // Claims to be no longer than a bare header, so its note fields must not be read.
    short_event.header = {sizeof(clap_event_header), 0, 0, CLAP_EVENT_NOTE_ON, 0};
    in.add(short_event.header);
    expect(std::nullopt);

    ASSERT_EQ(in.size(), expected.size());
    for (std::uint32_t i = 0; i < in.size(); ++i) EXPECT_EQ(notes::note_event(in.get(i)), expected[i]) << i;
    EXPECT_EQ(notes::note_event(nullptr), std::nullopt);
}

TEST(NoteEventFromHost, CarriesNoteIdsAndNamesChokedAndExpressedNotesWithTheirWildcards) {
    clap_test_host::EventList in;
    std::vector<std::pair<const char*, std::optional<NoteEvent>>> expected;
    auto expect = [&](const char* what, std::optional<NoteEvent> e) { expected.emplace_back(what, e); };

    in.note_with_id(0, CLAP_EVENT_NOTE_ON, 7, 60, 1.0, 1);
    expect("note-on id", NoteOn{1, 60, 1.0f, 7});
    in.note_with_id(0, CLAP_EVENT_NOTE_OFF, 7, 60, 1.0, 1);
    expect("note-off id", NoteOff{1, 60, 1.0f, 7});
    // The expected NoteOn leaves its id at the default, which must equal what any negative id
    // turns into.
    in.note_with_id(0, CLAP_EVENT_NOTE_ON, -5, 60, 1.0, 1);
    expect("negative id is none", NoteOn{1, 60, 1.0f});
    // The last argument is the port. With -1 for port, channel and key, the note id alone picks
    // the note.
    in.note_with_id(0, CLAP_EVENT_NOTE_CHOKE, 9, -1, 0.0, -1, -1);
    expect("choke by id", NoteChoke{{9, -1, -1}});
    in.note_with_id(0, CLAP_EVENT_NOTE_CHOKE, 9, -1, 0.0, -1, 1);
    expect("choke of another port", std::nullopt);
    // The value is followed by note id, port, channel and key. 9.0 is above the volume limit and
    // comes out as 4.
    in.expression(0, CLAP_NOTE_EXPRESSION_VOLUME, 9.0, 3, 0, 2, 64);
    expect("volume clamped", NoteExpression{{3, 2, 64}, Expression::volume, 4.0f});
    // With the address left at its defaults, the expected target is the default one, which
    // addresses all notes.
    in.expression(0, CLAP_NOTE_EXPRESSION_TUNING, -0.5);
    expect("global tuning", NoteExpression{{}, Expression::tuning, -0.5f});
    in.expression(0, CLAP_NOTE_EXPRESSION_PRESSURE, -1.0, -1, -1, 4, -1);
    expect("channel pressure clamped", NoteExpression{{-1, 4, -1}, Expression::pressure, 0.0f});
    in.expression(0, CLAP_NOTE_EXPRESSION_PAN, std::nan(""));
    expect("NaN", std::nullopt);
    // The range table has entries 0 to 6, so 7 is the first id past its end.
    in.expression(0, 7, 0.5);
    expect("unknown expression", std::nullopt);
    in.expression(0, CLAP_NOTE_EXPRESSION_PAN, 0.5, -1, -1, -1, 128);
    expect("key out of range", std::nullopt);
    in.expression(0, CLAP_NOTE_EXPRESSION_PAN, 0.5, -1, 1, -1, -1);
    expect("another port", std::nullopt);

    ASSERT_EQ(in.size(), expected.size());
    for (std::uint32_t i = 0; i < in.size(); ++i)
        EXPECT_EQ(notes::note_event(in.get(i)), expected[i].second) << expected[i].first;
}

} // namespace
} // namespace warpline_clap
