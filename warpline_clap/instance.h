#pragma once

// The two halves of an instance that exist from `init` on: the part every thread sees and the part that
// lives on the main thread.

#include "warpline/editor.h"
#include "warpline/presets.h"
#include "warpline_bridge/native.h"
#include "warpline_clap/cell.h"
#include "warpline_clap/clap_1_2.h"
#include "warpline_clap/discovery.h"
#include "warpline_clap/link.h"
#include "warpline_clap/params.h"
#include "warpline_clap/plugin.h"
#include "warpline_clap/presets.h"

#include <atomic>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/timer-support.h>
#include <clap/host.h>
#include <memory>
#include <optional>
#include <span>
#include <utility>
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
            host_state = static_cast<const clap_host_state*>(host->get_extension(host, CLAP_EXT_STATE));
            host_tail = static_cast<const clap_host_tail*>(host->get_extension(host, CLAP_EXT_TAIL));
            host_latency = static_cast<const clap_host_latency*>(host->get_extension(host, CLAP_EXT_LATENCY));
            host_voice_info =
                static_cast<const clap_host_voice_info*>(host->get_extension(host, CLAP_EXT_VOICE_INFO));
            host_remote_controls = static_cast<const clap_host_remote_controls*>(
                extension_of(host, CLAP_EXT_REMOTE_CONTROLS, CLAP_EXT_REMOTE_CONTROLS_COMPAT));
            host_preset_load = static_cast<const clap_host_preset_load*>(
                extension_of(host, CLAP_EXT_PRESET_LOAD, CLAP_EXT_PRESET_LOAD_COMPAT));
        }
        state_told();
        voices_told = voices();
    }

    // The editor's text pairs as the saved state holds them.
    warpline::EditorState::UiPairs ui_pairs() const {
        const warpline::EditorState* e = editor->try_get();
        return e ? e->ui_state() : warpline::EditorState::UiPairs{};
    }

    // The host has just saved or loaded the state: what it holds beyond the parameters is known to it.
    void state_told() {
        if (editor->borrowed()) return;
        ui_told = ui_pairs();
        zoom_told = zoom;
    }

    // Tells the host, through the extensions it offers, what changed on the main thread since the last
    // call: the editor's requests to show a remote-control page, its own preset loads, state beyond the
    // parameters (pages, preset name, zoom, ...) and the number of voices the sound can use.
    void tell_host() {
        if (editor->borrowed()) return;
        pass_on_notices();
        if (auto now = ui_pairs(); now != ui_told || zoom != zoom_told) {
            ui_told = std::move(now);
            zoom_told = zoom;
            if (host_state && host_state->mark_dirty) host_state->mark_dirty(host);
        }
        if (const auto now = voices(); now != voices_told) {
            voices_told = now;
            if (host_voice_info && host_voice_info->changed) host_voice_info->changed(host);
        }
    }

    // [being activated] A new rate may bring a new latency, which the host reads again only when told; it is
    // allowed to change only now.
    void tell_latency() {
        if (latency == latency_told) return;
        latency_told = latency;
        if (host_latency && host_latency->changed) host_latency->changed(host);
    }

    // (voice count, capacity) of the current sound; none when the instrument does not say.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> voices() const {
        if constexpr (requires(std::span<const float> v) { P::voice_info(v); }) {
            const warpline::EditorState* e = editor->try_get();
            if (!e) return voices_told;
            const auto info = P::voice_info(e->model().values());
            return std::pair<std::uint32_t, std::uint32_t>{info.count, info.capacity};
        } else {
            return std::nullopt;
        }
    }

    // Asks the host to carry the editor's changes to the engine: a parameter flush while it is not
    // processing, else a process call, which an instance that has asked to sleep would not get before its
    // next note.
    void request_flush_if_wanted() noexcept {
        auto borrow = editor->try_borrow_mut();
        if (!borrow) return;
        if (!(*borrow)->engine_touched()) return;
        (*borrow)->clear_engine_touched();
        if (shared.processing.load(std::memory_order_acquire)) {
            if (host && host->request_process) host->request_process(host);
            return;
        }
        if (host_params && host_params->request_flush) host_params->request_flush(host);
    }

    // Brings the editor up to date with the host and the host with the editor, unless someone is using it
    // right now.
    void pump_editor() {
        if (auto borrow = editor->try_borrow_mut()) (*borrow)->pump();
    }

    const clap_host* host;
    Shared<P>& shared;
    const clap_host_state* host_state{nullptr};
    const clap_host_tail* host_tail{nullptr};
    const clap_host_latency* host_latency{nullptr};
    const clap_host_voice_info* host_voice_info{nullptr};
    const clap_host_remote_controls* host_remote_controls{nullptr};
    const clap_host_preset_load* host_preset_load{nullptr};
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
    // Samples, from the engine of the last activation.
    std::uint32_t latency{0};

private:
    static const void* extension_of(const clap_host* host, const char* id, const char* compat) {
        const void* e = host->get_extension(host, id);
        return e ? e : host->get_extension(host, compat);
    }

    void pass_on_notices() {
        auto borrow = editor->try_borrow_mut();
        if (!borrow) return;
        auto& notices = (*borrow)->notices;
        const auto shown = std::exchange(notices.page_shown, std::nullopt);
        const auto opened = std::exchange(notices.panel_opened, std::nullopt);
        auto loaded = std::exchange(notices.preset_loaded, std::nullopt);
        borrow.reset();
        if (host_remote_controls && host_remote_controls->suggest_page) {
            if constexpr (requires { P::remote_page_shown(std::uint16_t{}, std::uint16_t{}); }) {
                if (shown)
                    if (const auto page = P::remote_page_shown(shown->first, shown->second))
                        host_remote_controls->suggest_page(host, *page);
            }
            if constexpr (requires { P::remote_panel_opened(warpline_core::ControlId{}); }) {
                if (opened)
                    if (const auto page = P::remote_panel_opened(*opened))
                        host_remote_controls->suggest_page(host, *page);
            }
        }
        if (loaded && host_preset_load && host_preset_load->loaded) {
            if (const auto where =
                    presets::location_of(loaded->place, loaded->name, discovery::preset_folder<P>()))
                host_preset_load->loaded(host, where->kind, where->location_or_null(), where->key_or_null());
        }
    }

    warpline::EditorState::UiPairs ui_told;
    float zoom_told{1.0f};
    // What a host reads before the first activation.
    std::uint32_t latency_told{0};
    std::optional<std::pair<std::uint32_t, std::uint32_t>> voices_told;
};

} // namespace warpline_clap
