/*
 * Turns host events into engine note messages and keeps no state between calls. The entry point
 * checks the event space and the declared size before it reads an event as its larger struct.
 * Note-ons and note-offs then get concrete channel and key numbers, while chokes and expressions
 * get a target in which -1 still means any. An event that fails a check yields nullopt instead of
 * an error.
 */
#include "warpline_clap/notes.h"

#include <algorithm>
#include <cmath>

namespace warpline_clap::notes {

using warpline_bridge::Expression;
using warpline_bridge::NO_NOTE_ID;
using warpline_bridge::NoteChoke;
using warpline_bridge::NoteEvent;
using warpline_bridge::NoteExpression;
using warpline_bridge::NoteOff;
using warpline_bridge::NoteOn;
using warpline_bridge::NoteTarget;

namespace {

constexpr std::int16_t WILDCARD = -1;

struct Address {
    std::uint8_t channel, key;
    bool all_keys;
};

// A negative port is accepted as unspecified. With wildcards on, -1 folds to 0, and all_keys is
// what tells a folded key from a real key 0.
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

// All negative ids collapse into one value, so -5 and -1 give equal messages.
std::int32_t note_id(std::int32_t id) noexcept {
    return id >= 0 ? id : NO_NOTE_ID;
}

// The host's range of each expression, in its own units.
struct Range {
    float lo, hi;
};
// Indexed by the host's expression id, so the order matters: entry 0 is volume (0 to 4), entry 2
// is tuning (-120 to 120).
constexpr Range EXPRESSION_RANGES[warpline_bridge::EXPRESSION_COUNT] = {
    {0.0f, 4.0f}, {0.0f, 1.0f}, {-120.0f, 120.0f}, {0.0f, 1.0f}, {0.0f, 1.0f}, {0.0f, 1.0f}, {0.0f, 1.0f},
};

std::optional<NoteEvent> expression(const clap_event_note_expression& e) noexcept {
    // Must precede the table lookup and the cast to Expression, which both rely on an id in range.
    if (e.expression_id < 0 || e.expression_id >= warpline_bridge::EXPRESSION_COUNT) return std::nullopt;
    // std::clamp would let a NaN through, because its comparisons are false for NaN.
    if (!std::isfinite(e.value)) return std::nullopt;
    const auto target = target_of(e.note_id, e.port_index, e.channel, e.key);
    if (!target) return std::nullopt;
    const Range r = EXPRESSION_RANGES[e.expression_id];
    const float value = std::clamp(static_cast<float>(e.value), r.lo, r.hi);
    return NoteExpression{*target, static_cast<Expression>(e.expression_id), value};
}

} // namespace

std::optional<NoteTarget> target_of(std::int32_t id, std::int16_t port, std::int16_t channel,
                                    std::int16_t key) noexcept {
    if (port != WILDCARD && port != 0) return std::nullopt;
    // After this check channel and key lie between -1 and 127, so the int8_t casts below lose
    // nothing.
    if (channel < WILDCARD || channel > 15 || key < WILDCARD || key > 127) return std::nullopt;
    return NoteTarget{note_id(id), static_cast<std::int8_t>(channel), static_cast<std::int8_t>(key)};
}

std::optional<NoteEvent> note_event(const clap_event_header* event) noexcept {
    if (!event || event->space_id != CLAP_CORE_EVENT_SPACE_ID) return std::nullopt;
    switch (event->type) {
    case CLAP_EVENT_NOTE_ON:
    case CLAP_EVENT_NOTE_OFF: {
        // The size comes from the sender; a shorter event would be read past its end.
        if (event->size < sizeof(clap_event_note)) return std::nullopt;
        const auto& e = *reinterpret_cast<const clap_event_note*>(event);
        const bool on = event->type == CLAP_EVENT_NOTE_ON;
        // Wildcards are allowed for note-offs alone: a note-on must name one key to sound.
        const auto at = address(e, !on);
        if (!at) return std::nullopt;
        if (on) return NoteOn{at->channel, at->key, velocity(e.velocity), note_id(e.note_id)};
        // Velocity and note id are dropped here, as a controller message has no room for them.
        // Channel 4 gives status 0xB4.
        if (at->all_keys)
            return warpline_bridge::Midi{static_cast<std::uint8_t>(0xB0 | at->channel), ALL_NOTES_OFF, 0};
        return NoteOff{at->channel, at->key, velocity(e.velocity), note_id(e.note_id)};
    }
    case CLAP_EVENT_NOTE_CHOKE: {
        if (event->size < sizeof(clap_event_note)) return std::nullopt;
        const auto& e = *reinterpret_cast<const clap_event_note*>(event);
        // Chokes have always answered to the port wildcard.
        const auto target =
            target_of(e.note_id, e.port_index < 0 ? WILDCARD : e.port_index, e.channel, e.key);
        if (!target) return std::nullopt;
        return NoteChoke{*target};
    }
    case CLAP_EVENT_NOTE_EXPRESSION:
        if (event->size < sizeof(clap_event_note_expression)) return std::nullopt;
        return expression(*reinterpret_cast<const clap_event_note_expression*>(event));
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
