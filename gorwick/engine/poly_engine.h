#pragma once

#include "tandry_dsp/result.h"
#include "warpline_bridge/engine.h"

#include <cstdint>
#include <memory>

namespace gorwick_engine {

class PolyEngine final : public warpline_bridge::Engine {
public:
    // Fails for a rate that is not above zero.
    static tandry_dsp::Result<std::unique_ptr<PolyEngine>> build(double sample_rate);

    void note(warpline_bridge::NoteEvent event) noexcept override;
    void reset() noexcept override;
    void process(float* const* outputs, std::uint32_t channel_count, std::uint32_t frames) noexcept override;
    void set_param(std::uint32_t index, float value) noexcept override;
    void meters(warpline_bridge::MeterSink sink) noexcept override;
    void set_tempo(double tempo) noexcept override;

    double sample_rate() const noexcept { return sample_rate_; }

private:
    explicit PolyEngine(double sample_rate) noexcept;

    double sample_rate_;
    double tempo_{120.0};
};

} // namespace gorwick_engine
