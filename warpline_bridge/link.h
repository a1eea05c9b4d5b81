#pragma once

#include "warpline_bridge/event.h"
#include "warpline_bridge/function_ref.h"
#include "warpline_bridge/ring.h"
#include "warpline_bridge/telemetry.h"
#include "warpline_bridge/words.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace warpline_bridge {

// Receives (parameter index, plain value) for each host value that changed since the last poll.
using HostSink = FunctionRef<void(uint32_t, float)>;

// The editor's end of the bridge, as the editor sees it.
class EngineLink {
public:
    virtual ~EngineLink() = default;

    // A `Set` stores its value in the editor values first, so a later resync resends it even when the
    // event itself is dropped on a full ring.
    virtual void send(const EngineEvent& event) noexcept = 0;
    // Lowest index first; each changed index once, with its latest value.
    virtual void poll_host(HostSink sink) = 0;
    // Copies min(values.size(), n) values from index 0, then raises the loaded flag.
    virtual void load(std::span<const float> values) noexcept = 0;
    virtual TelemetryReader& telemetry() noexcept = 0;
};

class UiLink final : public EngineLink {
public:
    UiLink(std::shared_ptr<Shared> shared, RingProducer<EngineEvent> ring, TelemetryReader reader) noexcept
        : shared_(std::move(shared)), ring_(std::move(ring)), reader_(std::move(reader)) {}
    UiLink(UiLink&&) noexcept = default;
    UiLink& operator=(UiLink&&) noexcept = default;

    void send(const EngineEvent& event) noexcept override;
    void poll_host(HostSink sink) override;
    void load(std::span<const float> values) noexcept override;
    TelemetryReader& telemetry() noexcept override { return reader_; }

    uint32_t param_count() const noexcept { return shared_->n; }
    uint64_t overflow_count() const noexcept;
    float editor_value(uint32_t index) const noexcept;

private:
    std::shared_ptr<Shared> shared_;
    RingProducer<EngineEvent> ring_;
    TelemetryReader reader_;
};

// The engine side's end. Held by one thread at a time: the main thread while inactive, the audio thread
// while active. Nothing here allocates or waits.
class EngineEnd {
public:
    EngineEnd(std::shared_ptr<Shared> shared, RingConsumer<EngineEvent> ring, TelemetryTap tap);
    EngineEnd(EngineEnd&&) noexcept = default;
    EngineEnd& operator=(EngineEnd&&) noexcept = default;

    uint32_t param_count() const noexcept { return shared_->n; }

    // Value first, then the dirty bit, so the editor never sees the bit without the value.
    void publish_host(uint32_t index, float value) noexcept;
    // The value a freshly built engine starts from: the editor's after a load, else the mirror. Leaves the
    // loaded flag raised for the next ui_to_host.
    float seed(uint32_t index) const noexcept;

    // Atomically read and clear; a flag raised while the previous one is handled is not lost.
    bool take_loaded() noexcept;
    bool take_resync() noexcept;

    bool pop(EngineEvent& out) noexcept { return ring_.pop(out); }
    std::optional<EngineEvent> pop() noexcept;
    void discard_events() noexcept { ring_.discard(); }

    float editor_value(uint32_t index) const noexcept;
    float mirror(uint32_t index) const noexcept;
    void set_mirror(uint32_t index, float value) noexcept;

    uint64_t overflow_count() const noexcept;
    TelemetryTap& telemetry() noexcept { return tap_; }

private:
    void check(uint32_t index) const noexcept {
        if (index >= shared_->n) word_index_fault(index, shared_->n);
    }

    std::shared_ptr<Shared> shared_;
    RingConsumer<EngineEvent> ring_;
    std::vector<float> mirror_;
    TelemetryTap tap_;
};

} // namespace warpline_bridge
