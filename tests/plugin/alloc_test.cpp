// Counts every heap allocation made while the plug-in processes. The counter replaces the allocation
// functions of the whole executable, including the plug-in it loads.

#include "gorwick/plugin/plugin.h"
#include "tests/host/clap_test_host.h"
#include "tests/support/alloc_counter.h"
#include "warpline_clap/clap.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>

namespace {
using test_alloc_counter::allocations;
using test_alloc_counter::counting;
// Where this is false every test in the file skips itself, because a count that never moves would
// make each expected zero pass without proof.
constexpr bool ALLOC_COUNTING = test_alloc_counter::ENABLED;
using namespace clap_test_host;

TEST(PluginProcess, AllocatesNothingOverThousandsOfBlocksWithNotesAndParameters) {
    if (!ALLOC_COUNTING) GTEST_SKIP() << "the sanitizer owns the allocation functions";
    std::string error;
    auto lib = Library::open(plugin_path(), &error);
    ASSERT_NE(lib, nullptr) << error;
    ASSERT_TRUE(lib->init());
    Host host;
    {
        // The inner braces end the instance's life before lib->deinit() runs, so the plug-in is
        // destroyed while its library is still initialised.
        auto instance = Instance::create(*lib, host, "labs.tandry.warpline.gorwick");
        ASSERT_NE(instance, nullptr);
        ASSERT_TRUE(instance->init());
        ASSERT_TRUE(instance->activate(48000.0, 1, 512));
        ASSERT_TRUE(instance->start_processing());

        // Lies inside the 1 to 512 frames promised to activate, so the blocks are ones the plug-in
        // has agreed to take.
        constexpr std::uint32_t FRAMES = 256;
        AudioPort out(2, FRAMES);
        OutputEvents events;
        // Filled before counting starts, since the lists grow on the same heap the counter
        // watches. The loop below plays the four in turn.
        EventList blocks[4];
        for (int b = 0; b < 4; ++b) {
            for (std::uint32_t k = 0; k < 8; ++k) {
                const auto key = static_cast<std::int16_t>(48 + 3 * k + b);
                blocks[b].note_on(k * 16, key, 0.3 + 0.08 * k, static_cast<std::int16_t>(k % 2));
                // Host ids are the parameter index plus one, hence the leading 1. For k = 7 and b
                // = 3 the id is 1 + (49 + 39) % 117 = 89, so these changes spread over many
                // parameters and stay within 1 to 117.
                blocks[b].param(k * 16 + 3, 1 + (7 * k + 13 * b) % 117, 0.37 * (k + b));
            }
            blocks[b].midi(100, 0xE0, 0x00, static_cast<std::uint8_t>(0x20 + 8 * b));
            blocks[b].midi(101, 0xB0, 1, 64);
            // Each block releases the keys that the block before it started, so notes are held
            // across a block edge. For b = 1 the offset is (1 + 3) % 4 = 0, the keys of block 0;
            // for b = 0 it is 3, the keys of block 3. The last release falls at frame 210, still
            // inside the 256.
            for (std::uint32_t k = 0; k < 8; ++k)
                blocks[b].note_off(140 + k * 10, static_cast<std::int16_t>(48 + 3 * k + ((b + 3) % 4)));
        }
        clap_event_transport transport{};
        transport.flags = CLAP_TRANSPORT_HAS_TEMPO;
        transport.tempo = 133.0;
        EventList automation;
        automation.param(0, 5, 0.5);

        // Reset before counting is switched on. Everything the loop needs exists by now, because
        // the counter sees the test's own allocations as well as the plug-in's.
        allocations = 0;
        counting = true;
        for (int i = 0; i < 2000; ++i) {
            events.clear();
            ASSERT_TRUE(ran(instance->process({FRAMES, &blocks[i % 4], &events, &out, nullptr, &transport})));
            // Twenty of the 2000 rounds also flush parameters while the plug-in is active, so that
            // path is held to the same zero.
            if (i % 100 == 0) instance->flush(&automation, &events, true);
        }
        // Switched off before the assertions and the teardown, which may allocate freely.
        counting = false;
        EXPECT_EQ(allocations.load(), 0);

        instance->stop_processing();
        // The activation counted below needs an inactive plug-in: a second activate on an active
        // one is refused.
        instance->deactivate();

        // The count must see what the plug-in allocates, or the zero above proves nothing.
        allocations = 0;
        counting = true;
        // The result is kept and asserted after counting stops, so that the count holds the
        // activation alone.
        const bool activated = instance->activate(48000.0, 1, 512);
        counting = false;
        ASSERT_TRUE(activated);
        EXPECT_GT(allocations.load(), 0);
        instance->deactivate();
    }
    lib->deinit();
}

// Refused blocks are the ones a host repeats: they must cost nothing and leave one line for the main thread.
TEST(PluginProcess, RefusedBlocksAllocateNothingAndLeaveOneLineForTheMainThread) {
    if (!ALLOC_COUNTING) GTEST_SKIP() << "the sanitizer owns the allocation functions";
    // One way to have blocks refused. The line is what must reach stderr after the plug-in id, and
    // it names the first call that was refused: with start set that is start_processing, not the
    // process calls that follow it.
    struct Case {
        const char* name;
        bool denies_audio_thread;
        bool start;
        const char* line;
    };
    const Case cases[] = {
        {"host denies its audio thread", true, true, "start_processing: called on the wrong thread"},
        {"processing never started", false, false, "process: not processing"},
    };
    std::string error;
    auto lib = Library::open(plugin_path(), &error);
    ASSERT_NE(lib, nullptr) << error;
    ASSERT_TRUE(lib->init());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostOffers offers;
        offers.denies_audio_thread = c.denies_audio_thread;
        Host host(offers);
        auto instance = Instance::create(*lib, host, "labs.tandry.warpline.gorwick");
        ASSERT_NE(instance, nullptr);
        ASSERT_TRUE(instance->init());
        ASSERT_TRUE(instance->activate(48000.0, 1, 512));
        AudioPort out(2, 64);
        // The capture opens before start_processing, so a refusal written straight from that call
        // would show up in from_audio too.
        testing::internal::CaptureStderr();
        if (c.start) {
            EXPECT_FALSE(instance->start_processing());
        }
        allocations = 0;
        counting = true;
        for (int i = 0; i < 500; ++i) {
            // A failure is added and the loop left, rather than asserted, so that counting is
            // still switched off and the capture still closed below.
            if (instance->process({64, nullptr, nullptr, &out}) != CLAP_PROCESS_ERROR) {
                ADD_FAILURE() << "a refused block reported success";
                break;
            }
        }
        counting = false;
        const long during_process = allocations.load();
        const std::string from_audio = testing::internal::GetCapturedStderr();
        EXPECT_EQ(during_process, 0);
        EXPECT_EQ(from_audio, "") << "the audio thread wrote to stderr";

        // A second capture around deactivate alone shows that the held line is written by this
        // main-thread call. Its single newline proves that 500 refusals did not pile up 500 lines.
        testing::internal::CaptureStderr();
        instance->deactivate();
        const std::string later = testing::internal::GetCapturedStderr();
        EXPECT_EQ(later.find(std::string("labs.tandry.warpline.gorwick: ") + c.line), 0u) << later;
        EXPECT_EQ(std::count(later.begin(), later.end(), '\n'), 1) << later;
    }
    lib->deinit();
}

// The editor's side can only be reached through the typed halves: its edits, gestures and a ring overflow
// all pass through the process call.
TEST(PluginProcess, AllocatesNothingWhileCarryingEditorEditsToTheHost) {
    if (!ALLOC_COUNTING) GTEST_SKIP() << "the sanitizer owns the allocation functions";
    using Plugin = gorwick_plugin::GorwickPlugin;
    using Shell = warpline_clap::Clap<Plugin>;
    using warpline_bridge::EngineEvent;
    // Each half is built from the ones before it, and as locals they are destroyed in reverse, so
    // the processor goes before the two it was activated with.
    auto shared = Shell::new_shared().value();
    auto main = Shell::new_main_thread(nullptr, *shared).value();
    auto processor = warpline_clap::Processor<Plugin>::activate(*shared, *main, 48000.0).value();

    AudioPort port(2, 128);
    EventList in;
    in.note_on(0, 60);
    in.param(64, 7, 0.25);
    in.note_off(100, 60);
    OutputEvents out;
    // Zeroed once and reused for each block. It holds pointers to port, in and out, which
    // therefore have to live as long as the loop.
    clap_process p{};
    p.frames_count = 128;
    p.audio_outputs = port.clap();
    p.audio_outputs_count = 1;
    p.in_events = in.clap();
    p.out_events = out.clap();

    long during_process = 0;
    for (int block = 0; block < 1000; ++block) {
        {
            // The borrow of the editor has its own scope and is given back before the block is
            // processed.
            auto editor = main->editor->try_borrow_mut();
            const auto index = static_cast<std::uint32_t>(block % 117);
            // Blocks 49, 99 and so on up to 999 overflow, 20 of the 1000. The blocks between them
            // also check that the way back to normal costs nothing.
            const int edits = block % 50 == 49 ? 1100 : 3; // now and then more than the ring holds
            auto& link = (*editor)->link();
            link.send(EngineEvent::begin_gesture(index));
            for (int e = 0; e < edits; ++e) link.send(EngineEvent::set(index, 0.01f * e));
            link.send(EngineEvent::end_gesture(index));
        }
        out.clear();
        // Counted per block and summed, because the sends above belong to the editor's side and
        // are allowed to allocate.
        allocations = 0;
        counting = true;
        const auto outcome = processor->process(p);
        counting = false;
        during_process += allocations.load();
        ASSERT_TRUE(ran(outcome.status));
    }
    EXPECT_EQ(during_process, 0);
}

} // namespace
