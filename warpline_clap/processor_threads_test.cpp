/*
 * Runs the processor on its own thread while the test thread edits and pumps the editor, then
 * checks that each side holds the other's last value. The two sides write different parameters, so
 * the final values never compete. The checks wait for the join, when a single thread is left to
 * drain the bridge.
 */
#include "tests/host/clap_test_host.h"
#include "warpline_clap/test_support.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace warpline_clap {
namespace {

// The editor edits and reads on the main thread while the audio thread processes: they meet only in the
// bridge, so both ends must end up agreeing without a lock.
TEST(ProcessorThreads, EditorAndAudioThreadMeetOnlyInTheBridge) {
    testing::Rig rig;
    rig.activate();
    constexpr int BLOCKS = 3000;
    std::atomic<bool> done{false};

    std::thread audio([&] {
        clap_test_host::EventList in;
        clap_test_host::OutputEvents out;
        clap_test_host::AudioPort port(2, 64);
        clap_process p{};
        p.frames_count = 64;
        p.audio_outputs = port.clap();
        p.audio_outputs_count = 1;
        p.in_events = in.clap();
        p.out_events = out.clap();
        for (int b = 0; b < BLOCKS; ++b) {
            in.clear();
            out.clear();
            // Sweeps from -1.0 to 0.99 and ends on 0.99 at block 2999, so the 0.75 sent after the
            // loop is a real change.
            in.param(static_cast<std::uint32_t>(b % 64), 40, (b % 200) / 100.0 - 1.0);
            in.note_on(0, 60);
            rig.processor->process(p);
        }
        in.clear();
        in.param(0, 40, 0.75);
        rig.processor->process(p);
        done = true;
    });

    int edits = 0;
    while (!done) {
        auto editor = rig.main->editor->try_borrow_mut();
        (*editor)->set(0, static_cast<float>(edits % 10));
        (*editor)->pump();
        ++edits;
    }
    audio.join();
    {
        // The loop's last pump may have run before 0.75 arrived, so one more is needed. 4.5 cannot
        // be a leftover, since the loop sets whole numbers.
        auto editor = rig.main->editor->try_borrow_mut();
        (*editor)->set(0, 4.5f);
        (*editor)->pump();
        EXPECT_EQ((*editor)->model().value(3), 0.75f) << "the host's last value reached the editor";
    }
    clap_test_host::OutputEvents out;
    rig.processor->link().ui_to_host(testing::test_params(), out.clap(), &rig.processor->engine());
    EXPECT_EQ(rig.processor->link().end().mirror(0), 4.5f)
        << "the editor's last value reached the engine side";
    EXPECT_FALSE(rig.processor->link().gesture_open(0));
}

} // namespace
} // namespace warpline_clap
