#pragma once

#include "warpline_bridge/engine.h"
#include "warpline_bridge/words.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace warpline_bridge {

namespace telemetry {

inline constexpr uint32_t MAX_FRAME = 65536;
inline constexpr std::size_t SCOPE_LEN = 4096;
inline constexpr std::size_t ENGINE_METERS = 4;
inline constexpr std::size_t ENGINE_VALUES = 16;

// Word positions relative to the block's base.
inline constexpr std::size_t SCOPE_POS = 0;
inline constexpr std::size_t CHANNELS = 1;
inline constexpr std::size_t PEAKS = 2;
inline constexpr std::size_t METERS = 4;
inline constexpr std::size_t VALUES = 12;
inline constexpr std::size_t SCOPE = 28;
inline constexpr std::size_t FRAME_SEQ = 4124;
inline constexpr std::size_t FRAME_CAPACITY = 4125;
inline constexpr std::size_t FRAME_SLOTS = 4126;

// 2F + 4128: the fixed area, then two frame slots of a length word and F data words each.
constexpr std::size_t block_len(uint32_t frame_capacity) noexcept {
    return 2 * static_cast<std::size_t>(frame_capacity) + 4128;
}
// Slot A serves even sequence numbers, slot B odd ones.
constexpr std::size_t slot_of(uint32_t seq, uint32_t frame_capacity) noexcept {
    return FRAME_SLOTS + (seq % 2 == 0 ? 0 : static_cast<std::size_t>(frame_capacity) + 1);
}

} // namespace telemetry

// The audio side's writer. Stores and fetch_max only: it never waits for the reader.
class TelemetryTap {
public:
    TelemetryTap(ArcWords words, std::size_t base) noexcept : words_(std::move(words)), base_(base) {}

    // After each process call that had audio ports: scope, output peaks, channel count, engine meters.
    void write_block(Engine& engine, const float* const* outputs, uint32_t channel_count,
                     uint32_t frames) noexcept;
    // The audio part of `write_block`, without the engine.
    void write_audio(const float* const* outputs, uint32_t channel_count, uint32_t frames) noexcept;
    // Meters above the last one kept are dropped; signed readings are stored as magnitudes.
    void merge_meter(unsigned index, MeterReading reading) noexcept;

private:
    ArcWords words_;
    std::size_t base_;
    uint32_t count_{0}; // samples written to the scope so far, modulo 2^32
};

struct Peaks {
    uint32_t channels{0};
    float left{0.0f};
    float right{0.0f};
};

// The editor's reader; it never blocks the writer.
class TelemetryReader {
public:
    // Takes the frame capacity from the block, limited to what the array can hold.
    static TelemetryReader over(ReaderWords words, std::size_t base);

    // The 4096 scope samples, oldest first. True when samples were written since the previous call.
    bool scope(std::span<float, telemetry::SCOPE_LEN> out);
    // Takes (and clears) the output peaks gathered since the previous take.
    Peaks take_peaks() noexcept;
    // Takes the pair of engine meter k; (0, 0) for a meter that is not kept.
    MeterReading take_engine_peaks(uint32_t k) noexcept;
    std::array<float, telemetry::ENGINE_VALUES> engine_values() const noexcept;
    // True when a new, consistently read frame is now in `frame()`.
    bool poll_frame() noexcept;

    std::span<const uint32_t> frame() const noexcept { return {frame_.data(), frame_len_}; }
    uint32_t frame_capacity() const noexcept { return capacity_; }

private:
    TelemetryReader(ReaderWords words, std::size_t base, uint32_t capacity);

    ReaderWords words_;
    std::size_t base_;
    uint32_t capacity_;
    std::vector<uint32_t> scratch_;
    std::vector<uint32_t> frame_;
    std::size_t frame_len_{0};
    std::vector<uint32_t> scope_words_;
    uint32_t seen_pos_{0};
    uint32_t seen_seq_{0};
};

namespace telemetry {

struct Telemetry {
    ArcWords words;
    TelemetryTap tap;
    TelemetryReader reader;
};

// A zeroed block for frames of up to `frame_capacity` words (at most MAX_FRAME).
Telemetry telemetry_with_frame(uint32_t frame_capacity);

} // namespace telemetry

} // namespace warpline_bridge
