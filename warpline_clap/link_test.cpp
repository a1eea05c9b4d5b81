/*
 * Queues editor events through a `Rig`, runs `Link::ui_to_host` and compares what reached the
 * host's event list, the recording engine and the mirror. While the instance is inactive the link
 * is taken from `rig.main`; after `activate` it is inside the processor. The cases cover ordinary
 * events, a ring overflow, a state load and a host that accepts nothing.
 */
#include "tests/host/clap_test_host.h"
#include "warpline_clap/link.h"
#include "warpline_clap/test_support.h"

#include <gtest/gtest.h>

namespace warpline_clap {
namespace {

using clap_test_host::OutputEvents;
using testing::Call;
using testing::Rig;
using warpline_bridge::EngineEvent;

// Events name a parameter by its index here, while the host sees its id: index 0 has id 10 and
// index 1 has id 20.
const auto& PARAMS = testing::test_params();

// Reduces the output to pairs of type and parameter id, and checks on the way that each event is
// stamped 0. Whatever is not a value is read as a gesture, which holds because the link sends no
// other kind.
std::vector<std::pair<std::uint16_t, clap_id>> events_of(const OutputEvents& out) {
    std::vector<std::pair<std::uint16_t, clap_id>> seen;
    for (std::uint32_t i = 0; i < out.size(); ++i) {
        const auto* h = out.get(i);
        EXPECT_EQ(h->time, 0u);
        if (h->type == CLAP_EVENT_PARAM_VALUE)
            seen.emplace_back(h->type, reinterpret_cast<const clap_event_param_value*>(h)->param_id);
        else
            seen.emplace_back(h->type, reinterpret_cast<const clap_event_param_gesture*>(h)->param_id);
    }
    return seen;
}

TEST(LinkUiToHost, RepeatedGestureEdgesReachTheHostOnce) {
    Rig rig;
    // Of these eight events three reach the host. The second begin and the second end repeat a
    // state already sent, the end for parameter 2 has no begin, and the last two are not parameter
    // events.
    for (auto e : {EngineEvent::begin_gesture(1), EngineEvent::begin_gesture(1), EngineEvent::set(1, 2.0f),
                   EngineEvent::end_gesture(1), EngineEvent::end_gesture(1), EngineEvent::end_gesture(2),
                   EngineEvent::show_page(0, 1), EngineEvent::preset_loaded()})
        rig.send(e);
    OutputEvents out;
    rig.main->link->ui_to_host(PARAMS, out.clap(), nullptr);
    const std::vector<std::pair<std::uint16_t, clap_id>> expected{{CLAP_EVENT_PARAM_GESTURE_BEGIN, 20},
                                                                  {CLAP_EVENT_PARAM_VALUE, 20},
                                                                  {CLAP_EVENT_PARAM_GESTURE_END, 20}};
    EXPECT_EQ(events_of(out), expected);
    const auto* value = reinterpret_cast<const clap_event_param_value*>(out.get(1));
    EXPECT_EQ(value->value, 2.0);
    EXPECT_EQ(value->note_id, -1);
    EXPECT_EQ(value->port_index, -1);
    EXPECT_EQ(value->channel, -1);
    EXPECT_EQ(value->key, -1);
    EXPECT_EQ(rig.main->link->end().mirror(1), 2.0f);
}

TEST(LinkUiToHost, EditorChangesReachTheEngineOnTheAudioSideInOrder) {
    Rig rig;
    auto& e = rig.activate();
    rig.send(EngineEvent::set(0, 1.0f));
    rig.send(EngineEvent::set(3, -0.5f));
    rig.send(EngineEvent::set(0, 2.0f));
    // Forgets the calls recorded so far, so the indices below count from the first editor change.
    e.clear();
    OutputEvents out;
    rig.processor->link().ui_to_host(PARAMS, out.clap(), &e);
    // Both changes to parameter 0 arrive; the link does not merge them into the last value.
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].index, 0u);
    EXPECT_EQ(e[1].index, 3u);
    EXPECT_EQ(e[2].value, 2.0f);
    EXPECT_EQ(out.size(), 3u);
}

TEST(LinkUiToHost, RingOverflowResendsEveryValueAndEndsOpenGestures) {
    Rig rig;
    auto& e = rig.activate();
    rig.send(EngineEvent::begin_gesture(0));
    OutputEvents out;
    // This call empties the ring and leaves the gesture open, so the 1024 sets below fill the ring
    // exactly.
    rig.processor->link().ui_to_host(PARAMS, out.clap(), &e);
    ASSERT_TRUE(rig.processor->link().gesture_open(0));

    for (int i = 0; i < 1024; ++i) rig.send(EngineEvent::set(0, 1.0f));
    rig.send(EngineEvent::set(3, 0.25f)); // the 1025th: dropped, but its value is kept for the resync
    out.clear();
    e.clear();
    rig.processor->link().ui_to_host(PARAMS, out.clap(), &e);

    const auto seen = events_of(out);
    // One value per parameter and one gesture end: the 1024 queued sets are discarded, not
    // replayed.
    ASSERT_EQ(seen.size(), PARAMS.size() + 1);
    for (std::size_t i = 0; i < PARAMS.size(); ++i) {
        EXPECT_EQ(seen[i].first, CLAP_EVENT_PARAM_VALUE);
        EXPECT_EQ(seen[i].second, *PARAMS[i].id());
    }
    EXPECT_EQ(seen.back(), std::make_pair(std::uint16_t{CLAP_EVENT_PARAM_GESTURE_END}, clap_id{10}));
    EXPECT_EQ(e.count(Call::Kind::set_param), PARAMS.size());
    // The resync goes through the parameters by index, so call 3 belongs to parameter 3 and
    // carries the value whose own event was dropped.
    EXPECT_EQ(e[3].value, 0.25f);
    EXPECT_FALSE(rig.processor->link().gesture_open(0));
}

TEST(LinkUiToHost, ALoadSetsTheEngineSilentlyAndDropsPendingEvents) {
    Rig rig;
    auto& e = rig.activate();
    rig.send(EngineEvent::begin_gesture(2));
    OutputEvents out;
    rig.processor->link().ui_to_host(PARAMS, out.clap(), &e);
    // Still in the ring when the load comes. If it were played afterwards, parameter 0 would end
    // at 9 instead of the loaded 1.
    rig.send(EngineEvent::set(0, 9.0f));
    {
        auto editor = rig.main->editor->try_borrow_mut();
        (*editor)->handle_host(testing::whole_state({1.0f, 2.0f, 1.0f, -1.0f}));
    }
    out.clear();
    e.clear();
    rig.processor->link().ui_to_host(PARAMS, out.clap(), &e);
    EXPECT_TRUE(out.of_type(CLAP_EVENT_PARAM_VALUE).empty());
    // The gesture on parameter 2 was open before the load, so its end is the one thing the host
    // hears.
    EXPECT_EQ(out.of_type(CLAP_EVENT_PARAM_GESTURE_END).size(), 1u);
    ASSERT_EQ(e.count(Call::Kind::set_param), PARAMS.size());
    EXPECT_EQ(e[0].value, 1.0f);
    EXPECT_EQ(e[3].value, -1.0f);
    EXPECT_EQ(rig.processor->link().end().mirror(1), 2.0f);
}

TEST(LinkUiToHost, AFullHostQueueDropsEventsWithoutHarm) {
    Rig rig;
    rig.send(EngineEvent::set(0, 1.0f));
    rig.send(EngineEvent::begin_gesture(0));
    // A list with room for no events, so each push is refused.
    OutputEvents tiny(0);
    rig.main->link->ui_to_host(PARAMS, tiny.clap(), nullptr);
    rig.main->link->ui_to_host(PARAMS, nullptr, nullptr);
    EXPECT_EQ(rig.main->link->end().mirror(0), 1.0f);
    // The flag records what the editor did, not what the host accepted: it is set although the
    // begin event was dropped.
    EXPECT_TRUE(rig.main->link->gesture_open(0));
}

} // namespace
} // namespace warpline_clap
