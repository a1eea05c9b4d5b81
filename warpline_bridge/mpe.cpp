/*
 * Turns pitch bend, channel pressure and CC 74 on member channels into per-note expressions, and
 * keeps the latest of each per channel. `read` is the entry: it hands other controllers to
 * `control_change`, which tracks the selected registered parameter and on data entry changes a
 * bend range or calls `configure`. Zone sizes decide through `is_member` what later messages mean,
 * so the order of messages matters.
 */
#include "warpline_bridge/mpe.h"

#include <algorithm>
#include <cmath>

namespace warpline_bridge {

namespace {

constexpr std::uint8_t NULL_RPN = 0x7F;
constexpr std::uint8_t RPN_BEND_RANGE = 0;
constexpr std::uint8_t RPN_ZONES = 6;
constexpr std::uint8_t LOWER_MASTER = 0;
constexpr std::uint8_t UPPER_MASTER = 15;

} // namespace

// Deselecting the parameter means a later data entry does nothing until one is selected again.
void MpeZones::reset() noexcept {
    for (Channel& c : channels_) {
        c.state = {};
        c.rpn_msb = c.rpn_lsb = NULL_RPN;
    }
}

// The lower zone grows up from 1 and the upper one down from 14: `upper_` = 3 gives 12 to 14, and
// 0 gives an empty range.
bool MpeZones::is_member(std::uint8_t channel) const noexcept {
    channel &= 15;
    return (channel >= 1 && channel <= lower_) || (channel <= 14 && channel >= 15 - upper_);
}

void MpeZones::configure(std::uint8_t master, std::uint8_t members) noexcept {
    members = std::min<std::uint8_t>(members, 15);
    // A new zone takes its channels from the other one, which shrinks.
    if (master == LOWER_MASTER) {
        lower_ = members;
        // Two masters leave 14 channels to share, so 5 here leave at most 9 there. The floor of 0
        // stops 14 - 15 from wrapping to 255.
        upper_ = std::min<std::uint8_t>(upper_, static_cast<std::uint8_t>(std::max(14 - members, 0)));
    } else {
        upper_ = members;
        lower_ = std::min<std::uint8_t>(lower_, static_cast<std::uint8_t>(std::max(14 - members, 0)));
    }
    // Covers both zones, so a custom bend range must be sent again after any zone message.
    for (std::uint8_t ch = 0; ch < CHANNELS; ++ch) channels_[ch].bend_range = MEMBER_BEND_RANGE;
}

void MpeZones::control_change(std::uint8_t channel, std::uint8_t controller, std::uint8_t value) noexcept {
    Channel& c = channels_[channel];
    switch (controller) {
    case 101:
        c.rpn_msb = value;
        return;
    case 100:
        c.rpn_lsb = value;
        return;
    case 98:
    case 99: // a non-registered parameter deselects the registered one
        c.rpn_msb = c.rpn_lsb = NULL_RPN;
        return;
    case 6:
        // Also stops the deselected state, whose MSB is 0x7F.
        if (c.rpn_msb != 0) return;
        if (c.rpn_lsb == RPN_ZONES && (channel == LOWER_MASTER || channel == UPPER_MASTER))
            configure(channel, value);
        else if (c.rpn_lsb == RPN_BEND_RANGE && is_member(channel))
            c.bend_range = value;
        return;
    default:
        return;
    }
}

std::optional<ChannelExpression> MpeZones::read(NoteEvent event) noexcept {
    if (event.is<PitchBend>()) {
        const PitchBend b = event.as<PitchBend>();
        const std::uint8_t ch = b.channel & 15;
        // Checked before the clamp, which would let NaN through into the stored state.
        if (!is_member(ch) || !std::isfinite(b.bend)) return std::nullopt;
        Channel& c = channels_[ch];
        // Scaled on arrival, 0.5 * 48 = 24 semitones; a later range change leaves the stored
        // tuning alone.
        c.state.tuning = std::clamp(b.bend, -1.0f, 1.0f) * c.bend_range;
        return ChannelExpression{ch, Expression::tuning, c.state.tuning};
    }
    if (!event.is<Midi>()) return std::nullopt;
    const Midi m = event.as<Midi>();
    const std::uint8_t ch = m.status & 15;
    const bool member = is_member(ch);
    switch (m.status & 0xF0) {
    case 0xD0:
        if (!member) return std::nullopt;
        channels_[ch].state.pressure = (m.data1 & 0x7F) / 127.0f;
        return ChannelExpression{ch, Expression::pressure, channels_[ch].state.pressure};
    case 0xB0:
        if (m.data1 == 74 && member) {
            channels_[ch].state.brightness = (m.data2 & 0x7F) / 127.0f;
            return ChannelExpression{ch, Expression::brightness, channels_[ch].state.brightness};
        }
        control_change(ch, m.data1, m.data2 & 0x7F);
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

} // namespace warpline_bridge
