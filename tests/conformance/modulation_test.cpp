// What a host's modulation, note expressions and MPE controllers move: per-voice messages their own voice
// and nothing else, global ones every voice; offsets add to automation and end with their voice.
//
// Two notes are kept apart by their pans: note 1 (key 60, channel 1) hard left and note 2 (key 67, channel
// 2) hard right. A hard-left voice puts exactly nothing on the right, so the right channel is note 2's
// alone, and a message that must leave note 2 alone must leave it bit for bit.

#include "gorwick/params.h"
#include "tests/conformance/harness.h"

#include <cmath>
#include <functional>

namespace conformance {
namespace {

namespace p = gorwick::param;

constexpr double RATE = 48000.0;
constexpr std::uint32_t FRAMES = 19200;
// Mid-note, off the control grid and off a block edge.
constexpr std::uint32_t AT = 4800 + 7;

void two_notes(EventList& script) {
    script.note_with_id(0, CLAP_EVENT_NOTE_ON, 1, 60, 0.8, 1);
    script.expression(0, CLAP_NOTE_EXPRESSION_PAN, 0.0, 1);
    script.note_with_id(0, CLAP_EVENT_NOTE_ON, 2, 67, 0.8, 2);
    script.expression(0, CLAP_NOTE_EXPRESSION_PAN, 1.0, 2);
}

// Aftertouch routed to the low pass, so pressure can be heard, and a constant one at depth 0, so a depth
// offset can.
void matrix(Instance& instance) {
    set_params(instance, {{p::LOW_PASS, 7},
                          {p::mod(1, p::MOD_ON), 1},
                          {p::mod(1, p::MOD_SOURCE), 5},
                          {p::mod(1, p::MOD_DEST), 3},
                          {p::mod(1, p::MOD_DEPTH), -1},
                          {p::mod(2, p::MOD_ON), 1},
                          {p::mod(2, p::MOD_SOURCE), 15},
                          {p::mod(2, p::MOD_DEST), 3},
                          {p::mod(2, p::MOD_DEPTH), 0}});
}

class Modulation : public PluginTest {
protected:
    Take take(const std::function<void(EventList&)>& script, std::uint32_t frames = FRAMES) {
        auto instance = make();
        if (!instance) return {};
        matrix(*instance);
        Running run(*instance, RATE);
        EXPECT_TRUE(run.ok());
        EventList events;
        script(events);
        return play(*instance, events, frames);
    }
};

float largest_difference(const std::vector<float>& a, const std::vector<float>& b, std::size_t from = 0) {
    float d = 0.0f;
    for (std::size_t k = from; k < a.size(); ++k) d = std::max(d, std::fabs(a[k] - b[k]));
    return d;
}

struct Moves {
    const char* what;
    std::function<void(EventList&)> event;
    bool note_1, note_2;
};

TEST_F(Modulation, PerVoiceMessagesMoveOnlyTheirVoiceAndGlobalOnesMoveAll) {
    const auto mod = [](std::uint32_t index, double amount, std::int32_t id, std::int16_t channel,
                        std::int16_t key) {
        return [=](EventList& s) { s.param_mod(AT, param_id(index), amount, id, -1, channel, key); };
    };
    const auto expression = [](std::int32_t kind, double value) {
        return [=](EventList& s) { s.expression(AT, kind, value, 1); };
    };
    const auto midi = [](std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
        return [=](EventList& s) { s.midi(AT, status, d1, d2); };
    };
    const Moves cases[] = {
        {"modulation by note id", mod(p::LOW_PASS, -4, 1, -1, -1), true, false},
        {"modulation by key", mod(p::LOW_PASS, -4, -1, -1, 60), true, false},
        {"modulation by channel", mod(p::RESO, 0.8, -1, 1, -1), true, false},
        {"modulation of a matrix depth by note id", mod(p::mod(2, p::MOD_DEPTH), -0.5, 1, -1, -1), true,
         false},
        {"global modulation of a per-voice parameter", mod(p::LOW_PASS, -4, -1, -1, -1), true, true},
        {"global modulation of a shared parameter", mod(p::GAIN, -0.5, -1, -1, -1), true, true},
        {"per-voice modulation of a shared parameter", mod(p::GAIN, -0.5, 1, -1, -1), false, false},
        {"modulation of a parameter that takes none", mod(p::SCALE, 2, -1, -1, -1), false, false},
        {"tuning expression", expression(CLAP_NOTE_EXPRESSION_TUNING, 2.0), true, false},
        {"volume expression", expression(CLAP_NOTE_EXPRESSION_VOLUME, 0.25), true, false},
        {"brightness expression", expression(CLAP_NOTE_EXPRESSION_BRIGHTNESS, 0.0), true, false},
        {"pressure expression", expression(CLAP_NOTE_EXPRESSION_PRESSURE, 1.0), true, false},
        {"vibrato expression, which has no path", expression(CLAP_NOTE_EXPRESSION_VIBRATO, 1.0), false,
         false},
        {"pitch bend on note 1's member channel", midi(0xE1, 0, 0x60), true, false},
        {"pressure on note 1's member channel", midi(0xD1, 127, 0), true, false},
        {"CC 74 on note 1's member channel", midi(0xB1, 74, 0), true, false},
        {"pitch bend on the master channel", midi(0xE0, 0, 0x60), true, true},
    };
    const Take plain = take(two_notes);
    ASSERT_GT(plain.peak(AT), 0.05f);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Take moved = take([&](EventList& s) {
            two_notes(s);
            c.event(s);
        });
        const float left = largest_difference(moved.left, plain.left);
        const float right = largest_difference(moved.right, plain.right);
        if (c.note_1)
            EXPECT_GT(left, 1e-3f) << "note 1 did not move";
        else
            EXPECT_EQ(left, 0.0f) << "note 1 moved";
        if (c.note_2)
            EXPECT_GT(right, 1e-3f) << "note 2 did not move";
        else
            EXPECT_EQ(right, 0.0f) << "note 2 moved";
    }
}

// An offset sounds like automation moved by the same amount, whichever comes first.
TEST_F(Modulation, OffsetsAddToAutomation) {
    struct Case {
        const char* what;
        std::int32_t note_id;
        double value_then, value_later;
    };
    const Case cases[] = {{"global", -1, 3, 6}, {"per voice", 1, 3, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Take modulated = take([&](EventList& s) {
            s.param(0, param_id(p::LOW_PASS), c.value_then);
            two_notes(s);
            s.param_mod(0, param_id(p::LOW_PASS), 2, c.note_id);
            s.param(AT, param_id(p::LOW_PASS), c.value_later);
        });
        const Take automated = take([&](EventList& s) {
            s.param(0, param_id(p::LOW_PASS), c.value_then + 2);
            two_notes(s);
            s.param(AT, param_id(p::LOW_PASS), c.value_later + 2);
        });
        EXPECT_EQ(largest_difference(modulated.left, automated.left), 0.0f);
    }
}

// A per-voice offset belongs to its voice: a later note on the same key and channel hears the automation
// alone. The first note is heard against automation to the modulated value and back, so both takes leave
// the voice slot in the same state.
TEST_F(Modulation, APerVoiceOffsetEndsWithItsVoice) {
    constexpr std::uint32_t BACK = 12000, LATER = 24000;
    const auto notes = [](EventList& s) {
        s.note_with_id(0, CLAP_EVENT_NOTE_ON, 1, 60, 0.8, 1);
        s.note_with_id(2400, CLAP_EVENT_NOTE_OFF, 1, 60, 0.0, 1);
        s.note_with_id(LATER, CLAP_EVENT_NOTE_ON, 3, 60, 0.8, 1);
    };
    const Take automated = take(
        [&](EventList& s) {
            notes(s);
            s.param(64, param_id(p::LOW_PASS), 2);
            s.param(BACK, param_id(p::LOW_PASS), 7);
        },
        LATER + 9600);
    ASSERT_EQ(automated.ends_of(1).size(), 1u);
    ASSERT_LT(automated.ends_of(1)[0].time, BACK);
    struct Case {
        const char* what;
        std::int32_t note_id;
        std::int16_t key;
    };
    for (const Case c : {Case{"by note id", 1, -1}, Case{"by key", -1, 60}}) {
        SCOPED_TRACE(c.what);
        const Take modulated = take(
            [&](EventList& s) {
                notes(s);
                s.param_mod(64, param_id(p::LOW_PASS), -5, c.note_id, -1, -1, c.key);
            },
            LATER + 9600);
        ASSERT_GT(modulated.peak(LATER), 0.05f);
        EXPECT_TRUE(modulated.left == automated.left && modulated.right == automated.right);
    }
}

} // namespace
} // namespace conformance
