// The player's audio side allocates nothing, the plug-in's process calls included: the replaced allocation
// functions count every heap allocation of the audio thread while it renders blocks with MIDI from both
// sources and blocks the player has to split.

#include "tests/support/alloc_counter.h"
#include "tools/standalone/player.h"
#include "tools/standalone/plugin_host.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace polygorwick {
namespace {

using test_alloc_counter::allocations;
using test_alloc_counter::watched;

TEST(PlayerRealtime, RenderingAllocatesNothing) {
    if (!test_alloc_counter::ENABLED) GTEST_SKIP() << "the sanitizer owns the allocation functions";
    auto loaded = PluginHost::load(clap_test_host::plugin_path());
    ASSERT_TRUE(loaded) << loaded.error();
    PluginHost& host = *loaded.value();
    Player player(host);
    watched = true;
    ASSERT_TRUE(player.activate(48000, 64));
    watched = false;
    EXPECT_GT(allocations.exchange(0), 0) << "the counter does not see the plug-in";

    std::vector<float> left(256), right(256);
    const std::vector<midi::Timed> live = {{3, {{0x90, 60, 100}, 3}},
                                           {70, {{0xE0, 0, 80}, 3}},
                                           {200, {{0xB0, 1, 64}, 3}},
                                           {250, {{0x80, 60, 0}, 3}}};
    long counted = -1;
    std::thread audio([&] {
        const auto run = [&](std::uint64_t first) {
            for (std::uint64_t b = first; b < first + 64; ++b) {
                for (std::uint8_t k = 0; k < 8; ++k)
                    player.sequencer().push(
                        {b * 5'333 + k * 600, {{std::uint8_t(k % 2 ? 0x80 : 0x90), 64, 90}, 3}});
                Player::Block block{left.data(), right.data(), 256, (b + 1) * 5'333, 5'333, live};
                player.render(block);
            }
        };
        run(0); // first touches and lazy binding before anything is counted
        watched = true;
        run(64);
        watched = false;
        counted = allocations.exchange(0);
    });
    audio.join();
    EXPECT_EQ(counted, 0);
}

} // namespace
} // namespace polygorwick
