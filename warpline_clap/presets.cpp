/*
 * Converts between the editor's place for a preset, its CLAP location and the file or bank entry
 * behind it, and loads the preset text. location_of leads from a place to a location and
 * place_of_file from a path back to a place. read_file and read_factory both end in Preset::parse
 * and then set the preset's name. No state is kept; a failure comes back as an empty optional or
 * an error text that names the file or key.
 */
#include "warpline_clap/presets.h"

#include "warpline/presets.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace warpline_clap::presets {

namespace fs = std::filesystem;
using warpline::Place;
using warpline_model::Error;
using warpline_model::Preset;

std::string factory_key(const warpline::FactoryPreset& preset) {
    std::string key(preset.category);
    key += '/';
    key += preset.name;
    return key;
}

const warpline::FactoryPreset* factory_by_key(std::span<const warpline::FactoryPreset> bank,
                                              std::string_view key) {
    // Splits at the first slash, so a name may hold more of them: "Bass/Sub/Low" is category
    // "Bass", name "Sub/Low".
    const auto slash = key.find('/');
    if (slash == std::string_view::npos) return nullptr;
    const auto category = key.substr(0, slash), name = key.substr(slash + 1);
    for (const auto& p : bank)
        if (p.category == category && p.name == name) return &p;
    return nullptr;
}

std::optional<Location> location_of(const Place& place, std::string_view name,
                                    const std::optional<fs::path>& folder) {
    switch (place.kind) {
    case Place::Kind::Factory:
        // The temporary needs no preset text, since factory_key reads only the category and the
        // name.
        return Location{CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, {}, factory_key({place.category, name, {}})};
    case Place::Kind::User: {
        if (!folder) return std::nullopt;
        fs::path file = *folder;
        if (place.folder) file /= *place.folder;
        // Appended as text, so a dot in the name survives: "Pad 1.5" becomes "Pad 1.5.preset".
        file /= std::string(name) + "." + FILE_EXTENSION;
        return Location{CLAP_PRESET_DISCOVERY_LOCATION_FILE, file.string(), {}};
    }
    case Place::Kind::None:
        break;
    }
    return std::nullopt;
}

std::optional<Place> place_of_file(const fs::path& file, const std::optional<fs::path>& folder) {
    if (!folder) return std::nullopt;
    std::error_code ec;
    // Both paths are made canonical before comparing, so links and ".." cannot make one folder
    // look like two. The weak form also accepts paths that do not exist yet.
    const fs::path root = fs::weakly_canonical(*folder, ec);
    if (ec) return std::nullopt;
    const fs::path dir = fs::weakly_canonical(file, ec).parent_path();
    if (ec) return std::nullopt;
    if (dir == root) return Place::user(std::nullopt);
    // One level deep only: root/Bass/x.preset gives folder "Bass", while root/A/B/x.preset gives
    // none.
    if (dir.parent_path() == root) return Place::user(dir.filename().string());
    return std::nullopt;
}

warpline_model::Result<Preset> read_file(const fs::path& file, const warpline_model::AppVersion& app) {
    const std::string shown = file.string();
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return Error{shown + ": not a preset file"};
    if (file.extension() != std::string(".") + FILE_EXTENSION) return Error{shown + ": not a preset file"};
    const auto size = fs::file_size(file, ec);
    if (ec) return Error{shown + ": " + ec.message()};
    // Checked before reading, so an oversized file never gets into memory; exactly 1048576 bytes
    // still pass.
    if (size > MAX_FILE_BYTES) return Error{shown + ": too large for a preset"};
    std::ifstream in(file, std::ios::binary);
    if (!in) return Error{shown + ": cannot be read"};
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return Error{shown + ": cannot be read"};
    auto preset = Preset::parse(text);
    if (!preset) return Error{shown + ": " + preset.error()};
    // Product and version are known only once the text is parsed, so this check has to follow it.
    if (auto accepted = app.accepts(preset.value().product, preset.value().version); !accepted)
        return Error{shown + ": " + accepted.error()};
    preset.value().name = file.stem().string();
    return preset;
}

warpline_model::Result<Preset> parse_factory(const warpline::FactoryPreset& factory) {
    auto preset = Preset::parse(factory.text);
    if (!preset) return Error{factory_key(factory) + ": " + preset.error()};
    preset.value().name = std::string(factory.name);
    return preset;
}

warpline_model::Result<Preset> read_factory(std::span<const warpline::FactoryPreset> bank,
                                            std::string_view key) {
    const auto* found = factory_by_key(bank, key);
    if (!found) return Error{"no factory preset \"" + std::string(key) + "\""};
    return parse_factory(*found);
}

} // namespace warpline_clap::presets
