#pragma once

#include "warpline_model/model.h"

#include <cstdint>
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

// Routes updates from outside the editor into the model.
class Controller {
public:
    // Host edits are never recorded for undo; a whole state also forgets the undo history.
    static void handle_host(Model& model, const HostUpdate& update);
};

} // namespace warpline_model
