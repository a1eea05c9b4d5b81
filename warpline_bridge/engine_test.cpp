/*
 * Checks that a MeterSink made from a lambda calls it once per reading, in order.
 */
#include "warpline_bridge/engine.h"

#include <gtest/gtest.h>
#include <vector>

namespace warpline_bridge {
namespace {

TEST(MeterSink, ForwardsEveryReadingToTheCallable) {
    std::vector<std::pair<unsigned, MeterReading>> seen;
    auto collect = [&](unsigned index, MeterReading r) { seen.emplace_back(index, r); };
    // The sink only refers to collect, so the lambda must be a named object that outlives both
    // calls.
    const MeterSink sink(collect);
    sink(0, {0.5f, -0.25f});
    sink(5, {1.0f, 1.0f});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, 0u);
    EXPECT_EQ(seen[0].second, MeterReading(0.5f, -0.25f));
    EXPECT_EQ(seen[1].first, 5u);
}

} // namespace
} // namespace warpline_bridge
