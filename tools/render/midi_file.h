#pragma once

// Standard MIDI File reader (formats 0 and 1) for the offline renderer. It keeps the channel messages a
// synth cares about and the tempo map, and turns delta ticks into seconds.

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace gorwick_render {

struct MidiMessage {
    double seconds{0.0};
    std::uint8_t status{0};
    std::uint8_t data1{0};
    std::uint8_t data2{0};
};

struct TempoChange {
    double seconds{0.0};
    double bpm{120.0};
};

struct MidiSong {
    std::uint16_t format{0};
    std::uint16_t tracks{0};
    // Channel messages of every track merged in time order (ties keep track order).
    std::vector<MidiMessage> messages;
    // Tempo meta events in time order (empty: 120 BPM throughout).
    std::vector<TempoChange> tempos;
    // Time of the last event of any kind, end-of-track included.
    double length_seconds{0.0};
};

struct MidiError {
    std::string message;
};

using MidiParse = std::variant<MidiSong, MidiError>;

MidiParse parse_midi(std::span<const std::uint8_t> bytes);

} // namespace gorwick_render
