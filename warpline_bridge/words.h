#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace warpline_bridge {

// An indexed array of 32-bit atomic words. Loads acquire, stores release and read-modify-writes do both,
// so a word written before another one is published is visible to whoever sees the later one.
class SharedWords {
public:
    struct Exchange {
        bool ok;       // the word held `expected` and now holds the new word
        uint32_t word; // the word found (equal to `expected` on success)
    };

    virtual ~SharedWords() = default;

    virtual std::size_t len() const noexcept = 0;
    virtual uint32_t load(std::size_t i) const noexcept = 0;
    virtual void store(std::size_t i, uint32_t w) noexcept = 0;
    virtual uint32_t swap(std::size_t i, uint32_t w) noexcept = 0;
    virtual uint32_t fetch_or(std::size_t i, uint32_t w) noexcept = 0;
    virtual uint32_t fetch_add(std::size_t i, uint32_t w) noexcept = 0;
    virtual Exchange compare_exchange(std::size_t i, uint32_t expected, uint32_t desired) noexcept = 0;
    bool is_empty() const noexcept { return len() == 0; }
    virtual uint32_t fetch_max(std::size_t i, uint32_t w) noexcept = 0;
    // Each word is read atomically; the range as a whole is not a snapshot.
    virtual void load_range(std::size_t start, std::span<uint32_t> out) const noexcept = 0;
};

// Stops the program: an index past the end is a bug in the caller, never a run-time condition.
[[noreturn]] void word_index_fault(std::size_t index, std::size_t len) noexcept;
[[noreturn]] void bridge_fault(const char* message) noexcept;

// The operations over a contiguous run of atomics; the subclasses decide who owns the run.
class WordArray : public SharedWords {
public:
    std::size_t len() const noexcept final { return len_; }
    uint32_t load(std::size_t i) const noexcept final;
    void store(std::size_t i, uint32_t w) noexcept final;
    uint32_t swap(std::size_t i, uint32_t w) noexcept final;
    uint32_t fetch_or(std::size_t i, uint32_t w) noexcept final;
    uint32_t fetch_add(std::size_t i, uint32_t w) noexcept final;
    Exchange compare_exchange(std::size_t i, uint32_t expected, uint32_t desired) noexcept final;
    uint32_t fetch_max(std::size_t i, uint32_t w) noexcept final;
    void load_range(std::size_t start, std::span<uint32_t> out) const noexcept final;

protected:
    WordArray(std::atomic<uint32_t>* words, std::size_t len) noexcept : words_(words), len_(len) {}
    WordArray(const WordArray&) = default;
    WordArray& operator=(const WordArray&) = default;

private:
    std::atomic<uint32_t>& at(std::size_t i) const noexcept {
        if (i >= len_) word_index_fault(i, len_);
        return words_[i];
    }

    std::atomic<uint32_t>* words_;
    std::size_t len_;
};

// Shared ownership: every copy is another owner of the same words, freed with the last one.
class ArcWords final : public WordArray {
public:
    // Zeroed words.
    explicit ArcWords(std::size_t len);

    ArcWords(const ArcWords& other) noexcept : WordArray(other), owner_(other.owner_) {}
    ArcWords& operator=(const ArcWords& other) noexcept {
        WordArray::operator=(other);
        owner_ = other.owner_;
        return *this;
    }

private:
    ArcWords(std::shared_ptr<std::atomic<uint32_t>[]> owner, std::size_t len) noexcept;

    std::shared_ptr<std::atomic<uint32_t>[]> owner_;
};

// A view of words someone else owns and keeps alive.
class BorrowedWords final : public WordArray {
public:
    explicit BorrowedWords(std::span<std::atomic<uint32_t>> words) noexcept
        : WordArray(words.data(), words.size()) {}
};

// The boxed form the telemetry reader holds, so that any implementation of the words can stand behind it.
class ReaderWords final : public SharedWords {
public:
    explicit ReaderWords(std::unique_ptr<SharedWords> inner) noexcept : inner_(std::move(inner)) {}
    template <class W>
    static ReaderWords of(W words) {
        return ReaderWords(std::make_unique<W>(std::move(words)));
    }

    std::size_t len() const noexcept override { return inner_->len(); }
    uint32_t load(std::size_t i) const noexcept override { return inner_->load(i); }
    void store(std::size_t i, uint32_t w) noexcept override { inner_->store(i, w); }
    uint32_t swap(std::size_t i, uint32_t w) noexcept override { return inner_->swap(i, w); }
    uint32_t fetch_or(std::size_t i, uint32_t w) noexcept override { return inner_->fetch_or(i, w); }
    uint32_t fetch_add(std::size_t i, uint32_t w) noexcept override { return inner_->fetch_add(i, w); }
    Exchange compare_exchange(std::size_t i, uint32_t expected, uint32_t desired) noexcept override {
        return inner_->compare_exchange(i, expected, desired);
    }
    uint32_t fetch_max(std::size_t i, uint32_t w) noexcept override { return inner_->fetch_max(i, w); }
    void load_range(std::size_t start, std::span<uint32_t> out) const noexcept override {
        inner_->load_range(start, out);
    }

private:
    std::unique_ptr<SharedWords> inner_;
};

// The block both ends of the bridge own jointly. Sized once for n parameters; nothing here allocates later.
struct Shared {
    // Values beyond `initial` start at 0.
    Shared(std::span<const float> initial, uint32_t n);

    uint32_t n;
    std::unique_ptr<std::atomic<uint32_t>[]> editor_values; // written by the editor end
    std::unique_ptr<std::atomic<uint32_t>[]> host_values;   // written by the engine end
    std::size_t dirty_words;
    std::unique_ptr<std::atomic<uint64_t>[]> host_dirty; // engine end sets bits, editor end takes words
    std::atomic<uint64_t> overflow{0};                   // editor events dropped on a full ring
    std::atomic<bool> resync{false};                     // editor sets, engine side takes
    std::atomic<bool> loaded{false};                     // editor sets, engine side takes
};

} // namespace warpline_bridge
