#pragma once

#include <string_view>

namespace warpline {

// One preset of an instrument's built-in bank: static texts compiled into the plug-in.
struct FactoryPreset {
    std::string_view category;
    std::string_view name;
    std::string_view text;
};

} // namespace warpline
