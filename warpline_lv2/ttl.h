#pragma once

// The bundle's Turtle files, written at build time from the tables the shells run on (the parameter
// table, the descriptor's texts, the factory bank), so that what a host reads cannot drift from what the
// plug-in does.

#include "warpline_clap/plugin.h"
#include "warpline_lv2/uris.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace warpline_lv2 {

// A factory sound as an LV2 preset: its control-port values and the state the plug-in restores from it.
struct PresetSound {
    std::string category;
    std::string name;
    std::vector<float> values; // one per table entry
    std::vector<std::uint8_t> state;
};

struct Bundle {
    const warpline_clap::PluginUi& ui;
    const warpline_clap::PluginInfo& info;
    Uris uris;
    std::string binary; // the shared object's file name inside the bundle
    std::span<const PresetSound> presets;
};

std::string manifest_ttl(const Bundle& bundle);
std::string plugin_ttl(const Bundle& bundle);
std::string ui_ttl(const Bundle& bundle);
std::string presets_ttl(const Bundle& bundle);

// LV2 reads an odd minor or micro version, and minor version 0, as a development build, so a release
// "a.b.c" is numbered minor 2·(1000·a + b), micro 2·c: always even, and ordered as the releases are.
struct Lv2Version {
    std::uint32_t minor;
    std::uint32_t micro;
};
std::optional<Lv2Version> lv2_version(std::string_view version);

std::string base64(std::span<const std::uint8_t> bytes);
// A Turtle string literal, quotes and escapes included.
std::string quoted(std::string_view text);
// The shortest text that reads back as the same float, always with a decimal point or an exponent, so
// Turtle reads a decimal.
std::string decimal(float value);

} // namespace warpline_lv2
