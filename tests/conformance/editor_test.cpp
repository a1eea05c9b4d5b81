// What the host hears of the user's work in the editor, with the editor open in a host window on a private
// X server and driven by real pointer and key input: page suggestions for its controllers, marks of a
// changed project, the presets its browser should follow, and a wake-up when the instrument sleeps.

#include "gorwick/faceplate.h"
#include "gorwick/params.h"
#include "tests/conformance/harness.h"
#include "warpline_host_native/test_xvfb.h"

#include <clap/ext/gui.h>
#include <clap/ext/timer-support.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace conformance {
namespace {

using warpline_host_native::testing::eventually;
using warpline_host_native::testing::fake;
using warpline_host_native::testing::HostWindow;
using warpline_host_native::testing::keycode;
using warpline_host_native::testing::Xvfb;

// The centre of a faceplate control, in the pixels of an editor at zoom 1 in the screen's corner.
std::pair<float, float> centre_of(std::string_view control) {
    for (const auto& spec : gorwick::faceplate::SPECS)
        if (spec.name == control) return {spec.rect.x + spec.rect.w / 2, spec.rect.y + spec.rect.h / 2};
    ADD_FAILURE() << "no control " << control;
    return {0, 0};
}

class EditorInAHost : public PluginTest {
protected:
    void SetUp() override {
        if (Xvfb::display().empty()) GTEST_SKIP() << "Xvfb is not available";
        char dir[] = "/tmp/gorwick-conformance-XXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        data_ = dir;
        setenv("XDG_DATA_HOME", dir, 1);
        presets_ = data_ / "Tandry Labs" / "Poly-Gorwick" / "Presets";
        ASSERT_TRUE(parent_.ok());
        PluginTest::SetUp();
        instance_ = make();
        ASSERT_NE(instance_, nullptr);
        p_ = instance_->plugin();
        gui_ = instance_->extension<clap_plugin_gui>(CLAP_EXT_GUI);
        timer_ = instance_->extension<clap_plugin_timer_support>(CLAP_EXT_TIMER_SUPPORT);
        ASSERT_TRUE(gui_->create(p_, CLAP_WINDOW_API_X11, false));
        clap_window window{CLAP_WINDOW_API_X11, {}};
        window.x11 = parent_.id();
        ASSERT_TRUE(gui_->set_parent(p_, &window));
        xcb_set_input_focus(c(), XCB_INPUT_FOCUS_POINTER_ROOT, parent_.id(), XCB_CURRENT_TIME);
        parent_.sync();
        ticks(3);
    }
    void TearDown() override {
        if (instance_) gui_->destroy(p_);
        instance_.reset();
        PluginTest::TearDown();
        unsetenv("XDG_DATA_HOME");
        if (!data_.empty()) std::filesystem::remove_all(data_);
    }

    xcb_connection_t* c() const { return parent_.connection(); }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) timer_->on_timer(p_, 0);
    }
    bool until(const std::function<bool()>& done) {
        return eventually([&] { timer_->on_timer(p_, 0); }, done);
    }
    // A left click dx from the control's centre.
    void click(std::string_view control, float dx = 0) {
        const auto [x, y] = centre_of(control);
        click_at(x + dx, y);
    }
    void click_at(float x, float y) {
        fake(c(), XCB_MOTION_NOTIFY, 0, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y));
        fake(c(), XCB_BUTTON_PRESS, 1);
        fake(c(), XCB_BUTTON_RELEASE, 1);
        parent_.sync();
        ticks(2);
    }
    void type(xcb_keysym_t sym) {
        const auto k = keycode(c(), sym);
        ASSERT_NE(k, 0) << sym;
        fake(c(), XCB_KEY_PRESS, k);
        fake(c(), XCB_KEY_RELEASE, k);
        parent_.sync();
        ticks(2);
    }
    // The id of the remote-control page the plug-in names so.
    clap_id page_named(std::string_view name) const {
        const auto* remote = instance_->extension<clap_plugin_remote_controls>(CLAP_EXT_REMOTE_CONTROLS);
        for (std::uint32_t k = 0; k < remote->count(p_); ++k) {
            clap_remote_controls_page page{};
            if (remote->get(p_, k, &page) && std::string_view(page.page_name) == name) return page.page_id;
        }
        return CLAP_INVALID_ID;
    }

    static constexpr xcb_keysym_t ENTER = 0xff0d;

    HostWindow parent_{1800, 1000};
    std::filesystem::path data_, presets_;
    std::unique_ptr<Instance> instance_;
    const clap_plugin* p_{nullptr};
    const clap_plugin_gui* gui_{nullptr};
    const clap_plugin_timer_support* timer_{nullptr};
};

// A page turned or the matrix opened suggests the controller page of what the user now edits; page turns
// and the zoom are saved, so they mark the project, once each.
TEST_F(EditorInAHost, PageTurnsAndPanelsSuggestControllerPagesAndSavedChangesMarkTheProject) {
    const int dirty = host.dirty_marks;
    click("fx_1");
    ASSERT_TRUE(until([&] { return host.suggested_pages.size() == 1; }));
    EXPECT_EQ(host.suggested_pages[0], page_named("Delay"));
    EXPECT_EQ(host.dirty_marks, dirty + 1);
    click("fx_1");
    ticks(3);
    EXPECT_EQ(host.suggested_pages.size(), 1u) << "the page was already shown";
    EXPECT_EQ(host.dirty_marks, dirty + 1);

    click("matrix");
    ASSERT_TRUE(until([&] { return host.suggested_pages.size() == 2; }));
    EXPECT_EQ(host.suggested_pages[1], page_named("Matrix Depths"));
    EXPECT_EQ(host.dirty_marks, dirty + 1) << "an open panel is not saved";

    ASSERT_TRUE(gui_->set_size(p_, 1263, 672));
    EXPECT_EQ(host.dirty_marks, dirty + 2) << "the zoom is saved";
}

// The editor's own loads tell the host where the preset lives, and what the host then loads from there is
// the same sound; every change of the name the state keeps marks the project.
TEST_F(EditorInAHost, TheEditorsLoadsGuideTheHostsBrowserAndItsNameChangesMarkTheProject) {
    int dirty = host.dirty_marks;
    const auto [px, py] = centre_of("program");
    click("program", 140.0f / 2 - 8); // the name field's right end steps to the next preset
    ASSERT_TRUE(until([&] { return host.presets_loaded.size() == 1; }));
    const PresetLoadReport factory = host.presets_loaded[0];
    EXPECT_EQ(factory.kind, std::uint32_t{CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN});
    EXPECT_FALSE(factory.location.has_value());
    ASSERT_TRUE(factory.load_key.has_value());
    EXPECT_EQ(host.dirty_marks, ++dirty);
    {
        Host elsewhere;
        auto other = make(elsewhere);
        ASSERT_NE(other, nullptr);
        const auto* load = other->extension<clap_plugin_preset_load>(CLAP_EXT_PRESET_LOAD);
        ASSERT_TRUE(load->from_location(other->plugin(), factory.kind, nullptr, factory.load_key->c_str()));
        EXPECT_EQ(save_state(*other), save_state(*instance_)) << *factory.load_key;
    }

    click("saveas");
    for (const xcb_keysym_t k : {'p', 'a', 'd'}) type(k);
    type(ENTER);
    const auto saved = presets_ / "pad.preset";
    ASSERT_TRUE(until([&] { return std::filesystem::exists(saved); }));
    ASSERT_TRUE(until([&] { return host.dirty_marks == dirty + 1; })) << "renamed by the save";
    ++dirty;
    EXPECT_EQ(host.presets_loaded.size(), 1u) << "a save loads nothing";

    click_at(px, py);   // the browser, on the saved preset's folder
    click_at(450, 103); // its first row
    ASSERT_TRUE(until([&] { return host.presets_loaded.size() == 2; }));
    EXPECT_EQ(host.presets_loaded[1],
              (PresetLoadReport{CLAP_PRESET_DISCOVERY_LOCATION_FILE, saved.string(), std::nullopt, 0, {}}));
    EXPECT_EQ(host.dirty_marks, dirty) << "the same name again";
    type(0xff1b); // the browser closes

    // Init, a random sound, and the undo of that load.
    for (const char* control : {"reset", "rand", "undo"}) {
        SCOPED_TRACE(control);
        click(control);
        EXPECT_TRUE(until([&] { return host.dirty_marks == dirty + 1; }));
        ++dirty;
    }
    EXPECT_EQ(host.presets_loaded.size(), 2u) << "a random sound and Init live nowhere the host could find";
}

// A sleeping instance gets no process calls, so an edit in its editor wakes it, and the host then hears the
// edit as automation.
TEST_F(EditorInAHost, AnEditWakesASleepingInstance) {
    Running run(*instance_, 48000.0);
    ASSERT_TRUE(run.ok());
    EventList none;
    ASSERT_EQ(play(*instance_, none, 4096).statuses.back(), CLAP_PROCESS_SLEEP);
    const int asked = host.process_requests.load();
    click("chorus_on");
    ASSERT_TRUE(until([&] { return host.process_requests.load() > asked; }));
    EXPECT_EQ(host.flush_requests, 0) << "the host is processing";
    AudioPort port(2, 256);
    OutputEvents out;
    // The chorus alone, with nothing to play through it, is still silence: the instance may go back to sleep.
    EXPECT_TRUE(ran(instance_->process({256, nullptr, &out, &port})));
    const auto values = out.of_type(CLAP_EVENT_PARAM_VALUE);
    ASSERT_EQ(values.size(), 1u);
    const auto& value = *reinterpret_cast<const clap_event_param_value*>(values[0]);
    EXPECT_EQ(value.param_id, param_id(gorwick::param::CHORUS_ON));
    EXPECT_EQ(value.value, 1.0);
}

} // namespace
} // namespace conformance
