/*
 * Single-threaded checks of the bridge between an editor end and an engine end that share one set
 * of values, plus the event layout and the ring underneath. The bridge tests build a fresh pair,
 * act on one end and look at the other. Edits go in through `send` or `load` and come out as
 * events, editor values or flags, while `publish_host` feeds the opposite direction and comes out
 * of `poll_host`. Since the calls run in sequence, the tests can demand exact results, down to
 * which event a full ring drops.
 */
#include "warpline_bridge/link.h"
#include "warpline_bridge/native.h"

#include <array>
#include <bit>
#include <cstring>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace warpline_bridge {
namespace {

constexpr uint32_t N = 117;

// Value i is i / 2, which a float holds exactly, so plain equality works and a mixed-up index
// shows: index 10 gives 5.0 and index 116 gives 58.0.
std::vector<float> defaults() {
    std::vector<float> v(N);
    for (uint32_t i = 0; i < N; ++i) v[i] = static_cast<float>(i) * 0.5f;
    return v;
}

native::BridgeEnds make_bridge() {
    // The overflow test below relies on the ring holding exactly 1024 events.
    return native::bridge_with_frame(defaults(), N, 1024, 0);
}

// Returns the pairs of one poll in the order the sink got them; an empty result means nothing was
// waiting.
std::vector<std::pair<uint32_t, float>> poll(UiLink& ui) {
    std::vector<std::pair<uint32_t, float>> seen;
    ui.poll_host([&](uint32_t index, float value) { seen.emplace_back(index, value); });
    return seen;
}

// Ends when a pop finds the ring empty, so it must not run against a busy sender. The events are
// consumed: a second call gives none.
std::vector<EngineEvent> drain(EngineEnd& end) {
    std::vector<EngineEvent> events;
    while (auto e = end.pop()) events.push_back(*e);
    return events;
}

TEST(EngineEvent, HasItsTwelveByteLayout) {
    struct Case {
        EngineEvent event;
        std::array<uint8_t, 12> bytes;
    };
    // The tag is byte 0, the index sits little-endian at bytes 4 to 7 and the value at bytes 8 to
    // 11, so 1.0f (0x3F800000) reads 00 00 80 3F. A page event puts its first argument in bytes 2
    // and 3 and its second in the index place.
    const Case cases[] = {
        {EngineEvent::set(0x01020304, 1.0f), {0, 0, 0, 0, 4, 3, 2, 1, 0x00, 0x00, 0x80, 0x3F}},
        {EngineEvent::begin_gesture(7), {1, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0}},
        {EngineEvent::end_gesture(300), {2, 0, 0, 0, 0x2C, 1, 0, 0, 0, 0, 0, 0}},
        {EngineEvent::show_page(0x0102, 0x0304), {3, 0, 2, 1, 4, 3, 0, 0, 0, 0, 0, 0}},
        {EngineEvent::preset_loaded(), {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        using Bytes = std::array<uint8_t, 12>;
        // The cast compares the whole object, so bytes an event does not use have to be zero as
        // well.
        EXPECT_EQ(std::bit_cast<Bytes>(c.event), c.bytes) << static_cast<int>(c.event.tag);
    }
    EXPECT_EQ(EngineEvent::show_page(1, 9).page(), 9);
}

TEST(SpscRing, HoldsExactlyItsCapacityInOrderAndDiscardsOnRequest) {
    // Three is not a power of two, so a capacity rounded up to four would let the fourth push
    // through.
    auto [producer, consumer] = RingEnds<int>::create(3);
    EXPECT_TRUE(producer.push(1));
    EXPECT_TRUE(producer.push(2));
    EXPECT_TRUE(producer.push(3));
    EXPECT_FALSE(producer.push(4));
    int x = 0;
    ASSERT_TRUE(consumer.pop(x));
    EXPECT_EQ(x, 1);
    EXPECT_TRUE(producer.push(5)); // wraps into the freed slot
    ASSERT_TRUE(consumer.pop(x));
    EXPECT_EQ(x, 2);
    // Two values, 3 and 5, are still queued here.
    consumer.discard();
    EXPECT_FALSE(consumer.pop(x));
    EXPECT_TRUE(producer.push(6));
    ASSERT_TRUE(consumer.pop(x));
    EXPECT_EQ(x, 6);
}

TEST(Bridge, StartsFromTheInitialValues) {
    auto ends = make_bridge();
    auto& ui = ends.ui;
    auto& engine = ends.engine;
    EXPECT_EQ(ui.param_count(), N);
    EXPECT_EQ(engine.mirror(10), 5.0f);
    EXPECT_EQ(engine.editor_value(116), 58.0f);
    // Without a load the seed comes from the mirror, here 3 * 0.5.
    EXPECT_EQ(engine.seed(3), 1.5f);
    EXPECT_FALSE(engine.take_loaded());
    EXPECT_FALSE(engine.take_resync());
    EXPECT_TRUE(poll(ui).empty());
    EXPECT_FALSE(engine.pop().has_value());
}

TEST(Bridge, SentEventsArriveInOrderAndSetStoresTheEditorValue) {
    auto ends = make_bridge();
    auto& ui = ends.ui;
    auto& engine = ends.engine;
    ui.send(EngineEvent::begin_gesture(4));
    ui.send(EngineEvent::set(4, 0.75f));
    ui.send(EngineEvent::end_gesture(4));
    ui.send(EngineEvent::show_page(1, 2));
    // The value is readable while its event still waits in the ring, because `send` stores it
    // before anything is popped.
    EXPECT_EQ(engine.editor_value(4), 0.75f);
    EXPECT_EQ(drain(engine),
              (std::vector<EngineEvent>{EngineEvent::begin_gesture(4), EngineEvent::set(4, 0.75f),
                                        EngineEvent::end_gesture(4), EngineEvent::show_page(1, 2)}));
    EXPECT_EQ(engine.mirror(4), 2.0f); // the mirror is the engine side's business
}

TEST(Bridge, AFullRingDropsTheNextEventCountsItAndAsksForAResync) {
    auto ends = make_bridge();
    auto& ui = ends.ui;
    auto& engine = ends.engine;
    // Fills the ring to its last slot. The remainder keeps indices inside the table, and the
    // growing values tell the events apart.
    for (uint32_t k = 0; k < 1024; ++k) ui.send(EngineEvent::set(k % N, static_cast<float>(k)));
    EXPECT_EQ(ui.overflow_count(), 0u);
    EXPECT_FALSE(engine.take_resync());

    ui.send(EngineEvent::set(5, -3.0f));
    EXPECT_EQ(ui.overflow_count(), 1u);
    EXPECT_EQ(engine.overflow_count(), 1u);
    EXPECT_EQ(engine.editor_value(5), -3.0f); // kept for the resend
    EXPECT_TRUE(engine.take_resync());
    // Taking the flag cleared it, so one overflow asks for one resync.
    EXPECT_FALSE(engine.take_resync());

    const auto events = drain(engine);
    ASSERT_EQ(events.size(), 1024u);
    // The newest event is the one dropped: the last in the ring is still number 1023, at index
    // 1023 % 117 = 87, and not the -3.0 sent after it.
    EXPECT_EQ(events.back(), EngineEvent::set(1023 % N, 1023.0f));
}

TEST(Bridge, DiscardedEventsAreGoneAndTheRingIsUsableAgain) {
    auto ends = make_bridge();
    auto& ui = ends.ui;
    auto& engine = ends.engine;
    for (int k = 0; k < 10; ++k) ui.send(EngineEvent::begin_gesture(1));
    engine.discard_events();
    EXPECT_FALSE(engine.pop().has_value());
    ui.send(EngineEvent::preset_loaded());
    EXPECT_EQ(drain(engine), std::vector<EngineEvent>{EngineEvent::preset_loaded()});
}

TEST(Bridge, HostValuesReachTheEditorOncePerChangeLowestIndexFirst) {
    auto ends = make_bridge();
    auto& ui = ends.ui;
    auto& engine = ends.engine;
    // Published out of index order, and index 3 twice, so the poll has to sort by index and merge
    // the two changes into the latest value.
    engine.publish_host(70, 0.25f);
    engine.publish_host(3, 1.0f);
    engine.publish_host(3, 2.0f);
    EXPECT_EQ(engine.mirror(3), 2.0f);
    EXPECT_EQ(poll(ui), (std::vector<std::pair<uint32_t, float>>{{3, 2.0f}, {70, 0.25f}}));
    EXPECT_TRUE(poll(ui).empty());
    engine.publish_host(116, -1.0f);
    EXPECT_EQ(poll(ui), (std::vector<std::pair<uint32_t, float>>{{116, -1.0f}}));
    EXPECT_EQ(engine.editor_value(3), 1.5f); // host values never echo into the editor's words
}

TEST(Bridge, LoadCopiesAtMostNValuesAndSeedsFromThemUntilTaken) {
    // 200 values are more than the table holds and the surplus is ignored; 10 are fewer and leave
    // the rest as they were.
    for (std::size_t count : {std::size_t{200}, std::size_t{10}}) {
        auto ends = make_bridge();
        auto& ui = ends.ui;
        auto& engine = ends.engine;
        std::vector<float> values(count);
        // Loaded values are all negative and the defaults are not, so the two cannot be confused.
        for (std::size_t i = 0; i < count; ++i) values[i] = -static_cast<float>(i) - 1.0f;
        ui.load(values);

        EXPECT_EQ(engine.seed(0), -1.0f) << count;
        // The last index written is 116 for 200 values and 9 for 10, holding -117 and -10.
        const uint32_t last = static_cast<uint32_t>(std::min<std::size_t>(count, N) - 1);
        EXPECT_EQ(engine.seed(last), -static_cast<float>(last) - 1.0f) << count;
        if (count < N) {
            EXPECT_EQ(engine.seed(static_cast<uint32_t>(count)), defaults()[count]);
        }
        EXPECT_TRUE(engine.take_loaded()); // seed left the flag for the next ui_to_host
        EXPECT_FALSE(engine.take_loaded());
        EXPECT_EQ(engine.seed(0), defaults()[0]); // back to the mirror once taken
    }
}

TEST(Bridge, SeedFollowsTheMirrorWithoutALoad) {
    auto ends = make_bridge();
    auto& engine = ends.engine;
    // The mirror has two writers: `set_mirror` alone, and `publish_host`, which also tells the
    // editor.
    engine.set_mirror(8, 9.5f);
    engine.publish_host(9, 3.0f);
    EXPECT_EQ(engine.seed(8), 9.5f);
    EXPECT_EQ(engine.seed(9), 3.0f);
}

TEST(Bridge, ASetPastTheTableTouchesNoValueWord) {
    auto ends = make_bridge();
    // N is one past the last index. The event still crosses unchanged, but no editor value may be
    // written for it, so the last word keeps its default.
    ends.ui.send(EngineEvent::set(N, 7.0f));
    EXPECT_EQ(ends.engine.pop(), EngineEvent::set(N, 7.0f));
    EXPECT_EQ(ends.engine.editor_value(N - 1), defaults()[N - 1]);
}

TEST(Bridge, EndsMoveWithTheirState) {
    auto ends = make_bridge();
    auto& ui = ends.ui;
    auto& engine = ends.engine;
    ui.send(EngineEvent::set(2, 4.0f));
    engine.publish_host(1, 8.0f);
    // Something is pending in each direction during the move: an event in the ring and a changed
    // host value. The old references name moved-from ends afterwards and must not be used.
    EngineEnd moved = std::move(engine);
    UiLink ui_moved = std::move(ui);
    EXPECT_EQ(moved.pop(), EngineEvent::set(2, 4.0f));
    EXPECT_EQ(poll(ui_moved), (std::vector<std::pair<uint32_t, float>>{{1, 8.0f}}));
    EXPECT_EQ(moved.mirror(1), 8.0f);
}

TEST(BridgeDeathTest, EngineSideIndicesPastTheTableStop) {
    auto ends = make_bridge();
    // The death check runs the call in a child process, so this process and its bridge survive for
    // the second check.
    EXPECT_DEATH(ends.engine.publish_host(N, 0.0f), "internal error");
    EXPECT_DEATH(ends.engine.seed(N), "internal error");
}

} // namespace
} // namespace warpline_bridge
