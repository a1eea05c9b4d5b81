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

// The shell's three halves with no C ABI between them. The members are initialised in the order
// they are declared, and each half needs the ones above it, so the order must stay. Destruction
// runs the other way and takes the processor first.
struct GorwickRig {
    std::unique_ptr<warpline_clap::Shared<GorwickPlugin>> shared = Shell::new_shared().value();
    std::unique_ptr<warpline_clap::MainThread<GorwickPlugin>> main =
        Shell::new_main_thread(nullptr, *shared).value();
    std::unique_ptr<Processor> processor = Processor::activate(*shared, *main, 48000.0).value();
    // Holds 128 frames, the same number process() announces; the two have to change together.
    clap_test_host::AudioPort port{2, 128};
    clap_test_host::EventList in;
    clap_test_host::OutputEvents out;

    // Straight into the bridge, as the editor's own edits travel.
    void send(EngineEvent e) { (*main->editor->try_borrow_mut())->link().send(e); }
    // Runs one block. The output list is cleared first, so afterwards it holds the events of that
    // block alone.
    void process() {
        clap_process p{};
        p.frames_count = 128;
        p.audio_outputs = port.clap();
        p.audio_outputs_count = 1;
        p.in_events = in.clap();
        p.out_events = out.clap();
        out.clear();
        ASSERT_TRUE(clap_test_host::ran(processor->process(p).status));
    }
};

TEST(GorwickShell, TheEventAfterAFullRingResyncsAll117ValuesAndEndsGestures) {
    GorwickRig rig;
    // The begin gets a block of its own, so the host already knows of an open gesture when the
    // ring overflows.
    rig.send(EngineEvent::begin_gesture(gorwick::param::RESO));
    rig.process();
    ASSERT_EQ(rig.out.of_type(CLAP_EVENT_PARAM_GESTURE_BEGIN).size(), 1u);

    // One edited parameter would normally give one parameter's value. These are more edits than
    // the ring holds, so the block falls back to sending the value of every parameter.
    for (int i = 0; i < 1025; ++i) rig.send(EngineEvent::set(gorwick::param::LOW_PASS, 3.0f));
    rig.process();
    const auto values = rig.out.of_type(CLAP_EVENT_PARAM_VALUE);
    ASSERT_EQ(values.size(), 117u);
    // The values come in table order under host ids: index 0 as id 1, index 116 as id 117.
    for (std::uint32_t i = 0; i < 117; ++i)
        EXPECT_EQ(reinterpret_cast<const clap_event_param_value*>(values[i])->param_id, i + 1);
    // The editor never sent an end for this gesture. The resync closes it, or the host would go on
    // believing that the user holds the control.
    EXPECT_EQ(rig.out.of_type(CLAP_EVENT_PARAM_GESTURE_END).size(), 1u);

    rig.process();
    EXPECT_EQ(rig.out.size(), 0u) << "the resync happens once";
}

// Five events go in and three come out: the second begin and the second end tell the host nothing
// new.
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
    // Values are keyed by table index from 0, not by the host's id from 1. Setting them all to
    // their maximum moves every parameter that does not already rest there.
    warpline_model::HostState state;
    for (std::uint32_t i = 0; i < 117; ++i) state.values.emplace_back(i, gorwick::PARAMS[i].max());
    (*rig.main->editor->try_borrow_mut())->handle_host(state);
    // One block carries the loaded values across to the engine. The host gets no events for them,
    // since it was the host that supplied the state.
    rig.process();
    EXPECT_EQ(rig.out.size(), 0u);
    for (std::uint32_t i = 0; i < 117; ++i)
        EXPECT_EQ(rig.processor->link().end().mirror(i), gorwick::PARAMS[i].max());
}

} // namespace

namespace {

// Needs no processor: the bank, the store and the random sounds belong to the main-thread half.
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

#include "warpline/preset_session.h"
#include "warpline_clap/test_support.h"

#include <clap/ext/state.h>

namespace {

// An instance of the real instrument through the C ABI, in this process, so the editor's side can be reached
// beside it.
struct Hosted : warpline_clap::testing::InProcess<GorwickPlugin> {
    // The plug-in is initialised on construction, so a test can use extensions at once. The check
    // for null comes first because init is called through that pointer.
    Hosted() { EXPECT_TRUE(plugin && plugin->init(plugin)); }
    warpline::EditorState& editor() const { return **typed().main_thread()->editor->try_borrow_mut(); }
    // Saves through the state extension, so two equal results mean that a host would store the
    // same project data for both instances.
    std::vector<std::uint8_t> state() const {
        clap_test_host::OutStream out;
        EXPECT_TRUE(ext<clap_plugin_state>(CLAP_EXT_STATE)->save(plugin, out.clap()));
        return out.bytes;
    }
    // Calls the plug-in's timer callback by hand. The tests look at what the host was told after
    // this call.
    void tick() const { ext<clap_plugin_timer_support>(CLAP_EXT_TIMER_SUPPORT)->on_timer(plugin, 0); }
};

// Whatever the host's browser loads, the editor would have loaded the same way: the same values, name,
// place and undo step, so the saved states agree byte for byte.
TEST(GorwickPresetLoad, EveryFactoryPresetLoadsAsTheEditorLoadsIt) {
    // Both instances go through the whole bank side by side, one by the host's call and one by the
    // editor's. Neither is reset between presets, so anything a load leaves behind would show in
    // the next comparison.
    Hosted by_host, by_editor;
    const auto* load = by_host.ext<clap_plugin_preset_load>(CLAP_EXT_PRESET_LOAD);
    ASSERT_NE(load, nullptr);
    for (const auto& p : GorwickPlugin::ui().factory_presets) {
        // The load key is category and name joined by a slash, as in "Bass/Eerie Muffin".
        const std::string key = std::string(p.category) + "/" + std::string(p.name);
        // The presets live inside the plug-in, so there is no location path to give and the key
        // alone picks the preset.
        ASSERT_TRUE(
            load->from_location(by_host.plugin, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, key.c_str()))
            << key;
        {
            auto& editor = by_editor.editor();
            auto preset = warpline_model::Preset::parse(p.text);
            ASSERT_TRUE(preset) << key;
            // The bank's own name is put on the parsed preset. The place is set after the load,
            // because load_preset is handed the preset alone and not where it came from.
            preset.value().name = std::string(p.name);
            warpline::load_preset(editor, preset.value());
            editor.presets().place = warpline::Place::factory(std::string(p.category));
        }
        ASSERT_EQ(by_host.state(), by_editor.state()) << key;
    }
    // Only the last load is looked at here: its name must be the current one and it must be
    // undoable. The host must also have been told once for each preset.
    auto& editor = by_host.editor();
    EXPECT_EQ(editor.presets().name, std::string(GorwickPlugin::ui().factory_presets.back().name));
    EXPECT_TRUE(editor.undo()) << "the load is one undo step";
    EXPECT_EQ(by_host.host.presets_loaded.size(), GorwickPlugin::ui().factory_presets.size());
}

// The editor's own doings reach the host as page suggestions and preset loads.
TEST(GorwickHostNotices, PagesPanelsAndPresetLoadsOfTheEditorAreToldOnceEach) {
    Hosted h;
    auto& host = h.host;
    {
        auto& notices = h.editor().notices;
        // The notices are written directly, so no editor window or user input is needed to raise
        // them.
        notices.page_shown = {std::uint16_t{0}, std::uint16_t{2}};
        notices.panel_opened = warpline_core::ControlId{34};
        notices.preset_loaded =
            warpline::HostNotices::PresetLoaded{warpline::Place::factory("Bass"), "Eerie Muffin"};
    }
    h.tick();
    const auto pages = gorwick::remote::pages();
    // Looks the pages up by name so that the test does not depend on their id numbers. A name that
    // no longer exists gives the invalid id and fails the comparison below.
    auto named = [&](std::string_view name) {
        for (const auto& page : pages)
            if (page.name == name) return page.id;
        return CLAP_INVALID_ID;
    };
    EXPECT_EQ(host.suggested_pages, (std::vector<clap_id>{named("Reverb"), named("Matrix Depths")}));
    ASSERT_EQ(host.presets_loaded.size(), 1u);
    EXPECT_EQ(host.presets_loaded[0].kind, std::uint32_t{CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN});
    EXPECT_EQ(host.presets_loaded[0].load_key, "Bass/Eerie Muffin");
    h.tick();
    EXPECT_EQ(host.suggested_pages.size(), 2u) << "notices are taken";
    EXPECT_EQ(host.presets_loaded.size(), 1u);

    // A sound that lives nowhere (a random one) is not a preset the host could find again.
    h.editor().notices.preset_loaded = warpline::HostNotices::PresetLoaded{warpline::Place::none(), "Random"};
    h.tick();
    EXPECT_EQ(host.presets_loaded.size(), 1u);
}

TEST(GorwickHostNotices, TheEditorsPageTurnsMarkTheProjectDirty) {
    Hosted h;
    // Taken as a baseline, so the test holds whatever marks were made before the page turn.
    const int before = h.host.dirty_marks;
    // The shown page is part of the saved state, so turning it changes what a save would write and
    // the host has to hear of it. One turn gives one mark, and the second tick adds none.
    h.editor().show_page(0, 1);
    h.tick();
    EXPECT_EQ(h.host.dirty_marks, before + 1);
    h.tick();
    EXPECT_EQ(h.host.dirty_marks, before + 1);
}

} // namespace
