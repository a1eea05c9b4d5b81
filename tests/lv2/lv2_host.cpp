/*
 * Hosts one plug-in through lilv for the tests. A World finds the bundle, Instance::create
 * instantiates it and connects a buffer to each port, and the caller then repeats a cycle: set
 * control values and events, run a block, read the audio and notify buffers. The World's UridMap
 * numbers the URIs for features, events and state calls alike, so ids agree everywhere, and the
 * World must outlive its instances. Saving, restoring and presets reach the port values through
 * by_symbol_ and change the same floats the ports are connected to.
 */
#include "tests/lv2/lv2_host.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <stdexcept>
#include <unistd.h>

namespace lv2_test_host {

namespace fs = std::filesystem;

// The environment variable, when set, wins over the path compiled into the tests.
std::string bundle_path() {
    if (const char* dir = std::getenv("POLYGORWICK_BINARY_DIR")) return std::string(dir) + "/PolyGorwick.lv2";
    return POLYGORWICK_LV2_BUNDLE;
}

// The C callbacks find their way back through a handle that holds this object's address, which is
// why the class cannot be copied. The lambdas capture nothing, so they convert to plain function
// pointers.
UridMap::UridMap() {
    map_.handle = this;
    map_.map = [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*>(h)->map(uri); };
    unmap_.handle = this;
    unmap_.unmap = [](LV2_URID_Unmap_Handle h, LV2_URID u) { return static_cast<UridMap*>(h)->unmap(u); };
}

// Ids start at 1 because LV2 reserves 0 for "no URID". The first URI gets 1, the second 2, and a
// repeated one its old id; uris_ grows in step, so id n is uris_[n - 1].
LV2_URID UridMap::map(const char* uri) {
    auto [it, added] = ids_.try_emplace(uri, static_cast<LV2_URID>(uris_.size() + 1));
    if (added) uris_.emplace_back(uri);
    return it->second;
}

// Zero and ids not yet handed out give null: with three URIs known, 3 reads uris_[2] and 4 gives
// null.
const char* UridMap::unmap(LV2_URID urid) const {
    return urid >= 1 && urid <= uris_.size() ? uris_[urid - 1].c_str() : nullptr;
}

World::World() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/polygorwick-lv2-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("no temporary folder");
    dir_ = pattern;
    fs::create_directory_symlink(bundle_path(), fs::path(dir_) / "PolyGorwick.lv2");
    world_ = lilv_world_new();
    const std::string path = dir_ + ":/usr/lib/lv2:/usr/lib/x86_64-linux-gnu/lv2";
    LilvNode* lv2_path = lilv_new_string(world_, path.c_str());
    // Must come before lilv_world_load_all, which scans the folders this option names.
    lilv_world_set_option(world_, LILV_OPTION_LV2_PATH, lv2_path);
    lilv_node_free(lv2_path);
    lilv_world_load_all(world_);
    LilvNode* uri = lilv_new_uri(world_, PLUGIN_URI);
    // The world owns the plug-in, so it is not freed here and is valid only as long as the world.
    plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
    lilv_node_free(uri);
}

World::~World() {
    lilv_world_free(world_);
    std::error_code ignored;
    // Removes the link to the bundle, not the bundle itself, as remove_all does not follow
    // symbolic links. The error code keeps a failed removal from throwing out of the destructor.
    fs::remove_all(dir_, ignored);
}

// Storage in 64-bit words gives atoms the 8-byte alignment they need: 65536 bytes become 8192
// words, and a capacity that is no multiple of 8 is rounded down.
Sequence::Sequence(UridMap& urids, std::size_t capacity) : urids_(urids), buffer_(capacity / 8) {
    lv2_atom_forge_init(&forge_, urids_.map_feature());
    clear();
}

// Leaves a valid empty sequence with frame time stamps. Its forge frame stays open, so each event
// written later also grows the sequence's size and the atom can be handed over at any moment
// without a pop.
void Sequence::clear() {
    lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<std::uint8_t*>(buffer_.data()), capacity());
    lv2_atom_forge_sequence_head(&forge_, &frame_, 0);
}

void Sequence::midi(std::int64_t frame, std::initializer_list<std::uint8_t> bytes) {
    raw(frame, urids_.map(LV2_MIDI__MidiEvent), std::vector<std::uint8_t>(bytes));
}

// The forge needs this order: time stamp, atom header, body. The write pads to 8 bytes, so a
// 3-byte MIDI message takes 8 + 8 + 8 = 24. Events stay in call order and are not sorted by frame.
void Sequence::raw(std::int64_t frame, LV2_URID type, const std::vector<std::uint8_t>& body) {
    lv2_atom_forge_frame_time(&forge_, frame);
    lv2_atom_forge_atom(&forge_, static_cast<std::uint32_t>(body.size()), type);
    if (!body.empty()) lv2_atom_forge_write(&forge_, body.data(), static_cast<std::uint32_t>(body.size()));
}

void Sequence::tempo(std::int64_t frame, float bpm) {
    lv2_atom_forge_frame_time(&forge_, frame);
    LV2_Atom_Forge_Frame object;
    lv2_atom_forge_object(&forge_, &object, 0, urids_.map(LV2_TIME__Position));
    lv2_atom_forge_key(&forge_, urids_.map(LV2_TIME__beatsPerMinute));
    lv2_atom_forge_float(&forge_, bpm);
    // Closes the object, so that the next event is not counted into its size.
    lv2_atom_forge_pop(&forge_, &object);
}

// The list points at this object's own members, so it must stay where it is while the plug-in or
// lilv uses it.
Features::Features(UridMap& urids, std::optional<std::int32_t> sequence_size) {
    map_ = {LV2_URID__map, urids.map_feature()};
    unmap_ = {LV2_URID__unmap, urids.unmap_feature()};
    list_ = {&map_, &unmap_};
    if (sequence_size) {
        sequence_size_ = *sequence_size;
        options_.push_back({LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__sequenceSize),
                            sizeof(std::int32_t), urids.map(LV2_ATOM__Int), &sequence_size_});
        // An all-zero entry ends the options array.
        options_.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
        // Taken once both entries are in, since another push_back could move the array.
        options_feature_ = {LV2_OPTIONS__options, options_.data()};
        list_.push_back(&options_feature_);
    }
    // LV2 ends the feature list with a null pointer.
    list_.push_back(nullptr);
}

std::unique_ptr<Instance> Instance::create(World& world, double rate,
                                           std::optional<std::int32_t> sequence_size) {
    if (!world.plugin()) return nullptr;
    auto features = std::make_unique<Features>(world.urids(), sequence_size);
    LilvInstance* instance = lilv_plugin_instantiate(world.plugin(), rate, features->get());
    if (!instance) return nullptr;
    // The instance keeps the features, because the state calls pass them again later.
    return std::unique_ptr<Instance>(new Instance(world, std::move(features), instance));
}

Instance::Instance(World& world, std::unique_ptr<Features> features, LilvInstance* instance)
    : world_(world), features_(std::move(features)), instance_(instance), events_(world.urids()),
      chunk_(world.urids().map(LV2_ATOM__Chunk)) {
    const LilvPlugin* plugin = world.plugin();
    const std::uint32_t ports = lilv_plugin_get_num_ports(plugin);
    // Sized once, before any address is taken: resizing it later would leave the ports connected
    // to freed memory.
    controls_.assign(ports, 0.0f);
    std::vector<float> defaults(ports);
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
    LilvNode* control = lilv_new_uri(world.get(), LV2_CORE__ControlPort);
    LilvNode* audio = lilv_new_uri(world.get(), LV2_CORE__AudioPort);
    LilvNode* input = lilv_new_uri(world.get(), LV2_CORE__InputPort);
    bool left = true;
    for (std::uint32_t k = 0; k < ports; ++k) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, k);
        by_symbol_[lilv_node_as_string(lilv_port_get_symbol(plugin, port))] = k;
        void* buffer = nullptr;
        if (lilv_port_is_a(plugin, port, control)) {
            if (lilv_port_is_a(plugin, port, input)) {
                controls_[k] = defaults[k];
                buffer = &controls_[k];
            } else {
                buffer = &latency_;
            }
        } else if (lilv_port_is_a(plugin, port, audio)) {
            // The first audio port in index order becomes left, a later one right.
            buffer = left ? left_.data() : right_.data();
            left = false;
        } else {
            // What is neither control nor audio is treated as an atom port: the input reads the
            // event sequence, the output writes to notify_.
            buffer =
                lilv_port_is_a(plugin, port, input) ? static_cast<void*>(events_.atom()) : notify_.data();
        }
        lilv_instance_connect_port(instance_, k, buffer);
    }
    lilv_node_free(control);
    lilv_node_free(audio);
    lilv_node_free(input);
}

Instance::~Instance() {
    // The members are destroyed after this body, so port buffers and features still exist while
    // the plug-in cleans up.
    lilv_instance_free(instance_);
}

// At most MAX_FRAMES frames, the length of the audio buffers. Events last for one block; control
// values stay until changed.
void Instance::run(std::uint32_t frames) {
    // An output sequence arrives as an empty chunk the size of the buffer.
    auto* notify = reinterpret_cast<LV2_Atom*>(notify_.data());
    notify->type = chunk_;
    // An atom's size leaves out its own header: 1024 * 8 - 8 = 8184 bytes.
    notify->size = static_cast<std::uint32_t>(notify_.size() * sizeof(std::uint64_t) - sizeof(LV2_Atom));
    lilv_instance_run(instance_, frames);
    events_.clear();
}

bool Instance::state_changed() const {
    const auto* seq = reinterpret_cast<const LV2_Atom_Sequence*>(notify_.data());
    const LV2_URID changed = world_.urids().map(LV2_STATE__StateChanged);
    LV2_ATOM_SEQUENCE_FOREACH(seq, event) {
        const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
        // The size is tested first, because a shorter body has no otype to read.
        if (event->body.size >= sizeof(LV2_Atom_Object_Body) && object->body.otype == changed) return true;
    }
    return false;
}

// Id 12 is looked up as "p12". The pointer stays good for the instance's life, as controls_ is
// never resized.
float* Instance::control(std::uint32_t id) {
    const auto it = by_symbol_.find("p" + std::to_string(id));
    return it == by_symbol_.end() ? nullptr : &controls_[it->second];
}

// lilv calls this for each port value in a state. Unknown symbols and values that are not
// float-sized are skipped; the others reach the plug-in at the next run.
void Instance::set_port(const char* symbol, void* self, const void* value, std::uint32_t size,
                        std::uint32_t) {
    auto* i = static_cast<Instance*>(self);
    const auto it = i->by_symbol_.find(symbol);
    if (it == i->by_symbol_.end() || size != sizeof(float)) return;
    std::memcpy(&i->controls_[it->second], value, sizeof(float));
}

const void* Instance::get_port(const char* symbol, void* self, std::uint32_t* size, std::uint32_t* type) {
    auto* i = static_cast<Instance*>(self);
    const auto it = i->by_symbol_.find(symbol);
    // Only the control inputs: the latency output is not part of the state.
    if (it == i->by_symbol_.end() || std::string_view(symbol).front() != 'p') return nullptr;
    *size = sizeof(float);
    *type = i->world_.urids().map(LV2_ATOM__Float);
    return &i->controls_[it->second];
}

// An empty string means lilv could not make the state or its text.
std::string Instance::save_state() {
    auto& urids = world_.urids();
    LilvState* state = lilv_state_new_from_instance(
        world_.plugin(), instance_, urids.map_feature(), nullptr, nullptr, nullptr, nullptr, &get_port, this,
        LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features_->get());
    if (!state) return {};
    char* text = lilv_state_to_string(world_.get(), urids.map_feature(), urids.unmap_feature(), state,
                                      "urn:polygorwick-test:state", nullptr);
    std::string out = text ? text : "";
    lilv_free(text);
    lilv_state_free(state);
    return out;
}

// The plug-in restores its own property during this call, while port values only land in controls_
// and are seen at the next run.
bool Instance::restore_state(const std::string& text) {
    LilvState* state = lilv_state_new_from_string(world_.get(), world_.urids().map_feature(), text.c_str());
    if (!state) return false;
    lilv_state_restore(state, instance_, &set_port, this, 0, features_->get());
    lilv_state_free(state);
    return true;
}

bool Instance::apply_preset(const char* uri) {
    LilvNode* node = lilv_new_uri(world_.get(), uri);
    // Hosts load a preset's data when the user picks it, not with the world.
    lilv_world_load_resource(world_.get(), node);
    LilvState* state = lilv_state_new_from_world(world_.get(), world_.urids().map_feature(), node);
    lilv_node_free(node);
    if (!state) return false;
    lilv_state_restore(state, instance_, &set_port, this, 0, features_->get());
    lilv_state_free(state);
    return true;
}

// Calls the plug-in's save function directly, without lilv, and copies the one property wanted.
// The callback cannot capture, so the sink travels as the state handle.
std::vector<std::uint8_t> Instance::state_bytes() {
    const auto* iface = static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(instance_, LV2_STATE__interface));
    std::vector<std::uint8_t> out;
    if (!iface) return out;
    const LV2_URID key = world_.urids().map((std::string(PLUGIN_URI) + ":state").c_str());
    struct Sink {
        LV2_URID key;
        std::vector<std::uint8_t>* out;
    } sink{key, &out};
    iface->save(
        lilv_instance_get_handle(instance_),
        [](LV2_State_Handle h, std::uint32_t k, const void* value, std::size_t size, std::uint32_t,
           std::uint32_t) -> LV2_State_Status {
            auto* s = static_cast<Sink*>(h);
            if (k == s->key)
                s->out->assign(static_cast<const std::uint8_t*>(value),
                               static_cast<const std::uint8_t*>(value) + size);
            // Other keys are accepted too, so the plug-in does not see a failed store.
            return LV2_STATE_SUCCESS;
        },
        &sink, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features_->get());
    return out;
}

} // namespace lv2_test_host
