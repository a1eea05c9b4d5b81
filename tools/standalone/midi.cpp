/*
 * Turns raw MIDI bytes into channel messages through a small state machine, and separately maps
 * arrival times to block frames with integer arithmetic alone.
 */
#include "tools/standalone/midi.h"

namespace polygorwick::midi {

std::uint8_t data_bytes(std::uint8_t status) noexcept {
    const std::uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

bool Parser::take(std::uint8_t b) noexcept {
    // Returns before any state changes, so a half-gathered message carries on afterwards.
    if (b >= 0xF8) return false; // real time, anywhere
    if (b >= 0xF0) {
        // System common messages cancel running status; only SysEx has no fixed length.
        status_ = 0;
        sysex_ = b == 0xF0;
        skip_ = b == 0xF1 || b == 0xF3 ? 1 : b == 0xF2 ? 2 : 0;
        return false;
    }
    if (b >= 0x80) {
        sysex_ = false;
        skip_ = 0;
        status_ = b;
        have_ = 0;
        return false;
    }
    if (sysex_) return false;
    if (skip_ > 0) {
        --skip_;
        return false;
    }
    if (status_ == 0) return false;
    message_.bytes[1 + have_++] = b;
    if (have_ < data_bytes(status_)) return false;
    message_.bytes[0] = status_;
    message_.size = static_cast<std::uint8_t>(1 + have_);
    // Clears the byte a longer message may have left behind, as message_ is reused.
    if (message_.size == 2) message_.bytes[2] = 0;
    // status_ stays set, so further data bytes start another message under it.
    have_ = 0;
    return true;
}

std::uint32_t frame_of(std::uint64_t usec, std::uint64_t cycle_usec, std::uint64_t period_usec,
                       std::uint32_t frames) noexcept {
    if (frames == 0 || period_usec == 0) return 0;
    const std::uint64_t previous = cycle_usec > period_usec ? cycle_usec - period_usec : 0;
    if (usec <= previous) return 0;
    const std::uint64_t since = usec - previous;
    if (since >= period_usec) return frames - 1;
    // Rounds down: 2666 microseconds into a period of 5333 with 256 frames gives frame 127.
    return static_cast<std::uint32_t>(since * frames / period_usec);
}

} // namespace polygorwick::midi
