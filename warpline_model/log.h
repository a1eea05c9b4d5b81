#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace warpline_model {

// Who made an edit.
enum class EditOrigin : std::uint8_t { editor = 0, host = 1, replay = 2 };

struct LogEntry {
    enum class Kind : std::uint8_t { set = 0, begin = 1, end = 2 };

    Kind kind = Kind::set;
    EditOrigin origin = EditOrigin::editor;
    std::uint32_t index = 0;
    float value = 0.0f; // meaningful for set only

    friend bool operator==(const LogEntry&, const LogEntry&) = default;
};
static_assert(sizeof(LogEntry) == 12);

// An absolute position in the log; each reader keeps its own.
using LogCursor = std::uint64_t;

// Entries read in one go: the ring may hand them out in two pieces.
struct LogRuns {
    std::span<const LogEntry> first;
    std::span<const LogEntry> second;

    std::size_t size() const { return first.size() + second.size(); }
    bool empty() const { return size() == 0; }
    const LogEntry& operator[](std::size_t i) const {
        return i < first.size() ? first[i] : second[i - first.size()];
    }
    template <class F>
    void for_each(F&& f) const {
        for (const auto& e : first) f(e);
        for (const auto& e : second) f(e);
    }
};

// Every change made to a model, in order, for readers that catch up at their own pace.
class EventLog {
public:
    void push(const LogEntry& entry);

    // The entries from the cursor on; the cursor moves to the end. Valid until the next push or compact.
    LogRuns read(LogCursor& cursor) const;
    // Drops what every reader has seen: the entries before the lowest cursor (all of them without readers).
    void compact(std::span<const LogCursor> cursors);

    LogCursor base() const { return base_; }
    LogCursor end() const { return base_ + count_; }
    std::size_t size() const { return count_; }

private:
    void grow();

    std::vector<LogEntry> ring_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    LogCursor base_ = 0;
};

} // namespace warpline_model
