#pragma once

// What an instrument supplies to the generic shell.

#include "warpline/editor.h"
#include "warpline/presets.h"
#include "warpline_bridge/engine.h"
#include "warpline_bridge/link.h"
#include "warpline_clap/result.h"
#include "warpline_model/param.h"

#include <concepts>
#include <memory>
#include <span>
#include <string_view>

namespace warpline_clap {

using FactoryPreset = warpline::FactoryPreset;

// Builds the instrument's editor state over the editor's end of the bridge.
using StateBuilder = std::unique_ptr<warpline::EditorState> (*)(std::unique_ptr<warpline_bridge::EngineLink>);

// The editor's faceplate in logical units; the editor window is this size times the zoom.
struct FaceplateSize {
    float width;
    float height;
};

// One static, immutable record per instrument.
struct PluginUi {
    std::string_view vendor;
    // With the spelling used in preset files and folders.
    std::string_view product;
    std::string_view version;
    std::string_view slug;
    std::span<const warpline_model::ParamSpec> params;
    std::span<const FactoryPreset> factory_presets;
    FaceplateSize faceplate;
    StateBuilder state;
    std::string_view clap_id;
};

// The descriptor's texts.
struct PluginInfo {
    std::string_view clap_id;
    std::string_view name;
    std::string_view vendor;
    std::string_view version;
    std::span<const std::string_view> features;
};

template <class P>
concept WarplinePlugin = requires(float sample_rate) {
    { P::ui() } -> std::same_as<const PluginUi&>;
    { P::INFO } -> std::convertible_to<const PluginInfo&>;
    typename P::Engine;
    requires std::derived_from<typename P::Engine, warpline_bridge::Engine>;
    { P::make_engine(sample_rate) } -> std::same_as<Result<std::unique_ptr<typename P::Engine>>>;
    // The user's preset store; null when it is unavailable (no home directory).
    { P::preset_store() } -> std::same_as<std::unique_ptr<warpline::PresetStore>>;
};

} // namespace warpline_clap
