#pragma once

// The two halves of an instance that exist from `init` on: the part every thread sees and the part that
// lives on the main thread.

#include "warpline/editor.h"
#include "warpline/presets.h"
#include "warpline_bridge/native.h"
#include "warpline_clap/cell.h"
#include "warpline_clap/link.h"
#include "warpline_clap/params.h"
#include "warpline_clap/plugin.h"

#include <atomic>
#include <clap/ext/gui.h>
#include <clap/ext/params.h>
#include <clap/ext/timer-support.h>
#include <clap/host.h>
#include <memory>
#include <optional>
#include <vector>

namespace warpline_clap {

inline constexpr std::size_t EDITOR_RING_CAPACITY = 1024;

template <WarplinePlugin P>
class Shared {
public:
    explicit Shared(ParamIds ids) noexcept : ids_(std::move(ids)) {}

    const ParamIds& ids() const noexcept { return ids_; }

    // Written on the audio thread between start and stop of processing, read on the main thread.
    std::atomic<bool> processing{false};

private:
    ParamIds ids_;
};

template <WarplinePlugin P>
class MainThread {
public:
    using Editor = Cell<warpline::EditorState>;

    MainThread(const clap_host* host, Shared<P>& shared, std::shared_ptr<Editor> editor,
               std::shared_ptr<warpline::PresetStore> presets, Link link) noexcept
        : host(host), shared(shared), editor(std::move(editor)), presets(std::move(presets)),
          link(std::move(link)) {
        if (host && host->get_extension) {
            host_params = static_cast<const clap_host_params*>(host->get_extension(host, CLAP_EXT_PARAMS));
            host_gui = static_cast<const clap_host_gui*>(host->get_extension(host, CLAP_EXT_GUI));
            host_timer = static_cast<const clap_host_timer_support*>(
                host->get_extension(host, CLAP_EXT_TIMER_SUPPORT));
        }
    }

    // Asks the host for a parameter flush when the editor changed something and no process call is due to
    // carry it.
    void request_flush_if_wanted() noexcept {
        auto borrow = editor->try_borrow_mut();
        if (!borrow) return;
        if (!(*borrow)->engine_touched()) return;
        (*borrow)->clear_engine_touched();
        if (shared.processing.load(std::memory_order_acquire)) return;
        if (host_params && host_params->request_flush) host_params->request_flush(host);
    }

    // Brings the editor up to date with the host and the host with the editor, unless someone is using it
    // right now.
    void pump_editor() {
        if (auto borrow = editor->try_borrow_mut()) (*borrow)->pump();
    }

    const clap_host* host;
    Shared<P>& shared;
    const clap_host_params* host_params{nullptr};
    const clap_host_gui* host_gui{nullptr};
    const clap_host_timer_support* host_timer{nullptr};
    std::shared_ptr<Editor> editor;
    // The user's presets (in memory when there is no preset folder), with the factory bank in PluginUi.
    std::shared_ptr<warpline::PresetStore> presets;
    // Here while inactive; inside the processor while active.
    std::optional<Link> link;
    std::optional<clap_id> timer;
    float zoom{1.0f};
};

} // namespace warpline_clap
