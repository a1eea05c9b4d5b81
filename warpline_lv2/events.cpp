/*
 * Gathers one block's host input into a single HostEvents list. read_sequence walks the atom
 * sequence, adds its MIDI to the list and returns the tempo apart; ControlPorts::scan adds
 * parameter events at time 0. Neither clears the list, so the caller does that between blocks.
 * Events stay in the order they were added, and CLAP wants them by ascending time, so the ports
 * are to be scanned before the sequence is read.
 */
#include "warpline_lv2/events.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <lv2/atom/atom.h>
#include <lv2/midi/midi.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>

namespace warpline_lv2 {

Urids Urids::map(const LV2_URID_Map& m) {
    auto id = [&](const char* uri) { return m.map(m.handle, uri); };
    Urids u;
    u.midi_event = id(LV2_MIDI__MidiEvent);
    u.object = id(LV2_ATOM__Object);
    u.blank = id(LV2_ATOM__Blank);
    u.resource = id(LV2_ATOM__Resource);
    u.position = id(LV2_TIME__Position);
    u.beats_per_minute = id(LV2_TIME__beatsPerMinute);
    u.atom_float = id(LV2_ATOM__Float);
    u.atom_double = id(LV2_ATOM__Double);
    u.atom_int = id(LV2_ATOM__Int);
    u.atom_long = id(LV2_ATOM__Long);
    u.frame_time = id(LV2_ATOM__frameTime);
    u.chunk = id(LV2_ATOM__Chunk);
    u.sequence = id(LV2_ATOM__Sequence);
    u.state_changed = id(LV2_STATE__StateChanged);
    return u;
}

HostEvents::HostEvents(std::size_t capacity) : slots_(capacity) {
    // The callbacks get back to the slots through this pointer, so the object must stay at its
    // address while the list is in use.
    list_.ctx = this;
    list_.size = [](const clap_input_events* l) -> std::uint32_t {
        return static_cast<const HostEvents*>(l->ctx)->size();
    };
    list_.get = [](const clap_input_events* l, std::uint32_t k) -> const clap_event_header* {
        const auto* self = static_cast<const HostEvents*>(l->ctx);
        // Bounded by the events added, not the capacity: slots past size_ can still hold an
        // earlier block's events.
        return k < self->size_ ? &self->slots_[k].header : nullptr;
    };
}

bool HostEvents::param(std::uint32_t time, std::uint32_t id, float value) noexcept {
    Slot* s = next();
    if (!s) return false;
    // A reused slot holds an old event; the reset also leaves the cookie null.
    s->param = {};
    s->param.header = {sizeof(clap_event_param_value), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE,
                       0};
    s->param.param_id = id;
    // In CLAP, -1 is a wildcard: the value addresses the parameter as a whole, not one note,
    // channel or key.
    s->param.note_id = -1;
    s->param.port_index = -1;
    s->param.channel = -1;
    s->param.key = -1;
    s->param.value = value;
    return true;
}

bool HostEvents::midi(std::uint32_t time, const std::uint8_t* bytes, std::size_t size) noexcept {
    // System exclusive travels apart from note data in CLAP as well, and the engine has no use for it.
    if (size == 0 || bytes[0] == 0xF0 || bytes[0] == 0xF7) return false;
    Slot* s = next();
    if (!s) return false;
    s->midi = {};
    s->midi.header = {sizeof(clap_event_midi), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
    s->midi.port_index = 0;
    // Shorter messages keep the zeros from the reset, and bytes after the third are dropped.
    for (std::size_t k = 0; k < 3 && k < size; ++k) s->midi.data[k] = bytes[k];
    return true;
}

namespace {

// The host's buffers are read through copies: nothing obliges a careless host to align them.
template <class T>
T read(const std::uint8_t* at) noexcept {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

constexpr std::size_t pad8(std::size_t n) noexcept {
    // Atom bodies are padded to 8 bytes, but their size leaves the padding out: 3 gives 8, 8 stays
    // 8, 0 stays 0.
    return (n + 7) & ~std::size_t{7};
}

// Checks the declared size before each read, so a short body yields nothing; the caller has
// already made sure that size lies within the buffer.
std::optional<double> number(const LV2_Atom& atom, const std::uint8_t* body, const Urids& u) noexcept {
    if (atom.type == u.atom_float && atom.size >= sizeof(float)) return read<float>(body);
    if (atom.type == u.atom_double && atom.size >= sizeof(double)) return read<double>(body);
    if (atom.type == u.atom_int && atom.size >= sizeof(std::int32_t)) return read<std::int32_t>(body);
    if (atom.type == u.atom_long && atom.size >= sizeof(std::int64_t)) return read<std::int64_t>(body);
    return std::nullopt;
}

// The tempo of a time:Position object, when it carries a usable one.
std::optional<double> tempo_of(const std::uint8_t* body, std::size_t size, const Urids& u) noexcept {
    if (size < sizeof(LV2_Atom_Object_Body)) return std::nullopt;
    if (read<LV2_Atom_Object_Body>(body).otype != u.position) return std::nullopt;
    std::optional<double> tempo;
    std::size_t at = sizeof(LV2_Atom_Object_Body);
    // at never passes size, so the unsigned subtraction cannot wrap; the step check at the loop's
    // end keeps it so.
    while (size - at >= sizeof(LV2_Atom_Property_Body)) {
        const auto prop = read<LV2_Atom_Property_Body>(body + at);
        const std::size_t value_at = at + sizeof(LV2_Atom_Property_Body);
        if (prop.value.size > size - value_at) break;
        if (prop.key == u.beats_per_minute) {
            const auto bpm = number(prop.value, body + value_at, u);
            // A later usable tempo replaces an earlier one; a zero, negative or non-finite one
            // leaves it in place.
            if (bpm && std::isfinite(*bpm) && *bpm > 0.0) tempo = bpm;
        }
        const std::size_t step = sizeof(LV2_Atom_Property_Body) + pad8(prop.value.size);
        // The value has been read by now, so a last property without its padding still counts:
        // with 20 bytes left, a float needs 16 + 4 but steps 24.
        if (step > size - at) break;
        at += step;
    }
    return tempo;
}

} // namespace

SequenceOutcome read_sequence(const LV2_Atom_Sequence* sequence, std::size_t limit, const Urids& urids,
                              HostEvents& events) noexcept {
    SequenceOutcome outcome;
    if (!sequence) return outcome;
    const auto* base = reinterpret_cast<const std::uint8_t*>(sequence);
    std::size_t size = read<LV2_Atom>(base).size;
    // The limit counts the 8-byte atom header and the atom's size does not, so a limit of 64
    // allows at most 56.
    if (limit) size = std::min(size, limit >= sizeof(LV2_Atom) ? limit - sizeof(LV2_Atom) : 0);
    if (size < sizeof(LV2_Atom_Sequence_Body)) return outcome;
    const auto head = read<LV2_Atom_Sequence_Body>(base + sizeof(LV2_Atom));
    // Beat-stamped sequences are for plug-ins without a sample clock of their own.
    if (head.unit != 0 && head.unit != urids.frame_time) return outcome;

    const std::uint8_t* at = base + sizeof(LV2_Atom) + sizeof(LV2_Atom_Sequence_Body);
    std::size_t left = size - sizeof(LV2_Atom_Sequence_Body);
    std::uint32_t last = 0;
    while (left >= sizeof(LV2_Atom_Event)) {
        const auto event = read<LV2_Atom_Event>(at);
        const std::size_t body_size = event.body.size;
        if (body_size > left - sizeof(LV2_Atom_Event)) break;
        const std::int64_t frames = event.time.frames;
        // Frames 10, 4, 12 become 10, 10, 12, and a negative first frame becomes 0. Events of
        // other types move last forward too.
        const auto time = static_cast<std::uint32_t>(
            std::clamp<std::int64_t>(frames, last, std::numeric_limits<std::uint32_t>::max()));
        last = time;
        const std::uint8_t* body = at + sizeof(LV2_Atom_Event);
        if (event.body.type == urids.midi_event) {
            // The result is ignored: a refused event or a full list does not end the walk, so a
            // later tempo is still found.
            events.midi(time, body, body_size);
        } else if (event.body.type == urids.object || event.body.type == urids.blank ||
                   event.body.type == urids.resource) {
            if (const auto tempo = tempo_of(body, body_size, urids)) outcome.tempo = tempo;
        }
        const std::size_t step = sizeof(LV2_Atom_Event) + pad8(body_size);
        if (step > left) break;
        at += step;
        left -= step;
    }
    return outcome;
}

bool same_value(float port, float known) noexcept {
    // The tolerance is absolute up to magnitude 1 and relative above it: 0.000001 around 0.5, but
    // 0.001 around 1000.
    return port == known || std::abs(port - known) <= 1e-6f * std::max(1.0f, std::abs(known));
}

namespace {
// A NaN no control port is told apart from: every port reads as moved on the first block.
constexpr std::uint32_t UNSEEN = 0x7FC0'0001u;
} // namespace

// Keeps a view of params, not a copy, so the array behind it must outlive this object.
ControlPorts::ControlPorts(std::span<const std::uint32_t> params)
    : indices_(params), seen_(params.size(), UNSEEN) {}

void ControlPorts::scan(std::span<const float* const> ports,
                        std::span<const warpline_model::ParamSpec> params, const warpline_clap::Link& link,
                        HostEvents& events) noexcept {
    const std::size_t n = std::min(ports.size(), indices_.size());
    for (std::size_t k = 0; k < n; ++k) {
        if (!ports[k]) continue;
        const float v = *ports[k];
        const auto bits = std::bit_cast<std::uint32_t>(v);
        // Compared as bits because a NaN never equals itself as a float and would look moved on
        // each block.
        if (bits == seen_[k]) continue;
        // Stored before the checks below, so a value they turn down is not looked at again until
        // the port moves.
        seen_[k] = bits;
        if (!std::isfinite(v)) continue;
        const std::uint32_t index = indices_[k];
        if (index >= params.size()) continue;
        // Clamped before the comparison: a port at 7 on a range of 0 to 1 counts as 1, and is no
        // change if the engine side has 1.
        const float value = params[index].clamp(v);
        if (link.gesture_open(index)) continue;
        if (same_value(value, link.end().seed(index))) continue;
        events.param(0, params[index].raw_id(), value);
    }
}

} // namespace warpline_lv2
