/*
 * Opens the plug-in's real editor inside an X11 window on a virtual display and drives it as a
 * host and a user would. The first test walks through the CLAP window calls by hand; the others
 * share a fixture that sends X input and then looks at parameter values, preset files and keyboard
 * focus. No host event loop runs, so the editor advances only when a test calls its timer. Input
 * therefore goes out first, is synced with the X server, and is followed by ticks or by a wait
 * that keeps ticking.
 */
#include "tests/host/clap_test_host.h"
#include "warpline_host_native/test_xvfb.h"

#include <clap/ext/gui.h>
#include <clap/ext/params.h>
#include <clap/ext/timer-support.h>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <xcb/xcb.h>

namespace {

using namespace clap_test_host;
using warpline_host_native::testing::eventually;
using warpline_host_native::testing::fake;
using warpline_host_native::testing::HostWindow;
using warpline_host_native::testing::keycode;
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
    // The editor opens at zoom 1, 842 by 448 pixels, and has asked the host for one timer with a
    // period of 16 ms.
    EXPECT_EQ(parent.size_of(kids[0]), (std::pair<int, int>{842, 448}));
    EXPECT_EQ(host.timer_periods, (std::vector<std::uint32_t>{16}));
    for (int i = 0; i < 3; ++i) timer->on_timer(p, 0);

    // The editor keeps its proportions and settles on a zoom that fits the size offered. Here that
    // is 1.5: 842 * 1.5 = 1263 and 448 * 1.5 = 672, both within 1300 by 700.
    std::uint32_t w = 1300, h = 700;
    ASSERT_TRUE(gui->adjust_size(p, &w, &h));
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(1263u, 672u));
    ASSERT_TRUE(gui->set_size(p, w, h));
    EXPECT_EQ(parent.size_of(kids[0]), (std::pair<int, int>{1263, 672}));

    // The editor is destroyed before its plug-in, and must take its window out of the parent,
    // which the host still owns.
    gui->destroy(p);
    EXPECT_TRUE(parent.children().empty());
    p->destroy(p);
    lib->deinit();
}

// The plug-in's editor open at zoom 1 in a stand-in host window that has the keyboard focus, with a
// preset folder of its own. Input is real X input: the pointer, buttons and keys of the test extension.
class HostedEditor : public ::testing::Test {
protected:
    // A failed assertion or a skip ends SetUp early, but TearDown still runs after it, so whatever
    // is set here has to be recognisable there as missing.
    void SetUp() override {
        if (Xvfb::display().empty()) GTEST_SKIP() << "Xvfb is not available";
        // mkdtemp writes the chosen name over the six X's, so this must be a writable array and
        // not a pointer to a literal.
        char dir[] = "/tmp/gorwick-gui-XXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        data_ = dir;
        // Set before the plug-in is loaded, so that it finds the temporary folder and leaves the
        // user's own presets alone.
        setenv("XDG_DATA_HOME", dir, 1);
        presets_ = data_ / "Tandry Labs" / "Poly-Gorwick" / "Presets";

        ASSERT_TRUE(parent_.ok());
        parent_.listen_to_keys();
        std::string error;
        lib_ = Library::open(plugin_path(), &error);
        ASSERT_NE(lib_, nullptr) << error;
        ASSERT_TRUE(lib_->init());
        p_ = lib_->factory()->create_plugin(lib_->factory(), host_.clap(), ID);
        ASSERT_NE(p_, nullptr);
        ASSERT_TRUE(p_->init(p_));
        gui_ = static_cast<const clap_plugin_gui*>(p_->get_extension(p_, CLAP_EXT_GUI));
        timer_ = static_cast<const clap_plugin_timer_support*>(p_->get_extension(p_, CLAP_EXT_TIMER_SUPPORT));
        params_ = static_cast<const clap_plugin_params*>(p_->get_extension(p_, CLAP_EXT_PARAMS));
        ASSERT_TRUE(gui_ && timer_ && params_);
        ASSERT_TRUE(gui_->create(p_, CLAP_WINDOW_API_X11, false));
        clap_window window{CLAP_WINDOW_API_X11, {}};
        window.x11 = parent_.id();
        ASSERT_TRUE(gui_->set_parent(p_, &window));
        ASSERT_EQ(parent_.children().size(), 1u);
        editor_ = parent_.children()[0];
        // The host window starts with the focus while the pointer rests near the middle of the
        // editor. Tests can then tell a panel taking the keyboard from keys that merely follow the
        // pointer.
        xcb_set_input_focus(c(), XCB_INPUT_FOCUS_POINTER_ROOT, parent_.id(), XCB_CURRENT_TIME);
        point(420, 240);
        parent_.sync();
        ticks(3);
    }
    // Shuts down from the inside out: editor, plug-in, library, and last the folder they may have
    // used. data_ is empty if the test was skipped before the folder was made.
    void TearDown() override {
        if (p_) {
            gui_->destroy(p_);
            p_->destroy(p_);
        }
        if (lib_) lib_->deinit();
        unsetenv("XDG_DATA_HOME");
        if (!data_.empty()) std::filesystem::remove_all(data_);
    }

    xcb_connection_t* c() const { return parent_.connection(); }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) timer_->on_timer(p_, 0);
    }
    // Waits for a result that has no fixed delay: X events and focus changes arrive in their own
    // time, so the editor's timer is run as the step between checks.
    bool until(const std::function<bool()>& done) {
        return eventually([&] { timer_->on_timer(p_, 0); }, done);
    }
    // The pointer in faceplate units: the editor sits at the host window's corner, which is the screen's.
    void point(float x, float y) {
        fake(c(), XCB_MOTION_NOTIFY, 0, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y));
    }
    // Button 1 is the left one and 3 the right. The sync comes before the ticks so that the server
    // has handled the input when the editor looks for it.
    void click(float x, float y, std::uint8_t button = 1) {
        point(x, y);
        fake(c(), XCB_BUTTON_PRESS, button);
        fake(c(), XCB_BUTTON_RELEASE, button);
        parent_.sync();
        ticks(2);
    }
    // The modifier goes down before the key and comes up after it, as on a real keyboard. Keycodes
    // depend on the display's keyboard map, so each is looked up from its keysym, and 0 means the
    // map lacks it.
    void type(xcb_keysym_t sym, xcb_keysym_t modifier = 0) {
        const auto k = keycode(c(), sym);
        ASSERT_NE(k, 0) << sym;
        const auto m = modifier ? keycode(c(), modifier) : 0;
        if (m) fake(c(), XCB_KEY_PRESS, m);
        fake(c(), XCB_KEY_PRESS, k);
        fake(c(), XCB_KEY_RELEASE, k);
        if (m) fake(c(), XCB_KEY_RELEASE, m);
        parent_.sync();
        ticks(2);
    }
    // The -1 remains if the plug-in refuses the id, which matches none of the values the tests
    // wait for.
    double value(clap_id id) const {
        double v = -1;
        params_->get_value(p_, id, &v);
        return v;
    }
    bool host_has_focus() {
        return until([&] { return parent_.focus() == parent_.id(); });
    }
    bool editor_has_focus() {
        return until([&] { return parent_.focus() == editor_; });
    }

    // X11 keysyms of keys without a character. Latin letters and the space have keysyms equal to
    // their character codes, so tests pass 'a' or ' ' directly.
    static constexpr xcb_keysym_t ESCAPE = 0xff1b, ENTER = 0xff0d, DOWN = 0xff54, CONTROL = 0xffe3;

    HostWindow parent_{1800, 1000};
    std::filesystem::path data_;
    std::filesystem::path presets_;
    std::unique_ptr<Library> lib_;
    Host host_;
    const clap_plugin* p_{nullptr};
    const clap_plugin_gui* gui_{nullptr};
    const clap_plugin_timer_support* timer_{nullptr};
    const clap_plugin_params* params_{nullptr};
    xcb_window_t editor_{0};
};

TEST_F(HostedEditor, KeysWithThePointerOverTheEditorReachTheHost) {
    type('a');
    type(' ');
    // Two keys make four events, a press and a release each. They may come in over several ticks,
    // so they are collected across calls.
    std::vector<xcb_key_press_event_t> keys;
    ASSERT_TRUE(until([&] {
        for (const auto& k : parent_.keys()) keys.push_back(k);
        return keys.size() == 4;
    }));
    EXPECT_EQ(keys[0].detail, keycode(c(), 'a'));
    // The top bit of the type marks an event sent by another client. Masking it off lets a
    // forwarded key compare equal to a directly delivered one.
    EXPECT_EQ(keys[0].response_type & 0x7f, XCB_KEY_PRESS);
    EXPECT_EQ(keys[3].detail, keycode(c(), ' '));
    EXPECT_EQ(keys[3].response_type & 0x7f, XCB_KEY_RELEASE);
    EXPECT_EQ(parent_.focus(), parent_.id()) << "no panel is open: the host keeps the keyboard";
}

// The matrix panel and its menus hold the keyboard while they are open: Enter chooses, Escape closes the
// topmost, and the keyboard goes back to the host with the last of them. Ctrl+Z then undoes the choice.
TEST_F(HostedEditor, TheMatrixPanelAndItsMenusAnswerEnterAndEscape) {
    constexpr clap_id DEST_2 = 36 + 7 + 2 + 1; // "Mod 2 Dest"
    ASSERT_EQ(value(DEST_2), 0);
    click(56, 396); // the matrix button
    ASSERT_TRUE(editor_has_focus());
    click(291, 250); // slot 2's destination
    // The value starts at 0, so one step down and Enter must choose entry 1.
    type(DOWN);
    type(ENTER);
    ASSERT_TRUE(until([&] { return value(DEST_2) == 1; }));
    EXPECT_EQ(parent_.focus(), editor_) << "the table is still open";
    // Opens the menu again to show that Escape closes just the menu: the table beneath keeps the
    // focus and the choice stays at 1.
    click(291, 250);
    type(ESCAPE); // the menu
    ticks(3);
    EXPECT_EQ(parent_.focus(), editor_);

    // Depth drags sideways, a tenth as far with Shift, and follows the wheel.
    constexpr clap_id DEPTH_2 = 36 + 7 + 6 + 1;
    // Moves in two steps, as a real drag does, and strays two units downwards at the end, which
    // must not count. Shift goes down after the button, so the editor has to notice it in the
    // middle of the gesture.
    const auto drag = [&](float dx, bool shift) {
        point(396, 250);
        fake(c(), XCB_BUTTON_PRESS, 1);
        if (shift) fake(c(), XCB_KEY_PRESS, keycode(c(), 0xffe1));
        point(396 + dx / 2, 250);
        point(396 + dx, 252);
        fake(c(), XCB_BUTTON_RELEASE, 1);
        if (shift) fake(c(), XCB_KEY_RELEASE, keycode(c(), 0xffe1));
        parent_.sync();
        ticks(2);
    };
    // Full travel is 300 units for a range of 2, so 90 units add 90 / 300 * 2 = 0.6 to the
    // starting 0.
    drag(90, false); // 0.3 of the travel from the middle of -1..1
    ASSERT_TRUE(until([&] { return std::abs(value(DEPTH_2) - 0.6) < 1e-4; })) << value(DEPTH_2);
    // With Shift, 300 units to the left count as 30: 30 / 300 * 2 = 0.2, which takes 0.6 down to
    // 0.4.
    drag(-300, true);
    ASSERT_TRUE(until([&] { return std::abs(value(DEPTH_2) - 0.4) < 1e-4; })) << value(DEPTH_2);
    point(396, 250);
    // X reports the wheel as buttons, 4 being one notch up. A notch is worth 0.02, a hundredth of
    // the range.
    fake(c(), XCB_BUTTON_PRESS, 4);
    fake(c(), XCB_BUTTON_RELEASE, 4);
    ASSERT_TRUE(until([&] { return std::abs(value(DEPTH_2) - 0.42) < 1e-4; })) << value(DEPTH_2);

    type(ESCAPE); // the table
    ASSERT_TRUE(host_has_focus());
    EXPECT_EQ(value(DEST_2), 1);

    // Discards the keys the host window has gathered so far, so that the check at the end sees
    // what arrived during the undo steps.
    parent_.keys();
    // Each gesture is one undo step, however many movements it had. The menu closed with Escape
    // changed nothing and adds none.
    for (int i = 0; i < 4; ++i) type('z', CONTROL); // the wheel, the two drags and the choice
    ASSERT_TRUE(until([&] { return value(DEST_2) == 0 && value(DEPTH_2) == 0; }));
    for (const auto& k : parent_.keys()) EXPECT_NE(k.detail, keycode(c(), 'z')) << "the editor used it";
}

// Save As with its folder menu, the Replace confirmation, and the browser's Delete confirmation.
TEST_F(HostedEditor, DialogsAndConfirmationsAnswerEnterAndEscape) {
    const auto saved = presets_ / "pad.preset";
    // Tells a newly written file from an untouched one even when their contents are equal: a save
    // that puts a new file in place changes the inode. A missing file gives 0.
    const auto inode = [&] {
        struct stat st {};
        return stat(saved.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    click(279, 42); // Save As
    ASSERT_TRUE(editor_has_focus());
    for (xcb_keysym_t k : {'p', 'a', 'd'}) type(k);
    for (const xcb_keysym_t k : {ESCAPE, ENTER}) { // each closes the folder menu only
        click(447, 207);
        type(k);
        ticks(3);
        EXPECT_EQ(parent_.focus(), editor_);
    }
    // With the folder menu closed, the same key now reaches the dialog itself, which saves under
    // the typed name and gives the keyboard back.
    type(ENTER);
    ASSERT_TRUE(until([&] { return std::filesystem::exists(saved); }));
    ASSERT_TRUE(host_has_focus());

    const auto first = inode();
    // Escape has to come first: it must leave the original file in place, and after the confirmed
    // replacement the inode would differ from the first in either case.
    for (const xcb_keysym_t k : {ESCAPE, ENTER}) {
        click(279, 42);
        ASSERT_TRUE(editor_has_focus());
        type(ENTER); // the name is taken: the dialog asks to replace
        ticks(3);
        EXPECT_EQ(parent_.focus(), editor_);
        type(k);
        ASSERT_TRUE(host_has_focus());
        EXPECT_EQ(inode() != first, k == ENTER) << "written anew only when confirmed";
    }

    click(242, 20); // the preset name opens the browser on its folder
    ASSERT_TRUE(editor_has_focus());
    // Again Escape first, since Enter deletes the preset and would leave nothing to decline.
    for (const xcb_keysym_t k : {ESCAPE, ENTER}) {
        click(450, 103, 3); // the preset's menu
        // The menu opens with nothing chosen for the test, so three steps down lead to the entry
        // that Enter picks; the key after that answers the confirmation.
        for (int i = 0; i < 3; ++i) type(DOWN);
        type(ENTER); // "Delete"
        type(k);
        ticks(3);
        EXPECT_EQ(std::filesystem::exists(saved), k == ESCAPE);
        EXPECT_EQ(parent_.focus(), editor_) << "the browser is still open";
    }
    type(ESCAPE);
    ASSERT_TRUE(host_has_focus());
}

} // namespace
