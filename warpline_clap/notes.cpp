#include "warpline_clap/notes.h"

#include <algorithm>

namespace warpline_clap::notes {

using warpline_bridge::NoteEvent;
using warpline_bridge::NoteOff;
using warpline_bridge::NoteOn;

namespace {

struct Address {
    std::uint8_t channel, key;
};

std::optional<Address> address(const clap_event_note& e) noexcept {
    if (e.port_index > 0 || e.channel < 0 || e.channel > 15 || e.key < 0 || e.key > 127) return std::nullopt;
    return Address{static_cast<std::uint8_t>(e.channel), static_cast<std::uint8_t>(e.key)};
}

float velocity(double v) noexcept {
    // NaN compares false both ways and ends up as 0.
    return static_cast<float>(v >= 1.0 ? 1.0 : (v > 0.0 ? v : 0.0));
}

} // namespace

std::optional<NoteEvent> note_event(const clap_event_header* event) noexcept {
    if (!event || event->space_id != CLAP_CORE_EVENT_SPACE_ID) return std::nullopt;
    switch (event->type) {
    case CLAP_EVENT_NOTE_ON:
    case CLAP_EVENT_NOTE_OFF:
    case CLAP_EVENT_NOTE_CHOKE: {
        if (event->size < sizeof(clap_event_note)) return std::nullopt;
        const auto& e = *reinterpret_cast<const clap_event_note*>(event);
        const auto at = address(e);
        if (!at) return std::nullopt;
        if (event->type == CLAP_EVENT_NOTE_ON) return NoteOn{at->channel, at->key, velocity(e.velocity)};
        if (event->type == CLAP_EVENT_NOTE_OFF) return NoteOff{at->channel, at->key, velocity(e.velocity)};
        return NoteOff{at->channel, at->key, 0.0f};
    }
    case CLAP_EVENT_MIDI: {
        if (event->size < sizeof(clap_event_midi)) return std::nullopt;
        const auto& e = *reinterpret_cast<const clap_event_midi*>(event);
        if (e.port_index != 0) return std::nullopt;
        return NoteEvent::from_midi(e.data[0], e.data[1], e.data[2]);
    }
    default:
        return std::nullopt;
    }
}

} // namespace warpline_clap::notes
