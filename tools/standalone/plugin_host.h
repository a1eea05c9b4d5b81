#pragma once
// The host side of the plug-in's C ABI: loads the library, creates the instance and answers the host
// extensions it asks for. Requests the plug-in may make from any thread only raise flags here; the main
// loop carries them out on the main thread.

#include "tests/host/clap_test_host.h"
#include "tools/standalone/result.h"

#include <atomic>
#include <chrono>
#include <clap/host.h>
#include <clap/plugin.h>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace polygorwick {

inline constexpr const char* PLUGIN_ID = "labs.tandry.warpline.gorwick";

// What the program's window does when the plug-in asks through clap.gui. [main-thread]
class WindowRequests {
public:
    virtual ~WindowRequests() = default;
    virtual bool resize(std::uint32_t width, std::uint32_t height) = 0;
    virtual bool show(bool visible) = 0;
    virtual void closed() = 0;
    virtual void hints_changed() = 0;
};

class PluginHost {
public:
    using Clock = std::chrono::steady_clock;

    // Loads the library at `path` and creates and initialises the plug-in. The calling thread becomes the
    // main thread.
    static Result<std::unique_ptr<PluginHost>> load(const std::string& path);
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    const clap_plugin* plugin() const noexcept { return plugin_; }
    const clap_host* clap() const noexcept { return &host_; }
    template <class T>
    const T* extension(const char* id) const noexcept {
        return static_cast<const T*>(plugin_->get_extension(plugin_, id));
    }

    // [main-thread]
    Result<std::vector<std::uint8_t>> save_state();
    Status load_state(std::span<const std::uint8_t> bytes);

    // [main-thread] Runs the plug-in's timers that are due; the time the next one is due, if any.
    std::optional<Clock::time_point> run_timers(Clock::time_point now);
    // [main-thread] on_main_thread when the plug-in asked for it, and the parameter flush it asked for
    // while inactive (an active plug-in flushes in its next process call).
    void run_requests(bool plugin_active);
    // [main-thread] Each is true once after the plug-in asked for it.
    bool take_restart_request() noexcept { return restart_.exchange(false, std::memory_order_acq_rel); }
    // The state changed: the plug-in said so, or sent a parameter value.
    bool take_dirty() noexcept { return dirty_.exchange(false, std::memory_order_acq_rel); }
    void mark_dirty() noexcept { dirty_.store(true, std::memory_order_release); }

    // [main-thread] The window that answers clap.gui's requests; null while there is none.
    void set_window(WindowRequests* window) noexcept { window_ = window; }

    bool is_main_thread() const noexcept { return std::this_thread::get_id() == main_thread_; }

    // Marks the calling thread as the audio thread while it lives, for clap.thread-check.
    class AudioThread {
    public:
        AudioThread() noexcept;
        ~AudioThread();
        AudioThread(const AudioThread&) = delete;
        AudioThread& operator=(const AudioThread&) = delete;
    };
    static bool is_audio_thread() noexcept;

private:
    struct Timer {
        clap_id id;
        std::chrono::milliseconds period;
        Clock::time_point due;
    };

    PluginHost();
    static PluginHost& self(const clap_host* host) noexcept {
        return *static_cast<PluginHost*>(host->host_data);
    }
    static const void* get_extension(const clap_host* host, const char* id) noexcept;
    void run_window_requests();

    // Closing the library leaves it mapped: the plug-in asks to stay (its system libraries keep state that
    // must outlive it).
    std::unique_ptr<clap_test_host::Library> library_;
    bool entry_ready_{false};
    const clap_plugin* plugin_{nullptr};
    clap_host host_{};
    std::thread::id main_thread_;
    WindowRequests* window_{nullptr};

    std::vector<Timer> timers_;
    clap_id next_timer_{0};

    std::atomic<bool> callback_{false};
    std::atomic<bool> restart_{false};
    std::atomic<bool> flush_{false};
    std::atomic<bool> dirty_{false};
    // Window requests made off the main thread, carried out by the main loop.
    std::atomic<std::uint64_t> pending_size_{0}; // width << 32 | height, 0 for none
    std::atomic<int> pending_show_{0};           // 1 show, -1 hide, 0 nothing
    std::atomic<bool> pending_closed_{false};
    std::atomic<bool> pending_hints_{false};
};

} // namespace polygorwick
