/*
 * Checks the title text taken from a saved state, and the editor window against a real plug-in on
 * a virtual X server. The title tests build states, damage some of them and compare strings. The
 * window tests play the main loop themselves: they pump timers, host requests and X events until
 * the server reports the expected size or visibility. They ask the server rather than the window
 * object, so a request that was never sent shows up as a failure.
 */
#include "tools/standalone/editor_window.h"
#include "warpline_clap/state.h"
#include "warpline_host_native/test_xvfb.h"

#include <gtest/gtest.h>
#include <thread>

namespace polygorwick {
namespace {

std::vector<std::uint8_t> state_with(const warpline_clap::state::TextPairs& ui) {
    return warpline_clap::state::encode({}, {}, ui, 1.0f);
}

// The cases also cover keys in either order, a "0" that must not give a star, letters of more than
// one byte, and a star without a preset name.
TEST(WindowTitle, NamesThePresetAndStarsAnEditedOne) {
    struct Case {
        warpline_clap::state::TextPairs ui;
        const char* title;
    };
    const Case cases[] = {
        {{{"preset.name", "Eerie Muffin"}}, "Eerie Muffin — PolyGorwick"},
        {{{"page.fx", "1"}, {"preset.name", "Eerie Muffin"}, {"preset.modified", "1"}},
         "Eerie Muffin* — PolyGorwick"},
        {{{"preset.modified", "0"}, {"preset.name", "Ünter Wåsser"}}, "Ünter Wåsser — PolyGorwick"},
        {{{"preset.modified", "1"}}, "PolyGorwick*"},
        {{}, "PolyGorwick"},
    };
    for (const auto& c : cases) EXPECT_EQ(window_title(state_with(c.ui)), c.title);
}

TEST(WindowTitle, StatesWithoutTextsOrDamagedOnesGiveTheProductName) {
    auto full = state_with({{"preset.name", "Eerie Muffin"}});
    std::vector<std::vector<std::uint8_t>> states = {
        {},
        {'W', 'R', 'P', 'L'},
        std::vector<std::uint8_t>(full.begin(), full.end() - 3), // cut inside the name
    };
    auto version2 = full;
    version2[4] = 2; // a version-2 state ends after the zoom
    states.push_back(version2);
    auto huge_count = full;
    // The top byte of the little-endian count at bytes 8 to 11. It makes the count at least
    // 0x7f000000, which puts the texts more than 17 billion bytes in, far past the end.
    huge_count[11] = 0x7f; // claims more entries than there are bytes
    states.push_back(huge_count);
    for (const auto& s : states) EXPECT_EQ(window_title(s), "PolyGorwick") << s.size();
}

} // namespace
} // namespace polygorwick

namespace polygorwick {
namespace {

namespace xt = warpline_host_native::testing;

class EditorWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(xt::Xvfb::display().empty()) << "Xvfb did not start";
        auto loaded = PluginHost::load(clap_test_host::plugin_path());
        ASSERT_TRUE(loaded) << loaded.error();
        host = std::move(loaded).value();
        auto opened = EditorWindow::open(*host, "PolyGorwick");
        ASSERT_TRUE(opened) << opened.error();
        window = std::move(opened).value();
    }
    void TearDown() override {
        // The window holds a reference to the host and calls it in its destructor, so it has to go
        // first.
        window.reset();
        host.reset();
    }

    bool mapped(xcb_window_t w) const {
        auto* a = xcb_get_window_attributes_reply(x.connection(),
                                                  xcb_get_window_attributes(x.connection(), w), nullptr);
        // A window that no longer exists gives no reply and counts as not mapped.
        const bool m = a && a->map_state != XCB_MAP_STATE_UNMAPPED;
        std::free(a);
        return m;
    }
    // Runs the program's main-loop work until `done`.
    template <class Done>
    bool pump_until(Done&& done) {
        return xt::eventually(
            [&] {
                host->run_timers(PluginHost::Clock::now());
                host->run_requests(false);
                window->handle_events();
            },
            done);
    }
    // Fetched the way a plug-in gets it, so the tests enter through the host's public callbacks.
    const clap_host_gui& gui() const {
        return *static_cast<const clap_host_gui*>(host->clap()->get_extension(host->clap(), CLAP_EXT_GUI));
    }

    xt::HostWindow x{1, 1};
    std::unique_ptr<PluginHost> host;
    std::unique_ptr<EditorWindow> window;
};

TEST_F(EditorWindowTest, AStateLoadedWithAnotherZoomResizesWindowAndEditor) {
    const xcb_window_t w = window->id();
    ASSERT_EQ(x.size_of(w), std::make_pair(842, 448));
    ASSERT_TRUE(host->load_state(warpline_clap::state::encode({}, {}, {}, 1.5f)));
    // One and a half times 842x448.
    EXPECT_TRUE(pump_until([&] { return x.size_of(w) == std::make_pair(1263, 672); }));
    std::vector<xcb_window_t> editor;
    if (auto* tree = xcb_query_tree_reply(x.connection(), xcb_query_tree(x.connection(), w), nullptr)) {
        editor.assign(xcb_query_tree_children(tree),
                      xcb_query_tree_children(tree) + xcb_query_tree_children_length(tree));
        std::free(tree);
    }
    ASSERT_EQ(editor.size(), 1u);
    // A separate wait, because the plug-in resizes its own window after the outer one was asked to
    // change.
    EXPECT_TRUE(pump_until([&] { return x.size_of(editor[0]) == std::make_pair(1263, 672); }));
}

TEST_F(EditorWindowTest, RequestsFromOtherThreadsAreCarriedOutByTheMainLoop) {
    const xcb_window_t w = window->id();
    ASSERT_TRUE(mapped(w));
    // Joined before anything is pumped: the request must return without waiting for the main loop,
    // or the test would hang here.
    std::thread([&] { EXPECT_TRUE(gui().request_hide(host->clap())); }).join();
    EXPECT_TRUE(pump_until([&] { return !mapped(w); }));
    std::thread([&] { EXPECT_TRUE(gui().request_show(host->clap())); }).join();
    EXPECT_TRUE(pump_until([&] { return mapped(w); }));
    EXPECT_TRUE(gui().request_hide(host->clap())) << "on the main thread at once";
    // The empty step pumps nothing, so this passes only if the call itself hid the window.
    EXPECT_TRUE(xt::eventually([] {}, [&] { return !mapped(w); }));
    EXPECT_TRUE(window->open());
    std::thread([&] { gui().closed(host->clap(), true); }).join();
    EXPECT_TRUE(pump_until([&] { return !window->open(); }));
    // Stays false after closing, even when called again.
    EXPECT_FALSE(window->handle_events());
}

} // namespace
} // namespace polygorwick
