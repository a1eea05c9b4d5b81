/*
 * Applies edits to the parameter values while keeping the event log and the undo history in step
 * with them. A gesture runs begin, set, end: begin stores the origin and start value, set changes
 * and logs, and end compares with the start to decide on an undo step. A set outside a gesture
 * still changes and logs but leaves no step. Undo and redo send their changes down the same path
 * under the replay origin, so log readers see them and nothing is recorded again.
 */
#include "warpline_model/model.h"

#include <bit>
#include <cmath>

namespace warpline_model {

// The table is kept as a span, so the specs must outlive the model.
Model::Model(std::span<const ParamSpec> table)
    : table_(table), values_(table.size()), gestures_(table.size()) {
    for (std::size_t i = 0; i < table.size(); ++i) values_[i] = table[i].default_value();
}

bool Model::any_gesture_open() const {
    for (const auto& g : gestures_)
        if (g.open) return true;
    return false;
}

Edit Model::edit(EditOrigin origin) {
    return Edit(*this, origin);
}

bool Model::undo() {
    // With a gesture open on the same parameter, replay's begin would be ignored and its end would
    // close the user's gesture.
    if (any_gesture_open()) return false;
    const auto group = undo_.take_undo();
    if (!group) return false;
    // Goes backwards because a group may change one parameter twice: after 0.5 to 0.1 and 0.1 to
    // 0.3, it must finish on 0.5.
    for (auto it = group->rbegin(); it != group->rend(); ++it) replay(it->index, it->before);
    return true;
}

bool Model::redo() {
    if (any_gesture_open()) return false;
    const auto group = undo_.take_redo();
    if (!group) return false;
    for (const auto& change : *group) replay(change.index, change.after);
    return true;
}

void Model::replay(std::uint32_t index, float value) {
    Edit edit(*this, EditOrigin::replay);
    edit.begin(index);
    edit.set(index, value);
    edit.end(index);
}

void Model::rebase_open_gestures() {
    for (std::size_t i = 0; i < gestures_.size(); ++i)
        if (gestures_[i].open) gestures_[i].start = values_[i];
}

void Edit::begin(std::uint32_t index) {
    if (index >= model_.size()) return;
    auto& g = model_.gestures_[index];
    if (g.open) return;
    g = {true, origin_, model_.values_[index]};
    model_.log_.push({LogEntry::Kind::begin, origin_, index, 0.0f});
}

void Edit::set(std::uint32_t index, float value) {
    if (index >= model_.size() || std::isnan(value)) return;
    const float v = model_.table_[index].clamp(value);
    float& current = model_.values_[index];
    // Compared after clamping, so 3.4 sent to a stepped parameter already at 3 logs nothing.
    if (std::bit_cast<std::uint32_t>(v) == std::bit_cast<std::uint32_t>(current)) return;
    current = v;
    model_.log_.push({LogEntry::Kind::set, origin_, index, v});
}

void Edit::set_normalized(std::uint32_t index, float travel) {
    if (index >= model_.size()) return;
    set(index, model_.table_[index].denormalize(travel));
}

float Edit::get_normalized(std::uint32_t index) const {
    if (index >= model_.size()) return 0.0f;
    return model_.table_[index].normalize(model_.values_[index]);
}

void Edit::end(std::uint32_t index) {
    if (index >= model_.size()) return;
    auto& g = model_.gestures_[index];
    if (!g.open) return;
    g.open = false;
    model_.log_.push({LogEntry::Kind::end, origin_, index, 0.0f});
    const float now = model_.values_[index];
    // The origin that opened the gesture counts, not the one ending it. A drag that returns to its
    // start leaves no step.
    if (g.origin == EditOrigin::editor &&
        std::bit_cast<std::uint32_t>(now) != std::bit_cast<std::uint32_t>(g.start))
        model_.undo_.record({index, g.start, now});
}

void Edit::reset(std::uint32_t index) {
    if (index >= model_.size()) return;
    // If a gesture is already open, begin does nothing and end closes that one, so the step
    // reaches back to its earlier start.
    begin(index);
    set(index, model_.table_[index].default_value());
    end(index);
}

} // namespace warpline_model
