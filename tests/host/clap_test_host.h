#pragma once

// A small CLAP host for tests and tools: loads a plug-in library, offers the host extensions the plug-in
// asks for, and builds event lists and audio buffers. Nothing here allocates once a list or buffer has
// been sized, so process loops can be measured for allocations.

#include "warpline_clap/clap_1_2.h"

#include <atomic>
#include <clap/entry.h>
#include <clap/events.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>
#include <clap/host.h>
#include <clap/plugin-factory.h>
#include <clap/plugin.h>
#include <clap/process.h>
#include <clap/stream.h>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace clap_test_host {

// A process call that did its work: the plug-in goes on, or asks to sleep because its output is silence.
constexpr bool ran(clap_process_status status) noexcept {
    return status == CLAP_PROCESS_CONTINUE || status == CLAP_PROCESS_SLEEP;
}

// The built plug-in: $POLYGORWICK_BINARY_DIR/PolyGorwick.clap, else the path the build compiled in.
std::string plugin_path();

// A dlopen'ed plug-in library. Does not call the entry's init or deinit by itself.
class Library {
public:
    // Null and a message in `error` when the file cannot be loaded or has no clap_entry.
    static std::unique_ptr<Library> open(const std::string& path, std::string* error = nullptr);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    const clap_plugin_entry& entry() const noexcept { return *entry_; }
    bool init() const { return entry_->init(path_.c_str()); }
    void deinit() const { entry_->deinit(); }
    const clap_plugin_factory* factory() const {
        return static_cast<const clap_plugin_factory*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
    }

private:
    Library(void* handle, const clap_plugin_entry* entry, std::string path) noexcept
        : handle_(handle), entry_(entry), path_(std::move(path)) {}
    void* handle_;
    const clap_plugin_entry* entry_;
    std::string path_;
};

// Marks the current thread as the host's audio thread while it lives.
class AudioThreadScope {
public:
    AudioThreadScope() noexcept;
    ~AudioThreadScope();
    AudioThreadScope(const AudioThreadScope&) = delete;
    AudioThreadScope& operator=(const AudioThreadScope&) = delete;

private:
    bool previous_;
};

// The host side of the ABI. The thread that builds it is the main thread; the audio thread is whatever
// runs inside an AudioThreadScope.
// Which host extensions the host answers.
struct HostOffers {
    bool thread_check{true};
    bool params{true};
    bool timer_support{true};
    // The thread check answers "not the audio thread" on the host's own render thread too.
    bool denies_audio_thread{false};
    bool state{true};
    bool tail{true};
    bool voice_info{true};
    bool remote_controls{true};
    bool preset_load{true};
    bool latency{true};
};

// What a plug-in told the host through preset-load's loaded or on_error.
struct PresetLoadReport {
    std::uint32_t kind{0};
    std::optional<std::string> location;
    std::optional<std::string> load_key;
    std::int32_t os_error{0};
    std::string message; // on_error only
    friend bool operator==(const PresetLoadReport&, const PresetLoadReport&) = default;
};

class Host {
public:
    using Offers = HostOffers;

    explicit Host(Offers offers = Offers{});
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    const clap_host* clap() const noexcept { return &host_; }

    int rescans{0};
    clap_param_rescan_flags last_rescan_flags{0};
    int flush_requests{0};
    // Any thread may ask for these.
    std::atomic<int> restart_requests{0};
    std::atomic<int> process_requests{0};
    std::atomic<int> callback_requests{0};
    std::vector<std::uint32_t> timer_periods; // one per registered timer, by id
    std::vector<clap_id> unregistered_timers;
    int dirty_marks{0};
    std::atomic<int> tail_changes{0}; // the audio thread's call
    int voice_info_changes{0};
    int remote_controls_changes{0};
    std::vector<clap_id> suggested_pages;
    std::vector<PresetLoadReport> presets_loaded;
    std::vector<PresetLoadReport> preset_errors;
    int latency_changes{0};

private:
    static const void* get_extension(const clap_host* host, const char* id) noexcept;
    static Host& self(const clap_host* host) noexcept { return *static_cast<Host*>(host->host_data); }

    Offers offers_;
    clap_host host_{};
};

// A host's preset indexer over a library's preset discovery factory: it records what the provider
// declares and what it says of each location.
class PresetIndex {
public:
    struct Location {
        std::uint32_t flags{0};
        std::string name;
        std::uint32_t kind{0};
        std::optional<std::string> location;
    };
    struct Preset {
        std::string name;
        std::optional<std::string> load_key;
        std::vector<std::string> plugin_ids; // "abi:id"
        std::optional<std::uint32_t> flags;
        std::vector<std::string> creators;
        std::optional<std::string> description;
        std::vector<std::string> features;
        clap_timestamp created{0}, modified{0};
    };
    struct Metadata {
        bool ok{false};
        std::vector<Preset> presets;
        std::vector<std::string> errors;
    };

    // Null when the library has no discovery factory or its one provider will not start.
    static std::unique_ptr<PresetIndex> open(const Library& library);
    ~PresetIndex();
    PresetIndex(const PresetIndex&) = delete;
    PresetIndex& operator=(const PresetIndex&) = delete;

    std::vector<std::string> file_extensions;
    std::vector<Location> locations;
    Metadata metadata(std::uint32_t kind, const char* location) const;
    const clap_preset_discovery_provider* provider() const noexcept { return provider_; }

private:
    PresetIndex() = default;
    clap_preset_discovery_indexer indexer_{};
    const clap_preset_discovery_provider* provider_{nullptr};
};

// Host-to-plug-in events, kept in the order they were added.
class EventList {
public:
    explicit EventList(std::size_t capacity_bytes = 64 * 1024);
    EventList(const EventList&) = delete;
    EventList& operator=(const EventList&) = delete;

    void clear() noexcept;
    bool add(const clap_event_header& event) noexcept;
    void note_on(std::uint32_t time, std::int16_t key, double velocity = 1.0, std::int16_t channel = 0,
                 std::int16_t port = 0) noexcept;
    void note_off(std::uint32_t time, std::int16_t key, double velocity = 0.0, std::int16_t channel = 0,
                  std::int16_t port = 0) noexcept;
    void note_choke(std::uint32_t time, std::int16_t key, std::int16_t channel = 0,
                    std::int16_t port = 0) noexcept;
    void midi(std::uint32_t time, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
              std::uint16_t port = 0) noexcept;
    void param(std::uint32_t time, clap_id id, double value) noexcept;
    // Note-ons and note-offs that carry a note id.
    void note_with_id(std::uint32_t time, std::uint16_t type, std::int32_t note_id, std::int16_t key,
                      double velocity = 1.0, std::int16_t channel = 0, std::int16_t port = 0) noexcept;
    void param_mod(std::uint32_t time, clap_id id, double amount, std::int32_t note_id = -1,
                   std::int16_t port = -1, std::int16_t channel = -1, std::int16_t key = -1) noexcept;
    void expression(std::uint32_t time, std::int32_t kind, double value, std::int32_t note_id = -1,
                    std::int16_t port = -1, std::int16_t channel = -1, std::int16_t key = -1) noexcept;

    std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(offsets_.size()); }
    const clap_event_header* get(std::uint32_t index) const noexcept;
    const clap_input_events* clap() const noexcept { return &list_; }

private:
    std::vector<std::byte> bytes_;
    std::vector<std::size_t> offsets_;
    std::size_t used_{0};
    clap_input_events list_{};
};

// Plug-in-to-host events. Refuses events once `capacity_bytes` are used, as a full host queue would.
class OutputEvents {
public:
    explicit OutputEvents(std::size_t capacity_bytes = 256 * 1024);
    OutputEvents(const OutputEvents&) = delete;
    OutputEvents& operator=(const OutputEvents&) = delete;

    void clear() noexcept;
    std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(offsets_.size()); }
    const clap_event_header* get(std::uint32_t index) const noexcept;
    // The events of one core type, in order.
    std::vector<const clap_event_header*> of_type(std::uint16_t type) const;
    const clap_output_events* clap() const noexcept { return &list_; }

private:
    static bool try_push(const clap_output_events* list, const clap_event_header* event) noexcept;

    std::vector<std::byte> bytes_;
    std::vector<std::size_t> offsets_;
    std::size_t used_{0};
    clap_output_events list_{};
};

// One audio port of 32-bit (or, for error tests, 64-bit) channels.
class AudioPort {
public:
    enum class Kind { f32, f64, none };

    AudioPort(std::uint32_t channels, std::uint32_t frames, Kind kind = Kind::f32);
    AudioPort(const AudioPort&) = delete;
    AudioPort& operator=(const AudioPort&) = delete;

    float* channel(std::uint32_t c) noexcept { return f32_[c].data(); }
    const float* channel(std::uint32_t c) const noexcept { return f32_[c].data(); }
    void fill(float value) noexcept;
    clap_audio_buffer* clap() noexcept { return &buffer_; }
    // Points channel c at another port's channel (an in-place pair).
    void alias(std::uint32_t c, float* data) noexcept { ptrs32_[c] = data; }

private:
    std::vector<std::vector<float>> f32_;
    std::vector<std::vector<double>> f64_;
    std::vector<float*> ptrs32_;
    std::vector<double*> ptrs64_;
    clap_audio_buffer buffer_{};
};

// A host stream into memory. Accepts at most `chunk` bytes per write, like a slow host, and can refuse.
class OutStream {
public:
    explicit OutStream(std::size_t chunk = SIZE_MAX);
    OutStream(const OutStream&) = delete;
    OutStream& operator=(const OutStream&) = delete;

    const clap_ostream* clap() const noexcept { return &stream_; }
    std::vector<std::uint8_t> bytes;
    bool fail{false};

private:
    std::size_t chunk_;
    clap_ostream stream_{};
};

// A host stream out of memory, handing out at most `chunk` bytes per read.
class InStream {
public:
    explicit InStream(std::vector<std::uint8_t> bytes, std::size_t chunk = SIZE_MAX);
    InStream(const InStream&) = delete;
    InStream& operator=(const InStream&) = delete;

    const clap_istream* clap() const noexcept { return &stream_; }
    bool fail{false};

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t at_{0};
    std::size_t chunk_;
    clap_istream stream_{};
};

struct ProcessArgs {
    std::uint32_t frames{0};
    const EventList* in{nullptr};
    OutputEvents* out{nullptr};
    AudioPort* output{nullptr};
    AudioPort* input{nullptr};
    const clap_event_transport* transport{nullptr};
};

// One plug-in instance, destroyed with the object.
class Instance {
public:
    // Null when the factory does not create the plug-in.
    static std::unique_ptr<Instance> create(const Library& library, const Host& host, const char* plugin_id);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    const clap_plugin* plugin() const noexcept { return plugin_; }
    template <class T>
    const T* extension(const char* id) const {
        return static_cast<const T*>(plugin_->get_extension(plugin_, id));
    }

    bool init() { return plugin_->init(plugin_); }
    bool activate(double rate = 48000.0, std::uint32_t min_frames = 1, std::uint32_t max_frames = 4096) {
        return plugin_->activate(plugin_, rate, min_frames, max_frames);
    }
    void deactivate() { plugin_->deactivate(plugin_); }
    // On the audio thread, as far as the host's thread check is concerned.
    bool start_processing();
    void stop_processing();
    void reset();
    clap_process_status process(const ProcessArgs& args);
    void flush(const EventList* in, OutputEvents* out, bool audio_thread);

private:
    explicit Instance(const clap_plugin* plugin) noexcept : plugin_(plugin) {}
    const clap_plugin* plugin_;
};

} // namespace clap_test_host
