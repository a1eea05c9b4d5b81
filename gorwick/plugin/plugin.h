#pragma once

#include "gorwick/engine/poly_engine.h"
#include "warpline_clap/plugin.h"
#include "warpline_clap/result.h"
#include "warpline_core/layout.h"

#include <array>
#include <memory>
#include <string_view>

namespace gorwick_plugin {

struct GorwickPlugin {
    using Engine = gorwick_engine::PolyEngine;

    static constexpr std::array<std::string_view, 3> FEATURES{"instrument", "synthesizer", "stereo"};
    static constexpr warpline_clap::PluginInfo INFO{"labs.tandry.warpline.gorwick", "PolyGorwick",
                                                    "Tandry Labs", "0.1.7", FEATURES};
    // The LV2 edition's URI, made from the CLAP id once; hosts save projects against it, so it never changes.
    static constexpr std::string_view LV2_URI = "urn:tandry-labs:warpline:gorwick";

    static const warpline_clap::PluginUi& ui() noexcept;
    static const warpline_core::RasterSet& faceplate_raster() noexcept;
    static warpline_clap::Result<std::unique_ptr<Engine>> make_engine(float sample_rate);
    static std::unique_ptr<warpline::PresetStore> preset_store();
};

} // namespace gorwick_plugin
