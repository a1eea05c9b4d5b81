// A state load's zoom while the editor window is open: the window follows only when the host grants the
// resize. Runs against a private Xvfb.

#include "tests/host/clap_test_host.h"
#include "warpline_clap/clap.h"
#include "warpline_clap/test_support.h"
#include "warpline_host_native/test_xvfb.h"

#include <clap/ext/gui.h>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <utility>
#include <vector>
#include <xcb/xcb.h>

namespace warpline_clap {
namespace {

using Size = std::pair<std::uint32_t, std::uint32_t>;
using warpline_host_native::testing::Xvfb;

// A host whose only extension is clap.gui, answering resize requests as told.
struct ResizingHost {
    bool grant{false};
    std::vector<Size> requests;
    clap_host host{};
    clap_host_gui gui{};

    ResizingHost() {
        host.clap_version = CLAP_VERSION;
        host.host_data = this;
        host.name = host.vendor = host.url = host.version = "";
        host.get_extension = [](const clap_host* h, const char* id) -> const void* {
            return std::strcmp(id, CLAP_EXT_GUI) == 0 ? &self(h).gui : nullptr;
        };
        host.request_restart = host.request_process = host.request_callback = [](const clap_host*) {};
        gui.resize_hints_changed = [](const clap_host*) {};
        gui.request_resize = [](const clap_host* h, std::uint32_t w, std::uint32_t hh) {
            self(h).requests.emplace_back(w, hh);
            return self(h).grant;
        };
        gui.request_show = gui.request_hide = [](const clap_host*) { return false; };
        gui.closed = [](const clap_host*, bool) {};
    }
    static ResizingHost& self(const clap_host* h) { return *static_cast<ResizingHost*>(h->host_data); }
};

struct Plugin {
    const clap_plugin* p;
    const clap_plugin_gui* gui;
    const clap_plugin_state* state;

    explicit Plugin(const clap_host* host)
        : p((new Clap<testing::TestPlugin>(host, nullptr))->plugin()),
          gui(static_cast<const clap_plugin_gui*>(p->get_extension(p, CLAP_EXT_GUI))),
          state(static_cast<const clap_plugin_state*>(p->get_extension(p, CLAP_EXT_STATE))) {
        EXPECT_TRUE(p->init(p));
    }
    ~Plugin() { p->destroy(p); }
    Size size() const {
        Size s{0, 0};
        EXPECT_TRUE(gui->get_size(p, &s.first, &s.second));
        return s;
    }
    bool load(const std::vector<std::uint8_t>& bytes) const {
        clap_test_host::InStream in(bytes);
        return state->load(p, in.clap());
    }
};

Size window_size(xcb_connection_t* c, xcb_window_t parent) {
    Size s{0, 0};
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr);
    if (!tree) return s;
    if (xcb_query_tree_children_length(tree) == 1)
        if (auto* g =
                xcb_get_geometry_reply(c, xcb_get_geometry(c, xcb_query_tree_children(tree)[0]), nullptr)) {
            s = {g->width, g->height};
            std::free(g);
        }
    std::free(tree);
    return s;
}

TEST(StateZoom, AnOpenWindowTakesTheLoadedZoomOnlyWhenTheHostGrantsTheResize) {
    if (Xvfb::display().empty()) GTEST_SKIP() << "Xvfb is not available";
    xcb_connection_t* c = xcb_connect(Xvfb::display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t parent = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, parent, screen->root, 0, 0, 800, 600, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(c, parent);
    xcb_flush(c);

    ResizingHost host;
    std::vector<std::uint8_t> zoomed;
    {
        Plugin saver(&host.host);
        ASSERT_TRUE(saver.gui->set_size(saver.p, 150, 75));
        clap_test_host::OutStream out;
        ASSERT_TRUE(saver.state->save(saver.p, out.clap()));
        zoomed = out.bytes;
    }
    EXPECT_TRUE(host.requests.empty()) << "no window, nothing to ask";

    Plugin plugin(&host.host);
    ASSERT_TRUE(plugin.gui->create(plugin.p, CLAP_WINDOW_API_X11, false));
    clap_window window{CLAP_WINDOW_API_X11, {}};
    window.x11 = parent;
    ASSERT_TRUE(plugin.gui->set_parent(plugin.p, &window));
    ASSERT_EQ(window_size(c, parent), (Size{100, 50}));

    ASSERT_TRUE(plugin.load(zoomed));
    EXPECT_EQ(host.requests, (std::vector<Size>{{150, 75}}));
    EXPECT_EQ(plugin.size(), (Size{100, 50})) << "refused: the window keeps its zoom";
    EXPECT_EQ(window_size(c, parent), (Size{100, 50}));

    host.grant = true;
    ASSERT_TRUE(plugin.load(zoomed));
    EXPECT_EQ(host.requests.size(), 2u);
    EXPECT_EQ(plugin.size(), (Size{150, 75}));
    EXPECT_EQ(window_size(c, parent), (Size{150, 75}));

    ASSERT_TRUE(plugin.load(zoomed));
    EXPECT_EQ(host.requests.size(), 2u) << "the same zoom asks for nothing";
    plugin.gui->destroy(plugin.p);
    xcb_disconnect(c);
}

} // namespace
} // namespace warpline_clap
