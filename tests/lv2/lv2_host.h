#pragma once

// A small LV2 host for tests and benchmarks: lilv loads the built bundle exactly as a host does, from a
// temporary LV2_PATH that holds it (and the LV2 bundles Debian installs) and nothing else. Instances get
// the features a typical host offers, connected port buffers and an atom sequence to fill.

#include <cstddef>
#include <cstdint>
#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace lv2_test_host {

inline constexpr const char* PLUGIN_URI = "urn:tandry-labs:warpline:gorwick";

// The bundle the build made.
std::string bundle_path();

class UridMap {
public:
    UridMap();
    UridMap(const UridMap&) = delete;
    UridMap& operator=(const UridMap&) = delete;

    LV2_URID map(const char* uri);
    const char* unmap(LV2_URID urid) const;
    LV2_URID_Map* map_feature() noexcept { return &map_; }
    LV2_URID_Unmap* unmap_feature() noexcept { return &unmap_; }

private:
    std::unordered_map<std::string, LV2_URID> ids_;
    std::vector<std::string> uris_;
    LV2_URID_Map map_{};
    LV2_URID_Unmap unmap_{};
};

// One lilv world over a temporary LV2_PATH; the folder goes with it.
class World {
public:
    World();
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    LilvWorld* get() const noexcept { return world_; }
    // Null when the bundle is not found.
    const LilvPlugin* plugin() const noexcept { return plugin_; }
    UridMap& urids() noexcept { return urids_; }
    const std::string& path() const noexcept { return dir_; }

private:
    std::string dir_;
    LilvWorld* world_{nullptr};
    const LilvPlugin* plugin_{nullptr};
    UridMap urids_;
};

// Builds one block's atom sequence.
class Sequence {
public:
    Sequence(UridMap& urids, std::size_t capacity = 64 * 1024);
    void clear();
    void midi(std::int64_t frame, std::initializer_list<std::uint8_t> bytes);
    void tempo(std::int64_t frame, float bpm);
    // An event of any type with the given body, as a careless host might send it.
    void raw(std::int64_t frame, LV2_URID type, const std::vector<std::uint8_t>& body);
    LV2_Atom_Sequence* atom() noexcept { return reinterpret_cast<LV2_Atom_Sequence*>(buffer_.data()); }
    std::size_t capacity() const noexcept { return buffer_.size() * sizeof(std::uint64_t); }

private:
    UridMap& urids_;
    std::vector<std::uint64_t> buffer_;
    LV2_Atom_Forge forge_{};
    LV2_Atom_Forge_Frame frame_{};
};

// The features a host offers an instance: urid map and unmap, and the options when a sequence size is given.
class Features {
public:
    explicit Features(UridMap& urids, std::optional<std::int32_t> sequence_size = std::nullopt);
    Features(const Features&) = delete;
    Features& operator=(const Features&) = delete;
    const LV2_Feature* const* get() const noexcept { return list_.data(); }

private:
    std::int32_t sequence_size_{0};
    std::vector<LV2_Options_Option> options_;
    LV2_Feature map_{};
    LV2_Feature unmap_{};
    LV2_Feature options_feature_{};
    std::vector<const LV2_Feature*> list_;
};

class Instance {
public:
    static constexpr std::uint32_t MAX_FRAMES = 4096;

    // Null when lilv cannot instantiate the plug-in. `sequence_size`, when given, is offered to the plug-in
    // as the host's buffer size for sequences.
    static std::unique_ptr<Instance> create(World& world, double rate = 48000.0,
                                            std::optional<std::int32_t> sequence_size = std::nullopt);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    LilvInstance* get() const noexcept { return instance_; }
    void activate() { lilv_instance_activate(instance_); }
    void deactivate() { lilv_instance_deactivate(instance_); }
    void run(std::uint32_t frames);

    // The control port of the parameter with this host id, by its symbol; nothing when it has none.
    float* control(std::uint32_t id);
    Sequence& events() noexcept { return events_; }
    const float* left() const noexcept { return left_.data(); }
    const float* right() const noexcept { return right_.data(); }
    float latency() const noexcept { return latency_; }
    // Whether the last block's notify output told the host that the state changed.
    bool state_changed() const;

    // The state as lilv saves it for a project, and restored from such a text.
    std::string save_state();
    bool restore_state(const std::string& text);
    // Applies a preset the bundle ships; false when lilv does not find it.
    bool apply_preset(const char* uri);
    // The bytes of the plug-in's state property in a saved state; empty when it has none.
    std::vector<std::uint8_t> state_bytes();

private:
    Instance(World& world, std::unique_ptr<Features> features, LilvInstance* instance);
    static void set_port(const char* symbol, void* self, const void* value, std::uint32_t size,
                         std::uint32_t type);
    static const void* get_port(const char* symbol, void* self, std::uint32_t* size, std::uint32_t* type);

    World& world_;
    std::unique_ptr<Features> features_;
    LilvInstance* instance_;
    Sequence events_;
    LV2_URID chunk_;
    std::vector<float> left_ = std::vector<float>(MAX_FRAMES);
    std::vector<float> right_ = std::vector<float>(MAX_FRAMES);
    float latency_{-1.0f};
    std::vector<std::uint64_t> notify_ = std::vector<std::uint64_t>(1024);
    std::vector<float> controls_;
    std::unordered_map<std::string, std::uint32_t> by_symbol_;
};

} // namespace lv2_test_host
