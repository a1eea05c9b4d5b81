/*
 * Turns control events into model edits or editor requests, and turns model values back into what
 * a control shows. A binding is built with its parameter numbers or command, then attached to one
 * control, which checks the fit against the parameter table. After that, events arrive one at a
 * time through on_event together with an open Edit, while display and describe read the model
 * without changing it. State that outlasts one event, such as a drag's start or the jump a press
 * prepares, lives in the binding, so each control needs its own instance.
 */
#pragma once
// What each faceplate control operates: parameters of the model or requests to the editor. Bindings never
// draw and never talk to the host or the engine.

#include "warpline_core/input.h"
#include "warpline_core/layout.h"
#include "warpline_core/widget.h"
#include "warpline_model/model.h"
#include "warpline_model/param.h"
#include "warpline_model/request.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace warpline_model {

using warpline_core::Control;
using warpline_core::ControlEvent;
using warpline_core::CursorKind;
using warpline_core::FaderGeometry;

// The binding's part of a control's drawing state; everything else of ControlState is the editor's.
struct BindingDisplay {
    // Travel from 0 to 1, not the plain value: a parameter running from -1 to 1 and standing at 0
    // shows 0.5.
    float value{0};
    // Where the drawn value starts, also as travel. It is 0.5 for a continuous bipolar parameter
    // and 0 for a stepped one.
    float origin{0};
    // Number of positions of a stepped parameter, for example 5 for five labels; 0 means
    // continuous.
    std::uint16_t steps{0};
    friend bool operator==(const BindingDisplay&, const BindingDisplay&) = default;
};

using AttachError = std::optional<std::string>;

// The interface through which a control is driven. Bindings are owned through pointers to this
// class, so the destructor has to be virtual.
class Binding {
public:
    virtual ~Binding() = default;
    // Not const, because a gesture spans several calls: a press or drag start leaves state that a
    // later event of the same gesture uses.
    virtual void on_event(const ControlEvent& event, Edit& edit) = 0;
    virtual BindingDisplay display(const Model& model) const = 0;
    // The parameters whose values the control depends on; an empty list means its display follows
    // none.
    virtual std::vector<std::uint32_t> params() const = 0;
    virtual std::optional<std::string> describe(const Model&) const { return std::nullopt; }
    virtual std::optional<CursorKind> cursor() const { return std::nullopt; }
    // An empty result means success, so a true test on it means failure. The text starts with a
    // verb, as in "is bound to param 99", and reads on from the control's name. Attach before
    // sending events: a command button that is not attached posts nothing.
    virtual AttachError attach(const Control& control, std::span<const ParamSpec> specs) = 0;
};

using Bindings = std::vector<std::unique_ptr<Binding>>;

// For display controls that take no input.
class Unbound final : public Binding {
public:
    void on_event(const ControlEvent&, Edit&) override {}
    BindingDisplay display(const Model&) const override { return {}; }
    std::vector<std::uint32_t> params() const override { return {}; }
    AttachError attach(const Control& control, std::span<const ParamSpec> specs) override;
};

// Edits one parameter by relative movement. A drag counts as a single undo step, however many
// events it contains.
class ParamKnob final : public Binding {
public:
    bool dragging{false};
    float start{0};
    std::uint32_t param{0};
    // Pixels of vertical drag for the full travel; upward movement, a negative dy, raises the
    // value. With 200, a drag of -100 adds 0.5.
    float drag_range{200};
    // Multiplies the movement while Shift is held: -200 pixels then add 0.1 of the travel instead
    // of 1. Wheel steps on a continuous parameter shrink alike, from 0.01 to 0.001.
    float fine_factor{0.1f};
    // Travel per wheel notch for continuous parameters. Stepped ones move by one label per event
    // instead, even when the event reports three notches.
    float wheel_step{0.01f};
    std::uint16_t steps{0};

    ParamKnob() = default;
    explicit ParamKnob(std::uint32_t p) : param(p) {}

    void on_event(const ControlEvent& event, Edit& edit) override;
    BindingDisplay display(const Model& model) const override;
    std::vector<std::uint32_t> params() const override { return {param}; }
    AttachError attach(const Control& control, std::span<const ParamSpec> specs) override;
};

// Shared by faders and selectors: where the track is and the jump a press on it prepares.
struct SlotState {
    // Guards geometry, which is only a default value until the track has been worked out from a
    // control's rectangle.
    bool geometry_known{false};
    FaderGeometry geometry;
    bool dragging{false};
    float start{0};
    // Set between a press on the track and the click that carries it out, since the click event
    // brings no position. A press on the cap or with the right button must leave no jump waiting.
    bool jump_pending{false};
    float jump_value{0};
};

// Drives a continuous parameter; attach refuses a toggle. A click on the track jumps there, while
// a double click resets to the default.
class ParamFader final : public Binding {
public:
    SlotState slot;
    std::uint32_t param{0};
    float fine_factor{0.1f};
    float wheel_step{0.01f};
    std::uint16_t steps{0};

    ParamFader() = default;
    explicit ParamFader(std::uint32_t p) : param(p) {}

    void on_event(const ControlEvent& event, Edit& edit) override;
    BindingDisplay display(const Model& model) const override;
    std::vector<std::uint32_t> params() const override { return {param}; }
    AttachError attach(const Control& control, std::span<const ParamSpec> specs) override;
};

// Drives a stepped parameter and rounds drags to a step. A double click does not reset here,
// unlike on a fader; a Command click does.
class ParamSelector final : public Binding {
public:
    SlotState slot;
    std::uint32_t param{0};
    std::uint16_t steps{0};

    ParamSelector() = default;
    explicit ParamSelector(std::uint32_t p) : param(p) {}

    void on_event(const ControlEvent& event, Edit& edit) override;
    BindingDisplay display(const Model& model) const override;
    std::vector<std::uint32_t> params() const override { return {param}; }
    AttachError attach(const Control& control, std::span<const ParamSpec> specs) override;
};

// Flips on each click, whatever the click count, so the second click of a double click flips back.
class ParamToggle final : public Binding {
public:
    std::uint32_t param{0};

    ParamToggle() = default;
    explicit ParamToggle(std::uint32_t p) : param(p) {}

    void on_event(const ControlEvent& event, Edit& edit) override;
    BindingDisplay display(const Model& model) const override;
    std::vector<std::uint32_t> params() const override { return {param}; }
    AttachError attach(const Control& control, std::span<const ParamSpec> specs) override;
};

// A time knob that, with sync on, sweeps tempo divisions from the shortest to the longest.
class SyncedKnob final : public Binding {
public:
    // Division numbers sorted by length. Lengths of 4, 0.25 and 1 beats give 1, 2, 0, so turning
    // up always lengthens the division whatever order the labels have.
    std::vector<std::uint32_t> division_order;
    bool synced_dragging{false};
    float synced_start{0};
    ParamKnob knob;
    std::uint32_t time_param{0};
    std::uint32_t division_param{0};
    std::uint32_t sync_param{0};

    // One length (in beats) per division.
    SyncedKnob(std::uint32_t time, std::uint32_t division, std::uint32_t sync,
               std::span<const double> lengths);

    void on_event(const ControlEvent& event, Edit& edit) override;
    BindingDisplay display(const Model& model) const override;
    // Lists the three together because sync decides whether the time or the division is shown; a
    // change to any of them can move the knob.
    std::vector<std::uint32_t> params() const override { return {time_param, division_param, sync_param}; }
    std::optional<std::string> describe(const Model& model) const override;
    AttachError attach(const Control& control, std::span<const ParamSpec> specs) override;

    // Maps a division to its place in division_order, not to its own number. With the order 1, 2,
    // 0, division 1 sits at 0.
    float position(float division_value) const;
    // The way back from travel to division: with the order 1, 2, 0, a travel of 0.5 gives division
    // 2.
    std::uint32_t division_at(float travel) const;

private:
    bool synced(const Model& model) const { return model.value(sync_param) >= 0.5f; }
    // Number of lengths passed in. It has to equal the number of positions of the division
    // parameter, or attach reports both counts.
    std::size_t length_count_{0};
};

class TabButton final : public Binding {
public:
    std::optional<std::uint32_t> lamp;
    bool attached{false};
    warpline_core::ControlId control;

    TabButton() = default;
    explicit TabButton(std::optional<std::uint32_t> lamp_param) : lamp(lamp_param) {}

    void on_event(const ControlEvent& event, Edit& edit) override;
    BindingDisplay display(const Model& model) const override;
    std::vector<std::uint32_t> params() const override;
    AttachError attach(const Control& control, std::span<const ParamSpec> specs) override;
};

class PanelButton final : public Binding {
public:
    // May read anything in the model, and nothing here can tell what it reads. Each parameter it
    // uses must also be listed in watched, or the lamp can go stale. It starts empty, and calling
    // an empty std::function throws.
    std::function<bool(const Model&)> lit;
    bool attached{false};
    warpline_core::ControlId control;
    // Parameters whose changes may change the lamp, so the control is redrawn with them.
    std::vector<std::uint32_t> watched;

    void on_event(const ControlEvent& event, Edit& edit) override;
    BindingDisplay display(const Model& model) const override;
    std::vector<std::uint32_t> params() const override { return watched; }
    AttachError attach(const Control& control, std::span<const ParamSpec> specs) override;
};

// One control with three areas. The press picks the zone from its x position and the click acts on
// it, as the click has no position of its own.
class PresetButton final : public Binding {
public:
    bool attached{false};
    warpline_core::ControlId control;
    warpline_core::Rect rect;
    std::int8_t zone{0}; // -1 left arrow, 0 name, +1 right arrow

    void on_event(const ControlEvent& event, Edit& edit) override;
    BindingDisplay display(const Model&) const override { return {}; }
    std::vector<std::uint32_t> params() const override { return {}; }
    AttachError attach(const Control& control, std::span<const ParamSpec> specs) override;
};

class PresetCommand final : public Binding {
public:
    // Unscoped, so a name such as Save converts to the plain byte the constructor takes. A
    // default-constructed command is 0, which is Save.
    enum Command : std::uint8_t {
        Save = 0,
        SaveAs = 1,
        Init = 2,
        Random = 3,
        Previous = 4,
        Next = 5,
        Browse = 6
    };

    bool attached{false};
    warpline_core::ControlId control;
    std::uint8_t command{0};

    PresetCommand() = default;
    explicit PresetCommand(std::uint8_t c) : command(c) {}

    void on_event(const ControlEvent& event, Edit& edit) override;
    BindingDisplay display(const Model&) const override { return {}; }
    std::vector<std::uint32_t> params() const override { return {}; }
    std::optional<std::string> describe(const Model&) const override;
    AttachError attach(const Control& control, std::span<const ParamSpec> specs) override;
};

// Sets a gain so the recent peak of an engine meter meets a target level.
class LevelCommand final : public Binding {
public:
    std::optional<std::string> label;
    std::uint64_t meter{0};
    std::uint32_t param{0};
    float target_db{0};
    bool attached{false};
    warpline_core::ControlId control;

    LevelCommand() = default;
    // Takes parameter, target, meter, although the members are declared with the meter first. The
    // arguments are all numbers and convert silently, so a swapped order may still compile: (0,
    // -3, 1) means parameter 0, -3 dB, meter 1.
    LevelCommand(std::uint32_t p, float target, std::uint64_t engine_meter)
        : meter(engine_meter), param(p), target_db(target) {}

    void on_event(const ControlEvent& event, Edit& edit) override;
    BindingDisplay display(const Model&) const override { return {}; }
    std::vector<std::uint32_t> params() const override { return {}; }
    std::optional<std::string> describe(const Model&) const override;
    AttachError attach(const Control& control, std::span<const ParamSpec> specs) override;
};

// Another binding with a hint text of the instrument's own.
template <class B>
class Described final : public Binding {
public:
    using Describe = std::function<std::optional<std::string>(const B&, const Model&)>;

    B inner;
    Describe describer;

    // Holds the binding by value, so gesture and attach state stay inside inner and the wrapper
    // adds none.
    Described(B binding, Describe describe) : inner(std::move(binding)), describer(std::move(describe)) {}

    void on_event(const ControlEvent& event, Edit& edit) override { inner.on_event(event, edit); }
    BindingDisplay display(const Model& model) const override { return inner.display(model); }
    std::vector<std::uint32_t> params() const override { return inner.params(); }
    std::optional<std::string> describe(const Model& model) const override {
        // Replaces the inner text entirely. Without a describer the result is empty, even if the
        // inner binding has a text of its own.
        return describer ? describer(inner, model) : std::nullopt;
    }
    std::optional<CursorKind> cursor() const override { return inner.cursor(); }
    AttachError attach(const Control& control, std::span<const ParamSpec> specs) override {
        return inner.attach(control, specs);
    }
};

// Nearest whole number, halves away from zero, as an index (negative and NaN give 0).
std::uint32_t nearest_index(float v);

} // namespace warpline_model
