#pragma once

// Everything the LV2 edition names, under the plug-in's own URI: its UI, the state key, the factory banks
// and presets. Hosts save projects and presets against these, so none of them may ever change.

#include <string>
#include <string_view>

namespace warpline_lv2 {

struct Uris {
    explicit Uris(std::string_view plugin_uri);

    std::string plugin;
    std::string ui;
    // The one state property: the shell's binary state, the same bytes a CLAP host saves.
    std::string state;

    std::string bank(std::string_view category) const;
    std::string preset(std::string_view category, std::string_view name) const;
};

// Lower-case ASCII letters and digits, every other run of characters one hyphen: "Eerie Muffin" is
// "eerie-muffin".
std::string slug(std::string_view text);

} // namespace warpline_lv2
