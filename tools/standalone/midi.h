#pragma once
// MIDI on its way from the ports to the plug-in: bytes split into channel messages, and a message's
// arrival time turned into a frame of the block that plays it.

#include <cstdint>
#include <span>

namespace polygorwick::midi {

// A channel message: a status byte from 0x80 to 0xEF and its one or two data bytes.
struct Message {
    std::uint8_t bytes[3]{};
    std::uint8_t size{0};
};

// A message at a frame of the block being rendered.
struct Timed {
    std::uint32_t frame{0};
    Message message;
};

// One message from the sequencer's reader thread, stamped with the microsecond it arrived on the audio
// backend's clock.
struct Stamped {
    std::uint64_t usec{0};
    Message message;
};

// Splits a byte stream into channel messages, keeping running status from one call to the next. System
// messages (SysEx, song position, clock and the other real-time bytes) are skipped; real-time bytes may
// come between the bytes of a message.
class Parser {
public:
    template <class F>
    void feed(std::span<const std::uint8_t> bytes, F&& on_message) {
        for (const std::uint8_t b : bytes)
            if (take(b)) on_message(message_);
    }

private:
    // True when `b` completed a message.
    bool take(std::uint8_t b) noexcept;

    Message message_;
    std::uint8_t status_{0}; // 0 while no channel status holds
    std::uint8_t have_{0};   // data bytes gathered
    std::uint8_t skip_{0};   // data bytes of a system common message still to skip
    bool sysex_{false};
};

// Data bytes after a status byte: 1 for program change and channel pressure, else 2.
std::uint8_t data_bytes(std::uint8_t status) noexcept;

// The frame of a block of `frames` frames that began at `cycle_usec` (and lasts `period_usec`) at which a
// message stamped `usec` plays. Messages play one period after they arrived, so the spacing a player gave
// them survives the block; late ones play at once, early ones at the end.
std::uint32_t frame_of(std::uint64_t usec, std::uint64_t cycle_usec, std::uint64_t period_usec,
                       std::uint32_t frames) noexcept;

} // namespace polygorwick::midi
