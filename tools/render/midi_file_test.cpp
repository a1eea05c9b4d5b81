/*
 * Runs the parser on small files assembled in memory and checks message order, times in seconds
 * and exact error texts. Two tests cover files that parse, one per supported format, and a table
 * covers files that must be refused. The expected byte offsets depend on the fixture layout: 14
 * bytes of file header and 8 of track header put the first track's data at byte 22.
 */
#include "tools/render/midi_file.h"
#include "tools/render/midi_fixture.h"

#include <gtest/gtest.h>
#include <vector>

namespace gorwick_render {
namespace {

using testing::Bytes;
using testing::cat;
using testing::header;
using testing::track;

// Returns a reference into `p`, so the parse result has to be kept in a named variable for as long
// as the song is used. On an error it records a failure and hands back an empty song, which has to
// be static to outlive the call; the size assertions in the tests then stop before anything is
// indexed.
const MidiSong& song_of(const MidiParse& p) {
    static const MidiSong empty;
    if (const auto* e = std::get_if<MidiError>(&p)) ADD_FAILURE() << e->message;
    const auto* s = std::get_if<MidiSong>(&p);
    return s ? *s : empty;
}

// Ticks run 0, 480, 960 and 1200. The first 480 pass at the default 0.5 s per quarter, the next
// 480 take 1 s, and the last 240 take 0.5 s, ending at 2.0 s.
TEST(MidiFile, Format0WithRunningStatusTempoAndControllers) {
    // 480 ticks per quarter; tempo 1 s per quarter from tick 480 on.
    const Bytes file =
        cat({header(0, 1, 480), track({
                                    0x00, 0x90, 60,   100,                    // note on
                                    0x83, 0x60, 64,   0,                      // running status, 480 ticks
                                    0x00, 0xFF, 0x51, 3,    0x0F, 0x42, 0x40, // tempo 1 000 000 us
                                    0x83, 0x60, 0xE0, 0x00, 0x40,             // bend centre at 1.5 s
                                    0x00, 0xB0, 64,   127,                    // pedal
                                    0x00, 0xD0, 33,                           // channel pressure
                                    0x00, 0xA0, 60,   50,                     // poly pressure
                                    0x00, 0xC0, 5,                            // program change: dropped
                                    0x00, 0xF0, 2,    0x7E, 0xF7,             // sysex: skipped
                                    0x81, 0x70, 0x80, 60,   0,                // 240 ticks later
                                    0x00, 0xFF, 0x2F, 0,
                                })});
    const MidiParse parsed = parse_midi(file);
    const MidiSong& s = song_of(parsed);
    ASSERT_EQ(s.messages.size(), 7u);
    EXPECT_EQ(s.messages[0].seconds, 0.0);
    // The second note has no status byte in the file, so 0x90 here comes from running status. Its
    // zero velocity isn't turned into a note off.
    EXPECT_EQ(s.messages[1].status, 0x90);
    EXPECT_EQ(s.messages[1].data1, 64);
    EXPECT_DOUBLE_EQ(s.messages[1].seconds, 0.5);
    EXPECT_DOUBLE_EQ(s.messages[2].seconds, 1.5);
    EXPECT_EQ(s.messages[2].status, 0xE0);
    EXPECT_EQ(s.messages[4].status, 0xD0);
    EXPECT_EQ(s.messages[4].data1, 33);
    EXPECT_EQ(s.messages[5].status, 0xA0);
    EXPECT_DOUBLE_EQ(s.messages[6].seconds, 2.0);
    EXPECT_DOUBLE_EQ(s.length_seconds, 2.0);
    ASSERT_EQ(s.tempos.size(), 1u);
    EXPECT_DOUBLE_EQ(s.tempos[0].seconds, 0.5);
    EXPECT_DOUBLE_EQ(s.tempos[0].bpm, 60.0);
}

// The header declares two tracks, and the unknown chunk between them must not count as one. At 96
// ticks per quarter, delta 0x60 is one quarter, so the notes fall at ticks 96, 96 and 192. The two
// sharing tick 96 must keep their file order.
TEST(MidiFile, Format1MergesTracksInTimeOrderUnderTheSharedTempoMap) {
    const Bytes file =
        cat({header(1, 2, 96),
             track({0x00, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0}), // 0.5 s/quarter
             Bytes{'X', 'Y', 'Z', 'W', 0, 0, 0, 2, 1, 2},                         // alien chunk
             track({0x60, 0x91, 67, 90, 0x00, 0x90, 60, 90, 0x60, 0x81, 67, 0})});
    const MidiParse parsed = parse_midi(file);
    const MidiSong& s = song_of(parsed);
    ASSERT_EQ(s.messages.size(), 3u);
    EXPECT_DOUBLE_EQ(s.messages[0].seconds, 0.5);
    EXPECT_EQ(s.messages[0].status, 0x91);
    EXPECT_EQ(s.messages[1].data1, 60);
    EXPECT_DOUBLE_EQ(s.messages[2].seconds, 1.0);
}

// Each offset is where the reader stood when the check failed, not where the bad event began. In
// "cut note" the delta is byte 22 and the status byte 23, so the error reports byte 24, where two
// data bytes were needed and one was left.
TEST(MidiFile, RejectsMalformedFilesWithAMessage) {
    struct Case {
        const char* what;
        Bytes file;
        const char* message;
    };
    const Case cases[] = {
        {"empty", {}, "malformed MIDI file: no MThd header"},
        {"not midi", {'R', 'I', 'F', 'F', 0, 0, 0, 0}, "malformed MIDI file: no MThd header"},
        {"short header", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0}, "malformed MIDI file: header is cut short"},
        {"format 2", cat({header(2, 1, 96), track({0x00, 0xFF, 0x2F, 0})}),
         "unsupported MIDI file format 2 (only formats 0 and 1 can be played)"},
        {"missing track", header(1, 2, 96), "malformed MIDI file: file ends before track 1"},
        {"track too long", cat({header(0, 1, 96), Bytes{'M', 'T', 'r', 'k', 0, 0, 1, 0, 0}}),
         "malformed MIDI file: track 1 runs past the end of the file"},
        {"running status first", cat({header(0, 1, 96), track({0x00, 60, 100})}),
         "malformed MIDI file: data byte without a status (track 1, byte 23)"},
        {"endless delta", cat({header(0, 1, 96), track({0xFF, 0xFF, 0xFF, 0xFF, 0x7F})}),
         "malformed MIDI file: bad delta time (track 1, byte 26)"},
        {"cut note", cat({header(0, 1, 96), track({0x00, 0x90, 60})}),
         "malformed MIDI file: channel message cut short (track 1, byte 24)"},
        {"meta past end", cat({header(0, 1, 96), track({0x00, 0xFF, 0x01, 0x7F, 'a'})}),
         "malformed MIDI file: meta event cut short (track 1, byte 26)"},
        {"zero division", cat({header(0, 1, 0), track({0x00, 0xFF, 0x2F, 0})}),
         "malformed MIDI file: time division is zero"},
        {"zero tempo", cat({header(0, 1, 96), track({0x00, 0xFF, 0x51, 3, 0, 0, 0})}),
         "malformed MIDI file: tempo of zero (track 1, byte 29)"},
    };
    for (const Case& c : cases) {
        const MidiParse parsed = parse_midi(c.file);
        const auto* e = std::get_if<MidiError>(&parsed);
        // Has to be an assertion because `e` is dereferenced next. A wrong message text only
        // records a failure, so the remaining cases still run.
        ASSERT_NE(e, nullptr) << c.what;
        EXPECT_EQ(e->message, c.message) << c.what;
    }
}

} // namespace
} // namespace gorwick_render
