// Milliseconds per presented frame of the editor window on a private X server: a whole frame after a
// resize, the usual case of one control's rectangle, and the idle timer tick.
#include "warpline_host_native/test_xvfb.h"
#include "warpline_host_native/window.h"

#include <benchmark/benchmark.h>
#include <cmath>

namespace {

namespace wc = warpline_core;
namespace hn = warpline_host_native;

// A minimal window client whose only changing content is one rectangle that the benchmark sets by
// hand. Frame size follows the last scale it was given, and `render` reports the pending rectangle
// once and then nothing until a new one is set.
class Face final : public hn::WindowClient {
public:
    void set_scale(float s) override {
        w_ = static_cast<std::uint32_t>(std::lround(842 * s));
        h_ = static_cast<std::uint32_t>(std::lround(448 * s));
    }
    std::pair<std::uint32_t, std::uint32_t> frame_size() const override { return {w_, h_}; }
    std::vector<wc::IntRect> render(wc::PixelSpan frame) override {
        if (!patch) return {};
        std::uint8_t* p = frame.at(patch->x, patch->y);
        ++p[0];
        // `exchange` empties `patch` as it hands the rectangle over, so `has_damage` turns false
        // again and the same rectangle is not reported twice.
        return {*std::exchange(patch, std::nullopt)};
    }
    bool has_damage() override { return patch.has_value(); }
    void tick(double) override {}
    void handle(const wc::RawKind&, double) override {}
    std::optional<wc::IntRect> patch;

private:
    // One by one until `set_scale` runs, so `frame_size` does not answer zero before then; a scale
    // of 2 gives 1684 by 896.
    std::uint32_t w_{1};
    std::uint32_t h_{1};
};

// Holds the X connection, a parent window standing in for the host's, and the editor window opened
// inside it. Construction does not throw on a missing display or a failed open: `window` stays
// null, so each benchmark checks it first.
struct Rig {
    xcb_connection_t* c{nullptr};
    std::shared_ptr<Face> face = std::make_shared<Face>();
    std::unique_ptr<hn::EmbeddedWindow> window;

    explicit Rig(float zoom) {
        const auto& display = hn::testing::Xvfb::display();
        if (display.empty()) return;
        c = xcb_connect(display.c_str(), nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t parent = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, parent, screen->root, 0, 0, 1800, 1000, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(c, parent);
        // xcb buffers requests, so this sends the parent's creation and mapping to the server
        // before its id is passed on.
        xcb_flush(c);
        auto opened = hn::EmbeddedWindow::open({"PolyGorwick", 842, 448, zoom, false, true}, parent, face);
        if (opened) window = std::move(opened).value();
    }
    ~Rig() {
        // The editor window has to go first: disconnecting makes the server destroy the parent and
        // its children, and members are otherwise destroyed only after this body.
        window.reset();
        if (c) xcb_disconnect(c);
    }
};

// The server handles one connection's requests in order, so this reply arrives only after it has
// processed what was sent earlier on `c`. Work sent on other connections is not covered. The reply
// is allocated by xcb and freed here.
void wait_idle(xcb_connection_t* c) {
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

void BM_FullFrame(benchmark::State& state) {
    const float zoom = static_cast<float>(state.range(0)) / 100.0f;
    Rig rig(zoom);
    if (!rig.window) return state.SkipWithError("no X server");
    auto conn = hn::x11::Connection::open(hn::testing::Xvfb::display().c_str());
    if (!conn) return state.SkipWithError("no X server");
    auto presenter = hn::Presenter::create(conn.value(), rig.window->id());
    if (!presenter) return state.SkipWithError("no presenter");
    const auto [w, h] = rig.window->pixel_size();
    // Four bytes per pixel, matching the stride of `w * 4` below; widening `w` first keeps the
    // product out of 32-bit arithmetic.
    std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4, 0x80);
    const wc::PixelSpan frame{pixels.data(), int(w), int(h), int(w) * 4};
    for (auto _ : state) {
        (void)presenter.value().present(frame, {}, hn::RedrawState::Full);
        wait_idle(conn.value()->raw());
    }
    state.SetLabel("ms/frame");
}
// The server draws in another process, so wall time is used: CPU time of this process would leave
// out the wait for it.
BENCHMARK(BM_FullFrame)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ControlRectangle(benchmark::State& state) {
    Rig rig(static_cast<float>(state.range(0)) / 100.0f);
    if (!rig.window) return state.SkipWithError("no X server");
    for (auto _ : state) {
        // Set anew for every iteration because `render` consumes it. The rectangle ends at 260,
        // 160, inside the frame at both zooms.
        rig.face->patch = wc::IntRect{200, 100, 60, 60};
        rig.window->tick();
        wait_idle(rig.c);
    }
    state.SetLabel("ms/frame");
}
BENCHMARK(BM_ControlRectangle)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// A host timer tick with no events and nothing damaged: the common case, which must return at once.
void BM_IdleTick(benchmark::State& state) {
    Rig rig(1.0f);
    if (!rig.window) return state.SkipWithError("no X server");
    for (auto _ : state) rig.window->tick();
    state.SetLabel("us/tick");
}
BENCHMARK(BM_IdleTick)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
