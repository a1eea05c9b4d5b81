#include "gorwick/engine/poly_engine.h"

#include "gorwick/engine/choice.h"
#include "gorwick/params.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <xmmintrin.h>

namespace gorwick_engine {

namespace {

bool is_switch_on(float value) noexcept {
    return value >= 0.5f;
}

std::array<PathBank, BANKS> make_banks(double rate) {
    return {PathBank(rate), PathBank(rate), PathBank(rate), PathBank(rate), PathBank(rate)};
}

} // namespace

tandry_dsp::Result<std::unique_ptr<PolyEngine>> PolyEngine::build(double sample_rate) {
    using R = tandry_dsp::Result<std::unique_ptr<PolyEngine>>;
    if (!(sample_rate > 0.0) || !(sample_rate <= MAX_SAMPLE_RATE)) {
        char text[64];
        std::snprintf(text, sizeof text, "%.10g", sample_rate);
        return R::fail((sample_rate > 0.0 ? "sample rate must be at most 1536000, not "
                                          : "sample rate must be positive, not ") +
                       std::string(text));
    }
    auto fx = FxChain::build(sample_rate);
    if (!fx) return R::fail(fx.error());
    std::unique_ptr<PolyEngine> engine(new PolyEngine(sample_rate, std::move(fx).value()));
    for (std::uint32_t i = 0; i < gorwick::PARAM_COUNT; ++i)
        engine->set_param(i, gorwick::PARAMS[i].default_value());
    engine->reset();
    return R::ok(std::move(engine));
}

PolyEngine::PolyEngine(double sample_rate, FxChain fx)
    : sample_rate_{sample_rate}, banks_{make_banks(sample_rate)}, fx_{std::move(fx)} {
    voices_.fill(GorwickVoice(true, sample_rate));
    const double control_rate = sample_rate / CONTROL_PERIOD;
    smoothers_.fill(Smoothers(control_rate));
    lfo_.control_rate = control_rate;
    repeat_.control_rate = control_rate;
}

void PolyEngine::set_param(std::uint32_t index, float value) noexcept {
    namespace p = gorwick::param;
    if (index != p::SYNC && index < p::GAIN && panel::apply_panel(panel_, static_cast<int>(index), value))
        return;
    if (fx_.set_param(index, value)) return;
    switch (index) {
    case p::SYNC:
        sync_ = is_switch_on(value);
        return;
    case p::GAIN:
        gain_ = value;
        return;
    case p::WIDTH:
        width_ = std::min(choice_index(value, 16) + 1, MAX_STACK);
        return;
    case p::MODE:
        mono_ = is_switch_on(value);
        return;
    case p::LEGATO:
        legato_ = is_switch_on(value);
        return;
    case p::DETUNE:
        detune_ = value;
        return;
    case p::SPREAD:
        spread_ = value;
        return;
    case p::PHASE:
        phase_ = value;
        return;
    case p::DIST:
        dist_ = static_cast<StackDist>(choice_index(value, 3));
        return;
    default:
        break;
    }
    if (index >= p::MOD_FIRST && index < p::TRIM) matrix_.set(index - p::MOD_FIRST, value);
}

void PolyEngine::set_tempo(double tempo) noexcept {
    tempo_ = tempo;
    if (static_cast<float>(tempo) != fx_tempo_) {
        fx_tempo_ = static_cast<float>(tempo);
        fx_.set_tempo(fx_tempo_);
    }
}

void PolyEngine::meters(warpline_bridge::MeterSink sink) noexcept {
    const FxChain::Peak peak = fx_.take_peak();
    sink(0, {peak.left, peak.right});
    sink(1, {fx_.level(), fx_.level()});
}

void PolyEngine::reset() noexcept {
    alloc_ = Allocation{};
    flags_ = SlotFlags{};
    base_pitch_.fill(0.0);
    mod_wheel_ = 0.0;
    channel_aftertouch_ = 0.0;
    for (GorwickVoice& v : voices_) v.reset();
    for (PathBank& b : banks_)
        for (std::size_t lane = 0; lane < PathBank::LANES; ++lane) b.reset(lane);
    bank_asleep_.fill(true);
    for (Smoothers& s : smoothers_) s.snap(DestValues{});
    countdown_ = 0;
    fx_.reset();
}

// ---------------------------------------------------------------------------------------------------------
// Notes

void PolyEngine::note(warpline_bridge::NoteEvent event) noexcept {
    using namespace warpline_bridge;
    switch (event.kind()) {
    case NoteEvent::Kind::NoteOn: {
        const NoteOn on = event.as<NoteOn>();
        note_on(on.key & 0x7F, on.velocity);
        break;
    }
    case NoteEvent::Kind::NoteOff:
        note_off(event.as<NoteOff>().key & 0x7F);
        break;
    case NoteEvent::Kind::PitchBend: {
        const float bend = event.as<PitchBend>().bend;
        alloc_.bend_semitones = std::isfinite(bend) ? 2.0 * std::clamp(bend, -1.0f, 1.0f) : 0.0;
        break;
    }
    case NoteEvent::Kind::Midi: {
        const Midi m = event.as<Midi>();
        midi(m.status, m.data1, m.data2);
        break;
    }
    case NoteEvent::Kind::NoteChoke: {
        const NoteTarget t = event.as<NoteChoke>().target;
        if (t.key < 0)
            all_notes_off();
        else
            note_off(static_cast<std::uint8_t>(t.key & 0x7F));
        break;
    }
    case NoteEvent::Kind::NoteExpression:
    case NoteEvent::Kind::ParamMod:
        break;
    }
}

bool PolyEngine::in_mono_stack(unsigned slot) const noexcept {
    return alloc_.mono_active && alloc_.stack_id[slot] == alloc_.mono_stack;
}

void PolyEngine::idle_sleeping_slots() noexcept {
    for (unsigned s = 0; s < VOICE_SLOTS; ++s) {
        const SlotState st = alloc_.slot_state[s];
        if ((st == SlotState::Released || st == SlotState::Choked) && bank_asleep_[s / 4] &&
            !voices_[s].fading)
            alloc_.slot_state[s] = SlotState::Idle;
    }
}

void PolyEngine::begin_stack(std::uint8_t key, double velocity) noexcept {
    alloc_.make_room(width_, flags_, voices_);
    const StackStart start = alloc_.start_stack(width_, key, velocity, {dist_, phase_}, flags_, voices_);
    for (unsigned i = 0; i < start.members.count; ++i) {
        const unsigned s = start.members.slots[i];
        if (start.phase[i]) banks_[s / 4].set_phases(s % 4, *start.phase[i]);
    }
    if (mono_) {
        alloc_.mono_active = true;
        alloc_.mono_stack = start.id;
    }
}

void PolyEngine::note_on(std::uint8_t key, double velocity) noexcept {
    idle_sleeping_slots();
    alloc_.set_pedal_key(key, false);

    auto restart_member = [&](unsigned s) {
        alloc_.redraw(s, flags_);
        flags_.sources[s][Source::Velocity] = velocity;
        flags_.poly_aftertouch[s] = 0.0;
    };

    if (!mono_) {
        for (unsigned s = 0; s < VOICE_SLOTS; ++s) {
            if (alloc_.slot_state[s] != SlotState::Held || alloc_.slot_key[s] != key || in_mono_stack(s))
                continue;
            const Members stack = alloc_.members(alloc_.stack_id[s]);
            for (std::uint8_t m : stack.view()) {
                flags_.retrigger[m] = 1;
                restart_member(m);
            }
            return;
        }
        begin_stack(key, velocity);
        return;
    }

    const bool others_held = alloc_.held.down(key);
    if (alloc_.mono_active) {
        const Members members = alloc_.members(alloc_.mono_stack);
        bool any_choked = false;
        for (std::uint8_t m : members.view())
            any_choked = any_choked || alloc_.slot_state[m] == SlotState::Choked;
        if (!any_choked && members.count == width_) {
            for (std::uint8_t m : members.view()) {
                const SlotState was = alloc_.slot_state[m];
                alloc_.slot_key[m] = key;
                alloc_.slot_state[m] = SlotState::Held;
                flags_.gate[m] = 1;
                restart_member(m);
                if (others_held) {
                    flags_.retrigger[m] = legato_ ? 0 : 1;
                } else if (was == SlotState::Released) {
                    flags_.retrigger[m] = 0;
                    voices_[m].triggered = true;
                } else {
                    flags_.retrigger[m] = 1;
                }
            }
            return;
        }
        alloc_.choke(alloc_.mono_stack, flags_, voices_);
    }
    begin_stack(key, velocity);
}

void PolyEngine::release_slot(unsigned slot) noexcept {
    alloc_.slot_state[slot] = SlotState::Released;
    flags_.gate[slot] = 0;
}

void PolyEngine::note_off(std::uint8_t key) noexcept {
    if (alloc_.pedal) {
        alloc_.set_pedal_key(key, true);
        alloc_.held.up(key);
        if (!mono_) return;
    } else {
        for (unsigned s = 0; s < VOICE_SLOTS; ++s)
            if (alloc_.slot_state[s] == SlotState::Held && alloc_.slot_key[s] == key && !in_mono_stack(s))
                release_slot(s);
        alloc_.held.up(key);
    }
    if (!mono_ || !alloc_.mono_active) return;

    const Members members = alloc_.members(alloc_.mono_stack);
    if (!alloc_.held.empty()) {
        const std::uint8_t latest = alloc_.held.latest();
        for (std::uint8_t m : members.view())
            if (alloc_.slot_state[m] == SlotState::Held) alloc_.slot_key[m] = latest;
    } else if (!alloc_.pedal) {
        for (std::uint8_t m : members.view())
            if (alloc_.slot_state[m] == SlotState::Held) release_slot(m);
    }
}

void PolyEngine::all_notes_off() noexcept {
    // A note-off for every key that is down or sounding, so the pedal and the mono key stack see the
    // same releases as from the keyboard. The keys are taken first: releasing one changes the others.
    std::array<bool, 128> down{};
    for (unsigned s = 0; s < VOICE_SLOTS; ++s)
        if (alloc_.slot_state[s] == SlotState::Held) down[alloc_.slot_key[s] & 0x7F] = true;
    for (std::uint8_t key : alloc_.held.held()) down[key & 0x7F] = true;
    for (unsigned key = 0; key < down.size(); ++key)
        if (down[key]) note_off(static_cast<std::uint8_t>(key));
}

void PolyEngine::release_pedal() noexcept {
    const bool keys_held = !alloc_.held.empty();
    for (unsigned s = 0; s < VOICE_SLOTS; ++s) {
        if (alloc_.slot_state[s] != SlotState::Held) continue;
        const bool mono_member = in_mono_stack(s);
        const bool in_set = alloc_.pedal_key(alloc_.slot_key[s]);
        if (!alloc_.mono_active) {
            if (in_set) release_slot(s);
        } else if (!keys_held) {
            if (mono_member || in_set) release_slot(s);
        } else if (!mono_member && in_set) {
            release_slot(s);
        }
    }
    alloc_.pedal_keys = {};
}

void PolyEngine::midi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept {
    switch (status & 0xF0) {
    case 0xD0:
        channel_aftertouch_ = (data1 & 0x7F) / 127.0;
        break;
    case 0xB0:
        if (data1 == 1) {
            mod_wheel_ = (data2 & 0x7F) / 127.0;
        } else if (data1 == 123) {
            all_notes_off();
        } else if (data1 == 64) {
            const bool down = (data2 & 0x40) != 0;
            const bool was_down = alloc_.pedal;
            alloc_.pedal = down;
            if (was_down && !down) release_pedal();
        }
        break;
    case 0xA0:
        for (unsigned s = 0; s < VOICE_SLOTS; ++s)
            if (alloc_.slot_state[s] == SlotState::Held && alloc_.slot_key[s] == (data1 & 0x7F))
                flags_.poly_aftertouch[s] = (data2 & 0x7F) / 127.0;
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Rendering

void PolyEngine::control_tick() noexcept {
    ++control_ticks_;

    Sources shared{};
    shared[Source::Lfo] = lfo_.output;
    shared[Source::ModWheel] = mod_wheel_;
    shared[Source::PitchBend] = alloc_.bend_semitones / 2.0;
    shared[Source::Constant] = 1.0;
    const DestValues& shared_mods = smoothers_[VOICE_SLOTS].tick(matrix_.evaluate_shared(shared));

    bool any_triggered = false, any_gated = false;
    for (const GorwickVoice& v : voices_) {
        any_triggered = any_triggered || v.triggered;
        any_gated = any_gated || v.gate_in;
    }
    const double position = panel_.repeat_speed + shared_mods[Dest::RepeatRate];
    const double synced = sync_ ? repeat_clock::synced_hz(std::clamp(position, 0.0, 1.0), tempo_) : 0.0;
    repeat_.tick(any_triggered, any_gated, position, 0.0, synced);
    if (panel_.repeat && repeat_.fired)
        for (unsigned s = 0; s < VOICE_SLOTS; ++s)
            flags_.sources[s][Source::SampleHold] = unipolar(alloc_.slot_rng[s]);

    lfo_.tick(panel_.vibrato_speed + shared_mods[Dest::VibratoSpeed]);

    const bool shapes = matrix_.shapes_envelope();
    for (unsigned s = 0; s < VOICE_SLOTS; ++s) {
        GorwickVoice& v = voices_[s];
        Sources& src = flags_.sources[s];
        PathBank& bank = banks_[s / 4];
        const unsigned lane = s % 4;

        // Filled only when the matrix shapes the envelope; clearing it per voice would cost more than the
        // rest.
        DestValues env_offsets;
        if (shapes) env_offsets = matrix_.evaluate(src, v.sounding());
        v.tick(repeat_, panel_, shapes ? &env_offsets : nullptr, base_pitch_[s]);

        src[Source::Env] = v.envelope.level;
        src[Source::Lfo] = lfo_.output;
        src[Source::Gate] = v.env_gate ? 1.0 : 0.0;
        src[Source::VoiceIndex] = s / 19.0;
        src[Source::Delay] = v.delay_ramp;
        src[Source::ChorusLfo] = bank.chorus_lfo(lane);

        const DestValues values = matrix_.evaluate(src, v.sounding());
        const bool snap = flags_.fresh[s] != 0;
        const DestValues& mods = snap ? smoothers_[s].snap(values) : smoothers_[s].tick(values);
        flags_.fresh[s] = 0;
        v.apply(lfo_.output, mods, snap, panel_, bank, lane);
    }

    const SleepOutcome sleep = settle_sleep(voices_);
    bank_asleep_ = sleep.bank_asleep;
    if (sleep.reference >= 0) {
        const auto ref = static_cast<unsigned>(sleep.reference);
        const std::uint32_t phase = banks_[ref / 4].chorus_phase(ref % 4);
        for (unsigned s = 0; s < VOICE_SLOTS; ++s)
            if (sleep.woken & (1u << s)) banks_[s / 4].set_chorus_phase(s % 4, phase);
    }
}

namespace {

// `n` steps of a lane's pan ramp, as many calls of `next` would take them.
void advance(tandry_dsp::BlockRamp& r, std::uint32_t n) noexcept {
    if (n >= r.remaining) {
        if (r.remaining > 0) r.value = r.end;
        r.remaining = 0;
        return;
    }
    r.remaining -= n;
    for (; n > 0; --n) r.value += r.increment;
}

// The four pan ramps of one bank side by side; `next` is `BlockRamp::next` on every lane at once.
struct PanRamps {
    f32x4 value{}, end{}, increment{};
    i32x4 remaining{};

    PanRamps(const std::array<GorwickVoice, VOICE_SLOTS>& voices, unsigned first,
             tandry_dsp::BlockRamp GorwickVoice::*ramp) noexcept {
        const tandry_dsp::BlockRamp* r[4] = {&(voices[first].*ramp), &(voices[first + 1].*ramp),
                                             &(voices[first + 2].*ramp), &(voices[first + 3].*ramp)};
        value = f32x4{r[0]->value, r[1]->value, r[2]->value, r[3]->value};
        end = f32x4{r[0]->end, r[1]->end, r[2]->end, r[3]->end};
        increment = f32x4{r[0]->increment, r[1]->increment, r[2]->increment, r[3]->increment};
        remaining =
            i32x4{static_cast<std::int32_t>(r[0]->remaining), static_cast<std::int32_t>(r[1]->remaining),
                  static_cast<std::int32_t>(r[2]->remaining), static_cast<std::int32_t>(r[3]->remaining)};
    }

    f32x4 next() noexcept {
        const i32x4 moving = remaining > 0; // all bits set where true
        remaining += moving;                // -1 in the moving lanes
        value = select(moving, select(remaining == 0, end, value + increment), value);
        return value;
    }

    void store(std::array<GorwickVoice, VOICE_SLOTS>& voices, unsigned first,
               tandry_dsp::BlockRamp GorwickVoice::*ramp) const noexcept {
        for (unsigned lane = 0; lane < 4; ++lane) {
            tandry_dsp::BlockRamp& r = voices[first + lane].*ramp;
            r.value = value[lane];
            r.remaining = static_cast<unsigned>(remaining[lane]);
        }
    }
};

double lane_sum(f32x4 x) noexcept {
    return static_cast<double>((x[0] + x[1]) + (x[2] + x[3]));
}

} // namespace

void PolyEngine::render_chunk(float* const* outputs, std::uint32_t channel_count, std::uint32_t offset,
                              std::uint32_t frames) noexcept {
    for (std::uint32_t i = 0; i < frames;) {
        if (countdown_ == 0) {
            countdown_ = CONTROL_PERIOD - 1;
            control_tick();
        } else {
            --countdown_;
        }
        // Targets change only at control ticks, so every bank renders the run up to the next one whole.
        const std::uint32_t n = std::min(frames - i, countdown_ + 1);
        countdown_ -= n - 1;

        // Neighbouring banks that are both awake render together.
        for (unsigned b = 0; b < BANKS; ++b) {
            if (bank_asleep_[b]) continue;
            const auto out = std::span(bank_out_[b].data(), n);
            if (b + 1 < BANKS && b % 2 == 0 && !bank_asleep_[b + 1]) {
                PathBank::render_pair(banks_[b], banks_[b + 1], out, std::span(bank_out_[b + 1].data(), n));
                ++b;
            } else {
                banks_[b].render(out);
            }
        }

        // Lane k of each sum gathers lane k of every bank; the lanes are added up once per frame.
        alignas(16) f32x4 mono[CONTROL_PERIOD]{}, left[CONTROL_PERIOD]{}, right[CONTROL_PERIOD]{};
        for (unsigned b = 0; b < BANKS; ++b) {
            const unsigned first = 4 * b;
            if (bank_asleep_[b]) {
                // Silent lanes add nothing, but their pan ramps keep time.
                for (unsigned s = first; s < first + 4; ++s) {
                    advance(voices_[s].pan_left, n);
                    advance(voices_[s].pan_right, n);
                }
                continue;
            }
            PanRamps pan_left(voices_, first, &GorwickVoice::pan_left);
            PanRamps pan_right(voices_, first, &GorwickVoice::pan_right);
            const f32x4 gain{static_cast<float>(flags_.slot_gain[first]),
                             static_cast<float>(flags_.slot_gain[first + 1]),
                             static_cast<float>(flags_.slot_gain[first + 2]),
                             static_cast<float>(flags_.slot_gain[first + 3])};
            for (std::uint32_t k = 0; k < n; ++k) {
                const f32x4 o = _mm_load_ps(bank_out_[b][k].data()) * gain;
                mono[k] += o;
                left[k] += o * pan_left.next();
                right[k] += o * pan_right.next();
            }
            pan_left.store(voices_, first, &GorwickVoice::pan_left);
            pan_right.store(voices_, first, &GorwickVoice::pan_right);
        }
        for (std::uint32_t k = 0; k < n; ++k, ++i) {
            const double scale = 0.25 * fx_.next_trim();
            bus_mono_[i] = lane_sum(mono[k]) * scale;
            bus_left_[i] = lane_sum(left[k]) * scale;
            bus_right_[i] = lane_sum(right[k]) * scale;
        }
    }

    const FxChain::Chunk out =
        fx_.process(std::span(bus_left_.data(), frames), std::span(bus_right_.data(), frames),
                    std::span(bus_mono_.data(), frames), gain_);
    chunk_log_[chunk_count_++ & 15] = frames;

    if (channel_count == 1) {
        std::copy_n(out.mono.data(), frames, outputs[0] + offset);
        return;
    }
    std::copy_n(out.left.data(), frames, outputs[0] + offset);
    std::copy_n(out.right.data(), frames, outputs[1] + offset);
    for (std::uint32_t c = 2; c < channel_count; ++c)
        std::copy_n(out.mono.data(), frames, outputs[c] + offset);
}

void PolyEngine::process(float* const* outputs, std::uint32_t channel_count, std::uint32_t frames) noexcept {
    // The one guard for the whole audio path: banks and effects run inside it.
    const ScopedFlushDenormals denormals_off;
    if (static_cast<float>(tempo_) != fx_tempo_) set_tempo(tempo_);

    if (outputs != nullptr && channel_count > 0 && frames > 0) {
        for (unsigned s = 0; s < VOICE_SLOTS; ++s) {
            const double pos = alloc_.stack_pos[s];
            const double key = alloc_.slot_key[s];
            base_pitch_[s] = detune_ * pos / 1200.0 + (key - 36.0 + alloc_.bend_semitones) / 12.0;
            Sources& src = flags_.sources[s];
            src[Source::Key] = (key - 60.0) / 12.0;
            src[Source::ModWheel] = mod_wheel_;
            src[Source::Aftertouch] = std::max(flags_.poly_aftertouch[s], channel_aftertouch_);
            src[Source::Spread] = spread_ * pos;
            src[Source::StackPos] = pos;
            src[Source::PitchBend] = alloc_.bend_semitones / 2.0;
            src[Source::Constant] = 1.0;
        }
        fx_.update();

        // Slot flags change only between calls, so gate edges and the one-shot retrigger requests all
        // land on the first frame of a call.
        for (unsigned s = 0; s < VOICE_SLOTS; ++s) {
            GorwickVoice& v = voices_[s];
            const bool gate = flags_.gate[s] != 0;
            if (gate && !v.gate_in) v.triggered = true;
            if (gate && flags_.retrigger[s]) v.retriggered = true;
            v.gate_in = gate;
        }
        flags_.retrigger.fill(0);

        for (std::uint32_t done = 0; done < frames;) {
            const std::uint32_t n = std::min(frames - done, CHUNK);
            render_chunk(outputs, channel_count, done, n);
            done += n;
        }
    }

    idle_sleeping_slots();
}

} // namespace gorwick_engine
