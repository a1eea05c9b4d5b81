/*
 * Builds each URI by appending a fixed suffix, and for banks and presets the slugged names, to the
 * plug-in's URI.
 */
#include "warpline_lv2/uris.h"

namespace warpline_lv2 {

// Members are initialised in declaration order, so plugin must stay declared before ui and state,
// which read it.
Uris::Uris(std::string_view plugin_uri) : plugin(plugin_uri), ui(plugin + ":ui"), state(plugin + ":state") {}

std::string Uris::bank(std::string_view category) const {
    return plugin + ":bank:" + slug(category);
}

std::string Uris::preset(std::string_view category, std::string_view name) const {
    return plugin + ":preset:" + slug(category) + ":" + slug(name);
}

std::string slug(std::string_view text) {
    std::string out;
    bool gap = false;
    for (const char c : text) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        const bool upper = c >= 'A' && c <= 'Z';
        if (!alnum && !upper) {
            // The hyphen waits for the next kept character, so neither end of the slug gets one.
            gap = !out.empty();
            continue;
        }
        if (gap) out.push_back('-');
        gap = false;
        out.push_back(upper ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
}

} // namespace warpline_lv2
