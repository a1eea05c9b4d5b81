#pragma once

#include "warpline_bridge/engine.h"
#include "warpline_clap/plugin.h"
#include "warpline_clap/result.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace gorwick_plugin {

// Renders silence: lets the plug-in load and run before the synth engine joins the build.
class SilentEngine final : public warpline_bridge::Engine {
public:
    void note(warpline_bridge::NoteEvent) noexcept override {}
    void reset() noexcept override {}
    void process(float* const* outputs, std::uint32_t channel_count, std::uint32_t frames) noexcept override;
    void set_param(std::uint32_t, float) noexcept override {}
    void meters(warpline_bridge::MeterSink) noexcept override {}
    void set_tempo(double) noexcept override {}
};

struct GorwickPlugin {
    using Engine = SilentEngine;

    static constexpr std::array<std::string_view, 3> FEATURES{"instrument", "synthesizer", "stereo"};
    static constexpr warpline_clap::PluginInfo INFO{"labs.tandry.warpline.gorwick", "PolyGorwick",
                                                    "Tandry Labs", "0.1.7", FEATURES};

    static const warpline_clap::PluginUi& ui() noexcept;
    static warpline_clap::Result<std::unique_ptr<Engine>> make_engine(float sample_rate);
};

} // namespace gorwick_plugin
