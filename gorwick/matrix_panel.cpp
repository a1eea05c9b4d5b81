#include "gorwick/matrix_panel.h"

#include "gorwick/params.h"

namespace gorwick::matrix {

std::array<float, 7> slot_at(std::span<const float> values, std::uint32_t slot) {
    std::array<float, 7> out{};
    for (std::uint32_t f = 0; f < out.size(); ++f) {
        const std::uint32_t i = param::mod(slot, static_cast<param::ModField>(f));
        out[f] = i < values.size() ? values[i] : 0.0f;
    }
    return out;
}

bool active(const warpline_model::Model& model, std::uint32_t slot) {
    const auto s = slot_at(model.values(), slot);
    return s[param::MOD_ON] >= 0.5f && s[param::MOD_DEPTH] != 0.0f;
}

std::uint32_t active_count(const warpline_model::Model& model) {
    std::uint32_t n = 0;
    for (std::uint32_t slot = 0; slot < param::MOD_SLOTS; ++slot) n += active(model, slot) ? 1 : 0;
    return n;
}

std::string describe(const warpline_model::Model& model) {
    const auto n = active_count(model);
    return "Matrix  " + std::to_string(n) + " slot" + (n == 1 ? "" : "s") + " active";
}

} // namespace gorwick::matrix
