#pragma once

// The bundle generator's part that knows the instrument: each factory sound loaded into the instrument's
// own editor state, as the editor's browser loads it, and captured as the state the plug-in restores.

#include "warpline/preset_session.h"
#include "warpline_clap/clap.h"
#include "warpline_clap/state.h"
#include "warpline_lv2/plugin.h"
#include "warpline_lv2/ttl.h"

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace warpline_lv2 {

template <Lv2Instrument P>
std::vector<PresetSound> factory_sounds() {
    auto shared = warpline_clap::Clap<P>::new_shared();
    if (!shared) throw std::runtime_error(shared.error());
    auto main = warpline_clap::Clap<P>::new_main_thread(nullptr, *shared.value());
    if (!main) throw std::runtime_error(main.error());
    auto editor = main.value()->editor->try_borrow_mut();
    const auto& params = P::ui().params;
    std::vector<PresetSound> out;
    for (const auto& factory : P::ui().factory_presets) {
        auto preset = warpline_model::Preset::parse(factory.text);
        if (!preset) throw std::runtime_error(std::string(factory.name) + ": " + preset.error());
        warpline::load_preset(**editor, preset.value());
        (*editor)->presets().place = warpline::Place::factory(std::string(factory.category));
        auto ui = (*editor)->ui_state();
        // A host's preset carries the sound and its name; which pages the editor shows stays as it is.
        std::erase_if(ui, [](const auto& pair) { return pair.first.starts_with("page."); });
        const auto values = (*editor)->model().values();
        PresetSound sound{std::string(factory.category),
                          std::string(factory.name),
                          std::vector<float>(values.begin(), values.end()),
                          {}};
        // No zoom: a preset leaves the window as it is.
        sound.state =
            warpline_clap::state::encode(params, values, ui, std::numeric_limits<float>::quiet_NaN());
        out.push_back(std::move(sound));
    }
    return out;
}

} // namespace warpline_lv2
