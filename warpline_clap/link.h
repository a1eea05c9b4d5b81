#pragma once

#include "warpline_bridge/engine.h"
#include "warpline_bridge/link.h"
#include "warpline_model/param.h"

#include <clap/events.h>
#include <cstdint>
#include <span>
#include <vector>

namespace warpline_clap {

// The engine side's end of the bridge together with the gestures the editor has opened towards the host.
// Owned by one thread at a time: the main thread while inactive, the audio thread while active.
class Link {
public:
    explicit Link(warpline_bridge::EngineEnd end);
    Link(Link&&) noexcept = default;
    Link& operator=(Link&&) noexcept = default;

    // Carries the editor's changes since the last call to the engine (when one is given, i.e. on the audio
    // thread) and to the host as events stamped at time 0. Allocates nothing.
    void ui_to_host(std::span<const warpline_model::ParamSpec> params, const clap_output_events* out,
                    warpline_bridge::Engine* engine) noexcept;

    warpline_bridge::EngineEnd& end() noexcept { return end_; }
    const warpline_bridge::EngineEnd& end() const noexcept { return end_; }
    bool gesture_open(std::uint32_t index) const noexcept {
        return index < gestures_.size() && gestures_[index];
    }

private:
    void set(std::span<const warpline_model::ParamSpec> params, const clap_output_events* out,
             warpline_bridge::Engine* engine, std::uint32_t index, float value) noexcept;

    warpline_bridge::EngineEnd end_;
    std::vector<std::uint8_t> gestures_;
};

} // namespace warpline_clap
