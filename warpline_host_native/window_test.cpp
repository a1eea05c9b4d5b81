#include "warpline_host_native/test_xvfb.h"
#include "warpline_host_native/window.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <xcb/xtest.h>

namespace warpline_host_native {
namespace {

namespace wc = warpline_core;
using testing::eventually;
using testing::Xvfb;

constexpr float FACE_W = 842;
constexpr float FACE_H = 448;

// Paints a position-dependent pattern with some translucent pixels, then solid rectangles on request.
class PatternClient final : public WindowClient {
public:
    void set_scale(float scale) override {
        w_ = static_cast<std::uint32_t>(std::lround(FACE_W * scale));
        h_ = static_cast<std::uint32_t>(std::lround(FACE_H * scale));
        painted_ = false;
        ++scales;
    }
    std::pair<std::uint32_t, std::uint32_t> frame_size() const override { return {w_, h_}; }
    std::vector<wc::IntRect> render(wc::PixelSpan frame) override {
        std::vector<wc::IntRect> drawn;
        if (!painted_) {
            for (int y = 0; y < frame.height; ++y)
                for (int x = 0; x < frame.width; ++x) {
                    std::uint8_t* p = frame.at(x, y);
                    p[0] = static_cast<std::uint8_t>(x);
                    p[1] = static_cast<std::uint8_t>(y);
                    p[2] = static_cast<std::uint8_t>((x + y) * 3);
                    p[3] = x % 7 == 0 ? 100 : 255;
                }
            painted_ = true;
            drawn.push_back({0, 0, frame.width, frame.height});
        }
        if (patch) {
            for (int y = patch->y; y < patch->bottom(); ++y)
                for (int x = patch->x; x < patch->right(); ++x) {
                    std::uint8_t* p = frame.at(x, y);
                    p[0] = 10, p[1] = 200, p[2] = 30, p[3] = 0;
                }
            drawn.push_back(*patch);
            patch.reset();
        }
        last.assign(frame.data, frame.data + std::size_t(frame.stride) * std::size_t(frame.height));
        return drawn;
    }
    bool has_damage() const override { return !painted_ || patch.has_value(); }
    void tick(double) override { ++ticks; }
    void handle(const wc::RawKind& input, double) override { inputs.push_back(input); }
    wc::CursorKind cursor() const override { return cursor_kind; }
    bool takes_text(const wc::raw::KeyInput&) const override { return text; }
    void cancel() override { ++cancels; }
    void set_clipboard(std::shared_ptr<clipboard::Clipboard> c) override { clipboard = std::move(c); }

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
    void SetUp() override {
        if (Xvfb::display().empty()) GTEST_SKIP() << "Xvfb is not available";
        c_ = xcb_connect(Xvfb::display().c_str(), nullptr);
        ASSERT_FALSE(xcb_connection_has_error(c_));
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        parent_ = xcb_generate_id(c_);
        const std::uint32_t values[] = {screen_->black_pixel, 1, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, parent_, screen_->root, 0, 0, 1800, 1000, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(c_, parent_);
        sync();
    }
    void TearDown() override {
        window_.reset();
        if (c_) xcb_disconnect(c_);
    }

    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    EmbeddedWindow& open(float zoom = 1.0f, bool hosted = true, bool zoom_keys = false) {
        EditorWindowOptions options{"PolyGorwick", FACE_W, FACE_H, zoom, zoom_keys, hosted};
        auto opened = EmbeddedWindow::open(options, parent_, client_);
        EXPECT_TRUE(opened) << (opened ? "" : opened.error());
        window_ = std::move(opened).value();
        return *window_;
    }

    // The window's pixels, B, G, R per pixel.
    std::vector<std::uint8_t> read_back(xcb_window_t w, std::uint32_t width, std::uint32_t height) {
        std::vector<std::uint8_t> out;
        auto cookie = xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, static_cast<std::uint16_t>(width),
                                    static_cast<std::uint16_t>(height), ~0u);
        auto* reply = xcb_get_image_reply(c_, cookie, nullptr);
        if (!reply) return out;
        const std::uint8_t* data = xcb_get_image_data(reply);
        for (std::size_t i = 0; i < std::size_t(width) * height; ++i)
            out.insert(out.end(), data + i * 4, data + i * 4 + 3);
        std::free(reply);
        return out;
    }

    // What the window should show: the frame's colour bytes.
    static std::vector<std::uint8_t> colours(const std::vector<std::uint8_t>& frame) {
        std::vector<std::uint8_t> out;
        for (std::size_t i = 0; i + 3 < frame.size(); i += 4) out.insert(out.end(), &frame[i], &frame[i] + 3);
        return out;
    }

    void tick_until(const std::function<bool()>& done) {
        EXPECT_TRUE(eventually([&] { window_->tick(); }, done));
    }

    xcb_keycode_t keycode(xcb_keysym_t sym) {
        const xcb_setup_t* setup = xcb_get_setup(c_);
        auto cookie = xcb_get_keyboard_mapping(
            c_, setup->min_keycode, static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1));
        auto* reply = xcb_get_keyboard_mapping_reply(c_, cookie, nullptr);
        xcb_keycode_t found = 0;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
        const int per = reply->keysyms_per_keycode;
        for (int k = 0; k <= setup->max_keycode - setup->min_keycode && !found; ++k)
            if (syms[k * per] == sym) found = static_cast<xcb_keycode_t>(setup->min_keycode + k);
        std::free(reply);
        return found;
    }

    void fake(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0) {
        xcb_test_fake_input(c_, type, detail, XCB_CURRENT_TIME,
                            type == XCB_MOTION_NOTIFY ? screen_->root : XCB_NONE, x, y, 0);
        xcb_flush(c_);
    }

    xcb_connection_t* c_{nullptr};
    xcb_screen_t* screen_{nullptr};
    xcb_window_t parent_{0};
    std::shared_ptr<PatternClient> client_ = std::make_shared<PatternClient>();
    std::unique_ptr<EmbeddedWindow> window_;
};

TEST_F(WindowTest, OpensAsAMappedChildShowingTheFrameOpaque) {
    auto& w = open();
    auto tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, parent_), nullptr);
    ASSERT_TRUE(tree);
    const auto* children = xcb_query_tree_children(tree);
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

    EXPECT_EQ(w.redraw(), RedrawState::Clean);
    EXPECT_EQ(read_back(w.id(), 842, 448), colours(client_->last));
    EXPECT_TRUE(client_->clipboard);
}

TEST_F(WindowTest, DamagedRectanglesGiveTheSamePictureAsAFullUpload) {
    auto& w = open();
    client_->patch = wc::IntRect{100, 40, 37, 91};
    w.tick();
    EXPECT_EQ(read_back(w.id(), 842, 448), colours(client_->last));
    // Off the frame's edges: only the part inside is drawn and sent.
    client_->patch = wc::IntRect{820, 430, 22, 18};
    w.tick();
    EXPECT_EQ(read_back(w.id(), 842, 448), colours(client_->last));
}

TEST_F(WindowTest, ZoomStepsResizeTheWindowAndTheFrame) {
    auto& w = open(1.5f);
    EXPECT_EQ(w.pixel_size(), (std::pair<std::uint32_t, std::uint32_t>{1263, 672}));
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
    EXPECT_EQ(read_back(w.id(), 1684, 896), colours(client_->last));
}

TEST_F(WindowTest, PointerInputArrivesInFaceplateUnits) {
    auto& w = open(1.5f);
    fake(XCB_MOTION_NOTIFY, 0, 30, 15);
    tick_until([&] { return !client_->all<wc::raw::Move>().empty(); });
    EXPECT_EQ(client_->all<wc::raw::Move>().back(), (wc::raw::Move{{}, 20.0f, 10.0f}));

    fake(XCB_BUTTON_PRESS, 1);
    fake(XCB_BUTTON_RELEASE, 1);
    fake(XCB_BUTTON_PRESS, 3);
    fake(XCB_BUTTON_RELEASE, 3);
    fake(XCB_BUTTON_PRESS, 4);
    fake(XCB_BUTTON_RELEASE, 4);
    fake(XCB_BUTTON_PRESS, 9);
    fake(XCB_BUTTON_RELEASE, 9);
    tick_until([&] { return client_->all<wc::raw::Release>().size() == 3; });
    const auto presses = client_->all<wc::raw::Press>();
    ASSERT_EQ(presses.size(), 3u);
    EXPECT_EQ(presses[0], (wc::raw::Press{{}, 20.0f, 10.0f, wc::MouseButton::Left, 0}));
    EXPECT_EQ(presses[1], (wc::raw::Press{{}, 20.0f, 10.0f, wc::MouseButton::Right, 2}));
    EXPECT_EQ(presses[2], (wc::raw::Press{{}, 20.0f, 10.0f, wc::MouseButton::Other, 4}));
    EXPECT_EQ(client_->all<wc::raw::Wheel>(), (std::vector<wc::raw::Wheel>{{{}, 20.0f, 10.0f, 0.0f, 1.0f}}));
    (void)w;
}

TEST_F(WindowTest, KeysGoToTheEditorOnlyWhileItTakesText) {
    auto& w = open(1.0f, true);
    xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, w.id(), XCB_CURRENT_TIME);
    sync();
    const auto a = keycode('a');
    const auto shift = keycode(0xffe1);
    ASSERT_NE(a, 0);
    ASSERT_NE(shift, 0);

    fake(XCB_KEY_PRESS, a);
    fake(XCB_KEY_RELEASE, a);
    for (int i = 0; i < 20; ++i) w.tick();
    EXPECT_TRUE(client_->all<wc::raw::KeyInput>().empty());

    client_->text = true;
    fake(XCB_KEY_PRESS, shift);
    fake(XCB_KEY_PRESS, a);
    fake(XCB_KEY_RELEASE, a);
    fake(XCB_KEY_RELEASE, shift);
    tick_until([&] { return client_->all<wc::raw::KeyInput>().size() == 2; });
    wc::Modifiers shifted;
    shifted.shift = true;
    EXPECT_EQ(
        client_->all<wc::raw::KeyInput>(),
        (std::vector<wc::raw::KeyInput>{{wc::Key{'A'}, shifted, true}, {wc::Key{'A'}, shifted, false}}));
}

TEST_F(WindowTest, ZoomKeysPickStepsWhenEnabled) {
    auto& w = open(1.0f, true, true);
    xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, w.id(), XCB_CURRENT_TIME);
    sync();
    fake(XCB_KEY_PRESS, keycode('4'));
    fake(XCB_KEY_RELEASE, keycode('4'));
    tick_until([&] { return w.zoom() == 1.5f; });
    EXPECT_EQ(w.pixel_size(), (std::pair<std::uint32_t, std::uint32_t>{1263, 672}));
}

TEST_F(WindowTest, ClosingCancelsTheGestureAndDestroysTheWindow) {
    auto& w = open();
    const xcb_window_t id = w.id();
    window_.reset();
    EXPECT_EQ(client_->cancels, 1);
    auto* error = xcb_request_check(c_, xcb_map_window_checked(c_, id));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->error_code, XCB_WINDOW);
    std::free(error);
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
    setenv("DISPLAY", saved.c_str(), 1);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "no X display: DISPLAY is not set");
}

} // namespace
} // namespace warpline_host_native
