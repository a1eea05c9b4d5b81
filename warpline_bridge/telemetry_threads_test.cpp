/*
 * Runs a writer thread against a reading thread to show that no peak goes missing when the two
 * overlap. The audio thread writes blocks of rising level through the tap while the test thread
 * keeps taking peaks, meters and scope samples. Nonzero readings must therefore never fall, and
 * the take after the join must bring the last block's level.
 */
#include "warpline_bridge/telemetry.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace warpline_bridge {
namespace {

struct QuietEngine final : Engine {
    float level = 0.0f;
    void note(NoteEvent) noexcept override {}
    void reset() noexcept override {}
    void process(float* const*, uint32_t, uint32_t) noexcept override {}
    void set_param(uint32_t, float) noexcept override {}
    // Sends the level and its negative, so both words must end at the same magnitude, 50000.
    void meters(MeterSink sink) noexcept override { sink(1, {level, -level}); }
    void set_tempo(double) noexcept override {}
};

TEST(TelemetryThreads, PeaksTakenWhileTheTapWritesAreNeverLost) {
    constexpr uint32_t BLOCKS = 50000;
    auto t = telemetry::telemetry_with_frame(0);
    std::atomic<bool> done{false};

    std::thread audio([&] {
        QuietEngine engine;
        std::array<float, 16> block{};
        for (uint32_t b = 1; b <= BLOCKS; ++b) {
            // Rising levels: every take must see at least the level of the last block written before it.
            block.fill(0.0f);
            block[b % 16] = -static_cast<float>(b);
            engine.level = static_cast<float>(b);
            const float* channels[] = {block.data()};
            t.tap.write_block(engine, channels, 1, 16);
        }
        done.store(true);
    });

    float last_peak = 0.0f, last_meter = 0.0f, last_meter_b = 0.0f;
    uint64_t went_back = 0;
    std::array<float, telemetry::SCOPE_LEN> scope{};
    auto take = [&] {
        const auto p = t.reader.take_peaks();
        const auto m = t.reader.take_engine_peaks(1);
        // Zero means nothing new since the last take, so it does not count as a step back.
        if (p.left != 0.0f) {
            if (p.left < last_peak) ++went_back;
            last_peak = p.left;
        }
        // The two words of a meter are taken one after the other, so they may straddle a block.
        if (m.first != 0.0f) {
            if (m.first < last_meter) ++went_back;
            last_meter = m.first;
        }
        if (m.second != 0.0f) {
            if (m.second < last_meter_b) ++went_back;
            last_meter_b = m.second;
        }
        t.reader.scope(scope);
    };
    while (!done.load()) take();
    audio.join();
    // The writer may finish a block after the loop's last take, so one more take after the join
    // collects what is left.
    take();

    EXPECT_EQ(went_back, 0u);
    EXPECT_EQ(last_peak, static_cast<float>(BLOCKS));
    EXPECT_EQ(last_meter, static_cast<float>(BLOCKS));
    EXPECT_EQ(last_meter_b, static_cast<float>(BLOCKS));
    // 50000 blocks of 16 samples move the position from 0 to 800000.
    EXPECT_EQ(t.words.load(telemetry::SCOPE_POS), BLOCKS * 16);
}

} // namespace
} // namespace warpline_bridge
