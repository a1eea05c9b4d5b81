// Process calls as hosts make them: every rate, block size, channel layout and buffer pairing, transports
// that come and go, and event lists no keyboard would send. The output stays finite and free of
// subnormals, and every call returns.

#include "tests/conformance/harness.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace conformance {
namespace {

// A chord held over the first block, then let go in the middle of the next.
void chord(EventList& in, std::uint32_t frames, bool on) {
    // Emptying the list first keeps the events of the block before from being sent again.
    in.clear();
    // Notes on and off share this one list, so no key stays held. With 1024 frames the releases
    // fall at frame 512, which puts held and released sound into one block.
    for (std::int16_t key : {36, 48, 55, 60, 64, 67, 71, 84, 96}) {
        if (on)
            in.note_on(0, key, 1.0);
        else
            in.note_off(frames / 2, key);
    }
}

// Every parameter sent once at `pick` of its range: everything on, everything at its floor, and so on.
void every_param(EventList& in, const std::vector<clap_param_info>& infos,
                 double (*pick)(const clap_param_info&)) {
    in.clear();
    // All events sit at time 0 and follow the order of the infos, so the whole set applies from
    // the start of the block.
    for (const auto& info : infos) in.param(0, info.id, pick(info));
}

// A plain function, because every_param takes a function pointer; the hostile events test also
// picks its rounds from a list of such pointers.
double at_max(const clap_param_info& i) {
    return i.max_value;
}
double at_min(const clap_param_info& i) {
    return i.min_value;
}

// Adds nothing to PluginTest and gives these tests their suite name. They keep a Running scope
// open around their process calls and size the output for the largest block they ask for.
class Process : public PluginTest {};

TEST_F(Process, RendersCleanAudioFromOneKilohertzTo768AfterResetAndReactivation) {
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    constexpr std::uint32_t FRAMES = 1024;
    AudioPort out(2, FRAMES);
    EventList in;
    // Two rates are not whole numbers, so nothing may rely on an integer rate. The last one drops
    // from 768000 back to about 48000, so the same instance must also cope with a much lower rate
    // after a high one.
    for (const double rate : {1000.0, 8000.0, 11025.0, 22050.0, 44100.0, 44100.5, 48000.0, 88200.0, 96000.0,
                              176400.0, 192000.0, 352800.0, 384000.0, 705600.0, 768000.0, 47999.999}) {
        SCOPED_TRACE(rate);
        // Lives for one turn of the loop, so the instance is activated anew for each rate.
        Running run(*instance, rate);
        ASSERT_TRUE(run.ok()) << "activation at " << rate << " Hz";
        // The second pass follows a reset without a new activation, and the instance has to sound
        // again just the same.
        for (int pass = 0; pass < 2; ++pass) {
            // Measured anew for each pass, so sound before the reset cannot stand in for silence
            // after it.
            float peak = 0.0f;
            for (int b = 0; b < 4; ++b) {
                // Block 0 strikes the chord and blocks 1 to 3 send the releases. From block 2 on
                // these are for keys already let go, which must do no harm.
                chord(in, FRAMES, b == 0);
                ASSERT_TRUE(ran(instance->process({FRAMES, &in, nullptr, &out})));
                ASSERT_TRUE(clean(out, 2, FRAMES)) << "block " << b << " pass " << pass;
                for (std::uint32_t k = 0; k < FRAMES; ++k)
                    peak = std::max(peak, std::fabs(out.channel(0)[k]));
            }
            // Silence would pass every check above without proving anything.
            EXPECT_GT(peak, 1e-3f) << "pass " << pass;
            instance->reset();
        }
    }
}

TEST_F(Process, TakesBlocksOfOneSamplePrimesPowersOfTwoAndRandomSizes) {
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    Traffic traffic(7, param_infos(*instance));
    // Sizes that share no common step, so internal processing in fixed chunks is cut at awkward
    // places. None may exceed MAX_FRAMES, the size of the output below.
    std::vector<std::uint32_t> sizes = {1,   2,   3,   5,    7,    13,   31,   61,
                                        127, 257, 509, 1021, 2053, 4093, 8191, 16381};
    for (std::uint32_t p = 1; p <= MAX_FRAMES; p *= 2) sizes.push_back(p);
    // Adding 1 keeps a block of zero frames out of the list.
    for (int k = 0; k < 12; ++k) sizes.push_back(1 + traffic.below(MAX_FRAMES));
    AudioPort out(2, MAX_FRAMES);
    EventList in;
    // A single activation covers all the sizes, so the block length changes from call to call
    // without warning.
    Running run(*instance, 44100.0);
    ASSERT_TRUE(run.ok());
    for (const std::uint32_t frames : sizes) {
        SCOPED_TRACE(frames);
        // About 8k samples per size, and never fewer than two calls.
        const std::uint32_t calls = std::max<std::uint32_t>(2, std::min<std::uint32_t>(300, 8192 / frames));
        // One frame gives 8192 calls, cut to 300; 31 frames give 264; 16381 frames give 0, raised
        // to 2.
        for (std::uint32_t c = 0; c < calls; ++c) {
            // The added 1 lets the limit itself be drawn: a block of one frame gets no event or
            // one, and blocks of 24 frames or more get up to 24.
            traffic.block(in, frames, traffic.below(std::min<std::uint32_t>(frames, 24) + 1));
            if (c % 16 == 0) {
                // The keys move with the call number: call 16 plays 56 and 63, and call 48 wraps
                // round to 48 and 55.
                in.note_on(0, static_cast<std::int16_t>(40 + c % 40), 0.9);
                in.note_on(0, static_cast<std::int16_t>(47 + c % 40), 0.9);
            }
            ASSERT_TRUE(ran(instance->process({frames, &in, nullptr, &out})));
            ASSERT_TRUE(clean(out, 2, frames)) << "call " << c;
        }
    }
}

// One arrangement of buffers for a process call. With in_place set, the input channels that have
// an output counterpart share its memory.
struct Layout {
    std::uint32_t outputs;
    std::uint32_t inputs;
    bool in_place;
};

TEST_F(Process, WritesOnlyItsOwnChannelsWhateverTheBuffersLookLike) {
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    constexpr std::uint32_t FRAMES = 480;
    // This and SIGNAL are exact in binary, so they can be compared for equality, and they differ,
    // so a copy from input to output would show.
    constexpr float UNTOUCHED = 0.25f;
    constexpr float SIGNAL = 0.125f;
    Running run(*instance, 48000.0);
    ASSERT_TRUE(run.ok());
    EventList in;
    for (const Layout layout :
         {Layout{1, 0, false}, Layout{2, 0, false}, Layout{4, 0, false}, Layout{2, 2, true},
          Layout{1, 1, true}, Layout{4, 4, true}, Layout{2, 2, false}, Layout{2, 1, false},
          Layout{1, 2, false}, Layout{4, 2, false}, Layout{2, 4, true}}) {
        SCOPED_TRACE(testing::Message() << layout.outputs << " out, " << layout.inputs << " in"
                                        << (layout.in_place ? " in place" : ""));
        AudioPort out(layout.outputs, FRAMES);
        // With no inputs this port has no channels, and the call below passes null in its place.
        AudioPort input(layout.inputs, FRAMES);
        for (int b = 0; b < 3; ++b) {
            // Filled again before each block, since the last one left audio in the channels and
            // the check below needs a known value.
            out.fill(UNTOUCHED);
            input.fill(SIGNAL);
            if (layout.in_place) {
                // The smaller count keeps the pairing inside both ports: with 2 outputs and 4
                // inputs, just the first two inputs are shared.
                for (std::uint32_t c = 0; c < std::min(layout.inputs, layout.outputs); ++c)
                    input.alias(c, out.channel(c));
            }
            chord(in, FRAMES, b == 0);
            ASSERT_TRUE(
                ran(instance->process({FRAMES, &in, nullptr, &out, layout.inputs ? &input : nullptr})));
            // The plugin renders at most two channels. With 4 outputs, channels 2 and 3 must keep
            // their fill value; with 1 or 2 outputs there is nothing further to check.
            const std::uint32_t taken = std::min<std::uint32_t>(layout.outputs, 2);
            ASSERT_TRUE(clean(out, layout.outputs, FRAMES));
            for (std::uint32_t c = taken; c < layout.outputs; ++c)
                for (std::uint32_t k = 0; k < FRAMES; ++k)
                    ASSERT_EQ(out.channel(c)[k], UNTOUCHED) << "channel " << c << " is not ours";
            // When memory is shared, the input is where the output belongs, so a changed input
            // proves nothing.
            if (layout.in_place) continue;
            for (std::uint32_t c = 0; c < layout.inputs; ++c)
                for (std::uint32_t k = 0; k < FRAMES; ++k)
                    ASSERT_EQ(input.channel(c)[k], SIGNAL) << "input channel " << c << " was written";
        }
    }
}

TEST_F(Process, ComesThroughHostileEventsAndTransportsThatComeAndGo) {
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    const auto infos = param_infos(*instance);
    Traffic traffic(11, infos);
    AudioPort out(2, 2048);
    EventList in(1 << 20);
    OutputEvents events;
    for (const double rate : {44100.0, 96000.0}) {
        Running run(*instance, rate);
        ASSERT_TRUE(run.ok());
        // Everything switched on first, so tempo-synced parts and every effect hear the transports.
        for (auto pick : {&at_max, &at_min, static_cast<double (*)(const clap_param_info&)>(nullptr)}) {
            // The third round has a null pick and sends no sweep, so it carries on from whatever
            // values the rounds before it left.
            if (pick)
                every_param(in, infos, pick);
            else
                in.clear();
            // A short block of its own lets the sweep take hold before the generated traffic
            // starts.
            ASSERT_TRUE(ran(instance->process({64, &in, &events, &out})));
            for (int b = 0; b < 80; ++b) {
                // From 1 to 2048 frames, the upper end being the size of the output port.
                const std::uint32_t frames = 1 + traffic.below(2048);
                traffic.block(in, frames, traffic.below(64));
                if (b % 10 == 0)
                    for (std::int16_t key : {50, 57, 62, 69}) in.note_on(0, key, 1.0);
                const clap_event_transport transport = traffic.transport();
                // Emptied for each block, so that the output events do not pile up over the 80
                // blocks.
                events.clear();
                // About one call in three gets no transport at all, so the plugin must cope with
                // one that disappears between blocks.
                ASSERT_TRUE(ran(instance->process(
                    {frames, &in, &events, &out, nullptr, traffic.below(3) == 0 ? nullptr : &transport})));
                ASSERT_TRUE(clean(out, 2, frames)) << "block " << b;
                // Hits blocks 36 and 73. The flush below hits 22, 45 and 68, where it sends the
                // block's own events a second time.
                if (b % 37 == 36) instance->reset();
                if (b % 23 == 22) instance->flush(&in, &events, true);
            }
        }
    }
}

TEST_F(Process, RandomMidiBytesOnEveryPortNeverBreakTheOutput) {
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    Traffic traffic(13);
    AudioPort out(2, 256);
    EventList in;
    Running run(*instance, 48000.0);
    ASSERT_TRUE(run.ok());
    for (int b = 0; b < 400; ++b) {
        in.clear();
        const std::uint32_t n = traffic.below(48);
        std::vector<std::uint32_t> times(n);
        for (auto& t : times) t = traffic.below(256);
        // CLAP wants events in time order, so the random times are sorted before the messages are
        // built from them.
        std::sort(times.begin(), times.end());
        for (const auto t : times) {
            // Draws from the full byte range, so status bytes turn up where data belongs and the
            // other way round.
            const auto byte = [&] { return static_cast<std::uint8_t>(traffic.below(256)); };
            // Three messages in four go to port 0 and the rest draw a port from 0 to 2, so about
            // one in six lands on port 1 or 2.
            in.midi(t, byte(), byte(), byte(),
                    static_cast<std::uint16_t>(traffic.below(4) == 0 ? traffic.below(3) : 0));
        }
        ASSERT_TRUE(ran(instance->process({256, &in, nullptr, &out})));
        ASSERT_TRUE(clean(out, 2, 256)) << "block " << b;
    }
}

// Calls no host should make, answered with an error or rendered safely, but always returned from.
TEST_F(Process, MalformedProcessCallsReturnWithoutTouchingMemoryTheyWereNotGiven) {
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    Running run(*instance, 48000.0);
    ASSERT_TRUE(run.ok());
    const clap_plugin* p = instance->plugin();
    EventList none(0);
    OutputEvents discard(0);
    AudioPort out(2, 64);
    // The calls below go straight to the plugin's process function and not through the instance,
    // so the audio thread scope is opened here by hand.
    AudioThreadScope audio;
    // Builds a valid call of 64 frames and lets edit spoil it, so a refusal can be traced to that
    // one change. Fields not set here, such as the transport and the inputs, stay null or zero.
    auto call = [&](auto&& edit) {
        clap_process process{};
        // In CLAP -1 says that no steady time is available.
        process.steady_time = -1;
        process.frames_count = 64;
        process.audio_outputs = out.clap();
        process.audio_outputs_count = 1;
        process.in_events = none.clap();
        process.out_events = discard.clap();
        edit(process);
        return p->process(p, &process);
    };
    EXPECT_EQ(p->process(p, nullptr), CLAP_PROCESS_ERROR);
    EXPECT_TRUE(ran(call([](clap_process& c) { c.frames_count = 0; })));
    // For this call and the next three the status is left open, since an error and a rendered
    // block are both acceptable. What counts is that they return.
    call([](clap_process& c) { c.in_events = nullptr; });
    call([](clap_process& c) { c.out_events = nullptr; });
    call([](clap_process& c) { c.audio_outputs = nullptr; });
    call([](clap_process& c) { c.audio_outputs = nullptr, c.audio_outputs_count = 0; });

    // The list exists, but its function pointers are null, so checking the list pointer alone is
    // not enough. The output list below is the same case for sending events.
    clap_input_events hollow{};
    call([&](clap_process& c) { c.in_events = &hollow; });
    clap_output_events refusing{};
    call([&](clap_process& c) { c.out_events = &refusing; });

    // A list that claims more events than it hands out, and one whose times run backwards.
    clap_input_events lying{};
    // The stated size is no proof that an event exists: each of the 1000 lookups gives null, and
    // the block must still be rendered.
    lying.size = [](const clap_input_events*) -> std::uint32_t { return 1000; };
    lying.get = [](const clap_input_events*, std::uint32_t) -> const clap_event_header* { return nullptr; };
    EXPECT_TRUE(ran(call([&](clap_process& c) { c.in_events = &lying; })));
    EventList backwards;
    for (std::uint32_t t = 0; t < 40; ++t) {
        // Note times fall from 1000 to 25, so most lie past the 64 frames of the block. The
        // parameter times sit just below the 32-bit limit, where adding to them would wrap round.
        backwards.note_on(1000 - 25 * t, static_cast<std::int16_t>(40 + t));
        backwards.param(UINT32_MAX - t, 1, 1.0);
    }
    EXPECT_TRUE(ran(call([&](clap_process& c) { c.in_events = backwards.clap(); })));
    EXPECT_TRUE(clean(out, 2, 64));

    clap_audio_buffer bare{};
    // Two channels are announced, but no sample pointers of either width are given, so there is
    // nowhere to write.
    bare.channel_count = 2;
    EXPECT_EQ(call([&](clap_process& c) { c.audio_outputs = &bare; }), CLAP_PROCESS_ERROR);
    // The first channel is valid and the second is null, so looking at the first pointer is not
    // enough.
    float* holes[2] = {out.channel(0), nullptr};
    clap_audio_buffer holed{};
    holed.channel_count = 2;
    holed.data32 = holes;
    EXPECT_EQ(call([&](clap_process& c) { c.audio_outputs = &holed; }), CLAP_PROCESS_ERROR);
    // Buffers of 64-bit samples are refused as output and, in the call after that, as input.
    AudioPort doubles(2, 64, AudioPort::Kind::f64);
    EXPECT_EQ(call([&](clap_process& c) { c.audio_outputs = doubles.clap(); }), CLAP_PROCESS_ERROR);
    EXPECT_EQ(call([&](clap_process& c) { c.audio_inputs = doubles.clap(), c.audio_inputs_count = 1; }),
              CLAP_PROCESS_ERROR);
    // A port with no channels asks for nothing to be written, so its status is left open.
    clap_audio_buffer silent_port{};
    call([&](clap_process& c) { c.audio_outputs = &silent_port; });
    // An unchanged, valid call to finish: none of the refused ones may have left the instance
    // unusable, and the check below looks at the audio of this last block.
    EXPECT_TRUE(ran(call([](clap_process&) {}))) << "the instance still works";
    EXPECT_TRUE(clean(out, 2, 64));
}

} // namespace
} // namespace conformance
