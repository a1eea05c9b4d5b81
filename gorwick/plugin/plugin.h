#pragma once

#include "gorwick/engine/poly_engine.h"
#include "gorwick/remote_controls.h"
#include "warpline_clap/plugin.h"
#include "warpline_clap/result.h"
#include "warpline_core/layout.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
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
    static std::optional<std::filesystem::path> preset_folder();

    // How many notes the sound can hold at once (its stacks; one in Solo) out of the engine's voice slots.
    struct Voices {
        std::uint32_t count;
        std::uint32_t capacity;
    };
    static Voices voice_info(std::span<const float> values) noexcept;

    static std::span<const gorwick::remote::Page> remote_pages() noexcept { return gorwick::remote::pages(); }
    static std::optional<std::uint32_t> remote_page_shown(std::uint16_t group, std::uint16_t page) noexcept {
        return gorwick::remote::page_for_shown(group, page);
    }
    static std::optional<std::uint32_t> remote_panel_opened(warpline_core::ControlId control) noexcept {
        return gorwick::remote::page_for_panel(control);
    }
};

} // namespace gorwick_plugin
