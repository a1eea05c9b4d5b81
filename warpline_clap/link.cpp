/*
 * Drains what the editor has queued on the engine's end of the bridge and passes it to the mirror,
 * the engine and the host. `ui_to_host` first handles a reload, which replaces the queued events
 * with the editor's current values, then pops the remaining events in order. `gestures_` holds one
 * flag per parameter and decides which gesture edges the host sees.
 */
#include "warpline_clap/link.h"

namespace warpline_clap {

using warpline_bridge::EngineEvent;
using warpline_bridge::EventTag;

namespace {

void push(const clap_output_events* out, const clap_event_header* event) noexcept {
    // A full host queue drops the event: the audio thread cannot wait for room.
    if (out && out->try_push) out->try_push(out, event);
}

// The event may live on the stack because `try_push` copies it, using the size in the header.
void push_gesture(const clap_output_events* out, std::uint16_t type, std::uint32_t param_id) noexcept {
    if (param_id == warpline_model::ParamSpec::NO_ID) return;
    clap_event_param_gesture e{};
    e.header = {sizeof(e), 0, CLAP_CORE_EVENT_SPACE_ID, type, 0};
    e.param_id = param_id;
    push(out, &e.header);
}

// An index beyond the table gives `NO_ID`, which the callers take as nothing to send.
std::uint32_t id_of(std::span<const warpline_model::ParamSpec> params, std::uint32_t index) noexcept {
    return index < params.size() ? params[index].raw_id() : warpline_model::ParamSpec::NO_ID;
}

} // namespace

// `end_` is declared before `gestures_`, so the count is read from the moved-in member. The flags
// are allocated here so that `ui_to_host` need not allocate.
Link::Link(warpline_bridge::EngineEnd end) : end_(std::move(end)), gestures_(end_.param_count(), 0) {}

void Link::set(std::span<const warpline_model::ParamSpec> params, const clap_output_events* out,
               warpline_bridge::Engine* engine, std::uint32_t index, float value) noexcept {
    // The mirror and the engine come before the id check, so they get the value even when the host
    // cannot be told.
    end_.set_mirror(index, value);
    if (engine) engine->set_param(index, value);
    const std::uint32_t id = id_of(params, index);
    // A valid table gives every parameter an id, so this never drops an event in practice.
    if (id == warpline_model::ParamSpec::NO_ID) return;
    clap_event_param_value e{};
    e.header = {sizeof(e), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    e.param_id = id;
    e.cookie = nullptr;
    // -1 is CLAP's wildcard: the value is for the parameter as a whole, not for one note, port,
    // channel or key.
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    push(out, &e.header);
}

void Link::ui_to_host(std::span<const warpline_model::ParamSpec> params, const clap_output_events* out,
                      warpline_bridge::Engine* engine) noexcept {
    const std::uint32_t n = end_.param_count();
    bool reloaded = false;
    // After a load the engine takes the whole set of values, but the host gets no value events.
    // Older queued events go first, or they would overwrite the loaded values.
    if (end_.take_loaded()) {
        end_.discard_events();
        for (std::uint32_t i = 0; i < n; ++i) {
            const float v = end_.editor_value(i);
            end_.set_mirror(i, v);
            if (engine) engine->set_param(i, v);
        }
        reloaded = true;
    }
    // Here the host is sent the values as well, since changes it has not heard of may be missing
    // from the ring.
    if (end_.take_resync()) {
        end_.discard_events();
        for (std::uint32_t i = 0; i < n; ++i) set(params, out, engine, i, end_.editor_value(i));
        reloaded = true;
    }
    EngineEvent event;
    while (end_.pop(event)) {
        // Keeps `gestures_[event.index]` within bounds.
        if (event.tag != EventTag::ShowPage && event.tag != EventTag::PresetLoaded && event.index >= n)
            continue;
        switch (event.tag) {
        case EventTag::Set:
            set(params, out, engine, event.index, event.value);
            break;
        case EventTag::BeginGesture:
            if (!gestures_[event.index]) {
                gestures_[event.index] = 1;
                push_gesture(out, CLAP_EVENT_PARAM_GESTURE_BEGIN, id_of(params, event.index));
            }
            break;
        case EventTag::EndGesture:
            if (gestures_[event.index]) {
                gestures_[event.index] = 0;
                push_gesture(out, CLAP_EVENT_PARAM_GESTURE_END, id_of(params, event.index));
            }
            break;
        // Nothing to send from here: `MainThread::pass_on_notices` tells the host about pages and
        // presets.
        case EventTag::ShowPage:
        case EventTag::PresetLoaded:
            break;
        }
    }
    // Runs after the loop, so a gesture begun by an event popped in this same call is closed too.
    // An end that arrives later finds the flag clear and is not sent again.
    if (reloaded) {
        // No gesture may stay open across a reload: its end event may have been lost with the ring.
        for (std::uint32_t i = 0; i < n; ++i) {
            if (gestures_[i]) {
                gestures_[i] = 0;
                push_gesture(out, CLAP_EVENT_PARAM_GESTURE_END, id_of(params, i));
            }
        }
    }
}

} // namespace warpline_clap
