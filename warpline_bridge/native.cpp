/*
 * Builds a connected pair of bridge ends by splitting one ring and one telemetry channel between
 * them.
 */
#include "warpline_bridge/native.h"

namespace warpline_bridge::native {

BridgeEnds bridge_with_frame(std::span<const float> initial, uint32_t n, std::size_t ring_capacity,
                             uint32_t frame_capacity) {
    auto shared = std::make_shared<Shared>(initial, n);
    auto ring = RingEnds<EngineEvent>::create(ring_capacity);
    auto tel = telemetry::telemetry_with_frame(frame_capacity);
    // Both ends own the shared values jointly, so either may be destroyed first.
    return BridgeEnds{UiLink(shared, std::move(ring.producer), std::move(tel.reader)),
                      EngineEnd(shared, std::move(ring.consumer), std::move(tel.tap))};
}

} // namespace warpline_bridge::native
