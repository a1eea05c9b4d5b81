/*
 * Exercises the telemetry block from both ends: a tap writes audio and meters, a reader takes them
 * back, and the tests also look at the raw words to check the layout. Copies of ArcWords reach the
 * same words, which is why a store through the block's handle is seen by the reader. Frames have
 * no writer in the tap, so a helper plays that part, and a wrapper around the words publishes
 * further frames in the middle of a read to provoke retries. Each test builds its own block and
 * shares nothing with the others.
 */
#include "warpline_bridge/telemetry.h"

#include <array>
#include <bit>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace warpline_bridge {
namespace {

using telemetry::SCOPE_LEN;

// An engine that reports whatever meters the test gives it.
struct MeterEngine final : Engine {
    // Sent again on each write_block until the test replaces the list; an index may be out of
    // range on purpose.
    std::vector<std::pair<unsigned, MeterReading>> readings;
    void note(NoteEvent) noexcept override {}
    void reset() noexcept override {}
    void process(float* const*, uint32_t, uint32_t) noexcept override {}
    void set_param(uint32_t, float) noexcept override {}
    void meters(MeterSink sink) noexcept override {
        for (auto& [k, r] : readings) sink(k, r);
    }
    void set_tempo(double) noexcept override {}
};

void write_stereo(TelemetryTap& tap, Engine& engine, const std::vector<float>& left,
                  const std::vector<float>& right) {
    // The frame count comes from left alone, so right must be at least as long.
    const float* channels[] = {left.data(), right.data()};
    tap.write_block(engine, channels, 2, static_cast<uint32_t>(left.size()));
}

TEST(Telemetry, BlockHasTheFixedAreaAndTwoFrameSlots) {
    for (uint32_t f : {0u, 5u, telemetry::MAX_FRAME}) {
        auto t = telemetry::telemetry_with_frame(f);
        // With 5 data words per frame this is 2 * 5 + 4128 = 4138 words; with none, the two length
        // words remain and the block has 4128.
        EXPECT_EQ(t.words.len(), 2 * std::size_t{f} + 4128);
        EXPECT_EQ(t.words.load(telemetry::FRAME_CAPACITY), f);
        EXPECT_EQ(t.reader.frame_capacity(), f);
    }
}

TEST(TelemetryDeathTest, FrameOverMaxStops) {
    // The call aborts, so it runs in a child process, and the text is matched against what that
    // process prints to stderr.
    EXPECT_DEATH(telemetry::telemetry_with_frame(telemetry::MAX_FRAME + 1),
                 "a frame of 65537 words is over MAX_FRAME");
}

TEST(Telemetry, ScopeHoldsTheMeanOfBothChannelsNewestLast) {
    auto t = telemetry::telemetry_with_frame(0);
    MeterEngine engine;
    std::vector<float> left(64), right(64);
    for (int i = 0; i < 64; ++i) {
        left[i] = static_cast<float>(i);
        right[i] = 1.0f;
    }
    write_stereo(t.tap, engine, left, right);
    EXPECT_EQ(t.words.load(telemetry::SCOPE_POS), 64u);

    std::array<float, SCOPE_LEN> out{};
    EXPECT_TRUE(t.reader.scope(out));
    // Only 64 of the 4096 samples have been written, so the 4096 - 64 = 4032 older places still
    // hold the zeros of a new block.
    for (std::size_t k = 0; k < 4032; ++k) ASSERT_EQ(out[k], 0.0f) << k;
    for (int i = 0; i < 64; ++i) EXPECT_EQ(out[4032 + i], (static_cast<float>(i) + 1.0f) * 0.5f) << i;
    EXPECT_FALSE(t.reader.scope(out)); // nothing new since
}

TEST(Telemetry, ScopeWrapsAfterMoreThanItsLength) {
    auto t = telemetry::telemetry_with_frame(0);
    MeterEngine engine;
    uint32_t written = 0;
    // The last block covers samples 3000 to 4999 and so crosses the end of the scope at 4096. Each
    // sample's value is its own running number, which shows directly which samples survive: 904 to
    // 4999.
    for (uint32_t block : {1000u, 1000u, 1000u, 2000u}) {
        std::vector<float> mono(block);
        for (auto& x : mono) x = static_cast<float>(written++);
        const float* channels[] = {mono.data()};
        t.tap.write_block(engine, channels, 1, block);
    }
    EXPECT_EQ(t.words.load(telemetry::SCOPE_POS), 5000u);
    std::array<float, SCOPE_LEN> out{};
    EXPECT_TRUE(t.reader.scope(out));
    EXPECT_EQ(out[4095], 4999.0f);
    EXPECT_EQ(out[0], 5000.0f - 4096.0f);
}

TEST(Telemetry, PeaksAreMagnitudesTakenOnceAndNaNIsIgnored) {
    auto t = telemetry::telemetry_with_frame(0);
    MeterEngine engine;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One NaN comes first and one last, so neither place may upset the peak. The left peak comes
    // from -0.9 and the right from -0.3, both stored as magnitudes.
    write_stereo(t.tap, engine, {0.1f, -0.9f, 0.5f, nan}, {nan, 0.2f, -0.3f, 0.0f});
    write_stereo(t.tap, engine, {0.4f}, {0.1f}); // smaller: the earlier peaks stay
    auto p = t.reader.take_peaks();
    EXPECT_EQ(p.channels, 2u);
    EXPECT_EQ(p.left, 0.9f);
    EXPECT_EQ(p.right, 0.3f);
    p = t.reader.take_peaks();
    // Taking clears the peaks but not the channel count, which stays until the next block is
    // written.
    EXPECT_EQ(p.channels, 2u);
    EXPECT_EQ(p.left, 0.0f);
    EXPECT_EQ(p.right, 0.0f);
}

TEST(Telemetry, MonoWritesOneChannelAndTakesOnlyItsPeak) {
    auto t = telemetry::telemetry_with_frame(0);
    MeterEngine engine;
    // The reader must go by the channel count and not by this word, or a mono signal would show a
    // stale right peak.
    t.words.store(telemetry::PEAKS + 1, std::bit_cast<uint32_t>(0.7f)); // left over from a stereo block
    std::vector<float> mono{-0.25f, 0.125f};
    const float* channels[] = {mono.data()};
    t.tap.write_block(engine, channels, 1, 2);
    EXPECT_EQ(t.words.load(telemetry::CHANNELS), 1u);
    auto p = t.reader.take_peaks();
    EXPECT_EQ(p.channels, 1u);
    EXPECT_EQ(p.left, 0.25f);
    EXPECT_EQ(p.right, 0.0f);
    EXPECT_EQ(t.words.load(telemetry::PEAKS + 1), std::bit_cast<uint32_t>(0.7f)); // untouched
}

TEST(Telemetry, NoChannelsReportsNothing) {
    auto t = telemetry::telemetry_with_frame(0);
    MeterEngine engine;
    engine.readings = {{0, {0.5f, 0.5f}}};
    // A null outputs pointer is allowed here because no channel is read.
    t.tap.write_block(engine, nullptr, 0, 64);
    EXPECT_EQ(t.words.load(telemetry::SCOPE_POS), 0u);
    auto p = t.reader.take_peaks();
    EXPECT_EQ(p.channels, 0u);
    EXPECT_EQ(t.reader.take_engine_peaks(0), MeterReading(0.5f, 0.5f)); // meters still go through
}

TEST(Telemetry, EngineMetersKeepTheLargestMagnitudeUntilTaken) {
    auto t = telemetry::telemetry_with_frame(0);
    MeterEngine engine;
    std::vector<float> silence(4, 0.0f);
    // Meter 4 would start at word 4 + 2 * 4 = 12, which is the first of the engine values, so it
    // must be dropped. The negative readings check that magnitudes are kept.
    engine.readings = {{0, {-0.5f, 0.25f}}, {3, {1.0f, -2.0f}}, {4, {9.0f, 9.0f}}};
    write_stereo(t.tap, engine, silence, silence);
    engine.readings = {{0, {0.1f, 0.75f}}};
    write_stereo(t.tap, engine, silence, silence);

    // The two sides are merged separately: the first keeps 0.5 over 0.1, while the second rises
    // from 0.25 to 0.75.
    EXPECT_EQ(t.reader.take_engine_peaks(0), MeterReading(0.5f, 0.75f));
    EXPECT_EQ(t.reader.take_engine_peaks(3), MeterReading(1.0f, 2.0f));
    EXPECT_EQ(t.reader.take_engine_peaks(0), MeterReading(0.0f, 0.0f));
    EXPECT_EQ(t.reader.take_engine_peaks(4), MeterReading(0.0f, 0.0f));
    // Index 4 is dropped: nothing past meter 3's words changed.
    for (std::size_t w = telemetry::VALUES; w < telemetry::SCOPE; ++w) EXPECT_EQ(t.words.load(w), 0u) << w;
}

TEST(Telemetry, EngineValuesReadTheirSixteenWords) {
    auto t = telemetry::telemetry_with_frame(0);
    EXPECT_EQ(t.reader.engine_values(), (std::array<float, 16>{}));
    // Word 12 + 15 = 27 is the last engine value, directly before the scope.
    t.words.store(telemetry::VALUES + 15, std::bit_cast<uint32_t>(2.5f));
    EXPECT_EQ(t.reader.engine_values()[15], 2.5f);
}

// Fills the slot for `seq` and its length word, then publishes the sequence number.
void write_frame(ArcWords& words, uint32_t capacity, uint32_t seq, const std::vector<uint32_t>& data) {
    // The data must fit in capacity words, or it would run over into what follows the slot.
    const std::size_t slot = telemetry::slot_of(seq, capacity);
    for (std::size_t k = 0; k < data.size(); ++k) words.store(slot + 1 + k, data[k]);
    words.store(slot, static_cast<uint32_t>(data.size()));
    // Comes last, since a reader that sees the new number goes straight to the slot and expects it
    // to be complete.
    words.store(telemetry::FRAME_SEQ, seq);
}

TEST(TelemetryFrames, NewFramesAreReadFromAlternatingSlotsOnce) {
    auto t = telemetry::telemetry_with_frame(4);
    EXPECT_FALSE(t.reader.poll_frame()); // sequence 0: no frame yet

    write_frame(t.words, 4, 1, {10, 11, 12});
    ASSERT_TRUE(t.reader.poll_frame());
    EXPECT_EQ(std::vector<uint32_t>(t.reader.frame().begin(), t.reader.frame().end()),
              (std::vector<uint32_t>{10, 11, 12}));
    // The sequence number has not moved since the last successful poll, so the same frame is not
    // delivered twice.
    EXPECT_FALSE(t.reader.poll_frame());

    // Sequence 2 is even and uses the slot at word 4126; sequence 1 went to the one at 4126 + 4 +
    // 1 = 4131.
    write_frame(t.words, 4, 2, {20, 21, 22, 23});
    ASSERT_TRUE(t.reader.poll_frame());
    EXPECT_EQ(t.reader.frame()[3], 23u);
    // The odd slot still holds the first frame: the slots really alternate.
    EXPECT_EQ(t.words.load(telemetry::slot_of(1, 4) + 1), 10u);
}

TEST(TelemetryFrames, ALengthOverTheCapacityIsCut) {
    auto t = telemetry::telemetry_with_frame(2);
    // The length word claims far more than the two data words of the slot. The reader must cut it
    // before copying, as the slot ends at the end of the block.
    t.words.store(telemetry::slot_of(1, 2), 1000);
    t.words.store(telemetry::slot_of(1, 2) + 1, 7);
    t.words.store(telemetry::FRAME_SEQ, 1);
    ASSERT_TRUE(t.reader.poll_frame());
    EXPECT_EQ(t.reader.frame().size(), 2u);
    EXPECT_EQ(t.reader.frame()[0], 7u);
}

TEST(TelemetryFrames, WithoutCapacityNoFrameIsEverRead) {
    auto t = telemetry::telemetry_with_frame(0);
    // A sequence number alone must not make the reader look for a slot.
    t.words.store(telemetry::FRAME_SEQ, 1);
    EXPECT_FALSE(t.reader.poll_frame());
    EXPECT_TRUE(t.reader.frame().empty());
}

// Words through which a writer moves on while the reader copies a slot.
class RacingWords final : public SharedWords {
public:
    RacingWords(ArcWords words, int races) : words_(std::move(words)), races_(races) {}
    std::size_t len() const noexcept override { return words_.len(); }
    uint32_t load(std::size_t i) const noexcept override { return words_.load(i); }
    void store(std::size_t i, uint32_t w) noexcept override { words_.store(i, w); }
    uint32_t swap(std::size_t i, uint32_t w) noexcept override { return words_.swap(i, w); }
    uint32_t fetch_or(std::size_t i, uint32_t w) noexcept override { return words_.fetch_or(i, w); }
    uint32_t fetch_add(std::size_t i, uint32_t w) noexcept override { return words_.fetch_add(i, w); }
    Exchange compare_exchange(std::size_t i, uint32_t e, uint32_t d) noexcept override {
        return words_.compare_exchange(i, e, d);
    }
    uint32_t fetch_max(std::size_t i, uint32_t w) noexcept override { return words_.fetch_max(i, w); }
    void load_range(std::size_t start, std::span<uint32_t> out) const noexcept override {
        words_.load_range(start, out);
        // Only copies that start past FRAME_SEQ are frame slots, so copies of the scope or the
        // engine values trigger no race. The new frame is published after the copy and before the
        // reader checks the sequence again, so that attempt is rejected.
        if (races_ > 0 && start > telemetry::FRAME_SEQ) {
            --races_;
            const uint32_t seq = words_.load(telemetry::FRAME_SEQ) + 1;
            write_frame(words_, 3, seq, {seq, seq, seq});
        }
    }

private:
    // Mutable, as is races_, because load_range is const in the interface but here has to write a
    // frame and count down.
    mutable ArcWords words_;
    mutable int races_;
};

TEST(TelemetryFrames, ATornReadIsRetriedAndGivenUpAfterFourAttempts) {
    struct Case {
        int races;
        bool read;
        uint32_t seq_read;
    };
    // With three races, the attempts on sequences 1, 2 and 3 each find a newer number, and the
    // fourth reads 4 undisturbed. With four races the last attempt fails too, so poll_frame gives
    // up and seq_read is not used.
    for (const Case c : {Case{0, true, 1}, Case{3, true, 4}, Case{4, false, 0}}) {
        auto t = telemetry::telemetry_with_frame(3);
        write_frame(t.words, 3, 1, {1, 1, 1});
        // The wrapper gets its own handle to the same words, so the reader finds the frame written
        // above.
        auto reader = TelemetryReader::over(ReaderWords(std::make_unique<RacingWords>(t.words, c.races)), 0);
        EXPECT_EQ(reader.poll_frame(), c.read) << c.races;
        if (c.read) {
            ASSERT_EQ(reader.frame().size(), 3u);
            EXPECT_EQ(reader.frame()[0], c.seq_read) << c.races;
        }
    }
}

TEST(TelemetryReaderOver, LimitsTheCapacityToWhatTheArrayHolds) {
    struct Case {
        std::size_t len, base;
        uint32_t stored, expected;
    };
    // A block of 4138 words has room for two slots of 6 words, so a stored 50 is cut to 5, and one
    // spare word does not help. Base 2 takes two words away and leaves 4. With 4126 words the
    // capacity word is the last one and no frame fits.
    for (const Case c : {Case{4128 + 10, 0, 5, 5}, Case{4128 + 10, 0, 50, 5}, Case{4128 + 11, 0, 50, 5},
                         Case{4127, 0, 9, 0}, Case{4126, 0, 9, 0}, Case{4128 + 10, 2, 50, 4}}) {
        ArcWords words(c.len);
        words.store(c.base + telemetry::FRAME_CAPACITY, c.stored);
        auto reader = TelemetryReader::over(ReaderWords::of(words), c.base);
        EXPECT_EQ(reader.frame_capacity(), c.expected) << c.len << " " << c.base << " " << c.stored;
    }
}

} // namespace
} // namespace warpline_bridge
