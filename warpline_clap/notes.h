#pragma once

#include "warpline_bridge/note.h"

#include <clap/events.h>
#include <optional>

namespace warpline_clap::notes {

// The host's controller number for "all notes off" on a channel.
inline constexpr std::uint8_t ALL_NOTES_OFF = 123;

// A host note, choke, note expression or MIDI event as the engine's note message; nothing for any other
// event. Note ids travel with note-ons and note-offs.
//
// Engines track note-offs by channel and key, so the wildcards of a note-off (a host's panic) are folded
// into messages they already know: a key wildcard becomes "all notes off" on the channel, a channel
// wildcard addresses channel 0, which serves an engine that plays every channel alike. Chokes and
// expressions name their notes with the host's wildcards kept. A note-on with a wildcard still gives
// nothing.
std::optional<warpline_bridge::NoteEvent> note_event(const clap_event_header* event) noexcept;

// The notes a per-note event addresses (note id, port, channel and key, each -1 for "any"); nothing when a
// field is out of range or names another port.
std::optional<warpline_bridge::NoteTarget> target_of(std::int32_t note_id, std::int16_t port,
                                                     std::int16_t channel, std::int16_t key) noexcept;

} // namespace warpline_clap::notes
