/*
 * Replaces the C allocation functions and the global forms of operator new and delete, counts
 * requests, and passes the work on to glibc's own entry points. A request adds one to the shared
 * atomic total when its thread is watched or when counting is on for all threads. The count is
 * taken before glibc is asked, so a request that fails is counted too, and freeing leaves the
 * total alone. With TEST_ALLOC_COUNTING at 0 the variables alone remain.
 */
#include "tests/support/alloc_counter.h"

#include <cerrno>
#include <cstddef>
#include <new>

namespace test_alloc_counter {

std::atomic<bool> counting{false};
thread_local bool watched = false;
std::atomic<long> allocations{0};

} // namespace test_alloc_counter

#if TEST_ALLOC_COUNTING
namespace {
// Relaxed order keeps the sum exact but orders no other memory, so a test that reads it must first
// join or otherwise synchronise with the threads it counts.
inline void note_allocation() noexcept {
    using namespace test_alloc_counter;
    if (watched || counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

// glibc's own entry points, so that every replaced function pairs with the same free.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n) {
    note_allocation();
    return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
    note_allocation();
    return __libc_calloc(n, size);
}
// Every call counts as one, even when the block shrinks or is resized in place.
void* realloc(void* p, std::size_t n) {
    note_allocation();
    return __libc_realloc(p, n);
}
void* aligned_alloc(std::size_t align, std::size_t n) {
    note_allocation();
    return __libc_memalign(align, n);
}
void* memalign(std::size_t align, std::size_t n) {
    note_allocation();
    return __libc_memalign(align, n);
}
int posix_memalign(void** out, std::size_t align, std::size_t n) {
    note_allocation();
    *out = __libc_memalign(align, n);
    return *out ? 0 : ENOMEM;
}
void free(void* p) {
    __libc_free(p);
}
}

void* operator new(std::size_t n) {
    note_allocation();
    // Zero bytes become one. Calling glibc directly, not the malloc above, keeps one new from
    // counting twice.
    if (void* p = __libc_malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Counted by the scalar form it forwards to.
void* operator new[](std::size_t n) {
    return operator new(n);
}
void* operator new(std::size_t n, std::align_val_t a) {
    note_allocation();
    if (void* p = __libc_memalign(static_cast<std::size_t>(a), n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return operator new(n, a);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    note_allocation();
    return __libc_malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    note_allocation();
    return __libc_malloc(n ? n : 1);
}
void operator delete(void* p) noexcept {
    __libc_free(p);
}
void operator delete[](void* p) noexcept {
    __libc_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    __libc_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    __libc_free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    __libc_free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    __libc_free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    __libc_free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    __libc_free(p);
}
#endif
