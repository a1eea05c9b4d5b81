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

// A note whose last voice has finished, named as its note-on named it.
struct NoteEnd {
    std::int32_t note_id{NO_NOTE_ID};
    std::uint8_t channel{0};
    std::uint8_t key{0};
    friend constexpr bool operator==(const NoteEnd&, const NoteEnd&) = default;
};

using NoteEndSink = FunctionRef<void(NoteEnd)>;

// Tail lengths at or above this never end (a feedback loop that holds its level).
inline constexpr std::uint32_t ENDLESS_TAIL = 0x7FFFFFFFu;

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

    // The rest is optional: an engine without it keeps these answers.

    // Samples by which the output trails the events that make it; fixed for the engine's life, so a host's
    // delay compensation never has to change.
    virtual std::uint32_t latency() const noexcept { return 0; }
    // Samples the output may go on sounding after the last voice has ended, with the current settings;
    // ENDLESS_TAIL or more when it may never end.
    virtual std::uint32_t tail() const noexcept { return 0; }
    // True when the output is exact silence and stays so until the next `note`, `set_param` or `reset`: no
    // voice sounds and every effect has rung out. What a later note hears does not depend on how many
    // blocks were rendered (or skipped) while quiet.
    virtual bool quiet() const noexcept { return false; }
    // Reports every note that has ended since the previous call, in the order they ended: a note ends when
    // its last voice has fallen silent, never while one still sounds.
    virtual void ended_notes(NoteEndSink /*sink*/) noexcept {}
};

} // namespace warpline_bridge
