// The shell over the real instrument, through its typed halves: what only the editor's side can provoke.

#include "gorwick/params.h"
#include "gorwick/plugin/plugin.h"
#include "tests/host/clap_test_host.h"
#include "warpline_clap/clap.h"

#include <gtest/gtest.h>

namespace {

using gorwick_plugin::GorwickPlugin;
using warpline_bridge::EngineEvent;
using Shell = warpline_clap::Clap<GorwickPlugin>;
using Processor = warpline_clap::Processor<GorwickPlugin>;

struct GorwickRig {
    std::unique_ptr<warpline_clap::Shared<GorwickPlugin>> shared = Shell::new_shared().value();
    std::unique_ptr<warpline_clap::MainThread<GorwickPlugin>> main =
        Shell::new_main_thread(nullptr, *shared).value();
    std::unique_ptr<Processor> processor = Processor::activate(*shared, *main, 48000.0).value();
    clap_test_host::AudioPort port{2, 128};
    clap_test_host::EventList in;
    clap_test_host::OutputEvents out;

    // Straight into the bridge, as the editor's own edits travel.
    void send(EngineEvent e) { (*main->editor->try_borrow_mut())->link().send(e); }
    void process() {
        clap_process p{};
        p.frames_count = 128;
        p.audio_outputs = port.clap();
        p.audio_outputs_count = 1;
        p.in_events = in.clap();
        p.out_events = out.clap();
        out.clear();
        ASSERT_EQ(processor->process(p).status, CLAP_PROCESS_CONTINUE);
    }
};

TEST(GorwickShell, TheEventAfterAFullRingResyncsAll117ValuesAndEndsGestures) {
    GorwickRig rig;
    rig.send(EngineEvent::begin_gesture(gorwick::param::RESO));
    rig.process();
    ASSERT_EQ(rig.out.of_type(CLAP_EVENT_PARAM_GESTURE_BEGIN).size(), 1u);

    for (int i = 0; i < 1025; ++i) rig.send(EngineEvent::set(gorwick::param::LOW_PASS, 3.0f));
    rig.process();
    const auto values = rig.out.of_type(CLAP_EVENT_PARAM_VALUE);
    ASSERT_EQ(values.size(), 117u);
    for (std::uint32_t i = 0; i < 117; ++i)
        EXPECT_EQ(reinterpret_cast<const clap_event_param_value*>(values[i])->param_id, i + 1);
    EXPECT_EQ(rig.out.of_type(CLAP_EVENT_PARAM_GESTURE_END).size(), 1u);

    rig.process();
    EXPECT_EQ(rig.out.size(), 0u) << "the resync happens once";
}

TEST(GorwickShell, GestureEdgesCollapseToOneBeginValueEnd) {
    GorwickRig rig;
    const auto i = gorwick::param::RESO;
    for (auto e : {EngineEvent::begin_gesture(i), EngineEvent::begin_gesture(i), EngineEvent::set(i, 0.5f),
                   EngineEvent::end_gesture(i), EngineEvent::end_gesture(i)})
        rig.send(e);
    rig.process();
    ASSERT_EQ(rig.out.size(), 3u);
    EXPECT_EQ(rig.out.get(0)->type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
    EXPECT_EQ(rig.out.get(1)->type, CLAP_EVENT_PARAM_VALUE);
    EXPECT_EQ(rig.out.get(2)->type, CLAP_EVENT_PARAM_GESTURE_END);
}

TEST(GorwickShell, AStateLoadReachesTheEngineWithoutValueEvents) {
    GorwickRig rig;
    warpline_model::HostState state;
    for (std::uint32_t i = 0; i < 117; ++i) state.values.emplace_back(i, gorwick::PARAMS[i].max());
    (*rig.main->editor->try_borrow_mut())->handle_host(state);
    rig.process();
    EXPECT_EQ(rig.out.size(), 0u);
    for (std::uint32_t i = 0; i < 117; ++i)
        EXPECT_EQ(rig.processor->link().end().mirror(i), gorwick::PARAMS[i].max());
}

} // namespace

namespace {

TEST(GorwickShell, HandsTheEditorSideTheFactoryBankAndAPresetStore) {
    EXPECT_EQ(GorwickPlugin::ui().factory_presets.size(), 80u);
    EXPECT_EQ(GorwickPlugin::ui().params.size(), 117u);
    auto shared = Shell::new_shared().value();
    auto main = Shell::new_main_thread(nullptr, *shared).value();
    ASSERT_NE(main->presets, nullptr);
    const auto& session = main->editor->try_get()->presets();
    EXPECT_EQ(session.store, main->presets) << "the editor and the shell share one store";
    ASSERT_EQ(session.factory.size(), 80u);
    EXPECT_EQ(session.factory[0].name, "Eerie Muffin");
    EXPECT_EQ(session.product, "Poly-Gorwick");
    EXPECT_EQ(session.version, "0.1.7");
    EXPECT_TRUE(session.random_sound) << "the instrument's random sounds are installed";
}

} // namespace
