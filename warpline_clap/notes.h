#pragma once

#include "warpline_bridge/note.h"

#include <clap/events.h>
#include <optional>

namespace warpline_clap::notes {

// The host's controller number for "all notes off" on a channel.
inline constexpr std::uint8_t ALL_NOTES_OFF = 123;

// A host note or MIDI event as the engine's note message; nothing for any other event.
//
// Engines take one message per event and track notes by channel and key, so the wildcards of a note-off
// or choke (a host's panic) are folded into messages they already know: a key wildcard becomes "all notes
// off" on the channel, a channel wildcard addresses channel 0, which serves an engine that plays every
// channel alike. A note-on with a wildcard still gives nothing.
std::optional<warpline_bridge::NoteEvent> note_event(const clap_event_header* event) noexcept;

} // namespace warpline_clap::notes
