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
    in.note_on(0, 60, 1.5, 15);
    expect(NoteOn{15, 60, 1.0f});
    in.note_on(0, 61, -0.2, 0, -1);
    expect(NoteOn{0, 61, 0.0f});
    in.note_on(0, 61, 1.0, 0, 1);
    expect(std::nullopt);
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
    expect(Midi{0xB4, 123, 0});
    in.note_off(0, -1, 0.5, -1);
    expect(Midi{0xB0, 123, 0});
    in.note_choke(0, -1, 7);
    expect(NoteChoke{{-1, 7, -1}});
    in.note_off(0, 62, 0.25, -1);
    expect(NoteOff{0, 62, 0.25f});
    in.note_choke(0, 63, -1);
    expect(NoteChoke{{-1, -1, 63}});
    in.note_off(0, -2, 0.5);
    expect(std::nullopt);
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
    in.midi(0, 0xE1, 0x00, 0x40);
    expect(PitchBend{1, 0.0f});
    in.midi(0, 0xB0, 1, 64);
    expect(Midi{0xB0, 1, 64});
    in.midi(0, 0x90, 64, 127, 1);
    expect(std::nullopt);
    in.param(0, 1, 0.5);
    expect(std::nullopt);
    clap_event_note_expression expr{};
    expr.header = {sizeof(expr), 0, 0, CLAP_EVENT_NOTE_EXPRESSION, 0};
    in.add(expr.header);
    expect(NoteExpression{{0, 0, 0}, Expression::volume, 0.0f});
    clap_event_note end{};
    end.header = {sizeof(end), 0, 0, CLAP_EVENT_NOTE_END, 0};
    in.add(end.header);
    expect(std::nullopt);
    clap_event_note foreign{};
    foreign.header = {sizeof(foreign), 0, 7, CLAP_EVENT_NOTE_ON, 0};
    in.add(foreign.header);
    expect(std::nullopt);
    clap_event_note short_event{};
    short_event.header = {sizeof(clap_event_header), 0, 0, CLAP_EVENT_NOTE_ON, 0};
    in.add(short_event.header);
    expect(std::nullopt);

    ASSERT_EQ(in.size(), expected.size());
    for (std::uint32_t i = 0; i < in.size(); ++i) EXPECT_EQ(notes::note_event(in.get(i)), expected[i]) << i;
    EXPECT_EQ(notes::note_event(nullptr), std::nullopt);
}

clap_event_note note(std::uint16_t type, std::int32_t id, std::int16_t port, std::int16_t channel,
                     std::int16_t key) {
    clap_event_note e{};
    e.header = {sizeof(e), 0, CLAP_CORE_EVENT_SPACE_ID, type, 0};
    e.note_id = id;
    e.port_index = port;
    e.channel = channel;
    e.key = key;
    e.velocity = 1.0;
    return e;
}

clap_event_note_expression expression(std::int32_t kind, double value, std::int32_t id = -1,
                                      std::int16_t port = -1, std::int16_t channel = -1,
                                      std::int16_t key = -1) {
    clap_event_note_expression e{};
    e.header = {sizeof(e), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_EXPRESSION, 0};
    e.expression_id = kind;
    e.note_id = id;
    e.port_index = port;
    e.channel = channel;
    e.key = key;
    e.value = value;
    return e;
}

TEST(NoteEventFromHost, CarriesNoteIdsAndNamesChokedAndExpressedNotesWithTheirWildcards) {
    struct Case {
        const char* what;
        std::optional<NoteEvent> got, expected;
    };
    const auto on = note(CLAP_EVENT_NOTE_ON, 7, 0, 1, 60);
    const auto off = note(CLAP_EVENT_NOTE_OFF, 7, 0, 1, 60);
    const auto negative_id = note(CLAP_EVENT_NOTE_ON, -5, 0, 1, 60);
    const auto choke_by_id = note(CLAP_EVENT_NOTE_CHOKE, 9, -1, -1, -1);
    const auto choke_other_port = note(CLAP_EVENT_NOTE_CHOKE, 9, 1, -1, -1);
    const auto loud = expression(CLAP_NOTE_EXPRESSION_VOLUME, 9.0, 3, 0, 2, 64);
    const auto bent = expression(CLAP_NOTE_EXPRESSION_TUNING, -0.5);
    const auto pressed = expression(CLAP_NOTE_EXPRESSION_PRESSURE, -1.0, -1, -1, 4, -1);
    const auto nan = expression(CLAP_NOTE_EXPRESSION_PAN, std::nan(""));
    const auto unknown = expression(7, 0.5);
    const auto bad_key = expression(CLAP_NOTE_EXPRESSION_PAN, 0.5, -1, -1, -1, 128);
    const auto bad_port = expression(CLAP_NOTE_EXPRESSION_PAN, 0.5, -1, 1, -1, -1);
    const Case cases[] = {
        {"note-on id", notes::note_event(&on.header), NoteOn{1, 60, 1.0f, 7}},
        {"note-off id", notes::note_event(&off.header), NoteOff{1, 60, 1.0f, 7}},
        {"negative id is none", notes::note_event(&negative_id.header), NoteOn{1, 60, 1.0f}},
        {"choke by id", notes::note_event(&choke_by_id.header), NoteChoke{{9, -1, -1}}},
        {"choke of another port", notes::note_event(&choke_other_port.header), std::nullopt},
        {"volume clamped", notes::note_event(&loud.header),
         NoteExpression{{3, 2, 64}, Expression::volume, 4.0f}},
        {"global tuning", notes::note_event(&bent.header), NoteExpression{{}, Expression::tuning, -0.5f}},
        {"channel pressure clamped", notes::note_event(&pressed.header),
         NoteExpression{{-1, 4, -1}, Expression::pressure, 0.0f}},
        {"NaN", notes::note_event(&nan.header), std::nullopt},
        {"unknown expression", notes::note_event(&unknown.header), std::nullopt},
        {"key out of range", notes::note_event(&bad_key.header), std::nullopt},
        {"another port", notes::note_event(&bad_port.header), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

} // namespace
} // namespace warpline_clap
