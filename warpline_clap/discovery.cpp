/*
 * Answers a host's preset browser in two stages. First declare announces the file type and the
 * places to look, then metadata is called for a location and reports the presets found there
 * through the host's receiver. Factory entries and files are both parsed into a Preset and go
 * through the same describe step; only files carry timestamps. Nothing is kept between calls, as
 * all input comes from the catalogue.
 */
#include "warpline_clap/discovery.h"

#include "warpline_clap/presets.h"
#include "warpline_model/preset.h"

#include <cctype>
#include <fcntl.h>
#include <sys/stat.h>

namespace warpline_clap::discovery {

namespace fs = std::filesystem;
using warpline_model::Preset;

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char matters: tolower is undefined for negative values, which bytes of
    // non-ASCII text become where char is signed.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Hosts may lack any slot; an absent one is a piece of metadata the host does not want.
void describe(const Catalogue& catalogue, const Preset& preset, std::uint32_t flags,
              const clap_preset_discovery_metadata_receiver& r) {
    const clap_universal_plugin_id id{"clap", catalogue.plugin_id.c_str()};
    if (r.add_plugin_id) r.add_plugin_id(&r, &id);
    if (r.set_flags) r.set_flags(&r, flags);
    if (preset.author && r.add_creator) r.add_creator(&r, preset.author->c_str());
    if (preset.comment && r.set_description) r.set_description(&r, preset.comment->c_str());
    if (preset.category && r.add_feature) r.add_feature(&r, lower(*preset.category).c_str());
}

// (creation, modification) in seconds since the epoch; 0 where the file system does not say.
std::pair<clap_timestamp, clap_timestamp> times_of(const fs::path& file) {
    struct statx sx {};
    // statx is used because plain stat has no creation time. Even a successful call may lack a
    // field, so the mask is checked for each one below.
    if (::statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) != 0) return {0, 0};
    const auto seconds = [](const struct statx_timestamp& t) {
        // Times at or before the epoch count as unknown; a negative one would otherwise wrap to a
        // huge unsigned value.
        return t.tv_sec > 0 ? static_cast<clap_timestamp>(t.tv_sec) : CLAP_TIMESTAMP_UNKNOWN;
    };
    return {(sx.stx_mask & STATX_BTIME) ? seconds(sx.stx_btime) : CLAP_TIMESTAMP_UNKNOWN,
            (sx.stx_mask & STATX_MTIME) ? seconds(sx.stx_mtime) : CLAP_TIMESTAMP_UNKNOWN};
}

void error(const clap_preset_discovery_metadata_receiver& r, const std::string& message) {
    if (r.on_error) r.on_error(&r, 0, message.c_str());
}

} // namespace

// Stops at the first refusal, so a later location is not offered after an earlier one was turned
// down. Without a user folder only the factory location is declared.
bool declare(const clap_preset_discovery_indexer& indexer, const Catalogue& catalogue) {
    if (!indexer.declare_filetype || !indexer.declare_location) return false;
    const std::string type_name = catalogue.product_name + " preset";
    const clap_preset_discovery_filetype type{type_name.c_str(), nullptr, presets::FILE_EXTENSION};
    if (!indexer.declare_filetype(&indexer, &type)) return false;
    if (catalogue.folder) {
        const std::string path = catalogue.folder->string();
        const clap_preset_discovery_location user{CLAP_PRESET_DISCOVERY_IS_USER_CONTENT, "User presets",
                                                  CLAP_PRESET_DISCOVERY_LOCATION_FILE, path.c_str()};
        if (!indexer.declare_location(&indexer, &user)) return false;
    }
    // A location inside the plug-in has no path, hence the null.
    const clap_preset_discovery_location factory{CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT, "Factory presets",
                                                 CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr};
    return indexer.declare_location(&indexer, &factory);
}

bool metadata(const Catalogue& catalogue, std::uint32_t kind, const char* location,
              const clap_preset_discovery_metadata_receiver& r) {
    if (!r.begin_preset) return false;
    if (kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN) {
        for (const auto& entry : catalogue.factory) {
            const std::string key = presets::factory_key(entry);
            auto preset = presets::parse_factory(entry);
            if (!preset) {
                // One unreadable factory entry is reported and skipped, so the rest of the bank
                // still appears.
                error(r, preset.error());
                continue;
            }
            // A false answer means the host wants no more presets. That is its choice and no
            // failure, so the result is still true.
            if (!r.begin_preset(&r, preset.value().name.c_str(), key.c_str())) break;
            describe(catalogue, preset.value(), CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT, r);
        }
        return true;
    }
    if (kind != CLAP_PRESET_DISCOVERY_LOCATION_FILE || !location) return false;
    const fs::path file(location);
    auto preset = presets::read_file(file, catalogue.app);
    if (!preset) {
        error(r, preset.error());
        return false;
    }
    // The load key is null because a file holds a single preset and its path is enough to find it.
    if (!r.begin_preset(&r, preset.value().name.c_str(), nullptr)) return true;
    describe(catalogue, preset.value(), CLAP_PRESET_DISCOVERY_IS_USER_CONTENT, r);
    if (r.set_timestamps) {
        const auto [created, modified] = times_of(file);
        r.set_timestamps(&r, created, modified);
    }
    return true;
}

} // namespace warpline_clap::discovery
