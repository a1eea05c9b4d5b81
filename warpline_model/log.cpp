/*
 * Stores events in a ring that grows when full and addresses them by positions that only rise.
 * base_ is the position of the oldest kept entry, which sits at slot head_. Reading turns a cursor
 * into a slot from these two, and compacting moves both forward together.
 */
#include "warpline_model/log.h"

#include <algorithm>

namespace warpline_model {

void EventLog::grow() {
    std::vector<LogEntry> bigger(std::max<std::size_t>(64, ring_.size() * 2));
    // Unwraps the entries so the oldest lands in slot 0, because slots taken modulo the old size
    // are wrong for the new one.
    for (std::size_t i = 0; i < count_; ++i) bigger[i] = ring_[(head_ + i) % ring_.size()];
    ring_ = std::move(bigger);
    head_ = 0;
}

void EventLog::push(const LogEntry& entry) {
    if (count_ == ring_.size()) grow();
    ring_[(head_ + count_) % ring_.size()] = entry;
    ++count_;
}

LogRuns EventLog::read(LogCursor& cursor) const {
    const LogCursor from = std::clamp(cursor, base_, end());
    cursor = end();
    const std::size_t skip = std::size_t(from - base_);
    const std::size_t n = count_ - skip;
    // Also keeps a ring that has no slots yet away from the modulo by zero below.
    if (n == 0) return {};
    const std::size_t start = (head_ + skip) % ring_.size();
    const std::size_t first = std::min(n, ring_.size() - start);
    const std::span<const LogEntry> all(ring_);
    return {all.subspan(start, first), all.subspan(0, n - first)};
}

void EventLog::compact(std::span<const LogCursor> cursors) {
    LogCursor lowest = end();
    for (LogCursor c : cursors) lowest = std::min(lowest, c);
    if (lowest <= base_) return;
    const std::size_t drop = std::size_t(lowest - base_);
    head_ = (head_ + drop) % std::max<std::size_t>(ring_.size(), 1);
    count_ -= drop;
    base_ = lowest;
}

} // namespace warpline_model
