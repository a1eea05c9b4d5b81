// The player and its host drive the built plug-in through its C ABI, with a thread of the test's own as the
// audio thread.

#include "tools/standalone/player.h"
#include "tools/standalone/plugin_host.h"

#include <algorithm>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace polygorwick {
namespace {

// Holds the two output channels of a whole run, its blocks end to end. peak looks at frames from
// up to but not including to, cut off at the buffer's end, and gives 0 for an empty range.
struct Rendered {
    std::vector<float> left, right;
    float peak(std::size_t from, std::size_t to) const {
        float p = 0;
        for (std::size_t i = from; i < to && i < left.size(); ++i)
            p = std::max({p, std::fabs(left[i]), std::fabs(right[i])});
        return p;
    }
};

// Loads a fresh plug-in for each test and checks afterwards that it printed nothing on stderr. The
// test's thread acts as the main thread, and render starts a short-lived one as the audio thread,
// so the plug-in sees its calls on the threads CLAP asks for.
class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::testing::internal::CaptureStderr();
        auto loaded = PluginHost::load(clap_test_host::plugin_path());
        ASSERT_TRUE(loaded) << loaded.error();
        host = std::move(loaded).value();
        player = std::make_unique<Player>(*host);
    }
    void TearDown() override {
        // The player goes first, since its destructor deactivates the plug-in through the host.
        // Both are gone before the capture is read, so complaints during shutdown count too.
        player.reset();
        host.reset();
        // The plug-in says on stderr when a host calls it on the wrong thread.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }

    // `blocks` blocks of `frames`, rendered on another thread; `before(b, block)` may add MIDI to block b.
    template <class Before>
    Rendered render(std::size_t blocks, std::uint32_t frames, Before&& before) {
        Rendered out;
        // Starts at 1.0 rather than 0, so frames the player fails to write show up as sound in the
        // silence checks.
        out.left.assign(blocks * frames, 1.0f);
        out.right.assign(blocks * frames, 1.0f);
        std::thread audio([&] {
            for (std::size_t b = 0; b < blocks; ++b) {
                Player::Block block;
                block.left = out.left.data() + b * frames;
                block.right = out.right.data() + b * frames;
                block.frames = frames;
                // Block b begins at 1 s plus b times 5 ms, whatever its frame count, and every
                // call to render starts again at 1 s. Tests that push sequencer messages derive
                // their stamps from this.
                block.cycle_usec = 1'000'000 + b * 5'000;
                block.period_usec = 5'000;
                before(b, block);
                player->render(block);
            }
        });
        // After the join the caller may read out and the player's state, since no other thread
        // touches them any more.
        audio.join();
        return out;
    }
    Rendered render(std::size_t blocks, std::uint32_t frames) {
        return render(blocks, frames, [](std::size_t, Player::Block&) {});
    }
    // Frames by which the plug-in's output trails its notes, while active.
    std::uint32_t latency() const {
        // A plug-in without the extension counts as having no latency.
        const auto* l = host->extension<clap_plugin_latency>(CLAP_EXT_LATENCY);
        return l && l->get ? l->get(host->plugin()) : 0;
    }

    static constexpr midi::Message NOTE_ON{{0x90, 60, 110}, 3};

    std::unique_ptr<PluginHost> host;
    std::unique_ptr<Player> player;
};

TEST_F(PlayerTest, NotesFromTheBlockAndFromTheSequencerPlayOnTheirFrames) {
    ASSERT_TRUE(player->activate(48000, 256));
    const std::vector<midi::Timed> live = {{200, NOTE_ON}};
    const Rendered r = render(6, 256, [&](std::size_t b, Player::Block& block) {
        if (b != 3) return;
        block.live = live;
        // Arrived half way through block 2, so it plays half way through block 3, before the block's own.
        player->sequencer().push({1'000'000 + 2 * 5'000 + 2'500, {{0x90, 67, 110}, 3}});
    });
    // The sequencer's note is due at 3 * 256 + 128 = 896 and the block's own at 968, both plus
    // latency. The 72 frames checked below end just where the second note could begin, so only the
    // sequencer's note can make them sound.
    const std::size_t first = 3 * 256 + 128 + latency();
    EXPECT_EQ(r.peak(0, first), 0.0f) << "silence until the first note";
    EXPECT_GT(r.peak(first, first + 72), 1e-3f);
}

TEST_F(PlayerTest, BlocksLongerThanTheActivationPlayInPiecesWithEventsInPlace) {
    ASSERT_TRUE(player->activate(48000, 64));
    const std::vector<midi::Timed> live = {{200, NOTE_ON}};
    const Rendered r = render(3, 256, [&](std::size_t b, Player::Block& block) {
        if (b == 1) block.live = live;
    });
    // Block 1 is played in four calls of 64 frames, and the note at 200 lands in the last at
    // offset 8. That is frame 456 of the run before latency; 56 frames later the block ends at
    // 512.
    const std::size_t first = 256 + 200 + latency();
    EXPECT_EQ(r.peak(0, first), 0.0f);
    EXPECT_GT(r.peak(first, first + 56), 1e-3f);
}

TEST_F(PlayerTest, StoppingWaitsForTheAudioThreadAndSilencesIt) {
    ASSERT_TRUE(player->activate(48000, 128));
    std::atomic<bool> playing{true};
    std::vector<float> left(128), right(128);
    std::thread audio([&] {
        while (playing.load()) {
            Player::Block block{left.data(), right.data(), 128, 0, 2'666, {}};
            player->render(block);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // The audio thread has to be still rendering here, because only a rendered block acknowledges
    // the stop; playing is cleared afterwards.
    EXPECT_TRUE(player->stop(std::chrono::seconds(5)));
    playing = false;
    audio.join();
    player->deactivate();
    EXPECT_FALSE(player->active());

    // What arrives while stopped is dropped, not played at the next start.
    player->sequencer().push({0, NOTE_ON});
    // This block runs with the plug-in inactive: it empties the sequencer's ring and overwrites
    // the buffer with zeros.
    const Rendered idle = render(1, 128);
    EXPECT_EQ(idle.peak(0, 128), 0.0f);
    ASSERT_TRUE(player->activate(48000, 128));
    EXPECT_EQ(render(4, 128).peak(0, 512), 0.0f);
}

TEST_F(PlayerTest, AudioThreadThatVanishedLeavesAReusablePlugin) {
    ASSERT_TRUE(player->activate(48000, 128));
    // Leaves the plug-in processing, as the last command seen was to play, while the thread that
    // rendered has ended.
    render(2, 128);
    // Nobody renders any more: the stop cannot be acknowledged, and deactivation finishes the job.
    EXPECT_FALSE(player->stop(std::chrono::milliseconds(20)));
    // processing_ is still set, so this calls stop_processing from a thread of its own before
    // deactivating; without that the next activation would find the plug-in in the wrong state.
    player->deactivate();
    ASSERT_TRUE(player->activate(44100, 128));
    const std::vector<midi::Timed> live = {{0, NOTE_ON}};
    const Rendered r = render(4, 128, [&](std::size_t b, Player::Block& block) {
        if (b == 0) block.live = live;
    });
    EXPECT_GT(r.peak(0, 512), 1e-3f);
}

TEST_F(PlayerTest, StateRoundTripsAndBadStatesAreRefused) {
    const auto* params = host->extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    ASSERT_NE(params, nullptr);
    clap_param_info info{};
    ASSERT_TRUE(params->get_info(host->plugin(), 0, &info));
    double value = 0;
    ASSERT_TRUE(params->get_value(host->plugin(), info.id, &value));
    clap_test_host::EventList in;
    in.param(0, info.id, info.max_value);
    clap_test_host::OutputEvents out;
    // The plug-in is not active in this test, so CLAP has parameter changes delivered by flush on
    // the main thread instead of through process.
    params->flush(host->plugin(), in.clap(), out.clap());

    auto saved = host->save_state();
    ASSERT_TRUE(saved) << saved.error();
    auto other = PluginHost::load(clap_test_host::plugin_path());
    ASSERT_TRUE(other);
    ASSERT_TRUE(other.value()->load_state(saved.value()));
    double loaded = 0;
    ASSERT_TRUE(params->get_value(other.value()->plugin(), info.id, &loaded));
    EXPECT_EQ(loaded, info.max_value);
    // Saving again has to give the same bytes, which also covers parameters that are not compared
    // one by one.
    EXPECT_EQ(other.value()->save_state().value(), saved.value());

    const std::vector<std::uint8_t> junk = {'n', 'o', 'p', 'e'};
    const auto refused = other.value()->load_state(junk);
    ASSERT_FALSE(refused);
    // The refusal's details go to stderr, where TearDown expects nothing, so the capture is
    // emptied and started again below.
    EXPECT_EQ(refused.error(), "the plug-in refused the state (details above)");
    ::testing::internal::GetCapturedStderr();
    ::testing::internal::CaptureStderr();
}

// Only the start of the message is compared, because the rest is the text that Library::open
// supplies.
TEST(PluginHostLoad, SaysWhyALibraryCannotBeUsed) {
    const auto missing = PluginHost::load("/nonexistent/PolyGorwick.clap");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rfind("cannot load the plug-in \"/nonexistent/PolyGorwick.clap\": ", 0), 0u)
        << missing.error();
}

} // namespace
} // namespace polygorwick
