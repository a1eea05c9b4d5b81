#pragma once

#include "warpline_bridge/note.h"

#include <concepts>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace warpline_bridge {

// A stereo meter reports (left, right); a single value is reported twice.
using MeterReading = std::pair<float, float>;

// A non-owning reference to a callable taking (meter index, reading). It lets the virtual `meters` take any
// lambda without allocating; the callable must outlive the call it is passed to.
class MeterSink {
public:
    template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, MeterSink> &&
             std::invocable<std::remove_reference_t<F>&, unsigned, MeterReading>) MeterSink(F&& f)
    noexcept // NOLINT: implicit on purpose, call sites pass lambdas
        : ctx_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* ctx, unsigned index, MeterReading reading) {
              (*static_cast<std::remove_reference_t<F>*>(ctx))(index, reading);
          }) {}

    void operator()(unsigned index, MeterReading reading) const { call_(ctx_, index, reading); }

private:
    void* ctx_;
    void (*call_)(void*, unsigned, MeterReading);
};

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
