#include "warpline_bridge/engine.h"

namespace warpline_bridge {

// Out of line so the vtable is emitted once, here.
Engine::~Engine() = default;

} // namespace warpline_bridge
