/*
 * Sorts a raw MIDI message into a typed note event, scaling 7-bit velocities to 0..1 and passing
 * on unchanged what it has no type for.
 */
#include "warpline_bridge/note.h"

namespace warpline_bridge {

std::optional<NoteEvent> NoteEvent::from_midi(std::uint8_t status, std::uint8_t data1,
                                              std::uint8_t data2) noexcept {
    if (status < 0x80) return std::nullopt;
    const auto channel = static_cast<std::uint8_t>(status & 0x0F);
    const auto key = static_cast<std::uint8_t>(data1 & 0x7F);
    const auto v = static_cast<std::uint8_t>(data2 & 0x7F);
    switch (status & 0xF0) {
    case 0x80:
        return NoteOff{channel, key, static_cast<float>(v) / 127.0f};
    case 0x90:
        if (v == 0) return NoteOff{channel, key, 0.0f};
        return NoteOn{channel, key, static_cast<float>(v) / 127.0f};
    case 0xE0: {
        // The second data byte holds the high seven bits: 64 and 0 make 8192, the centre, and give
        // 0.
        const int x = ((v << 7) | key) - 8192;
        // Asymmetric scale so both ends of the 14-bit range land exactly on -1 and +1.
        const float bend = v >= 64 ? static_cast<float>(x) / 8191.0f : static_cast<float>(x) * 0.00012207031f;
        return PitchBend{channel, bend};
    }
    default:
        // The data bytes stay unmasked here, unlike in the cases above.
        return Midi{status, data1, data2};
    }
}

} // namespace warpline_bridge
