/*
 * Recorded changes collect in an open group or become single steps, and push adds finished steps
 * to the undo list. Taking a step moves it between the two lists and hands the caller a copy to
 * apply. Nothing here applies a change itself.
 */
#include "warpline_model/undo.h"

#include <utility>

namespace warpline_model {

void UndoStack::begin_group() {
    if (!open_) open_.emplace();
    ++depth_;
}

void UndoStack::end_group() {
    if (!open_) return;
    // After two begins depth_ is 2: the first end lowers it to 1, the second stores the group.
    if (depth_ > 1) {
        --depth_;
        return;
    }
    depth_ = 0;
    UndoGroup group = std::move(*open_);
    open_.reset();
    if (!group.empty()) push(std::move(group));
}

void UndoStack::push(UndoGroup group) {
    redo_.clear();
    undo_.push_back(std::move(group));
    while (undo_.size() > LIMIT) undo_.pop_front();
}

void UndoStack::record(const UndoChange& change) {
    if (open_) {
        open_->push_back(change);
    } else {
        push(UndoGroup{change});
    }
}

std::optional<UndoGroup> UndoStack::take_undo() {
    if (undo_.empty()) return std::nullopt;
    UndoGroup group = std::move(undo_.back());
    undo_.pop_back();
    redo_.push_back(group);
    return group;
}

std::optional<UndoGroup> UndoStack::take_redo() {
    if (redo_.empty()) return std::nullopt;
    UndoGroup group = std::move(redo_.back());
    redo_.pop_back();
    undo_.push_back(group);
    return group;
}

void UndoStack::clear() {
    undo_.clear();
    redo_.clear();
    open_.reset();
    depth_ = 0;
}

} // namespace warpline_model
