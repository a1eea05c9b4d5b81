#include "warpline_host_native/view_client.h"

namespace warpline_host_native {

namespace wc = warpline_core;

EditorViewClient::EditorViewClient(warpline::EditorState& state, const wc::RasterSet& faceplate, Hold hold)
    : hold_(std::move(hold)), view_(state, faceplate) {}

std::vector<wc::IntRect> EditorViewClient::render(wc::PixelSpan frame) {
    std::vector<wc::IntRect> drawn;
    held([&] { drawn = view_.render(frame); });
    return drawn;
}

void EditorViewClient::tick(double now_ms) {
    held([&] { view_.tick(now_ms); });
}

void EditorViewClient::handle(const wc::RawKind& input, double) {
    held([&] { view_.handle(input); });
}

// A panel that takes a plain letter is editing text.
bool EditorViewClient::wants_keyboard() const {
    return view_.takes_text(wc::raw::KeyInput{wc::Key{'a'}, {}, true});
}

void EditorViewClient::cancel() {
    held([&] { view_.cancel(); });
}

} // namespace warpline_host_native
