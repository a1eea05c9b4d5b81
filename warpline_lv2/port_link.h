#pragma once

// The editor's end of the bridge for an LV2 instance. The editor's own edits go to the engine through the
// bridge, as in every shell, and to the host as writes to their control ports, framed by the host's touch
// where it has one: LV2 hosts own their control ports and learn of changes only through the UI's writes.

#include "warpline_bridge/link.h"

#include <cstdint>
#include <memory>

namespace warpline_lv2 {

// The open UI's way to the host. Called on the UI thread, inside the editor's work.
class PortWriter {
public:
    virtual ~PortWriter() = default;
    virtual void write(std::uint32_t index, float value) = 0;
    virtual void touch(std::uint32_t index, bool grabbed) = 0;
    // The editor changed what only the saved state holds: a page shown, a preset loaded.
    virtual void changed_beyond_ports() = 0;
};

class PortLink final : public warpline_bridge::EngineLink {
public:
    explicit PortLink(warpline_bridge::UiLink inner) noexcept : inner_(std::move(inner)) {}

    void send(const warpline_bridge::EngineEvent& event) noexcept override;
    void poll_host(warpline_bridge::HostSink sink) override { inner_.poll_host(sink); }
    void load(std::span<const float> values) noexcept override { inner_.load(values); }
    warpline_bridge::TelemetryReader& telemetry() noexcept override { return inner_.telemetry(); }

    // While no UI is open, edits reach the engine alone (the host saves them with the state).
    void set_writer(PortWriter* writer) noexcept { writer_ = writer; }

private:
    warpline_bridge::UiLink inner_;
    PortWriter* writer_{nullptr};
};

} // namespace warpline_lv2
