#pragma once

#include "warpline_bridge/note.h"

#include <clap/events.h>
#include <optional>

namespace warpline_clap::notes {

// A host note or MIDI event as the engine's note message; nothing for any other event, and for the
// channel and key wildcards, which an engine that tracks notes by channel and key cannot act on.
std::optional<warpline_bridge::NoteEvent> note_event(const clap_event_header* event) noexcept;

} // namespace warpline_clap::notes
