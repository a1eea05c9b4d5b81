/*
 * Implements the static functions through which the plugin wrapper learns about the instrument and
 * creates its parts. The description from ui() also supplies the vendor and product by which the
 * preset functions find their folder. make_engine screens the sample rate before building an
 * engine, and voice_info works out the polyphony from parameter values alone, without an engine.
 */
#include "gorwick/plugin/plugin.h"

#include "gorwick/editor_state.h"
#include "gorwick/engine/allocation.h"
#include "gorwick/engine/filters.h"
#include "gorwick/engine/voice.h"
#include "gorwick/faceplate.h"
#include "gorwick/factory.h"
#include "gorwick/params.h"
#include "warpline_host_native/presets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace gorwick_plugin {

namespace {

// The hints for VCO 2 and the synced repeat name what the engine will play.
std::unique_ptr<warpline::EditorState> editor_state(std::unique_ptr<warpline_bridge::EngineLink> link) {
    gorwick::EngineTexts texts;
    texts.interval = [](std::uint8_t tuning, double position) {
        return gorwick_engine::effect_vco::describe(tuning, position);
    };
    texts.rate_division = [](double position) {
        return std::string(gorwick_engine::RateDivision::for_position(position).name);
    };
    return gorwick::state(std::move(link), texts);
}

} // namespace

const warpline_clap::PluginUi& GorwickPlugin::ui() noexcept {
    // The description is built on the first call and lives until the program ends, so the returned
    // reference stays valid. Since the function is noexcept, an exception while building it would
    // end the process.
    static const warpline_clap::PluginUi UI{
        .vendor = "Tandry Labs",
        .product = "Poly-Gorwick",
        .version = "0.1.7",
        .slug = "poly-gorwick",
        .params = gorwick::PARAMS,
        .factory_presets = gorwick::factory_presets(),
        .faceplate = {842.0f, 448.0f},
        .state = &editor_state,
        .clap_id = INFO.clap_id,
    };
    return UI;
}

namespace {

// Twice the highest rate hosts run at (768 kHz).
constexpr float MAX_SAMPLE_RATE = 1536000.0f;

} // namespace

const warpline_core::RasterSet& GorwickPlugin::faceplate_raster() noexcept {
    return gorwick::faceplate::FACEPLATE;
}

// Failures come back as an Error with a readable text. Exactly 1536000 is still accepted. Zero,
// negative finite rates and NaN pass both comparisons here, so for them the outcome rests with
// Engine::build, whose error is handed on unchanged.
warpline_clap::Result<std::unique_ptr<GorwickPlugin::Engine>> GorwickPlugin::make_engine(float sample_rate) {
    // The engine sizes its buffers from the rate: an infinite one passes its own check, and rates far past
    // any host's would ask for gigabytes.
    if (std::isinf(sample_rate)) return warpline_clap::Error{"sample rate must be finite, not inf"};
    if (sample_rate > MAX_SAMPLE_RATE) {
        char text[96];
        std::snprintf(text, sizeof text, "sample rate must be at most %g, not %g", double(MAX_SAMPLE_RATE),
                      double(sample_rate));
        return warpline_clap::Error{text};
    }
    auto engine = Engine::build(static_cast<double>(sample_rate));
    if (!engine) return warpline_clap::Error{engine.error()};
    return std::move(engine).value();
}

// Looks up the same default store as preset_store, so both refer to one folder, and gives nothing
// when there is no default.
std::optional<std::filesystem::path> GorwickPlugin::preset_folder() {
    auto store = warpline_host_native::DirStore::default_for(ui().vendor, ui().product);
    if (!store) return std::nullopt;
    return store->root();
}

// A note uses as many voices as the width, so the note count is the sounding budget divided by the
// width, rounded down. Solo always counts as one note.
GorwickPlugin::Voices GorwickPlugin::voice_info(std::span<const float> values) noexcept {
    namespace p = gorwick::param;
    // A span that is too short is filled up with the parameter defaults.
    const auto at = [&](std::uint32_t i) {
        return i < values.size() ? values[i] : gorwick::PARAMS[i].default_value();
    };
    // The parameter is a zero-based position, so 3 means a width of 4. The lower clamp also keeps
    // the division below from dividing by zero.
    const auto width = static_cast<std::uint32_t>(std::clamp(std::lround(at(p::WIDTH)) + 1, 1L, 16L));
    const bool solo = at(p::MODE) >= 0.5f;
    const std::uint32_t stacks = solo ? 1 : gorwick_engine::SOUNDING_BUDGET / width;
    return {stacks, gorwick_engine::VOICE_SLOTS};
}

// Returns null when no default folder can be found, so the caller has to check before use.
std::unique_ptr<warpline::PresetStore> GorwickPlugin::preset_store() {
    auto store = warpline_host_native::DirStore::default_for(ui().vendor, ui().product);
    if (!store) return nullptr;
    return std::make_unique<warpline_host_native::DirStore>(std::move(*store));
}

} // namespace gorwick_plugin
