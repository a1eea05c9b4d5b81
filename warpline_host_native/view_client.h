#pragma once

#include "warpline/editor_view.h"
#include "warpline_host_native/window.h"

#include <functional>

namespace warpline_host_native {

// Shows the editor view in the window. The editor state outlives the window and may be shared: `hold`
// runs a piece of work while holding the state and answers false, without running it, when someone else
// holds it right now, so the window skips the work instead of waiting.
class EditorViewClient final : public WindowClient {
public:
    using Hold = std::function<bool(const std::function<void()>& work)>;

    EditorViewClient(warpline::EditorState& state, const warpline_core::RasterSet& faceplate, Hold hold = {});
    // The window's services leave the editor state with the window.
    ~EditorViewClient() override;
    EditorViewClient(const EditorViewClient&) = delete;
    EditorViewClient& operator=(const EditorViewClient&) = delete;

    // The window is open as X window `window`: the editor gets its text prompt and its file dialogs.
    void attach_window(std::uint32_t window);

    void set_scale(float scale) override { view_.set_scale(scale); }
    std::pair<std::uint32_t, std::uint32_t> frame_size() const override { return view_.frame_size(); }
    std::vector<warpline_core::IntRect> render(warpline_core::PixelSpan frame) override;
    bool has_damage() override { return !view_.compositor().damaged().empty(); }
    void tick(double now_ms) override;
    void handle(const warpline_core::RawKind& input, double now_ms) override;
    warpline_core::CursorKind cursor() const override { return view_.cursor(); }
    bool takes_text(const warpline_core::raw::KeyInput& key) const override { return view_.takes_text(key); }
    bool key(const warpline_core::raw::KeyInput& key, double now_ms) override;
    bool panel_open() const override { return view_.panel_count() > 0; }
    bool wants_keyboard() const override;
    void cancel() override;
    // The window hands over its clipboard on opening, and takes it back (null) on closing.
    void set_clipboard(std::shared_ptr<clipboard::Clipboard> clipboard) override;

    warpline::EditorView& view() noexcept { return view_; }

private:
    bool held(const std::function<void()>& work) { return hold_ ? hold_(work) : (work(), true); }

    void detach();

    Hold hold_;
    warpline::EditorState& state_;
    // What this window installed, so that closing it leaves a newer window's services alone.
    const void* clipboard_{nullptr};
    const void* prompt_{nullptr};
    const void* io_{nullptr};
    warpline::EditorView view_;
};

} // namespace warpline_host_native
