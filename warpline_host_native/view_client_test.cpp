/*
 * Runs the view client inside real embedded windows on a virtual X server. One test reads the
 * shown pixels back and compares them with a second view drawing the same state; the other follows
 * the clipboard and file dialogs through the opening and closing of two overlapping windows. Both
 * skip when no virtual display is available.
 */
#include "warpline/panels_test.h"
#include "warpline_host_native/test_xvfb.h"
#include "warpline_host_native/view_client.h"

#include <gtest/gtest.h>

namespace warpline_host_native {
namespace {

namespace wc = warpline_core;
using testing::HostWindow;
using testing::Xvfb;

const wc::RasterSet FACE{false, {}, {842, 448}};

// A panel with a diagonal edge, so the picture has anti-aliased pixels to compare.
class Swatch final : public warpline::Panel {
public:
    wc::Rect rect() const override { return {100, 80, 300, 200}; }
    void draw(wc::Canvas& canvas, const wc::Transform& t) override {
        wc::Path p;
        p.move_to(100, 80);
        p.line_to(400, 80);
        p.line_to(130, 280);
        p.close();
        canvas.fill(p, wc::Colour::rgb8(220, 120, 40), t);
    }
    wc::CursorKind cursor(float, float) const override { return wc::CursorKind::PointingHand; }
    warpline::Reply input(const wc::RawKind&, warpline::EditorState&) override {
        return warpline::Reply::nothing();
    }
};

TEST(EditorViewClient, TheWindowShowsWhatTheViewRenders) {
    if (Xvfb::display().empty()) GTEST_SKIP() << "Xvfb is not available";
    const HostWindow host(1800, 1000);
    ASSERT_TRUE(host.ok());

    warpline::testing::Editor editor;
    // Stands in for another holder of the state: while it is true, the hold below refuses the work
    // and answers false.
    bool busy = false;
    auto client =
        std::make_shared<EditorViewClient>(editor.state, FACE, [&](const std::function<void()>& work) {
            if (busy) return false;
            work();
            return true;
        });
    // The zoom of 1.25 makes edges fall between pixels, so a scaling difference between the two
    // pictures would show.
    auto opened = EmbeddedWindow::open({"PolyGorwick", 842, 448, 1.25f, false, true}, host.id(), client);
    ASSERT_TRUE(opened) << opened.error();
    auto& w = *opened.value();
    EXPECT_EQ(w.pixel_size(), client->frame_size());
    // Opened after the window has drawn its first frame, so the tick must notice the damage and
    // upload it.
    client->view().open_panel(std::make_unique<Swatch>());
    w.tick();

    // The same state drawn by a second view at the same scale.
    warpline::EditorView reference(editor.state, FACE);
    // Scale and panel must match the client's, or the frames would differ in size or content.
    reference.set_scale(1.25f);
    reference.open_panel(std::make_unique<Swatch>());
    const auto [fw, fh] = reference.frame_size();
    wc::Image expected(fw, fh);
    (void)reference.render(expected.span());

    // Asks the server for the window's content, so the comparison covers the upload as well as the
    // drawing.
    auto* image = xcb_get_image_reply(host.connection(),
                                      xcb_get_image(host.connection(), XCB_IMAGE_FORMAT_Z_PIXMAP, w.id(), 0,
                                                    0, std::uint16_t(fw), std::uint16_t(fh), ~0u),
                                      nullptr);
    ASSERT_TRUE(image);
    const std::uint8_t* shown = xcb_get_image_data(image);
    std::size_t differing = 0;
    // Compares the three colour bytes of each four-byte pixel and leaves out the fourth, which
    // carries no visible colour.
    for (std::size_t i = 0; i < std::size_t(fw) * fh; ++i)
        for (int k = 0; k < 3; ++k) differing += shown[i * 4 + k] != expected.bytes[i * 4 + k];
    EXPECT_EQ(differing, 0u);
    // Point (200, 120) of the editor becomes pixel (250, 150) at 1.25. At that height the triangle
    // spans about x = 106 to 346, so the point is well inside.
    const std::uint8_t* inside =
        &expected.bytes[(std::size_t(120 * 1.25f) * fw + std::size_t(200 * 1.25f)) * 4];
    // Red is the third byte of a pixel. Without this check, two equally blank pictures would also
    // pass.
    EXPECT_EQ(inside[2], 220) << "the panel is in the picture";
    std::free(image);

    // While the shell holds the state, nothing reaches the view.
    busy = true;
    EXPECT_TRUE(client->render(expected.span()).empty());
    // Released before closing, so that the client's clean-up can reach the state.
    busy = false;
    opened.value().reset();
}

// The window lends the editor state its clipboard and file dialogs while it is open; a window that replaces
// another keeps its own when the old one closes.
TEST(EditorViewClient, TheOpenWindowLendsTheStateItsServices) {
    if (Xvfb::display().empty()) GTEST_SKIP() << "Xvfb is not available";
    const HostWindow host(1200, 700);
    ASSERT_TRUE(host.ok());

    warpline::testing::Editor editor;
    auto& state = editor.state;
    const auto open = [&] {
        // Without a hold the work runs directly. The window shares ownership of the client, which
        // therefore outlives this lambda.
        auto client = std::make_shared<EditorViewClient>(state, FACE);
        auto opened = EmbeddedWindow::open({"PolyGorwick", 842, 448, 1.0f, false, true}, host.id(), client);
        EXPECT_TRUE(opened) << opened.error();
        client->attach_window(opened.value()->id());
        return std::move(opened).value();
    };

    auto first = open();
    ASSERT_TRUE(state.clipboard());
    ASSERT_TRUE(state.preset_io());
    EXPECT_FALSE(state.text_prompt()) << "X11 has no text sheet: fields edit inline";
    // Kept for comparison and not dereferenced. The second window builds its service while the
    // state still owns this one, so the two addresses cannot coincide.
    const auto* first_io = state.preset_io().get();

    auto second = open();
    ASSERT_NE(state.preset_io().get(), first_io);
    const auto* second_io = state.preset_io().get();
    // The first client finds the second's services in the state, sees that they are not its own
    // and leaves them there.
    first.reset();
    EXPECT_TRUE(state.clipboard());
    EXPECT_EQ(state.preset_io().get(), second_io);

    // This client's services are the ones installed, so closing it empties the state.
    second.reset();
    EXPECT_FALSE(state.clipboard());
    EXPECT_FALSE(state.preset_io());
}

} // namespace
} // namespace warpline_host_native
