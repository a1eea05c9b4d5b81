#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace warpline_model {

struct UndoChange {
    std::uint32_t index = 0;
    float before = 0.0f;
    float after = 0.0f;
    friend bool operator==(const UndoChange&, const UndoChange&) = default;
};

// Changes undone and redone as one step.
using UndoGroup = std::vector<UndoChange>;

class UndoStack {
public:
    static constexpr std::size_t LIMIT = 100;

    // One level: a nested group joins the one already open, which closes with the outermost end.
    void begin_group();
    // Keeps the open group as one step if anything changed inside it.
    void end_group();
    // A new step: clears what could be redone and forgets the oldest steps beyond the limit.
    void push(UndoGroup group);
    // Into the open group, or as a step of its own.
    void record(const UndoChange& change);

    // The newest step, which moves to the redo list (a copy stays there).
    std::optional<UndoGroup> take_undo();
    // The step last undone, which returns to the undo list.
    std::optional<UndoGroup> take_redo();

    // Forgets every step and the open group.
    void clear();

    std::size_t undo_count() const { return undo_.size(); }
    std::size_t redo_count() const { return redo_.size(); }
    bool group_open() const { return open_.has_value(); }

private:
    std::deque<UndoGroup> undo_; // newest at the back
    std::vector<UndoGroup> redo_;
    std::optional<UndoGroup> open_;
    int depth_ = 0;
};

} // namespace warpline_model
