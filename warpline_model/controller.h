#pragma once

#include "warpline_model/binding.h"
#include "warpline_model/model.h"

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <variant>
#include <vector>

namespace warpline_model {

// One value the host automated.
struct HostValue {
    std::uint32_t index = 0;
    float value = 0.0f;
};

// A whole saved state: the parameters it lists; every other one returns to its default.
struct HostState {
    std::vector<std::pair<std::uint32_t, float>> values;
};

using HostUpdate = std::variant<HostValue, HostState>;

// Routes updates into the model: the host's, and the control events of the editor through the bindings.
class Controller {
public:
    Controller() = default;
    // One binding per control, in control order.
    explicit Controller(Bindings bindings) : bindings_(std::move(bindings)) {}

    // Controls without a binding ignore the event.
    void handle_control(Model& model, warpline_core::ControlId control, const ControlEvent& event);

    std::span<const std::unique_ptr<Binding>> bindings() const { return bindings_; }
    Binding* binding(warpline_core::ControlId control) const {
        return control.index() < bindings_.size() ? bindings_[control.index()].get() : nullptr;
    }

    // Host edits are never recorded for undo; a whole state also forgets the undo history.
    static void handle_host(Model& model, const HostUpdate& update);

private:
    Bindings bindings_;
};

} // namespace warpline_model
