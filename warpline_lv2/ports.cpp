/*
 * Numbers the automatable parameters once, at construction, and answers lookups in both directions
 * from the two tables that result.
 */
#include "warpline_lv2/ports.h"

namespace warpline_lv2 {

PortMap::PortMap(std::span<const warpline_model::ParamSpec> params) : ports_(params.size()) {
    for (std::uint32_t i = 0; i < params.size(); ++i) {
        if (!params[i].automatable()) continue;
        // The size is read before the push, so the first automatable parameter gets port 5, the
        // next 6, and skipped ones leave no gap.
        ports_[i] = port::FIRST_CONTROL + static_cast<std::uint32_t>(params_.size());
        params_.push_back(i);
    }
}

std::optional<std::uint32_t> PortMap::param_of(std::uint32_t port) const noexcept {
    if (port < port::FIRST_CONTROL || port - port::FIRST_CONTROL >= params_.size()) return std::nullopt;
    return params_[port - port::FIRST_CONTROL];
}

std::optional<std::uint32_t> PortMap::port_of(std::uint32_t index) const noexcept {
    return index < ports_.size() ? ports_[index] : std::nullopt;
}

std::string symbol(const warpline_model::ParamSpec& param) {
    return "p" + std::to_string(param.raw_id());
}

} // namespace warpline_lv2
