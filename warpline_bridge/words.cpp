/*
 * Implements the checked atomic words, their shared-ownership form and the starting contents of
 * the parameter block. Single-word operations reach their atomic through at(), which stops the
 * program on a bad index, while load_range checks its whole span once and then reads directly.
 */
#include "warpline_bridge/words.h"

#include <bit>
#include <cstdio>
#include <cstdlib>

namespace warpline_bridge {

void word_index_fault(std::size_t index, std::size_t len) noexcept {
    std::fprintf(stderr, "internal error: word %zu of %zu is out of range\n", index, len);
    std::abort();
}

void bridge_fault(const char* message) noexcept {
    std::fprintf(stderr, "internal error: %s\n", message);
    std::abort();
}

uint32_t WordArray::load(std::size_t i) const noexcept {
    return at(i).load(std::memory_order_acquire);
}

void WordArray::store(std::size_t i, uint32_t w) noexcept {
    at(i).store(w, std::memory_order_release);
}

uint32_t WordArray::swap(std::size_t i, uint32_t w) noexcept {
    return at(i).exchange(w, std::memory_order_acq_rel);
}

uint32_t WordArray::fetch_or(std::size_t i, uint32_t w) noexcept {
    return at(i).fetch_or(w, std::memory_order_acq_rel);
}

uint32_t WordArray::fetch_add(std::size_t i, uint32_t w) noexcept {
    return at(i).fetch_add(w, std::memory_order_acq_rel);
}

SharedWords::Exchange WordArray::compare_exchange(std::size_t i, uint32_t expected,
                                                  uint32_t desired) noexcept {
    // On failure the call overwrites the local expected with the word it found, so returning
    // expected serves both outcomes.
    bool ok = at(i).compare_exchange_strong(expected, desired, std::memory_order_acq_rel,
                                            std::memory_order_acquire);
    return {ok, expected};
}

uint32_t WordArray::fetch_max(std::size_t i, uint32_t w) noexcept {
    auto& word = at(i);
    uint32_t old = word.load(std::memory_order_relaxed);
    // A failed exchange reloads old, so the loop ends once w is stored or the word is already at
    // least as large. With 9 stored and w of 5, nothing is written.
    while (old < w &&
           !word.compare_exchange_weak(old, w, std::memory_order_acq_rel, std::memory_order_relaxed)) {
    }
    return old;
}

void WordArray::load_range(std::size_t start, std::span<uint32_t> out) const noexcept {
    if (out.empty()) return;
    // Comparing with len_ - start avoids a sum that could wrap, and the first test keeps the
    // subtraction from going below zero. Two words from start 1 in an array of 2 give 2 > 1 and
    // report index 2.
    if (start >= len_ || out.size() > len_ - start) word_index_fault(start + out.size() - 1, len_);
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = words_[start + k].load(std::memory_order_acquire);
}

ArcWords::ArcWords(std::size_t len)
    : ArcWords(std::shared_ptr<std::atomic<uint32_t>[]>(new std::atomic<uint32_t>[len]()), len) {}

// The base reads the raw pointer before owner is moved from, because bases are initialised before
// members.
ArcWords::ArcWords(std::shared_ptr<std::atomic<uint32_t>[]> owner, std::size_t len) noexcept
    : WordArray(owner.get(), len), owner_(std::move(owner)) {}

// There is one dirty bit per parameter, rounded up to whole 64-bit words. dirty_words must stay
// declared before host_dirty, whose size it gives.
Shared::Shared(std::span<const float> initial, uint32_t count)
    : n(count), editor_values(std::make_unique<std::atomic<uint32_t>[]>(count)),
      host_values(std::make_unique<std::atomic<uint32_t>[]>(count)), dirty_words((count + 63) / 64),
      host_dirty(std::make_unique<std::atomic<uint64_t>[]>(dirty_words)) {
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t w = i < initial.size() ? std::bit_cast<uint32_t>(initial[i]) : 0;
        editor_values[i].store(w, std::memory_order_relaxed);
        host_values[i].store(w, std::memory_order_relaxed);
    }
    for (std::size_t k = 0; k < dirty_words; ++k) host_dirty[k].store(0, std::memory_order_relaxed);
}

} // namespace warpline_bridge
