// The LV2 shell's audio thread allocates nothing: a block with notes, tempo and control changes, after the
// first blocks have sized everything.

#include "tests/lv2/lv2_host.h"
#include "tests/support/alloc_counter.h"

#include <gtest/gtest.h>

namespace {

TEST(Lv2Realtime, RunAllocatesNothing) {
    if (!test_alloc_counter::ENABLED) GTEST_SKIP() << "a sanitizer owns the allocation functions";
    lv2_test_host::World world;
    const long at_start = test_alloc_counter::allocations.load();
    test_alloc_counter::watched = true;
    auto p = lv2_test_host::Instance::create(world);
    test_alloc_counter::watched = false;
    ASSERT_NE(p, nullptr);
    // The counter sees what the plug-in allocates (instantiation does).
    ASSERT_GT(test_alloc_counter::allocations.load(), at_start);
    p->activate();
    long during = 0;
    for (int block = 0; block < 64; ++block) {
        p->events().tempo(0, 90.0f + float(block));
        p->events().midi(block % 200, {0x90, std::uint8_t(40 + block % 30), 100});
        p->events().midi(250, {0x80, std::uint8_t(40 + (block + 15) % 30), 0});
        *p->control(12) = float(block % 10) / 10.0f; // Reso
        *p->control(102) = float(block % 2);         // Delay On
        const long before = test_alloc_counter::allocations.load();
        test_alloc_counter::watched = true;
        p->run(256);
        test_alloc_counter::watched = false;
        if (block >= 4) during += test_alloc_counter::allocations.load() - before;
    }
    EXPECT_EQ(during, 0);
}

} // namespace
