#pragma once

// The preset discovery factory: one provider that shows a host's browser the user's preset files and the
// factory bank. Every call is thread-safe (a provider holds only its own copy of what it declares), fast
// and never interactive.

#include "warpline_clap/clap_1_2.h"
#include "warpline_clap/plugin.h"
#include "warpline_model/preset.h"

#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace warpline_clap::discovery {

// What one provider needs to know of its instrument.
struct Catalogue {
    std::string plugin_id;
    std::string product_name; // as the descriptor names it
    std::optional<std::filesystem::path> folder;
    std::span<const warpline::FactoryPreset> factory;
    warpline_model::AppVersion app;
};

// Declares the file type and the two locations; false when the indexer refuses one.
bool declare(const clap_preset_discovery_indexer& indexer, const Catalogue& catalogue);

// The metadata of every preset at a location: each factory preset for the plug-in location, the one
// preset of a file for a file location. A damaged or foreign file gets on_error and false.
bool metadata(const Catalogue& catalogue, std::uint32_t kind, const char* location,
              const clap_preset_discovery_metadata_receiver& receiver);

// The instrument's user preset folder, when it keeps one.
template <WarplinePlugin P>
std::optional<std::filesystem::path> preset_folder() {
    if constexpr (requires { P::preset_folder(); })
        return P::preset_folder();
    else
        return std::nullopt;
}

template <WarplinePlugin P>
class Factory {
public:
    static const clap_preset_discovery_factory* get() noexcept { return &FACTORY; }

    static const clap_preset_discovery_provider_descriptor* descriptor() noexcept {
        static const std::string id = std::string(P::INFO.clap_id) + ".presets";
        static const std::string name = std::string(P::INFO.name) + " presets";
        static const std::string vendor(P::INFO.vendor);
        static const clap_preset_discovery_provider_descriptor DESCRIPTOR{
            CLAP_VERSION_IMPLEMENTED, id.c_str(), name.c_str(), vendor.c_str()};
        return &DESCRIPTOR;
    }

private:
    struct Provider {
        clap_preset_discovery_provider clap{};
        const clap_preset_discovery_indexer* indexer{nullptr};
        Catalogue catalogue;
    };

    static Provider* from(const clap_preset_discovery_provider* p) noexcept {
        return p ? static_cast<Provider*>(p->provider_data) : nullptr;
    }

    // [thread-safe]
    static uint32_t count(const clap_preset_discovery_factory* f) noexcept { return f ? 1 : 0; }

    // [thread-safe]
    static const clap_preset_discovery_provider_descriptor*
    get_descriptor(const clap_preset_discovery_factory* f, uint32_t index) noexcept {
        if (!f || index != 0) return nullptr;
        try {
            return descriptor();
        } catch (...) {
            return nullptr;
        }
    }

    // [thread-safe]
    static const clap_preset_discovery_provider* create(const clap_preset_discovery_factory* f,
                                                        const clap_preset_discovery_indexer* indexer,
                                                        const char* provider_id) noexcept {
        if (!f || !indexer || !provider_id) return nullptr;
        try {
            if (std::strcmp(provider_id, descriptor()->id) != 0) return nullptr;
            auto* p = new Provider;
            p->indexer = indexer;
            p->catalogue = Catalogue{std::string(P::INFO.clap_id), std::string(P::INFO.name),
                                     preset_folder<P>(), P::ui().factory_presets,
                                     warpline_model::AppVersion{P::ui().product, P::ui().version}};
            p->clap.desc = descriptor();
            p->clap.provider_data = p;
            p->clap.init = &init;
            p->clap.destroy = &destroy;
            p->clap.get_metadata = &get_metadata;
            p->clap.get_extension = &get_extension;
            return &p->clap;
        } catch (...) {
            return nullptr;
        }
    }

    static bool init(const clap_preset_discovery_provider* provider) noexcept {
        Provider* p = from(provider);
        if (!p) return false;
        try {
            return declare(*p->indexer, p->catalogue);
        } catch (...) {
            return false;
        }
    }
    static void destroy(const clap_preset_discovery_provider* provider) noexcept { delete from(provider); }
    static bool get_metadata(const clap_preset_discovery_provider* provider, uint32_t kind,
                             const char* location,
                             const clap_preset_discovery_metadata_receiver* receiver) noexcept {
        Provider* p = from(provider);
        if (!p || !receiver) return false;
        try {
            return metadata(p->catalogue, kind, location, *receiver);
        } catch (...) {
            return false;
        }
    }
    static const void* get_extension(const clap_preset_discovery_provider*, const char*) noexcept {
        return nullptr;
    }

    static constexpr clap_preset_discovery_factory FACTORY{&count, &get_descriptor, &create};
};

} // namespace warpline_clap::discovery
