// The hand-over between the main thread and the audio thread, with a sequencer thread feeding the ring,
// run long enough for the thread sanitizer to see every path.

#include "tools/standalone/player.h"
#include "tools/standalone/plugin_host.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace polygorwick {
namespace {

// Restarts the player ten times from the test's main thread while one thread renders and another
// pushes notes without pause. The audio thread keeps calling render while the plug-in is inactive,
// so those blocks take the silent path.
TEST(PlayerThreads, RestartsWhileTheAudioAndSequencerThreadsRun) {
    auto loaded = PluginHost::load(clap_test_host::plugin_path());
    ASSERT_TRUE(loaded) << loaded.error();
    PluginHost& host = *loaded.value();
    Player player(host);
    ASSERT_TRUE(player.activate(48000, 128));

    std::atomic<bool> running{true};
    std::atomic<std::uint64_t> blocks{0};
    std::thread audio([&] {
        std::vector<float> left(128), right(128);
        const std::vector<midi::Timed> live = {{5, {{0x90, 64, 100}, 3}}, {90, {{0x80, 64, 0}, 3}}};
        for (std::uint64_t b = 0; running.load(); ++b) {
            Player::Block block{left.data(), right.data(), 128, b * 2'666, 2'666, {}};
            if (b % 7 == 0) block.live = live;
            player.render(block);
            blocks.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    std::thread sequencer([&] {
        for (std::uint64_t i = 0; running.load(); ++i) {
            const std::uint8_t status = i % 2 ? 0x80 : 0x90;
            // push returns false when the ring is full; the loss is counted and the thread goes
            // on, as a real reader would.
            if (!player.sequencer().push({i * 100, {{status, 60, 90}, 3}})) player.note_dropped();
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });

    for (int round = 0; round < 10; ++round) {
        // Five more finished blocks guarantee that at least one began after the last activation,
        // so the stop meets a player that has seen its start command.
        const std::uint64_t before = blocks.load();
        while (blocks.load() < before + 5) std::this_thread::yield();
        ASSERT_TRUE(player.stop(std::chrono::seconds(10))) << "round " << round;
        player.deactivate();
        // Called between deactivate and activate, when a pending parameter flush may be carried
        // out.
        host.run_requests(false);
        ASSERT_TRUE(host.save_state());
        ASSERT_TRUE(player.activate(round % 2 ? 48000 : 44100, 128));
    }
    // The stop needs a live audio thread to answer, so running is cleared only after it.
    EXPECT_TRUE(player.stop(std::chrono::seconds(10)));
    running = false;
    audio.join();
    sequencer.join();
    player.deactivate();
    player.take_dropped();
}

} // namespace
} // namespace polygorwick
