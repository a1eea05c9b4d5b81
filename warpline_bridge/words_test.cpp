/*
 * Checks the atomic words through their three holders, then the starting contents of the shared
 * parameter block. The operations run on one thread, so the tests cover returned values,
 * wrap-around, shared storage and the stop on a bad index, not memory ordering.
 */
#include "warpline_bridge/words.h"

#include <bit>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace warpline_bridge {
namespace {

TEST(SharedWords, ReadModifyWriteOperationsReturnTheOldWord) {
    ArcWords words(4);
    EXPECT_EQ(words.len(), 4u);
    EXPECT_FALSE(words.is_empty());
    EXPECT_EQ(words.load(0), 0u);

    words.store(0, 5);
    EXPECT_EQ(words.swap(0, 9), 5u);
    EXPECT_EQ(words.fetch_or(0, 0x10), 9u);
    EXPECT_EQ(words.load(0), 0x19u);
    EXPECT_EQ(words.fetch_add(1, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(words.fetch_add(1, 2), 0xFFFFFFFFu); // wraps
    EXPECT_EQ(words.load(1), 1u);

    auto hit = words.compare_exchange(2, 0, 7);
    EXPECT_TRUE(hit.ok);
    EXPECT_EQ(hit.word, 0u);
    // The word is now 7, so expecting 0 fails, reports the 7 and leaves it in place.
    auto miss = words.compare_exchange(2, 0, 8);
    EXPECT_FALSE(miss.ok);
    EXPECT_EQ(miss.word, 7u);
    EXPECT_EQ(words.load(2), 7u);
}

// Bit patterns of non-negative floats sort like the floats themselves, so an integer maximum works
// on levels: 0.5f is 0x3F000000 and 0.9f is 0x3F666666.
TEST(SharedWords, FetchMaxOnFloatBitsKeepsTheLargerMagnitude) {
    ArcWords words(1);
    for (float x : {0.25f, 0.9f, 0.5f, 0.0f}) words.fetch_max(0, std::bit_cast<uint32_t>(x));
    EXPECT_EQ(std::bit_cast<float>(words.load(0)), 0.9f);
    EXPECT_EQ(words.fetch_max(0, 3), std::bit_cast<uint32_t>(0.9f)); // smaller: unchanged, old returned
    EXPECT_EQ(std::bit_cast<float>(words.load(0)), 0.9f);
}

TEST(SharedWords, CopiesShareTheWordsAndBorrowedWordsSeeTheirArray) {
    ArcWords a(3);
    ArcWords b = a;
    a.store(2, 42);
    EXPECT_EQ(b.load(2), 42u);

    std::vector<std::atomic<uint32_t>> raw(3);
    BorrowedWords view(raw);
    view.store(1, 11);
    EXPECT_EQ(raw[1].load(), 11u);

    // The box holds a copy of a, which shares its words, so the 42 stored earlier shows up in word
    // 2.
    ReaderWords boxed = ReaderWords::of(a);
    std::vector<uint32_t> out(2);
    boxed.load_range(1, out);
    EXPECT_EQ(out, (std::vector<uint32_t>{0, 42}));
    EXPECT_TRUE(ArcWords(0).is_empty());
}

TEST(SharedWordsDeathTest, IndexPastTheEndStops) {
    ArcWords words(2);
    EXPECT_DEATH(words.load(2), "internal error: word 2 of 2");
    std::vector<uint32_t> out(2);
    // Word 1 exists, but a span of two would end at word 2.
    EXPECT_DEATH(words.load_range(1, out), "internal error");
}

TEST(SharedBlock, StartsFromTheInitialValuesWithEverythingElseClear) {
    const std::vector<float> initial{0.5f, -1.0f};
    // With two initial values for 70 parameters, indices 2 to 69 start at 0, and the dirty bits
    // need (70 + 63) / 64 = 2 words.
    Shared shared(initial, 70);
    EXPECT_EQ(std::bit_cast<float>(shared.editor_values[1].load()), -1.0f);
    EXPECT_EQ(std::bit_cast<float>(shared.host_values[0].load()), 0.5f);
    EXPECT_EQ(shared.host_values[69].load(), 0u);
    EXPECT_EQ(shared.dirty_words, 2u);
    EXPECT_EQ(shared.host_dirty[1].load(), 0u);
    EXPECT_FALSE(shared.resync.load());
    EXPECT_FALSE(shared.loaded.load());
    EXPECT_EQ(shared.overflow.load(), 0u);
}

} // namespace
} // namespace warpline_bridge
