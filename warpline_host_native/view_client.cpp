#include "warpline_host_native/view_client.h"

namespace warpline_host_native {

namespace wc = warpline_core;

EditorViewClient::EditorViewClient(warpline::EditorState& state, const wc::RasterSet& faceplate,
                                   std::function<bool()> busy)
    : busy_(std::move(busy)), view_(state, faceplate) {}

std::vector<wc::IntRect> EditorViewClient::render(wc::PixelSpan frame) {
    if (busy()) return {};
    return view_.render(frame);
}

bool EditorViewClient::has_damage() {
    return !view_.compositor().damaged().empty();
}

void EditorViewClient::tick(double now_ms) {
    if (!busy()) view_.tick(now_ms);
}

void EditorViewClient::handle(const wc::RawKind& input, double) {
    if (!busy()) view_.handle(input);
}

// A panel that takes a plain letter is editing text.
bool EditorViewClient::wants_keyboard() const {
    return view_.takes_text(wc::raw::KeyInput{wc::Key{'a'}, {}, true});
}

void EditorViewClient::cancel() {
    if (!busy()) view_.cancel();
}

} // namespace warpline_host_native
