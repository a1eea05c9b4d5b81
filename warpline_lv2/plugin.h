#pragma once

// The generic LV2 plug-in over an instrument P: a second thin shell beside the CLAP one. It builds the
// same two halves of an instance and the same processor, and translates LV2's ports, atoms and state into
// what they already speak: each block becomes a CLAP process call over the LV2 buffers, so events land on
// the same samples in both formats.
//
// Threads: `run` is LV2's audio class and takes no locks. Everything that touches the editor state (state
// save and restore, activation, and the UI, which reaches the instance through instance-access) holds the
// instance's main lock; LV2 lets a host save from a thread other than its UI's.

#include "warpline_clap/clap.h"
#include "warpline_clap/log.h"
#include "warpline_clap/processor.h"
#include "warpline_clap/state.h"
#include "warpline_lv2/events.h"
#include "warpline_lv2/port_link.h"
#include "warpline_lv2/ports.h"
#include "warpline_lv2/uris.h"

#include <array>
#include <atomic>
#include <clap/process.h>
#include <cmath>
#include <concepts>
#include <cstring>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace warpline_lv2 {

template <class P>
concept Lv2Instrument = warpline_clap::WarplinePlugin<P> && requires {
    { P::LV2_URI } -> std::convertible_to<std::string_view>;
};

// The instrument as the LV2 shell runs it: the same in every way, except that its editor's edits also
// reach the host's control ports (PortLink).
template <Lv2Instrument P>
struct Lv2Edition : P {
    static const warpline_clap::PluginUi& ui() noexcept {
        static const warpline_clap::PluginUi UI = [] {
            warpline_clap::PluginUi u = P::ui();
            u.state = &state_over_ports;
            return u;
        }();
        return UI;
    }

private:
    static std::unique_ptr<warpline::EditorState>
    state_over_ports(std::unique_ptr<warpline_bridge::EngineLink> link) {
        auto* ui = dynamic_cast<warpline_bridge::UiLink*>(link.get());
        if (!ui) return nullptr;
        return P::ui().state(std::make_unique<PortLink>(std::move(*ui)));
    }
};

// Event slots for one block beyond the control ports, when the host does not say how large its sequences
// are: a 32 KiB sequence of the smallest events.
inline constexpr std::size_t DEFAULT_EVENT_SLOTS = 2048;

template <Lv2Instrument P>
class Plugin {
public:
    using Q = Lv2Edition<P>;
    using Shell = warpline_clap::Clap<Q>;

    static const LV2_Descriptor& descriptor() {
        static const LV2_Descriptor D{uris().plugin.c_str(), &instantiate, &connect_port,  &activate, &run,
                                      &deactivate,           &cleanup,     &extension_data};
        return D;
    }

    static const Uris& uris() {
        static const Uris U{std::string_view(P::LV2_URI)};
        return U;
    }
    static const PortMap& ports() {
        static const PortMap MAP{P::ui().params};
        return MAP;
    }

    // The instance behind a handle the host handed out (instance-access); null for anything else.
    static Plugin* from(void* handle) noexcept {
        auto* self = static_cast<Plugin*>(handle);
        return self && self->magic_ == MAGIC ? self : nullptr;
    }

    // ---- for the UI and tests, under main_lock() ----
    std::recursive_mutex& main_lock() noexcept { return main_lock_; }
    warpline_clap::MainThread<Q>& main() noexcept { return *main_; }
    PortLink& port_link() noexcept { return *port_link_; }
    // A zoom a state restore brought while a UI was open; the UI applies it once the host resizes.
    std::optional<float> take_loaded_zoom() noexcept { return std::exchange(loaded_zoom_, std::nullopt); }
    void set_ui_open(bool open) noexcept { ui_open_ = open; }
    // [any thread] The next block tells the host that the state changed.
    void note_state_changed() noexcept { state_changed_.store(true, std::memory_order_relaxed); }

    warpline_clap::Processor<Q>* processor() noexcept { return processor_.get(); }

private:
    static constexpr std::uint32_t MAGIC = 0x57524c32; // "WRL2"

    Plugin(double rate, const LV2_URID_Map& map, std::size_t sequence_size)
        : rate_(rate), urids_(Urids::map(map)), state_key_(map.map(map.handle, uris().state.c_str())),
          sequence_size_(sequence_size), controls_(ports().controls(), nullptr), seen_(ports().params()),
          events_(ports().controls() +
                  (sequence_size ? sequence_size / sizeof(LV2_Atom_Event) : DEFAULT_EVENT_SLOTS)) {}

    static void log(std::string_view message) noexcept { warpline_clap::log_line(P::LV2_URI, message); }

    template <class T>
    static const T* feature(const LV2_Feature* const* features, const char* uri) noexcept {
        for (auto f = features; f && *f; ++f)
            if ((*f)->URI && std::strcmp((*f)->URI, uri) == 0) return static_cast<const T*>((*f)->data);
        return nullptr;
    }

    static std::size_t sequence_size_of(const LV2_Options_Option* options, const LV2_URID_Map& map) {
        const LV2_URID key = map.map(map.handle, LV2_BUF_SIZE__sequenceSize);
        const LV2_URID int_type = map.map(map.handle, LV2_ATOM__Int);
        for (auto o = options; o && o->key; ++o)
            if (o->key == key && o->type == int_type && o->size == sizeof(std::int32_t) && o->value) {
                std::int32_t v;
                std::memcpy(&v, o->value, sizeof v);
                if (v > 0) return static_cast<std::size_t>(v);
            }
        return 0;
    }

    // ---- LV2_Descriptor ---- [instantiation class]
    static LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*,
                                  const LV2_Feature* const* features) noexcept {
        try {
            const auto* map = feature<LV2_URID_Map>(features, LV2_URID__map);
            if (!map || !map->map) {
                log("instantiate: the host offers no urid:map");
                return nullptr;
            }
            if (!std::isfinite(rate) || rate <= 0.0) {
                log("instantiate: the sample rate must be a positive number");
                return nullptr;
            }
            const auto* options = feature<LV2_Options_Option>(features, LV2_OPTIONS__options);
            std::unique_ptr<Plugin> self(
                new Plugin(rate, *map, options ? sequence_size_of(options, *map) : 0));
            auto shared = Shell::new_shared();
            if (!shared) {
                log(std::string("instantiate: ") + shared.error());
                return nullptr;
            }
            self->shared_ = std::move(shared).value();
            auto main = Shell::new_main_thread(nullptr, *self->shared_);
            if (!main) {
                log(std::string("instantiate: ") + main.error());
                return nullptr;
            }
            self->main_ = std::move(main).value();
            auto borrow = self->main_->editor->try_borrow_mut();
            self->port_link_ = dynamic_cast<PortLink*>(&(*borrow)->link());
            if (!self->port_link_) {
                log(std::string("instantiate: ") + warpline_clap::NO_EDITOR_STATE);
                return nullptr;
            }
            return self.release();
        } catch (const std::exception& e) {
            log(std::string("instantiate: ") + e.what());
        } catch (...) {
            log("instantiate: unexpected exception");
        }
        return nullptr;
    }

    // [audio class]
    static void connect_port(LV2_Handle handle, uint32_t port, void* data) noexcept {
        Plugin* self = from(handle);
        if (!self) return;
        switch (port) {
        case port::EVENTS:
            self->events_in_ = static_cast<const LV2_Atom_Sequence*>(data);
            return;
        case port::OUT_LEFT:
        case port::OUT_RIGHT:
            self->outputs_[port - port::OUT_LEFT] = static_cast<float*>(data);
            return;
        case port::LATENCY:
            self->latency_ = static_cast<float*>(data);
            return;
        case port::NOTIFY:
            self->notify_ = static_cast<LV2_Atom_Sequence*>(data);
            return;
        default:
            if (port - port::FIRST_CONTROL < self->controls_.size())
                self->controls_[port - port::FIRST_CONTROL] = static_cast<const float*>(data);
        }
    }

    // [instantiation class]
    static void activate(LV2_Handle handle) noexcept {
        Plugin* self = from(handle);
        if (!self) return;
        try {
            std::lock_guard lock(self->main_lock_);
            if (self->processor_) return;
            auto processor = warpline_clap::Processor<Q>::activate(*self->shared_, *self->main_, self->rate_);
            if (!processor) {
                log(std::string("activate: ") + processor.error());
                return;
            }
            self->processor_ = std::move(processor).value();
        } catch (const std::exception& e) {
            log(std::string("activate: ") + e.what());
        }
    }

    // [audio class]
    static void run(LV2_Handle handle, uint32_t frames) noexcept {
        Plugin* self = from(handle);
        if (!self || frames == 0) return;
        self->render(frames);
    }

    void render(std::uint32_t frames) noexcept {
        float* const out[2] = {outputs_[0], outputs_[1]};
        const bool stereo = out[0] && out[1];
        // Inactive, no engine, or a host that left an output unconnected: what is connected stays silent.
        if (!processor_ || !stereo)
            for (float* o : out)
                if (o) std::fill_n(o, frames, 0.0f);
        if (latency_) *latency_ = 0.0f;
        notify();
        if (!processor_) return;
        auto& link = processor_->link();
        events_.clear();
        // The ports first, judged against what the engine side knew before this block's editor events: a
        // host that passes the editor's writes on a block late then still reads as the editor's echo.
        seen_.scan(controls_, P::ui().params, link, events_);
        const auto sequence = read_sequence(events_in_, sequence_size_, urids_, events_);
        if (sequence.tempo) tempo_ = *sequence.tempo;

        clap_event_transport transport{};
        transport.header = {sizeof(transport), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
        if (tempo_) {
            transport.flags = CLAP_TRANSPORT_HAS_TEMPO;
            transport.tempo = *tempo_;
        }
        clap_audio_buffer output{};
        output.data32 = const_cast<float**>(out);
        output.channel_count = stereo ? 2 : 0;
        clap_process process{};
        process.steady_time = -1;
        process.frames_count = frames;
        process.transport = &transport;
        process.audio_outputs = &output;
        process.audio_outputs_count = output.channel_count ? 1 : 0;
        process.in_events = events_.clap();
        process.out_events = &NO_OUTPUT;
        (void)processor_->process(process);
        if (latency_) *latency_ = static_cast<float>(processor_->engine().latency());
    }

    // The notify port's sequence for this block: empty, or one state:StateChanged object at frame 0.
    void notify() noexcept {
        if (!notify_) return;
        const std::uint32_t capacity = notify_->atom.size;
        if (capacity < sizeof(LV2_Atom_Sequence_Body)) return;
        notify_->atom.type = urids_.sequence;
        notify_->atom.size = sizeof(LV2_Atom_Sequence_Body);
        notify_->body.unit = 0;
        notify_->body.pad = 0;
        struct Event {
            LV2_Atom_Event event;
            LV2_Atom_Object_Body object;
        };
        if (capacity - sizeof(LV2_Atom_Sequence_Body) < sizeof(Event)) return;
        if (!state_changed_.exchange(false, std::memory_order_relaxed)) return;
        Event e{};
        e.event.body = {sizeof(LV2_Atom_Object_Body), urids_.object};
        e.object.otype = urids_.state_changed;
        std::memcpy(notify_ + 1, &e, sizeof e);
        notify_->atom.size += sizeof e;
    }

    // [instantiation class]
    static void deactivate(LV2_Handle handle) noexcept {
        Plugin* self = from(handle);
        if (!self) return;
        std::lock_guard lock(self->main_lock_);
        if (!self->processor_) return;
        warpline_clap::Processor<Q>::deactivate(std::move(self->processor_), *self->main_);
    }

    // [instantiation class]
    static void cleanup(LV2_Handle handle) noexcept {
        Plugin* self = from(handle);
        if (!self) return;
        self->magic_ = 0;
        try {
            delete self;
        } catch (...) {
            log("cleanup: unexpected exception");
        }
    }

    // [discovery class]
    static const void* extension_data(const char* uri) noexcept {
        if (uri && std::strcmp(uri, LV2_STATE__interface) == 0) return &STATE;
        return nullptr;
    }

    // ---- state:interface ----

    // [its own class: may run beside `run`]
    static LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state,
                                 uint32_t, const LV2_Feature* const*) noexcept {
        Plugin* self = from(handle);
        if (!self || !store) return LV2_STATE_ERR_UNKNOWN;
        try {
            std::lock_guard lock(self->main_lock_);
            auto& main = *self->main_;
            main.pump_editor();
            const warpline::EditorState* editor = main.editor->try_get();
            if (!editor) {
                log("state.save: editor state is busy");
                return LV2_STATE_ERR_UNKNOWN;
            }
            const auto bytes = warpline_clap::state::encode(P::ui().params, editor->model().values(),
                                                            editor->ui_state(), main.zoom);
            return store(state, self->state_key_, bytes.data(), bytes.size(), self->urids_.chunk,
                         LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
        } catch (const std::exception& e) {
            log(std::string("state.save: ") + e.what());
        }
        return LV2_STATE_ERR_UNKNOWN;
    }

    // [instantiation class]
    static LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                                    LV2_State_Handle state, uint32_t, const LV2_Feature* const*) noexcept {
        Plugin* self = from(handle);
        if (!self || !retrieve) return LV2_STATE_ERR_UNKNOWN;
        try {
            std::size_t size = 0;
            std::uint32_t type = 0, flags = 0;
            const void* value = retrieve(state, self->state_key_, &size, &type, &flags);
            // An empty map resets nothing: the host's ports carry the sound, and nothing else was saved.
            if (!value) return LV2_STATE_ERR_NO_PROPERTY;
            if (type != self->urids_.chunk) {
                log("state.restore: the saved state is not a chunk of bytes");
                return LV2_STATE_ERR_BAD_TYPE;
            }
            const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(value), size);
            auto decoded = warpline_clap::state::decode(bytes, self->shared_->ids());
            if (const auto* error = std::get_if<warpline_clap::state::DecodeError>(&decoded)) {
                log("state.restore: " + warpline_clap::state::message(*error));
                return LV2_STATE_ERR_UNKNOWN;
            }
            auto& d = std::get<warpline_clap::state::Decoded>(decoded);
            std::lock_guard lock(self->main_lock_);
            auto& main = *self->main_;
            main.pump_editor();
            {
                auto editor = main.editor->try_borrow_mut();
                if (!editor) {
                    log("state.restore: editor state is busy");
                    return LV2_STATE_ERR_UNKNOWN;
                }
                (*editor)->handle_host(warpline_model::HostState{std::move(d.values)});
                (*editor)->restore_ui_state(d.ui);
            }
            if (d.zoom && *d.zoom != main.zoom) {
                if (self->ui_open_)
                    self->loaded_zoom_ = *d.zoom;
                else
                    main.zoom = *d.zoom;
            }
            return LV2_STATE_SUCCESS;
        } catch (const std::exception& e) {
            log(std::string("state.restore: ") + e.what());
        }
        return LV2_STATE_ERR_UNKNOWN;
    }

    static constexpr clap_output_events NO_OUTPUT{
        nullptr, [](const clap_output_events*, const clap_event_header*) noexcept { return false; }};
    static constexpr LV2_State_Interface STATE{&save, &restore};

    std::uint32_t magic_{MAGIC};
    double rate_;
    Urids urids_;
    LV2_URID state_key_;
    std::size_t sequence_size_;

    std::recursive_mutex main_lock_;
    std::unique_ptr<warpline_clap::Shared<Q>> shared_;
    std::unique_ptr<warpline_clap::MainThread<Q>> main_;
    PortLink* port_link_{nullptr};
    std::unique_ptr<warpline_clap::Processor<Q>> processor_;
    bool ui_open_{false};
    std::optional<float> loaded_zoom_;

    // Audio-thread state: the connected buffers and what the last blocks left behind.
    const LV2_Atom_Sequence* events_in_{nullptr};
    float* outputs_[2]{nullptr, nullptr};
    float* latency_{nullptr};
    LV2_Atom_Sequence* notify_{nullptr};
    std::atomic<bool> state_changed_{false};
    std::vector<const float*> controls_;
    ControlPorts seen_;
    HostEvents events_;
    std::optional<double> tempo_;
};

} // namespace warpline_lv2
