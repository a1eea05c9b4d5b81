// The bundle's X11 UI as a host shows it: through suil, embedded in a host window on the private X server,
// driven by real X input and by the host's port events.

#include "gorwick/faceplate.h"
#include "gorwick/params.h"
#include "gorwick/plugin/plugin.h"
#include "tests/lv2/lv2_host.h"
#include "warpline_clap/params.h"
#include "warpline_clap/state.h"
#include "warpline_host_native/test_xvfb.h"
#include "warpline_lv2/ports.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>
#include <suil/suil.h>
#include <thread>
#include <vector>
#include <xcb/xtest.h>

namespace {

using lv2_test_host::Instance;
using lv2_test_host::World;
using warpline_host_native::testing::eventually;
using warpline_host_native::testing::HostWindow;
using warpline_host_native::testing::Xvfb;
using P = gorwick_plugin::GorwickPlugin;

// What the host callbacks receive, in order of arrival: port and value, port and whether it is
// grabbed, width and height. One object serves both as suil's controller and as the handle of the
// resize feature, so the static callbacks reach it by a cast.
struct Recorded {
    std::vector<std::pair<std::uint32_t, float>> writes;
    std::vector<std::pair<std::uint32_t, bool>> touches;
    std::vector<std::pair<int, int>> sizes;
};

// Plays the host around one running instance: the tests put X input or port events in, then look
// at the recorded callbacks, the child windows and the saved state. The UI works on the instance
// and inside the parent window, so it has to go before either of them.
class Lv2Ui : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip or a failed assertion here still leads to TearDown, which is why that checks both
        // pointers for null.
        if (Xvfb::display().empty()) GTEST_SKIP() << "Xvfb is not available";
        ASSERT_TRUE(parent.ok());
        ASSERT_NE(world.plugin(), nullptr);
        plugin = Instance::create(world);
        ASSERT_NE(plugin, nullptr);
        plugin->activate();
        plugin->run(64);
        // Only the write callback is given; the null ones are port lookup by symbol, subscribe and
        // unsubscribe.
        host = suil_host_new(&write, nullptr, nullptr, nullptr);
        suil_host_set_touch_func(host, &touch);
        resize = {&recorded, &host_resize};
    }
    void TearDown() override {
        // The UI is freed before its suil host, and both before the members, which are destroyed
        // in reverse order: the instance, then the world, then the parent window.
        if (ui) suil_instance_free(ui);
        if (host) suil_host_free(host);
    }

    // Returns null when the UI refuses to open. A caller that gets an instance keeps it in ui, so
    // that TearDown frees it even after a failed assertion.
    SuilInstance* open(bool instance_access = true) {
        LV2_Feature parent_feature{LV2_UI__parent, reinterpret_cast<void*>(std::uintptr_t{parent.id()})};
        LV2_Feature access{LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle(plugin->get())};
        LV2_Feature resize_feature{LV2_UI__resize, &resize};
        LV2_Feature map{LV2_URID__map, world.urids().map_feature()};
        std::vector<const LV2_Feature*> features{&parent_feature, &resize_feature, &map};
        if (instance_access) features.push_back(&access);
        features.push_back(nullptr);
        // LV2 passes a bundle path with its trailing slash, and the binary's path is built on it.
        const std::string bundle = lv2_test_host::bundle_path() + "/";
        const std::string binary = bundle + "PolyGorwick.so";
        const std::string ui_uri = std::string(P::LV2_URI) + ":ui";
        // Container and UI type are both X11, so suil embeds the window without wrapping it for a
        // toolkit.
        return suil_instance_new(host, &recorded, LV2_UI__X11UI, P::LV2_URI.data(), ui_uri.c_str(),
                                 LV2_UI__X11UI, bundle.c_str(), binary.c_str(), features.data());
    }

    // The UI handles its pending events when the host calls this. A failed assertion leaves only
    // this helper, not the test that called it.
    void idle() {
        const auto* iface =
            static_cast<const LV2UI_Idle_Interface*>(suil_instance_extension_data(ui, LV2_UI__idleInterface));
        ASSERT_NE(iface, nullptr);
        iface->idle(suil_instance_get_handle(ui));
    }

    // A motion with detail 0 is absolute on the root window; for a button, detail is its number
    // and the press lands wherever the pointer already is. The tests pass faceplate coordinates
    // unchanged, which fits only while the editor starts at the root's origin with one pixel per
    // faceplate unit.
    void fake(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0) {
        xcb_connection_t* c = parent.connection();
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xcb_test_fake_input(c, type, detail, XCB_CURRENT_TIME,
                            type == XCB_MOTION_NOTIFY ? screen->root : XCB_NONE, x, y, 0);
        parent.sync();
    }

    // Idles the UI long enough for the window to see what the X server queued.
    void settle() {
        for (int k = 0; k < 6; ++k) {
            idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Reads the value out of a freshly saved state, so it shows what the instance holds and not
    // what the window draws. An index the state does not list gives -1.
    float editor_value(std::uint32_t index) {
        static const auto ids = warpline_clap::ParamIds::make(gorwick::PARAMS);
        const auto decoded = warpline_clap::state::decode(plugin->state_bytes(), ids.value());
        for (const auto& [i, v] : std::get<warpline_clap::state::Decoded>(decoded).values)
            if (i == index) return v;
        return -1.0f;
    }

    static void write(SuilController c, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer) {
        // Protocol 0 is a plain float for a control port. Anything else is dropped, so an empty
        // writes list says only that no such float was sent.
        if (protocol != 0 || size != sizeof(float)) return;
        static_cast<Recorded*>(c)->writes.emplace_back(port, *static_cast<const float*>(buffer));
    }
    static void touch(SuilController c, uint32_t port, bool grabbed) {
        static_cast<Recorded*>(c)->touches.emplace_back(port, grabbed);
    }
    static int host_resize(LV2UI_Feature_Handle h, int w, int hgt) {
        static_cast<Recorded*>(h)->sizes.emplace_back(w, hgt);
        // Zero tells the UI that the host accepted the size.
        return 0;
    }

    // Declared first so that it outlives the rest, and large enough for the 1263 by 672 editor of
    // the zoom test.
    HostWindow parent{1800, 1000};
    World world;
    std::unique_ptr<Instance> plugin;
    SuilHost* host{nullptr};
    SuilInstance* ui{nullptr};
    Recorded recorded;
    LV2UI_Resize resize{};
};

TEST_F(Lv2Ui, EmbedsTheEditorAndSendsADragToTheHostAsTouchedPortWrites) {
    ui = open();
    ASSERT_NE(ui, nullptr);
    const auto kids = parent.children();
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_EQ(parent.size_of(kids[0]), (std::pair<int, int>{842, 448}));
    EXPECT_EQ(recorded.sizes, (std::vector<std::pair<int, int>>{{842, 448}}));
    settle();

    const auto reso = std::find_if(gorwick::faceplate::CONTROLS.begin(), gorwick::faceplate::CONTROLS.end(),
                                   [](const auto& c) { return c.name == "reso"; });
    ASSERT_NE(reso, gorwick::faceplate::CONTROLS.end());
    const auto x = static_cast<std::int16_t>(reso->rect.x + reso->rect.w / 2);
    const auto y = static_cast<std::int16_t>(reso->rect.y + reso->rect.h / 2);
    // The press carries no position, so the pointer must be on the control, and the UI must have
    // seen it there, beforehand.
    fake(XCB_MOTION_NOTIFY, 0, x, y);
    settle();
    fake(XCB_BUTTON_PRESS, 1);
    settle();
    // Screen y grows downwards, so the steps from y - 10 to y - 60 drag upwards, which raises the
    // value.
    for (int step = 1; step <= 6; ++step) {
        fake(XCB_MOTION_NOTIFY, 0, x, static_cast<std::int16_t>(y - 10 * step));
        settle();
    }
    fake(XCB_BUTTON_RELEASE, 1);
    settle();

    const std::uint32_t index = gorwick::param::RESO;
    // Hosts count ports, not parameters, so the index is translated before it is compared with
    // what the callbacks recorded.
    const std::uint32_t port = *warpline_lv2::PortMap(gorwick::PARAMS).port_of(index);
    ASSERT_FALSE(recorded.writes.empty());
    for (const auto& [p, v] : recorded.writes) EXPECT_EQ(p, port);
    EXPECT_GT(recorded.writes.back().second, 0.0f);
    // One grab and one release around the whole drag, not a pair for each step.
    EXPECT_EQ(recorded.touches, (std::vector<std::pair<std::uint32_t, bool>>{{port, true}, {port, false}}));
    // The engine has the value already: the editor's edits went through the bridge as well.
    EXPECT_EQ(editor_value(index), recorded.writes.back().second);

    suil_instance_free(ui);
    // Cleared so that TearDown does not free it a second time.
    ui = nullptr;
    EXPECT_TRUE(parent.children().empty());
}

TEST_F(Lv2Ui, TellsTheHostWhenTheEditorChangesWhatOnlyTheStateHolds) {
    ui = open();
    ASSERT_NE(ui, nullptr);
    settle();
    // Takes up whatever opening the UI caused, so that a change reported later comes from the
    // click.
    plugin->run(64);
    EXPECT_FALSE(plugin->state_changed());
    // The delay's page: which page shows is saved with the project, and the host has no port for it.
    const auto tab = std::find_if(gorwick::faceplate::CONTROLS.begin(), gorwick::faceplate::CONTROLS.end(),
                                  [](const auto& c) { return c.name == "fx_1"; });
    ASSERT_NE(tab, gorwick::faceplate::CONTROLS.end());
    fake(XCB_MOTION_NOTIFY, 0, static_cast<std::int16_t>(tab->rect.x + tab->rect.w / 2),
         static_cast<std::int16_t>(tab->rect.y + tab->rect.h / 2));
    settle();
    fake(XCB_BUTTON_PRESS, 1);
    fake(XCB_BUTTON_RELEASE, 1);
    settle();
    plugin->run(64);
    EXPECT_TRUE(plugin->state_changed());
    // The change is reported for one block only; the next run must clear it.
    plugin->run(64);
    EXPECT_FALSE(plugin->state_changed());
    EXPECT_TRUE(recorded.writes.empty());
}

TEST_F(Lv2Ui, HostPortChangesMoveTheEditorWithoutAnEcho) {
    ui = open();
    ASSERT_NE(ui, nullptr);
    settle();
    const std::uint32_t index = gorwick::param::RESO;
    const std::uint32_t port = *warpline_lv2::PortMap(gorwick::PARAMS).port_of(index);
    // 0.875 is 7/8, exact in binary, so the comparison needs no tolerance.
    const float value = 0.875f;
    suil_instance_port_event(ui, port, sizeof(float), 0, &value);
    settle();
    EXPECT_EQ(editor_value(index), value);
    EXPECT_TRUE(recorded.writes.empty());
}

TEST_F(Lv2Ui, TakesTheZoomStepThatFitsTheSizeTheHostAsksFor) {
    ui = open();
    ASSERT_NE(ui, nullptr);
    const auto* iface = static_cast<const LV2UI_Resize*>(suil_instance_extension_data(ui, LV2_UI__resize));
    ASSERT_NE(iface, nullptr);
    // 1300/842 is about 1.54 and 700/448 about 1.56, so the step of 1.5 fits both ways: 842 by 448
    // becomes 1263 by 672.
    EXPECT_EQ(iface->ui_resize(suil_instance_get_handle(ui), 1300, 700), 0);
    settle();
    EXPECT_EQ(parent.size_of(parent.children().at(0)), (std::pair<int, int>{1263, 672}));
    // The UI reports the size it took, not the one it was asked for, through the host's own resize
    // feature.
    EXPECT_EQ(recorded.sizes.back(), (std::pair<int, int>{1263, 672}));
    // The zoom is part of the instance's state, so the next UI opens at it.
    suil_instance_free(ui);
    ui = open();
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(parent.size_of(parent.children().at(0)), (std::pair<int, int>{1263, 672}));
}

TEST_F(Lv2Ui, IsNotOfferedWithoutTheRunningInstance) {
    // The refused UI must also leave no window behind in the parent.
    EXPECT_EQ(open(false), nullptr);
    EXPECT_TRUE(parent.children().empty());
}

} // namespace
