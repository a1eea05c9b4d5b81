/*
 * Stress runs with the editor end on the test's own thread and the engine end on a second one.
 * Written values grow with the loop counter, so a stale value or one under the wrong index can be
 * told from the number itself. Each thread announces its end through an atomic flag, after which
 * the other makes one last pass to collect what is left.
 */
#include "warpline_bridge/native.h"

#include <atomic>
#include <cstdint>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace warpline_bridge {
namespace {

constexpr uint32_t N = 117;
// Every value below is a whole number under 2^24, so it survives the trip through f32 exactly.
constexpr uint32_t OPS = 300000;

TEST(BridgeThreads, EditorEventsAndHostValuesCrossBothWaysWithoutLoss) {
    auto ends = native::bridge_with_frame(std::vector<float>(N, 0.0f), N, 1024, 0);
    auto& ui = ends.ui;
    auto& engine = ends.engine;
    std::atomic<bool> ui_sent{false};
    std::atomic<bool> host_published{false};

    // Engine side: publishes host values while draining editor events.
    uint64_t popped = 0;
    uint64_t out_of_order = 0;
    uint64_t wrong_index = 0;
    uint64_t resyncs = 0;
    std::thread audio([&] {
        float last = -1.0f;
        auto drain = [&] {
            EngineEvent e;
            while (engine.pop(e)) {
                ++popped;
                // Dropped events leave gaps, so values need only increase, not follow one another.
                // Starting from -1 lets the first value, 0, pass.
                if (!(e.value > last)) ++out_of_order;
                // The value names its own index: 1000 belongs to 1000 % 117 = 64.
                if (static_cast<uint32_t>(e.value) % N != e.index) ++wrong_index;
                last = e.value;
            }
            if (engine.take_resync()) ++resyncs;
        };
        // The audio side starts once the ring has overflowed, so the resync path runs under contention too.
        while (engine.overflow_count() == 0) std::this_thread::yield();
        for (uint32_t k = 0; k < OPS; ++k) {
            engine.publish_host(k % N, static_cast<float>(k));
            if (k % 16 == 0) drain();
            if (k % 4096 == 0) std::this_thread::yield();
        }
        host_published.store(true);
        while (!ui_sent.load()) drain();
        // Events sent between the last pass and the raising of the flag are still in the ring.
        drain();
    });

    // Editor side: sends edits while polling host values.
    std::vector<float> seen(N, -1.0f);
    uint64_t went_back = 0;
    uint64_t foreign = 0;
    auto poll = [&] {
        ui.poll_host([&](uint32_t index, float value) {
            // An equal value is allowed: a poll can read a new value just before its dirty bit is
            // raised, and then gets it again.
            if (value < seen[index]) ++went_back;
            if (static_cast<uint32_t>(value) % N != index) ++foreign;
            seen[index] = value;
        });
    };
    for (uint32_t k = 0; k < OPS; ++k) {
        // Nothing is popped before the first overflow, so the 1025th send is dropped, and that
        // releases the waiting engine thread.
        ui.send(EngineEvent::set(k % N, static_cast<float>(k)));
        if (k % 8 == 0) poll();
    }
    ui_sent.store(true);
    while (!host_published.load()) poll();
    poll();
    // The counters are plain integers; joining first is what makes reading them here free of a
    // race.
    audio.join();

    EXPECT_EQ(out_of_order, 0u);
    EXPECT_EQ(wrong_index, 0u);
    EXPECT_EQ(popped + ui.overflow_count(), OPS); // every event either arrived or was counted
    EXPECT_GT(ui.overflow_count(), 0u);
    EXPECT_GT(resyncs, 0u);
    EXPECT_EQ(went_back, 0u);
    EXPECT_EQ(foreign, 0u);
    for (uint32_t i = 0; i < N; ++i) {
        // For i = 11 this is 11 + 117 * 2564 = 299999; for i = 12 it is 12 + 117 * 2563 = 299883,
        // since one more step would reach 300000.
        const uint32_t last_k = i + N * ((OPS - 1 - i) / N); // the last k with k % N == i
        EXPECT_EQ(seen[i], static_cast<float>(last_k)) << i;
        // Holds even where the last event for an index was dropped, because the value is stored
        // before the push.
        EXPECT_EQ(engine.editor_value(i), static_cast<float>(last_k)) << i;
    }
}

TEST(BridgeThreads, ALoadedSetIsVisibleOnceTheFlagIsTaken) {
    constexpr uint32_t LOADS = 20000;
    auto ends = native::bridge_with_frame(std::vector<float>(N, 0.0f), N, 1024, 0);
    auto& ui = ends.ui;
    auto& engine = ends.engine;
    std::atomic<bool> done{false};

    uint64_t taken = 0;
    uint64_t went_back = 0;
    std::vector<float> floor(N, 0.0f);
    std::thread audio([&] {
        auto take = [&] {
            if (!engine.take_loaded()) return;
            ++taken;
            for (uint32_t i = 0; i < N; ++i) {
                const float v = engine.editor_value(i);
                // A load may run during this pass, so indices can come from different loads; only
                // a step back at one index is wrong.
                if (v < floor[i]) ++went_back;
                floor[i] = v;
            }
        };
        while (!done.load()) take();
        // The flag of the last load may still be raised when `done` is seen.
        take();
    });

    std::vector<float> values(N);
    for (uint32_t g = 1; g <= LOADS; ++g) {
        values.assign(N, static_cast<float>(g));
        ui.load(values);
    }
    done.store(true);
    audio.join();

    // Loads that come faster than they are taken share one flag, so no exact count can be
    // expected.
    EXPECT_GT(taken, 0u);
    EXPECT_EQ(went_back, 0u);
    for (uint32_t i = 0; i < N; ++i) EXPECT_EQ(floor[i], static_cast<float>(LOADS)) << i;
}

} // namespace
} // namespace warpline_bridge
