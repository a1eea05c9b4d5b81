// lv2bundle DIR BINARY: writes manifest.ttl, plugin.ttl, ui.ttl and presets.ttl of the PolyGorwick.lv2
// bundle into DIR, for the shared object named BINARY.

#include "gorwick/plugin/plugin.h"
#include "warpline_lv2/bundle.h"
#include "warpline_lv2/ttl.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Reports its own failure with the path, so the caller needs just the result.
bool write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a full disk shows in the stream state tested next. Left to
    // the destructor, that failure would go unseen.
    out.close();
    if (!out) std::fprintf(stderr, "lv2bundle: could not write %s\n", path.c_str());
    return bool(out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: lv2bundle DIR BINARY\n");
        return 2;
    }
    using P = gorwick_plugin::GorwickPlugin;
    // A folder that cannot be created throws, and ends as a message and exit code 1 like a failed
    // write.
    try {
        const std::filesystem::path dir = argv[1];
        std::filesystem::create_directories(dir);
        const auto sounds = warpline_lv2::factory_sounds<P>();
        const warpline_lv2::Bundle bundle{P::ui(), P::INFO, warpline_lv2::Uris(P::LV2_URI), argv[2], sounds};
        // The first write that fails stops the chain; files written before it stay in the folder.
        const bool ok = write(dir / "manifest.ttl", warpline_lv2::manifest_ttl(bundle)) &&
                        write(dir / "plugin.ttl", warpline_lv2::plugin_ttl(bundle)) &&
                        write(dir / "ui.ttl", warpline_lv2::ui_ttl(bundle)) &&
                        write(dir / "presets.ttl", warpline_lv2::presets_ttl(bundle));
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lv2bundle: %s\n", e.what());
        return 1;
    }
}
