#include "warpline_clap/notes.h"

#include <algorithm>

namespace warpline_clap::notes {

using warpline_bridge::NoteEvent;
using warpline_bridge::NoteOff;
using warpline_bridge::NoteOn;

namespace {

constexpr std::int16_t WILDCARD = -1;

struct Address {
    std::uint8_t channel, key;
    bool all_keys;
};

std::optional<Address> address(const clap_event_note& e, bool wildcards) noexcept {
    if (e.port_index > 0) return std::nullopt;
    const bool any_channel = wildcards && e.channel == WILDCARD;
    const bool any_key = wildcards && e.key == WILDCARD;
    if (!any_channel && (e.channel < 0 || e.channel > 15)) return std::nullopt;
    if (!any_key && (e.key < 0 || e.key > 127)) return std::nullopt;
    return Address{static_cast<std::uint8_t>(any_channel ? 0 : e.channel),
                   static_cast<std::uint8_t>(any_key ? 0 : e.key), any_key};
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
        const bool on = event->type == CLAP_EVENT_NOTE_ON;
        const auto at = address(e, !on);
        if (!at) return std::nullopt;
        if (on) return NoteOn{at->channel, at->key, velocity(e.velocity)};
        if (at->all_keys)
            return warpline_bridge::Midi{static_cast<std::uint8_t>(0xB0 | at->channel), ALL_NOTES_OFF, 0};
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
