// LV2 lets a host save the state from its own thread while the audio thread runs the plug-in.

#include "tests/lv2/lv2_host.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

TEST(Lv2Threads, StateSavesWhileTheAudioThreadRuns) {
    lv2_test_host::World world;
    auto p = lv2_test_host::Instance::create(world);
    ASSERT_NE(p, nullptr);
    p->activate();
    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int block = 0; block < 400; ++block) {
            p->events().midi(block % 64, {0x90, std::uint8_t(40 + block % 40), 100});
            *p->control(12) = float(block % 10) / 10.0f; // Reso, which the editor learns of
            p->run(128);
        }
        done = true;
    });
    int saves = 0;
    while (!done) {
        EXPECT_FALSE(p->state_bytes().empty());
        ++saves;
    }
    audio.join();
    EXPECT_GT(saves, 0);
}

} // namespace
