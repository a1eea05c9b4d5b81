/*
 * Loads one CLAP plug-in and acts as its host on the main thread. load opens the library and
 * creates and initialises the plug-in; from then on the plug-in calls back through the tables that
 * get_extension hands out. Calls that may come from another thread only set atomic flags, which
 * run_requests picks up later, while run_timers fires the plug-in's timers. The main loop
 * therefore has to call both regularly. State is saved and loaded as plain bytes through CLAP's
 * state extension.
 */
#include "tools/standalone/plugin_host.h"

#include <algorithm>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/note-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>
#include <cstring>

namespace polygorwick {

namespace {

// Each thread has its own copy, so marking one as the audio thread leaves the answer for the
// others unchanged.
thread_local bool audio_thread = false;

constexpr std::uint32_t HOST_DIALECTS =
    CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI | CLAP_NOTE_DIALECT_MIDI_MPE;

} // namespace

// Marks the calling thread for the lifetime of the object. Marks do not nest: the destructor
// clears the flag outright, so an inner object would end the outer one's mark.
PluginHost::AudioThread::AudioThread() noexcept {
    audio_thread = true;
}
PluginHost::AudioThread::~AudioThread() {
    audio_thread = false;
}
bool PluginHost::is_audio_thread() noexcept {
    return audio_thread;
}

// The constructing thread becomes the main thread for all later checks, so load has to be called
// there.
PluginHost::PluginHost() : main_thread_(std::this_thread::get_id()) {
    host_.clap_version = CLAP_VERSION;
    // The callbacks find their way back through this pointer, so the object must keep its address;
    // load keeps it on the heap for that reason.
    host_.host_data = this;
    host_.name = "PolyGorwick standalone";
    host_.vendor = "Tandry Labs";
    host_.url = "";
    host_.version = "0.1.7";
    host_.get_extension = &get_extension;
    // These requests may come from any thread, so they only leave a flag behind.
    host_.request_restart = [](const clap_host* h) {
        self(h).restart_.store(true, std::memory_order_release);
    };
    // The program processes every block anyway.
    host_.request_process = [](const clap_host*) {};
    host_.request_callback = [](const clap_host* h) {
        self(h).callback_.store(true, std::memory_order_release);
    };
}

// Each step leaves h in a state its destructor can undo, so an early return cleans up just what
// was done: deinit runs only after a successful init, destroy only on a plug-in that exists.
Result<std::unique_ptr<PluginHost>> PluginHost::load(const std::string& path) {
    std::unique_ptr<PluginHost> h(new PluginHost());
    std::string error;
    auto library = clap_test_host::Library::open(path, &error);
    if (!library) return Error{"cannot load the plug-in \"" + path + "\": " + error};
    h->library_ = std::move(library);
    if (!h->library_->init()) return Error{"the plug-in \"" + path + "\" failed to initialise"};
    h->entry_ready_ = true;
    const clap_plugin_factory* factory = h->library_->factory();
    if (!factory) return Error{"\"" + path + "\" offers no plug-in factory"};
    h->plugin_ = factory->create_plugin(factory, &h->host_, PLUGIN_ID);
    if (!h->plugin_) return Error{"\"" + path + "\" holds no PolyGorwick (" + std::string(PLUGIN_ID) + ")"};
    if (!h->plugin_->init(h->plugin_)) {
        h->plugin_->destroy(h->plugin_);
        // Cleared so that the destructor does not destroy it a second time.
        h->plugin_ = nullptr;
        return Error{"the plug-in did not start (details above)"};
    }
    return h;
}

PluginHost::~PluginHost() {
    // The plug-in's code lives in the library, so it is destroyed before the library is shut down.
    if (plugin_) plugin_->destroy(plugin_);
    if (entry_ready_) library_->deinit();
}

Result<std::vector<std::uint8_t>> PluginHost::save_state() {
    const auto* state = extension<clap_plugin_state>(CLAP_EXT_STATE);
    if (!state) return Error{"the plug-in has no saved state"};
    clap_test_host::OutStream stream;
    if (!state->save(plugin_, stream.clap()))
        return Error{"the plug-in could not save its state (details above)"};
    // The bytes are a member of a local, which return would copy without the explicit move.
    return std::move(stream.bytes);
}

Status PluginHost::load_state(std::span<const std::uint8_t> bytes) {
    const auto* state = extension<clap_plugin_state>(CLAP_EXT_STATE);
    if (!state) return Error{"the plug-in has no saved state"};
    clap_test_host::InStream stream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    if (!state->load(plugin_, stream.clap())) return Error{"the plug-in refused the state (details above)"};
    return Ok{};
}

std::optional<PluginHost::Clock::time_point> PluginHost::run_timers(Clock::time_point now) {
    // A timer may register or unregister timers, so the due ones are picked first and checked again.
    std::vector<clap_id> due;
    for (auto& t : timers_)
        if (t.due <= now) {
            // Only ids are kept, since on_timer may add to or erase from timers_ and invalidate
            // iterators. For a 10 ms timer due at 100, a call at 105 sets the next tick to 110; a
            // call at 135 sets it to 135, not 110.
            due.push_back(t.id);
            // A late tick does not make up for the ones it missed.
            t.due = std::max(t.due + t.period, now);
        }
    const auto* timer = due.empty() ? nullptr : extension<clap_plugin_timer_support>(CLAP_EXT_TIMER_SUPPORT);
    for (const clap_id id : due) {
        // An earlier callback in this loop may have unregistered this timer.
        const bool still =
            std::any_of(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.id == id; });
        if (still && timer && timer->on_timer) timer->on_timer(plugin_, id);
    }
    // Worked out after the callbacks, so timers they added or removed are taken into account;
    // nullopt means there is none to wait for.
    std::optional<Clock::time_point> next;
    for (const auto& t : timers_)
        if (!next || t.due < *next) next = t.due;
    return next;
}

void PluginHost::run_requests(bool plugin_active) {
    run_window_requests();
    // exchange clears the flag before the call, so a request made during on_main_thread is kept
    // for the next round.
    if (callback_.exchange(false, std::memory_order_acq_rel)) plugin_->on_main_thread(plugin_);
    // While the plug-in is active the flag is not even read and stays set until a call finds it
    // inactive. CLAP forbids flush alongside process, which carries parameter changes itself.
    if (!plugin_active && flush_.exchange(false, std::memory_order_acq_rel)) {
        if (const auto* params = extension<clap_plugin_params>(CLAP_EXT_PARAMS); params && params->flush) {
            const clap_test_host::EventList none(0);
            clap_test_host::OutputEvents ignored;
            params->flush(plugin_, none.clap(), ignored.clap());
            // Whatever the plug-in sends back during the flush counts as a change of its state.
            if (ignored.size() > 0) mark_dirty();
        }
    }
}

void PluginHost::run_window_requests() {
    // Without a window the pending requests stay as they are and are carried out once there is
    // one.
    if (!window_) return;
    // Width sits in the upper 32 bits and height in the lower, so both change in one atomic step.
    // 0 stands for no request, which works because zero sizes are refused when asked for.
    if (const std::uint64_t size = pending_size_.exchange(0, std::memory_order_acq_rel))
        window_->resize(static_cast<std::uint32_t>(size >> 32), static_cast<std::uint32_t>(size));
    // 1 asks to show, -1 to hide and 0 means nothing pending; a later request replaces an earlier
    // one.
    if (const int show = pending_show_.exchange(0, std::memory_order_acq_rel)) window_->show(show > 0);
    if (pending_hints_.exchange(false, std::memory_order_acq_rel)) window_->hints_changed();
    if (pending_closed_.exchange(false, std::memory_order_acq_rel)) window_->closed();
}

// ---- host extensions ----

const void* PluginHost::get_extension(const clap_host* host, const char* id) noexcept {
    // The tables below are static, so the pointers stay valid after the call. Their lambdas
    // capture nothing, as C function pointers demand, and reach the object through self(h).
    if (!host || !id) return nullptr;

    // [thread-safe]
    static constexpr clap_host_thread_check THREAD_CHECK{
        [](const clap_host* h) { return self(h).is_main_thread(); },
        [](const clap_host*) { return is_audio_thread(); },
    };

    // [main-thread]
    static constexpr clap_host_timer_support TIMER_SUPPORT{
        [](const clap_host* h, std::uint32_t period_ms, clap_id* timer_id) {
            PluginHost& s = self(h);
            if (!timer_id || !s.is_main_thread()) return false;
            // A period of 0 becomes 1 ms, so a timer's due time always moves forward. Ids come
            // from a counter and are not handed out again after unregistering, which the check in
            // run_timers relies on.
            const auto period = std::chrono::milliseconds(std::max<std::uint32_t>(period_ms, 1));
            *timer_id = s.next_timer_++;
            s.timers_.push_back({*timer_id, period, Clock::now() + period});
            return true;
        },
        [](const clap_host* h, clap_id timer_id) {
            PluginHost& s = self(h);
            if (!s.is_main_thread()) return false;
            const auto found = std::find_if(s.timers_.begin(), s.timers_.end(),
                                            [&](const Timer& t) { return t.id == timer_id; });
            if (found == s.timers_.end()) return false;
            s.timers_.erase(found);
            return true;
        },
    };

    // [thread-safe]: off the main thread a request is only noted, and the main loop carries it out.
    static constexpr clap_host_gui GUI{
        [](const clap_host* h) {
            PluginHost& s = self(h);
            // On the main thread with no window yet, the request is noted too and waits for one.
            if (s.is_main_thread() && s.window_)
                s.window_->hints_changed();
            else
                s.pending_hints_.store(true, std::memory_order_release);
        },
        [](const clap_host* h, std::uint32_t width, std::uint32_t height) {
            PluginHost& s = self(h);
            if (width == 0 || height == 0) return false;
            // On the main thread the plug-in gets the window's real answer, and false without a
            // window. From another thread, true only means that the request was noted.
            if (s.is_main_thread()) return s.window_ && s.window_->resize(width, height);
            s.pending_size_.store(std::uint64_t(width) << 32 | height, std::memory_order_release);
            return true;
        },
        [](const clap_host* h) {
            PluginHost& s = self(h);
            if (s.is_main_thread()) return s.window_ && s.window_->show(true);
            s.pending_show_.store(1, std::memory_order_release);
            return true;
        },
        [](const clap_host* h) {
            PluginHost& s = self(h);
            if (s.is_main_thread()) return s.window_ && s.window_->show(false);
            s.pending_show_.store(-1, std::memory_order_release);
            return true;
        },
        [](const clap_host* h, bool) {
            PluginHost& s = self(h);
            // With no window, or from another thread, the news waits in the flag for
            // run_window_requests.
            if (s.is_main_thread() && s.window_)
                s.window_->closed();
            else
                s.pending_closed_.store(true, std::memory_order_release);
        },
    };

    // rescan and clear [main-thread]: the program keeps no parameter list of its own. request_flush
    // [thread-safe].
    static constexpr clap_host_params PARAMS{
        [](const clap_host*, clap_param_rescan_flags) {},
        [](const clap_host*, clap_id, clap_param_clear_flags) {},
        [](const clap_host* h) { self(h).flush_.store(true, std::memory_order_release); },
    };

    // [main-thread]
    static constexpr clap_host_state STATE{[](const clap_host* h) { self(h).mark_dirty(); }};

    // [main-thread]: the output goes straight to the device, so there is nothing to compensate.
    static constexpr clap_host_latency LATENCY{[](const clap_host*) {}};

    // [main-thread]: notes reach the plug-in as the MIDI they came as, MPE included.
    static constexpr clap_host_note_ports NOTE_PORTS{
        [](const clap_host*) { return HOST_DIALECTS; },
        [](const clap_host*, std::uint32_t) {},
    };

    // Compared by content, since the plug-in passes strings from its own binary at other
    // addresses. An unknown id gives null, CLAP's way of saying that the host lacks the extension.
    if (!std::strcmp(id, CLAP_EXT_THREAD_CHECK)) return &THREAD_CHECK;
    if (!std::strcmp(id, CLAP_EXT_TIMER_SUPPORT)) return &TIMER_SUPPORT;
    if (!std::strcmp(id, CLAP_EXT_GUI)) return &GUI;
    if (!std::strcmp(id, CLAP_EXT_PARAMS)) return &PARAMS;
    if (!std::strcmp(id, CLAP_EXT_STATE)) return &STATE;
    if (!std::strcmp(id, CLAP_EXT_LATENCY)) return &LATENCY;
    if (!std::strcmp(id, CLAP_EXT_NOTE_PORTS)) return &NOTE_PORTS;
    return nullptr;
}

} // namespace polygorwick
