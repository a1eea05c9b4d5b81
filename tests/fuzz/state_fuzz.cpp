// Any bytes must decode to a state or to one of the decoder's errors, never crash; what decodes names
// only parameters of the table and a zoom the editor has.

#include "gorwick/params.h"
#include "warpline_clap/gui.h"
#include "warpline_clap/params.h"
#include "warpline_clap/state.h"

#include <cstddef>
#include <cstdint>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto ids = warpline_clap::ParamIds::make(gorwick::PARAMS).value();
    const auto decoded = warpline_clap::state::decode({data, size}, ids);
    const auto* state = std::get_if<warpline_clap::state::Decoded>(&decoded);
    if (!state) return 0;
    for (const auto& [index, value] : state->values)
        if (index >= gorwick::PARAMS.size()) __builtin_trap();
    if (state->zoom && warpline_clap::gui::nearest_zoom(*state->zoom) != *state->zoom) __builtin_trap();
    return 0;
}
