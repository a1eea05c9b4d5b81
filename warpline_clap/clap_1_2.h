/*
 * Declares the binary contract between host and plug-in as identifier strings paired with tables
 * of C function pointers; there is no executable logic here. One side asks the other for an
 * identifier and casts the returned untyped pointer to the matching table, so the string and the
 * struct layout must agree. Tables named for the plug-in are filled in by it and called by the
 * host, and those named for the host work the other way. Preset discovery runs apart from plug-in
 * instances: a factory creates a provider, which declares what it offers to an indexer and later
 * reports presets to a metadata receiver. Reordering, resizing or inserting a field breaks the
 * other side without a compile error.
 */
#pragma once

// The CLAP 1.2 interfaces that the 1.1 headers we build against lack, declared with the names, field order,
// slot order and C types of the published, stable ABI. Everything else comes from the CLAP headers.

#include <clap/entry.h>
#include <clap/host.h>
#include <clap/plugin.h>
#include <clap/stream.h>
#include <clap/string-sizes.h>
#include <clap/version.h>
#include <cstdint>

extern "C" {

// The version whose interfaces the plug-in implements, reported by the entry and the descriptor alike.
inline constexpr clap_version_t CLAP_VERSION_IMPLEMENTED{1, 2, 2};

// ---- clap.voice-info ----
inline constexpr const char CLAP_EXT_VOICE_INFO[] = "clap.voice-info";
// Typed as 64 bits to match the flags field, but the shift itself is done on a 32-bit unsigned
// value, so a flag at bit 32 or above would need a wider left operand.
inline constexpr std::uint64_t CLAP_VOICE_INFO_SUPPORTS_OVERLAPPING_NOTES = 1u << 0;

typedef struct clap_voice_info {
    uint32_t voice_count;
    uint32_t voice_capacity;
    uint64_t flags;
} clap_voice_info_t;

typedef struct clap_plugin_voice_info {
    // The caller supplies the struct and the plug-in writes through the pointer; the result says
    // whether it was filled in.
    bool(CLAP_ABI* get)(const clap_plugin_t* plugin, clap_voice_info_t* info); // [main-thread && active]
} clap_plugin_voice_info_t;

typedef struct clap_host_voice_info {
    void(CLAP_ABI* changed)(const clap_host_t* host); // [main-thread]
} clap_host_voice_info_t;

// ---- clap.remote-controls ----
inline constexpr const char CLAP_EXT_REMOTE_CONTROLS[] = "clap.remote-controls/2";
// Identifiers are compared as text, so a host that asks only for the draft name is served only if
// this string is matched too. The same table type answers both names.
inline constexpr const char CLAP_EXT_REMOTE_CONTROLS_COMPAT[] = "clap.remote-controls.draft/2";
inline constexpr std::uint32_t CLAP_REMOTE_CONTROLS_COUNT = 8;

// The texts are stored inline, so they must be cut to fit CLAP_NAME_SIZE including the terminating
// zero, and no string has to outlive the call. With a size of 256, page_id sits at offset 256,
// page_name at 260, param_ids at 516 and is_for_preset at 548; padding brings the struct to 552
// bytes.
typedef struct clap_remote_controls_page {
    char section_name[CLAP_NAME_SIZE];
    clap_id page_id;
    char page_name[CLAP_NAME_SIZE];
    // The array has a fixed length, so a page with five parameters still carries eight entries;
    // the remaining three should hold CLAP_INVALID_ID.
    clap_id param_ids[CLAP_REMOTE_CONTROLS_COUNT];
    bool is_for_preset;
} clap_remote_controls_page_t;

typedef struct clap_plugin_remote_controls {
    uint32_t(CLAP_ABI* count)(const clap_plugin_t* plugin); // [main-thread]
    // Pages are addressed by position, from 0 up to count minus one.
    bool(CLAP_ABI* get)(const clap_plugin_t* plugin, uint32_t page_index,
                        clap_remote_controls_page_t* page); // [main-thread]
} clap_plugin_remote_controls_t;

typedef struct clap_host_remote_controls {
    void(CLAP_ABI* changed)(const clap_host_t* host);                       // [main-thread]
    // Takes the page's own page_id, not the index used by get, so the two must not be mixed up
    // once pages are reordered.
    void(CLAP_ABI* suggest_page)(const clap_host_t* host, clap_id page_id); // [main-thread]
} clap_host_remote_controls_t;

// ---- clap.preset-discovery-factory ----
inline constexpr const char CLAP_PRESET_DISCOVERY_FACTORY_ID[] = "clap.preset-discovery-factory/2";
inline constexpr const char CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT[] =
    "clap.preset-discovery-factory/draft-2";

enum clap_preset_discovery_location_kind : uint32_t {
    CLAP_PRESET_DISCOVERY_LOCATION_FILE = 0,
    CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN = 1,
};

// These are separate bits meant to be combined: factory content that is also a favourite is 1 | 8
// = 9. The fixed unsigned base lets such a combination go into the uint32_t flags fields without a
// cast.
enum clap_preset_discovery_flags : uint32_t {
    CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT = 1 << 0,
    CLAP_PRESET_DISCOVERY_IS_USER_CONTENT = 1 << 1,
    CLAP_PRESET_DISCOVERY_IS_DEMO_CONTENT = 1 << 2,
    CLAP_PRESET_DISCOVERY_IS_FAVORITE = 1 << 3,
};

typedef uint64_t clap_timestamp;
// Zero is the unknown value, so a zero-initialised soundpack has no claimed release date.
inline constexpr clap_timestamp CLAP_TIMESTAMP_UNKNOWN = 0;

typedef struct clap_universal_plugin_id {
    const char* abi;
    const char* id;
} clap_universal_plugin_id_t;

// A callback table for reporting what a location contains. The setters take no preset argument, so
// they apply to the preset opened by the latest begin_preset, which makes the call order
// significant. The struct tag is used in the signatures because the typedef name does not exist
// until the closing line.
typedef struct clap_preset_discovery_metadata_receiver {
    void* receiver_data;
    void(CLAP_ABI* on_error)(const struct clap_preset_discovery_metadata_receiver* receiver, int32_t os_error,
                             const char* error_message);
    // The load_key tells apart several presets stored in one location, and is the same key later
    // handed to from_location. A false result asks the provider to stop reporting.
    bool(CLAP_ABI* begin_preset)(const struct clap_preset_discovery_metadata_receiver* receiver,
                                 const char* name, const char* load_key);
    void(CLAP_ABI* add_plugin_id)(const struct clap_preset_discovery_metadata_receiver* receiver,
                                  const clap_universal_plugin_id_t* plugin_id);
    void(CLAP_ABI* set_soundpack_id)(const struct clap_preset_discovery_metadata_receiver* receiver,
                                     const char* soundpack_id);
    void(CLAP_ABI* set_flags)(const struct clap_preset_discovery_metadata_receiver* receiver, uint32_t flags);
    void(CLAP_ABI* add_creator)(const struct clap_preset_discovery_metadata_receiver* receiver,
                                const char* creator);
    void(CLAP_ABI* set_description)(const struct clap_preset_discovery_metadata_receiver* receiver,
                                    const char* description);
    void(CLAP_ABI* set_timestamps)(const struct clap_preset_discovery_metadata_receiver* receiver,
                                   clap_timestamp creation_time, clap_timestamp modification_time);
    void(CLAP_ABI* add_feature)(const struct clap_preset_discovery_metadata_receiver* receiver,
                                const char* feature);
    void(CLAP_ABI* add_extra_info)(const struct clap_preset_discovery_metadata_receiver* receiver,
                                   const char* key, const char* value);
} clap_preset_discovery_metadata_receiver_t;

typedef struct clap_preset_discovery_filetype {
    const char* name;
    const char* description;
    const char* file_extension;
} clap_preset_discovery_filetype_t;

// The kind decides how location is read: a path for the file kind, and null for the plug-in kind,
// where presets live inside the plug-in and are found by load_key.
typedef struct clap_preset_discovery_location {
    uint32_t flags;
    const char* name;
    uint32_t kind;
    const char* location;
} clap_preset_discovery_location_t;

typedef struct clap_preset_discovery_soundpack {
    uint32_t flags;
    const char* id;
    const char* name;
    const char* description;
    const char* homepage_url;
    const char* vendor;
    const char* image_path;
    clap_timestamp release_timestamp;
} clap_preset_discovery_soundpack_t;

typedef struct clap_preset_discovery_provider_descriptor {
    clap_version_t clap_version;
    const char* id;
    const char* name;
    const char* vendor;
} clap_preset_discovery_provider_descriptor_t;

// Lifetime runs from the factory's create through init and any get_metadata calls to destroy. The
// functions receive only the provider, so per-instance state has to be reached through
// provider_data.
typedef struct clap_preset_discovery_provider {
    const clap_preset_discovery_provider_descriptor_t* desc;
    void* provider_data;
    // The place to declare file types, locations and soundpacks. The indexer is not passed here,
    // so it must have been kept from the create call.
    bool(CLAP_ABI* init)(const struct clap_preset_discovery_provider* provider);
    void(CLAP_ABI* destroy)(const struct clap_preset_discovery_provider* provider);
    // Returns only success or failure; the metadata itself travels through the receiver's
    // callbacks during the call.
    bool(CLAP_ABI* get_metadata)(const struct clap_preset_discovery_provider* provider,
                                 uint32_t location_kind, const char* location,
                                 const clap_preset_discovery_metadata_receiver_t* metadata_receiver);
    const void*(CLAP_ABI* get_extension)(const struct clap_preset_discovery_provider* provider,
                                         const char* extension_id);
} clap_preset_discovery_provider_t;

typedef struct clap_preset_discovery_indexer {
    clap_version_t clap_version;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    void* indexer_data;
    bool(CLAP_ABI* declare_filetype)(const struct clap_preset_discovery_indexer* indexer,
                                     const clap_preset_discovery_filetype_t* filetype);
    bool(CLAP_ABI* declare_location)(const struct clap_preset_discovery_indexer* indexer,
                                     const clap_preset_discovery_location_t* location);
    bool(CLAP_ABI* declare_soundpack)(const struct clap_preset_discovery_indexer* indexer,
                                      const clap_preset_discovery_soundpack_t* soundpack);
    const void*(CLAP_ABI* get_extension)(const struct clap_preset_discovery_indexer* indexer,
                                         const char* extension_id);
} clap_preset_discovery_indexer_t;

// Obtained from the plug-in entry by factory identifier. None of its functions takes a
// clap_plugin_t, so presets can be indexed without creating a plug-in.
typedef struct clap_preset_discovery_factory {
    uint32_t(CLAP_ABI* count)(const struct clap_preset_discovery_factory* factory);
    const clap_preset_discovery_provider_descriptor_t*(CLAP_ABI* get_descriptor)(
        const struct clap_preset_discovery_factory* factory, uint32_t index);
    // Selects by the id string from a descriptor, not by the index that get_descriptor uses.
    const clap_preset_discovery_provider_t*(CLAP_ABI* create)(
        const struct clap_preset_discovery_factory* factory, const clap_preset_discovery_indexer_t* indexer,
        const char* provider_id);
} clap_preset_discovery_factory_t;

// ---- clap.preset-load ----
inline constexpr const char CLAP_EXT_PRESET_LOAD[] = "clap.preset-load/2";
inline constexpr const char CLAP_EXT_PRESET_LOAD_COMPAT[] = "clap.preset-load.draft/2";

typedef struct clap_plugin_preset_load {
    bool(CLAP_ABI* from_location)(const clap_plugin_t* plugin, uint32_t location_kind, const char* location,
                                  const char* load_key); // [main-thread]
} clap_plugin_preset_load_t;

// Both callbacks repeat the kind, location and key given to from_location, which lets the host
// match the outcome to a preset.
typedef struct clap_host_preset_load {
    void(CLAP_ABI* on_error)(const clap_host_t* host, uint32_t location_kind, const char* location,
                             const char* load_key, int32_t os_error, const char* msg); // [main-thread]
    void(CLAP_ABI* loaded)(const clap_host_t* host, uint32_t location_kind, const char* location,
                           const char* load_key); // [main-thread]
} clap_host_preset_load_t;

// ---- clap.state-context ----
inline constexpr const char CLAP_EXT_STATE_CONTEXT[] = "clap.state-context/2";

// Values begin at 1, so a zeroed context_type matches none of them.
enum clap_plugin_state_context_type : uint32_t {
    CLAP_STATE_CONTEXT_FOR_PRESET = 1,
    CLAP_STATE_CONTEXT_FOR_DUPLICATE = 2,
    CLAP_STATE_CONTEXT_FOR_PROJECT = 3,
};

typedef struct clap_plugin_state_context {
    bool(CLAP_ABI* save)(const clap_plugin_t* plugin, const clap_ostream_t* stream,
                         uint32_t context_type); // [main-thread]
    bool(CLAP_ABI* load)(const clap_plugin_t* plugin, const clap_istream_t* stream,
                         uint32_t context_type); // [main-thread]
} clap_plugin_state_context_t;

// ---- clap.tail ----
inline constexpr const char CLAP_EXT_TAIL[] = "clap.tail";

typedef struct clap_plugin_tail {
    // May be called from the audio thread, so it must not block or allocate.
    uint32_t(CLAP_ABI* get)(const clap_plugin_t* plugin); // [main-thread, audio-thread]
} clap_plugin_tail_t;

typedef struct clap_host_tail {
    // Called on the audio thread, unlike the voice-info and remote-controls changed callbacks,
    // which belong to the main thread.
    void(CLAP_ABI* changed)(const clap_host_t* host); // [audio-thread]
} clap_host_tail_t;

} // extern "C"
