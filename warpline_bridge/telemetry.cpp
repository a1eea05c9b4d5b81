/*
 * Moves scope samples, peaks, engine meters and data frames between an audio writer and a reader
 * through one block of shared 32-bit words, with floats stored as their bit patterns. The tap
 * overwrites a circular scope and raises peaks to new maxima; the reader swaps peaks with zero, so
 * each take starts a new measuring period. Frames are guarded by a sequence number that the reader
 * checks before and after copying. The block's capacity word must be stored before a reader is
 * built over it, because the reader sizes its buffers from it.
 */
#include "warpline_bridge/telemetry.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace warpline_bridge {

using namespace telemetry;

namespace {

// For floats that are not negative, a larger value also has a larger bit pattern, which lets
// fetch_max on the words keep the larger float. Magnitudes must therefore be taken before a value
// is merged.
uint32_t bits(float x) noexcept {
    return std::bit_cast<uint32_t>(x);
}
float from_bits(uint32_t w) noexcept {
    return std::bit_cast<float>(w);
}

} // namespace

void TelemetryTap::write_block(Engine& engine, const float* const* outputs, uint32_t channel_count,
                               uint32_t frames) noexcept {
    write_audio(outputs, channel_count, frames);
    engine.meters([this](unsigned index, MeterReading reading) { merge_meter(index, reading); });
}

void TelemetryTap::write_audio(const float* const* outputs, uint32_t channel_count,
                               uint32_t frames) noexcept {
    const uint32_t m = std::min<uint32_t>(channel_count, 2);
    // Without channels no sample is read, so outputs may then be null and the scope position stays
    // where it is.
    const uint32_t n = m == 0 ? 0 : frames;

    if (n > 0) {
        const float scale = 1.0f / static_cast<float>(m);
        for (uint32_t i = 0; i < n; ++i) {
            float sum = outputs[0][i];
            if (m == 2) sum += outputs[1][i];
            // The index stays continuous when count_ overflows, because 2^32 is a multiple of
            // SCOPE_LEN.
            words_.store(base_ + SCOPE + (count_ + i) % SCOPE_LEN, bits(sum * scale));
        }
    }
    count_ += n;
    // Stored after the samples, so the position moves on only once the block's samples have been
    // written.
    words_.store(base_ + SCOPE_POS, count_);

    for (uint32_t c = 0; c < m; ++c) {
        float peak = 0.0f;
        // NaN compares false and so never becomes the peak.
        for (uint32_t i = 0; i < n; ++i) {
            const float a = std::fabs(outputs[c][i]);
            if (a > peak) peak = a;
        }
        words_.fetch_max(base_ + PEAKS + c, bits(peak));
    }
    words_.store(base_ + CHANNELS, m);
}

void TelemetryTap::merge_meter(unsigned index, MeterReading reading) noexcept {
    // A higher index would write into the engine values that follow the meters.
    if (index >= ENGINE_METERS) return;
    words_.fetch_max(base_ + METERS + 2 * index, bits(std::fabs(reading.first)));
    words_.fetch_max(base_ + METERS + 2 * index + 1, bits(std::fabs(reading.second)));
}

TelemetryReader TelemetryReader::over(ReaderWords words, std::size_t base) {
    // The array must reach at least this word, since it is read before any size check.
    const uint32_t stored = words.load(base + FRAME_CAPACITY);
    const auto room = (static_cast<long long>(words.len()) - static_cast<long long>(base) - 4126);
    // Floor division, so that an array one word short of a slot pair holds no frame.
    const long long fits = (room >= 0 ? room / 2 : (room - 1) / 2) - 1;
    // Each slot needs one length word besides its data. With 4138 words and base 0, room is 12, so
    // each slot gets 6 words and the capacity is at most 5.
    const uint32_t capacity = fits < 0 ? 0 : static_cast<uint32_t>(std::min<long long>(stored, fits));
    return TelemetryReader(std::move(words), base, capacity);
}

TelemetryReader::TelemetryReader(ReaderWords words, std::size_t base, uint32_t capacity)
    : words_(std::move(words)), base_(base), capacity_(capacity), scratch_(capacity), frame_(capacity),
      scope_words_(SCOPE_LEN) {}

bool TelemetryReader::scope(std::span<float, SCOPE_LEN> out) {
    const uint32_t p = words_.load(base_ + SCOPE_POS);
    words_.load_range(base_ + SCOPE, scope_words_);
    // The next word to be written holds the oldest sample, so reading starts there. At position
    // 5000 that is word 5000 % 4096 = 904.
    for (std::size_t k = 0; k < SCOPE_LEN; ++k) out[k] = from_bits(scope_words_[(p + k) % SCOPE_LEN]);
    const bool changed = p != seen_pos_;
    seen_pos_ = p;
    return changed;
}

Peaks TelemetryReader::take_peaks() noexcept {
    const uint32_t c = words_.load(base_ + CHANNELS);
    if (c == 0) return {};
    Peaks peaks;
    peaks.channels = std::min<uint32_t>(c, 2);
    // Reading and clearing in one swap keeps a peak that the writer merges at the same moment from
    // being lost between the two.
    peaks.left = from_bits(words_.swap(base_ + PEAKS, 0));
    if (c >= 2) peaks.right = from_bits(words_.swap(base_ + PEAKS + 1, 0));
    return peaks;
}

MeterReading TelemetryReader::take_engine_peaks(uint32_t k) noexcept {
    if (k >= ENGINE_METERS) return {0.0f, 0.0f};
    return {from_bits(words_.swap(base_ + METERS + 2 * k, 0)),
            from_bits(words_.swap(base_ + METERS + 2 * k + 1, 0))};
}

std::array<float, ENGINE_VALUES> TelemetryReader::engine_values() const noexcept {
    std::array<uint32_t, ENGINE_VALUES> raw{};
    words_.load_range(base_ + VALUES, raw);
    std::array<float, ENGINE_VALUES> values{};
    for (std::size_t k = 0; k < ENGINE_VALUES; ++k) values[k] = from_bits(raw[k]);
    return values;
}

bool TelemetryReader::poll_frame() noexcept {
    // Without room for a frame there is nothing to deliver, whatever the sequence word says.
    if (capacity_ == 0) return false;
    // Each attempt copies the slot of the current sequence number and accepts it only if that
    // number is still in place. The next frame goes to the other slot, so a change means the
    // copied slot may be in reuse. The limit of four keeps a fast writer from holding the reader
    // here.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const uint32_t s = words_.load(base_ + FRAME_SEQ);
        if (s == 0 || s == seen_seq_) return false;
        const std::size_t slot = base_ + slot_of(s, capacity_);
        const std::size_t len = std::min<uint32_t>(capacity_, words_.load(slot));
        words_.load_range(slot + 1, std::span(scratch_).first(len));
        if (words_.load(base_ + FRAME_SEQ) == s) {
            // frame_ is replaced only after the check, so a failed poll leaves the previous frame
            // readable.
            std::copy_n(scratch_.begin(), len, frame_.begin());
            frame_len_ = len;
            seen_seq_ = s;
            return true;
        }
    }
    return false;
}

namespace telemetry {

Telemetry telemetry_with_frame(uint32_t frame_capacity) {
    if (frame_capacity > MAX_FRAME) {
        std::fprintf(stderr, "internal error: a frame of %u words is over MAX_FRAME\n", frame_capacity);
        std::abort();
    }
    ArcWords words(block_len(frame_capacity));
    words.store(FRAME_CAPACITY, frame_capacity);
    TelemetryTap tap(words, 0);
    TelemetryReader reader = TelemetryReader::over(ReaderWords::of(words), 0);
    // Moved last, because the tap and the reader are built from words above.
    return Telemetry{std::move(words), std::move(tap), std::move(reader)};
}

} // namespace telemetry

} // namespace warpline_bridge
