/*
 * Drives the editor window through the plug-in's C interface against a private X server and checks
 * the result by asking that server for child windows, their sizes and their map state. The
 * fixture's connection belongs to the test, so what it sees does not depend on what the plug-in
 * reports. A test calls `create` before it uses `gui_` or `timer_`, and `TearDown` undoes it. Two
 * tests build `Clap` objects directly to get at the editor state, and the size table at the end
 * needs no X server.
 */
#include "tests/host/clap_test_host.h"
#include "warpline_clap/clap.h"
#include "warpline_clap/entry.h"
#include "warpline_clap/test_support.h"
#include "warpline_host_native/test_xvfb.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

namespace warpline_clap {
namespace {

using testing::TestPlugin;
using TestEntry = Entry<TestPlugin>;
using warpline_host_native::testing::Xvfb;

// One instance of the test instrument through the C ABI, and a host window on a private X server.
class ClapEditor : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip leaves `c_` null and the test body does not run, but gtest still calls
        // `TearDown`, hence its null checks.
        if (Xvfb::display().empty()) GTEST_SKIP() << "Xvfb is not available";
        c_ = xcb_connect(Xvfb::display().c_str(), nullptr);
        // `xcb_connect` does not return null on failure; the error has to be asked for, and even a
        // failed connection must be released with `xcb_disconnect`.
        ASSERT_FALSE(xcb_connection_has_error(c_));
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        parent_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, parent_, screen->root, 0, 0, 800, 600, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(c_, parent_);
        // xcb only queues the two requests above. Waiting for a reply forces the server to handle
        // them first, so the parent exists and is mapped before another connection names its id.
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }
    void TearDown() override {
        // The plug-in goes first, while the host object, the entry and the X connection still
        // exist. Tests that end with an open window rely on this.
        if (plugin_) plugin_->destroy(plugin_);
        if (plugin_) TestEntry::entry().deinit();
        if (c_) xcb_disconnect(c_);
    }

    // Call it once per test, since `TearDown` releases one instance. The checks are EXPECT because
    // gtest's ASSERT macros only work in functions that return void.
    const clap_plugin* create(clap_test_host::HostOffers offers = {}) {
        // The plug-in keeps a pointer to this host. As a fixture member it lives until after
        // `TearDown` has destroyed the plug-in.
        host_ = std::make_unique<clap_test_host::Host>(offers);
        TestEntry::entry().init("");
        const auto* f =
            static_cast<const clap_plugin_factory*>(TestEntry::entry().get_factory(CLAP_PLUGIN_FACTORY_ID));
        plugin_ = f->create_plugin(f, host_->clap(), "labs.tandry.test");
        EXPECT_TRUE(plugin_->init(plugin_));
        gui_ = static_cast<const clap_plugin_gui*>(plugin_->get_extension(plugin_, CLAP_EXT_GUI));
        timer_ = static_cast<const clap_plugin_timer_support*>(
            plugin_->get_extension(plugin_, CLAP_EXT_TIMER_SUPPORT));
        EXPECT_TRUE(gui_->create(plugin_, CLAP_WINDOW_API_X11, false));
        return plugin_;
    }
    clap_window x11(clap_xwnd id) const {
        clap_window w{CLAP_WINDOW_API_X11, {}};
        w.x11 = id;
        return w;
    }
    // The query waits for the server's answer, so it shows the windows as they are now. A failed
    // query gives an empty list, the same as no children.
    std::vector<xcb_window_t> children() {
        std::vector<xcb_window_t> out;
        if (auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, parent_), nullptr)) {
            const auto* kids = xcb_query_tree_children(tree);
            out.assign(kids, kids + xcb_query_tree_children_length(tree));
            std::free(tree);
        }
        return out;
    }
    // Gives 0 × 0 when the window no longer exists.
    std::pair<int, int> size_of(xcb_window_t w) {
        auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
        if (!g) return {0, 0};
        const std::pair<int, int> s{g->width, g->height};
        std::free(g);
        return s;
    }
    // Viewable means that the window and all its ancestors are mapped, which is why `SetUp` maps
    // the parent too.
    bool mapped(xcb_window_t w) {
        auto* a = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
        const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        return viewable;
    }

    xcb_connection_t* c_{nullptr};
    xcb_window_t parent_{0};
    std::unique_ptr<clap_test_host::Host> host_;
    const clap_plugin* plugin_{nullptr};
    const clap_plugin_gui* gui_{nullptr};
    const clap_plugin_timer_support* timer_{nullptr};
};

TEST_F(ClapEditor, SetParentOpensOneMappedChildAndDestroyClosesIt) {
    const auto* p = create();
    const clap_window parent = x11(parent_);
    ASSERT_TRUE(gui_->set_parent(p, &parent));
    auto kids = children();
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_TRUE(mapped(kids[0])) << "mapped before set_parent returns";
    EXPECT_EQ(size_of(kids[0]), (std::pair<int, int>{100, 50}));
    EXPECT_EQ(host_->timer_periods, (std::vector<std::uint32_t>{16}));

    // No `destroy` comes between the two calls: the second one must close the old window itself
    // and keep the timer already registered.
    ASSERT_TRUE(gui_->set_parent(p, &parent));
    const auto second = children();
    ASSERT_EQ(second.size(), 1u) << "the second window replaces the first";
    EXPECT_NE(second[0], kids[0]);
    EXPECT_EQ(host_->timer_periods.size(), 1u) << "one timer for the instance";

    EXPECT_TRUE(gui_->hide(p));
    EXPECT_FALSE(mapped(second[0]));
    EXPECT_TRUE(gui_->show(p));
    // The check after `show` comes one timer tick later, while the one after `hide` is made at
    // once.
    timer_->on_timer(p, 0);
    EXPECT_TRUE(mapped(second[0]));

    gui_->destroy(p);
    EXPECT_TRUE(children().empty());
    // The host must get back the same timer id it gave out, here 0.
    EXPECT_EQ(host_->unregistered_timers, (std::vector<clap_id>{0}));
}

TEST_F(ClapEditor, ZoomFollowsSetSizeWithOrWithoutAWindow) {
    const auto* p = create();
    // There is no window yet, so the size can only be kept as a zoom: 150 × 75 is 1.5 times the
    // 100 × 50 faceplate, and the window opened below starts at that size.
    ASSERT_TRUE(gui_->set_size(p, 150, 75));
    EXPECT_TRUE(children().empty());
    const clap_window parent = x11(parent_);
    ASSERT_TRUE(gui_->set_parent(p, &parent));
    auto kids = children();
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_EQ(size_of(kids[0]), (std::pair<int, int>{150, 75}));

    // 210 × 90 is 2.1 times the faceplate's width and 1.8 times its height; the window settles on
    // 2 times, 200 × 100. The tick lets the open window take the new size before it is measured.
    ASSERT_TRUE(gui_->set_size(p, 210, 90));
    timer_->on_timer(p, 0);
    EXPECT_EQ(size_of(kids[0]), (std::pair<int, int>{200, 100}));
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(gui_->get_size(p, &w, &h));
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(200u, 100u));
}

TEST_F(ClapEditor, UnusableParentsFailWithTheirMessagesOnStderr) {
    const auto* p = create();
    const clap_window cocoa{CLAP_WINDOW_API_COCOA, {}};
    const clap_window zero = x11(0);
    // The cast gives the three list elements one type; a bare `nullptr` would stop the list's type
    // from being deduced.
    for (const clap_window* w : {static_cast<const clap_window*>(nullptr), &cocoa, &zero}) {
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(gui_->set_parent(p, w));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "labs.tandry.test: gui.set_parent: host window has no usable handle\n");
    }
    // A nonzero id passes the handle check and fails only when the window is opened, so stderr
    // gets two lines: the reason, then the message for the host.
    const clap_window gone = x11(0x3fffff);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(gui_->set_parent(p, &gone));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "labs.tandry.test: could not open the editor: the host's parent window does not exist\n"
              "labs.tandry.test: gui.set_parent: could not open the editor window\n");
    // None of the failed attempts may leave a timer running.
    EXPECT_TRUE(host_->timer_periods.empty());
}

TEST_F(ClapEditor, TheEditorViewClientSharesTheShellsState) {
    auto shared = Clap<TestPlugin>::new_shared().value();
    auto main = Clap<TestPlugin>::new_main_thread(nullptr, *shared).value();
    // Static, so the artwork outlives the client, which is made from a reference to it.
    static const warpline_core::RasterSet FACE{false, {}, {100, 50}};
    {
        // The borrow ends with this block; the same call succeeds right after it.
        auto held = main->editor->try_borrow_mut();
        EXPECT_EQ(gui::editor_client(main->editor, FACE), nullptr) << "the state is held";
    }
    auto client = gui::editor_client(main->editor, FACE);
    ASSERT_NE(client, nullptr);
    auto opened = gui::open_window("labs.tandry.test", "Test", {100, 50}, 1.5f, parent_, client);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened.value()->pixel_size(), (std::pair<std::uint32_t, std::uint32_t>{150, 75}));
    // Four bytes per pixel: a row of 150 pixels takes 600 bytes, the last value in `frame`.
    std::vector<std::uint8_t> pixels(150 * 75 * 4);
    const warpline_core::PixelSpan frame{pixels.data(), 150, 75, 600};
    {
        auto held = main->editor->try_borrow_mut();
        client->set_scale(1.5f);
        EXPECT_TRUE(client->render(frame).empty()) << "nothing is drawn while the shell holds the state";
    }
    EXPECT_FALSE(client->render(frame).empty());
    // Rendering must give the state back, or the shell could not borrow it afterwards.
    EXPECT_FALSE(main->editor->borrowed());

    // Borrows the state for the length of one call, so the client and the window can use it in
    // between.
    const auto services = [&] {
        auto held = main->editor->try_borrow_mut();
        return std::pair{(**held).preset_io() != nullptr, (**held).clipboard() != nullptr};
    };
    EXPECT_EQ(services(), (std::pair{true, true})) << "the open window lends its file dialogs and clipboard";
    // The window closes before the test lets go of its client. The editor state lives on in
    // `main`, and must no longer offer the services the window lent it.
    opened.value().reset();
    client.reset();
    EXPECT_EQ(services(), (std::pair{false, false}));
}

// The test instrument with faceplate artwork, so its window shows the editor view.
struct ViewPlugin : TestPlugin {
    static const warpline_core::RasterSet& faceplate_raster() {
        static const warpline_core::RasterSet FACE{false, {}, {100, 50}};
        return FACE;
    }
};

TEST_F(ClapEditor, AnInstrumentWithArtworkShowsTheEditorView) {
    clap_test_host::Host host;
    // Built without the factory, so the fixture's `plugin_` stays null and `TearDown` has nothing
    // to destroy; the test calls `destroy` itself.
    auto* instance = new Clap<ViewPlugin>(host.clap(), nullptr);
    const clap_plugin* p = instance->plugin();
    ASSERT_TRUE(p->init(p));
    const auto* gui = static_cast<const clap_plugin_gui*>(p->get_extension(p, CLAP_EXT_GUI));
    const clap_window parent = x11(parent_);
    {
        // While the test holds the state, `editor_client` gives none and `set_parent` must fail.
        // The same call works once the borrow has ended, so a failure leaves nothing behind that
        // blocks a retry.
        auto held = instance->main_thread()->editor->try_borrow_mut();
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(gui->set_parent(p, &parent));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "labs.tandry.test: could not open the editor: the editor state is busy\n"
                  "labs.tandry.test: gui.set_parent: could not open the editor window\n");
    }
    ASSERT_TRUE(gui->set_parent(p, &parent));
    ASSERT_EQ(children().size(), 1u);
    EXPECT_EQ(size_of(children()[0]), (std::pair<int, int>{100, 50}));
    const auto* timer =
        static_cast<const clap_plugin_timer_support*>(p->get_extension(p, CLAP_EXT_TIMER_SUPPORT));
    timer->on_timer(p, 0);
    EXPECT_FALSE(instance->main_thread()->editor->borrowed());
    p->destroy(p);
    EXPECT_TRUE(children().empty());
}

TEST_F(ClapEditor, WithoutHostTimersTheEditorStillOpens) {
    clap_test_host::HostOffers offers;
    // The host then returns no timer extension, and opening must not depend on one.
    offers.timer_support = false;
    const auto* p = create(offers);
    const clap_window parent = x11(parent_);
    ASSERT_TRUE(gui_->set_parent(p, &parent));
    EXPECT_EQ(children().size(), 1u);
    gui_->destroy(p);
    EXPECT_TRUE(children().empty());
}

TEST(ClapEditorSize, AdjustedSizesAreTheFaceplateTimesOneStep) {
    struct Case {
        std::uint32_t w, h, want_w, want_h;
    };
    // The test faceplate is 100 × 50.
    const Case cases[] = {
        {0, 0, 75, 38},     {1, 1, 75, 38},         {100, 50, 100, 50},
        {124, 63, 125, 63}, {5000, 5000, 200, 100}, {4294967295u, 1, 200, 100},
        {150, 75, 150, 75},
    };
    clap_test_host::Host host;
    TestEntry::entry().init("");
    const auto* f =
        static_cast<const clap_plugin_factory*>(TestEntry::entry().get_factory(CLAP_PLUGIN_FACTORY_ID));
    const clap_plugin* p = f->create_plugin(f, host.clap(), "labs.tandry.test");
    ASSERT_TRUE(p->init(p));
    const auto* gui = static_cast<const clap_plugin_gui*>(p->get_extension(p, CLAP_EXT_GUI));
    // 0 × 0 goes up to 0.75 times the faceplate, where 37.5 rounds to 38. 124 × 63 is near 1.25
    // times, and 62.5 rounds to 63. Requests beyond the range stop at 2 times, even when only the
    // width is huge. The sizes are copied because `adjust_size` overwrites them and the failure
    // message needs the request.
    for (const auto& c : cases) {
        std::uint32_t w = c.w, h = c.h;
        ASSERT_TRUE(gui->adjust_size(p, &w, &h));
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.want_w, c.want_h)) << c.w << " x " << c.h;
    }
    p->destroy(p);
    TestEntry::entry().deinit();
}

} // namespace
} // namespace warpline_clap
