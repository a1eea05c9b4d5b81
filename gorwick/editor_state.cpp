/*
 * Builds the editor state for one instance from the faceplate layout, the parameter table, the
 * bindings and the engine link, whose ownership passes to the state. It then attaches what is
 * particular to this instrument: the matrix panel, the meter and scope styles, the random sounds
 * and the product details.
 */
#include "gorwick/editor_state.h"

#include "gorwick/bindings.h"
#include "gorwick/faceplate.h"
#include "gorwick/matrix_panel.h"
#include "gorwick/params.h"
#include "gorwick/sounds.h"
#include "warpline/preset_session.h"

namespace gorwick {

std::unique_ptr<warpline::EditorState> state(std::unique_ptr<warpline_bridge::EngineLink> link,
                                             const EngineTexts& texts) {
    auto s = std::make_unique<warpline::EditorState>(faceplate::LAYOUT, params_table(), controls(texts),
                                                     std::move(link));
    s->set_panel(warpline_core::ControlId{34}, [](warpline::EditorState& st) { return matrix::panel(st); });
    auto& live = s->live();
    live.scope_style = faceplate::SCOPE_STYLE;
    live.meter_style = faceplate::METER_STYLE;
    const auto fx_in =
        s->set_meter_source(warpline_core::ControlId{faceplate::FX_IN_METER},
                            warpline_core::MeterSource::engine_meter(faceplate::FX_IN_ENGINE_METER));
    // A refused meter source ends in stop with its error, so no state is returned with that meter
    // unconnected.
    if (!fx_in) warpline_core::stop(fx_in.error());
    auto& presets = s->presets();
    presets.random_sound = [](std::uint64_t& rng, std::span<const float> current,
                              std::span<const float> base) {
        // The result is rebuilt as the editor's own type: the values are copied into a vector and
        // the texts moved out of the local.
        auto sound = flavours::random_sound(rng, current, base);
        return warpline::RandomSound{std::vector<float>(sound.values.begin(), sound.values.end()),
                                     std::move(sound.name), std::move(sound.category),
                                     std::move(sound.comment)};
    };
    presets.seed_flavour = [](warpline::random::Seed seed) {
        return static_cast<std::size_t>(flavours::seed_flavour(seed));
    };
    presets.product = PRODUCT;
    presets.version = PRODUCT_VERSION;
    presets.actions = std::make_shared<warpline::SessionActions>();
    return s;
}

} // namespace gorwick
