#pragma once
// The command line: what to run this time, and which saved settings it overrides.

#include "tools/standalone/settings.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace polygorwick {

extern const char* const USAGE;

struct Options {
    bool help{false};
    bool version{false};
    bool list_devices{false};
    bool headless{false};
    bool default_settings{false}; // start from the defaults, not from the saved settings
    std::string plugin;           // empty: ~/.clap/PolyGorwick.clap
    std::string load_state;
    std::string save_state;

    std::optional<AudioApi> audio;
    std::optional<std::string> jack_server;
    std::optional<std::string> client_name;
    std::optional<Connections> outputs;
    std::optional<std::string> alsa_device;
    std::optional<std::uint32_t> alsa_rate;
    std::optional<std::uint32_t> alsa_period;
    std::optional<Connections> midi;
};

// `args` without the program name. A message when the command line is not understood.
std::optional<std::string> parse_args(std::span<const std::string_view> args, Options& options);

// The saved settings with what the command line says instead.
Settings apply(const Options& options, Settings settings);

} // namespace polygorwick
