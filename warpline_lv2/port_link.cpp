#include "warpline_lv2/port_link.h"

namespace warpline_lv2 {

using warpline_bridge::EventTag;

void PortLink::send(const warpline_bridge::EngineEvent& event) noexcept {
    inner_.send(event);
    if (!writer_) return;
    // A host callback that throws must not unwind into the editor, which sends from noexcept paths.
    try {
        switch (event.tag) {
        case EventTag::Set:
            writer_->write(event.index, event.value);
            break;
        case EventTag::BeginGesture:
            writer_->touch(event.index, true);
            break;
        case EventTag::EndGesture:
            writer_->touch(event.index, false);
            break;
        case EventTag::ShowPage:
        case EventTag::PresetLoaded:
            writer_->changed_beyond_ports();
            break;
        }
    } catch (...) {
    }
}

} // namespace warpline_lv2
