/*
 * Counts how many initialisations are open and keeps a single descriptor alive while there are
 * any. A host goes from the static entry table through init to get_factory, which hands out the
 * plug-in factory or the preset discovery one; create_plugin then makes an instance when the id
 * matches the descriptor's. Descriptor pointers given out are not counted, so they dangle after
 * the last deinit. Exceptions are caught in the functions that build something, as none may cross
 * the C boundary.
 */
#pragma once

// The exported entry and the plug-in factory for an instrument P. The entry's state (the descriptor and the
// initialisation count) is process-wide and guarded by the one mutex of the plug-in.

#include "warpline_clap/clap.h"
#include "warpline_clap/clap_1_2.h"
#include "warpline_clap/discovery.h"
#include "warpline_clap/plugin.h"

#include <clap/entry.h>
#include <clap/plugin-factory.h>
#include <clap/plugin.h>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace warpline_clap {

// The descriptor with the storage its C strings point into.
class Descriptor {
public:
    explicit Descriptor(const PluginInfo& info);
    // A copy's C pointers would still lead into the strings of the source object.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    const clap_plugin_descriptor* get() const noexcept { return &desc_; }
    const std::string& id() const noexcept { return id_; }

private:
    std::string id_, name_, vendor_, version_;
    std::vector<std::string> features_;
    // Points into features_ and ends with a null, which is how a C reader finds the end of the
    // list.
    std::vector<const char*> feature_ptrs_;
    clap_plugin_descriptor desc_{};
};

// The CLAP version the descriptor reports, newer than the headers we build against.
inline constexpr clap_version_t DESCRIPTOR_CLAP_VERSION = CLAP_VERSION_IMPLEMENTED;

template <WarplinePlugin P>
class Entry {
public:
    static const clap_plugin_entry& entry() noexcept { return ENTRY; }

    // For tests: the count of the entry's initialisations still open.
    static int init_count() noexcept {
        std::lock_guard lock(mutex());
        return state().count;
    }
    static bool has_descriptor() noexcept {
        std::lock_guard lock(mutex());
        return state().descriptor != nullptr;
    }

private:
    // Between locked sections the descriptor exists exactly while count is above 0.
    struct State {
        int count{0};
        std::unique_ptr<Descriptor> descriptor;
    };

    static std::mutex& mutex() noexcept {
        static std::mutex m;
        return m;
    }
    static State& state() noexcept {
        static State s;
        return s;
    }
    // The caller must hold the mutex. This may throw on allocation, so callers run it inside a try
    // block.
    static void build_locked(State& s) {
        if (!s.descriptor) s.descriptor = std::make_unique<Descriptor>(P::INFO);
    }

    // [thread-safe]
    static bool init(const char* /*plugin_path*/) noexcept {
        try {
            std::lock_guard lock(mutex());
            auto& s = state();
            // Built before counting: if it throws, the count is unchanged and the host owes no
            // deinit.
            build_locked(s);
            ++s.count;
            return true;
        } catch (...) {
            log_line(P::INFO.clap_id, "entry init failed");
            return false;
        }
    }

    // [thread-safe]
    static void deinit() noexcept {
        std::lock_guard lock(mutex());
        auto& s = state();
        // A surplus deinit is ignored; going to -1 would make the next init land on 0 with a
        // descriptor in place.
        if (s.count == 0) return;
        if (--s.count == 0) s.descriptor.reset();
    }

    // [thread-safe]
    static const void* get_factory(const char* factory_id) noexcept {
        if (!factory_id) return nullptr;
        // The discovery factory, under either of its ids, is handed out without touching the count
        // or the descriptor.
        if (!std::strcmp(factory_id, CLAP_PRESET_DISCOVERY_FACTORY_ID) ||
            !std::strcmp(factory_id, CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT))
            return discovery::Factory<P>::get();
        if (std::strcmp(factory_id, CLAP_PLUGIN_FACTORY_ID) != 0) return nullptr;
        try {
            std::lock_guard lock(mutex());
            auto& s = state();
            // A host that skips init gets one counted for it, to be closed by one deinit. With a
            // count already at 2 nothing is added.
            if (s.count == 0) {
                build_locked(s);
                s.count = 1;
            }
            return &FACTORY;
        } catch (...) {
            log_line(P::INFO.clap_id, "could not build the plug-in descriptor");
            return nullptr;
        }
    }

    // [thread-safe]
    static uint32_t get_plugin_count(const clap_plugin_factory* factory) noexcept { return factory ? 1 : 0; }

    // [thread-safe]
    static const clap_plugin_descriptor* get_plugin_descriptor(const clap_plugin_factory* factory,
                                                               uint32_t index) noexcept {
        if (!factory || index != 0) return nullptr;
        std::lock_guard lock(mutex());
        auto& d = state().descriptor;
        return d ? d->get() : nullptr;
    }

    // [main-thread]
    static const clap_plugin* create_plugin(const clap_plugin_factory* factory, const clap_host* host,
                                            const char* plugin_id) noexcept {
        if (!factory || !host || !plugin_id) return nullptr;
        try {
            const clap_plugin_descriptor* desc = nullptr;
            {
                // The lock covers just the id check and the pointer copy. The instance is
                // constructed after its release, so the constructor does not run under this
                // non-recursive mutex.
                std::lock_guard lock(mutex());
                auto& d = state().descriptor;
                if (!d || d->id() != plugin_id) return nullptr;
                desc = d->get();
            }
            // Ownership leaves this function with the returned pointer; under CLAP the host ends
            // the instance through the plug-in's destroy.
            return (new Clap<P>(host, desc))->plugin();
        } catch (...) {
            log_line(P::INFO.clap_id, "could not create the plug-in instance");
            return nullptr;
        }
    }

public:
    static constexpr clap_plugin_factory FACTORY{&get_plugin_count, &get_plugin_descriptor, &create_plugin};
    static constexpr clap_plugin_entry ENTRY{CLAP_VERSION_IMPLEMENTED, &init, &deinit, &get_factory};
};

} // namespace warpline_clap
