/*
 * Presents an instrument P to a CLAP host as one object that owns its clap_plugin struct and
 * serves the host's extensions. init builds the shared block and the main-thread half, activate
 * adds the audio processor, and deactivate and destroy take them down again. Editor and engine
 * side meet over a bridge made during init; main-thread calls typically pump the editor, read or
 * change its model, then tell the host. The audio thread does not write log lines itself: it
 * leaves notes, which the next accepted main-thread call writes out.
 */
#pragma once

// The generic CLAP instance over an instrument P. Each C entry point is a thin static trampoline that checks
// the instance, its state and the calling thread, catches every exception, logs one line for a refused or
// failed call and answers the CLAP failure value; otherwise it forwards to a typed method.

#include "warpline/preset_session.h"
#include "warpline_clap/clap_1_2.h"
#include "warpline_clap/discovery.h"
#include "warpline_clap/gui.h"
#include "warpline_clap/instance.h"
#include "warpline_clap/log.h"
#include "warpline_clap/params.h"
#include "warpline_clap/plugin.h"
#include "warpline_clap/ports.h"
#include "warpline_clap/presets.h"
#include "warpline_clap/processor.h"
#include "warpline_clap/state.h"

#include <atomic>
#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/note-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin.h>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace warpline_clap {

inline constexpr const char* INVALID_PARAM_TABLE = "invalid parameter table (details on stderr)";
inline constexpr const char* NO_EDITOR_STATE =
    "the instrument built no editor state over its parameter table";

// P supplies the parameter table, the editor state and the presets through static members. An
// instance that goes to a host must be created with new, because destroy ends by deleting it.
template <WarplinePlugin P>
class Clap {
public:
    // Must run on the host's main thread: the thread id taken here is what on() compares with when
    // the host offers no thread check. The descriptor is kept by pointer, so it has to outlive the
    // instance.
    Clap(const clap_host* host, const clap_plugin_descriptor* desc) noexcept
        : host_(host), main_thread_id_(std::this_thread::get_id()) {
        plugin_.desc = desc;
        plugin_.plugin_data = this;
        plugin_.init = &init;
        plugin_.destroy = &destroy;
        plugin_.activate = &activate;
        plugin_.deactivate = &deactivate;
        plugin_.start_processing = &start_processing;
        plugin_.stop_processing = &stop_processing;
        plugin_.reset = &reset;
        plugin_.process = &process;
        plugin_.get_extension = &get_extension;
        plugin_.on_main_thread = &on_main_thread;
    }
    // The host holds the address of plugin_, and plugin_data holds this, so a copied struct would
    // still lead back to the old object.
    Clap(const Clap&) = delete;
    Clap& operator=(const Clap&) = delete;

    const clap_plugin* plugin() const noexcept { return &plugin_; }

    // Fails when ParamIds::make rejects the parameter table. The detailed error is logged here and
    // the caller gets the short text, so init writes two lines for one bad table.
    static Result<std::unique_ptr<Shared<P>>> new_shared() {
        auto ids = ParamIds::make(P::ui().params);
        if (!ids) {
            log_line(P::ui().clap_id, ids.error());
            return Error{INVALID_PARAM_TABLE};
        }
        return std::make_unique<Shared<P>>(std::move(ids).value());
    }

    // Makes one bridge and splits it: the ui end goes into the editor state, the engine end into
    // the Link handed to MainThread. The shared block is passed on by reference, so it has to be
    // built first.
    static Result<std::unique_ptr<MainThread<P>>> new_main_thread(const clap_host* host, Shared<P>& shared) {
        const auto& params = P::ui().params;
        // Gathered in table order, so value i on the bridge belongs to parameter i of the table,
        // the same numbering that index_of returns.
        std::vector<float> defaults;
        defaults.reserve(params.size());
        for (const auto& p : params) defaults.push_back(p.default_value());
        auto ends = warpline_bridge::native::bridge_with_frame(
            defaults, static_cast<std::uint32_t>(params.size()), EDITOR_RING_CAPACITY, 0);
        auto state = P::ui().state(std::make_unique<warpline_bridge::UiLink>(std::move(ends.ui)));
        // The shell addresses the model by the table's indices, so both must be the same table.
        if (!state || state->model().size() != params.size()) return Error{NO_EDITOR_STATE};
        // An instrument without a store of its own gets one in memory. The preset session and
        // MainThread then share the same store.
        std::shared_ptr<warpline::PresetStore> presets = P::preset_store();
        if (!presets) presets = std::make_shared<warpline::MemoryStore>();
        // A reference into the editor state. It is filled before state is moved into the Cell
        // below, because state is empty from then on.
        auto& session = state->presets();
        session.product = P::ui().product;
        session.version = P::ui().version;
        session.store = presets;
        session.factory = P::ui().factory_presets;
        auto editor = std::make_shared<Cell<warpline::EditorState>>(std::move(state));
        return std::make_unique<MainThread<P>>(host, shared, std::move(editor), std::move(presets),
                                               Link(std::move(ends.engine)));
    }

    // The typed halves, for tests that drive the shell without the C ABI.
    Shared<P>* shared() noexcept { return shared_.get(); }
    MainThread<P>* main_thread() noexcept { return main_.get(); }
    Processor<P>* processor() noexcept { return processor_.get(); }

private:
    enum class On { main, audio, any };
    static constexpr std::uint32_t MAGIC = 0x57524c50; // "WRLP"

    // Turns the host's pointer back into the instance. The answer is null for a null plugin, for
    // missing plugin_data and for a magic_ that does not match, and callers then return their
    // failure value without logging.
    static Clap* from(const clap_plugin* plugin) noexcept {
        if (!plugin || !plugin->plugin_data) return nullptr;
        auto* self = static_cast<Clap*>(plugin->plugin_data);
        return self->magic_ == MAGIC ? self : nullptr;
    }

    // The host's own answer wins when it offers a thread check. Without one, the main thread is
    // the thread that constructed the instance, and an audio call is accepted from anywhere,
    // because the audio thread's id is not known here.
    bool on(On thread) const noexcept {
        switch (thread) {
        case On::main:
            if (thread_check_ && thread_check_->is_main_thread) return thread_check_->is_main_thread(host_);
            return std::this_thread::get_id() == main_thread_id_;
        case On::audio:
            if (thread_check_ && thread_check_->is_audio_thread) return thread_check_->is_audio_thread(host_);
            return true;
        case On::any:
            break;
        }
        return true;
    }

    void log(const char* call, std::string_view message) const noexcept {
        // Joining the texts allocates and may throw, which must not leave a noexcept function. The
        // fallback logs the message alone, without the name of the call.
        try {
            log_line(P::ui().clap_id, std::string(call) + ": " + std::string(message));
        } catch (...) {
            log_line(P::ui().clap_id, message);
        }
    }

    // init stores both halves together as its last step, so a failed init leaves this false.
    bool inited() const noexcept { return shared_ && main_; }
    bool active() const noexcept { return processor_ != nullptr; }
    // The acquire load pairs with the release stores in start_processing and stop_processing. The
    // null test lets calls that arrive before init ask as well.
    bool processing() const noexcept {
        return shared_ && shared_->processing.load(std::memory_order_acquire);
    }

    // Runs `body` on a checked instance; `fail` is the CLAP failure value of the call.
    template <class R, class F>
    static R guarded(const clap_plugin* plugin, const char* call, On thread, R fail, F&& body) noexcept {
        // The checks run in a fixed order: instance, thread, postponed log lines, then body. R is
        // deduced from fail alone, which is why callers spell out uint32_t{0} or
        // clap_process_status{...} instead of passing a bare constant.
        Clap* self = from(plugin);
        if (!self) return fail;
        if (!self->on(thread)) {
            // The calling thread may be the audio thread, and a host that misjudges its threads does so on
            // every block: one line per activation, written later from the main thread.
            if (!self->wrong_thread_noted_.exchange(true, std::memory_order_relaxed))
                self->deferred_.note(call, "called on the wrong thread");
            return fail;
        }
        // Lines noted on the audio thread come out here, ahead of anything the current call logs
        // itself. This happens only after the thread check has passed, so that writing stays on
        // the main thread.
        if (thread == On::main) self->deferred_.write(P::ui().clap_id);
        try {
            return body(*self);
        } catch (const std::exception& e) {
            self->failed(call, thread, e.what());
        } catch (...) {
            self->failed(call, thread, "unexpected exception");
        }
        return fail;
    }

    // An exception's text dies with the exception, so the audio thread keeps a fixed one.
    void failed(const char* call, On thread, const char* what) noexcept {
        if (thread == On::audio)
            deferred_.note(call, "unexpected exception");
        else
            log(call, what);
    }

    // Returning false lets a caller log the reason and leave in a single return statement.
    bool refuse(const char* call, std::string_view why) const noexcept {
        log(call, why);
        return false;
    }
    // The audio thread's refusal: `why` is a static text, written by the next main-thread call.
    bool refuse_later(const char* call, const char* why) noexcept {
        deferred_.note(call, why);
        return false;
    }

    // ---- clap_plugin ----

    // [main-thread]
    static bool init(const clap_plugin* plugin) noexcept {
        // The host may be asked for its extensions from init on, so its thread check can judge init too.
        if (Clap* self = from(plugin);
            self && !self->thread_check_ && self->host_ && self->host_->get_extension)
            self->thread_check_ = static_cast<const clap_host_thread_check*>(
                self->host_->get_extension(self->host_, CLAP_EXT_THREAD_CHECK));
        return guarded(plugin, "init", On::main, false, [](Clap& self) {
            // A second init would replace the bridge and the editor state under a running
            // instance, so it is refused and the first one stays.
            if (self.inited()) return self.refuse("init", "already initialised");
            auto shared = new_shared();
            if (!shared) return self.refuse("init", shared.error());
            auto main = new_main_thread(self.host_, *shared.value());
            if (!main) return self.refuse("init", main.error());
            // Both halves are built into locals and stored only now, so a failure above leaves the
            // instance uninitialised. Moving the unique_ptr leaves the block itself where it is,
            // so the reference given to new_main_thread stays valid.
            self.shared_ = std::move(shared).value();
            self.main_ = std::move(main).value();
            return true;
        });
    }

    // [main-thread]
    static void destroy(const clap_plugin* plugin) noexcept {
        Clap* self = from(plugin);
        if (!self) return;
        // Cleared before anything else because unregister_timer below calls into the host. If the
        // host calls back from there, from() finds no instance and the call fails before it can
        // reach members that are being taken down.
        self->magic_ = 0;
        // The last opportunity to write lines noted on the audio thread, since no later
        // main-thread call will do it.
        self->deferred_.write(P::ui().clap_id);
        try {
            // The timer has to go while main_ still holds its id and the host pointers; left
            // registered, it could fire for a deleted instance. After gui_close the id is already
            // empty and this step is skipped.
            if (auto* main = self->main_.get();
                main && main->timer && main->host_timer && main->host_timer->unregister_timer)
                main->host_timer->unregister_timer(main->host, *main->timer);
            // Taken down in reverse of the order in which they were built: the processor was made
            // over the other two, and the main-thread half over the shared block.
            self->processor_.reset();
            self->main_.reset();
            self->shared_.reset();
        } catch (...) {
            log_line(P::ui().clap_id, "destroy: unexpected exception");
        }
        delete self;
    }

    // [main-thread & !active]
    static bool activate(const clap_plugin* plugin, double sample_rate, uint32_t, uint32_t) noexcept {
        return guarded(plugin, "activate", On::main, false, [&](Clap& self) {
            if (!self.inited()) return self.refuse("activate", "not initialised");
            // The processor is kept in a local until it is known to be good, so a refused
            // activation leaves processor_ as it was. The host's two frame limits are not used.
            auto processor = Processor<P>::activate(*self.shared_, *self.main_, sample_rate);
            if (!processor) return self.refuse("activate", processor.error());
            self.processor_ = std::move(processor).value();
            self.main_->tell_latency();
            // Both log-once flags start over, so that each activation can report its first
            // trouble. process_error_logged_ is a plain bool, which relies on the host not calling
            // process while activate runs.
            self.process_error_logged_ = false;
            self.wrong_thread_noted_.store(false, std::memory_order_relaxed);
            return true;
        });
    }

    // [main-thread & active]
    static void deactivate(const clap_plugin* plugin) noexcept {
        guarded(plugin, "deactivate", On::main, false, [](Clap& self) {
            if (!self.active()) return self.refuse("deactivate", "not active");
            // The audio thread uses the processor between start_processing and stop_processing, so
            // it is not handed back while the flag is still up.
            if (self.processing()) return self.refuse("deactivate", "still processing");
            Processor<P>::deactivate(std::move(self.processor_), *self.main_);
            return true;
        });
    }

    // [audio-thread & active & !processing]
    static bool start_processing(const clap_plugin* plugin) noexcept {
        return guarded(plugin, "start_processing", On::audio, false, [](Clap& self) {
            if (!self.active()) return self.refuse_later("start_processing", "not active");
            if (self.processing()) return self.refuse_later("start_processing", "already processing");
            // process and deactivate both look at this flag: from here until stop_processing the
            // first is let through and the second is refused.
            self.shared_->processing.store(true, std::memory_order_release);
            return true;
        });
    }

    // [audio-thread & active & processing]
    static void stop_processing(const clap_plugin* plugin) noexcept {
        guarded(plugin, "stop_processing", On::audio, false, [](Clap& self) {
            if (!self.processing()) return self.refuse_later("stop_processing", "not processing");
            self.shared_->processing.store(false, std::memory_order_release);
            return true;
        });
    }

    // [audio-thread & active]
    static void reset(const clap_plugin* plugin) noexcept {
        guarded(plugin, "reset", On::audio, false, [](Clap& self) {
            if (!self.active()) return self.refuse_later("reset", "not active");
            self.processor_->reset();
            return true;
        });
    }

    // [audio-thread & active & processing]
    static clap_process_status process(const clap_plugin* plugin, const clap_process* process) noexcept {
        // The failure value is given its type explicitly because the CLAP constant is a plain enum
        // value, while the body returns clap_process_status.
        return guarded(
            plugin, "process", On::audio, clap_process_status{CLAP_PROCESS_ERROR}, [&](Clap& self) {
                // A call without data, or outside start and stop, is answered before the processor
                // is touched. One flag covers this case and the processor's own errors below, so
                // an activation logs at most one such line however many blocks fail.
                if (!process || !self.processing() || !self.active()) {
                    if (!self.process_error_logged_) {
                        self.process_error_logged_ = true;
                        self.refuse_later("process", !process ? "no process data" : "not processing");
                    }
                    return clap_process_status{CLAP_PROCESS_ERROR};
                }
                const auto outcome = self.processor_->process(*process);
                // Voice counts may depend on parameter values, and telling the host about them is
                // main-thread work, so a block that carries values asks for on_main_thread. The
                // exchange comes after the tests for interest and content, so a block without
                // values does not raise the flag. While it is up, further blocks make no new
                // request.
                if (self.main_->host_voice_info && carries_values(process->in_events) &&
                    !self.callback_requested_.exchange(true, std::memory_order_relaxed) && self.host_ &&
                    self.host_->request_callback)
                    self.host_->request_callback(self.host_);
                // Once per activation: a host that keeps sending unusable buffers would flood the
                // log.
                if (outcome.error && !self.process_error_logged_) {
                    self.process_error_logged_ = true;
                    self.refuse_later("process", outcome.error);
                }
                return outcome.status;
            });
    }

    // [thread-safe]
    static const void* get_extension(const clap_plugin* plugin, const char* id) noexcept {
        // The tables are static constants, so the answer needs a valid instance but not a finished
        // init. The older compat ids lead to the same tables as the current ones, and an id that
        // matches nothing gives null.
        if (!from(plugin) || !id) return nullptr;
        if (!std::strcmp(id, CLAP_EXT_GUI)) return &GUI;
        if (!std::strcmp(id, CLAP_EXT_STATE)) return &STATE;
        if (!std::strcmp(id, CLAP_EXT_PARAMS)) return &PARAMS;
        if (!std::strcmp(id, CLAP_EXT_NOTE_PORTS)) return &NOTE_PORTS;
        if (!std::strcmp(id, CLAP_EXT_AUDIO_PORTS)) return &AUDIO_PORTS;
        if (!std::strcmp(id, CLAP_EXT_LATENCY)) return &LATENCY;
        if (!std::strcmp(id, CLAP_EXT_TIMER_SUPPORT)) return &TIMER;
        if (!std::strcmp(id, CLAP_EXT_TAIL)) return &TAIL;
        if (!std::strcmp(id, CLAP_EXT_STATE_CONTEXT)) return &STATE_CONTEXT;
        if (!std::strcmp(id, CLAP_EXT_PRESET_LOAD) || !std::strcmp(id, CLAP_EXT_PRESET_LOAD_COMPAT))
            return &PRESET_LOAD;
        if constexpr (HAS_VOICE_INFO)
            if (!std::strcmp(id, CLAP_EXT_VOICE_INFO)) return &VOICE_INFO;
        if constexpr (HAS_REMOTE_CONTROLS)
            if (!std::strcmp(id, CLAP_EXT_REMOTE_CONTROLS) ||
                !std::strcmp(id, CLAP_EXT_REMOTE_CONTROLS_COMPAT))
                return &REMOTE_CONTROLS;
        return nullptr;
    }

    // An instrument opts in simply by having the static function. Without it, the if constexpr in
    // get_extension drops the comparison, so the host gets null and sees the extension as not
    // supported.
    static constexpr bool HAS_VOICE_INFO = requires(std::span<const float> v) { P::voice_info(v); };
    static constexpr bool HAS_REMOTE_CONTROLS = requires { P::remote_pages(); };

    static bool carries_values(const clap_input_events* in) noexcept {
        bool found = false;
        // for_each_event has no early exit here, so each result is or-ed with found to keep an
        // earlier hit. The space id is tested along with the type because type numbers have a
        // meaning only within their space.
        processor::for_each_event(in, [&](const clap_event_header* e) {
            found =
                found || (e && e->space_id == CLAP_CORE_EVENT_SPACE_ID && e->type == CLAP_EVENT_PARAM_VALUE);
        });
        return found;
    }

    // [main-thread]
    static void on_main_thread(const clap_plugin* plugin) noexcept {
        guarded(plugin, "on_main_thread", On::main, false, [](Clap& self) {
            // Cleared before the work, not after it. A value that arrives while pump_editor runs
            // then finds the flag down and asks for another callback; clearing last could swallow
            // that request.
            self.callback_requested_.store(false, std::memory_order_relaxed);
            if (!self.inited()) return false;
            self.main_->pump_editor();
            self.main_->tell_host();
            return true;
        });
    }

    // ---- clap.params ----
    // Main thread for everything but flush, which the host calls on the audio thread while active.

    // [main-thread]
    static uint32_t params_count(const clap_plugin* plugin) noexcept {
        return guarded(plugin, "params.count", On::main, uint32_t{0}, [](Clap& self) {
            return self.inited() ? static_cast<uint32_t>(P::ui().params.size()) : uint32_t{0};
        });
    }

    // [main-thread]
    static bool params_get_info(const clap_plugin* plugin, uint32_t index, clap_param_info* info) noexcept {
        return guarded(plugin, "params.get_info", On::main, false, [&](Clap& self) {
            const auto& params = P::ui().params;
            // The host counts parameters by table position here, while the value and text calls
            // below identify them by id.
            if (!self.inited() || !info || index >= params.size()) return false;
            params::fill_info(params[index], *info);
            return true;
        });
    }

    // The table index of a host id; none for the invalid id and for ids the table does not have.
    std::optional<uint32_t> index_of(clap_id id) const noexcept {
        // Because inited() is tested here, the value and text calls can use the result as their
        // only state check before they reach for main_.
        if (!inited() || id == CLAP_INVALID_ID) return std::nullopt;
        return shared_->ids().index(id);
    }

    // [main-thread]
    static bool params_get_value(const clap_plugin* plugin, clap_id id, double* value) noexcept {
        return guarded(plugin, "params.get_value", On::main, false, [&](Clap& self) {
            const auto index = self.index_of(id);
            if (!index || !value) return false;
            self.main_->pump_editor();
            // try_get gives null while the editor is mutably borrowed. A host that asks from
            // inside an editor change therefore gets false instead of a half-updated model.
            const warpline::EditorState* editor = self.main_->editor->try_get();
            if (!editor) return false;
            *value = editor->model().value(*index);
            return true;
        });
    }

    // [main-thread]
    static bool params_value_to_text(const clap_plugin* plugin, clap_id id, double value, char* display,
                                     uint32_t size) noexcept {
        return guarded(plugin, "params.value_to_text", On::main, false, [&](Clap& self) {
            const auto index = self.index_of(id);
            if (!index || !display) return false;
            return params::write_text(P::ui().params[*index], value, display, size);
        });
    }

    // [main-thread]
    static bool params_text_to_value(const clap_plugin* plugin, clap_id id, const char* display,
                                     double* value) noexcept {
        return guarded(plugin, "params.text_to_value", On::main, false, [&](Clap& self) {
            const auto index = self.index_of(id);
            if (!index || !display || !value) return false;
            const auto v = params::read_text(P::ui().params[*index], display);
            // Text that cannot be read leaves the host's value untouched.
            if (!v) return false;
            *value = *v;
            return true;
        });
    }

    // [active ? audio-thread : main-thread]
    static void params_flush(const clap_plugin* plugin, const clap_input_events* in,
                             const clap_output_events* out) noexcept {
        // One entry point serves two threads, so active() decides which thread the call is checked
        // against. While active, the processor handles the events; otherwise the main thread does
        // the exchange itself through its own link. Before init the call returns without a log
        // line.
        Clap* self = from(plugin);
        if (!self || !self->inited()) return;
        if (self->active()) {
            guarded(plugin, "params.flush", On::audio, false, [&](Clap& s) {
                s.processor_->flush(in, out);
                return true;
            });
            return;
        }
        guarded(plugin, "params.flush", On::main, false, [&](Clap& s) {
            auto& main = *s.main_;
            const auto& params = P::ui().params;
            // The editor's waiting changes go to the host's output list first, then the host's
            // events are published, and pump_editor runs last so that it comes after both. Events
            // for which param_value returns nothing are skipped.
            main.link->ui_to_host(params, out, nullptr);
            processor::for_each_event(in, [&](const clap_event_header* e) {
                if (const auto change = params::param_value(e, s.shared_->ids(), params))
                    main.link->end().publish_host(change->index, change->value);
            });
            main.pump_editor();
            main.tell_host();
            return true;
        });
    }

    // ---- clap.audio-ports ---- [main-thread]
    static uint32_t audio_ports_count(const clap_plugin* plugin, bool is_input) noexcept {
        // Port answers depend on the arguments and not on the instance's state, so the audio and
        // note port calls skip guarded and its thread check. from() still has to accept the
        // pointer.
        return from(plugin) ? ports::audio_port_count(is_input) : 0;
    }
    static bool audio_ports_get(const clap_plugin* plugin, uint32_t index, bool is_input,
                                clap_audio_port_info* info) noexcept {
        return from(plugin) && ports::audio_port(index, is_input, info);
    }

    // ---- clap.note-ports ---- [main-thread]
    static uint32_t note_ports_count(const clap_plugin* plugin, bool is_input) noexcept {
        return from(plugin) ? ports::note_port_count(is_input) : 0;
    }
    static bool note_ports_get(const clap_plugin* plugin, uint32_t index, bool is_input,
                               clap_note_port_info* info) noexcept {
        return from(plugin) && ports::note_port(index, is_input, info);
    }

    // ---- clap.latency ---- [main-thread & active]
    static uint32_t latency_get(const clap_plugin* plugin) noexcept {
        return guarded(plugin, "latency.get", On::main, uint32_t{0},
                       [](Clap& self) { return self.inited() ? self.main_->latency : uint32_t{0}; });
    }

    // ---- clap.tail ---- [main-thread, audio-thread]
    static uint32_t tail_get(const clap_plugin* plugin) noexcept {
        Clap* self = from(plugin);
        // The tail may be asked for on either thread, so there is no single thread for guarded to
        // check. Without a processor the answer is 0.
        return self && self->processor_ ? self->processor_->tail() : 0;
    }

    // ---- clap.state and clap.state-context ---- [main-thread]
    // A save for a preset leaves out what belongs to the window; every blob loads through every path.
    static bool state_save(const clap_plugin* plugin, const clap_ostream* stream) noexcept {
        return guarded(plugin, "state.save", On::main, false,
                       [&](Clap& self) { return self.save(stream, "state.save", state::Keep::everything); });
    }
    static bool state_context_save(const clap_plugin* plugin, const clap_ostream* stream,
                                   uint32_t context) noexcept {
        // Only the preset context leaves anything out. A context value not known here falls to
        // Keep::everything, so nothing is lost by mistake.
        return guarded(plugin, "state-context.save", On::main, false, [&](Clap& self) {
            return self.save(stream, "state-context.save",
                             context == CLAP_STATE_CONTEXT_FOR_PRESET ? state::Keep::sound
                                                                      : state::Keep::everything);
        });
    }
    static bool state_load(const clap_plugin* plugin, const clap_istream* stream) noexcept {
        return guarded(plugin, "state.load", On::main, false,
                       [&](Clap& self) { return self.load(stream, "state.load"); });
    }
    static bool state_context_load(const clap_plugin* plugin, const clap_istream* stream, uint32_t) noexcept {
        return guarded(plugin, "state-context.load", On::main, false,
                       [&](Clap& self) { return self.load(stream, "state-context.load"); });
    }

    bool save(const clap_ostream* stream, const char* call, state::Keep keep) {
        if (!inited() || !stream) return false;
        auto& main = *main_;
        main.pump_editor();
        // A look and not a borrow: the cell's flag stays down, and the pointer is used only within
        // this call.
        const warpline::EditorState* editor = main.editor->try_get();
        if (!editor) return refuse(call, "editor state is busy");
        // The zoom belongs to the window and not to the sound, so a full save stores it and a
        // preset save passes NO_ZOOM in its place.
        const auto bytes =
            state::encode(P::ui().params, editor->model().values(), state::kept(editor->ui_state(), keep),
                          keep == state::Keep::everything ? main.zoom : state::NO_ZOOM);
        if (!state::write_all(*stream, bytes)) return refuse(call, "could not write state");
        // Reached only after write_all has succeeded, so a failed write is not booked as a state
        // the host has received.
        main.state_told();
        return true;
    }

    bool load(const clap_istream* stream, const char* call) {
        if (!inited() || !stream) return false;
        std::vector<std::uint8_t> bytes;
        if (!state::read_all(*stream, bytes, state::MAX_STATE_BYTES))
            return refuse(call, "could not read state");
        // The blob is read and decoded in full before the editor is touched. A failed read or an
        // invalid blob therefore leaves values, window state and zoom as they were.
        auto decoded = state::decode(bytes, shared_->ids());
        bytes = {};
        if (const auto* error = std::get_if<state::DecodeError>(&decoded))
            return refuse(call, "invalid state: " + state::message(*error));
        auto& d = std::get<state::Decoded>(decoded);
        auto& main = *main_;
        main.pump_editor();
        {
            // The surrounding braces end the borrow before the host is called. On rescan a host
            // may read values back at once, and params_get_value answers false for as long as the
            // editor is borrowed.
            auto editor = main.editor->try_borrow_mut();
            if (!editor) return refuse(call, "editor state is busy");
            // Host edits from the defaults up, with the undo history cleared and every value handed to
            // the bridge at once.
            (*editor)->handle_host(warpline_model::HostState{std::move(d.values)});
            (*editor)->restore_ui_state(d.ui);
        }
        if (main.host_params && main.host_params->rescan)
            main.host_params->rescan(main.host, CLAP_PARAM_RESCAN_VALUES);
        // A blob without a zoom keeps the current one, and an equal zoom is skipped so the host is
        // not asked for a resize that changes nothing.
        if (d.zoom && *d.zoom != main.zoom) take_loaded_zoom(*d.zoom);
        main.request_flush_if_wanted();
        main.state_told();
        main.tell_host();
        return true;
    }

    // ---- clap.voice-info ---- [main-thread]
    static bool voice_info_get(const clap_plugin* plugin, clap_voice_info* info) noexcept {
        return guarded(plugin, "voice-info.get", On::main, false, [&](Clap& self) {
            if (!self.inited() || !info) return false;
            self.main_->pump_editor();
            const auto voices = self.main_->voices();
            // voices() may have no answer, which the host sees as false. The trailing 0 is the
            // flags field, so no optional voice feature is claimed.
            if (!voices) return false;
            *info = {voices->first, voices->second, 0};
            return true;
        });
    }

    // ---- clap.remote-controls ---- [main-thread]
    static uint32_t remote_controls_count(const clap_plugin* plugin) noexcept {
        return guarded(plugin, "remote-controls.count", On::main, uint32_t{0}, [](Clap& self) {
            // The if constexpr lets this compile for an instrument that has no remote_pages.
            if constexpr (HAS_REMOTE_CONTROLS)
                return self.inited() ? static_cast<uint32_t>(std::size(P::remote_pages())) : uint32_t{0};
            else
                return uint32_t{0};
        });
    }
    static bool remote_controls_get(const clap_plugin* plugin, uint32_t index,
                                    clap_remote_controls_page* page) noexcept {
        return guarded(plugin, "remote-controls.get", On::main, false, [&](Clap& self) {
            if constexpr (HAS_REMOTE_CONTROLS) {
                const auto pages = P::remote_pages();
                if (!self.inited() || !page || index >= std::size(pages)) return false;
                const auto& from = pages[index];
                const auto& params = P::ui().params;
                *page = {};
                copy_name(page->section_name, from.section);
                copy_name(page->page_name, from.name);
                page->page_id = from.id;
                // A page may list fewer parameters than CLAP has slots, and a negative or too
                // large entry marks an empty one. The sign is tested before the cast, which would
                // turn -1 into a huge index. A page listing {4, -1} gives parameter 4's id in slot
                // 0 and CLAP_INVALID_ID in slots 1 to 7.
                for (std::uint32_t k = 0; k < CLAP_REMOTE_CONTROLS_COUNT; ++k) {
                    const auto i = k < std::size(from.params) ? from.params[k] : -1;
                    page->param_ids[k] = i >= 0 && static_cast<std::size_t>(i) < params.size()
                                             ? params[static_cast<std::size_t>(i)].raw_id()
                                             : CLAP_INVALID_ID;
                }
                page->is_for_preset = false;
                return true;
            } else {
                return false;
            }
        });
    }
    static void copy_name(char (&to)[CLAP_NAME_SIZE], std::string_view from) noexcept {
        // One byte is kept for the terminator. With a CLAP_NAME_SIZE of 256, a name of 300 bytes
        // is cut to its first 255, and a shorter one is copied whole.
        const std::size_t n = std::min<std::size_t>(from.size(), CLAP_NAME_SIZE - 1);
        std::memcpy(to, from.data(), n);
        to[n] = '\0';
    }

    // ---- clap.preset-load ---- [main-thread]
    static bool preset_load_from_location(const clap_plugin* plugin, uint32_t kind, const char* location,
                                          const char* load_key) noexcept {
        return guarded(plugin, "preset-load.from_location", On::main, false, [&](Clap& self) {
            // inited() has to come first, because load_preset dereferences main_ at once.
            return self.inited() && self.load_preset(kind, location, load_key);
        });
    }

    // Loads as the editor's browser does (the name field follows, one undo step), then tells the host.
    bool load_preset(uint32_t kind, const char* location, const char* load_key) {
        auto& main = *main_;
        const auto folder = discovery::preset_folder<P>();
        // The common way out for failures: logs the message, passes it to the host if it listens
        // for load errors, and returns false. The 0 stands where CLAP expects a system error code,
        // as none is available here.
        auto fail = [&](const std::string& message) {
            log("preset-load.from_location", message);
            if (main.host_preset_load && main.host_preset_load->on_error)
                main.host_preset_load->on_error(main.host, kind, location, load_key, 0, message.c_str());
            return false;
        };
        // Starts out as an error, so an unknown kind, a file kind without a location or a plugin
        // kind without a key passes both branches and ends in the same failure report.
        Result<warpline_model::Preset> preset = Error{"no such preset location"};
        warpline::Place place;
        if (kind == CLAP_PRESET_DISCOVERY_LOCATION_FILE && location) {
            preset = presets::read_file(location, {P::ui().product, P::ui().version});
            // A location that place_of_file cannot match to the preset folder still loads, but
            // with no place attached.
            place = presets::place_of_file(location, folder).value_or(warpline::Place::none());
        } else if (kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN && load_key) {
            const auto& bank = P::ui().factory_presets;
            // A key found in the bank also gives the category, which becomes the preset's place.
            // For other keys read_factory decides the outcome, and place keeps its default value.
            if (const auto* found = presets::factory_by_key(bank, load_key)) {
                preset = presets::parse_factory(*found);
                place = warpline::Place::factory(std::string(found->category));
            } else {
                preset = presets::read_factory(bank, load_key);
            }
        }
        if (!preset) return fail(preset.error());
        main.pump_editor();
        {
            // The preset has been read and parsed by now, so a bad one never gets as far as
            // borrowing the editor. The borrow ends with the braces, before loaded and tell_host
            // call out to the host.
            auto editor = main.editor->try_borrow_mut();
            if (!editor) return fail("editor state is busy");
            warpline::load_preset(**editor, preset.value());
            (*editor)->presets().place = std::move(place);
        }
        main.request_flush_if_wanted();
        if (main.host_preset_load && main.host_preset_load->loaded)
            main.host_preset_load->loaded(main.host, kind, location, load_key);
        main.tell_host();
        return true;
    }

    // An open window changes size only when the host agrees to resize it; a closed one opens at the new zoom.
    void take_loaded_zoom(float zoom) {
        auto& main = *main_;
        // If the host cannot resize or refuses, the function returns before main.zoom changes, so
        // the stored zoom keeps matching the open window. For a faceplate 1000 wide, a zoom of 1.5
        // asks for a width of 1500. With no window open there is nobody to ask, and the zoom is
        // simply stored.
        if (window_) {
            const auto face = P::ui().faceplate;
            if (!main.host_gui || !main.host_gui->request_resize ||
                !main.host_gui->request_resize(main.host, gui::pixels(face.width * zoom),
                                               gui::pixels(face.height * zoom)))
                return;
            window_->set_zoom(zoom);
        }
        main.zoom = zoom;
    }

    // ---- clap.gui ---- [main-thread]
    static bool gui_is_api_supported(const clap_plugin* plugin, const char* api, bool floating) noexcept {
        return from(plugin) && gui::api_supported(api, floating);
    }
    static bool gui_get_preferred_api(const clap_plugin* plugin, const char** api, bool* floating) noexcept {
        if (!from(plugin) || !api || !floating) return false;
        *api = CLAP_WINDOW_API_X11;
        *floating = false;
        return true;
    }
    static bool gui_create(const clap_plugin* plugin, const char* api, bool floating) noexcept {
        // Opens nothing yet. CLAP hands over the parent window in set_parent, so the window is
        // made there, and this call only says whether the requested kind is supported.
        return guarded(plugin, "gui.create", On::main, false,
                       [&](Clap& self) { return self.inited() && gui::api_supported(api, floating); });
    }
    // Needs an initialised instance, which gui_destroy checks. The timer id is forgotten after it
    // is unregistered, so that the next set_parent registers a new one. The last two calls are the
    // ones timer_on_timer makes on each tick; with the timer gone, they run once more here for
    // edits made just before closing.
    static void gui_close(Clap& self) noexcept {
        auto& main = *self.main_;
        if (main.timer && main.host_timer && main.host_timer->unregister_timer)
            main.host_timer->unregister_timer(main.host, *main.timer);
        main.timer.reset();
        self.window_.reset();
        main.request_flush_if_wanted();
        main.tell_host();
    }
    static void gui_destroy(const clap_plugin* plugin) noexcept {
        guarded(plugin, "gui.destroy", On::main, false, [](Clap& self) {
            if (!self.inited()) return false;
            gui_close(self);
            return true;
        });
    }
    // The scale is accepted but not used: the size comes from the faceplate and the zoom alone.
    static bool gui_set_scale(const clap_plugin* plugin, double) noexcept { return from(plugin) != nullptr; }
    static bool gui_get_size(const clap_plugin* plugin, uint32_t* width, uint32_t* height) noexcept {
        return guarded(plugin, "gui.get_size", On::main, false, [&](Clap& self) {
            if (!self.inited() || !width || !height) return false;
            // Computed from the faceplate and the stored zoom, not from the window, so the host
            // can ask before set_parent has opened one.
            const auto face = P::ui().faceplate;
            *width = gui::pixels(face.width * self.main_->zoom);
            *height = gui::pixels(face.height * self.main_->zoom);
            return true;
        });
    }
    static bool gui_can_resize(const clap_plugin* plugin) noexcept { return from(plugin) != nullptr; }
    static bool gui_get_resize_hints(const clap_plugin* plugin, clap_gui_resize_hints* hints) noexcept {
        if (!from(plugin) || !hints) return false;
        const auto face = P::ui().faceplate;
        hints->can_resize_horizontally = true;
        hints->can_resize_vertically = true;
        hints->preserve_aspect_ratio = true;
        // The unscaled faceplate is enough here, because only the proportion of the two numbers
        // counts.
        hints->aspect_ratio_width = gui::pixels(face.width);
        hints->aspect_ratio_height = gui::pixels(face.height);
        return true;
    }
    static bool gui_adjust_size(const clap_plugin* plugin, uint32_t* width, uint32_t* height) noexcept {
        return guarded(plugin, "gui.adjust_size", On::main, false, [&](Clap&) {
            if (!width || !height) return false;
            const auto face = P::ui().faceplate;
            // snap gives both a size in the faceplate's proportions and the matching zoom. This
            // call only answers a question, so it uses the size and stores nothing; gui_set_size
            // uses the zoom.
            const auto snapped = gui::snap(*width, *height, face.width, face.height, 1.0);
            *width = snapped.width;
            *height = snapped.height;
            return true;
        });
    }
    static bool gui_set_size(const clap_plugin* plugin, uint32_t width, uint32_t height) noexcept {
        return guarded(plugin, "gui.set_size", On::main, false, [&](Clap& self) {
            if (!self.inited()) return false;
            const auto face = P::ui().faceplate;
            // The window has one zoom for both directions, so a size with other proportions is not
            // kept as given. The zoom is stored even with no window open, and open_window uses it
            // later.
            self.main_->zoom =
                static_cast<float>(gui::snap(width, height, face.width, face.height, 1.0).zoom);
            if (self.window_) self.window_->set_zoom(self.main_->zoom);
            self.main_->tell_host();
            return true;
        });
    }
    static bool gui_set_parent(const clap_plugin* plugin, const clap_window* window) noexcept {
        return guarded(plugin, "gui.set_parent", On::main, false, [&](Clap& self) {
            if (!self.inited()) return false;
            // The parent, the client and the new window are each checked before window_ is
            // assigned, so a refusal leaves a window that is already open in place.
            const auto parent = gui::x11_parent(window);
            if (!parent) return self.refuse("gui.set_parent", gui::NO_USABLE_HANDLE);
            auto& main = *self.main_;
            const auto face = P::ui().faceplate;
            // Instruments that supply their faceplate artwork get the editor view; others a bare face.
            std::shared_ptr<warpline_host_native::WindowClient> client;
            if constexpr (requires { P::faceplate_raster(); })
                client = gui::editor_client(main.editor, P::faceplate_raster());
            else
                client = gui::plain_face(face);
            if (!client) {
                log_line(P::ui().clap_id, "could not open the editor: the editor state is busy");
                return self.refuse("gui.set_parent", gui::COULD_NOT_OPEN);
            }
            auto opened = gui::open_window(P::ui().clap_id, P::INFO.name, face, main.zoom, *parent, client);
            if (!opened) return self.refuse("gui.set_parent", opened.error());
            // The new window replaces an open one.
            self.window_ = std::move(opened).value();
            // A second set_parent replaces the window but keeps the running timer, so there are
            // never two. The id is stored only when the host accepts the registration; an empty
            // main.timer tells gui_close and destroy that there is nothing to unregister.
            if (!main.timer && main.host_timer && main.host_timer->register_timer) {
                clap_id id = CLAP_INVALID_ID;
                if (main.host_timer->register_timer(main.host, gui::TIMER_PERIOD_MS, &id)) main.timer = id;
            }
            return true;
        });
    }
    static bool gui_set_transient(const clap_plugin* plugin, const clap_window* window) noexcept {
        // Only the arguments are checked. A transient parent concerns floating windows, while this
        // one is embedded through set_parent.
        return from(plugin) && window != nullptr;
    }
    static void gui_suggest_title(const clap_plugin*, const char*) noexcept {}
    static bool gui_show(const clap_plugin* plugin) noexcept {
        return guarded(plugin, "gui.show", On::main, false, [](Clap& self) {
            // Without a window there is nothing to show, and the host still gets true; gui_hide
            // answers the same way.
            if (self.window_) self.window_->show();
            return true;
        });
    }
    static bool gui_hide(const clap_plugin* plugin) noexcept {
        return guarded(plugin, "gui.hide", On::main, false, [](Clap& self) {
            if (self.window_) self.window_->hide();
            return true;
        });
    }

    // ---- clap.timer-support ---- [main-thread]
    static void timer_on_timer(const clap_plugin* plugin, clap_id) noexcept {
        guarded(plugin, "timer.on_timer", On::main, false, [](Clap& self) {
            if (!self.inited()) return false;
            // The editor is pumped before the window ticks, so the tick works on a model that is
            // up to date. The flush request and the report to the host follow, to pass on what the
            // tick may have changed. The timer id is ignored because the instance registers only
            // one timer.
            self.main_->pump_editor();
            if (self.window_) self.window_->tick();
            self.main_->request_flush_if_wanted();
            self.main_->tell_host();
            return true;
        });
    }

    // These tables are filled by position, so the order must match the structs in the CLAP
    // headers. gui_show and gui_hide share a signature, and swapping them would still compile.
    // They are static because the host keeps using the pointers it got from get_extension.
    static constexpr clap_plugin_params PARAMS{&params_count,         &params_get_info,
                                               &params_get_value,     &params_value_to_text,
                                               &params_text_to_value, &params_flush};
    static constexpr clap_plugin_audio_ports AUDIO_PORTS{&audio_ports_count, &audio_ports_get};
    static constexpr clap_plugin_note_ports NOTE_PORTS{&note_ports_count, &note_ports_get};
    static constexpr clap_plugin_latency LATENCY{&latency_get};
    static constexpr clap_plugin_state STATE{&state_save, &state_load};
    static constexpr clap_plugin_gui GUI{&gui_is_api_supported,
                                         &gui_get_preferred_api,
                                         &gui_create,
                                         &gui_destroy,
                                         &gui_set_scale,
                                         &gui_get_size,
                                         &gui_can_resize,
                                         &gui_get_resize_hints,
                                         &gui_adjust_size,
                                         &gui_set_size,
                                         &gui_set_parent,
                                         &gui_set_transient,
                                         &gui_suggest_title,
                                         &gui_show,
                                         &gui_hide};
    static constexpr clap_plugin_timer_support TIMER{&timer_on_timer};
    static constexpr clap_plugin_tail TAIL{&tail_get};
    static constexpr clap_plugin_state_context STATE_CONTEXT{&state_context_save, &state_context_load};
    static constexpr clap_plugin_voice_info VOICE_INFO{&voice_info_get};
    static constexpr clap_plugin_remote_controls REMOTE_CONTROLS{&remote_controls_count,
                                                                 &remote_controls_get};
    static constexpr clap_plugin_preset_load PRESET_LOAD{&preset_load_from_location};

    std::uint32_t magic_{MAGIC};
    clap_plugin plugin_{};
    const clap_host* host_;
    // Fetched at the start of init. It stays null when the host has no such extension, and on()
    // then falls back to its own rule.
    const clap_host_thread_check* thread_check_{nullptr};
    std::thread::id main_thread_id_;
    bool process_error_logged_{false};
    // Atomic because a misplaced call can come from any thread, even from two at once; the
    // exchange in guarded lets only one of them leave a note.
    std::atomic<bool> wrong_thread_noted_{false};
    // Raised on the audio thread by process and lowered on the main thread by on_main_thread, so
    // it is up while a requested callback is still due.
    std::atomic<bool> callback_requested_{false};
    DeferredLine deferred_;
    // Declared in the order they are built. Members are destroyed in reverse, so an instance
    // deleted without destroy also loses the window first, then the processor, the main-thread
    // half and the shared block.
    std::unique_ptr<Shared<P>> shared_;
    std::unique_ptr<MainThread<P>> main_;
    std::unique_ptr<Processor<P>> processor_;
    // From set_parent until gui destroy or the end of the instance.
    std::unique_ptr<warpline_host_native::EmbeddedWindow> window_;
};

} // namespace warpline_clap
