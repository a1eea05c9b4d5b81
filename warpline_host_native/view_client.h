#pragma once

#include "warpline/editor_view.h"
#include "warpline_host_native/window.h"

#include <functional>

namespace warpline_host_native {

// Shows the editor view in the window. The editor state outlives the window; `busy` says when someone
// else holds the state right now, and the window then skips the work instead of waiting.
class EditorViewClient final : public WindowClient {
public:
    EditorViewClient(warpline::EditorState& state, const warpline_core::RasterSet& faceplate,
                     std::function<bool()> busy = {});

    void set_scale(float scale) override { view_.set_scale(scale); }
    std::pair<std::uint32_t, std::uint32_t> frame_size() const override { return view_.frame_size(); }
    std::vector<warpline_core::IntRect> render(warpline_core::PixelSpan frame) override;
    bool has_damage() override;
    void tick(double now_ms) override;
    void handle(const warpline_core::RawKind& input, double now_ms) override;
    warpline_core::CursorKind cursor() const override { return view_.cursor(); }
    bool takes_text(const warpline_core::raw::KeyInput& key) const override { return view_.takes_text(key); }
    bool panel_open() const override { return view_.panel_count() > 0; }
    bool wants_keyboard() const override;
    void cancel() override;

    warpline::EditorView& view() noexcept { return view_; }

private:
    bool busy() const { return busy_ && busy_(); }

    std::function<bool()> busy_;
    warpline::EditorView view_;
};

} // namespace warpline_host_native
