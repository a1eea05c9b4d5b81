// What careless and hostile hosts do: null pointers, calls in the wrong state or on the wrong thread,
// rates no engine runs at, hosts that offer nothing. Each is answered with the CLAP failure value, never
// with an abort.

#include "tests/conformance/harness.h"

#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/note-ports.h>
#include <clap/ext/timer-support.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace conformance {
namespace {

// Breaks the CLAP contract on purpose and expects false, null, zero or CLAP_PROCESS_ERROR in
// return. Where a null pointer or the wrong thread is the point, calls go straight through the
// plug-in's function tables instead of the Instance wrappers. Calls that return nothing are judged
// by what still works after them, so several tests end with an ordinary activation, a processed
// block or a saved state.
class Misuse : public PluginTest {};

TEST_F(Misuse, NullArgumentsToEveryExtensionAreRefused) {
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    const clap_plugin* p = instance->plugin();
    EXPECT_EQ(p->get_extension(p, nullptr), nullptr);

    const auto& params = params_of(*instance);
    EXPECT_FALSE(params.get_info(p, 0, nullptr));
    EXPECT_FALSE(params.get_value(p, 1, nullptr));
    EXPECT_FALSE(params.value_to_text(p, 1, 0.0, nullptr, 64));
    // Both pointers null, then each one alone, so that a check on one cannot hide a missing check
    // on the other.
    EXPECT_FALSE(params.text_to_value(p, 1, nullptr, nullptr));
    double v = 0.0;
    EXPECT_FALSE(params.text_to_value(p, 1, nullptr, &v));
    EXPECT_FALSE(params.text_to_value(p, 1, "1", nullptr));
    params.flush(p, nullptr, nullptr);

    const auto* audio = instance->extension<clap_plugin_audio_ports>(CLAP_EXT_AUDIO_PORTS);
    EXPECT_FALSE(audio->get(p, 0, false, nullptr));
    const auto* notes = instance->extension<clap_plugin_note_ports>(CLAP_EXT_NOTE_PORTS);
    EXPECT_FALSE(notes->get(p, 0, true, nullptr));

    const auto* gui = instance->extension<clap_plugin_gui>(CLAP_EXT_GUI);
    EXPECT_FALSE(gui->is_api_supported(p, nullptr, false));
    EXPECT_FALSE(gui->get_preferred_api(p, nullptr, nullptr));
    EXPECT_FALSE(gui->create(p, nullptr, false));
    EXPECT_FALSE(gui->get_size(p, nullptr, nullptr));
    EXPECT_FALSE(gui->get_resize_hints(p, nullptr));
    EXPECT_FALSE(gui->adjust_size(p, nullptr, nullptr));
    EXPECT_FALSE(gui->set_parent(p, nullptr));
    // The window is there but its API name is null, so the name has to be checked before it is
    // compared.
    clap_window no_api{};
    EXPECT_FALSE(gui->set_parent(p, &no_api));
    EXPECT_FALSE(gui->set_transient(p, nullptr));
    gui->suggest_title(p, nullptr);
    // No editor exists at this point, since the create above was refused; destroy has to cope with
    // that.
    gui->destroy(p);
    const auto* timer = instance->extension<clap_plugin_timer_support>(CLAP_EXT_TIMER_SUPPORT);
    timer->on_timer(p, CLAP_INVALID_ID);
    timer->on_timer(p, 12345);

    // A plug-in pointer that is not ours, or no pointer at all.
    clap_plugin stranger = *p;
    // The copy keeps the real function pointers, so these calls do reach the plug-in's code, but
    // with no instance behind them.
    stranger.plugin_data = nullptr;
    EXPECT_FALSE(stranger.init(&stranger));
    EXPECT_FALSE(stranger.activate(&stranger, 48000.0, 1, 512));
    EXPECT_EQ(stranger.get_extension(&stranger, CLAP_EXT_PARAMS), nullptr);
    EXPECT_EQ(params.count(&stranger), 0u);
    EXPECT_FALSE(p->activate(nullptr, 48000.0, 1, 512));
    EXPECT_EQ(params.count(nullptr), 0u);
    // No activation has succeeded so far, and the latency is zero until one does.
    EXPECT_EQ(instance->extension<clap_plugin_latency>(CLAP_EXT_LATENCY)->get(p), 0u);

    // Still whole after all that.
    Running run(*instance, 48000.0);
    EXPECT_TRUE(run.ok());
}

TEST_F(Misuse, CallsInTheWrongStateAreRefusedAndLeaveTheInstanceUsable) {
    // Created directly rather than with make(), which hands out instances that are already
    // initialised; here the calls before init matter.
    auto created = Instance::create(*lib, host, PLUGIN_ID);
    ASSERT_NE(created, nullptr);
    const clap_plugin* p = created->plugin();
    EXPECT_FALSE(p->activate(p, 48000.0, 1, 512)) << "before init";
    EXPECT_EQ(params_of(*created).count(p), 0u);
    EXPECT_FALSE(created->start_processing());
    ASSERT_TRUE(created->init());
    EXPECT_FALSE(created->init()) << "init twice";

    AudioPort out(2, 64);
    EXPECT_EQ(created->process({64, nullptr, nullptr, &out}), CLAP_PROCESS_ERROR) << "before activation";
    EXPECT_FALSE(created->start_processing()) << "before activation";
    // None of these three returns anything. The activation that follows shows that they did no
    // harm.
    created->stop_processing();
    created->reset();
    created->deactivate();

    ASSERT_TRUE(created->activate(48000.0));
    EXPECT_FALSE(created->activate(48000.0)) << "activated twice";
    EXPECT_EQ(created->process({64, nullptr, nullptr, &out}), CLAP_PROCESS_ERROR) << "not processing";
    ASSERT_TRUE(created->start_processing());
    EXPECT_FALSE(created->start_processing()) << "started twice";
    created->deactivate(); // while processing: refused
    // This is the proof that the deactivate was refused: had it gone through, the block would end
    // in CLAP_PROCESS_ERROR as it did before activation.
    EXPECT_TRUE(ran(created->process({64, nullptr, nullptr, &out})));
    created->stop_processing();
    created->stop_processing();
    created->deactivate();
    created->deactivate();
    // Another rate than before, so the second activation cannot simply carry on with the first
    // one's setup.
    ASSERT_TRUE(created->activate(44100.0));
    ASSERT_TRUE(created->start_processing());
    EXPECT_TRUE(ran(created->process({64, nullptr, nullptr, &out})));
    EXPECT_TRUE(clean(out, 2, 64));
    // Destroyed while still processing: the host broke the rules, the plug-in must not take it down.
    created.reset();
}

TEST_F(Misuse, RatesNoEngineRunsAtFailTheActivationWithAMessage) {
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    // NaN fails every ordered comparison, so a check like rate <= 0 lets it through. The extremes
    // also probe narrowing to float: 3e38 still fits below the float maximum of about 3.4e38, 1e39
    // does not, and 1e-300 becomes 0.
    for (const double rate :
         {0.0, -0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
          std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
          std::numeric_limits<double>::denorm_min(), 1e-300, 1e-3, 1.0, 1e8, 1e12, 3e38, 1e39,
          std::numeric_limits<double>::max()}) {
        SCOPED_TRACE(rate);
        // GoogleTest allows one stderr capture at a time, so nothing may leave the loop body
        // between this call and the one that collects the text.
        testing::internal::CaptureStderr();
        const bool activated = instance->activate(rate);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(activated);
        // Without the deactivate, the next rate would be refused merely because the instance is
        // already active, and the test would pass for the wrong reason.
        if (activated) {
            instance->deactivate();
            continue;
        }
        EXPECT_NE(said.find(PLUGIN_ID), std::string::npos) << "no message on stderr: " << said;
    }
    Running run(*instance, 48000.0);
    EXPECT_TRUE(run.ok()) << "a refused activation leaves the instance as it was";
}

TEST_F(Misuse, EditorSizesStayWithinTheZoomStepsWhateverTheHostAsks) {
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    const clap_plugin* p = instance->plugin();
    const auto* gui = instance->extension<clap_plugin_gui>(CLAP_EXT_GUI);
    std::uint32_t base_w = 0, base_h = 0;
    // Read once, before any resizing, because every bound below is relative to this first size.
    ASSERT_TRUE(gui->get_size(p, &base_w, &base_h));
    for (const std::uint32_t w : {0u, 1u, base_w, base_w * 3, UINT32_MAX}) {
        for (const std::uint32_t h : {0u, 1u, base_h, UINT32_MAX}) {
            std::uint32_t aw = w, ah = h;
            // The adjusted size counts only when the call returns true; a refusal promises nothing
            // about the two values.
            if (gui->adjust_size(p, &aw, &ah)) {
                EXPECT_GT(aw, 0u);
                // Twice the base plus one for rounding: a base width of 800 allows up to 1601
                // here, and the lower bound further down would be 400.
                EXPECT_LE(aw, base_w * 2 + 1) << w << " x " << h;
                EXPECT_LE(ah, base_h * 2 + 1) << w << " x " << h;
            }
            // The result is ignored on purpose. Whether the size is taken or refused, the size
            // reported next has to lie within the bounds.
            gui->set_size(p, w, h);
            std::uint32_t gw = 0, gh = 0;
            ASSERT_TRUE(gui->get_size(p, &gw, &gh));
            EXPECT_GE(gw, base_w / 2);
            EXPECT_LE(gw, base_w * 2 + 1) << w << " x " << h;
            EXPECT_LE(gh, base_h * 2 + 1) << w << " x " << h;
        }
    }
    // Either answer will do; what counts is that a NaN scale does not end up somewhere that keeps
    // the state from being saved.
    static_cast<void>(gui->set_scale(p, std::numeric_limits<double>::quiet_NaN()));
    EXPECT_TRUE(save_state(*instance).has_value()) << "whatever the zoom, the state saves";
}

// The host's thread check decides; a call from a thread CLAP does not give it is refused.
TEST_F(Misuse, CallsFromTheWrongThreadAreRefused) {
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    const clap_plugin* p = instance->plugin();
    const auto& params = params_of(*instance);
    const auto* state = instance->extension<clap_plugin_state>(CLAP_EXT_STATE);
    const auto before = save_state(*instance);

    // Joined at once, so the locals captured by reference outlive the thread and nothing on the
    // main thread runs beside it.
    std::thread([&] {
        AudioThreadScope audio;
        EXPECT_FALSE(p->activate(p, 48000.0, 1, 512));
        double v = 0.0;
        EXPECT_FALSE(params.get_value(p, 1, &v));
        char text[64];
        EXPECT_FALSE(params.value_to_text(p, 1, 0.0, text, sizeof text));
        OutStream out;
        EXPECT_FALSE(state->save(p, out.clap()));
        // The instance's own saved state, so that the refusal is down to the thread and not to the
        // data.
        InStream in(before.value_or(std::vector<std::uint8_t>{}));
        EXPECT_FALSE(state->load(p, in.clap()));
        EventList change;
        // Flush has no result to check. The state compared after the join is what would show that
        // this change had been taken.
        change.param(0, 1, 1.0);
        params.flush(p, change.clap(), nullptr); // inactive: main thread only
    }).join();
    EXPECT_EQ(save_state(*instance), before);

    ASSERT_TRUE(instance->activate(48000.0));
    // From the main thread, the audio thread's calls.
    EXPECT_FALSE(p->start_processing(p));
    // The wrapper succeeds on the very thread where the raw call was just refused, so the two are
    // not interchangeable. With processing started, the error below cannot be the one for a
    // plug-in that is not processing.
    ASSERT_TRUE(instance->start_processing());
    clap_process process{};
    process.frames_count = 16;
    EXPECT_EQ(p->process(p, &process), CLAP_PROCESS_ERROR);
    instance->stop_processing();
    instance->deactivate();
}

TEST_F(Misuse, HostsThatOfferNothingStillGetAWorkingInstrument) {
    Host bare(Host::Offers{false, false, false});
    auto instance = make(bare);
    ASSERT_NE(instance, nullptr);
    EventList in;
    in.param(0, 1, 1.0);
    instance->flush(&in, nullptr, false);
    EXPECT_TRUE(save_state(*instance).has_value());
    const auto saved = save_state(*instance);
    EXPECT_TRUE(load_state(*instance, *saved));
    Running run(*instance, 48000.0);
    ASSERT_TRUE(run.ok());
    AudioPort out(2, 256);
    in.note_on(0, 60, 1.0);
    EXPECT_TRUE(ran(instance->process({256, &in, nullptr, &out})));
    EXPECT_TRUE(clean(out, 2, 256));

    // A host whose table is empty: no extensions to ask for at all.
    clap_host empty{};
    // Only the version and the strings are filled in. The function pointers stay null, so each has
    // to be checked before it is called.
    empty.clap_version = CLAP_VERSION;
    empty.name = empty.vendor = empty.url = empty.version = "";
    const auto* factory = lib->factory();
    const clap_plugin* p = factory->create_plugin(factory, &empty, PLUGIN_ID);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->init(p));
    EXPECT_TRUE(p->activate(p, 48000.0, 1, 512));
    // No Instance owns this plug-in, so it is deactivated and destroyed by hand, in that order.
    p->deactivate(p);
    p->destroy(p);
}

TEST_F(Misuse, ManyInstancesLiveSideBySideAndDieInAnyOrder) {
    std::vector<std::unique_ptr<Instance>> instances;
    for (int k = 0; k < 12; ++k) {
        instances.push_back(make());
        ASSERT_NE(instances.back(), nullptr);
        // Instances 0, 3, 6 and 9 become active, each at its own rate from 44100 to 44109, so
        // neighbours cannot share one setting unnoticed.
        if (k % 3 == 0) {
            ASSERT_TRUE(instances.back()->activate(44100.0 + k));
        }
    }
    // Destroyed while active, every third one: a host that forgets to deactivate.
    for (std::size_t k = 0; k < instances.size(); k += 2) instances[k].reset();
    // The loop above took the even ones, among them the active 0 and 6. This destroys the odd
    // ones, with 3 and 9 still active.
    instances.clear();
}

} // namespace
} // namespace conformance
