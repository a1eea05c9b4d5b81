/*
 * Carries parameter values and events between UiLink and EngineEnd through a block of shared
 * atomics and a ring. Editor events travel in the ring while the latest value of each parameter
 * also sits in editor_values, so a full ring loses events but not values. Host values travel the
 * other way through host_values with one dirty bit each, so several changes between polls arrive
 * as one. Values are stored relaxed and then published by a release step, which the reader must
 * acquire before it reads them.
 */
#include "warpline_bridge/link.h"

#include <algorithm>
#include <bit>

namespace warpline_bridge {

namespace {

float word_value(const std::atomic<uint32_t>& word, std::memory_order order) noexcept {
    return std::bit_cast<float>(word.load(order));
}

} // namespace

void UiLink::send(const EngineEvent& event) noexcept {
    // An index past the table has no value word; the event still goes through and the engine side,
    // which checks every index it reads from the ring, drops it.
    if (event.tag == EventTag::Set && event.index < shared_->n) {
        // Stored before the push, so whoever pops the event finds this value or a newer one.
        shared_->editor_values[event.index].store(std::bit_cast<uint32_t>(event.value),
                                                  std::memory_order_relaxed);
    }
    if (ring_.push(event)) return;
    shared_->overflow.fetch_add(1, std::memory_order_relaxed);
    // Release: the value stored above is visible to whoever takes the flag.
    shared_->resync.store(true, std::memory_order_release);
}

void UiLink::poll_host(HostSink sink) {
    for (std::size_t w = 0; w < shared_->dirty_words; ++w) {
        // Takes and clears 64 flags at once; a bit set after this is left for the next poll.
        // Acquire pairs with the release in publish_host, so the value read is at least as new as
        // its bit.
        uint64_t bits = shared_->host_dirty[w].exchange(0, std::memory_order_acquire);
        while (bits != 0) {
            const auto bit = static_cast<uint32_t>(std::countr_zero(bits));
            // Clears the lowest set bit, so the loop runs once per changed parameter.
            bits &= bits - 1;
            const auto index = static_cast<uint32_t>(w * 64) + bit;
            sink(index, word_value(shared_->host_values[index], std::memory_order_relaxed));
        }
    }
}

// Surplus values are ignored, and a short span leaves the remaining words as they were.
void UiLink::load(std::span<const float> values) noexcept {
    const std::size_t count = std::min<std::size_t>(values.size(), shared_->n);
    for (std::size_t i = 0; i < count; ++i)
        shared_->editor_values[i].store(std::bit_cast<uint32_t>(values[i]), std::memory_order_relaxed);
    shared_->loaded.store(true, std::memory_order_release);
}

uint64_t UiLink::overflow_count() const noexcept {
    return shared_->overflow.load(std::memory_order_relaxed);
}

float UiLink::editor_value(uint32_t index) const noexcept {
    if (index >= shared_->n) word_index_fault(index, shared_->n);
    return word_value(shared_->editor_values[index], std::memory_order_relaxed);
}

EngineEnd::EngineEnd(std::shared_ptr<Shared> shared, RingConsumer<EngineEvent> ring, TelemetryTap tap)
    : shared_(std::move(shared)), ring_(std::move(ring)), mirror_(shared_->n), tap_(std::move(tap)) {
    for (uint32_t i = 0; i < shared_->n; ++i)
        mirror_[i] = word_value(shared_->host_values[i], std::memory_order_relaxed);
}

void EngineEnd::publish_host(uint32_t index, float value) noexcept {
    check(index);
    mirror_[index] = value;
    shared_->host_values[index].store(std::bit_cast<uint32_t>(value), std::memory_order_relaxed);
    // Index 67 sets bit 3 of word 1. The value is stored first, so a reader that sees the bit also
    // sees the value.
    shared_->host_dirty[index / 64].fetch_or(uint64_t{1} << (index % 64), std::memory_order_release);
}

// Reads the loaded flag without clearing it, so a later take_loaded still reports the load.
float EngineEnd::seed(uint32_t index) const noexcept {
    check(index);
    if (shared_->loaded.load(std::memory_order_acquire))
        return word_value(shared_->editor_values[index], std::memory_order_relaxed);
    return mirror_[index];
}

bool EngineEnd::take_loaded() noexcept {
    return shared_->loaded.exchange(false, std::memory_order_acq_rel);
}

// Returns true once however many pushes failed since the last call. The lost events are gone, but
// their values can be read through editor_value.
bool EngineEnd::take_resync() noexcept {
    return shared_->resync.exchange(false, std::memory_order_acq_rel);
}

std::optional<EngineEvent> EngineEnd::pop() noexcept {
    EngineEvent event;
    if (!ring_.pop(event)) return std::nullopt;
    return event;
}

float EngineEnd::editor_value(uint32_t index) const noexcept {
    check(index);
    // Relaxed: taking a flag or popping an event (both acquire) is what orders this read.
    return word_value(shared_->editor_values[index], std::memory_order_relaxed);
}

float EngineEnd::mirror(uint32_t index) const noexcept {
    check(index);
    return mirror_[index];
}

void EngineEnd::set_mirror(uint32_t index, float value) noexcept {
    check(index);
    mirror_[index] = value;
}

uint64_t EngineEnd::overflow_count() const noexcept {
    return shared_->overflow.load(std::memory_order_relaxed);
}

} // namespace warpline_bridge
