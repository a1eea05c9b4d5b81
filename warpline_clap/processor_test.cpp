/*
 * Drives the audio-thread half of an instance through whole host calls and checks the exact
 * sequence of engine calls each one causes. A Rig holds the shared, main-thread and processor
 * parts, and its RecordingEngine logs what it is told, so the tests clear the log, run a block and
 * compare what remains. Values that should reach the editor are read from its model after a pump.
 * The nested group covers sleeping, tail and latency, note ends and modulation.
 */
#include "tests/host/clap_test_host.h"
#include "warpline_clap/processor.h"
#include "warpline_clap/test_support.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <xmmintrin.h>

namespace warpline_clap {
namespace {

using clap_test_host::AudioPort;
using clap_test_host::EventList;
using clap_test_host::OutputEvents;
using processor::Bound;
using testing::Call;
using testing::RecordingEngine;
using testing::Rig;
using warpline_bridge::NoteOn;

// Builds a host call from borrowed parts: the lists, ports and transport must outlive the returned
// struct. A null port gives a count of 0, which is how the tests ask for a call without audio.
clap_process make_process(std::uint32_t frames, const EventList& in, OutputEvents& out, AudioPort* output,
                          AudioPort* input = nullptr, const clap_event_transport* transport = nullptr) {
    clap_process p{};
    p.frames_count = frames;
    p.transport = transport;
    p.audio_inputs = input ? input->clap() : nullptr;
    p.audio_inputs_count = input ? 1 : 0;
    p.audio_outputs = output ? output->clap() : nullptr;
    p.audio_outputs_count = output ? 1 : 0;
    p.in_events = in.clap();
    p.out_events = out.clap();
    return p;
}

// The calls after activation's seeding, editor changes and tempo: what the block itself did.
std::vector<Call> block_calls(const RecordingEngine& e) {
    std::vector<Call> calls;
    // The flag is raised only after the push test, so the tempo call itself is left out and the
    // list starts with what follows it.
    bool after_tempo = false;
    for (std::size_t i = 0; i < e.size(); ++i) {
        if (after_tempo) calls.push_back(e[i]);
        if (e[i].kind == Call::Kind::set_tempo) after_tempo = true;
    }
    return calls;
}

TEST(BatchRange, ClampsEveryBoundFormToTheBlock) {
    struct Case {
        Bound start, end;
        std::uint32_t first, last;
    };
    // All are for 128 frames. An excluded start and an included end each move up by one, so 10 and
    // 64 become 11 and 65. The last row would wrap to 0 in 32-bit arithmetic; both ends must clamp
    // to 128 instead.
    const Case cases[] = {
        {Bound::unbounded(), Bound::unbounded(), 0, 128},
        {Bound::included(10), Bound::excluded(64), 10, 64},
        {Bound::excluded(10), Bound::included(64), 11, 65},
        {Bound::included(200), Bound::unbounded(), 128, 128},
        {Bound::included(100), Bound::excluded(300), 100, 128},
        {Bound::excluded(0xFFFFFFFF), Bound::included(0xFFFFFFFF), 128, 128},
    };
    for (const auto& c : cases) {
        const auto [first, last] = processor::batch_range(c.start, c.end, 128);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
    }
}

TEST(ProcessorActivation, SeedsEveryParameterOnceThenResets) {
    Rig rig;
    auto& e = rig.activate();
    const auto& params = testing::test_params();
    // One set_param for each parameter plus the final reset. The log is not cleared after
    // activation, so a second seeding would show up here.
    ASSERT_EQ(e.size(), params.size() + 1);
    for (std::uint32_t i = 0; i < params.size(); ++i) {
        EXPECT_EQ(e[i].kind, Call::Kind::set_param);
        EXPECT_EQ(e[i].index, i);
        EXPECT_EQ(e[i].value, params[i].default_value());
    }
    // The reset must come last, so that the engine starts from the seeded values.
    EXPECT_EQ(e[params.size()].kind, Call::Kind::reset);
    // The link now belongs to the processor; its absence here is what makes a second activation
    // fail.
    EXPECT_FALSE(rig.main->link.has_value());
}

TEST(ProcessorActivation, SecondActivationWithoutTheLinkFails) {
    Rig rig;
    rig.activate();
    auto again = Processor<testing::TestPlugin>::activate(*rig.shared, *rig.main, 48000.0);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "activated twice");
}

// Activates three times over one link. The first run takes a host value, the second must start
// from it, and the third must start from the state the editor loaded in between.
TEST(ProcessorActivation, SeedsFromTheEditorAfterALoadAndFromTheMirrorOtherwise) {
    Rig rig;
    rig.activate();
    EventList in;
    OutputEvents out;
    AudioPort port(2, 16);
    // The arguments are time, parameter id and value; id 10 is the parameter at index 0.
    in.param(0, 10, 7.5);
    auto p = make_process(16, in, out, &port);
    rig.processor->process(p);
    // Hands the link back to the main thread, without which the next activation would be refused.
    Processor<testing::TestPlugin>::deactivate(std::move(rig.processor), *rig.main);

    auto& e = rig.activate();
    EXPECT_EQ(e[0].value, 7.5f) << "the host's value survives in the mirror";
    Processor<testing::TestPlugin>::deactivate(std::move(rig.processor), *rig.main);

    {
        // The editor is borrowed only inside this scope and is released before the next
        // activation.
        auto editor = rig.main->editor->try_borrow_mut();
        (*editor)->handle_host(testing::whole_state({1.0f, 2.0f, 1.0f, 0.5f}));
    }
    auto& loaded = rig.activate();
    // The loaded 1.0 replaces the 7.5 that the previous activation was seeded with.
    EXPECT_EQ(loaded[0].value, 1.0f);
    EXPECT_EQ(loaded[1].value, 2.0f);
    EXPECT_EQ(loaded[3].value, 0.5f);
}

TEST(ProcessorActivation, FactoryFailureKeepsTheLink) {
    Rig rig;
    testing::TestPlugin::fail_next = true;
    auto p = Processor<testing::TestPlugin>::activate(*rig.shared, *rig.main, 48000.0);
    // The switch is static and shared by the tests, so it is cleared at once, before an
    // expectation can fail.
    testing::TestPlugin::fail_next = false;
    EXPECT_FALSE(p);
    // The engine is made before the link is moved, so after a failure the host can simply activate
    // again.
    EXPECT_TRUE(rig.main->link.has_value());
}

// Notes at 0 and 64 in a block of 128 must give note, 64 frames, note, 64 frames. The first event
// is at 0, so no render comes before it.
TEST(ProcessorBlock, SplitsTheBlockAtEachDistinctEventTime) {
    Rig rig;
    auto& e = rig.activate();
    EventList in;
    OutputEvents out;
    AudioPort port(2, 128);
    in.note_on(0, 60);
    in.note_on(64, 62);
    auto p = make_process(128, in, out, &port);
    // Drops the seeding calls, so the log holds this block only.
    e.clear();
    EXPECT_EQ(rig.processor->process(p).status, CLAP_PROCESS_CONTINUE);

    const auto calls = block_calls(e);
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].kind, Call::Kind::note);
    EXPECT_EQ(calls[0].note, warpline_bridge::NoteEvent(NoteOn{0, 60, 1.0f}));
    EXPECT_EQ(calls[1].kind, Call::Kind::process);
    // The first range gets the port's own pointers, since its offset is 0.
    EXPECT_EQ(calls[1].outputs[0], port.channel(0));
    EXPECT_EQ(calls[1].outputs[1], port.channel(1));
    EXPECT_EQ(calls[1].frames, 64u);
    EXPECT_EQ(calls[2].kind, Call::Kind::note);
    EXPECT_EQ(calls[3].kind, Call::Kind::process);
    // The second range starts 64 samples into the same buffer, so the engine never sees the
    // block's offset as a number.
    EXPECT_EQ(calls[3].outputs[0], port.channel(0) + 64);
    EXPECT_EQ(calls[3].frames, 64u);
    // The meters are read once for the whole block, not once for each range.
    EXPECT_EQ(calls[4].kind, Call::Kind::meters);
}

// The three events share time 10, so a single cut is made: 10 frames, then the events in list
// order, then the other 118.
TEST(ProcessorBlock, EventsAtOneTimeFormOneBatchAfterALeadingSilence) {
    Rig rig;
    auto& e = rig.activate();
    EventList in;
    OutputEvents out;
    AudioPort port(2, 128);
    in.note_on(10, 60);
    in.param(10, 10, 3.0);
    in.note_off(10, 60);
    auto p = make_process(128, in, out, &port);
    e.clear();
    rig.processor->process(p);
    const auto calls = block_calls(e);
    // Two renders, three events and one meter reading. A cut for each event would add renders.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].kind, Call::Kind::process);
    EXPECT_EQ(calls[0].frames, 10u);
    EXPECT_EQ(calls[1].kind, Call::Kind::note);
    EXPECT_EQ(calls[2].kind, Call::Kind::set_param);
    EXPECT_EQ(calls[3].kind, Call::Kind::note);
    EXPECT_EQ(calls[4].kind, Call::Kind::process);
    EXPECT_EQ(calls[4].outputs[0], port.channel(0) + 10);
    EXPECT_EQ(calls[4].frames, 118u);
}

// The range before the event ends at 200 and is clamped to 128, so the whole block is rendered
// first. The range after the event is empty, so no second render follows.
TEST(ProcessorBlock, EventsBeyondTheBlockApplyAfterTheLastRender) {
    Rig rig;
    auto& e = rig.activate();
    EventList in;
    OutputEvents out;
    AudioPort port(2, 128);
    in.param(200, 20, 2.0);
    auto p = make_process(128, in, out, &port);
    e.clear();
    rig.processor->process(p);
    const auto calls = block_calls(e);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind, Call::Kind::process);
    EXPECT_EQ(calls[0].frames, 128u);
    EXPECT_EQ(calls[1].kind, Call::Kind::set_param);
    // The late change is not lost: it is in force from the next block on.
    EXPECT_EQ(calls[1].value, 2.0f);
    EXPECT_EQ(calls[2].kind, Call::Kind::meters);
}

TEST(ProcessorBlock, HostValuesAreClampedAndPublishedToTheEditor) {
    Rig rig;
    auto& e = rig.activate();
    EventList in;
    OutputEvents out;
    AudioPort port(2, 32);
    // Id 10 is sent above its range and must arrive as 10.0; id 20 is sent between two steps and
    // must arrive as 1.0. Id 77 and the invalid id match no parameter.
    in.param(0, 10, 99.0);
    in.param(0, 20, 1.4);
    in.param(0, 77, 1.0);
    in.param(0, CLAP_INVALID_ID, 1.0);
    auto p = make_process(32, in, out, &port);
    e.clear();
    rig.processor->process(p);
    // Only the two known ids reach the engine.
    EXPECT_EQ(e.count(Call::Kind::set_param), 2u);
    // The pump comes before the model is read, so that what the audio side published has been
    // taken in.
    auto editor = rig.main->editor->try_borrow_mut();
    (*editor)->pump();
    EXPECT_EQ((*editor)->model().value(0), 10.0f);
    EXPECT_EQ((*editor)->model().value(1), 1.0f);
    EXPECT_EQ(out.size(), 0u) << "host automation is not echoed back to the host";
}

// Covers a missing transport, a tempo without its flag, and flagged values that cannot be used;
// only the flagged 90.0 is passed on.
TEST(ProcessorBlock, TempoFallsBackTo120WithoutAUsableHostTempo) {
    struct Case {
        bool transport;
        std::uint32_t flags;
        double tempo, expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {false, 0, 0, 120.0},
        {true, 0, 90.0, 120.0},
        {true, CLAP_TRANSPORT_HAS_TEMPO, 90.0, 90.0},
        {true, CLAP_TRANSPORT_HAS_TEMPO, 0.0, 120.0},
        {true, CLAP_TRANSPORT_HAS_TEMPO, -10.0, 120.0},
        {true, CLAP_TRANSPORT_HAS_TEMPO, std::nan(""), 120.0},
        {true, CLAP_TRANSPORT_HAS_TEMPO, inf, 120.0},
    };
    Rig rig;
    auto& e = rig.activate();
    EventList in;
    OutputEvents out;
    AudioPort port(2, 8);
    for (const auto& c : cases) {
        clap_event_transport t{};
        t.flags = c.flags;
        t.tempo = c.tempo;
        auto p = make_process(8, in, out, &port, nullptr, c.transport ? &t : nullptr);
        e.clear();
        rig.processor->process(p);
        ASSERT_EQ(e.count(Call::Kind::set_tempo), 1u);
        // The log was cleared and no editor change is waiting, so the tempo is the first call of
        // the block.
        EXPECT_EQ(e[0].tempo, c.expected) << c.tempo;
    }
}

// With no output level set, the recording engine leaves the buffers alone, so what is read
// afterwards is what the pairing step put there.
TEST(ProcessorBuffers, MonoOutputGivesOneChannelAndInputsSeedTheOutput) {
    Rig rig;
    auto& e = rig.activate();
    EventList in;
    OutputEvents out;
    {
        AudioPort mono(1, 16);
        // A value other than zero, so that the later check proves the buffer was cleared.
        mono.fill(0.5f);
        auto p = make_process(16, in, out, &mono);
        e.clear();
        rig.processor->process(p);
        const auto calls = block_calls(e);
        ASSERT_EQ(calls[0].kind, Call::Kind::process);
        EXPECT_EQ(calls[0].channels, 1u);
        EXPECT_EQ(mono.channel(0)[15], 0.0f) << "output starts as silence";
    }
    {
        // Three output channels against two inputs: the engine gets two, each holding its input,
        // and the third keeps its 9.0.
        AudioPort input(2, 16), output(3, 16);
        input.fill(0.25f);
        output.fill(9.0f);
        auto p = make_process(16, in, out, &output, &input);
        e.clear();
        rig.processor->process(p);
        EXPECT_EQ(block_calls(e)[0].channels, 2u);
        EXPECT_EQ(output.channel(0)[7], 0.25f);
        EXPECT_EQ(output.channel(1)[7], 0.25f);
        EXPECT_EQ(output.channel(2)[7], 9.0f) << "a third output channel is not touched";
    }
    {
        AudioPort input(1, 16), output(2, 16);
        input.fill(0.25f);
        output.fill(9.0f);
        // Makes the first output channel share the input's memory, as a host does for in-place
        // processing.
        output.alias(0, input.channel(0));
        auto p = make_process(16, in, out, &output, &input);
        rig.processor->process(p);
        EXPECT_EQ(input.channel(0)[3], 0.25f) << "an in-place channel keeps its signal";
        EXPECT_EQ(output.channel(1)[3], 0.0f) << "an output without an input partner is silenced";
    }
}

// A refused call must leave no trace in the engine: neither the tempo nor the waiting note may
// reach it.
TEST(ProcessorBuffers, UnusableBuffersFailTheCallAndApplyNothing) {
    struct Case {
        AudioPort::Kind output, input;
        bool has_input;
        const char* error;
    };
    // Where the expected text is null, only the presence of some message is checked.
    const Case cases[] = {
        {AudioPort::Kind::f64, AudioPort::Kind::f32, false, "expected f32 audio"},
        {AudioPort::Kind::f32, AudioPort::Kind::f64, true, nullptr},
        {AudioPort::Kind::none, AudioPort::Kind::f32, false, nullptr},
        {AudioPort::Kind::f32, AudioPort::Kind::none, true, nullptr},
    };
    Rig rig;
    auto& e = rig.activate();
    EventList in;
    OutputEvents out;
    // Gives each refused call an event that would show in the log if it were applied.
    in.note_on(0, 60);
    for (const auto& c : cases) {
        AudioPort output(2, 16, c.output), input(2, 16, c.input);
        auto p = make_process(16, in, out, &output, c.has_input ? &input : nullptr);
        e.clear();
        const auto outcome = rig.processor->process(p);
        EXPECT_EQ(outcome.status, CLAP_PROCESS_ERROR);
        ASSERT_NE(outcome.error, nullptr);
        if (c.error) {
            EXPECT_STREQ(outcome.error, c.error);
        }
        // The check on buffers comes before the tempo is set, so even that call is missing.
        EXPECT_EQ(e.size(), 0u) << outcome.error;
    }
}

TEST(ProcessorBuffers, WithoutPortsEventsStillApplyButNothingRenders) {
    Rig rig;
    auto& e = rig.activate();
    EventList in;
    OutputEvents out;
    in.note_on(5, 60);
    in.param(9, 10, 1.0);
    // A null output and no input give port counts of 0, which is not an error.
    auto p = make_process(64, in, out, nullptr);
    e.clear();
    EXPECT_EQ(rig.processor->process(p).status, CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(e.count(Call::Kind::note), 1u);
    EXPECT_EQ(e.count(Call::Kind::set_param), 1u);
    EXPECT_EQ(e.count(Call::Kind::process), 0u);
    // With no channels there is nothing to measure, so telemetry is not written.
    EXPECT_EQ(e.count(Call::Kind::meters), 0u);
}

TEST(ProcessorBlock, TelemetryGetsThePeaksAndMetersAfterTheBlock) {
    Rig rig;
    auto& e = rig.activate();
    // Negative, to show that the peak is taken from the absolute value: -0.75 is read as 0.75.
    e.output_level = -0.75f;
    e.meter_level = 0.5f;
    EventList in;
    OutputEvents out;
    AudioPort port(2, 32);
    auto p = make_process(32, in, out, &port);
    rig.processor->process(p);
    auto editor = rig.main->editor->try_borrow_mut();
    auto& reader = (*editor)->link().telemetry();
    const auto peaks = reader.take_peaks();
    EXPECT_EQ(peaks.channels, 2u);
    EXPECT_EQ(peaks.left, 0.75f);
    EXPECT_EQ(reader.take_engine_peaks(0), warpline_bridge::MeterReading(0.5f, 0.5f));
}

TEST(ProcessorBlock, RunsWithDenormalsFlushedAndRestoresTheModes) {
    struct ModeEngine final : warpline_bridge::Engine {
        void note(warpline_bridge::NoteEvent) noexcept override {}
        void reset() noexcept override {}
        // Captures the control register while the engine renders; seen stays 0 if the render is
        // skipped, and the check on it would then fail.
        void process(float* const*, std::uint32_t, std::uint32_t) noexcept override { seen = _mm_getcsr(); }
        void set_param(std::uint32_t, float) noexcept override {}
        void meters(warpline_bridge::MeterSink) noexcept override {}
        void set_tempo(double) noexcept override {}
        unsigned seen{0};
    } engine;
    Rig rig;
    rig.activate();
    EventList in;
    OutputEvents out;
    AudioPort port(2, 8);
    auto p = make_process(8, in, out, &port);
    const unsigned before = _mm_getcsr();
    // Calls the free function directly, so that this engine can stand in for the rig's own; the
    // rig supplies only the link and the ids.
    processor::process(p, engine, rig.processor->link(), rig.shared->ids(), testing::test_params());
    // 0x8040 is the flush-to-zero bit 0x8000 together with the denormals-are-zero bit 0x0040.
    EXPECT_EQ(engine.seen & 0x8040u, 0x8040u);
    EXPECT_EQ(_mm_getcsr(), before);
    AudioPort f64(2, 8, AudioPort::Kind::f64);
    auto bad = make_process(8, in, out, &f64);
    // The early return for unusable buffers has to restore the modes as well.
    processor::process(bad, engine, rig.processor->link(), rig.shared->ids(), testing::test_params());
    EXPECT_EQ(_mm_getcsr(), before);
}

namespace rest {

using warpline_bridge::NoteEnd;

// An activated rig, the lists of one block and a stereo output.
struct Block {
    explicit Block(std::uint32_t frames) : frames(frames), port(2, frames) {}
    // Runs one block over the same lists each time: events left in the input list are sent again
    // until it is cleared.
    processor::Outcome run(AudioPort* input = nullptr) {
        auto p = make_process(frames, in, out, &port, input);
        return rig.processor->process(p);
    }
    std::size_t renders() const { return e.count(Call::Kind::process); }

    std::uint32_t frames;
    Rig rig;
    // Must be declared after rig, because members are initialised in order and this one activates
    // it. The reference is good for as long as that processor lives.
    RecordingEngine& e = rig.activate();
    EventList in;
    OutputEvents out;
    AudioPort port;
};

// A quiet engine is not rendered: its block is silence marked constant and the host may sleep. The first
// event wakes it on its own sample, and a host's input is never mistaken for the instrument's output.
TEST(ProcessorRest, AQuietEngineSleepsOnSilenceAndWakesOnTheEventsSample) {
    Block b(64);
    AudioPort input(2, 64);
    // A signal that must not come through: if the skipped block kept its paired input, the loop
    // below would find 0.5.
    input.fill(0.5f);
    b.e.is_quiet = true;
    b.e.clear();
    // No events and a quiet engine together allow the skip; neither is enough alone.
    EXPECT_EQ(b.run(&input).status, CLAP_PROCESS_SLEEP);
    EXPECT_EQ(b.renders(), 0u);
    // One bit for each of the two channels.
    EXPECT_EQ(b.port.clap()->constant_mask, 0b11u);
    for (std::uint32_t c = 0; c < 2; ++c)
        for (std::uint32_t k = 0; k < 64; ++k) ASSERT_EQ(b.port.channel(c)[k], 0.0f);
    EXPECT_EQ(b.e.count(Call::Kind::meters), 1u) << "the meters still fall";

    b.in.note_on(40, 60);
    b.e.clear();
    b.e.is_quiet = false; // as a note makes an engine
    b.e.output_level = 0.25f;
    EXPECT_EQ(b.run().status, CLAP_PROCESS_CONTINUE);
    const auto calls = block_calls(b.e);
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind, Call::Kind::process);
    EXPECT_EQ(calls[0].frames, 40u) << "the silence before the note";
    EXPECT_EQ(calls[1].kind, Call::Kind::note);
    // The other part of the block: 40 frames before the note and 24 from its sample on.
    EXPECT_EQ(calls[2].frames, 24u);
    // The engine writes 0.25 to both channels, so the mask from the skipped block must be cleared.
    EXPECT_EQ(b.port.clap()->constant_mask, 0u);

    // Rendered blocks are marked by what they hold.
    b.in.clear();
    // The engine is awake but writes zeros, so the mask has to come from scanning the samples, not
    // from the quiet state.
    b.e.output_level = 0.0f;
    b.port.fill(0.0f);
    b.port.channel(0)[10] = 1.0f;
    b.run();
    EXPECT_EQ(b.port.clap()->constant_mask, 0b11u) << "the engine overwrote both with silence";
    b.e.output_level = 0.5f;
    b.run();
    EXPECT_EQ(b.port.clap()->constant_mask, 0u);
}

TEST(ProcessorRest, AnEngineThatFallsQuietAsksForSleepAfterRenderingItsLastBlock) {
    Block b(32);
    b.e.output_level = 0.1f;
    EXPECT_EQ(b.run().status, CLAP_PROCESS_CONTINUE);
    b.e.clear();
    b.run();
    // An engine that is not quiet is rendered even though the block holds no events.
    EXPECT_EQ(b.renders(), 1u);
    // The tail rang out inside the block: it was rendered, and only then is the engine quiet.
    b.e.is_quiet = true;
    EXPECT_EQ(b.run().status, CLAP_PROCESS_SLEEP);
}

TEST(ProcessorRest, TailAndLatencyAreTheEngines) {
    // Set before the Block is built, because building it activates the rig and the latency is read
    // then. It is put back to 0 for the tests that follow.
    testing::TestPlugin::next_latency = 96;
    Block b(16);
    testing::TestPlugin::next_latency = 0;
    EXPECT_EQ(b.rig.main->latency, 96u) << "fixed at activation";
    b.e.tail_samples = 4800;
    // The processor stores the tail at activation and again after each block, so a change in
    // between is not visible yet.
    EXPECT_EQ(b.rig.processor->tail(), 0u) << "known from the block on";
    b.run();
    EXPECT_EQ(b.rig.processor->tail(), 4800u);
}

// The events cut the block into [0, 50) and [50, 128). Both ends are queued before the run, so the
// first range reports them, stamped 49.
TEST(ProcessorNotes, NoteEndsGoToTheHostAtTheEndOfTheRangeTheyEndedIn) {
    Block b(128);
    b.in.note_on(0, 60);
    b.in.note_off(50, 60);
    b.e.end_note(NoteEnd{5, 2, 60});
    // A note that never had an id; it must reach the host as -1, which is CLAP's wildcard.
    b.e.end_note(NoteEnd{warpline_bridge::NO_NOTE_ID, 0, 61});
    b.run();
    const auto ends = b.out.of_type(CLAP_EVENT_NOTE_END);
    ASSERT_EQ(ends.size(), 2u);
    const auto& first = *reinterpret_cast<const clap_event_note*>(ends[0]);
    EXPECT_EQ(first.header.time, 49u) << "reported after the first range rendered";
    EXPECT_EQ(first.note_id, 5);
    EXPECT_EQ(first.port_index, 0);
    EXPECT_EQ(first.channel, 2);
    EXPECT_EQ(first.key, 60);
    EXPECT_EQ(reinterpret_cast<const clap_event_note*>(ends[1])->note_id, -1);
    b.out.clear();
    // The notes in the input list are sent again, but the engine has no newly ended notes to
    // report.
    b.run();
    EXPECT_TRUE(b.out.of_type(CLAP_EVENT_NOTE_END).empty()) << "each end once";
}

// Modulation is heard, never kept: no host value, no echo, no editor value, no state.
TEST(ProcessorNotes, ModulationReachesTheEngineAndNothingElse) {
    Block b(32);
    // An offset of 2.5 at sample 8 for parameter id 10, aimed at the note with id 3.
    b.in.param_mod(8, 10, 2.5, 3, 0);
    b.e.clear();
    b.run();
    const auto calls = block_calls(b.e);
    ASSERT_GE(calls.size(), 2u);
    // The first call renders the 8 frames before the event, so the offset is the second.
    EXPECT_EQ(calls[1].kind, Call::Kind::note);
    // The engine gets the parameter's index 0 instead of its id, and -1 where the event names no
    // channel or key.
    EXPECT_EQ(calls[1].note, warpline_bridge::NoteEvent(warpline_bridge::ParamMod{{3, -1, -1}, 0, 2.5f}));
    EXPECT_EQ(b.e.count(Call::Kind::set_param), 0u);
    EXPECT_EQ(b.out.size(), 0u);
    auto editor = b.rig.main->editor->try_borrow_mut();
    (*editor)->pump();
    // The editor still shows the default, since apply_event publishes values but not offsets.
    EXPECT_EQ((*editor)->model().value(0), testing::test_params()[0].default_value());
}

} // namespace rest

} // namespace
} // namespace warpline_clap
