#pragma once

// Counts heap allocations made through malloc, its relatives and every form of operator new, in the whole
// executable and whatever it loads. Link the `test_alloc_counter` library to use it.

#include <atomic>

// Off under a sanitizer: it owns the allocation functions, and nothing is counted.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TEST_ALLOC_COUNTING 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TEST_ALLOC_COUNTING 0
#endif
#endif
#ifndef TEST_ALLOC_COUNTING
#define TEST_ALLOC_COUNTING 1
#endif

namespace test_alloc_counter {

inline constexpr bool ENABLED = TEST_ALLOC_COUNTING != 0;

// Allocations on any thread are counted while this is true.
extern std::atomic<bool> counting;
// Allocations on the calling thread are counted while this is true, whatever `counting` says.
extern thread_local bool watched;
extern std::atomic<long> allocations;

} // namespace test_alloc_counter
