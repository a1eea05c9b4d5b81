#pragma once

#include "warpline_bridge/words.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace warpline_bridge {

// Single-producer single-consumer queue with a capacity fixed at creation. The producer owns `tail_`, the
// consumer owns `head_`; both count up without wrapping in practice (64-bit), so full means
// tail - head == capacity and every slot can hold an item. Publishing a slot is a release store of the
// index, taking it an acquire load, so whatever was written before a push is visible after the pop.
template <class T>
class SpscRing {
    static_assert(std::is_trivially_copyable_v<T>, "ring items are copied as plain bytes");

public:
    explicit SpscRing(std::size_t capacity) : capacity_(capacity), slots_(std::make_unique<T[]>(capacity)) {
        if (capacity == 0) bridge_fault("an event ring needs room for at least one event");
    }
    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    std::size_t capacity() const noexcept { return capacity_; }

    // Producer side. False when the ring is full; the item is not stored.
    bool push(const T& item) noexcept {
        std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_cache_ == capacity_) {
            head_cache_ = head_.load(std::memory_order_acquire);
            if (tail - head_cache_ == capacity_) return false;
        }
        slots_[tail % capacity_] = item;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Consumer side. False when the ring is empty.
    bool pop(T& out) noexcept {
        std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_cache_) {
            tail_cache_ = tail_.load(std::memory_order_acquire);
            if (head == tail_cache_) return false;
        }
        out = slots_[head % capacity_];
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

    // Consumer side: drops everything pushed so far.
    void discard() noexcept {
        tail_cache_ = tail_.load(std::memory_order_acquire);
        head_.store(tail_cache_, std::memory_order_release);
    }

    // Either side; exact only when the other side is idle.
    std::size_t size() const noexcept {
        return tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_acquire);
    }

private:
    const std::size_t capacity_;
    const std::unique_ptr<T[]> slots_;
    alignas(64) std::atomic<std::size_t> head_{0};
    std::size_t tail_cache_{0}; // consumer's last view of tail_
    alignas(64) std::atomic<std::size_t> tail_{0};
    std::size_t head_cache_{0}; // producer's last view of head_
};

template <class T>
class RingProducer;
template <class T>
class RingConsumer;

template <class T>
struct RingEnds;

// Movable, not copyable: each end has exactly one holder.
template <class T>
class RingProducer {
public:
    RingProducer(RingProducer&&) noexcept = default;
    RingProducer& operator=(RingProducer&&) noexcept = default;

    bool push(const T& item) noexcept { return ring_->push(item); }
    std::size_t capacity() const noexcept { return ring_->capacity(); }

private:
    friend struct RingEnds<T>;
    explicit RingProducer(std::shared_ptr<SpscRing<T>> ring) noexcept : ring_(std::move(ring)) {}
    std::shared_ptr<SpscRing<T>> ring_;
};

template <class T>
class RingConsumer {
public:
    RingConsumer(RingConsumer&&) noexcept = default;
    RingConsumer& operator=(RingConsumer&&) noexcept = default;

    bool pop(T& out) noexcept { return ring_->pop(out); }
    void discard() noexcept { ring_->discard(); }
    std::size_t size() const noexcept { return ring_->size(); }
    std::size_t capacity() const noexcept { return ring_->capacity(); }

private:
    friend struct RingEnds<T>;
    explicit RingConsumer(std::shared_ptr<SpscRing<T>> ring) noexcept : ring_(std::move(ring)) {}
    std::shared_ptr<SpscRing<T>> ring_;
};

template <class T>
struct RingEnds {
    RingProducer<T> producer;
    RingConsumer<T> consumer;

    static RingEnds create(std::size_t capacity) {
        auto ring = std::make_shared<SpscRing<T>>(capacity);
        return RingEnds{RingProducer<T>(ring), RingConsumer<T>(ring)};
    }
};

} // namespace warpline_bridge
