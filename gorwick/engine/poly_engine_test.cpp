/*
 * Plays a polyphonic synth engine through its public calls and checks the samples, voice slots and
 * timing that come out. A note event changes the slot allocation at once, so the tests inspect
 * slot states straight after sending one. Voice sound, released slots and effect tails move only
 * as frames are rendered, so those checks come after a render of a chosen length. Small helpers
 * build an engine, pull blocks from it and measure pitch, peak or level. Many tests run two
 * engines side by side and require equal output, which makes the exact order and number of
 * rendered frames part of the test.
 */
#include "gorwick/engine/poly_engine.h"
#include "gorwick/params.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <vector>

namespace gorwick_engine {
namespace {

using warpline_bridge::Expression;
using warpline_bridge::Midi;
using warpline_bridge::NoteChoke;
using warpline_bridge::NoteEnd;
using warpline_bridge::NoteExpression;
using warpline_bridge::NoteOff;
using warpline_bridge::NoteOn;
using warpline_bridge::NoteTarget;
using warpline_bridge::ParamMod;
using warpline_bridge::PitchBend;
namespace p = gorwick::param;

// Uses EXPECT because a fatal ASSERT can only stand in a function returning void. A failed build
// is therefore reported here, and the function still goes on to take the value.
std::unique_ptr<PolyEngine> make(double rate = 48000.0) {
    auto built = PolyEngine::build(rate);
    EXPECT_TRUE(built) << built.error();
    return std::move(built).value();
}

// Renders in blocks of at most `block` frames and returns the left channel only. The engine keeps
// its state between calls, so consecutive renders continue one stream. With 300 frames and the
// default block the engine is called for 256 and then 44; with 0 frames it is not called.
std::vector<float> render(PolyEngine& e, std::size_t frames, std::uint32_t block = 256) {
    std::vector<float> left(frames), right(frames);
    for (std::size_t done = 0; done < frames;) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, frames - done));
        // The pointers advance by what is already done, so each block lands behind the previous
        // one in the same two buffers.
        float* out[2] = {left.data() + done, right.data() + done};
        e.process(out, 2, n);
        done += n;
    }
    return left;
}

// Frequency from upward zero crossings, interpolated between samples.
double measure_hz(const std::vector<float>& x, double rate) {
    // A negative time means no crossing has been found yet; real crossing times are never below
    // zero.
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            // Both the earlier sample and the difference are negative, so the fraction is
            // positive. For -0.25 followed by 0.75 it is -0.25 / -1.0 = 0.25, a quarter of a
            // sample after i - 1.
            const double t = (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0) first = t;
            last = t;
            ++crossings;
        }
    }
    // N crossings enclose N - 1 periods. Three crossings at samples 10, 110 and 210 at 48000 Hz
    // give 2 * 48000 / 200 = 480 Hz. With fewer than two there is no period to measure, and the
    // result is 0.
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

// Returns 0 when `from` is at or past the end, so a silence check means something only if its
// render is longer than the part it skips.
double peak(const std::vector<float>& x, std::size_t from = 0) {
    double m = 0.0;
    for (std::size_t i = from; i < x.size(); ++i) m = std::max(m, double(std::fabs(x[i])));
    return m;
}

// Slots come out in ascending order, which lets tests compare two results with == to prove that
// the very same slots are in use.
std::vector<unsigned> slots_in(const Allocation& a, SlotState st) {
    std::vector<unsigned> out;
    for (unsigned s = 0; s < VOICE_SLOTS; ++s)
        if (a.slot_state[s] == st) out.push_back(s);
    return out;
}

TEST(PolyEngineBuild, RejectsRatesThatAreNotPositiveOrTooHigh) {
    struct Case {
        double rate;
        const char* message;
    };
    // The table covers both sides of the valid range, with 1536000.5 just above the limit. The
    // expected text also fixes the number format: 1e9 must be written out as 1000000000, without
    // an exponent.
    const Case cases[] = {{0.0, "sample rate must be positive, not 0"},
                          {-44100.0, "sample rate must be positive, not -44100"},
                          {std::nan(""), "sample rate must be positive, not nan"},
                          {1536000.5, "sample rate must be at most 1536000, not 1536000.5"},
                          {1e9, "sample rate must be at most 1536000, not 1000000000"},
                          {INFINITY, "sample rate must be at most 1536000, not inf"}};
    for (const Case& c : cases) {
        auto built = PolyEngine::build(c.rate);
        // Fatal, since the next line reads an error that exists only when the build failed.
        ASSERT_FALSE(built);
        EXPECT_EQ(built.error(), c.message);
    }
}

TEST(PolyEngineSound, Key60PlaysMiddleCAndFallsSilentAfterRelease) {
    auto e = make();
    e->note(NoteOn{0, 60, 1.0f});
    const std::vector<float> held = render(*e, 48000);
    for (float v : held) ASSERT_TRUE(std::isfinite(v));
    // The first 4800 frames, 0.1 s, are left out here and in the pitch measurement so that the
    // onset does not count.
    EXPECT_GT(peak(held, 4800), 0.05);
    EXPECT_NEAR(measure_hz(std::vector<float>(held.begin() + 4800, held.end()), 48000.0), 261.63, 0.05);

    e->note(NoteOff{0, 60, 0.0f});
    const std::vector<float> after = render(*e, 48000);
    // One second follows the release and only its second half must be silent, which leaves the
    // voice and the output path half a second to die away.
    EXPECT_LT(peak(after, 24000), 1e-6);
    EXPECT_TRUE(slots_in(e->allocation(), SlotState::Idle).size() == VOICE_SLOTS);
    for (unsigned b = 0; b < BANKS; ++b) EXPECT_TRUE(e->bank_asleep(b));
}

TEST(PolyEngineTiming, EffectsRunPerControlPeriodAndControlTicksFallEvery32AcrossBlocks) {
    auto e = make();
    e->note(NoteOn{0, 60, 1.0f});
    // One block of 100 frames splits into 32 + 32 + 32 + 4. chunk_frames counts back from the
    // newest chunk, so index 0 is the 4-frame remainder and indexes 1 to 3 are the full periods.
    render(*e, 100, 100);
    ASSERT_EQ(e->chunk_count(), 4u);
    for (unsigned back = 1; back < 4; ++back) EXPECT_EQ(e->chunk_frames(back), 32u);
    EXPECT_EQ(e->chunk_frames(0), 4u);
    EXPECT_EQ(e->control_ticks(), 4u); // frames 0, 32, 64, 96
    // 4 of the 32 frames of the current period are used up, which leaves 32 - 4 = 28 before the
    // next tick.
    EXPECT_EQ(e->control_countdown(), 28u);

    // Frames 100 to 199 split into 28 + 32 + 32 + 8, so the oldest of these four chunks finishes
    // the period that the previous block cut short.
    render(*e, 100, 100);
    EXPECT_EQ(e->control_ticks(), 7u); // 128, 160, 192
    // The period cut by the block goes on where it stopped: 28 frames to the tick at 128.
    EXPECT_EQ(e->chunk_frames(3), 28u);
    EXPECT_EQ(e->chunk_frames(0), 8u);
    // Blocks shorter than a period must not cause a tick of their own. After 204 frames the next
    // tick is due at 224, hence the countdown of 20.
    render(*e, 3, 3);
    render(*e, 1, 1);
    EXPECT_EQ(e->control_ticks(), 7u);
    EXPECT_EQ(e->control_countdown(), 20u); // tick at 192, then frames 193..203
}

TEST(PolyEngineNotes, HeldKeyPressedAgainRetriggersItsOwnStack) {
    auto e = make();
    e->set_param(p::WIDTH, 2.0f); // three voices
    e->note(NoteOn{0, 60, 1.0f});
    render(*e, 64);
    const std::vector<unsigned> before = slots_in(e->allocation(), SlotState::Held);
    ASSERT_EQ(before.size(), 3u);

    // The key is pressed again without a note-off. The same three slots must serve it, and a stack
    // counter still at 1 shows that no second stack was allocated.
    e->note(NoteOn{0, 60, 0.5f});
    EXPECT_EQ(slots_in(e->allocation(), SlotState::Held), before);
    EXPECT_EQ(e->allocation().stack_counter, 1u);
    for (unsigned s : before) {
        EXPECT_EQ(e->slot_flags().retrigger[s], 1);
        // 0.5 has an exact binary form, so the velocity can be compared without a tolerance.
        EXPECT_EQ(e->slot_flags().sources[s][Source::Velocity], 0.5);
    }
    // 64 frames were rendered before, two whole control periods, so this single frame is the one
    // that runs the tick at frame 64. The flags must be gone after it.
    render(*e, 1);
    for (unsigned s : before) EXPECT_EQ(e->slot_flags().retrigger[s], 0); // one-shot
}

TEST(PolyEngineNotes, PedalHoldsReleasedKeysUntilLifted) {
    auto e = make();
    // Controller 64 is the sustain pedal: 127 presses it and 0 lifts it.
    e->note(Midi{0xB0, 64, 127});
    e->note(NoteOn{0, 60, 1.0f});
    e->note(NoteOn{0, 64, 1.0f});
    e->note(NoteOff{0, 60, 0.0f});
    // A key released under the pedal leaves its slot in the Held state. Only the pedal mark on the
    // key tells it apart from a key that is still down.
    EXPECT_EQ(slots_in(e->allocation(), SlotState::Held).size(), 2u);
    EXPECT_TRUE(e->allocation().pedal_key(60));

    // Lifting the pedal may release only the marked key 60; key 64 is physically down and keeps
    // its slot.
    e->note(Midi{0xB0, 64, 0});
    const std::vector<unsigned> held = slots_in(e->allocation(), SlotState::Held);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(e->allocation().slot_key[held[0]], 64);
    EXPECT_FALSE(e->allocation().pedal_key(60));
    EXPECT_EQ(slots_in(e->allocation(), SlotState::Released).size(), 1u);
}

TEST(PolyEngineNotes, AllNotesOffReleasesEveryKeyAsItsOwnNoteOffWould) {
    for (const bool mono : {false, true}) {
        auto e = make();
        e->set_param(p::MODE, mono ? 1.0f : 0.0f);
        e->set_param(p::WIDTH, 1.0f);
        for (std::uint8_t key : {48, 60, 67}) e->note(NoteOn{3, key, 1.0f});
        render(*e, 4800);
        ASSERT_FALSE(slots_in(e->allocation(), SlotState::Held).empty());

        // Controller 123 arrives on channel 5 while the notes were played on channel 3, so the
        // message has to act across channels.
        e->note(Midi{0xB5, 123, 0});
        EXPECT_TRUE(slots_in(e->allocation(), SlotState::Held).empty()) << mono;
        // The list of held keys must empty too. In mono mode a key left in it could be taken up
        // again as the key to return to.
        EXPECT_TRUE(e->allocation().held.empty()) << mono;
        const std::vector<float> after = render(*e, 48000);
        EXPECT_LT(peak(after, 24000), 1e-6) << mono;
    }

    // Under the pedal the keys wait for it like any released key.
    auto e = make();
    e->note(Midi{0xB0, 64, 127});
    e->note(NoteOn{0, 60, 1.0f});
    // With the pedal down, the slot is still Held after all notes off, and the pedal lift below is
    // what frees it.
    e->note(Midi{0xB0, 123, 0});
    EXPECT_EQ(slots_in(e->allocation(), SlotState::Held).size(), 1u);
    e->note(Midi{0xB0, 64, 0});
    EXPECT_TRUE(slots_in(e->allocation(), SlotState::Held).empty());
}

TEST(PolyEngineNotes, MonoLegatoGlidesWithoutRetriggerAndReturnsToTheHeldKey) {
    for (const bool legato : {true, false}) {
        auto e = make();
        e->set_param(p::MODE, 1.0f);
        e->set_param(p::LEGATO, legato ? 1.0f : 0.0f);
        e->note(NoteOn{0, 60, 1.0f});
        render(*e, 64);
        const std::vector<unsigned> stack = slots_in(e->allocation(), SlotState::Held);
        ASSERT_EQ(stack.size(), 1u);
        const unsigned s = stack[0];

        // Key 60 is still down, so the single mono voice moves to key 64 in the same slot. Legato
        // decides only whether its envelope starts again.
        e->note(NoteOn{0, 64, 1.0f});
        EXPECT_EQ(slots_in(e->allocation(), SlotState::Held), stack);
        EXPECT_EQ(e->allocation().slot_key[s], 64);
        EXPECT_EQ(e->slot_flags().retrigger[s], legato ? 0 : 1);
        // Lets the retrigger flag of the second note be consumed, so that the check after the
        // note-off sees only what the return to key 60 does.
        render(*e, 64);

        // Key 60 is still held, so the voice goes back to it in place of being released. This
        // return does not retrigger in either setting.
        e->note(NoteOff{0, 64, 0.0f});
        EXPECT_EQ(e->allocation().slot_state[s], SlotState::Held);
        EXPECT_EQ(e->allocation().slot_key[s], 60);
        EXPECT_EQ(e->slot_flags().retrigger[s], 0);

        e->note(NoteOff{0, 60, 0.0f});
        EXPECT_EQ(e->allocation().slot_state[s], SlotState::Released);
    }
}

TEST(PolyEngineNotes, MonoRestacksWhenTheWidthChanges) {
    auto e = make();
    e->set_param(p::MODE, 1.0f);
    e->note(NoteOn{0, 60, 1.0f});
    // Width counts the voices beyond the first, so the stack grows from one voice to two between
    // the notes. The old voice is choked and a new stack, number 2, takes both slots; a glide
    // within the old stack could not supply the extra voice.
    e->set_param(p::WIDTH, 1.0f);
    e->note(NoteOn{0, 62, 1.0f});
    EXPECT_EQ(slots_in(e->allocation(), SlotState::Choked).size(), 1u);
    EXPECT_EQ(slots_in(e->allocation(), SlotState::Held).size(), 2u);
    EXPECT_EQ(e->allocation().mono_stack, 2u);
}

TEST(PolyEngineNotes, BendRaisesTwoSemitonesAndFeedsThePitchBendSource) {
    auto e = make();
    e->note(NoteOn{0, 60, 1.0f});
    render(*e, 64);
    const double flat = e->bank(0).vco1_increment(0);
    e->note(PitchBend{0, 1.0f});
    render(*e, 64);
    // A full bend is two semitones, so the oscillator increment must grow by the factor 2^(2/12),
    // about 1.1225.
    EXPECT_NEAR(e->bank(0).vco1_increment(0) / flat, std::pow(2.0, 2.0 / 12.0), 1e-6);
    EXPECT_EQ(e->slot_flags().sources[0][Source::PitchBend], 1.0);
}

TEST(PolyEngineNotes, ControllersAndPressureReachTheSources) {
    auto e = make();
    e->note(NoteOn{0, 60, 1.0f});
    e->note(Midi{0xB3, 1, 127});
    e->note(Midi{0xA0, 60, 127});
    render(*e, 32);
    EXPECT_EQ(e->slot_flags().sources[0][Source::ModWheel], 1.0);
    EXPECT_EQ(e->slot_flags().sources[0][Source::Aftertouch], 1.0);
    // The key's own pressure goes back to zero first, so that the value read next can come only
    // from channel pressure.
    e->note(Midi{0xA0, 60, 0});
    // Channel pressure carries its value in the first data byte. 127 / 2 is an integer division
    // giving 63, hence the expected 63 / 127.
    e->note(Midi{0xD0, 127 / 2, 0}); // the master channel: pressure for every voice
    render(*e, 32);
    EXPECT_DOUBLE_EQ(e->slot_flags().sources[0][Source::Aftertouch], 63.0 / 127.0);
}

TEST(PolyEngineOutput, OneChannelGetsMonoAndExtraChannelsRepeatIt) {
    auto mono_engine = make();
    auto wide_engine = make();
    for (PolyEngine* e : {mono_engine.get(), wide_engine.get()}) {
        // Four voices with stack position routed to pan make left and right differ. Without that
        // spread the mono sum would equal either channel and the comparisons below would show
        // little.
        e->set_param(p::WIDTH, 3.0f);
        e->set_param(p::mod(0, p::MOD_ON), 1.0f);
        e->set_param(p::mod(0, p::MOD_SOURCE), float(Source::StackPos));
        e->set_param(p::mod(0, p::MOD_DEST), float(Dest::Pan));
        e->set_param(p::mod(0, p::MOD_DEPTH), 1.0f);
        e->note(NoteOn{0, 57, 1.0f});
    }
    std::vector<float> single(512);
    std::vector<std::vector<float>> four(4, std::vector<float>(512));
    float* one[1] = {single.data()};
    float* many[4] = {four[0].data(), four[1].data(), four[2].data(), four[3].data()};
    mono_engine->process(one, 1, 512);
    wide_engine->process(many, 4, 512);
    EXPECT_GT(peak(single), 0.0);
    // Channels beyond the second carry the same mono signal that a one-channel host receives,
    // sample for sample.
    EXPECT_EQ(four[2], single);
    EXPECT_EQ(four[3], single);
    EXPECT_NE(four[0], four[1]); // stack position routed to pan spreads the voices apart
}

TEST(PolyEngineOutput, MetersReportInputPeakAndLevelThenRestart) {
    auto e = make();
    e->note(NoteOn{0, 60, 1.0f});
    render(*e, 4800);
    std::vector<std::pair<unsigned, warpline_bridge::MeterReading>> seen;
    auto sink = [&](unsigned i, warpline_bridge::MeterReading r) { seen.push_back({i, r}); };
    e->meters(sink);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_GT(seen[0].second.first, 0.0f);
    EXPECT_GT(seen[1].second.first, 0.0f);
    EXPECT_EQ(seen[1].second.first, seen[1].second.second);
    // No frames are rendered between the two readings, so a peak of zero shows that reading the
    // meters restarts them.
    seen.clear();
    e->meters(sink);
    EXPECT_EQ(seen[0].second.first, 0.0f);
}

TEST(PolyEngineMatrix, EnvelopeDestinationsLengthenTheAttack) {
    // The unrouted run is the control: it shows that the same note passes the 0.5 level when
    // nothing lengthens its attack.
    for (const bool routed : {false, true}) {
        auto e = make();
        if (routed) {
            e->set_param(p::mod(2, p::MOD_ON), 1.0f);
            e->set_param(p::mod(2, p::MOD_SOURCE), float(Source::Constant));
            e->set_param(p::mod(2, p::MOD_DEST), float(Dest::Attack));
            e->set_param(p::mod(2, p::MOD_DEPTH), 1.0f);
        }
        e->note(NoteOn{0, 60, 1.0f});
        render(*e, 4800); // 0.1 s: past a 2 ms attack, early in a 1 s one
        const double level = e->voice(0).envelope.level;
        if (routed)
            EXPECT_LT(level, 0.5);
        else
            EXPECT_GT(level, 0.5);
    }
}

TEST(PolyEngineNotes, SlotsAtRestSoundLaterAsIfTheyHadTickedAllAlong) {
    // A voice the host modulates keeps its control ticks, so `ticking` hears what every slot did before
    // slots came to rest. Between the notes the first voice's envelope still falls, its glide follows a
    // bend and the vibrato and an LFO on the cutoff keep moving.
    auto resting = make();
    auto ticking = make();
    for (auto* e : {resting.get(), ticking.get()}) {
        e->set_param(p::SUSTAIN, 1.0f);
        e->set_param(p::PORTAMENTO, 1.0f);
        e->set_param(p::GLIDE_TIME, 0.9f);
        e->set_param(p::BENDER, 1.0f);
        e->set_param(p::VIBRATO, 1.0f);
        e->set_param(p::mod(0, p::MOD_ON), 1.0f);
        e->set_param(p::mod(0, p::MOD_SOURCE), 1.0f); // "LFO"
        e->set_param(p::mod(0, p::MOD_DEST), 5.0f);   // "Cutoff"
        e->set_param(p::mod(0, p::MOD_DEPTH), 0.3f);
        e->note(NoteOn{0, 48, 1.0f, 1});
    }
    // The offset is zero, so it changes no sound. It only marks note 1 as modulated, which keeps
    // its voice ticking.
    ticking->note(ParamMod{{1, -1, -1}, p::LOW_PASS, 0.0f});
    std::vector<float> heard[2];
    for (int k = 0; k < 2; ++k) {
        PolyEngine& e = k == 0 ? *resting : *ticking;
        render(e, 9600);
        e.note(NoteOff{0, 48, 0.0f});
        render(e, 48000 * 3);
        // These three checks guard the setup. The bank must sleep while the envelope is still
        // above zero, and only the first engine's voice may be at rest; otherwise both engines
        // would take the same path and equal output would prove nothing.
        ASSERT_TRUE(e.bank_asleep(0));
        ASSERT_GT(e.voice(0).envelope.level, 0.0) << "the envelope is still falling";
        ASSERT_EQ(e.voice(0).resting, k == 0);
        // The bend arrives while the first engine's voice is resting, so its glide has to be
        // brought up to date before the next note.
        e.note(PitchBend{0, 0.5f});
        render(e, 48000);
        e.note(NoteOn{0, 60, 1.0f, 2});
        heard[k] = render(e, 24000);
    }
    // Compares the samples exactly: catching up after a rest must give the same values as having
    // run each tick.
    EXPECT_TRUE(heard[0] == heard[1]);
    EXPECT_GT(peak(heard[0]), 0.05);
}

TEST(PolyEngineNotes, ReleasedSlotsOfSleepingBanksGoIdleAndAreReusedFirst) {
    auto e = make();
    e->note(NoteOn{0, 60, 1.0f});
    e->note(NoteOn{0, 62, 1.0f});
    render(*e, 4800);
    e->note(NoteOff{0, 60, 0.0f});
    render(*e, 4800); // slot 0 is silent, but bank 0 still sounds through slot 1
    EXPECT_EQ(e->allocation().slot_state[0], SlotState::Released);
    e->note(NoteOff{0, 62, 0.0f});
    // Slots turn Idle only once the whole bank sleeps, so slot 0 had to wait for its neighbour's
    // release to finish as well.
    render(*e, 9600);
    EXPECT_EQ(e->allocation().slot_state[0], SlotState::Idle);
    EXPECT_EQ(e->allocation().slot_state[1], SlotState::Idle);
    e->note(NoteOn{0, 64, 1.0f});
    EXPECT_EQ(e->allocation().slot_state[0], SlotState::Held);
    // The lowest idle slot is taken again and marked fresh, so the new note is told apart from a
    // retrigger of a running voice.
    EXPECT_TRUE(e->slot_flags().fresh[0]);
}

TEST(PolyEngineRepeat, SyncedClockRetriggersOnTheBeatAndRedrawsSampleAndHold) {
    auto e = make();
    e->set_param(p::REPEAT, 1.0f);
    e->set_param(p::SYNC, 1.0f);
    e->set_param(p::REPEAT_SPEED, 0.475f); // "1/4"
    e->set_param(p::DECAY, 1.0f);
    e->set_tempo(120.0); // two beats a second
    e->note(NoteOn{0, 60, 1.0f});
    int attacks = 0, draws = 0;
    bool was_attack = false;
    double held = -1.0;
    // 3000 ticks of 32 frames are 96000 frames. Each pass renders exactly one control period, so
    // an attack or a new random value is seen on the tick where it appears.
    for (int tick = 0; tick < 3000; ++tick) { // two seconds of control ticks
        render(*e, 32, 32);
        const bool attack = e->voice(0).envelope.stage == RcEnvelope::Attack;
        // Counts only the step into the attack stage, since one attack may last over several
        // ticks.
        attacks += attack && !was_attack;
        was_attack = attack;
        const double sh = e->slot_flags().sources[0][Source::SampleHold];
        draws += sh != held;
        held = sh;
    }
    // At 120 beats a minute a quarter note lasts 0.5 s. The wrap at 2.0 s would fall on frame
    // 96000, the first one after the loop, so it is not counted.
    EXPECT_EQ(attacks, 4); // the note and the wraps at 0.5, 1.0 and 1.5 s
    EXPECT_EQ(draws, 4);
}

// Taking the ends also removes them from the engine: each note is reported once, and a later call
// lists only what ended since. The expected lists in the tests depend on this.
std::vector<NoteEnd> take_ends(PolyEngine& e) {
    std::vector<NoteEnd> out;
    e.ended_notes([&](NoteEnd n) { out.push_back(n); });
    return out;
}

// The range must not be empty, because `to` equal to `from` divides zero by zero.
double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(to - from));
}

TEST(PolyEngineNotes, NoSequenceOfNotesPedalModeWidthAndLoadsLeavesANoteSounding) {
    constexpr double RATE = 16000.0;
    // The fixed seed makes a failing run repeatable. mt19937 yields the same numbers on every
    // standard library, which the library distributions do not promise, so the values are drawn
    // with a plain modulo.
    std::mt19937 rng(1234);
    for (int run = 0; run < 120; ++run) {
        auto e = make(RATE);
        std::set<std::uint8_t> down;
        bool pedal = false;
        const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        for (int step = 0; step < 40; ++step) {
            // Only six keys, 60 to 65, so that presses, repeats and releases of the same key meet
            // often.
            const auto key = static_cast<std::uint8_t>(60 + pick(6));
            switch (pick(9)) {
            case 0:
            case 1:
                e->note(NoteOn{0, key, 0.8f});
                // The set holds a key once however often it was pressed, so a single note-off at
                // the end has to be enough for it.
                down.insert(key);
                break;
            case 2:
            case 3:
                // The key may not be down at all; a stray note-off has to be harmless too.
                e->note(NoteOff{0, key, 0.0f});
                down.erase(key);
                break;
            case 4:
                pedal = !pedal;
                e->note(Midi{0xB0, 64, std::uint8_t(pedal ? 127 : 0)});
                break;
            case 5:
                e->set_param(p::MODE, float(pick(2)));
                break;
            case 6:
                e->set_param(p::WIDTH, float(pick(4)));
                break;
            case 7:
                e->set_param(p::LEGATO, float(pick(2)));
                break;
            default: // a load: every parameter again, a few of them new
                for (std::uint32_t i = 0; i < gorwick::PARAM_COUNT; ++i)
                    e->set_param(i, gorwick::PARAMS[i].default_value());
                e->set_param(p::MODE, float(pick(2)));
                e->set_param(p::WIDTH, float(pick(3)));
                e->set_param(p::LEGATO, float(pick(2)));
                break;
            }
            // Between 1 and 300 frames pass, so the next event can fall anywhere within a control
            // period, an attack or a release.
            render(*e, static_cast<std::size_t>(pick(300)) + 1, 64);
        }
        // Lets go of all remaining keys and then the pedal, in that order, so keys released under
        // a pressed pedal are covered as well. Afterwards nothing has a reason to stay held.
        for (std::uint8_t key : down) e->note(NoteOff{0, key, 0.0f});
        e->note(Midi{0xB0, 64, 0});
        EXPECT_TRUE(slots_in(e->allocation(), SlotState::Held).empty()) << "run " << run;
        // Half a second is 8000 frames at this rate, and the last 4000 must be silent.
        const std::vector<float> tail = render(*e, std::size_t(RATE / 2));
        ASSERT_LT(peak(tail, tail.size() / 2), 1e-6) << "run " << run;
    }
}

TEST(PolyEngineNotes, LeavingSoloHandsTheMonoStackToItsKeysNoteOff) {
    struct Case {
        const char* what;
        std::vector<warpline_bridge::NoteEvent> after_switch;
    };
    const Case cases[] = {
        {"note-off", {NoteOff{0, 62, 0.0f}}},
        {"all notes off", {Midi{0xB0, 123, 0}}},
        {"pedal cycle around the note-off", {Midi{0xB0, 64, 127}, NoteOff{0, 62, 0.0f}, Midi{0xB0, 64, 0}}},
        {"key pressed again and released", {NoteOn{0, 62, 1.0f}, NoteOff{0, 62, 0.0f}}},
    };
    for (const Case& c : cases) {
        auto e = make();
        e->set_param(p::MODE, 1.0f);
        e->note(NoteOn{0, 60, 1.0f});
        e->note(NoteOn{0, 62, 1.0f});
        render(*e, 480);
        // At this point the one mono stack sounds key 62 while key 60 waits beneath it. From here
        // on there is no mono key to return to, so ending key 62 must end the stack.
        e->set_param(p::MODE, 0.0f);
        for (const auto& event : c.after_switch) e->note(event);
        // Checked before key 60 is let go: the stack must not fall back to key 60 once solo is
        // off.
        EXPECT_TRUE(slots_in(e->allocation(), SlotState::Held).empty()) << c.what;
        e->note(NoteOff{0, 60, 0.0f});
        EXPECT_LT(peak(render(*e, 9600), 4800), 1e-6) << c.what;
    }
}

TEST(PolyEngineNotes, ChokesSilenceTheirNotesWithinMillisecondsWithoutAClick) {
    struct Case {
        const char* what;
        NoteTarget target;
        bool first_goes, second_goes;
    };
    // A target lists note id, channel and key, and -1 matches anything. All given fields must
    // match the same note, so id 7 with key 64 hits neither of the two notes.
    const Case cases[] = {
        {"every note", NoteTarget::all(), true, true},
        {"by note id", {7, -1, -1}, true, false},
        {"by key", {-1, -1, 64}, false, true},
        {"by channel", {-1, 3, -1}, true, false},
        {"id and key that belong to different notes", {7, -1, 64}, false, false},
    };
    for (const Case& c : cases) {
        auto e = make();
        e->set_param(p::WAVE, 0.0f);    // a triangle, so any click would stand out
        e->set_param(p::SUSTAIN, 1.0f); // releases of seconds, which a choke must not wait for
        e->set_param(p::LONG, 1.0f);
        e->note(NoteOn{3, 60, 1.0f, 7});
        e->note(NoteOn{0, 64, 1.0f, 8});
        const std::vector<float> before = render(*e, 4800);
        // The steepest step between neighbouring samples of the steady sound sets the scale for a
        // click. The first 2400 frames are skipped to leave the onset out.
        double steady_step = 0.0;
        for (std::size_t i = 2400; i + 1 < before.size(); ++i)
            steady_step = std::max(steady_step, double(std::fabs(before[i + 1] - before[i])));
        e->note(NoteChoke{c.target});
        const std::vector<float> after = render(*e, 960); // 20 ms
        // The fade may exceed the steady slope by no more than 5 percent at each step within the
        // render.
        for (std::size_t i = 0; i + 1 < after.size(); ++i)
            ASSERT_LE(std::fabs(after[i + 1] - after[i]), 1.05 * steady_step) << c.what << " " << i;
        const std::size_t held = slots_in(e->allocation(), SlotState::Held).size();
        // Counts the survivors: with one note choked 1 slot stays held, with both choked 0.
        EXPECT_EQ(held, std::size_t(!c.first_goes) + std::size_t(!c.second_goes)) << c.what;
        if (c.first_goes && c.second_goes) {
            // The output lags the voices by the latency, so silence is due 480 + 96 = 576 frames
            // after the choke at 48000 Hz, which leaves 384 frames to check.
            EXPECT_LT(peak(after, 480 + e->latency()), 1e-6) << c.what;
        }
    }
}

TEST(PolyEngineNotes, EachNoteEndsOnceItsLastVoiceIsSilentNeverBefore) {
    auto e = make();
    e->set_param(p::WIDTH, 1.0f); // two voices a note
    e->note(NoteOn{0, 60, 1.0f, 7});
    e->note(NoteOn{2, 64, 1.0f, 8});
    render(*e, 960);
    e->note(NoteOff{0, 60, 0.0f, 7});
    // 96 frames are 2 ms, well inside the release, so an end reported here would be too early.
    render(*e, 96); // the 10 ms release is still sounding
    EXPECT_TRUE(take_ends(*e).empty());
    render(*e, 4800);
    // A note has two voices at this width but is reported only once, as note id, channel and key.
    EXPECT_EQ(take_ends(*e), (std::vector<NoteEnd>{{7, 0, 60}}));

    // Pressing a held key again under a new id hands its voices to the new note at once.
    e->note(NoteOn{2, 64, 1.0f, 9});
    EXPECT_EQ(take_ends(*e), (std::vector<NoteEnd>{{8, 2, 64}}));
    // A choked note ends after its fade, a stolen one as soon as its voices are taken.
    e->note(NoteChoke{{9, -1, -1}});
    render(*e, 96);
    EXPECT_TRUE(take_ends(*e).empty());
    render(*e, 960);
    EXPECT_EQ(take_ends(*e), (std::vector<NoteEnd>{{9, 2, 64}}));
    // Sixteen voices a note use up the slots quickly, which forces the engine to take them from a
    // note that still sounds.
    e->set_param(p::WIDTH, 15.0f);
    e->note(NoteOn{0, 50, 1.0f, 10});
    render(*e, 480);
    e->note(NoteOn{0, 52, 1.0f, 11}); // chokes the first stack and takes its slots while they fade
    EXPECT_EQ(take_ends(*e), (std::vector<NoteEnd>{{10, 0, 50}}));
    e->set_param(p::WIDTH, 1.0f);
    e->note(NoteOn{0, 54, 1.0f, 12}); // makes room by choking the second stack, which then fades out
    EXPECT_TRUE(take_ends(*e).empty());
    render(*e, 960);
    EXPECT_EQ(take_ends(*e), (std::vector<NoteEnd>{{11, 0, 52}}));
    // A reset stops note 12 at once, and its end must still be reported so that the host does not
    // wait for it.
    e->reset();
    EXPECT_EQ(take_ends(*e), (std::vector<NoteEnd>{{12, 0, 54}}));
}

TEST(PolyEngineSound, AFirstNoteAfterResetStartsAsCleanAsTheSameNoteLater) {
    auto e = make();
    // The parameter counts octaves above 20 Hz: log2(800 / 20) is about 5.32, and 20 * 2^5.32
    // gives back 800 Hz.
    e->set_param(p::LOW_PASS, float(std::log2(800.0 / 20.0)));
    e->set_param(p::WIDTH, 7.0f); // eight voices: two banks wake
    // The reset comes after the settings, so the filter has to start from the set cutoff and not
    // glide there during the first note.
    e->reset();
    // The level of the highs, which an open filter gliding shut would let through.
    const auto onset = [&] {
        e->note(NoteOn{0, 48, 1.0f});
        std::vector<float> x = render(*e, 960);
        e->note(NoteOff{0, 48, 0.0f});
        render(*e, 9600);
        // Subtracting the previous sample weakens the lows and leaves the highs. The loop runs
        // backwards so that x[i - 1] is still the original sample. x[0] has no predecessor and
        // stays as it was, which is why the level is taken from index 1.
        for (std::size_t i = x.size() - 1; i > 0; --i) x[i] -= x[i - 1];
        return rms(x, 1, x.size());
    };
    const double first = onset();
    const double later = onset();
    EXPECT_NEAR(first, later, 0.15 * later) << "an open filter gliding shut shows as 40 % more";
}

TEST(PolyEngineHost, LatencyIsTheLookaheadAndSwitchingLimitNeitherClicksNorCombs) {
    auto plain = make();
    auto switched = make();
    EXPECT_EQ(plain->latency(), 96u);
    // The lookahead is 2 ms: 96 frames at 48000 Hz, and 88.2 cut to 88 at 44100 Hz.
    EXPECT_EQ(make(44100.0)->latency(), 88u);
    for (auto* e : {plain.get(), switched.get()}) e->note(NoteOn{0, 60, 1.0f});
    const std::vector<float> a = render(*plain, 14400);
    std::vector<float> b = render(*switched, 4800);
    switched->set_param(p::LIMIT, 1.0f);
    const std::vector<float> on = render(*switched, 4800);
    switched->set_param(p::LIMIT, 0.0f);
    const std::vector<float> off = render(*switched, 4800);
    b.insert(b.end(), on.begin(), on.end());
    b.insert(b.end(), off.begin(), off.end());
    // The comparison rests on this: below its ceiling the limiter has nothing to turn down, so
    // switching it must leave the sound as it was. A path with a different delay would show up as
    // a mismatch around the switch.
    ASSERT_LT(peak(a), tandry_dsp::StereoLimiter::CEILING);
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-6) << i;
}

TEST(PolyEngineHost, QuietOutputIsZerosAndWakingMatchesAHostThatStoppedCalling) {
    // The new note starts this many frames after the wake-up render begins: on a period boundary,
    // just after one, just before the next, and in the third period.
    for (const std::uint32_t offset : {0u, 1u, 31u, 77u}) {
        auto kept = make();
        auto stopped = make();
        for (auto* e : {kept.get(), stopped.get()}) {
            e->set_param(p::DELAY_ON, 1.0f);
            e->set_param(p::DELAY_TIME, 0.05f);
            e->set_param(p::REVERB_ON, 1.0f);
            e->set_param(p::REVERB_DECAY, 0.0f);
            // Keeps an LFO running, so that a difference in its phase between the two engines
            // would be heard in the second note.
            e->set_param(p::VIBRATO, 1.0f);
            e->note(NoteOn{0, 60, 1.0f});
            render(*e, 2400);
            e->note(NoteOff{0, 60, 0.0f});
            const double tail = e->tail();
            EXPECT_LT(tail, warpline_bridge::ENDLESS_TAIL);
            std::size_t waited = 0;
            while (!e->quiet() && waited < 48000 * 30) waited += render(*e, 256).size();
            ASSERT_TRUE(e->quiet());
            // The tail was read at the note-off, and 9600 frames, 0.2 s, are allowed on top of it
            // for the release and block rounding.
            EXPECT_LE(double(waited), tail + 9600.0) << "the tail bounds the wait (release included)";
        }
        // Only this engine is called while quiet. 50 blocks of 333 are 16650 frames, 10 past a
        // multiple of 32, so control timing or an LFO that moved on meanwhile would break the
        // exact match below.
        for (int i = 0; i < 50; ++i) {
            const std::vector<float> zeros = render(*kept, 333);
            ASSERT_EQ(peak(zeros), 0.0);
            ASSERT_TRUE(kept->quiet());
        }
        std::vector<float> heard[2];
        for (int k = 0; k < 2; ++k) {
            PolyEngine& e = k == 0 ? *kept : *stopped;
            heard[k] = render(e, offset);
            e.note(NoteOn{0, 62, 1.0f});
            EXPECT_FALSE(e.quiet());
            // Makes both parts add up to 4800 frames for each offset.
            const std::vector<float> rest = render(e, 4800 - offset);
            heard[k].insert(heard[k].end(), rest.begin(), rest.end());
        }
        ASSERT_EQ(heard[0], heard[1]) << "offset " << offset;
        EXPECT_GT(peak(heard[0]), 0.05);
    }
}

TEST(PolyEngineHost, RestsOnceEveryEffectHasRungOutAndASettingThatSoundsWakesIt) {
    auto e = make();
    for (const std::uint32_t on : {p::CHORUS_ON, p::DELAY_ON, p::REVERB_ON, p::LIMIT}) e->set_param(on, 1.0f);
    e->reset();
    render(*e, 256);
    EXPECT_TRUE(e->quiet()) << "nothing rings: no tail to wait for";
    // No note and no render follows before the check: the setting alone has to end the quiet
    // state, or a host that stopped calling would never hear the hiss.
    e->set_param(p::CHORUS_HISS, 0.5f);
    EXPECT_FALSE(e->quiet());
    for (int i = 0; i < 20; ++i) render(*e, 256);
    EXPECT_GT(peak(render(*e, 256)), 1e-4) << "the hiss is heard";
    EXPECT_FALSE(e->quiet());
}

TEST(PolyEngineHost, TailIsEndlessOnlyWhileSomethingSoundsOnItsOwn) {
    auto e = make();
    // With no effect on, only the lookahead delay is left to run out.
    EXPECT_EQ(e->tail(), e->latency());
    e->set_param(p::CHORUS_ON, 1.0f);
    render(*e, 64);
    EXPECT_LT(e->tail(), 4800u);
    e->set_param(p::CHORUS_HISS, 0.5f);
    render(*e, 64);
    EXPECT_EQ(e->tail(), warpline_bridge::ENDLESS_TAIL);
    for (int i = 0; i < 100; ++i) render(*e, 480);
    EXPECT_FALSE(e->quiet()) << "hiss never dies";
    e->set_param(p::CHORUS_HISS, 0.0f);
    e->set_param(p::DELAY_ON, 1.0f);
    e->set_param(p::DELAY_FEEDBACK, 0.95f);
    e->set_param(p::DELAY_TIME, 2.0f);
    render(*e, 64);
    // The bound is 19200000 frames, or 400 s. At a feedback of 0.95 the 200th repeat still has
    // about 0.00004 of the first level, so the tail is very long, yet it must stay finite.
    EXPECT_GT(e->tail(), 48000u * 2 * 200) << "hundreds of two-second repeats";
    EXPECT_LT(e->tail(), warpline_bridge::ENDLESS_TAIL);
}

// Two notes, one voice each: note id 1 on key 60 channel 1 in slot 0, note id 2 on key 67 channel 2 in
// slot 1, both in bank 0.
std::unique_ptr<PolyEngine> two_notes(float low_pass = 8.0f) {
    auto e = make();
    e->set_param(p::LOW_PASS, low_pass);
    e->note(NoteOn{1, 60, 1.0f, 1});
    e->note(NoteOn{2, 67, 1.0f, 2});
    return e;
}

// Compares floats by their bit pattern: no rounding difference passes, 0 and -0 count as
// different, and equal NaN patterns as equal.
std::uint32_t bits(float x) {
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

TEST(PolyEngineShaping, ModulatingOneVoiceLeavesItsNeighbourAloneAndGlobalModulationMovesAll) {
    auto plain = two_notes(), lowered = two_notes(5.0f), voice = two_notes(), global = two_notes();
    // The base value is 8, so the offset of -3 should put the target at 5, the plain setting of
    // `lowered`. Here it is aimed at note 1 alone, on the next line at all notes.
    voice->note(ParamMod{{1, -1, -1}, p::LOW_PASS, -3.0f});
    global->note(ParamMod{NoteTarget::all(), p::LOW_PASS, -3.0f});
    for (auto* e : {plain.get(), voice.get(), global.get()})
        e->note(ParamMod{NoteTarget::all(), p::WAVE, 1.0f});
    const std::vector<float> lowered_out = render(*lowered, 4800);
    for (auto* e : {plain.get(), voice.get()}) render(*e, 4800);
    // `global` also received the wave offset and `lowered` did not, so equal output further shows
    // that the stepped wave parameter ignores modulation.
    EXPECT_EQ(render(*global, 4800), lowered_out) << "a global offset is the value moved";
    EXPECT_EQ(plain->bank(0).routine_index(), voice->bank(0).routine_index()) << "stepped: not modulated";
    // Slot 0 must match the engine set to 5 and slot 1 the untouched one, although both lanes are
    // computed in the same bank.
    EXPECT_EQ(bits(voice->bank(0).low_pass_gain(0)), bits(lowered->bank(0).low_pass_gain(0)));
    EXPECT_EQ(bits(voice->bank(0).low_pass_gain(1)), bits(plain->bank(0).low_pass_gain(1)));
    EXPECT_EQ(bits(voice->bank(0).vco1_increment(1)), bits(plain->bank(0).vco1_increment(1)));

    // The offset ends with its note: the next note in the slot hears the plain value.
    for (auto* e : {plain.get(), voice.get()}) {
        e->note(NoteOff{1, 60, 0.0f, 1});
        e->note(NoteOff{2, 67, 0.0f, 2});
        render(*e, 4800);
    }
    // The next note reuses slot 0 only if it is idle by now, and the check for a leftover offset
    // needs that very slot.
    ASSERT_EQ(voice->allocation().slot_state[0], SlotState::Idle);
    for (auto* e : {plain.get(), voice.get()}) {
        e->note(NoteOn{1, 62, 1.0f, 3});
        render(*e, 960);
    }
    EXPECT_EQ(bits(voice->bank(0).low_pass_gain(0)), bits(plain->bank(0).low_pass_gain(0)));

    // Offsets add to the value and clamp to the range.
    auto up = two_notes(), top = two_notes(10.0f);
    // 8 + 5 = 13 lies above the range, so the result must equal a plain setting of 10.
    up->note(ParamMod{NoteTarget::all(), p::LOW_PASS, 5.0f});
    EXPECT_EQ(render(*up, 960), render(*top, 960));
}

TEST(PolyEngineShaping, ExpressionsMoveOnlyTheirNote) {
    struct Case {
        const char* what;
        Expression kind;
        float value;
        // Decides from both engines whether the expression took effect. The neighbour in slot 1 is
        // checked separately and in the same way for each case.
        std::function<bool(const PolyEngine& shaped, const PolyEngine& plain)> moved;
    };
    const auto lane = [](const PolyEngine& e) { return e.bank(0).vco1_increment(0); };
    const Case cases[] = {
        {"tuning up an octave", Expression::tuning, 12.0f,
         [&](const PolyEngine& a, const PolyEngine& b) {
             // Twelve semitones double the frequency, so the ratio of the increments must be 2.
             return std::abs(double(lane(a)) / lane(b) - 2.0) < 1e-3;
         }},
        {"volume down to nothing", Expression::volume, 0.0f,
         [](const PolyEngine& a, const PolyEngine&) { return a.voice(0).amp == 0.0; }},
        {"pan hard left", Expression::pan, 0.0f,
         [](const PolyEngine& a, const PolyEngine& b) {
             return a.voice(0).pan_right.end < b.voice(0).pan_right.end;
         }},
        {"brightness closes the low-pass", Expression::brightness, 0.0f,
         [](const PolyEngine& a, const PolyEngine& b) {
             // The low-pass gain must drop below half of the plain value, which rules out a merely
             // nominal change.
             return a.bank(0).low_pass_gain(0) < 0.5f * b.bank(0).low_pass_gain(0);
         }},
        {"pressure is the voice's aftertouch", Expression::pressure, 0.75f,
         [](const PolyEngine& a, const PolyEngine&) {
             return a.slot_flags().sources[0][Source::Aftertouch] == 0.75 &&
                    a.slot_flags().sources[1][Source::Aftertouch] == 0.0;
         }},
    };
    for (const Case& c : cases) {
        auto plain = two_notes(), shaped = two_notes();
        render(*plain, 960);
        render(*shaped, 960);
        shaped->note(NoteExpression{{1, -1, -1}, c.kind, c.value});
        render(*plain, 4800);
        render(*shaped, 4800);
        EXPECT_TRUE(c.moved(*shaped, *plain)) << c.what;
        EXPECT_EQ(shaped->bank(0).vco1_increment(1), plain->bank(0).vco1_increment(1)) << c.what;
        EXPECT_EQ(bits(shaped->bank(0).low_pass_gain(1)), bits(plain->bank(0).low_pass_gain(1))) << c.what;
        EXPECT_EQ(shaped->voice(1).amp, plain->voice(1).amp) << c.what;
    }
}

TEST(PolyEngineShaping, MpeMemberChannelsBendAndReleaseOnlyTheirOwnNotes) {
    auto e = two_notes();
    render(*e, 960);
    const std::uint32_t first = e->bank(0).vco1_increment(0), second = e->bank(0).vco1_increment(1);
    // 0.25 * 48 = 12 semitones, one octave, so the increment of slot 0 doubles while slot 1 must
    // keep its exact value.
    e->note(PitchBend{1, 0.25f}); // 12 of a member's 48 semitones
    render(*e, 4800);
    EXPECT_NEAR(double(e->bank(0).vco1_increment(0)) / first, 2.0, 1e-3);
    EXPECT_EQ(e->bank(0).vco1_increment(1), second);
    e->note(PitchBend{0, 1.0f}); // the master channel bends every note by today's two semitones
    render(*e, 4800);
    EXPECT_NEAR(double(e->bank(0).vco1_increment(1)) / second, std::exp2(2.0 / 12.0), 1e-3);

    // Plays and releases the same key 67 on channel 3. The note in slot 1 belongs to channel 2, so
    // matching by key alone would release it wrongly.
    e->note(NoteOn{3, 67, 1.0f});
    e->note(NoteOff{3, 67, 0.0f});
    EXPECT_EQ(e->allocation().slot_state[1], SlotState::Held) << "another member's note-off";
    // Channel 0 acts for all members, so its note-off reaches the key 60 that was started on
    // channel 1.
    e->note(NoteOff{0, 60, 0.0f});
    EXPECT_EQ(e->allocation().slot_state[0], SlotState::Released) << "the master channel's note-off";
}

} // namespace
} // namespace gorwick_engine
