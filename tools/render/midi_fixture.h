#pragma once

// Standard MIDI Files built byte by byte for tests: raw chunks, and tracks of timed channel messages.

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace gorwick_render::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes header(std::uint16_t format, std::uint16_t tracks, std::uint16_t division) {
    return {'M',
            'T',
            'h',
            'd',
            0,
            0,
            0,
            6,
            std::uint8_t(format >> 8),
            std::uint8_t(format),
            std::uint8_t(tracks >> 8),
            std::uint8_t(tracks),
            std::uint8_t(division >> 8),
            std::uint8_t(division)};
}

inline Bytes track(const Bytes& body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    Bytes t{'M',
            'T',
            'r',
            'k',
            std::uint8_t(n >> 24),
            std::uint8_t(n >> 16),
            std::uint8_t(n >> 8),
            std::uint8_t(n)};
    t.insert(t.end(), body.begin(), body.end());
    return t;
}

inline Bytes track(std::initializer_list<std::uint8_t> body) {
    return track(Bytes(body));
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A channel message (status and its data bytes) at an absolute tick.
struct Timed {
    std::uint32_t tick;
    Bytes message;
};

// A track of `events` in tick order, each with its full status byte, closed by an end-of-track.
inline Bytes track_of(const std::vector<Timed>& events) {
    Bytes body;
    std::uint32_t now = 0;
    const auto delta = [&](std::uint32_t d) {
        std::uint8_t groups[4];
        int n = 0;
        do {
            groups[n++] = d & 0x7F;
            d >>= 7;
        } while (d && n < 4);
        while (n-- > 0) body.push_back(static_cast<std::uint8_t>(groups[n] | (n ? 0x80 : 0)));
    };
    for (const Timed& e : events) {
        delta(e.tick - now);
        now = e.tick;
        body.insert(body.end(), e.message.begin(), e.message.end());
    }
    delta(0);
    body.insert(body.end(), {0xFF, 0x2F, 0});
    return track(body);
}

} // namespace gorwick_render::testing
