/*
 * Exercises an embedded editor window against a virtual X server and judges it from outside,
 * through a second connection that plays the host. The fixture makes a host window, opens the
 * editor as its child with a recording client behind it, injects input and ticks the window until
 * the client has seen it. The client also keeps a copy of its latest frame, so the pixels read
 * back from the server can be compared with it byte for byte. Checks for something that must
 * happen poll with ticks until it does, while checks that something stays away do a round trip and
 * a fixed number of ticks first.
 */
#include "warpline_host_native/test_xvfb.h"
#include "warpline_host_native/window.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

// The keyboard extension's header names a member "explicit", which C++ reserves for itself.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace warpline_host_native {
namespace {

namespace wc = warpline_core;
using testing::eventually;
using testing::Xvfb;

// Chosen zooms keep both sides whole: 842 by 448 at 1.5 is 1263 by 672 and at 2 is 1684 by 896, so
// the expected sizes do not hang on rounding.
constexpr float FACE_W = 842;
constexpr float FACE_H = 448;

// Paints a position-dependent pattern with some translucent pixels, then solid rectangles on request.
class PatternClient final : public WindowClient {
public:
    // A new scale means a new frame size, so the next render has to paint everything again. The
    // call count lets a test see that setting the same zoom twice does not come back here.
    void set_scale(float scale) override {
        w_ = static_cast<std::uint32_t>(std::lround(FACE_W * scale));
        h_ = static_cast<std::uint32_t>(std::lround(FACE_H * scale));
        painted_ = false;
        ++scales;
    }
    std::pair<std::uint32_t, std::uint32_t> frame_size() const override { return {w_, h_}; }
    // Paints the pattern once per scale and after that only the requested patch. Pixels outside
    // the patch are left as they are, so the picture is right only if the caller hands in the same
    // buffer each time.
    std::vector<wc::IntRect> render(wc::PixelSpan frame) override {
        std::vector<wc::IntRect> drawn;
        if (!painted_) {
            for (int y = 0; y < frame.height; ++y)
                for (int x = 0; x < frame.width; ++x) {
                    std::uint8_t* p = frame.at(x, y);
                    // The casts wrap at 256, so x = 300 gives 44. Blue follows the column, green
                    // the row and red both, which makes shifted rows or swapped channels show up
                    // in a comparison.
                    p[0] = static_cast<std::uint8_t>(x);
                    p[1] = static_cast<std::uint8_t>(y);
                    p[2] = static_cast<std::uint8_t>((x + y) * 3);
                    // Columns 0, 7, 14 and so on are translucent. The window is expected to show
                    // their colour bytes unchanged, not blended with what lies behind.
                    p[3] = x % 7 == 0 ? 100 : 255;
                }
            painted_ = true;
            drawn.push_back({0, 0, frame.width, frame.height});
        }
        if (patch) {
            // The patch is not clipped to the frame here, so a test has to pick one that lies
            // inside it.
            for (int y = patch->y; y < patch->bottom(); ++y)
                for (int x = patch->x; x < patch->right(); ++x) {
                    std::uint8_t* p = frame.at(x, y);
                    // Alpha 0 with non-zero colours: the patch must still appear in exactly these
                    // colours.
                    p[0] = 10, p[1] = 200, p[2] = 30, p[3] = 0;
                }
            drawn.push_back(*patch);
            // A patch is drawn once; clearing it also ends the damage that `has_damage` reports.
            patch.reset();
        }
        // Copies the whole buffer, not just the rectangles drawn, and does so even when nothing
        // was drawn. It is therefore the picture the window should hold after this frame.
        last.assign(frame.data, frame.data + std::size_t(frame.stride) * std::size_t(frame.height));
        return drawn;
    }
    bool has_damage() override { return !painted_ || patch.has_value(); }
    void tick(double) override { ++ticks; }
    void handle(const wc::RawKind& input, double) override { inputs.push_back(input); }
    wc::CursorKind cursor() const override { return cursor_kind; }
    // One flag stands for an open text panel: it claims keys here and asks for the focus in
    // `wants_keyboard`. `key` is not overridden, so the base class passes a key to `handle` only
    // while this is true.
    bool takes_text(const wc::raw::KeyInput&) const override { return text; }
    bool wants_keyboard() const override { return text; }
    void cancel() override { ++cancels; }
    void set_clipboard(std::shared_ptr<clipboard::Clipboard> c) override { clipboard = std::move(c); }

    // Picks the inputs of one type in the order they arrived, as copies. Inputs of other types are
    // skipped, so counts and indexes in the tests refer to that type alone.
    template <class T>
    std::vector<T> all() const {
        std::vector<T> out;
        for (const auto& i : inputs)
            if (const auto* t = std::get_if<T>(&i)) out.push_back(*t);
        return out;
    }

    std::optional<wc::IntRect> patch;
    std::vector<wc::RawKind> inputs;
    std::vector<std::uint8_t> last;
    std::shared_ptr<clipboard::Clipboard> clipboard;
    wc::CursorKind cursor_kind{wc::CursorKind::Arrow};
    bool text{false};
    int ticks{0};
    int scales{0};
    int cancels{0};

private:
    std::uint32_t w_{1};
    std::uint32_t h_{1};
    bool painted_{false};
};

class WindowTest : public ::testing::Test {
protected:
    // A skip or a failed assertion in here leaves the later members at their initial values, and
    // `TearDown` still runs, which is why it checks the connection for null.
    void SetUp() override {
        if (Xvfb::display().empty()) GTEST_SKIP() << "Xvfb is not available";
        c_ = xcb_connect(Xvfb::display().c_str(), nullptr);
        ASSERT_FALSE(xcb_connection_has_error(c_));
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        parent_ = xcb_generate_id(c_);
        // The server reads these values in ascending order of the mask bits, so they must stay in
        // the order back pixel, override redirect, event mask.
        const std::uint32_t values[] = {screen_->black_pixel, 1, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
        // At the root's origin and without a border, so a position on the root is the same
        // position in this window. The size leaves room for the editor at zoom 2, which needs 1684
        // by 896.
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, parent_, screen_->root, 0, 0, 1800, 1000, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(c_, parent_);
        // The editor opens its own connection and names this window there, so the server must have
        // created it before that.
        sync();
    }
    void TearDown() override {
        for (auto& [key, syms] : remapped_)
            xcb_change_keyboard_mapping(c_, 1, key, static_cast<std::uint8_t>(syms.size()), syms.data());
        // Must go before the host's connection: closing that destroys the host window and the
        // editor's window inside it. A test that has already closed the window leaves nothing to
        // do here.
        window_.reset();
        if (c_) xcb_disconnect(c_);
    }

    // The server answers a connection's requests in order, so the reply to this cheap question
    // proves that what was sent on `c_` before it has been carried out. It says nothing about
    // requests on the editor's own connection.
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    EmbeddedWindow& open(float zoom = 1.0f, bool hosted = true, bool zoom_keys = false) {
        EditorWindowOptions options{"PolyGorwick", FACE_W, FACE_H, zoom, zoom_keys, hosted};
        // No display is passed, so the editor connects to whatever DISPLAY names. `parent_` means
        // something only if that is the server `c_` is connected to.
        auto opened = EmbeddedWindow::open(options, parent_, client_);
        EXPECT_TRUE(opened) << (opened ? "" : opened.error());
        window_ = std::move(opened).value();
        return *window_;
    }

    // The window's pixels, B, G, R per pixel.
    std::vector<std::uint8_t> read_back(xcb_window_t w, std::uint32_t width, std::uint32_t height) {
        std::vector<std::uint8_t> out;
        // Fails when the window is gone or the area reaches outside it. The result is then empty,
        // and a comparison with the frame fails instead of reading bad memory.
        auto cookie = xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, static_cast<std::uint16_t>(width),
                                    static_cast<std::uint16_t>(height), ~0u);
        auto* reply = xcb_get_image_reply(c_, cookie, nullptr);
        if (!reply) return out;
        const std::uint8_t* data = xcb_get_image_data(reply);
        // Takes four bytes per pixel with no padding between rows and leaves out the fourth, which
        // carries no colour.
        for (std::size_t i = 0; i < std::size_t(width) * height; ++i)
            out.insert(out.end(), data + i * 4, data + i * 4 + 3);
        std::free(reply);
        return out;
    }

    // What the window should show: the frame's colour bytes.
    static std::vector<std::uint8_t> colours(const std::vector<std::uint8_t>& frame) {
        // Drops alpha so that the layout matches `read_back`. The bound `i + 3` keeps an
        // incomplete last pixel from being read.
        std::vector<std::uint8_t> out;
        for (std::size_t i = 0; i + 3 < frame.size(); i += 4) out.insert(out.end(), &frame[i], &frame[i] + 3);
        return out;
    }

    // A condition that does not come true is recorded without ending the test. Code that goes on
    // to index into the results should assert their size first.
    void tick_until(const std::function<bool()>& done) {
        EXPECT_TRUE(eventually([&] { window_->tick(); }, done));
    }

    // The keyboard focus, and giving it to a window as a host or a person would.
    xcb_window_t focus() {
        auto* r = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
        // 0 when no reply came. The value may also be one of the special focus settings, such as
        // pointer root, and not a window.
        const xcb_window_t f = r ? r->focus : 0;
        std::free(r);
        return f;
    }
    void focus_on(xcb_window_t w) {
        xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
        // Settles the focus before the next step, so keys injected afterwards are routed by the
        // new focus.
        sync();
    }

    xcb_keycode_t keycode(xcb_keysym_t sym) { return testing::keycode(c_, sym); }
    // Puts other keysyms on a key until the test ends; `syms` gives the first few, the rest are cleared.
    // Answers how many the server keeps per key.
    std::size_t remap(xcb_keycode_t key, std::vector<xcb_keysym_t> syms) {
        auto* mapping = xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, key, 1), nullptr);
        if (!mapping) return 0;
        const std::uint8_t per = mapping->keysyms_per_keycode;
        const xcb_keysym_t* was = xcb_get_keyboard_mapping_keysyms(mapping);
        // `was` points into the reply, so the old keysyms are copied out before it is freed.
        remapped_.emplace_back(key, std::vector<xcb_keysym_t>(was, was + per));
        std::free(mapping);
        // Fits the list to what the server keeps per key: with 4 kept, two keysyms get two zeros
        // behind them, and a longer list is cut. Callers compare the returned count with what they
        // need to learn whether a part was lost.
        syms.resize(per, 0);
        xcb_change_keyboard_mapping(c_, 1, key, per, syms.data());
        sync();
        return per;
    }
    void fake(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0) {
        testing::fake(c_, type, detail, x, y);
    }

    xcb_connection_t* c_{nullptr};
    xcb_screen_t* screen_{nullptr};
    xcb_window_t parent_{0};
    // Shared with the window, so its records can still be read after the window has been closed.
    std::shared_ptr<PatternClient> client_ = std::make_shared<PatternClient>();
    std::unique_ptr<EmbeddedWindow> window_;
    std::vector<std::pair<xcb_keycode_t, std::vector<xcb_keysym_t>>> remapped_;
};

TEST_F(WindowTest, OpensAsAMappedChildShowingTheFrameOpaque) {
    auto& w = open();
    auto tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, parent_), nullptr);
    ASSERT_TRUE(tree);
    const auto* children = xcb_query_tree_children(tree);
    // Exactly one match among the host's children: the editor sits directly below the host window.
    EXPECT_EQ(std::count(children, children + xcb_query_tree_children_length(tree), w.id()), 1);
    std::free(tree);
    auto attrs = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w.id()), nullptr);
    ASSERT_TRUE(attrs);
    EXPECT_EQ(attrs->map_state, XCB_MAP_STATE_VIEWABLE);
    std::free(attrs);
    auto geometry = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w.id()), nullptr);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, 842);
    EXPECT_EQ(geometry->height, 448);
    std::free(geometry);

    // There has been no tick yet, so opening alone must have rendered and shown the first frame.
    EXPECT_EQ(w.redraw(), RedrawState::Clean);
    EXPECT_EQ(read_back(w.id(), 842, 448), colours(client_->last));
    EXPECT_TRUE(client_->clipboard);
}

TEST_F(WindowTest, DamagedRectanglesGiveTheSamePictureAsAFullUpload) {
    auto& w = open();
    // The client redraws only these 37 by 91 pixels, while the comparison covers the whole window.
    // The rest must have survived from the first upload.
    client_->patch = wc::IntRect{100, 40, 37, 91};
    w.tick();
    EXPECT_EQ(read_back(w.id(), 842, 448), colours(client_->last));
    // Off the frame's edges: only the part inside is drawn and sent.
    client_->patch = wc::IntRect{820, 430, 22, 18};
    w.tick();
    EXPECT_EQ(read_back(w.id(), 842, 448), colours(client_->last));
}

TEST_F(WindowTest, BothTransportsShowExactlyTheFrame) {
    auto& w = open();
    // The presenter gets a connection of its own and draws into the editor's window, which is not
    // ticked during this test and so does not paint over it.
    auto conn = x11::Connection::open(Xvfb::display().c_str());
    ASSERT_TRUE(conn);
    for (auto transport : {Presenter::Transport::Best, Presenter::Transport::PutImage}) {
        auto presenter = Presenter::create(conn.value(), w.id(), transport);
        ASSERT_TRUE(presenter);
        std::vector<std::uint8_t> frame(842 * 448 * 4);
        // Adding the transport's number gives each round its own picture, so what the first one
        // left in the window cannot pass for the second one's result.
        for (std::size_t i = 0; i < frame.size(); ++i)
            frame[i] = static_cast<std::uint8_t>(i * 7 + int(transport));
        const wc::PixelSpan span{frame.data(), 842, 448, 842 * 4};
        // Requests on two connections are not ordered against each other: a round trip on the presenting
        // connection makes sure the server has drawn before the other one reads back.
        const auto drawn = [&] {
            std::free(xcb_get_input_focus_reply(conn.value()->raw(), xcb_get_input_focus(conn.value()->raw()),
                                                nullptr));
        };
        // The list of rectangles is empty, yet the whole frame must arrive: a full redraw does not
        // depend on damage.
        ASSERT_TRUE(presenter.value().present(span, {}, RedrawState::Full));
        drawn();
        EXPECT_EQ(read_back(w.id(), 842, 448), colours(frame));
        // Only the damaged rectangles are sent when the window holds the previous frame.
        const wc::IntRect rects[] = {{3, 5, 40, 2}, {800, 400, 100, 100}};
        // Flipping bits of the green byte is sure to change each pixel touched, so a rectangle
        // that was not sent shows up in the comparison.
        for (const auto& r : rects)
            for (int y = r.y; y < std::min(448, r.y + r.h); ++y)
                for (int x = r.x; x < std::min(842, r.x + r.w); ++x) span.at(x, y)[1] ^= 0x5a;
        ASSERT_TRUE(presenter.value().present(span, rects, RedrawState::Clean));
        drawn();
        EXPECT_EQ(read_back(w.id(), 842, 448), colours(frame))
            << (presenter.value().uses_shared_memory() ? "shared memory" : "put-image");
    }
}

TEST_F(WindowTest, ZoomStepsResizeTheWindowAndTheFrame) {
    auto& w = open(1.5f);
    EXPECT_EQ(w.pixel_size(), (std::pair<std::uint32_t, std::uint32_t>{1263, 672}));
    // Remembered to show that asking for the zoom already in use does not rescale the client.
    const int scales = client_->scales;
    w.set_zoom(1.5f);
    EXPECT_EQ(client_->scales, scales);
    w.set_zoom(2.0f);
    sync();
    auto geometry = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w.id()), nullptr);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, 1684);
    EXPECT_EQ(geometry->height, 896);
    std::free(geometry);
    EXPECT_EQ(w.pixel_size(), (std::pair<std::uint32_t, std::uint32_t>{1684, 896}));
    // No tick since `set_zoom`, so the call itself must have resized the window and shown a frame
    // rendered at the new size.
    EXPECT_EQ(read_back(w.id(), 1684, 896), colours(client_->last));
}

TEST_F(WindowTest, PointerInputArrivesInFaceplateUnits) {
    auto& w = open(1.5f);
    fake(XCB_MOTION_NOTIFY, 0, 30, 15);
    tick_until([&] { return !client_->all<wc::raw::Move>().empty(); });
    // Pixels divided by the zoom: 30 / 1.5 = 20 and 15 / 1.5 = 10.
    EXPECT_EQ(client_->all<wc::raw::Move>().back(), (wc::raw::Move{{}, 20.0f, 10.0f}));

    fake(XCB_BUTTON_PRESS, 1);
    fake(XCB_BUTTON_RELEASE, 1);
    fake(XCB_BUTTON_PRESS, 3);
    fake(XCB_BUTTON_RELEASE, 3);
    fake(XCB_BUTTON_PRESS, 4);
    fake(XCB_BUTTON_RELEASE, 4);
    fake(XCB_BUTTON_PRESS, 9);
    fake(XCB_BUTTON_RELEASE, 9);
    // Four buttons are let go, but only three releases are expected, because button 4 is a wheel
    // step. The release of button 9 was injected last, so once it is there the earlier events have
    // been handled too.
    tick_until([&] { return client_->all<wc::raw::Release>().size() == 3; });
    const auto presses = client_->all<wc::raw::Press>();
    ASSERT_EQ(presses.size(), 3u);
    // The last field is the editor's own button number: X buttons 1, 3 and 9 arrive as 0, 2 and 4.
    EXPECT_EQ(presses[0], (wc::raw::Press{{}, 20.0f, 10.0f, wc::MouseButton::Left, 0}));
    EXPECT_EQ(presses[1], (wc::raw::Press{{}, 20.0f, 10.0f, wc::MouseButton::Right, 2}));
    EXPECT_EQ(presses[2], (wc::raw::Press{{}, 20.0f, 10.0f, wc::MouseButton::Other, 4}));
    // Pressing button 4 makes one step of 1.0 at the pointer's position, and letting it go adds no
    // second one.
    EXPECT_EQ(client_->all<wc::raw::Wheel>(), (std::vector<wc::raw::Wheel>{{{}, 20.0f, 10.0f, 0.0f, 1.0f}}));
    (void)w;
}

TEST_F(WindowTest, KeysGoToTheEditorOnlyWhileItTakesText) {
    auto& w = open(1.0f, true);
    focus_on(w.id());
    const auto a = keycode('a');
    const auto shift = keycode(0xffe1);
    ASSERT_NE(a, 0);
    ASSERT_NE(shift, 0);

    fake(XCB_KEY_PRESS, a);
    fake(XCB_KEY_RELEASE, a);
    // The server has made the key events once it answers; the window must have seen them before text is on.
    sync();
    // There is no event to wait for when nothing should arrive, so a fixed number of ticks gives a
    // wrongly delivered key the chance to show up.
    for (int i = 0; i < 20; ++i) w.tick();
    EXPECT_TRUE(client_->all<wc::raw::KeyInput>().empty());

    client_->text = true;
    fake(XCB_KEY_PRESS, shift);
    fake(XCB_KEY_PRESS, a);
    fake(XCB_KEY_RELEASE, a);
    fake(XCB_KEY_RELEASE, shift);
    // Four key events lead to two inputs: pressing and releasing Shift changes the modifiers but
    // is not reported as a key.
    tick_until([&] { return client_->all<wc::raw::KeyInput>().size() == 2; });
    wc::Modifiers shifted;
    shifted.shift = true;
    // Shift is still down when the letter is released, so the release carries 'A' and the modifier
    // as well.
    EXPECT_EQ(
        client_->all<wc::raw::KeyInput>(),
        (std::vector<wc::raw::KeyInput>{{wc::Key{'A'}, shifted, true}, {wc::Key{'A'}, shifted, false}}));
}

TEST_F(WindowTest, TakesTheKeyboardFocusOnlyForText) {
    auto& w = open();
    fake(XCB_MOTION_NOTIFY, 0, 10, 10);
    fake(XCB_BUTTON_PRESS, 1);
    fake(XCB_BUTTON_RELEASE, 1);
    tick_until([&] { return client_->all<wc::raw::Release>().size() == 1; });
    // The click has been delivered by now, so this shows that clicking alone does not take the
    // focus from the host.
    EXPECT_NE(focus(), w.id());
    client_->text = true;
    fake(XCB_BUTTON_PRESS, 1);
    fake(XCB_BUTTON_RELEASE, 1);
    tick_until([&] { return focus() == w.id(); });
}

// The host's window: key events that reached it, forwarded ones included.
struct HostKeys {
    std::vector<xcb_key_press_event_t> events;
    // Empties the queue without blocking and throws away events that are not keys, so a caller
    // must not expect to find those afterwards.
    void take(xcb_connection_t* c) {
        while (auto* e = xcb_poll_for_event(c)) {
            // The top bit marks events sent by another client. Masking it off lets forwarded keys
            // count like those straight from the server.
            const auto type = e->response_type & 0x7f;
            if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE)
                events.push_back(*reinterpret_cast<xcb_key_press_event_t*>(e));
            std::free(e);
        }
    }
};

TEST_F(WindowTest, KeysTheEditorDoesNotUseReachTheHostsWindow) {
    const std::uint32_t keys = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;
    // This replaces the mask set in `SetUp` instead of adding to it; from here on the host window
    // reports only keys.
    xcb_change_window_attributes(c_, parent_, XCB_CW_EVENT_MASK, &keys);
    auto& w = open();
    focus_on(parent_);
    // With the focus on the host window and the pointer over a window inside it, the server
    // delivers keys to the inner one. That is how the editor gets keys without having the focus,
    // and why it has to pass them on.
    fake(XCB_MOTION_NOTIFY, 0, 40, 30); // over the editor
    sync();
    const auto a = keycode('a'), shift = keycode(0xffe1);
    HostKeys host;
    fake(XCB_KEY_PRESS, shift);
    fake(XCB_KEY_PRESS, a);
    fake(XCB_KEY_RELEASE, a);
    fake(XCB_KEY_RELEASE, shift);
    tick_until([&] {
        host.take(c_);
        return host.events.size() == 4;
    });
    ASSERT_EQ(host.events.size(), 4u);
    // Index 1 is the letter, since Shift went down first. The forwarded event must name the host's
    // window as its target and keep the key code and the Shift state.
    const auto& press = host.events[1];
    EXPECT_EQ(press.response_type & 0x7f, XCB_KEY_PRESS);
    EXPECT_EQ(press.detail, a);
    EXPECT_EQ(press.event, parent_);
    EXPECT_EQ(press.state & XCB_MOD_MASK_SHIFT, XCB_MOD_MASK_SHIFT);
    EXPECT_EQ(host.events[2].response_type & 0x7f, XCB_KEY_RELEASE);
    EXPECT_TRUE(client_->all<wc::raw::KeyInput>().empty());

    // Keys the editor takes stay with it, their releases too.
    client_->text = true;
    host.events.clear();
    fake(XCB_KEY_PRESS, a);
    fake(XCB_KEY_RELEASE, a);
    tick_until([&] { return client_->all<wc::raw::KeyInput>().size() == 2; });
    sync();
    // The editor has both inputs by now; these ticks give a key wrongly forwarded as well the time
    // to reach the host before its queue is read.
    for (int i = 0; i < 5; ++i) w.tick();
    host.take(c_);
    EXPECT_TRUE(host.events.empty());
}

TEST_F(WindowTest, ControlIsTheCommandKeyAndSuperStaysOne) {
    auto& w = open();
    client_->text = true;
    focus_on(w.id());
    const auto z = keycode('z');
    // Control sets both `command` and `ctrl`, while Super sets `command` alone.
    for (const xcb_keysym_t modifier : {0xffe3u, 0xffebu}) { // Control_L, Super_L
        const auto held = keycode(modifier);
        // No key carries this modifier on the server's keyboard, so there is nothing to press.
        if (held == 0) continue;
        // Inputs pile up over the rounds. The old count is the index of this round's press, with
        // its release right behind it.
        const std::size_t before = client_->all<wc::raw::KeyInput>().size();
        fake(XCB_KEY_PRESS, held);
        fake(XCB_KEY_PRESS, z);
        fake(XCB_KEY_RELEASE, z);
        fake(XCB_KEY_RELEASE, held);
        tick_until([&] { return client_->all<wc::raw::KeyInput>().size() == before + 2; });
        const auto k = client_->all<wc::raw::KeyInput>()[before];
        EXPECT_EQ(k.key, wc::Key{'z'});
        EXPECT_TRUE(k.modifiers.command) << modifier;
        EXPECT_EQ(k.modifiers.ctrl, modifier == 0xffe3u);
    }
}

TEST_F(WindowTest, TheFocusGoesBackToTheHostWhenTheEditorNoLongerWantsIt) {
    auto& w = open();
    // In the second round no particular window had the focus before the editor took it. The host's
    // window is still the one that must get it in the end.
    for (const xcb_window_t before : {parent_, xcb_window_t{XCB_INPUT_FOCUS_POINTER_ROOT}}) {
        focus_on(before);
        SCOPED_TRACE(before);
        client_->text = true; // a panel opened
        tick_until([&] { return focus() == w.id(); });
        client_->text = false; // and closed
        tick_until([&] { return focus() == parent_; });
        EXPECT_EQ(focus(), parent_);
    }
    // The host taking the keyboard back while the panel is open keeps it until the editor is clicked.
    client_->text = true;
    tick_until([&] { return focus() == w.id(); });
    focus_on(parent_);
    // `text` stays true here, so the wish for the keyboard does not start anew. A number of ticks
    // shows that the window does not grab the focus again on its own.
    for (int i = 0; i < 10; ++i) w.tick();
    EXPECT_EQ(focus(), parent_) << "the editor leaves it there";
    fake(XCB_MOTION_NOTIFY, 0, 10, 10);
    fake(XCB_BUTTON_PRESS, 1);
    fake(XCB_BUTTON_RELEASE, 1);
    tick_until([&] { return focus() == w.id(); });
}

TEST_F(WindowTest, ANewKeyboardMappingTakesEffectAtOnce) {
    auto& w = open();
    client_->text = true;
    focus_on(w.id());
    const auto a = keycode('a');
    ASSERT_NE(a, 0);
    ASSERT_GE(remap(a, {'q', 'Q'}), 2u);
    // The window may handle a key before it hears of the new mapping, so the key is typed again in
    // each round and only the latest input is looked at.
    tick_until([&] {
        fake(XCB_KEY_PRESS, a);
        fake(XCB_KEY_RELEASE, a);
        sync();
        w.tick();
        const auto keys = client_->all<wc::raw::KeyInput>();
        return !keys.empty() && keys.back().key == wc::Key{'q'};
    });
}

TEST_F(WindowTest, ShortcutsKeepTheFirstLayoutsLetters) {
    auto& w = open();
    client_->text = true;
    focus_on(w.id());
    // Looked up before the remap, while the key is still found by its ordinary letter.
    const auto z = keycode('z');
    // z's key writes я in a second layout, which is the one in use.
    if (remap(z, {'z', 'Z', 0x6d1, 0x6f1}) < 4) GTEST_SKIP() << "the server keeps one layout per key";
    // The server accepts requests of this extension only from a connection that has announced it
    // first.
    xcb_xkb_use_extension(c_, 1, 0);
    // Locks layout index 1, the second one, since counting starts at 0. A lock holds across the
    // key presses that follow.
    xcb_xkb_latch_lock_state(c_, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, 1, 0, 0, 0);
    sync();
    const auto control = keycode(0xffe3);
    // Types the key once, with or without Control around it, and returns the input of its press:
    // the first one added since `before` was taken.
    const auto typed = [&](bool with_control) {
        const std::size_t before = client_->all<wc::raw::KeyInput>().size();
        if (with_control) fake(XCB_KEY_PRESS, control);
        fake(XCB_KEY_PRESS, z);
        fake(XCB_KEY_RELEASE, z);
        if (with_control) fake(XCB_KEY_RELEASE, control);
        tick_until([&] { return client_->all<wc::raw::KeyInput>().size() >= before + 2; });
        return client_->all<wc::raw::KeyInput>()[before];
    };
    // Types until both the new keysyms and the layout change have reached the window. Only then
    // does the next press show that Control picks the first layout's letter.
    tick_until([&] { return typed(false).key == wc::Key{0x44f}; });
    const auto shortcut = typed(true);
    EXPECT_EQ(shortcut.key, wc::Key{'z'});
    EXPECT_TRUE(shortcut.modifiers.command);
    xcb_xkb_latch_lock_state(c_, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, 0, 0, 0, 0);
}

TEST_F(WindowTest, ZoomKeysPickStepsWhenEnabled) {
    auto& w = open(1.0f, true, true);
    focus_on(w.id());
    fake(XCB_KEY_PRESS, keycode('4'));
    fake(XCB_KEY_RELEASE, keycode('4'));
    // The client takes no text here, so the digit is left to the window, where 4 picks the step
    // 1.5.
    tick_until([&] { return w.zoom() == 1.5f; });
    EXPECT_EQ(w.pixel_size(), (std::pair<std::uint32_t, std::uint32_t>{1263, 672}));
}

TEST_F(WindowTest, ClosingCancelsTheGestureAndDestroysTheWindow) {
    auto& w = open();
    // Taken now because `w` dangles once the window is closed.
    const xcb_window_t id = w.id();
    window_.reset();
    EXPECT_EQ(client_->cancels, 1);
    // Mapping an id that no longer exists gives a bad-window error, which proves from outside that
    // the server has dropped the window.
    auto* error = xcb_request_check(c_, xcb_map_window_checked(c_, id));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->error_code, XCB_WINDOW);
    std::free(error);
}

TEST_F(WindowTest, SurvivesTheHostDestroyingItsWindowFirst) {
    auto& w = open();
    // The server destroys child windows with their parent, so from here on the editor holds the id
    // of a window that is gone.
    xcb_destroy_window(c_, parent_);
    sync();
    // Gives the tick something to draw, so presenting into the missing window is tried as well.
    client_->patch = wc::IntRect{0, 0, 10, 10};
    w.tick();
    w.set_zoom(2.0f);
    w.hide();
    w.show();
    w.tick();
    window_.reset();
    // Closing still ends the gesture, and exactly once, although the window had vanished before.
    EXPECT_EQ(client_->cancels, 1);
}

TEST_F(WindowTest, OpeningFailsWithAClearMessage) {
    const EditorWindowOptions options{"PolyGorwick", FACE_W, FACE_H, 1.0f, false, true};
    struct Case {
        std::uint32_t parent;
        const char* display;
        std::string message;
    };
    const Case cases[] = {
        {0, nullptr, "host window has no usable handle"},
        {parent_, ":97531", "could not connect to the X display \":97531\""},
        {0x3fffff, nullptr, "the host's parent window does not exist"},
    };
    for (const auto& c : cases) {
        auto opened = EmbeddedWindow::open(options, c.parent, client_, c.display);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), c.message);
    }
    const std::string saved = getenv("DISPLAY");
    unsetenv("DISPLAY");
    auto opened = EmbeddedWindow::open(options, parent_, client_);
    // Put back before the assertion: if that failed first, the rest of the process would run
    // without a display name, and opening without an explicit display relies on it.
    setenv("DISPLAY", saved.c_str(), 1);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "no X display: DISPLAY is not set");
}

// Creates the atom if the server does not know the name yet. Atoms belong to the server, so the
// number found on one connection can be compared with those other clients send.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* r = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return a;
}

// Another client owning a selection on its own connection and thread, answering conversion requests.
class SelectionOwner {
public:
    // An absent text makes the owner refuse that format. With `answers` false the request gets no
    // reply at all, not even a refusal.
    struct Serves {
        std::optional<std::string> utf8;
        std::optional<std::string> string;
        bool answers{true};
    };

    SelectionOwner(const char* selection, Serves serves) : serves_(std::move(serves)) {
        c_ = xcb_connect(Xvfb::display().c_str(), nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        selection_ = atom(c_, selection);
        utf8_ = atom(c_, "UTF8_STRING");
        xcb_set_selection_owner(c_, window_, selection_, XCB_CURRENT_TIME);
        // The round trip makes sure the selection is owned before the constructor returns, so a
        // reader asking right after it finds this owner.
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        // Reading the clipboard waits on the test's thread, so the answers have to come from
        // another one. From here until the join, `c_` is used by that thread alone.
        thread_ = std::thread([this] { serve(); });
    }
    ~SelectionOwner() {
        // The thread must have ended before its connection is closed. Closing also gives up the
        // selection, so the next owner in a test starts afresh.
        stop_ = true;
        thread_.join();
        xcb_disconnect(c_);
    }

private:
    void serve() {
        // Polls with a short sleep instead of waiting for an event, because a blocking wait would
        // not notice `stop_` while no request comes in.
        while (!stop_) {
            auto* e = xcb_poll_for_event(c_);
            if (!e) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if ((e->response_type & 0x7f) == XCB_SELECTION_REQUEST && serves_.answers) {
                const auto& r = *reinterpret_cast<xcb_selection_request_event_t*>(e);
                // Mixing the members with `nullopt` makes the expression a temporary copy, and
                // binding it to a const reference keeps it alive to the end of the block.
                const auto& text = r.target == utf8_             ? serves_.utf8
                                   : r.target == XCB_ATOM_STRING ? serves_.string
                                                                 : std::nullopt;
                xcb_selection_notify_event_t n{};
                n.response_type = XCB_SELECTION_NOTIFY;
                n.requestor = r.requestor;
                n.selection = r.selection;
                n.target = r.target;
                // A property of none tells the requestor that the conversion was refused.
                n.property = text ? r.property : xcb_atom_t{XCB_ATOM_NONE};
                // The text must be stored on the requestor's window before the notice goes out,
                // since the requestor reads it as soon as it is told.
                if (text)
                    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r.requestor, r.property, r.target, 8,
                                        static_cast<std::uint32_t>(text->size()), text->data());
                xcb_send_event(c_, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT,
                               reinterpret_cast<const char*>(&n));
                // Requests sit in a local buffer until flushed; without this the requestor would
                // wait for an answer that was not sent.
                xcb_flush(c_);
            }
            std::free(e);
        }
    }

    Serves serves_;
    xcb_connection_t* c_;
    xcb_window_t window_;
    xcb_atom_t selection_;
    xcb_atom_t utf8_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(WindowTest, ClipboardReadsUtf8TextAndFallsBackToString) {
    open();
    auto& clip = *client_->clipboard;
    EXPECT_EQ(clip.text(), std::nullopt) << "nobody owns the clipboard";
    struct Case {
        SelectionOwner::Serves serves;
        std::optional<std::string> text;
    };
    // The first case offers different texts in the two formats, which shows that UTF-8 wins. In
    // the second the UTF-8 request is refused and the plain string is used. The last owner stays
    // silent, so reading must give up by itself.
    const Case cases[] = {
        {{"h\xC3\xA9llo", "hello", true}, "h\xC3\xA9llo"},
        {{std::nullopt, "plain", true}, "plain"},
        {{"", std::nullopt, true}, std::nullopt},
        {{"late", "late", false}, std::nullopt},
    };
    for (const auto& c : cases) {
        SelectionOwner owner("CLIPBOARD", c.serves);
        EXPECT_EQ(clip.text(), c.text);
    }
    // Events that arrived while the clipboard waited are still delivered.
    fake(XCB_MOTION_NOTIFY, 0, 5, 5);
    sync();
    {
        SelectionOwner owner("CLIPBOARD", {"x", "x", true});
        EXPECT_EQ(clip.text(), "x");
    }
    tick_until([&] { return !client_->all<wc::raw::Move>().empty(); });
}

TEST_F(WindowTest, FilesDroppedThroughXdndArriveAsADrop) {
    auto& w = open(2.0f);
    const xcb_atom_t enter = atom(c_, "XdndEnter"), position = atom(c_, "XdndPosition"),
                     drop = atom(c_, "XdndDrop"), status = atom(c_, "XdndStatus"),
                     finished = atom(c_, "XdndFinished"), uri_list = atom(c_, "text/uri-list"),
                     copy = atom(c_, "XdndActionCopy"), selection = atom(c_, "XdndSelection");
    const xcb_window_t source = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, source, screen_->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
    xcb_set_selection_owner(c_, source, selection, XCB_CURRENT_TIME);
    // Sends a drag message as the source would, with the source's window id in the first data
    // word, where the editor finds whom to answer.
    auto send = [&](xcb_atom_t type, std::uint32_t d1, std::uint32_t d2, std::uint32_t d3, std::uint32_t d4) {
        xcb_client_message_event_t m{};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = w.id();
        m.type = type;
        m.data.data32[0] = source;
        m.data.data32[1] = d1;
        m.data.data32[2] = d2;
        m.data.data32[3] = d3;
        m.data.data32[4] = d4;
        xcb_send_event(c_, 0, w.id(), XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
        xcb_flush(c_);
    };
    std::vector<xcb_client_message_event_t> replies;
    // Plays both sides on one thread: the window handles what it has, then the source collects
    // replies and serves the file list. This works because the window picks the list up in a later
    // tick and does not wait for it.
    auto pump = [&] {
        w.tick();
        while (auto* e = xcb_poll_for_event(c_)) {
            const auto type = e->response_type & 0x7f;
            if (type == XCB_CLIENT_MESSAGE)
                replies.push_back(*reinterpret_cast<xcb_client_message_event_t*>(e));
            if (type == XCB_SELECTION_REQUEST) {
                const auto& r = *reinterpret_cast<xcb_selection_request_event_t*>(e);
                // The list has one address per line, each ended by CR and LF, with special
                // characters escaped: `%20` has to come out as a space in the path.
                const std::string list = "file:///tmp/My%20Pad.preset\r\nfile:///tmp/b\r\n";
                xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r.requestor, r.property, uri_list, 8,
                                    static_cast<std::uint32_t>(list.size()), list.data());
                xcb_selection_notify_event_t n{};
                n.response_type = XCB_SELECTION_NOTIFY;
                n.requestor = r.requestor;
                n.selection = r.selection;
                n.target = r.target;
                n.property = r.property;
                xcb_send_event(c_, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT,
                               reinterpret_cast<const char*>(&n));
                xcb_flush(c_);
            }
            std::free(e);
        }
    };

    // The top byte holds the protocol version, 5. The lowest bit is clear, which says that the
    // offered types are in the message itself.
    send(enter, 5u << 24, uri_list, 0, 0);
    // The position is in root pixels, x in the upper 16 bits and y in the lower, so this is 100,
    // 60.
    send(position, 0, (100u << 16) | 60u, XCB_CURRENT_TIME, copy);
    tick_until([&] {
        pump();
        return !replies.empty();
    });
    ASSERT_EQ(replies.back().type, status);
    EXPECT_EQ(replies.back().data.data32[1] & 1, 1u) << "files are accepted";
    EXPECT_EQ(replies.back().data.data32[4], copy);

    send(drop, 0, XCB_CURRENT_TIME, 0, 0);
    tick_until([&] {
        pump();
        return !client_->all<wc::raw::DropFiles>().empty();
    });
    // At zoom 2 the pointer's 100, 60 becomes 50, 30. The drop message carries no position, so the
    // one sent before it must have been remembered.
    EXPECT_EQ(client_->all<wc::raw::DropFiles>(),
              (std::vector<wc::raw::DropFiles>{{{"/tmp/My Pad.preset", "/tmp/b"}, 50.0f, 30.0f}}));
    // The source may let go of its data only once it is told the drop is finished, so that reply
    // must follow and report success.
    tick_until([&] {
        pump();
        return replies.back().type == finished;
    });
    EXPECT_EQ(replies.back().data.data32[1], 1u);

    // Anything but files is refused.
    replies.clear();
    send(enter, 5u << 24, atom(c_, "text/plain"), 0, 0);
    send(position, 0, (100u << 16) | 60u, XCB_CURRENT_TIME, copy);
    tick_until([&] {
        pump();
        return !replies.empty();
    });
    // The window still answers the position message, but with the accept bit clear.
    EXPECT_EQ(replies.back().data.data32[1] & 1, 0u);
}

TEST_F(WindowTest, EveryCursorKindHasACursorAndUnknownKindsShowTheArrow) {
    auto& w = open();
    auto conn = x11::Connection::open(Xvfb::display().c_str());
    ASSERT_TRUE(conn);
    cursor::Cursors cursors(conn.value(), w.id());
    // Goes through the values 0 to 7, each of which must give a real cursor.
    for (std::uint8_t k = 0; k < 8; ++k)
        EXPECT_NE(cursors.cursor_for(static_cast<wc::CursorKind>(k)), xcb_cursor_t{XCB_CURSOR_NONE})
            << int(k);
    EXPECT_EQ(cursors.cursor_for(static_cast<wc::CursorKind>(200)),
              cursors.cursor_for(wc::CursorKind::Arrow));
    // Without this, a text cursor that merely fell back to the arrow would pass the checks above.
    EXPECT_NE(cursors.cursor_for(wc::CursorKind::IBeam), cursors.cursor_for(wc::CursorKind::Arrow));
}

} // namespace
} // namespace warpline_host_native
