/*
 * Plays the host side of the CLAP ABI so tests can load a plug-in, drive it and look at what it
 * told the host. C callbacks reach their C++ object through a pointer stored in the C struct, so
 * those objects must stay at one address while the plug-in holds the struct. Host callbacks mostly
 * count or record calls; acting on them is left to the test. Events travel in fixed-size byte
 * buffers, and a thread-local flag, raised around audio calls, decides what the thread check
 * answers. A Library must outlive the instances and preset indexes made from it, and a Host its
 * instances.
 */
#include "tests/host/clap_test_host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <thread>

#ifndef POLYGORWICK_PLUGIN_PATH
// Only keeps the file compiling when the build defines no path.
#define POLYGORWICK_PLUGIN_PATH ""
#endif

namespace clap_test_host {

namespace {

// One flag per thread, false at first, so raising it on a render thread leaves the other threads'
// roles alone.
thread_local bool on_audio_thread = false;

// Fills the header that each event kind starts with. The event is value-initialised, so a field
// the caller leaves unset is zero.
template <class Event>
Event header_of(std::uint32_t time, std::uint16_t type) noexcept {
    Event e{};
    // The size of the whole event, not of the header: EventList::add copies this many bytes
    // starting at the header's address.
    e.header.size = sizeof(Event);
    e.header.time = time;
    e.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    e.header.type = type;
    e.header.flags = 0;
    return e;
}

// Keeps a null pointer apart from an empty string, so a test can tell which of the two the plug-in
// passed.
std::optional<std::string> text_or_none(const char* text) {
    return text ? std::optional<std::string>(text) : std::nullopt;
}

} // namespace

std::string plugin_path() {
    // The environment wins over the compiled-in path, but a variable that is set and empty counts
    // as unset.
    if (const char* dir = std::getenv("POLYGORWICK_BINARY_DIR"); dir && *dir)
        return std::string(dir) + "/PolyGorwick.clap";
    return POLYGORWICK_PLUGIN_PATH;
}

std::unique_ptr<Library> Library::open(const std::string& path, std::string* error) {
    // RTLD_NOW makes an unresolved symbol fail here rather than at some later call, and RTLD_LOCAL
    // keeps the plug-in's symbols from resolving references in libraries loaded afterwards.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (error) *error = ::dlerror();
        return nullptr;
    }
    // The symbol is the entry struct itself, not a function, so its address is used directly and
    // no plug-in function is called yet.
    const auto* entry = static_cast<const clap_plugin_entry*>(::dlsym(handle, "clap_entry"));
    if (!entry) {
        if (error) *error = "no clap_entry in " + path;
        ::dlclose(handle);
        return nullptr;
    }
    // The constructor is private, so make_unique cannot reach it. From here the Library owns the
    // handle and its destructor closes it.
    return std::unique_ptr<Library>(new Library(handle, entry, path));
}

// Closing may unmap the plug-in's code, which leaves the entry, factories and plug-in pointers
// dangling. A caller that used init() must call deinit() before this.
Library::~Library() {
    ::dlclose(handle_);
}

// Remembers the earlier value so that scopes nest: when an inner scope ends inside an outer one,
// the flag goes back to true, not to false.
AudioThreadScope::AudioThreadScope() noexcept : previous_(on_audio_thread) {
    on_audio_thread = true;
}
AudioThreadScope::~AudioThreadScope() {
    on_audio_thread = previous_;
}

namespace {

// One value for the whole process, written by the Host constructor, so the Host built last decides
// which thread counts as main.
std::thread::id main_thread_id;

// A single thread can play both roles in a test. Inside an AudioThreadScope the main thread stops
// answering as main, so the two checks are never true together.
bool is_main_thread(const clap_host*) noexcept {
    return !on_audio_thread && std::this_thread::get_id() == main_thread_id;
}
bool is_audio_thread(const clap_host*) noexcept {
    return on_audio_thread;
}
constexpr clap_host_thread_check THREAD_CHECK{&is_main_thread, &is_audio_thread};
// Shares the main-thread check, so inside an AudioThreadScope on the main thread both questions
// are answered with false.
constexpr clap_host_thread_check DENYING_THREAD_CHECK{&is_main_thread,
                                                      [](const clap_host*) noexcept { return false; }};

} // namespace

Host::Host(Offers offers) : offers_(offers) {
    main_thread_id = std::this_thread::get_id();
    host_.clap_version = CLAP_VERSION;
    // The way back from the C callbacks: self() casts this pointer to the Host again, which is why
    // a Host cannot be copied.
    host_.host_data = this;
    host_.name = "clap_test_host";
    host_.vendor = "Tandry Labs";
    host_.url = "";
    host_.version = "1";
    host_.get_extension = &get_extension;
    // The three requests are only counted. A test that wants the restart, process call or callback
    // to happen has to make it itself.
    host_.request_restart = [](const clap_host* h) { ++self(h).restart_requests; };
    host_.request_process = [](const clap_host* h) { ++self(h).process_requests; };
    host_.request_callback = [](const clap_host* h) { ++self(h).callback_requests; };
}

// Compares the id with each offered extension in turn. One that is switched off in the offers
// falls through to the final null, just like an unknown id. The returned tables are static, so the
// pointers stay valid after the call, and their captureless lambdas find the right Host through
// the argument they are given.
const void* Host::get_extension(const clap_host* host, const char* id) noexcept {
    if (!host || !id) return nullptr;
    Host& h = self(host);
    if (h.offers_.thread_check && !std::strcmp(id, CLAP_EXT_THREAD_CHECK))
        return h.offers_.denies_audio_thread ? &DENYING_THREAD_CHECK : &THREAD_CHECK;
    if (h.offers_.params && !std::strcmp(id, CLAP_EXT_PARAMS)) {
        static constexpr clap_host_params PARAMS{
            [](const clap_host* hh, clap_param_rescan_flags flags) {
                ++self(hh).rescans;
                // Only the flags of the latest rescan survive; to check several rescans, a test
                // must read them between calls.
                self(hh).last_rescan_flags = flags;
            },
            [](const clap_host*, clap_id, clap_param_clear_flags) {},
            [](const clap_host* hh) { ++self(hh).flush_requests; },
        };
        return &PARAMS;
    }
    if (h.offers_.state && !std::strcmp(id, CLAP_EXT_STATE)) {
        static constexpr clap_host_state STATE{[](const clap_host* hh) { ++self(hh).dirty_marks; }};
        return &STATE;
    }
    if (h.offers_.tail && !std::strcmp(id, CLAP_EXT_TAIL)) {
        static constexpr clap_host_tail TAIL{[](const clap_host* hh) { ++self(hh).tail_changes; }};
        return &TAIL;
    }
    if (h.offers_.voice_info && !std::strcmp(id, CLAP_EXT_VOICE_INFO)) {
        static constexpr clap_host_voice_info VOICES{
            [](const clap_host* hh) { ++self(hh).voice_info_changes; }};
        return &VOICES;
    }
    if (h.offers_.remote_controls && !std::strcmp(id, CLAP_EXT_REMOTE_CONTROLS)) {
        static constexpr clap_host_remote_controls REMOTE{
            [](const clap_host* hh) { ++self(hh).remote_controls_changes; },
            [](const clap_host* hh, clap_id page) { self(hh).suggested_pages.push_back(page); },
        };
        return &REMOTE;
    }
    if (h.offers_.preset_load && !std::strcmp(id, CLAP_EXT_PRESET_LOAD)) {
        static constexpr clap_host_preset_load PRESETS{
            [](const clap_host* hh, std::uint32_t kind, const char* location, const char* key,
               std::int32_t os_error, const char* message) {
                self(hh).preset_errors.push_back(
                    {kind, text_or_none(location), text_or_none(key), os_error, message ? message : ""});
            },
            [](const clap_host* hh, std::uint32_t kind, const char* location, const char* key) {
                // A load report has no error part, so os_error is 0 and the message empty, which
                // lets tests compare it with a report built from kind, location and key alone.
                self(hh).presets_loaded.push_back({kind, text_or_none(location), text_or_none(key), 0, {}});
            },
        };
        return &PRESETS;
    }
    if (h.offers_.latency && !std::strcmp(id, CLAP_EXT_LATENCY)) {
        static constexpr clap_host_latency LATENCY{[](const clap_host* hh) { ++self(hh).latency_changes; }};
        return &LATENCY;
    }
    if (h.offers_.timer_support && !std::strcmp(id, CLAP_EXT_TIMER_SUPPORT)) {
        static constexpr clap_host_timer_support TIMER{
            [](const clap_host* hh, std::uint32_t period, clap_id* timer_id) {
                // Without a place to write the id the plug-in could never unregister the timer, so
                // the call is refused and nothing is recorded.
                if (!timer_id) return false;
                *timer_id = static_cast<clap_id>(self(hh).timer_periods.size());
                // The id was taken from the size before this push, so the first timer gets 0, the
                // second 1, and timer_periods[id] is that timer's period.
                self(hh).timer_periods.push_back(period);
                return true;
            },
            [](const clap_host* hh, clap_id timer_id) {
                // The period stays in timer_periods, so ids are not reused after a timer is
                // unregistered. Any id is accepted, known or not.
                self(hh).unregistered_timers.push_back(timer_id);
                return true;
            },
        };
        return &TIMER;
    }
    return nullptr;
}

// ---- EventList ----

EventList::EventList(std::size_t capacity_bytes) : bytes_(capacity_bytes) {
    // An event takes at least one header's space, so this is the largest number that can fit: 64
    // KiB with 16-byte headers gives 4096. Reserving it now means add() never has to grow the
    // vector.
    offsets_.reserve(capacity_bytes / sizeof(clap_event_header));
    list_.ctx = this;
    list_.size = [](const clap_input_events* l) { return static_cast<const EventList*>(l->ctx)->size(); };
    list_.get = [](const clap_input_events* l, std::uint32_t i) {
        return static_cast<const EventList*>(l->ctx)->get(i);
    };
}

// Keeps the storage for reuse. Pointers from get() must not be used afterwards, as the next add()
// writes over the same bytes.
void EventList::clear() noexcept {
    offsets_.clear();
    used_ = 0;
}

// Copies the event in, or returns false and leaves the list unchanged when it does not fit. The
// event must be the header of a complete object of event.size bytes. Nothing is sorted here, and
// CLAP wants input events in time order, so callers add them in that order. The builders below
// drop the result; size() shows whether an event went in.
bool EventList::add(const clap_event_header& event) noexcept {
    // Rounds up to the strictest ordinary alignment so that the next event also starts aligned.
    // With an alignment of 16, a 40-byte note takes (40 + 15) & ~15 = 48 bytes.
    const std::size_t size = (event.size + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    // The second test stops push_back from allocating once the reserved slots are used up. A list
    // of capacity 0 refuses every event.
    if (used_ + size > bytes_.size() || offsets_.size() == offsets_.capacity()) return false;
    std::memcpy(bytes_.data() + used_, &event, event.size);
    offsets_.push_back(used_);
    used_ += size;
    return true;
}

const clap_event_header* EventList::get(std::uint32_t index) const noexcept {
    if (index >= offsets_.size()) return nullptr;
    return reinterpret_cast<const clap_event_header*>(bytes_.data() + offsets_[index]);
}

namespace {

clap_event_note note(std::uint32_t time, std::uint16_t type, std::int16_t key, double velocity,
                     std::int16_t channel, std::int16_t port) noexcept {
    auto e = header_of<clap_event_note>(time, type);
    // In CLAP -1 means no particular note id; note_with_id() overwrites it when a test needs one.
    e.note_id = -1;
    e.port_index = port;
    e.channel = channel;
    e.key = key;
    e.velocity = velocity;
    return e;
}

} // namespace

void EventList::note_on(std::uint32_t time, std::int16_t key, double velocity, std::int16_t channel,
                        std::int16_t port) noexcept {
    add(note(time, CLAP_EVENT_NOTE_ON, key, velocity, channel, port).header);
}

void EventList::note_off(std::uint32_t time, std::int16_t key, double velocity, std::int16_t channel,
                         std::int16_t port) noexcept {
    add(note(time, CLAP_EVENT_NOTE_OFF, key, velocity, channel, port).header);
}

void EventList::note_choke(std::uint32_t time, std::int16_t key, std::int16_t channel,
                           std::int16_t port) noexcept {
    add(note(time, CLAP_EVENT_NOTE_CHOKE, key, 0.0, channel, port).header);
}

void EventList::midi(std::uint32_t time, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                     std::uint16_t port) noexcept {
    // The bytes go in as given, with no range check. The MIDI channel is part of the status byte:
    // 0x91 is a note-on on the second channel.
    auto e = header_of<clap_event_midi>(time, CLAP_EVENT_MIDI);
    e.port_index = port;
    e.data[0] = status;
    e.data[1] = data1;
    e.data[2] = data2;
    add(e.header);
}

void EventList::param(std::uint32_t time, clap_id id, double value) noexcept {
    auto e = header_of<clap_event_param_value>(time, CLAP_EVENT_PARAM_VALUE);
    e.param_id = id;
    // A null cookie makes the plug-in find the parameter by its id.
    e.cookie = nullptr;
    // The four -1 values are wildcards, so the change is for the parameter as a whole and not for
    // one voice.
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    add(e.header);
}

void EventList::note_with_id(std::uint32_t time, std::uint16_t type, std::int32_t note_id, std::int16_t key,
                             double velocity, std::int16_t channel, std::int16_t port) noexcept {
    auto e = clap_test_host::note(time, type, key, velocity, channel, port);
    e.note_id = note_id;
    add(e.header);
}

// Modulation is an offset on top of the parameter's value and does not replace it. The default -1
// targets address everything; giving a note id, port, channel or key narrows it, for instance to a
// single voice.
void EventList::param_mod(std::uint32_t time, clap_id id, double amount, std::int32_t note_id,
                          std::int16_t port, std::int16_t channel, std::int16_t key) noexcept {
    auto e = header_of<clap_event_param_mod>(time, CLAP_EVENT_PARAM_MOD);
    e.param_id = id;
    e.cookie = nullptr;
    e.note_id = note_id;
    e.port_index = port;
    e.channel = channel;
    e.key = key;
    e.amount = amount;
    add(e.header);
}

void EventList::expression(std::uint32_t time, std::int32_t kind, double value, std::int32_t note_id,
                           std::int16_t port, std::int16_t channel, std::int16_t key) noexcept {
    auto e = header_of<clap_event_note_expression>(time, CLAP_EVENT_NOTE_EXPRESSION);
    e.expression_id = kind;
    e.note_id = note_id;
    e.port_index = port;
    e.channel = channel;
    e.key = key;
    e.value = value;
    add(e.header);
}

// ---- PresetIndex ----

namespace {

PresetIndex& index_of(const clap_preset_discovery_indexer* indexer) {
    return *static_cast<PresetIndex*>(indexer->indexer_data);
}

// Joins the C receiver to the Metadata it fills. receiver_data points at this object, so the
// callbacks can reach the result through it.
struct Receiving {
    PresetIndex::Metadata* out;
    clap_preset_discovery_metadata_receiver receiver{};
};

PresetIndex::Metadata& metadata_of(const clap_preset_discovery_metadata_receiver* r) {
    return *static_cast<Receiving*>(r->receiver_data)->out;
}
// Details belong to the preset begun last. If a provider sets flags first and then begins one
// preset, the result holds two entries: a nameless one with the flags and the real one.
PresetIndex::Preset& current(const clap_preset_discovery_metadata_receiver* r) {
    auto& m = metadata_of(r);
    if (m.presets.empty()) m.presets.emplace_back(); // metadata before begin_preset: kept, to be seen
    return m.presets.back();
}

} // namespace

std::unique_ptr<PresetIndex> PresetIndex::open(const Library& library) {
    const auto* factory = static_cast<const clap_preset_discovery_factory*>(
        library.entry().get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID));
    // Exactly one provider is expected, so a factory that lists none or several gives null as
    // well.
    if (!factory || factory->count(factory) != 1) return nullptr;
    const auto* desc = factory->get_descriptor(factory, 0);
    if (!desc) return nullptr;
    // Built on the heap before the indexer is filled in, because indexer_data needs an address
    // that stays the same when the owner is returned.
    std::unique_ptr<PresetIndex> index(new PresetIndex);
    auto& ix = index->indexer_;
    ix.clap_version = CLAP_VERSION_IMPLEMENTED;
    ix.name = "clap_test_host";
    ix.vendor = "Tandry Labs";
    ix.url = "";
    ix.version = "1";
    ix.indexer_data = index.get();
    ix.declare_filetype = [](const clap_preset_discovery_indexer* i,
                             const clap_preset_discovery_filetype* t) {
        if (!t) return false;
        index_of(i).file_extensions.emplace_back(t->file_extension ? t->file_extension : "");
        return true;
    };
    ix.declare_location = [](const clap_preset_discovery_indexer* i,
                             const clap_preset_discovery_location* l) {
        // The name goes into a std::string, which must not be built from null. A null location is
        // fine and is kept as absent.
        if (!l || !l->name) return false;
        index_of(i).locations.push_back(
            PresetIndex::Location{l->flags, l->name, l->kind, text_or_none(l->location)});
        return true;
    };
    // Accepted so that the provider carries on, but not recorded.
    ix.declare_soundpack = [](const clap_preset_discovery_indexer*, const clap_preset_discovery_soundpack*) {
        return true;
    };
    ix.get_extension = [](const clap_preset_discovery_indexer*, const char*) -> const void* {
        return nullptr;
    };
    // The callbacks above have to be in place by now, since a provider declares its file types and
    // locations during init.
    index->provider_ = factory->create(factory, &ix, desc->id);
    // When init fails, returning null destroys the index, and its destructor destroys the
    // provider. When create gave null there is nothing to destroy.
    if (!index->provider_ || !index->provider_->init(index->provider_)) return nullptr;
    return index;
}

PresetIndex::~PresetIndex() {
    if (provider_) provider_->destroy(provider_);
}

// Asks the provider about one location and collects the answers. The receiver lives on this stack
// frame, so it is valid only during the get_metadata call below, and the callbacks write straight
// into the result.
PresetIndex::Metadata PresetIndex::metadata(std::uint32_t kind, const char* location) const {
    Metadata out;
    Receiving receiving{&out};
    auto& r = receiving.receiver;
    r.receiver_data = &receiving;
    r.on_error = [](const clap_preset_discovery_metadata_receiver* rr, std::int32_t, const char* message) {
        metadata_of(rr).errors.emplace_back(message ? message : "");
    };
    r.begin_preset = [](const clap_preset_discovery_metadata_receiver* rr, const char* name,
                        const char* key) {
        PresetIndex::Preset preset;
        preset.name = name ? name : "";
        preset.load_key = text_or_none(key);
        metadata_of(rr).presets.push_back(std::move(preset));
        return true;
    };
    r.add_plugin_id = [](const clap_preset_discovery_metadata_receiver* rr,
                         const clap_universal_plugin_id* id) {
        // An abi of "clap" and an id of "x" are stored as "clap:x".
        current(rr).plugin_ids.push_back(std::string(id->abi) + ":" + id->id);
    };
    r.set_soundpack_id = [](const clap_preset_discovery_metadata_receiver*, const char*) {};
    // The field is optional, so flags reported as 0 differ from flags never reported.
    r.set_flags = [](const clap_preset_discovery_metadata_receiver* rr, std::uint32_t flags) {
        current(rr).flags = flags;
    };
    r.add_creator = [](const clap_preset_discovery_metadata_receiver* rr, const char* creator) {
        current(rr).creators.emplace_back(creator);
    };
    r.set_description = [](const clap_preset_discovery_metadata_receiver* rr, const char* text) {
        current(rr).description = text;
    };
    r.set_timestamps = [](const clap_preset_discovery_metadata_receiver* rr, clap_timestamp created,
                          clap_timestamp modified) {
        current(rr).created = created;
        current(rr).modified = modified;
    };
    r.add_feature = [](const clap_preset_discovery_metadata_receiver* rr, const char* feature) {
        current(rr).features.emplace_back(feature);
    };
    r.add_extra_info = [](const clap_preset_discovery_metadata_receiver*, const char*, const char*) {};
    // The provider's own verdict, kept apart from the errors it reported, so a test can check that
    // the two agree.
    out.ok = provider_->get_metadata(provider_, kind, location, &r);
    return out;
}

// ---- OutputEvents ----

OutputEvents::OutputEvents(std::size_t capacity_bytes) : bytes_(capacity_bytes) {
    offsets_.reserve(capacity_bytes / sizeof(clap_event_header));
    list_.ctx = this;
    list_.try_push = &try_push;
}

void OutputEvents::clear() noexcept {
    offsets_.clear();
    used_ = 0;
}

// Takes a copy, so the plug-in may push an event from its own stack. False means the event was not
// stored, which a plug-in also sees when a host's queue is full.
bool OutputEvents::try_push(const clap_output_events* list, const clap_event_header* event) noexcept {
    // Anything shorter than a header cannot be a valid event, and get() would later read past its
    // bytes.
    if (!list || !event || event->size < sizeof(clap_event_header)) return false;
    auto& self = *static_cast<OutputEvents*>(list->ctx);
    const std::size_t size = (event->size + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    if (self.used_ + size > self.bytes_.size() || self.offsets_.size() == self.offsets_.capacity())
        return false;
    std::memcpy(self.bytes_.data() + self.used_, event, event->size);
    self.offsets_.push_back(self.used_);
    self.used_ += size;
    return true;
}

const clap_event_header* OutputEvents::get(std::uint32_t index) const noexcept {
    if (index >= offsets_.size()) return nullptr;
    return reinterpret_cast<const clap_event_header*>(bytes_.data() + offsets_[index]);
}

std::vector<const clap_event_header*> OutputEvents::of_type(std::uint16_t type) const {
    std::vector<const clap_event_header*> found;
    // Type numbers have meaning only within their event space, so an event from another space with
    // the same number is left out. The pointers lead into the buffer and last until it is cleared
    // and refilled. Building the vector can allocate, so keep this out of measured loops.
    for (std::uint32_t i = 0; i < size(); ++i)
        if (get(i)->space_id == CLAP_CORE_EVENT_SPACE_ID && get(i)->type == type) found.push_back(get(i));
    return found;
}

// ---- AudioPort ----

AudioPort::AudioPort(std::uint32_t channels, std::uint32_t frames, Kind kind) {
    // Kind::none sets neither data pointer but still reports the channel count, which gives a test
    // a port without buffers.
    if (kind == Kind::f32) {
        f32_.assign(channels, std::vector<float>(frames, 0.0f));
        // Pointers are collected only after all channels have their final size; a later resize
        // would leave them dangling.
        for (auto& c : f32_) ptrs32_.push_back(c.data());
        buffer_.data32 = ptrs32_.data();
    } else if (kind == Kind::f64) {
        f64_.assign(channels, std::vector<double>(frames, 0.0));
        for (auto& c : f64_) ptrs64_.push_back(c.data());
        buffer_.data64 = ptrs64_.data();
    }
    buffer_.channel_count = channels;
    buffer_.latency = 0;
    buffer_.constant_mask = 0;
}

// Writes to the port's own 32-bit storage. It does not follow a pointer set by alias(), and 64-bit
// channels stay as they are.
void AudioPort::fill(float value) noexcept {
    for (auto& c : f32_) std::fill(c.begin(), c.end(), value);
}

// ---- streams ----

OutStream::OutStream(std::size_t chunk) : chunk_(chunk) {
    stream_.ctx = this;
    stream_.write = [](const clap_ostream* s, const void* data, std::uint64_t size) -> std::int64_t {
        auto& self = *static_cast<OutStream*>(s->ctx);
        if (self.fail) return -1;
        // A short write is legal for a stream, so the plug-in must loop. With a chunk of 4,
        // writing 10 bytes takes three calls that return 4, 4 and 2.
        const std::size_t n = std::min<std::uint64_t>(size, self.chunk_);
        const auto* b = static_cast<const std::uint8_t*>(data);
        self.bytes.insert(self.bytes.end(), b, b + n);
        return static_cast<std::int64_t>(n);
    };
}

InStream::InStream(std::vector<std::uint8_t> bytes, std::size_t chunk)
    : bytes_(std::move(bytes)), chunk_(chunk) {
    stream_.ctx = this;
    stream_.read = [](const clap_istream* s, void* data, std::uint64_t size) -> std::int64_t {
        auto& self = *static_cast<InStream*>(s->ctx);
        if (self.fail) return -1;
        // The smallest of the request, the chunk and what is left. Ten bytes read with a chunk of
        // 4 come out as 4, 4, 2 and then 0, which CLAP defines as the end of the stream.
        const std::size_t n = std::min<std::uint64_t>({size, self.chunk_, self.bytes_.size() - self.at_});
        // An empty stream has no bytes to point at, and memcpy must not be given a null source.
        if (n > 0) std::memcpy(data, self.bytes_.data() + self.at_, n);
        self.at_ += n;
        return static_cast<std::int64_t>(n);
    };
}

// ---- Instance ----

std::unique_ptr<Instance> Instance::create(const Library& library, const Host& host, const char* plugin_id) {
    const auto* factory = library.factory();
    if (!factory) return nullptr;
    // The plug-in is created but not initialised; the caller must call init() before activating
    // it.
    const clap_plugin* plugin = factory->create_plugin(factory, host.clap(), plugin_id);
    if (!plugin) return nullptr;
    return std::unique_ptr<Instance>(new Instance(plugin));
}

Instance::~Instance() {
    // Does not stop or deactivate the plug-in. CLAP expects that to have been done by the time
    // destroy is called.
    plugin_->destroy(plugin_);
}

bool Instance::start_processing() {
    AudioThreadScope audio;
    return plugin_->start_processing(plugin_);
}

void Instance::stop_processing() {
    AudioThreadScope audio;
    plugin_->stop_processing(plugin_);
}

void Instance::reset() {
    AudioThreadScope audio;
    plugin_->reset(plugin_);
}

clap_process_status Instance::process(const ProcessArgs& args) {
    static const EventList empty_in(0);
    // With no capacity it refuses every event, so a plug-in run without an output list sees a full
    // queue.
    static OutputEvents discard(0);
    clap_process p{};
    // In CLAP -1 says that no steady time is available.
    p.steady_time = -1;
    p.frames_count = args.frames;
    p.transport = args.transport;
    p.audio_inputs = args.input ? args.input->clap() : nullptr;
    // At most one port each way; without a port the count is 0 and the pointer null.
    p.audio_inputs_count = args.input ? 1 : 0;
    p.audio_outputs = args.output ? args.output->clap() : nullptr;
    p.audio_outputs_count = args.output ? 1 : 0;
    p.in_events = (args.in ? args.in : &empty_in)->clap();
    p.out_events = (args.out ? args.out : &discard)->clap();
    // Raised only once the arguments are ready, and lowered after the plug-in's status has been
    // taken.
    AudioThreadScope audio;
    return plugin_->process(plugin_, &p);
}

// Sends parameter events outside of process(). CLAP wants this on the audio thread while the
// plug-in is active and on the main thread otherwise, so the caller picks the role. Without the
// params extension nothing happens.
void Instance::flush(const EventList* in, OutputEvents* out, bool audio_thread) {
    static const EventList empty_in(0);
    static OutputEvents discard(0);
    const auto* params = extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    if (!params) return;
    const clap_input_events* i = (in ? in : &empty_in)->clap();
    const clap_output_events* o = (out ? out : &discard)->clap();
    if (audio_thread) {
        AudioThreadScope audio;
        params->flush(plugin_, i, o);
    } else {
        // Runs in whatever role the thread already has; passing false does not cancel an
        // AudioThreadScope opened by the caller.
        params->flush(plugin_, i, o);
    }
}

} // namespace clap_test_host
