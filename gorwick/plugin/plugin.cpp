#include "gorwick/plugin/plugin.h"

#include "gorwick/params.h"

#include <cmath>

namespace gorwick_plugin {

const warpline_clap::PluginUi& GorwickPlugin::ui() noexcept {
    static const warpline_clap::PluginUi UI{
        .vendor = "Tandry Labs",
        .product = "Poly-Gorwick",
        .version = "0.1.7",
        .slug = "poly-gorwick",
        .params = gorwick::PARAMS,
        .factory_presets = {},
        .faceplate = {842.0f, 448.0f},
        .clap_id = INFO.clap_id,
    };
    return UI;
}

warpline_clap::Result<std::unique_ptr<GorwickPlugin::Engine>> GorwickPlugin::make_engine(float sample_rate) {
    // An infinite rate passes the engine's own check but would size its buffers from it.
    if (std::isinf(sample_rate)) return warpline_clap::Error{"sample rate must be finite, not inf"};
    auto engine = Engine::build(static_cast<double>(sample_rate));
    if (!engine) return warpline_clap::Error{engine.error()};
    return std::move(engine).value();
}

} // namespace gorwick_plugin
