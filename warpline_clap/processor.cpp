/*
 * Runs one host block over an engine. process checks and pairs the buffers, passes on the editor's
 * changes, sets the tempo, and then has run_batches alternate between applying events and
 * rendering the samples up to the next event time. The Outputs filled by pair_buffers are what the
 * engine renders into and what telemetry and the silence scan read afterwards. flush takes the
 * same editor and event path without rendering.
 */
#include "warpline_clap/processor.h"

#include "warpline_clap/notes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <xmmintrin.h>

namespace warpline_clap::processor {

namespace {

// Bits of the SSE control register: with FTZ tiny results become zero, with DAZ denormal operands
// are read as zero.
constexpr unsigned FTZ = 0x8000;
constexpr unsigned DAZ = 0x0040;

// The 32-bit side of a port: its channels, or why it cannot be used.
struct PortView {
    float* const* channels{nullptr};
    std::uint32_t count{0};
    // When set, the other two fields are null and zero.
    const char* error{nullptr};
};

// A missing port or one with no channels is not an error: it gives a count of 0. If a port offers
// both sample types, the 32-bit buffers are used.
PortView view_of(const clap_audio_buffer* port, bool output) noexcept {
    if (!port || port->channel_count == 0) return {};
    if (port->data32) {
        for (std::uint32_t c = 0; c < port->channel_count; ++c)
            if (!port->data32[c]) return {nullptr, 0, "audio port with a missing channel buffer"};
        return {port->data32, port->channel_count, nullptr};
    }
    if (port->data64)
        return {nullptr, 0, output ? EXPECTED_F32 : "input and output sample types do not pair"};
    return {nullptr, 0, "audio port has channels but no buffers"};
}

} // namespace

DenormalGuard::DenormalGuard() noexcept : saved_(_mm_getcsr()) {
    // The bits are added to the saved value, so the thread's rounding mode and exception masks
    // stay as they were.
    _mm_setcsr(saved_ | FTZ | DAZ);
}
DenormalGuard::~DenormalGuard() {
    _mm_setcsr(saved_);
}

// Computed in 64 bits because a bound one past 0xFFFFFFFF would wrap to 0 and select the start of
// the block. Excluded 10 to included 64 over 128 frames gives [11, 65). The result may be empty,
// with first equal to or above last, so callers must test for that.
std::pair<std::uint32_t, std::uint32_t> batch_range(Bound start, Bound end, std::uint32_t frames) noexcept {
    std::uint64_t first = 0, last = frames;
    switch (start.kind) {
    case Bound::Kind::included:
        first = start.value;
        break;
    case Bound::Kind::excluded:
        first = std::uint64_t{start.value} + 1;
        break;
    case Bound::Kind::unbounded:
        first = 0;
        break;
    }
    switch (end.kind) {
    case Bound::Kind::included:
        last = std::uint64_t{end.value} + 1;
        break;
    case Bound::Kind::excluded:
        last = end.value;
        break;
    case Bound::Kind::unbounded:
        last = frames;
        break;
    }
    return {static_cast<std::uint32_t>(std::min<std::uint64_t>(first, frames)),
            static_cast<std::uint32_t>(std::min<std::uint64_t>(last, frames))};
}

const char* pair_buffers(const clap_process& process, Outputs& out) noexcept {
    out = {};
    const clap_audio_buffer* in_port = process.audio_inputs_count > 0 ? process.audio_inputs : nullptr;
    const clap_audio_buffer* out_port = process.audio_outputs_count > 0 ? process.audio_outputs : nullptr;
    const PortView o = view_of(out_port, true);
    if (o.error) return o.error;
    const PortView i = view_of(in_port, false);
    // With no output channels, an input port that has 64-bit buffers is let through as if it had
    // no channels; one with no buffers at all still fails the call.
    if (i.error) {
        // Only when both sides carry channels is there a pair to get wrong.
        if (o.count > 0 || !in_port || !in_port->data64) return i.error;
    }
    const std::uint32_t frames = process.frames_count;
    // Channels past the second are neither filled nor rendered and keep what the host left in
    // them.
    const std::uint32_t taken = std::min<std::uint32_t>(o.count, 2);
    for (std::uint32_t c = 0; c < taken; ++c) {
        float* dst = o.channels[c];
        if (c < i.count) {
            // An in-place channel already holds its signal and needs no copy.
            if (i.channels[c] != dst) std::memmove(dst, i.channels[c], sizeof(float) * frames);
        } else {
            // Clears leftovers in the host's buffer, so the engine does not start from stale
            // samples.
            std::fill_n(dst, frames, 0.0f);
        }
        out.channels[c] = dst;
    }
    out.count = taken;
    return nullptr;
}

void apply_event(const clap_event_header* event, warpline_bridge::Engine& engine, Link& link,
                 const ParamIds& ids, std::span<const warpline_model::ParamSpec> params) noexcept {
    // The readers are tried in turn and the first match takes the event; one that none of them
    // recognises is ignored.
    if (const auto note = notes::note_event(event)) {
        engine.note(*note);
    } else if (const auto change = params::param_value(event, ids, params)) {
        engine.set_param(change->index, change->value);
        // Publishing also keeps the value in the link, from which the next activation seeds a new
        // engine.
        link.end().publish_host(change->index, change->value);
    } else if (const auto mod = params::param_mod(event, ids, params)) {
        // An offset heard on top of the value: it stays out of the bridge, the editor and the state.
        engine.note(*mod);
    }
}

void report_note_ends(warpline_bridge::Engine& engine, const clap_output_events* out,
                      std::uint32_t time) noexcept {
    // The engine is asked even when the host offers no usable output list; the ends are then
    // dropped in the callback.
    engine.ended_notes([&](warpline_bridge::NoteEnd end) {
        if (!out || !out->try_push) return;
        clap_event_note e{};
        // The size of the whole note event, not of its header, as CLAP requires.
        e.header.size = sizeof e;
        e.header.time = time;
        e.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
        e.header.type = CLAP_EVENT_NOTE_END;
        e.note_id = end.note_id;
        e.port_index = 0;
        e.channel = end.channel;
        e.key = end.key;
        out->try_push(out, &e.header);
    });
}

bool silent(const float* channel, std::uint32_t frames) noexcept {
    // An exact comparison: negative zero counts as silence, NaN does not, and a block of no frames
    // is silent.
    for (std::uint32_t k = 0; k < frames; ++k)
        if (channel[k] != 0.0f) return false;
    return true;
}

void run_batches(const clap_input_events* in, std::uint32_t frames, const Outputs& out,
                 warpline_bridge::Engine& engine, Link& link, const ParamIds& ids,
                 std::span<const warpline_model::ParamSpec> params, const clap_output_events* ends) noexcept {
    const std::uint32_t count = event_count(in);
    auto time_at = [&](std::uint32_t k) -> std::uint32_t {
        const clap_event_header* e = in->get(in, k);
        return e ? e->time : 0;
    };
    auto render = [&](Bound start, Bound end) {
        const auto [first, last] = batch_range(start, end, frames);
        // An event at 200 in a block of 128 gives the range [128, 128), so the event is applied
        // but nothing is rendered after it.
        if (first >= last || out.count == 0) return;
        float* slices[2] = {out.channels[0] ? out.channels[0] + first : nullptr,
                            out.channels[1] ? out.channels[1] + first : nullptr};
        engine.process(slices, out.count, last - first);
        // The range is not empty here, so last is at least 1; for [0, 50) the stamp is 49.
        report_note_ends(engine, ends, last - 1);
    };
    if (count == 0) {
        render(Bound::unbounded(), Bound::unbounded());
        return;
    }
    std::uint32_t k = 0;
    std::uint32_t time = time_at(0);
    // The samples before the first event still sound with the old state; an event at 0 leaves no
    // such part.
    if (time > 0) render(Bound::unbounded(), Bound::excluded(time));
    while (k < count) {
        std::uint32_t next = k;
        // Events of equal time must be neighbours to form one batch, which holds because CLAP
        // requires the list to be sorted by time.
        while (next < count && time_at(next) == time) {
            apply_event(in->get(in, next), engine, link, ids, params);
            ++next;
        }
        if (next < count) {
            const std::uint32_t next_time = time_at(next);
            // With events at 0 and 64 in a block of 128 this renders [0, 64), and the last batch
            // renders [64, 128).
            render(Bound::included(time), Bound::excluded(next_time));
            time = next_time;
        } else {
            render(Bound::included(time), Bound::unbounded());
        }
        k = next;
    }
}

// The tempo field means something only when its flag is set. Zero, negative, infinite and NaN
// values also fall back, so the engine gets a finite positive tempo.
double tempo_of(const clap_event_transport* transport) noexcept {
    if (transport && (transport->flags & CLAP_TRANSPORT_HAS_TEMPO) && std::isfinite(transport->tempo) &&
        transport->tempo > 0.0)
        return transport->tempo;
    return 120.0;
}

Outcome process(const clap_process& process, warpline_bridge::Engine& engine, Link& link, const ParamIds& ids,
                std::span<const warpline_model::ParamSpec> params) noexcept {
    DenormalGuard denormals;
    // Check the buffers before anything is applied, so a refused call changes nothing.
    const bool no_ports = process.audio_inputs_count == 0 && process.audio_outputs_count == 0;
    Outputs out;
    if (!no_ports) {
        if (const char* error = pair_buffers(process, out)) return {CLAP_PROCESS_ERROR, error};
    }
    // The editor's changes go in before the host's events, so a host event for the same parameter
    // has the last word in this block.
    link.ui_to_host(params, process.out_events, &engine);
    engine.set_tempo(tempo_of(process.transport));
    if (no_ports) {
        // Nothing is rendered, so event times do not matter here and the events are simply applied
        // in order.
        for_each_event(process.in_events,
                       [&](const clap_event_header* e) { apply_event(e, engine, link, ids, params); });
        return {};
    }
    const std::uint32_t frames = process.frames_count;
    // Any event rules out the shortcut, since it may wake the engine partway through the block.
    const bool skipped = event_count(process.in_events) == 0 && engine.quiet();
    // The fill also replaces host input that pair_buffers may have copied into these channels.
    if (skipped) {
        // Rendering would give exact silence, and a quiet engine does not care how many blocks it missed.
        for (std::uint32_t c = 0; c < out.count; ++c) std::fill_n(out.channels[c], frames, 0.0f);
    } else {
        run_batches(process.in_events, frames, out, engine, link, ids, params, process.out_events);
    }
    // Done for skipped blocks too, so the editor's meters keep falling while the engine rests.
    link.end().telemetry().write_block(engine, out.channels, out.count, frames);
    if (process.audio_outputs_count > 0 && process.audio_outputs) {
        // Bit c stands for channel c, so two silent channels give 0b11. The mask is written even
        // when it is 0, which clears bits left from an earlier block.
        std::uint64_t mask = 0;
        for (std::uint32_t c = 0; c < out.count; ++c)
            if (skipped || silent(out.channels[c], frames)) mask |= std::uint64_t{1} << c;
        process.audio_outputs[0].constant_mask = mask;
    }
    // Asked again after rendering, because the engine may have gone quiet during this block.
    return {engine.quiet() ? CLAP_PROCESS_SLEEP : CLAP_PROCESS_CONTINUE, nullptr};
}

// Applies the editor's changes before the host's events, as process does. It sets no
// floating-point modes itself; Processor::flush holds the guard around it.
void flush(const clap_input_events* in, const clap_output_events* out, warpline_bridge::Engine& engine,
           Link& link, const ParamIds& ids, std::span<const warpline_model::ParamSpec> params) noexcept {
    link.ui_to_host(params, out, &engine);
    for_each_event(in, [&](const clap_event_header* e) { apply_event(e, engine, link, ids, params); });
}

} // namespace warpline_clap::processor
