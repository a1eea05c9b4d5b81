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
using warpline_host_native::testing::HostWindow;
using warpline_host_native::testing::Xvfb;

// A host whose only extension is clap.gui, answering resize requests as told.
struct ResizingHost {
    // Read anew at each request, so the test can change the answer between two loads of one
    // instance.
    bool grant{false};
    std::vector<Size> requests;
    clap_host host{};
    clap_host_gui gui{};

    // The lambdas become plain C function pointers and can capture nothing, so they find this
    // object through host_data. It must therefore stay at its address: a copy's host_data would
    // still point at the original.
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
            // Recorded before the answer, so a refused request counts as well.
            self(h).requests.emplace_back(w, hh);
            return self(h).grant;
        };
        gui.request_show = gui.request_hide = [](const clap_host*) { return false; };
        gui.closed = [](const clap_host*, bool) {};
    }
    static ResizingHost& self(const clap_host* h) { return *static_cast<ResizingHost*>(h->host_data); }
};

struct Plugin {
    // Must stay the first member: gui and state are initialised from it, in declaration order.
    const clap_plugin* p;
    const clap_plugin_gui* gui;
    const clap_plugin_state* state;

    explicit Plugin(const clap_host* host)
        : p((new Clap<testing::TestPlugin>(host, nullptr))->plugin()),
          gui(static_cast<const clap_plugin_gui*>(p->get_extension(p, CLAP_EXT_GUI))),
          state(static_cast<const clap_plugin_state*>(p->get_extension(p, CLAP_EXT_STATE))) {
        EXPECT_TRUE(p->init(p));
    }
    // The instance goes back through its own destroy callback. The host has to outlive it, which
    // the test gets by declaring the host first.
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

// The size of the one editor window under `parent`; nothing while there is none or several.
Size window_size(const HostWindow& parent) {
    const auto kids = parent.children();
    // The {0, 0} result matches none of the expected sizes, so a missing or second window fails
    // the comparison.
    if (kids.size() != 1) return {0, 0};
    const auto [w, h] = parent.size_of(kids[0]);
    return {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

TEST(StateZoom, AnOpenWindowTakesTheLoadedZoomOnlyWhenTheHostGrantsTheResize) {
    if (Xvfb::display().empty()) GTEST_SKIP() << "Xvfb is not available";
    const HostWindow parent(800, 600);
    ASSERT_TRUE(parent.ok());

    ResizingHost host;
    std::vector<std::uint8_t> zoomed;
    {
        Plugin saver(&host.host);
        // 150 by 75 is 1.5 times the 100 by 50 layout, so the saved bytes carry a zoom that
        // differs from a new instance's.
        ASSERT_TRUE(saver.gui->set_size(saver.p, 150, 75));
        clap_test_host::OutStream out;
        ASSERT_TRUE(saver.state->save(saver.p, out.clap()));
        zoomed = out.bytes;
    }
    EXPECT_TRUE(host.requests.empty()) << "no window, nothing to ask";

    Plugin plugin(&host.host);
    ASSERT_TRUE(plugin.gui->create(plugin.p, CLAP_WINDOW_API_X11, false));
    clap_window window{CLAP_WINDOW_API_X11, {}};
    window.x11 = parent.id();
    ASSERT_TRUE(plugin.gui->set_parent(plugin.p, &window));
    ASSERT_EQ(window_size(parent), (Size{100, 50}));

    // The load itself must succeed even though the host refuses; only the zoom is held back.
    ASSERT_TRUE(plugin.load(zoomed));
    EXPECT_EQ(host.requests, (std::vector<Size>{{150, 75}}));
    EXPECT_EQ(plugin.size(), (Size{100, 50})) << "refused: the window keeps its zoom";
    EXPECT_EQ(window_size(parent), (Size{100, 50}));

    host.grant = true;
    // The refusal left the editor at 100 by 50, so the same bytes still differ from the current
    // zoom and cause a second request.
    ASSERT_TRUE(plugin.load(zoomed));
    EXPECT_EQ(host.requests.size(), 2u);
    EXPECT_EQ(plugin.size(), (Size{150, 75}));
    EXPECT_EQ(window_size(parent), (Size{150, 75}));

    // Now the editor is already at 150 by 75, so the count stays at 2.
    ASSERT_TRUE(plugin.load(zoomed));
    EXPECT_EQ(host.requests.size(), 2u) << "the same zoom asks for nothing";
    // The editor goes while its parent window and the host still exist; the plugin itself is
    // destroyed at scope end, before either of them.
    plugin.gui->destroy(plugin.p);
}

} // namespace
} // namespace warpline_clap
