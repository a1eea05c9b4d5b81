#include "gorwick/plugin/plugin.h"

#include "gorwick/params.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace gorwick_plugin {

void SilentEngine::process(float* const* outputs, std::uint32_t channel_count,
                           std::uint32_t frames) noexcept {
    for (std::uint32_t c = 0; c < channel_count; ++c) std::fill_n(outputs[c], frames, 0.0f);
}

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
    if (!(sample_rate > 0.0f) || !std::isfinite(sample_rate))
        return warpline_clap::Error{"sample rate must be positive, not " + std::to_string(sample_rate)};
    return std::make_unique<SilentEngine>();
}

} // namespace gorwick_plugin
