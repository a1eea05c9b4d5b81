#include "tests/host/clap_test_host.h"
#include "warpline_host_native/test_xvfb.h"

#include <clap/ext/gui.h>
#include <clap/ext/timer-support.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

namespace {

using namespace clap_test_host;
using warpline_host_native::testing::HostWindow;
using warpline_host_native::testing::Xvfb;

constexpr const char* ID = "labs.tandry.warpline.gorwick";

TEST(PluginEditorWindow, OpensZoomsAndClosesUnderTheHostWindow) {
    if (Xvfb::display().empty()) GTEST_SKIP() << "Xvfb is not available";
    const HostWindow parent(1800, 1000);
    ASSERT_TRUE(parent.ok());

    std::string error;
    auto lib = Library::open(plugin_path(), &error);
    ASSERT_NE(lib, nullptr) << error;
    ASSERT_TRUE(lib->init());
    Host host;
    const clap_plugin* p = lib->factory()->create_plugin(lib->factory(), host.clap(), ID);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->init(p));
    const auto* gui = static_cast<const clap_plugin_gui*>(p->get_extension(p, CLAP_EXT_GUI));
    const auto* timer =
        static_cast<const clap_plugin_timer_support*>(p->get_extension(p, CLAP_EXT_TIMER_SUPPORT));
    ASSERT_NE(gui, nullptr);
    ASSERT_NE(timer, nullptr);

    ASSERT_TRUE(gui->create(p, CLAP_WINDOW_API_X11, false));
    clap_window window{CLAP_WINDOW_API_X11, {}};
    window.x11 = parent.id();
    ASSERT_TRUE(gui->set_parent(p, &window));
    auto kids = parent.children();
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_EQ(parent.size_of(kids[0]), (std::pair<int, int>{842, 448}));
    EXPECT_EQ(host.timer_periods, (std::vector<std::uint32_t>{16}));
    for (int i = 0; i < 3; ++i) timer->on_timer(p, 0);

    std::uint32_t w = 1300, h = 700;
    ASSERT_TRUE(gui->adjust_size(p, &w, &h));
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(1263u, 672u));
    ASSERT_TRUE(gui->set_size(p, w, h));
    EXPECT_EQ(parent.size_of(kids[0]), (std::pair<int, int>{1263, 672}));

    gui->destroy(p);
    EXPECT_TRUE(parent.children().empty());
    p->destroy(p);
    lib->deinit();
}

} // namespace
