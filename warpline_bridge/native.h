#pragma once

#include "warpline_bridge/link.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace warpline_bridge::native {

struct BridgeEnds {
    UiLink ui;
    EngineEnd engine;
};

// Both value arrays and the engine's mirror start as copies of the first n initial values (0 beyond them);
// flags, dirty bits and the overflow count start clear.
BridgeEnds bridge_with_frame(std::span<const float> initial, uint32_t n, std::size_t ring_capacity,
                             uint32_t frame_capacity);

} // namespace warpline_bridge::native
