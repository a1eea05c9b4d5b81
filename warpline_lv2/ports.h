#pragma once

// Where each of an instrument's parameters sits among the plug-in's LV2 ports. The first ports are fixed;
// one control input follows for every parameter the host may automate, in table order. Hidden parameters
// have no port: they travel in the saved state only.

#include "warpline_model/param.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace warpline_lv2 {

namespace port {
inline constexpr std::uint32_t EVENTS = 0;
inline constexpr std::uint32_t OUT_LEFT = 1;
inline constexpr std::uint32_t OUT_RIGHT = 2;
inline constexpr std::uint32_t LATENCY = 3;
// Tells the host when the editor changed what only the saved state holds, so it marks its project modified.
inline constexpr std::uint32_t NOTIFY = 4;
inline constexpr std::uint32_t FIRST_CONTROL = 5;
} // namespace port

class PortMap {
public:
    explicit PortMap(std::span<const warpline_model::ParamSpec> params);

    // Every port, fixed and control.
    std::uint32_t count() const noexcept { return port::FIRST_CONTROL + controls(); }
    std::uint32_t controls() const noexcept { return static_cast<std::uint32_t>(params_.size()); }
    // The table index behind control port `port`; none for the fixed ports and past the end.
    std::optional<std::uint32_t> param_of(std::uint32_t port) const noexcept;
    std::optional<std::uint32_t> port_of(std::uint32_t index) const noexcept;
    // The table index behind each control port, in port order.
    std::span<const std::uint32_t> params() const noexcept { return params_; }

private:
    std::vector<std::uint32_t> params_;               // control k -> table index
    std::vector<std::optional<std::uint32_t>> ports_; // table index -> port
};

// A port's symbol names the parameter by its host id, which never changes, so saved projects and presets
// keep finding it whatever the parameter is called.
std::string symbol(const warpline_model::ParamSpec& param);

} // namespace warpline_lv2
