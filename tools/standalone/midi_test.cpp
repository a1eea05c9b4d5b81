#include "tools/standalone/midi.h"
#include "tools/standalone/sequencer.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace polygorwick::midi {
namespace {

std::string shown(std::span<const std::uint8_t> bytes) {
    Parser p;
    std::string out;
    p.feed(bytes, [&](const Message& m) {
        char buf[16];
        for (int i = 0; i < m.size; ++i) {
            std::snprintf(buf, sizeof buf, "%02X", m.bytes[i]);
            out += buf;
        }
        out += ' ';
    });
    return out;
}

TEST(MidiParser, SplitsChannelMessagesAndSkipsSystemOnes) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        const char* messages;
    };
    const Case cases[] = {
        {{0x90, 60, 100, 0x80, 60, 0}, "903C64 803C00 "},
        // Running status, and the two-byte kinds.
        {{0x91, 60, 100, 62, 90, 0xC2, 5, 7, 0xD3, 40}, "913C64 913E5A C205 C207 D328 "},
        // Real-time bytes inside a message do not break it.
        {{0x90, 0xF8, 60, 0xFE, 100}, "903C64 "},
        // SysEx ends running status; its bytes never become notes.
        {{0x90, 60, 100, 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 61, 100}, "903C64 "},
        // Song position (two data bytes) and song select (one) are skipped whole.
        {{0xF2, 0x10, 0x20, 0xF3, 0x05, 0xB0, 74, 64}, "B04A40 "},
        {{60, 100, 0xE0, 0x00}, ""}, // data without a status, and a message cut short
    };
    for (const auto& c : cases) EXPECT_EQ(shown(c.bytes), c.messages);
}

TEST(MidiParser, RunningStatusCarriesAcrossFeeds) {
    Parser p;
    std::vector<std::vector<std::uint8_t>> got;
    const std::uint8_t a[] = {0xE1, 0x00}, b[] = {0x40, 0x7F}, c[] = {0x7F};
    for (auto chunk : {std::span<const std::uint8_t>(a), std::span<const std::uint8_t>(b),
                       std::span<const std::uint8_t>(c)})
        p.feed(chunk, [&](const Message& m) { got.emplace_back(m.bytes, m.bytes + m.size); });
    EXPECT_EQ(got, (std::vector<std::vector<std::uint8_t>>{{0xE1, 0x00, 0x40}, {0xE1, 0x7F, 0x7F}}));
}

TEST(MidiParser, AnyBytesGiveOnlyWholeChannelMessages) {
    std::uint64_t x = 0x2545F4914F6CDD1Dull;
    Parser p;
    std::size_t messages = 0;
    for (int round = 0; round < 20000; ++round) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        // Mostly data bytes, now and then a status, as a noisy cable would give.
        const std::uint8_t b = x % 4 == 0 ? std::uint8_t(0x80 | (x >> 8)) : std::uint8_t((x >> 8) & 0x7F);
        p.feed({&b, 1}, [&](const Message& m) {
            ++messages;
            ASSERT_GE(m.bytes[0], 0x80);
            ASSERT_LT(m.bytes[0], 0xF0);
            ASSERT_EQ(m.size, 1 + data_bytes(m.bytes[0]));
            for (int i = 1; i < m.size; ++i) ASSERT_LT(m.bytes[i], 0x80);
        });
    }
    EXPECT_GT(messages, 1000u);
}

TEST(FrameOf, MessagesPlayOnePeriodAfterTheyArrived) {
    // Blocks of 256 frames, 5333 µs long; this block began at 10000 µs, so the previous one at 4667.
    struct Case {
        std::uint64_t usec;
        std::uint32_t frame;
    };
    const Case cases[] = {
        {1000, 0},    // late: at once
        {4667, 0},    // when the previous block began
        {7333, 127},  // half way through it
        {9999, 255},  // just before this block
        {10000, 255}, // during this block: as late as this block allows
        {~0ull, 255}, // nonsense stays in the block
    };
    for (const auto& c : cases) EXPECT_EQ(frame_of(c.usec, 10000, 5333, 256), c.frame) << c.usec;
    EXPECT_EQ(frame_of(50, 100, 0, 256), 0u);
}

TEST(HardwareSource, OnlyOtherClientsKeyboardsConnectByThemselves) {
    constexpr unsigned READ = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
    constexpr unsigned USB =
        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE | SND_SEQ_PORT_TYPE_PORT;
    struct Case {
        unsigned caps, type;
        int client;
        bool connect;
    };
    const Case cases[] = {
        {READ, USB, 24, true},
        {READ | SND_SEQ_PORT_CAP_WRITE, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_PORT, 24, true},
        {SND_SEQ_PORT_CAP_READ, USB, 24, false},             // not open to subscription
        {READ | SND_SEQ_PORT_CAP_NO_EXPORT, USB, 24, false}, // hidden
        {READ, USB, 128, false},                             // our own client
        {READ, USB, SND_SEQ_CLIENT_SYSTEM, false},           // timer and announce
        {READ, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SOFTWARE, 14, false},     // Midi Through
        {READ, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION, 130, false}, // another program
        {READ, SND_SEQ_PORT_TYPE_HARDWARE, 24, false},                                      // not MIDI
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_hardware_source(c.caps, c.type, c.client, 128), c.connect) << c.client << " " << c.type;
}

} // namespace
} // namespace polygorwick::midi
