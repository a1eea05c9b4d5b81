#pragma once

// MIDI Polyphonic Expression: which channels belong to a zone's members, and what the per-channel messages
// on them mean. Without a configuration message there is one lower zone of 15 member channels (2 to 16),
// so channel 1, its master channel, keeps the meaning of a plain keyboard: its bend, pressure and
// controllers belong to the whole instrument.

#include "warpline_bridge/note.h"

#include <array>
#include <cstdint>
#include <optional>

namespace warpline_bridge {

// A per-note expression carried by a member channel: tuning in semitones, pressure or brightness 0..1.
struct ChannelExpression {
    std::uint8_t channel{0};
    Expression kind{Expression::tuning};
    float value{0.0f};
    friend constexpr bool operator==(const ChannelExpression&, const ChannelExpression&) = default;
};

class MpeZones {
public:
    static constexpr std::uint8_t MEMBER_BEND_RANGE = 48;
    static constexpr std::uint8_t CHANNELS = 16;

    // Where a note starting on a member channel starts from: its channel's latest messages.
    struct ChannelState {
        float tuning{0.0f}; // semitones
        float pressure{0.0f};
        float brightness{0.5f};
    };

    MpeZones() noexcept { reset(); }

    // Reads a PitchBend or Midi event. Gives the expression it carries for the notes of a member channel;
    // nothing for messages of the whole instrument (master channels, channels outside both zones, every
    // other controller) and for the registered parameters that configure the zones and bend ranges, which
    // it takes itself.
    std::optional<ChannelExpression> read(NoteEvent event) noexcept;

    bool is_member(std::uint8_t channel) const noexcept;
    std::uint8_t lower_members() const noexcept { return lower_; }
    std::uint8_t upper_members() const noexcept { return upper_; }
    float bend_range(std::uint8_t channel) const noexcept { return channels_[channel & 15].bend_range; }
    ChannelState state(std::uint8_t channel) const noexcept { return channels_[channel & 15].state; }

    // Forgets every channel's running values; the zones and bend ranges stay as configured.
    void reset() noexcept;

private:
    struct Channel {
        ChannelState state;
        float bend_range{MEMBER_BEND_RANGE};
        std::uint8_t rpn_msb{0x7F};
        std::uint8_t rpn_lsb{0x7F};
    };

    void control_change(std::uint8_t channel, std::uint8_t controller, std::uint8_t value) noexcept;
    void configure(std::uint8_t master, std::uint8_t members) noexcept;

    std::array<Channel, CHANNELS> channels_{};
    std::uint8_t lower_{15};
    std::uint8_t upper_{0};
};

} // namespace warpline_bridge
