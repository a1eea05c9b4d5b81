/*
 * Drives a test instrument through the C tables a CLAP host would call, then looks at the C++ side
 * behind them to see what really changed. Most cases make one in-process instance, call init,
 * fetch an extension and compare answers with counters kept by the fake host. Calls meant for
 * audio run inside an AudioThreadScope block, and leaving the block returns to the main-thread
 * role. The entry tests share process-wide state, so whatever they open they must also close.
 */
#include "tests/host/clap_test_host.h"
#include "warpline_clap/clap.h"
#include "warpline_clap/entry.h"
#include "warpline_clap/test_support.h"

#include <gtest/gtest.h>

namespace warpline_clap {
namespace {

using testing::TestPlugin;
using TestEntry = Entry<TestPlugin>;

// Both calls to init succeed because the path argument is ignored. The count goes 2, 1, 0, and the
// descriptor goes away only on the step to 0; a further deinit finds 0 and stays there instead of
// reaching -1.
TEST(Entry, CountsInitialisationsAndReleasesTheDescriptorWithTheLast) {
    const auto& entry = TestEntry::entry();
    EXPECT_TRUE(entry.init(""));
    EXPECT_TRUE(entry.init(nullptr));
    EXPECT_EQ(TestEntry::init_count(), 2);
    entry.deinit();
    EXPECT_EQ(TestEntry::init_count(), 1);
    EXPECT_TRUE(TestEntry::has_descriptor());
    entry.deinit();
    EXPECT_EQ(TestEntry::init_count(), 0);
    EXPECT_FALSE(TestEntry::has_descriptor());
    entry.deinit();
    EXPECT_EQ(TestEntry::init_count(), 0);

    EXPECT_NE(entry.get_factory(CLAP_PLUGIN_FACTORY_ID), nullptr) << "asking first initialises";
    EXPECT_EQ(TestEntry::init_count(), 1);
    // Balances the initialisation that get_factory counted by itself, so the process-wide count is
    // back at 0 for the tests that follow.
    entry.deinit();
}

// An instance of the test instrument through the C ABI.
using Instance = testing::InProcess<TestPlugin>;

// Walks one instance through its states in order and tries the wrong call at each stop. The steps
// depend on each other: every refusal must leave the state as it was, or the valid call after it
// would fail.
TEST(ClapLifecycle, RefusesCallsInTheWrongStateAndChangesNothing) {
    Instance i;
    ASSERT_NE(i.plugin, nullptr);
    const auto* p = i.plugin;
    EXPECT_FALSE(p->activate(p, 48000, 1, 512)) << "before init";
    // Before init the extension can already be fetched, but it reports no parameters.
    EXPECT_EQ(i.ext<clap_plugin_params>(CLAP_EXT_PARAMS)->count(p), 0u);
    ASSERT_TRUE(p->init(p));
    EXPECT_FALSE(p->init(p));
    {
        clap_test_host::AudioThreadScope audio;
        EXPECT_FALSE(p->start_processing(p)) << "not active";
    }
    p->deactivate(p);
    EXPECT_FALSE(p->activate(p, 0.0, 1, 512)) << "the factory refuses the rate";
    // A failed activation must leave the link with the main thread, since the next activation
    // needs it. The valid call straight below shows that the instance can still recover.
    EXPECT_TRUE(i.typed().main_thread()->link.has_value());
    ASSERT_TRUE(p->activate(p, 48000, 1, 512));
    EXPECT_FALSE(p->activate(p, 48000, 1, 512)) << "activated twice";
    EXPECT_NE(i.typed().processor(), nullptr);

    // The zeroed block is enough here because the call is refused for its state, before audio
    // would matter.
    clap_process process{};
    {
        clap_test_host::AudioThreadScope audio;
        EXPECT_EQ(p->process(p, &process), CLAP_PROCESS_ERROR) << "not processing";
        ASSERT_TRUE(p->start_processing(p));
        EXPECT_FALSE(p->start_processing(p));
        EXPECT_EQ(p->process(p, nullptr), CLAP_PROCESS_ERROR);
    }
    EXPECT_TRUE(i.typed().shared()->processing.load());
    // This deactivate comes while processing is still on and must be ignored: the processor stays.
    // Only after stop_processing does the same call take the processor down and bring the link
    // back to the main thread.
    p->deactivate(p);
    EXPECT_NE(i.typed().processor(), nullptr) << "no deactivation while processing";
    {
        clap_test_host::AudioThreadScope audio;
        p->stop_processing(p);
    }
    p->deactivate(p);
    EXPECT_EQ(i.typed().processor(), nullptr);
    EXPECT_TRUE(i.typed().main_thread()->link.has_value());
}

// Hosts read the latency again when told; activation is the one moment it may change.
TEST(ClapLifecycle, ActivationTellsTheHostOfANewLatencyOnly) {
    Instance i;
    const auto* p = i.plugin;
    ASSERT_TRUE(p->init(p));
    const auto* latency = i.ext<clap_plugin_latency>(CLAP_EXT_LATENCY);
    // One activation each: the latency the engine will report and the running total of host
    // notifications expected afterwards. From 0 to 96 gives the first, 96 again adds none, and 96
    // to 48 gives the second.
    struct Step {
        std::uint32_t engine;
        int told;
    };
    for (const Step step : {Step{0, 0}, Step{96, 1}, Step{96, 1}, Step{48, 2}}) {
        TestPlugin::next_latency = step.engine;
        ASSERT_TRUE(p->activate(p, 48000, 1, 512));
        EXPECT_EQ(latency->get(p), step.engine);
        EXPECT_EQ(i.host.latency_changes, step.told) << step.engine;
        p->deactivate(p);
    }
    // The latency is a static of the test instrument, so it would carry over into later tests if
    // it were not put back to 0.
    TestPlugin::next_latency = 0;
}

TEST(ClapLifecycle, MainThreadCallsFromTheAudioThreadAreRefused) {
    Instance i;
    const auto* p = i.plugin;
    // From here to the end of the test the calling thread counts as the audio thread, so init, a
    // main-thread call, has to answer false.
    clap_test_host::AudioThreadScope audio;
    EXPECT_FALSE(p->init(p));
}

// Each call gets one bad pointer, as an output, a text, the plug-in itself, the host or an id. The
// expected answer is false, 0 or null, according to the return type.
TEST(ClapLifecycle, NullPointersAnswerTheFailureValue) {
    Instance i;
    const auto* p = i.plugin;
    ASSERT_TRUE(p->init(p));
    const auto* params = i.ext<clap_plugin_params>(CLAP_EXT_PARAMS);
    EXPECT_FALSE(params->get_info(p, 0, nullptr));
    EXPECT_FALSE(params->get_value(p, 10, nullptr));
    EXPECT_FALSE(params->value_to_text(p, 10, 1.0, nullptr, 10));
    double v = 0;
    EXPECT_FALSE(params->text_to_value(p, 10, nullptr, &v));
    EXPECT_EQ(params->count(nullptr), 0u);
    // A zeroed clap_plugin carries no instance data, so there is no instance to be reached through
    // it.
    clap_plugin bogus{};
    EXPECT_FALSE(params->get_info(&bogus, 0, nullptr));
    EXPECT_EQ(p->get_extension(p, nullptr), nullptr);
    EXPECT_EQ(p->get_extension(nullptr, CLAP_EXT_PARAMS), nullptr);
    const auto* factory =
        static_cast<const clap_plugin_factory*>(TestEntry::entry().get_factory(CLAP_PLUGIN_FACTORY_ID));
    EXPECT_EQ(factory->create_plugin(factory, nullptr, "labs.tandry.test"), nullptr);
    EXPECT_EQ(factory->create_plugin(factory, i.host.clap(), nullptr), nullptr);
    // Asking for the factory opens an initialisation when none is open, and this call closes it.
    TestEntry::entry().deinit();
}

TEST(ClapParams, GetValueSeesHostAutomationAndEditorEdits) {
    Instance i;
    const auto* p = i.plugin;
    ASSERT_TRUE(p->init(p));
    const auto* params = i.ext<clap_plugin_params>(CLAP_EXT_PARAMS);
    double v = 0;
    ASSERT_TRUE(params->get_value(p, 10, &v));
    EXPECT_EQ(v, 5.0);
    // Id 11 belongs to no parameter. Ids are not positions: below, the editor sets index 1 and the
    // host reads that value under id 20.
    EXPECT_FALSE(params->get_value(p, 11, &v));
    EXPECT_FALSE(params->get_value(p, CLAP_INVALID_ID, &v));

    clap_test_host::EventList in;
    clap_test_host::OutputEvents out;
    // A host change arriving through flush on an inactive instance must be visible to get_value at
    // once, without a process call.
    in.param(0, 10, 7.0);
    params->flush(p, in.clap(), out.clap());
    ASSERT_TRUE(params->get_value(p, 10, &v));
    EXPECT_EQ(v, 7.0);

    auto& editor = *i.typed().main_thread()->editor;
    {
        // The borrow lasts until the end of this block. Meanwhile get_value has to give up and
        // return false instead of waiting, as a wait on the same thread would never end.
        auto borrowed = editor.try_borrow_mut();
        (*borrowed)->set(1, 2.0f);
        EXPECT_FALSE(params->get_value(p, 10, &v)) << "the editor is busy";
    }
    ASSERT_TRUE(params->get_value(p, 20, &v));
    EXPECT_EQ(v, 2.0);
    // Emptied first so that the count below covers the second flush alone. That flush passes no
    // input list at all, which must be accepted, and yields one value event.
    out.clear();
    params->flush(p, nullptr, out.clap());
    EXPECT_EQ(out.of_type(CLAP_EVENT_PARAM_VALUE).size(), 1u) << "the inactive flush carries editor edits";
}

TEST(ClapParams, EditorChangesAskForAFlushOrWhileProcessingForAProcessCall) {
    Instance i;
    const auto* p = i.plugin;
    ASSERT_TRUE(p->init(p));
    const auto* timer = i.ext<clap_plugin_timer_support>(CLAP_EXT_TIMER_SUPPORT);
    // The borrow ends when the lambda returns, so the timer call after it finds the editor free.
    auto edit = [&] {
        auto borrowed = i.typed().main_thread()->editor->try_borrow_mut();
        (*borrowed)->set(0, 1.0f);
    };
    timer->on_timer(p, 0);
    EXPECT_EQ(i.host.flush_requests, 0) << "nothing changed";
    edit();
    timer->on_timer(p, 0);
    EXPECT_EQ(i.host.flush_requests, 1);
    timer->on_timer(p, 0);
    EXPECT_EQ(i.host.flush_requests, 1) << "the request is taken once";

    ASSERT_TRUE(p->activate(p, 48000, 1, 512));
    {
        clap_test_host::AudioThreadScope audio;
        ASSERT_TRUE(p->start_processing(p));
    }
    // The same edit as before, but now with processing on: the flush count stays at 1 and the
    // process request count rises from 0 to 1.
    edit();
    timer->on_timer(p, 0);
    EXPECT_EQ(i.host.flush_requests, 1) << "a process call carries it";
    EXPECT_EQ(i.host.process_requests.load(), 1) << "even if the instance has asked to sleep";
    {
        clap_test_host::AudioThreadScope audio;
        p->stop_processing(p);
    }
    p->deactivate(p);
}

// The face measures 100 by 50 at zoom 1. A wish for 151 by 74 lies between 1.48 and 1.51 times
// that, and snaps to 1.5, giving 150 by 75. Setting 200 by 100 is zoom 2 exactly.
TEST(ClapGui, AnswersX11EmbeddedOnlyAndSizesByZoom) {
    Instance i;
    const auto* p = i.plugin;
    ASSERT_TRUE(p->init(p));
    const auto* gui = i.ext<clap_plugin_gui>(CLAP_EXT_GUI);
    EXPECT_TRUE(gui->is_api_supported(p, "x11", false));
    EXPECT_FALSE(gui->is_api_supported(p, "x11", true));
    EXPECT_FALSE(gui->is_api_supported(p, "cocoa", false));
    EXPECT_FALSE(gui->create(p, "wayland", false));
    EXPECT_TRUE(gui->create(p, "x11", false));
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(gui->get_size(p, &w, &h));
    EXPECT_EQ(w, 100u);
    EXPECT_EQ(h, 50u);
    std::uint32_t aw = 151, ah = 74;
    ASSERT_TRUE(gui->adjust_size(p, &aw, &ah));
    EXPECT_EQ(aw, 150u);
    EXPECT_EQ(ah, 75u);
    ASSERT_TRUE(gui->set_size(p, 200, 100));
    ASSERT_TRUE(gui->get_size(p, &w, &h));
    EXPECT_EQ(w, 200u);
    clap_window cocoa{CLAP_WINDOW_API_COCOA, {}};
    EXPECT_FALSE(gui->set_parent(p, &cocoa));
    gui->destroy(p);
}

// The test instrument with two parameters that share an id.
struct SharedIdPlugin : TestPlugin {
    // Hides the base's ui(), so code templated on this type gets the bad table. The table and the
    // UI are function statics because a reference to them is returned.
    static const PluginUi& ui() {
        using warpline_model::ParamSpec;
        static const ParamSpec PARAMS[] = {ParamSpec::continuous("Drive", 0, 1, 0).id(7),
                                           ParamSpec::continuous("Tone", 0, 1, 0).id(7)};
        static const PluginUi UI{"Tandry Labs",    "Te-st", "1.0",           "te-st",
                                 PARAMS,           {},      {100.0f, 50.0f}, &testing::test_state,
                                 "labs.tandry.bad"};
        return UI;
    }
};

TEST(ClapLifecycle, ABadParameterTableFailsInitWithItsReasonOnStderr) {
    ::testing::internal::CaptureStderr();
    auto shared = Clap<SharedIdPlugin>::new_shared();
    // The capture ends before the assertion, so a failing assertion still leaves stderr restored.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(shared);
    EXPECT_EQ(shared.error(), "invalid parameter table (details on stderr)");
    EXPECT_EQ(err, "labs.tandry.bad: params \"Drive\" and \"Tone\" share id 7. Param ids must be unique\n");

    clap_test_host::Host host;
    // Constructing the instance succeeds even with the bad table. The failure shows in init, which
    // must leave neither shared nor main-thread state behind.
    Clap<SharedIdPlugin> instance(host.clap(), nullptr);
    const auto* p = instance.plugin();
    EXPECT_FALSE(p->init(p));
    EXPECT_EQ(instance.shared(), nullptr);
    EXPECT_EQ(instance.main_thread(), nullptr);
}

} // namespace
} // namespace warpline_clap
