// The CLAP 1.2 extensions a host meets through the C ABI: remote-control pages, voice info, state contexts,
// marks of a dirty project, modulation that is heard but never kept, tail and latency.

#include "tests/conformance/harness.h"

#include <algorithm>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

namespace conformance {
namespace {

using Extensions = PluginTest;

// The ids are written as numbers rather than taken from the plug-in's headers, so renumbering one
// of these parameters breaks the tests.
constexpr clap_id WIDTH = 30, MODE = 31, LOW_PASS = 10;

// A parameter flush while inactive, as a host sends automation before playing.
void set_params(Instance& instance, std::initializer_list<std::pair<clap_id, double>> values) {
    // All values travel in one list at time 0, so a caller that changes two parameters causes a
    // single flush.
    EventList in;
    for (const auto& [id, value] : values) in.param(0, id, value);
    instance.flush(&in, nullptr, false);
}
void set_param(Instance& instance, clap_id id, double value) {
    set_params(instance, {{id, value}});
}

TEST_F(Extensions, RemoteControlPagesNameValidDistinctParametersTheHostSees) {
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    const auto* remote = instance->extension<clap_plugin_remote_controls>(CLAP_EXT_REMOTE_CONTROLS);
    ASSERT_NE(remote, nullptr);
    // The older extension id must lead to the very same table.
    EXPECT_EQ(instance->extension<clap_plugin_remote_controls>(CLAP_EXT_REMOTE_CONTROLS_COMPAT), remote);
    const auto* p = instance->plugin();
    std::set<clap_id> shown_ids;
    std::map<clap_id, bool> visible;
    // The keys tell which ids exist and the values which of them the host may show; the page
    // checks below use both.
    for (const auto& info : param_infos(*instance)) visible[info.id] = !(info.flags & CLAP_PARAM_IS_HIDDEN);
    std::set<clap_id> page_ids;
    const std::uint32_t count = remote->count(p);
    ASSERT_GE(count, 11u);
    for (std::uint32_t k = 0; k < count; ++k) {
        clap_remote_controls_page page{};
        ASSERT_TRUE(remote->get(p, k, &page));
        EXPECT_NE(page.page_id, CLAP_INVALID_ID);
        EXPECT_TRUE(page_ids.insert(page.page_id).second) << "page ids are distinct";
        EXPECT_GT(std::strlen(page.page_name), 0u);
        EXPECT_GT(std::strlen(page.section_name), 0u);
        EXPECT_FALSE(page.is_for_preset);
        std::set<clap_id> on_page;
        for (const clap_id id : page.param_ids) {
            // An invalid id marks an empty slot on the page.
            if (id == CLAP_INVALID_ID) continue;
            // This has to stop the test before the next line, where indexing the map with an
            // unknown id would insert it.
            ASSERT_TRUE(visible.count(id)) << page.page_name << " names unknown id " << id;
            EXPECT_TRUE(visible[id]) << page.page_name << " names hidden id " << id;
            // The set is fresh for each page: a parameter may appear on several pages, but only
            // once on each.
            EXPECT_TRUE(on_page.insert(id).second) << page.page_name << " names " << id << " twice";
            shown_ids.insert(id);
        }
        EXPECT_FALSE(on_page.empty()) << page.page_name;
    }
    clap_remote_controls_page page{};
    // One past the last index and a null page must both be refused.
    EXPECT_FALSE(remote->get(p, count, &page));
    EXPECT_FALSE(remote->get(p, 0, nullptr));
    // The converse of the loop above: each visible parameter must be reachable from some page.
    for (const auto& [id, shown] : visible)
        if (shown) {
            EXPECT_TRUE(shown_ids.count(id)) << "parameter " << id << " is on no page";
        }
}

TEST_F(Extensions, VoiceInfoFollowsWidthAndModeAndTellsTheHost) {
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    const auto* voices = instance->extension<clap_plugin_voice_info>(CLAP_EXT_VOICE_INFO);
    ASSERT_NE(voices, nullptr);
    // The expected count is 16 / (width + 1) rounded down, so width 2 gives 16 / 3 = 5 and width 7
    // gives 2. With mode 1 it is one voice at any width: width 3 would otherwise give 4.
    struct Case {
        double width, mode;
        std::uint32_t count;
    };
    // Width's value is one less than its voices per stack; 16 sounding voices share the stacks.
    const Case cases[] = {{0, 0, 16}, {2, 0, 5}, {15, 0, 1}, {3, 1, 1}, {7, 0, 2}};
    int changes = host.voice_info_changes;
    // The count before the first case, which therefore expects no notice.
    std::uint32_t last = 16;
    for (const auto& c : cases) {
        set_params(*instance, {{WIDTH, c.width}, {MODE, c.mode}});
        clap_voice_info info{};
        ASSERT_TRUE(voices->get(instance->plugin(), &info));
        EXPECT_EQ(info.voice_count, c.count) << c.width << ' ' << c.mode;
        EXPECT_EQ(info.voice_capacity, 20u);
        EXPECT_EQ(info.flags, 0u) << "overlapping notes on one key are not told apart";
        // The order of the cases matters. {3, 1} follows {15, 0} and both give one voice, so the
        // host must hear nothing although two parameters moved.
        if (c.count != last) ++changes;
        last = c.count;
        EXPECT_EQ(host.voice_info_changes, changes) << c.width << ' ' << c.mode;
    }
    EXPECT_FALSE(voices->get(instance->plugin(), nullptr));
}

TEST_F(Extensions, AutomationWhileActiveTellsTheHostOfNewVoicesOnItsMainThread) {
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    Running run(*instance, 48000.0);
    ASSERT_TRUE(run.ok());
    EventList in;
    // Width 3 lowers the voice count from 16 to 4.
    in.param(0, WIDTH, 3);
    AudioPort out(2, 64);
    instance->process({64, &in, nullptr, &out});
    // The change arrives inside process, so the plug-in may only ask for a callback here; the
    // notice itself has to wait for on_main_thread.
    EXPECT_EQ(host.callback_requests.load(), 1);
    instance->process({64, &in, nullptr, &out});
    EXPECT_EQ(host.callback_requests.load(), 1) << "one request until the host calls back";
    instance->plugin()->on_main_thread(instance->plugin());
    EXPECT_EQ(host.voice_info_changes, 1);
}

// Without the extension this records a test failure and returns no bytes, while load_in returns
// false and leaves the verdict to its caller.
std::vector<std::uint8_t> save_in(const Instance& instance, std::uint32_t context) {
    const auto* sc = instance.extension<clap_plugin_state_context>(CLAP_EXT_STATE_CONTEXT);
    OutStream out;
    EXPECT_TRUE(sc && sc->save(instance.plugin(), out.clap(), context));
    return std::move(out.bytes);
}

bool load_in(const Instance& instance, std::vector<std::uint8_t> bytes, std::uint32_t context) {
    const auto* sc = instance.extension<clap_plugin_state_context>(CLAP_EXT_STATE_CONTEXT);
    InStream in(std::move(bytes));
    return sc && sc->load(instance.plugin(), in.clap(), context);
}

// The UI text pairs of a version-3 blob as "key=value" lines, and its zoom.
std::pair<std::vector<std::string>, float> ui_of(const std::vector<std::uint8_t>& blob) {
    // Reads four bytes, lowest first, whatever the byte order of the machine.
    auto u32 = [&](std::size_t at) {
        return std::uint32_t{blob[at]} | std::uint32_t{blob[at + 1]} << 8 |
               std::uint32_t{blob[at + 2]} << 16 | std::uint32_t{blob[at + 3]} << 24;
    };
    // The number at offset 8 counts the 8-byte entries after the 12-byte header. With 117 entries
    // the zoom is at 12 + 936 = 948, the number of pairs at 952 and the first pair at 956.
    const std::size_t at = 12 + 8 * std::size_t{u32(8)};
    float zoom;
    const std::uint32_t bits = u32(at);
    // Copies the bits unchanged, so a NaN zoom comes through as NaN.
    std::memcpy(&zoom, &bits, 4);
    std::vector<std::string> pairs;
    std::size_t k = at + 8;
    for (std::uint32_t n = u32(at + 4); n > 0; --n) {
        std::string pair;
        // Key and value are each a two-byte length, low byte first, followed by that many
        // characters; a six-character key moves k on by 8.
        for (int half = 0; half < 2; ++half) {
            const std::size_t len = blob[k] | std::size_t{blob[k + 1]} << 8;
            pair.append(reinterpret_cast<const char*>(blob.data() + k + 2), len);
            if (half == 0) pair += '=';
            k += 2 + len;
        }
        pairs.push_back(pair);
    }
    return {pairs, zoom};
}

TEST_F(Extensions, APresetSaveLeavesOutTheWindowAndEveryBlobLoadsThroughEveryPath) {
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    const auto* gui = instance->extension<clap_plugin_gui>(CLAP_EXT_GUI);
    // 1.5 times the 842 x 448 of zoom 1, which the project's zoom is checked against below.
    ASSERT_TRUE(gui->set_size(instance->plugin(), 1263, 672));
    set_param(*instance, LOW_PASS, 4.0);
    const auto* load_preset = instance->extension<clap_plugin_preset_load>(CLAP_EXT_PRESET_LOAD);
    ASSERT_TRUE(load_preset->from_location(instance->plugin(), CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr,
                                           "Pad/Amiable Doughnut"));

    const auto project = save_in(*instance, CLAP_STATE_CONTEXT_FOR_PROJECT);
    EXPECT_EQ(save_in(*instance, CLAP_STATE_CONTEXT_FOR_DUPLICATE), project);
    EXPECT_EQ(save_state(*instance), project) << "a project keeps what plain state keeps";
    const auto preset = save_in(*instance, CLAP_STATE_CONTEXT_FOR_PRESET);
    const auto [project_ui, project_zoom] = ui_of(project);
    const auto [preset_ui, preset_zoom] = ui_of(preset);
    EXPECT_EQ(project_zoom, 1.5f);
    // NaN stands for "no zoom in here", which lets a preset load leave the window alone.
    EXPECT_TRUE(std::isnan(preset_zoom));
    EXPECT_TRUE(
        std::any_of(project_ui.begin(), project_ui.end(), [](auto& s) { return s.starts_with("page."); }));
    EXPECT_TRUE(
        std::none_of(preset_ui.begin(), preset_ui.end(), [](auto& s) { return s.starts_with("page."); }));
    // Compares the header and the 117 entries, 948 bytes, and stops just before the zoom, where
    // the two blobs start to differ.
    EXPECT_EQ(std::vector(project.begin(), project.begin() + 12 + 8 * 117),
              std::vector(preset.begin(), preset.begin() + 12 + 8 * 117))
        << "the sound is the same";

    // Either blob must load under each context and through the plain state extension. Every load
    // gets a new instance, so no values can be left over from the one before.
    for (const auto* blob : {&project, &preset}) {
        for (const std::uint32_t context : {CLAP_STATE_CONTEXT_FOR_PRESET, CLAP_STATE_CONTEXT_FOR_DUPLICATE,
                                            CLAP_STATE_CONTEXT_FOR_PROJECT}) {
            auto other = make();
            ASSERT_NE(other, nullptr);
            ASSERT_TRUE(load_in(*other, *blob, context));
            EXPECT_EQ(values_of(*other), values_of(*instance));
        }
        auto plain = make();
        ASSERT_TRUE(load_state(*plain, *blob));
        EXPECT_EQ(values_of(*plain), values_of(*instance));
    }
    // A preset keeps the window as the user left it.
    auto other = make();
    // Zoom 2 differs from the project's 1.5 and from the default, so finding 2 afterwards shows
    // that the preset did not touch it.
    ASSERT_TRUE(other->extension<clap_plugin_gui>(CLAP_EXT_GUI)->set_size(other->plugin(), 1684, 896));
    ASSERT_TRUE(load_in(*other, preset, CLAP_STATE_CONTEXT_FOR_PRESET));
    EXPECT_EQ(ui_of(save_state(*other).value()).second, 2.0f);
}

// The count is checked after each step, so the steps build on one another and a new one must allow
// for the marks before it.
TEST_F(Extensions, ChangesBeyondTheParametersMarkTheProjectDirtyOnce) {
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    const auto* gui = instance->extension<clap_plugin_gui>(CLAP_EXT_GUI);
    const auto* p = instance->plugin();
    EXPECT_EQ(host.dirty_marks, 0);
    ASSERT_TRUE(gui->set_size(p, 1263, 672));
    EXPECT_EQ(host.dirty_marks, 1) << "the zoom is saved";
    ASSERT_TRUE(gui->set_size(p, 1263, 672));
    EXPECT_EQ(host.dirty_marks, 1) << "nothing changed";
    // Taken before the preset load, so loading it back further down changes the preset name again
    // and still must not add a mark.
    const auto saved = save_state(*instance);
    ASSERT_TRUE(saved.has_value());
    const auto* load_preset = instance->extension<clap_plugin_preset_load>(CLAP_EXT_PRESET_LOAD);
    ASSERT_TRUE(
        load_preset->from_location(p, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "Bass/Eerie Muffin"));
    EXPECT_EQ(host.dirty_marks, 2) << "the preset name is saved";
    ASSERT_TRUE(load_state(*instance, *saved));
    EXPECT_EQ(host.dirty_marks, 2) << "a load leaves the project as the host has it";
    set_param(*instance, LOW_PASS, 2.0);
    EXPECT_EQ(host.dirty_marks, 2) << "hosts see parameter changes themselves";

    // With a host that offers no state support there is nobody to mark, and the resize must still
    // succeed.
    Host quiet({.state = false});
    auto without = make(quiet);
    ASSERT_TRUE(without->extension<clap_plugin_gui>(CLAP_EXT_GUI)->set_size(without->plugin(), 1263, 672));
}

// Modulation is an offset heard on top of the value: the state, the host's value and the editor's value
// never move, and nothing goes back to the host.
TEST_F(Extensions, ModulationIsNeverKeptNorEchoed) {
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    // Both snapshots are taken before activation and compared again at the end, after the
    // modulation has been processed.
    const auto before = save_state(*instance);
    const auto values = values_of(*instance);
    Running run(*instance, 48000.0);
    ASSERT_TRUE(run.ok());
    EventList in;
    OutputEvents out;
    AudioPort port(2, 256);
    // Note id 11 is the handle by which the later events reach this one voice.
    in.note_with_id(0, CLAP_EVENT_NOTE_ON, 11, 60);
    for (const auto& info : param_infos(*instance)) {
        // An offset as large as the whole range pushes any value above the minimum past the
        // maximum. The second event, one sample later, addresses note 11 alone; the times rise
        // because CLAP wants events in order.
        in.param_mod(1, info.id, info.max_value - info.min_value);
        in.param_mod(2, info.id, -0.5, 11);
    }
    in.expression(3, CLAP_NOTE_EXPRESSION_TUNING, 2.0, 11);
    // Sent without a note id, and not a number, to see that the output survives it.
    in.expression(3, CLAP_NOTE_EXPRESSION_BRIGHTNESS, std::nan(""));
    EXPECT_EQ(instance->process({256, &in, &out, &port}), CLAP_PROCESS_CONTINUE);
    EXPECT_TRUE(clean(port, 2, 256));
    // A value event here would reach the host as automation and be recorded as if the user had
    // moved the control.
    for (std::uint32_t k = 0; k < out.size(); ++k) EXPECT_NE(out.get(k)->type, CLAP_EVENT_PARAM_VALUE);
    // Gives work postponed to the main thread its chance to run, so a late change would still show
    // in the comparisons.
    instance->plugin()->on_main_thread(instance->plugin());
    EXPECT_EQ(values_of(*instance), values);
    EXPECT_EQ(save_state(*instance), before);
}

TEST_F(Extensions, TailAndLatencyAreTheEnginesOwn) {
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    const auto* tail = instance->extension<clap_plugin_tail>(CLAP_EXT_TAIL);
    const auto* latency = instance->extension<clap_plugin_latency>(CLAP_EXT_LATENCY);
    ASSERT_NE(tail, nullptr);
    // With nothing activated there is no sound left to ring out.
    EXPECT_EQ(tail->get(instance->plugin()), 0u) << "inactive";
    Running run(*instance, 48000.0);
    ASSERT_TRUE(run.ok());
    // Less than one second at this rate.
    EXPECT_LT(latency->get(instance->plugin()), 48000u);
    AudioPort port(2, 64);
    instance->process({64, nullptr, nullptr, &port});
    // CLAP reads a tail of INT32_MAX or more as endless, so this is the upper limit of what is
    // accepted.
    EXPECT_LE(tail->get(instance->plugin()), 0x7FFFFFFFu);
    // A latency that changed while active would need a restart; none may be asked for.
    EXPECT_EQ(host.restart_requests.load(), 0);
}

} // namespace
} // namespace conformance
