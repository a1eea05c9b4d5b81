/*
 * Passes control events to their bindings and host updates to the model, each through an Edit
 * carrying an origin that later decides whether a gesture becomes an undo step.
 */
#include "warpline_model/controller.h"

#include <cmath>

namespace warpline_model {

void Controller::handle_control(Model& model, warpline_core::ControlId control, const ControlEvent& event) {
    Binding* b = binding(control);
    if (!b) return;
    Edit edit = model.edit(EditOrigin::editor);
    b->on_event(event, edit);
}

void Controller::handle_host(Model& model, const HostUpdate& update) {
    Edit edit = model.edit(EditOrigin::host);
    if (const auto* one = std::get_if<HostValue>(&update)) {
        edit.set(one->index, one->value);
        return;
    }
    const auto& state = std::get<HostState>(update);
    const auto table = model.table();
    // Building the whole target first means each parameter is set once, so the log shows no
    // passing default. For an index listed twice, the last finite value wins.
    std::vector<float> values(table.size());
    for (std::size_t i = 0; i < table.size(); ++i) values[i] = table[i].default_value();
    for (const auto& [index, value] : state.values)
        if (index < values.size() && std::isfinite(value)) values[index] = value;
    for (std::uint32_t i = 0; i < values.size(); ++i) edit.set(i, values[i]);
    model.undo_stack().clear();
    // Has to follow the sets, since it copies the current values as the new gesture starts.
    model.rebase_open_gestures();
}

} // namespace warpline_model
