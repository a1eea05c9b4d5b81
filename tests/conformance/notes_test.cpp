// Notes as a host tracks them: a note end for every note that ends, named as its note-on named it and
// never while it sounds; chokes that silence at once without a click; overlapping notes claimed only where
// they are two notes; and no sequence of keys, pedal, voicing switches and state loads that leaves a note
// sounding.

#include "gorwick/params.h"
#include "tests/conformance/harness.h"

#include <clap/ext/latency.h>
#include <cmath>
#include <set>

namespace conformance {
namespace {

namespace p = gorwick::param;
using Notes = PluginTest;

constexpr double RATE = 48000.0;
constexpr std::uint32_t MS = 48;

float rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t k = from; k < to; ++k) sum += double(x[k]) * x[k];
    return static_cast<float>(std::sqrt(sum / double(to - from)));
}

struct Expected {
    std::int32_t note_id;
    std::int16_t channel, key;
    // The end comes in [after, before).
    std::uint32_t after, before;
};

struct EndCase {
    const char* what;
    std::function<void(EventList&)> script;
    std::vector<Expected> ends;
    std::initializer_list<std::pair<std::uint32_t, double>> params{};
    bool reset_at_second{false};
};

// The first two ends of each case come while other notes still sound or before a note-off; every note
// that is not in the list is still held when the take ends.
TEST_F(Notes, EveryNoteThatEndsIsToldOnceNamedAsItsNoteOnAndOnlyOnceSilent) {
    const auto on = [](EventList& s, std::uint32_t t, std::int32_t id, std::int16_t key,
                       std::int16_t ch = 0) { s.note_with_id(t, CLAP_EVENT_NOTE_ON, id, key, 0.8, ch); };
    const auto off = [](EventList& s, std::uint32_t t, std::int32_t id, std::int16_t key,
                        std::int16_t ch = 0) { s.note_with_id(t, CLAP_EVENT_NOTE_OFF, id, key, 0.0, ch); };
    const EndCase cases[] = {
        {"a released note and a held one",
         [&](EventList& s) {
             on(s, 0, 1, 60);
             on(s, 0, 2, 64);
             off(s, 4800, 1, 60);
         },
         {{1, 0, 60, 4800 + 20 * MS, 48000}}},
        {"a note-off by id that names another key",
         [&](EventList& s) {
             on(s, 0, 7, 60, 3);
             on(s, 0, 8, 62, 3);
             off(s, 4800, 8, 60, 3);
         },
         {{8, 3, 62, 4800 + 20 * MS, 48000}}},
        {"the same key again replaces its note",
         [&](EventList& s) {
             on(s, 0, 3, 62, 1);
             on(s, 4800, 4, 62, 1);
         },
         {{3, 1, 62, 4800, 4800 + 2 * MS}}},
        {"a stack that needs the voices of an older one",
         [&](EventList& s) {
             on(s, 0, 5, 48);
             on(s, 4800, 6, 55);
         },
         {{5, 0, 48, 4800, 4800 + 10 * MS}},
         {{p::WIDTH, 15}}},
        {"MIDI notes, which have no id",
         [&](EventList& s) {
             s.midi(0, 0x92, 70, 100);
             s.midi(0, 0x92, 72, 100);
             s.midi(4800, 0x82, 70, 0);
         },
         {{-1, 2, 70, 4800 + 20 * MS, 48000}}},
        {"all notes off, whatever its channel",
         [&](EventList& s) {
             on(s, 0, 9, 60, 4);
             on(s, 0, 10, 67, 5);
             s.midi(4800, 0xB4, 123, 0);
         },
         {{9, 4, 60, 4800 + 20 * MS, 48000}, {10, 5, 67, 4800 + 20 * MS, 48000}}},
        {"the host's wildcard note-off",
         [&](EventList& s) {
             on(s, 0, 13, 60);
             on(s, 0, 14, 67, 5);
             s.note_with_id(4800, CLAP_EVENT_NOTE_OFF, -1, -1, 0.0, -1, -1);
         },
         {{13, 0, 60, 4800 + 20 * MS, 48000}, {14, 5, 67, 4800 + 20 * MS, 48000}}},
        {"a reset",
         [&](EventList& s) {
             on(s, 0, 11, 60);
             on(s, 0, 12, 64);
         },
         {{11, 0, 60, 4864, 4864 + 256}, {12, 0, 64, 4864, 4864 + 256}},
         {},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto instance = make();
        ASSERT_NE(instance, nullptr);
        set_params(*instance, c.params);
        Running run(*instance, RATE);
        ASSERT_TRUE(run.ok());
        EventList script;
        c.script(script);
        PlayOptions options;
        options.before_block = [&](std::uint32_t start) {
            if (c.reset_at_second && start == 4864) instance->reset();
        };
        const Take take = play(*instance, script, 48000, options);
        ASSERT_EQ(take.ends.size(), c.ends.size());
        for (std::size_t k = 0; k < c.ends.size(); ++k) {
            const auto& want = c.ends[k];
            const auto& got = take.ends[k];
            EXPECT_EQ(got.note_id, want.note_id) << k;
            EXPECT_EQ(got.port, 0) << k;
            EXPECT_EQ(got.channel, want.channel) << k;
            EXPECT_EQ(got.key, want.key) << k;
            EXPECT_GE(got.time, want.after) << k;
            EXPECT_LT(got.time, want.before) << k;
        }
    }
}

// A lone note's end comes once the voice is silent: the output trails it only by the lookahead.
TEST_F(Notes, ANoteEndsWhenItsVoiceFallsSilent) {
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    Running run(*instance, RATE);
    ASSERT_TRUE(run.ok());
    const auto latency = instance->extension<clap_plugin_latency>(CLAP_EXT_LATENCY)->get(instance->plugin());
    EventList script;
    script.note_with_id(0, CLAP_EVENT_NOTE_ON, 1, 60, 0.8);
    script.note_with_id(9600, CLAP_EVENT_NOTE_OFF, 1, 60);
    const Take take = play(*instance, script, 48000, {.block = 64});
    ASSERT_EQ(take.ends.size(), 1u);
    const std::uint32_t end = take.ends[0].time;
    std::size_t audible = 0; // past the last sample above -80 dB
    for (std::size_t k = 0; k < take.left.size(); ++k)
        if (std::fabs(take.left[k]) > 1e-4f) audible = k + 1;
    EXPECT_GE(end + latency, audible) << "ended while it could be heard";
    EXPECT_LT(end + latency, audible + 20 * MS) << "ended long after it fell silent";
    EXPECT_LT(take.peak(end + latency + 64), 1e-6f) << "sounds on after its end";
}

// A choke silences its notes within a few milliseconds, whatever the release, with a fade rather than a
// cut; the notes it does not name play on.
TEST_F(Notes, AChokeSilencesItsNotesPromptlyWithAFadeAndSparesTheOthers) {
    struct Case {
        const char* what;
        std::int32_t note_id;
        std::int16_t port, channel, key;
        bool spares_the_other;
    };
    const Case cases[] = {
        {"by note id", 1, 0, -1, -1, true},
        {"by key and channel", -1, 0, 0, 60, true},
        {"everything", -1, -1, -1, -1, false},
    };
    constexpr std::uint32_t CHOKE = 9600 + 32 * 7;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto instance = make();
        ASSERT_NE(instance, nullptr);
        set_params(*instance, {{p::SUSTAIN, 1}, {p::LONG, 1}});
        Running run(*instance, RATE);
        ASSERT_TRUE(run.ok());
        const auto latency =
            instance->extension<clap_plugin_latency>(CLAP_EXT_LATENCY)->get(instance->plugin());
        EventList script;
        // The spared note sits on the right alone, the choked one on the left.
        script.note_with_id(0, CLAP_EVENT_NOTE_ON, 1, 60, 0.8);
        script.expression(0, CLAP_NOTE_EXPRESSION_PAN, 0.0, 1);
        script.note_with_id(0, CLAP_EVENT_NOTE_ON, 2, 67, 0.8);
        script.expression(0, CLAP_NOTE_EXPRESSION_PAN, 1.0, 2);
        // Released first, so the long release would still be ringing.
        script.note_with_id(4800, CLAP_EVENT_NOTE_OFF, 1, 60);
        clap_event_note choke{};
        choke.header = {sizeof choke, CHOKE, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_CHOKE, 0};
        choke.note_id = c.note_id;
        choke.port_index = c.port;
        choke.channel = c.channel;
        choke.key = c.key;
        script.add(choke.header);
        const Take take = play(*instance, script, 24000, {.block = 64});

        const auto ended = take.ends_of(1);
        ASSERT_EQ(ended.size(), 1u);
        EXPECT_LT(ended[0].time, CHOKE + 8 * MS) << "ended promptly";
        const std::size_t heard = CHOKE + latency;
        const float before = rms(take.left, heard - 2 * MS, heard);
        ASSERT_GT(before, 1e-3f) << "the release was still sounding";
        EXPECT_GT(rms(take.left, heard, heard + MS), 0.3f * before) << "cut, not faded";
        float after = 0.0f;
        for (std::size_t k = heard + 8 * MS; k < take.left.size(); ++k)
            after = std::max(after, std::fabs(take.left[k]));
        EXPECT_LT(after, 1e-6f) << "silent a few milliseconds on";
        EXPECT_EQ(take.ends_of(2).empty(), c.spares_the_other);
        EXPECT_EQ(rms(take.right, take.right.size() - 4800, take.right.size()) > 1e-3f, c.spares_the_other);
    }
}

// The host may send two note-ons on one key only when the instrument claims overlapping notes; it does so
// exactly when they are two notes, each ended by its own note-off.
TEST_F(Notes, OverlappingNotesAreClaimedOnlyWhereTwoNoteOnsOnAKeyAreTwoNotes) {
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    Running run(*instance, RATE);
    ASSERT_TRUE(run.ok());
    clap_voice_info info{};
    ASSERT_TRUE(
        instance->extension<clap_plugin_voice_info>(CLAP_EXT_VOICE_INFO)->get(instance->plugin(), &info));
    EventList script;
    script.note_with_id(0, CLAP_EVENT_NOTE_ON, 1, 60, 0.8);
    script.note_with_id(4800, CLAP_EVENT_NOTE_ON, 2, 60, 0.8);
    script.note_with_id(9600, CLAP_EVENT_NOTE_OFF, 1, 60);
    const Take take = play(*instance, script, 24000);
    const auto first = take.ends_of(1);
    ASSERT_EQ(first.size(), 1u) << "the first note has ended one way or the other";
    EXPECT_TRUE(take.ends_of(2).empty()) << "the first note's note-off leaves the second one sounding";
    EXPECT_GT(take.peak(take.left.size() - 4800), 1e-3f);
    const bool apart = first[0].time >= 9600;
    EXPECT_EQ((info.flags & CLAP_VOICE_INFO_SUPPORTS_OVERLAPPING_NOTES) != 0, apart)
        << (apart ? "two notes on one key, but not claimed" : "the second note-on replaces the first");
}

// Seeded random play of keys with and without ids, the pedal, "Mode", "Width" and "Legato" as automation,
// and whole states loaded between blocks: a few seconds after every key and the pedal are up, the
// instrument is asleep.
TEST_F(Notes, NoReplayOfKeysPedalVoicingAndStateLoadsLeavesANoteSounding) {
    constexpr double SLOW_RATE = 16000.0;
    constexpr std::uint32_t BLOCK = 64;
    std::mt19937 rng(20240613);
    const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    std::vector<std::vector<std::uint8_t>> states;
    for (int k = 0; k < 4; ++k) {
        auto source = make();
        ASSERT_NE(source, nullptr);
        set_params(*source, {{p::MODE, k % 2}, {p::WIDTH, k}, {p::LEGATO, k / 2}});
        states.push_back(save_state(*source).value());
    }
    for (int run_index = 0; run_index < 60; ++run_index) {
        SCOPED_TRACE(testing::Message() << "run " << run_index);
        auto instance = make();
        ASSERT_NE(instance, nullptr);
        Running run(*instance, SLOW_RATE);
        ASSERT_TRUE(run.ok());
        EventList script;
        std::set<std::int16_t> down;
        std::vector<std::uint32_t> loads;
        std::uint32_t t = 0;
        std::int32_t next_id = 0;
        bool pedal = false;
        for (int step = 0; step < 40; ++step) {
            t += 1 + pick(400);
            const auto key = static_cast<std::int16_t>(60 + pick(6));
            switch (pick(10)) {
            case 0:
            case 1:
                script.note_with_id(t, CLAP_EVENT_NOTE_ON, pick(2) ? next_id++ : -1, key, 0.8);
                down.insert(key);
                break;
            case 2:
                script.midi(t, 0x90, static_cast<std::uint8_t>(key), 100);
                down.insert(key);
                break;
            case 3:
            case 4:
                script.note_off(t, key);
                down.erase(key);
                break;
            case 5:
                pedal = !pedal;
                script.midi(t, 0xB0, 64, pedal ? 127 : 0);
                break;
            case 6:
                script.param(t, param_id(p::MODE), pick(2));
                break;
            case 7:
                script.param(t, param_id(p::WIDTH), pick(4));
                break;
            case 8:
                script.param(t, param_id(p::LEGATO), pick(2));
                break;
            default:
                loads.push_back(t / BLOCK * BLOCK);
                break;
            }
        }
        t += 1;
        for (const auto key : down) script.note_off(t, key);
        script.midi(t, 0xB0, 64, 0);
        PlayOptions options{.block = BLOCK};
        options.before_block = [&](std::uint32_t start) {
            for (const auto at : loads) {
                if (at != start) continue;
                const auto& state = states[pick(static_cast<std::uint32_t>(states.size()))];
                ASSERT_TRUE(load_state(*instance, state));
            }
        };
        const std::uint32_t frames = t + static_cast<std::uint32_t>(3 * SLOW_RATE);
        const Take take = play(*instance, script, frames, options);
        EXPECT_GT(take.peak(), 0.01f) << "nothing was played";
        ASSERT_EQ(take.statuses.back(), CLAP_PROCESS_SLEEP) << "still sounding three seconds on";
    }
}

} // namespace
} // namespace conformance
