#pragma once

#include "warpline_model/log.h"
#include "warpline_model/param.h"
#include "warpline_model/request.h"
#include "warpline_model/undo.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace warpline_model {

class Edit;

// The main thread's values of every parameter. Every change goes through an Edit, which clamps it, logs it
// and, for the user's gestures, records undo steps.
class Model {
public:
    explicit Model(std::span<const ParamSpec> table);

    std::span<const ParamSpec> table() const { return table_; }
    std::size_t size() const { return values_.size(); }
    float value(std::uint32_t index) const { return index < values_.size() ? values_[index] : 0.0f; }
    std::span<const float> values() const { return values_; }
    bool gesture_open(std::uint32_t index) const { return index < gestures_.size() && gestures_[index].open; }
    bool any_gesture_open() const;

    Edit edit(EditOrigin origin);

    // False while a gesture is open (no undo in the middle of a drag) or with nothing to undo.
    bool undo();
    bool redo();
    // Sets a value as undo and redo do: framed by its own gesture, never recorded for undo.
    void replay(std::uint32_t index, float value);

    EventLog& log() { return log_; }
    const EventLog& log() const { return log_; }
    UndoStack& undo_stack() { return undo_; }
    const UndoStack& undo_stack() const { return undo_; }

    // After a whole new state: gestures still open compare against the loaded values when they end.
    void rebase_open_gestures();

    // Requests posted by bindings, oldest first; taking them leaves the list empty.
    const std::vector<UiRequest>& requests() const { return requests_; }
    std::vector<UiRequest> take_requests() { return std::exchange(requests_, {}); }

private:
    friend class Edit;

    struct Gesture {
        bool open = false;
        EditOrigin origin = EditOrigin::editor;
        float start = 0.0f;
    };

    std::span<const ParamSpec> table_;
    std::vector<float> values_;
    std::vector<Gesture> gestures_;
    EventLog log_;
    UndoStack undo_;
    std::vector<UiRequest> requests_;
};

// A short-lived handle that changes a model on behalf of one origin. Indices outside the table are ignored.
class Edit {
public:
    Edit(Model& model, EditOrigin origin) : model_(model), origin_(origin) {}

    void begin(std::uint32_t index);
    // A NaN changes nothing: it would only travel on to the engine and the host.
    void set(std::uint32_t index, float value);
    void set_normalized(std::uint32_t index, float travel);
    float get_normalized(std::uint32_t index) const;
    void end(std::uint32_t index);
    // Back to the default, as one gesture.
    void reset(std::uint32_t index);

    // Every undo change recorded inside f becomes one step.
    template <class F>
    void group(F&& f) {
        model_.undo_.begin_group();
        f(*this);
        model_.undo_.end_group();
    }

    // Asks the editor for something a value edit cannot do.
    void post(UiRequest request) { model_.requests_.push_back(std::move(request)); }

    EditOrigin origin() const { return origin_; }
    const Model& model() const { return model_; }
    float value(std::uint32_t index) const { return model_.value(index); }
    // Null outside the table.
    const ParamSpec* spec(std::uint32_t index) const {
        return index < model_.size() ? &model_.table()[index] : nullptr;
    }

private:
    Model& model_;
    EditOrigin origin_;
};

} // namespace warpline_model
