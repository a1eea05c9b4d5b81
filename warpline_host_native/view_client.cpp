/*
 * Connects a window to an editor view whose state may be in use elsewhere. Work that touches the
 * state goes through held, which may refuse it; callers then see an empty or false result and
 * nothing has changed. The services installed by attach_window and set_clipboard are remembered by
 * address, so that detach can withdraw exactly those.
 */
#include "warpline_host_native/view_client.h"

#include "warpline_host_native/preset_io.h"
#include "warpline_host_native/prompt.h"

namespace warpline_host_native {

namespace wc = warpline_core;

EditorViewClient::EditorViewClient(warpline::EditorState& state, const wc::RasterSet& faceplate, Hold hold)
    : hold_(std::move(hold)), state_(state), view_(state, faceplate) {}

EditorViewClient::~EditorViewClient() {
    // Finds nothing left to do if the window already passed a null clipboard and that call got the
    // state, because detach clears the remembered addresses.
    detach();
}

void EditorViewClient::attach_window(std::uint32_t window) {
    held([&] {
        auto prompt = prompt::for_window(window);
        auto io = std::make_shared<NativePresetIo>(window);
        // The addresses are taken before the moves below empty the pointers.
        prompt_ = prompt.get();
        io_ = io.get();
        state_.set_text_prompt(std::move(prompt));
        state_.set_preset_io(std::move(io));
    });
}

void EditorViewClient::set_clipboard(std::shared_ptr<clipboard::Clipboard> clipboard) {
    if (!clipboard) return detach();
    held([&] {
        clipboard_ = clipboard.get();
        state_.set_clipboard(std::move(clipboard));
    });
}

// A state held elsewhere right now keeps them; they fail softly once the window is gone.
void EditorViewClient::detach() {
    held([&] {
        if (clipboard_ && state_.clipboard().get() == clipboard_) state_.set_clipboard(nullptr);
        if (prompt_ && state_.text_prompt().get() == prompt_) state_.set_text_prompt(nullptr);
        if (io_ && state_.preset_io().get() == io_) state_.set_preset_io(nullptr);
        clipboard_ = prompt_ = io_ = nullptr;
    });
}

std::vector<wc::IntRect> EditorViewClient::render(wc::PixelSpan frame) {
    std::vector<wc::IntRect> drawn;
    // If the work is refused, drawn stays empty, which reports that no pixels changed.
    held([&] { drawn = view_.render(frame); });
    return drawn;
}

void EditorViewClient::tick(double now_ms) {
    held([&] { view_.tick(now_ms); });
}

void EditorViewClient::handle(const wc::RawKind& input, double) {
    held([&] { view_.handle(input); });
}

// A state held elsewhere cannot use the key, so the host gets it.
bool EditorViewClient::key(const wc::raw::KeyInput& key, double) {
    bool used = false;
    held([&] { used = view_.key(key); });
    return used;
}

bool EditorViewClient::wants_keyboard() const {
    return view_.takes_keys();
}

void EditorViewClient::cancel() {
    held([&] { view_.cancel(); });
}

} // namespace warpline_host_native
