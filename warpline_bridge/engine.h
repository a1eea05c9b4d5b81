#pragma once

#include "warpline_bridge/function_ref.h"
#include "warpline_bridge/note.h"

#include <cstdint>
#include <utility>

namespace warpline_bridge {

// A stereo meter reports (left, right); a single value is reported twice.
using MeterReading = std::pair<float, float>;

// Called once per meter with (meter index, reading); passing a lambda allocates nothing.
using MeterSink = FunctionRef<void(unsigned, MeterReading)>;

// What the plug-in shell drives. One thread at a time calls an engine, never overlapping; every call made
// during a process block runs with flush-to-zero and denormals-are-zero on. Parameter values are plain
// (in the parameter's own range, already clamped) and addressed by table index.
class Engine {
public:
    virtual ~Engine();

    // Applies before the samples of the next `process`.
    virtual void note(NoteEvent event) noexcept = 0;
    // Ends all voices and clears signal state, keeping parameter values.
    virtual void reset() noexcept = 0;
    // Overwrites `channel_count` (1 or 2) buffers of `frames` samples each; frames is never 0. The buffers
    // arrive holding silence or the host's paired input.
    virtual void process(float* const* outputs, std::uint32_t channel_count,
                         std::uint32_t frames) noexcept = 0;
    virtual void set_param(std::uint32_t index, float value) noexcept = 0;
    // Reports every meter accumulated since the previous call and restarts the accumulation.
    virtual void meters(MeterSink sink) noexcept = 0;
    // Beats per minute, finite and above zero.
    virtual void set_tempo(double tempo) noexcept = 0;
};

} // namespace warpline_bridge
