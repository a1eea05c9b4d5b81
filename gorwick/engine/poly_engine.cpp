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

// How far a note's brightness moves its low-pass, in cutoff positions (octaves), at either end.
constexpr double BRIGHTNESS_POSITIONS = 4.0;

// The parameters a host may modulate per voice, in index order.
constexpr auto PER_VOICE = [] {
    std::array<std::uint32_t, gorwick::PARAM_COUNT> list{};
    std::size_t n = 0;
    for (std::uint32_t i = 0; i < gorwick::PARAM_COUNT; ++i)
        if (gorwick::PARAMS[i].modulation() == warpline_model::Modulation::per_voice) list[n++] = i;
    return std::pair{list, n};
}();

double approach(double value, double target, double coefficient) noexcept {
    const double next = value + coefficient * (target - value);
    return std::fabs(target - next) < 1e-6 ? target : next;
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
    if (index >= gorwick::PARAM_COUNT) return;
    quiet_ = false;
    values_[index] = value;
    apply_value(index, global_mods_[index] == 0.0f ? value : modulated(index, global_mods_[index]));
}

float PolyEngine::modulated(std::uint32_t index, float offset) const noexcept {
    const warpline_model::ParamSpec& param = gorwick::PARAMS[index];
    return std::clamp(values_[index] + offset, param.min(), param.max());
}

void PolyEngine::apply_value(std::uint32_t index, float value) noexcept {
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
    case p::MODE: {
        const bool was_mono = mono_;
        mono_ = is_switch_on(value);
        if (was_mono && !mono_) leave_solo();
        return;
    }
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
    if (index >= p::MOD_FIRST && index < p::TRIM) {
        matrix_.set(index - p::MOD_FIRST, value);
        matrix_shapes_ = matrix_.shapes_envelope();
        const bool could_raise = matrix_may_raise_;
        matrix_may_raise_ = matrix_.routes_amp();
        // A voice whose envelope is still falling may sound again through "Amp": it needs its ticks back.
        if (matrix_may_raise_ && !could_raise) {
            for (GorwickVoice& v : voices_) v.resting = false;
            stirred_ = true;
        }
        matrix_shares_ = std::any_of(matrix_.slots.begin(), matrix_.slots.end(), [](const Slot& slot) {
            return slot.on && Dest::is_shared(slot.dest) && slot.in_scope();
        });
    }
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
    // Every note ends with its voices.
    for (unsigned s = 0; s < VOICE_SLOTS; ++s) let_go(s);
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
    shared_still_ = false;
    stirred_ = true;
    countdown_ = 0;
    fx_.reset();
    notes_ = {};
    expressions_ = {};
    for (VoiceMods& m : voice_mods_)
        if (m.active) m = VoiceMods{};
    mpe_.reset();
    quiet_ = false;
}

std::uint32_t PolyEngine::tail() const noexcept {
    const double t = fx_.tail_samples();
    return t < warpline_bridge::ENDLESS_TAIL ? static_cast<std::uint32_t>(std::ceil(t))
                                             : warpline_bridge::ENDLESS_TAIL;
}

void PolyEngine::ended_notes(warpline_bridge::NoteEndSink sink) noexcept {
    for (std::size_t i = 0; i < end_count_; ++i) sink(ends_[i]);
    end_count_ = 0;
}

// ---------------------------------------------------------------------------------------------------------
// Notes

void PolyEngine::note(warpline_bridge::NoteEvent event) noexcept {
    using namespace warpline_bridge;
    quiet_ = false;
    stirred_ = true;
    switch (event.kind()) {
    case NoteEvent::Kind::NoteOn: {
        const NoteOn on = event.as<NoteOn>();
        const auto key = static_cast<std::uint8_t>(on.key & 0x7F);
        note_on(key, on.velocity,
                {on.note_id, static_cast<std::uint8_t>(on.channel & 15), key, true, ++note_serial_});
        break;
    }
    case NoteEvent::Kind::NoteOff: {
        const NoteOff off = event.as<NoteOff>();
        note_off(off.key & 0x7F, off.channel & 15, off.note_id);
        break;
    }
    case NoteEvent::Kind::PitchBend: {
        if (const auto e = mpe_.read(event)) {
            channel_expression(*e);
            break;
        }
        const float bend = event.as<PitchBend>().bend;
        alloc_.bend_semitones = std::isfinite(bend) ? 2.0 * std::clamp(bend, -1.0f, 1.0f) : 0.0;
        break;
    }
    case NoteEvent::Kind::Midi: {
        if (const auto e = mpe_.read(event)) {
            channel_expression(*e);
            break;
        }
        const Midi m = event.as<Midi>();
        midi(m.status, m.data1, m.data2);
        break;
    }
    case NoteEvent::Kind::NoteChoke:
        choke(event.as<NoteChoke>().target);
        break;
    case NoteEvent::Kind::NoteExpression: {
        const NoteExpression e = event.as<NoteExpression>();
        expression(e.target, e.kind, e.value);
        break;
    }
    case NoteEvent::Kind::ParamMod:
        param_mod(event.as<ParamMod>());
        break;
    }
}

bool PolyEngine::in_mono_stack(unsigned slot) const noexcept {
    return alloc_.mono_active && alloc_.stack_id[slot] == alloc_.mono_stack;
}

bool PolyEngine::channel_answers(std::uint8_t event_channel, std::uint8_t channel) const noexcept {
    return event_channel == channel || !mpe_.is_member(event_channel);
}

bool PolyEngine::owned_by(unsigned slot, warpline_bridge::NoteTarget target) const noexcept {
    const SlotNote& n = notes_[slot];
    return n.owned && alloc_.slot_state[slot] != SlotState::Idle && target.matches(n.id, n.channel, n.key);
}

void PolyEngine::report_end(const SlotNote& note) noexcept {
    if (end_count_ < ends_.size()) ends_[end_count_++] = {note.id, note.channel, note.key};
}

void PolyEngine::let_go(unsigned slot) noexcept {
    SlotNote& n = notes_[slot];
    if (!n.owned) return;
    n.owned = false;
    for (unsigned s = 0; s < VOICE_SLOTS; ++s)
        if (notes_[s].owned && notes_[s].serial == n.serial) return;
    report_end(n);
}

void PolyEngine::start_note(unsigned slot, const SlotNote& note) noexcept {
    let_go(slot);
    notes_[slot] = note;
    notes_[slot].owned = true;
    if (voice_mods_[slot].active) voice_mods_[slot] = VoiceMods{};
    Expressions& x = expressions_[slot];
    x = Expressions{};
    if (mpe_.is_member(note.channel)) {
        const warpline_bridge::MpeZones::ChannelState c = mpe_.state(note.channel);
        set_expression(slot, warpline_bridge::Expression::tuning, c.tuning);
        set_expression(slot, warpline_bridge::Expression::pressure, c.pressure);
        set_expression(slot, warpline_bridge::Expression::brightness, c.brightness);
    }
    x.snap = true;
}

void PolyEngine::retag(unsigned slot, const SlotNote& note) noexcept {
    // The same voices go on for a new note: the old one has ended unless it is the same note again.
    if (notes_[slot].owned && notes_[slot].same_note(note)) return;
    start_note(slot, note);
}

void PolyEngine::idle_sleeping_slots() noexcept {
    for (unsigned s = 0; s < VOICE_SLOTS; ++s) {
        const SlotState st = alloc_.slot_state[s];
        if ((st != SlotState::Released && st != SlotState::Choked) || voices_[s].fading) continue;
        // A voice ends its note as soon as it is silent, even while its bank sounds on for others.
        if (voices_[s].silent) let_go(s);
        if (bank_asleep_[s / 4]) {
            alloc_.slot_state[s] = SlotState::Idle;
            let_go(s);
        }
    }
}

void PolyEngine::begin_stack(std::uint8_t key, double velocity, const SlotNote& note) noexcept {
    alloc_.make_room(width_, flags_, voices_);
    const StackStart start = alloc_.start_stack(width_, key, velocity, {dist_, phase_}, flags_, voices_);
    for (unsigned i = 0; i < start.members.count; ++i) {
        const unsigned s = start.members.slots[i];
        if (start.phase[i]) banks_[s / 4].set_phases(s % 4, *start.phase[i]);
        // A slot taken while its old note was still fading out ends that note.
        start_note(s, note);
    }
    if (mono_) {
        alloc_.mono_active = true;
        alloc_.mono_stack = start.id;
    }
}

void PolyEngine::note_on(std::uint8_t key, double velocity, SlotNote note) noexcept {
    idle_sleeping_slots();
    alloc_.set_pedal_key(key, false);

    auto restart_member = [&](unsigned s) {
        alloc_.redraw(s, flags_);
        flags_.sources[s][Source::Velocity] = velocity;
        flags_.poly_aftertouch[s] = 0.0;
        retag(s, note);
    };

    if (!mono_) {
        for (unsigned s = 0; s < VOICE_SLOTS; ++s) {
            if (alloc_.slot_state[s] != SlotState::Held || alloc_.slot_key[s] != key || in_mono_stack(s) ||
                !(note.channel == notes_[s].channel ||
                  (!mpe_.is_member(note.channel) && !mpe_.is_member(notes_[s].channel))))
                continue;
            const Members stack = alloc_.members(alloc_.stack_id[s]);
            for (std::uint8_t m : stack.view()) {
                flags_.retrigger[m] = 1;
                restart_member(m);
            }
            return;
        }
        begin_stack(key, velocity, note);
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
    begin_stack(key, velocity, note);
}

void PolyEngine::release_slot(unsigned slot) noexcept {
    alloc_.slot_state[slot] = SlotState::Released;
    flags_.gate[slot] = 0;
}

void PolyEngine::note_off(std::uint8_t key, std::uint8_t channel, std::int32_t id) noexcept {
    // A note id names its note whatever key the message gives; the key still counts for the pedal and the
    // mono key stack.
    const auto answers = [&](unsigned s) {
        return id != warpline_bridge::NO_NOTE_ID
                   ? notes_[s].owned && notes_[s].id == id
                   : alloc_.slot_key[s] == key && channel_answers(channel, notes_[s].channel);
    };
    if (alloc_.pedal) {
        alloc_.set_pedal_key(key, true);
        alloc_.held.up(key);
        if (!alloc_.mono_active) return;
    } else {
        for (unsigned s = 0; s < VOICE_SLOTS; ++s)
            if (alloc_.slot_state[s] == SlotState::Held && answers(s) && !in_mono_stack(s)) release_slot(s);
        alloc_.held.up(key);
    }
    if (!alloc_.mono_active) return;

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

void PolyEngine::leave_solo() noexcept {
    // The mono stack plays on as an ordinary stack of its current key, which that key's note-off (or the
    // pedal) then releases; the keys held for it no longer steer anything.
    alloc_.mono_active = false;
    alloc_.held = tandry_dsp::HeldKeys{};
}

void PolyEngine::all_notes_off() noexcept {
    // A note-off for every key that is down or sounding, so the pedal and the mono key stack see the
    // same releases as from the keyboard. The keys are taken first: releasing one changes the others.
    std::array<bool, 128> down{};
    for (unsigned s = 0; s < VOICE_SLOTS; ++s)
        if (alloc_.slot_state[s] == SlotState::Held) down[alloc_.slot_key[s] & 0x7F] = true;
    for (std::uint8_t key : alloc_.held.held()) down[key & 0x7F] = true;
    for (unsigned key = 0; key < down.size(); ++key)
        if (down[key]) note_off(static_cast<std::uint8_t>(key), 0, warpline_bridge::NO_NOTE_ID);
}

void PolyEngine::choke(warpline_bridge::NoteTarget target) noexcept {
    for (unsigned s = 0; s < VOICE_SLOTS; ++s) {
        const SlotState st = alloc_.slot_state[s];
        if ((st == SlotState::Held || st == SlotState::Released) && (target.is_all() || owned_by(s, target)))
            alloc_.choke(alloc_.stack_id[s], flags_, voices_);
    }
    if (target.is_all()) {
        alloc_.held = tandry_dsp::HeldKeys{};
        alloc_.pedal_keys = {};
    }
}

void PolyEngine::set_expression(unsigned slot, warpline_bridge::Expression kind, double value) noexcept {
    using warpline_bridge::Expression;
    if (!std::isfinite(value)) return;
    Expressions& x = expressions_[slot];
    switch (kind) {
    case Expression::volume:
        x.target.volume = std::clamp(value, 0.0, 4.0);
        break;
    case Expression::pan:
        x.target.pan = 2.0 * std::clamp(value, 0.0, 1.0) - 1.0;
        break;
    case Expression::tuning:
        x.target.tuning = std::clamp(value, -120.0, 120.0);
        break;
    case Expression::brightness:
        x.target.brightness = (std::clamp(value, 0.0, 1.0) - 0.5) * 2.0 * BRIGHTNESS_POSITIONS;
        break;
    case Expression::pressure:
        x.pressure = std::clamp(value, 0.0, 1.0);
        break;
    default: // vibrato and expression have no path of their own here
        return;
    }
    x.active = true;
}

void PolyEngine::expression(warpline_bridge::NoteTarget target, warpline_bridge::Expression kind,
                            float value) noexcept {
    for (unsigned s = 0; s < VOICE_SLOTS; ++s)
        if (owned_by(s, target)) set_expression(s, kind, value);
}

void PolyEngine::channel_expression(const warpline_bridge::ChannelExpression& e) noexcept {
    for (unsigned s = 0; s < VOICE_SLOTS; ++s)
        if (notes_[s].owned && alloc_.slot_state[s] != SlotState::Idle && notes_[s].channel == e.channel)
            set_expression(s, e.kind, e.value);
}

void PolyEngine::param_mod(warpline_bridge::ParamMod mod) noexcept {
    using warpline_model::Modulation;
    if (mod.index >= gorwick::PARAM_COUNT || !std::isfinite(mod.amount)) return;
    const Modulation scope = gorwick::PARAMS[mod.index].modulation();
    if (scope == Modulation::none) return;
    if (mod.target.is_all()) {
        global_mods_[mod.index] = mod.amount;
        apply_value(mod.index, mod.amount == 0.0f ? values_[mod.index] : modulated(mod.index, mod.amount));
        return;
    }
    if (scope != Modulation::per_voice) return;
    for (unsigned s = 0; s < VOICE_SLOTS; ++s) {
        if (!owned_by(s, mod.target)) continue;
        voice_mods_[s].amount[mod.index] = mod.amount;
        voice_mods_[s].active = true;
    }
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
        } else if (data1 == 120) {
            choke(warpline_bridge::NoteTarget::all());
        } else if (data1 == 64) {
            const bool down = (data2 & 0x40) != 0;
            const bool was_down = alloc_.pedal;
            alloc_.pedal = down;
            if (was_down && !down) release_pedal();
        }
        break;
    case 0xA0:
        for (unsigned s = 0; s < VOICE_SLOTS; ++s)
            if (alloc_.slot_state[s] == SlotState::Held && alloc_.slot_key[s] == (data1 & 0x7F) &&
                channel_answers(status & 15, notes_[s].channel))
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
    // Every slot rests and stands still, and nothing has happened since that could move one: only the
    // shared modulators run.
    const bool calm = calm_ && !stirred_;
    stirred_ = false;

    // A sleeping bank whose slots all rest sleeps on; one with anything to do wakes all its lanes.
    bool any_triggered = false, any_gated = false;
    std::array<bool, BANKS> waking{};
    for (unsigned s = 0; s < VOICE_SLOTS && !calm; ++s) {
        const GorwickVoice& v = voices_[s];
        any_triggered = any_triggered || v.triggered;
        any_gated = any_gated || v.gate_in;
        if (!v.resting || v.wanted() || flags_.fresh[s] != 0) waking[s / 4] = true;
    }

    // With no shared destination routed the shared smoothers sit at zero.
    Smoothers& shared_smoothers = smoothers_[VOICE_SLOTS];
    if (matrix_shares_ || !shared_still_) {
        Sources shared{};
        shared[Source::Lfo] = lfo_.output;
        shared[Source::ModWheel] = mod_wheel_;
        shared[Source::PitchBend] = alloc_.bend_semitones / 2.0;
        shared[Source::Constant] = 1.0;
        shared_smoothers.tick(matrix_.evaluate_shared(shared));
        shared_still_ = !matrix_shares_ && shared_smoothers.out == DestValues{} &&
                        shared_smoothers.pre == std::array<double, 3>{};
    }
    const DestValues& shared_mods = shared_smoothers.out;

    const double position = panel_.repeat_speed + shared_mods[Dest::RepeatRate];
    const double synced = sync_ ? repeat_clock::synced_hz(std::clamp(position, 0.0, 1.0), tempo_) : 0.0;
    repeat_.tick(any_triggered, any_gated, position, 0.0, synced);
    if (panel_.repeat && repeat_.fired)
        for (unsigned s = 0; s < VOICE_SLOTS; ++s)
            flags_.sources[s][Source::SampleHold] = unipolar(alloc_.slot_rng[s]);

    const double lfo_before = lfo_.output;
    lfo_.tick(panel_.vibrato_speed + shared_mods[Dest::VibratoSpeed]);
    if (calm) return;

    unsigned awake = 0;
    bool all_still = true;
    for (unsigned s = 0; s < VOICE_SLOTS; ++s) {
        GorwickVoice& v = voices_[s];
        Sources& src = flags_.sources[s];
        PathBank& bank = banks_[s / 4];
        const unsigned lane = s % 4;
        if (v.resting) {
            if (!waking[s / 4]) {
                if (!v.still(base_pitch_[s])) {
                    v.tick(repeat_, panel_, nullptr, base_pitch_[s]);
                    all_still = all_still && v.still(base_pitch_[s]);
                }
                continue;
            }
            // Nothing it held while it slept is heard: it starts from its targets. Its sources are what the
            // ticks it skipped would have left for its envelope offsets (its bank stood still meanwhile).
            v.resting = false;
            flags_.fresh[s] = 1;
            src[Source::Env] = v.envelope.level;
            src[Source::Lfo] = lfo_before;
            src[Source::Gate] = 0.0;
        }
        ++awake;
        const bool snap = flags_.fresh[s] != 0;

        // A voice the host modulates hears the panel and the matrix with its own offsets; the others share
        // them untouched.
        const VoicePanel* panel = &panel_;
        const Matrix* matrix = &matrix_;
        if (voice_mods_[s].active) {
            VoicePanel& own_panel = scratch_panel_;
            Matrix& own_matrix = scratch_matrix_;
            own_panel = panel_;
            own_matrix = matrix_;
            for (std::size_t k = 0; k < PER_VOICE.second; ++k) {
                const std::uint32_t i = PER_VOICE.first[k];
                const float offset = voice_mods_[s].amount[i];
                if (offset == 0.0f) continue;
                const float value = modulated(i, global_mods_[i] + offset);
                if (i >= gorwick::param::MOD_FIRST && i < gorwick::param::TRIM)
                    own_matrix.set(i - gorwick::param::MOD_FIRST, value);
                else
                    panel::apply_panel(own_panel, static_cast<int>(i), value);
            }
            panel = &own_panel;
            matrix = &own_matrix;
        }
        const bool shapes = voice_mods_[s].active ? matrix->shapes_envelope() : matrix_shapes_;

        // Filled only when the matrix shapes the envelope; clearing it per voice would cost more than the
        // rest.
        DestValues env_offsets;
        if (shapes) env_offsets = matrix->evaluate(src, v.sounding());
        v.tick(repeat_, *panel, shapes ? &env_offsets : nullptr, base_pitch_[s]);

        src[Source::Env] = v.envelope.level;
        src[Source::Lfo] = lfo_.output;
        src[Source::Gate] = v.env_gate ? 1.0 : 0.0;
        src[Source::VoiceIndex] = s / 19.0;
        src[Source::Delay] = v.delay_ramp;
        src[Source::ChorusLfo] = bank.chorus_lfo(lane);

        const DestValues values = matrix->evaluate(src, v.sounding());
        const DestValues& mods = snap ? smoothers_[s].snap(values) : smoothers_[s].tick(values);
        flags_.fresh[s] = 0;
        // Whatever the lane last held belongs to a note nobody hears any more.
        if (snap) bank.start_from_rest(lane);

        const NoteShape* shape = nullptr;
        if (Expressions& x = expressions_[s]; x.active) {
            const double c = x.snap ? 1.0 : smoothers_[s].slow;
            x.snap = false;
            x.value.tuning = approach(x.value.tuning, x.target.tuning, c);
            x.value.volume = approach(x.value.volume, x.target.volume, c);
            x.value.pan = approach(x.value.pan, x.target.pan, c);
            x.value.brightness = approach(x.value.brightness, x.target.brightness, c);
            shape = &x.value;
        }
        v.apply(lfo_.output, mods, snap, *panel, bank, lane, shape);
    }

    // Voices at rest are silent in sleeping banks already: nothing for the sleep to settle.
    calm_ = awake == 0 && all_still;
    if (awake == 0) return;
    const SleepOutcome sleep = settle_sleep(voices_);
    bank_asleep_ = sleep.bank_asleep;
    if (sleep.reference >= 0) {
        const auto ref = static_cast<unsigned>(sleep.reference);
        const std::uint32_t phase = banks_[ref / 4].chorus_phase(ref % 4);
        for (unsigned s = 0; s < VOICE_SLOTS; ++s)
            if (sleep.woken & (1u << s)) banks_[s / 4].set_chorus_phase(s % 4, phase);
    }

    // Without a slot routed to "Amp" a silent voice whose key is up can only fall further; with one, its
    // amplitude may rise again, so it keeps its ticks. So does a voice the host modulates.
    for (unsigned s = 0; s < VOICE_SLOTS; ++s) {
        GorwickVoice& v = voices_[s];
        if (!v.resting && bank_asleep_[s / 4] && v.silent && !v.wanted() && !matrix_may_raise_ &&
            !voice_mods_[s].active) {
            v.resting = true;
            // The ramps would have reached their ends unheard.
            v.pan_left.jump(v.pan_left.end);
            v.pan_right.jump(v.pan_right.end);
        }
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

void PolyEngine::render(float* const* outputs, std::uint32_t channel_count, std::uint32_t frames) noexcept {
    std::uint32_t i = 0;
    while (i < frames) {
        if (countdown_ == 0) {
            if (may_rest()) {
                quiet_ = true;
                break;
            }
            countdown_ = CONTROL_PERIOD - 1;
            control_tick();
        } else {
            --countdown_;
        }
        // Targets change only at control ticks, so every bank renders the run up to the next one whole, and
        // the effects take it as part of that control period.
        const std::uint32_t n = std::min(frames - i, countdown_ + 1);
        countdown_ -= n - 1;
        bool all_asleep = true;
        for (unsigned b = 0; b < BANKS; ++b) all_asleep = all_asleep && bank_asleep_[b];
        if (all_asleep)
            mix_silence(n);
        else
            mix_banks(n);
        const FxChain::Chunk out =
            fx_.process(std::span(bus_left_.data(), n), std::span(bus_right_.data(), n),
                        std::span(bus_mono_.data(), n), gain_, all_asleep, countdown_ == 0);
        chunk_log_[chunk_count_++ & 15] = n;
        copy_out(out, outputs, channel_count, i, n);
        i += n;
    }

    if (i < frames)
        for (std::uint32_t c = 0; c < channel_count; ++c) std::fill_n(outputs[c] + i, frames - i, 0.0f);
    // Whatever is left in the memories lies below the silence level: from here the output is exact zeros.
    if (quiet_) fx_.flush();
}

void PolyEngine::mix_silence(std::uint32_t n) noexcept {
    // Silent lanes add nothing, but their pan ramps and the trim keep time; the chain knows the buses are
    // silent.
    for (GorwickVoice& v : voices_) {
        if (v.resting) continue;
        advance(v.pan_left, n);
        advance(v.pan_right, n);
    }
    fx_.skip_trim(n);
}

void PolyEngine::mix_banks(std::uint32_t n) noexcept {
    // Awake banks render two by two; an odd one out alone.
    unsigned waiting = BANKS;
    for (unsigned b = 0; b < BANKS; ++b) {
        if (bank_asleep_[b]) continue;
        if (waiting == BANKS) {
            waiting = b;
            continue;
        }
        PathBank::render_pair(banks_[waiting], banks_[b], std::span(bank_out_[waiting].data(), n),
                              std::span(bank_out_[b].data(), n));
        waiting = BANKS;
    }
    if (waiting < BANKS) banks_[waiting].render(std::span(bank_out_[waiting].data(), n));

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
        const f32x4 gain{
            static_cast<float>(flags_.slot_gain[first]), static_cast<float>(flags_.slot_gain[first + 1]),
            static_cast<float>(flags_.slot_gain[first + 2]), static_cast<float>(flags_.slot_gain[first + 3])};
        for (std::uint32_t k = 0; k < n; ++k) {
            const f32x4 o = _mm_load_ps(bank_out_[b][k].data()) * gain;
            mono[k] += o;
            left[k] += o * pan_left.next();
            right[k] += o * pan_right.next();
        }
        pan_left.store(voices_, first, &GorwickVoice::pan_left);
        pan_right.store(voices_, first, &GorwickVoice::pan_right);
    }
    for (std::uint32_t k = 0; k < n; ++k) {
        const double scale = 0.25 * fx_.next_trim();
        bus_mono_[k] = lane_sum(mono[k]) * scale;
        bus_left_[k] = lane_sum(left[k]) * scale;
        bus_right_[k] = lane_sum(right[k]) * scale;
    }
}

void PolyEngine::copy_out(const FxChain::Chunk& out, float* const* outputs, std::uint32_t channel_count,
                          std::uint32_t offset, std::uint32_t frames) noexcept {
    if (channel_count == 1) {
        std::copy_n(out.mono.data(), frames, outputs[0] + offset);
        return;
    }
    std::copy_n(out.left.data(), frames, outputs[0] + offset);
    std::copy_n(out.right.data(), frames, outputs[1] + offset);
    for (std::uint32_t c = 2; c < channel_count; ++c)
        std::copy_n(out.mono.data(), frames, outputs[c] + offset);
}

bool PolyEngine::may_rest() const noexcept {
    // Asked at control ticks only, from state that does not depend on how the host cut its blocks, so every
    // host comes to rest on the same sample. Without a slot routed to "Amp" a silent released voice can only
    // fall further; with one, its amplitude may rise again until its envelope has reached zero.
    if (!fx_.at_rest()) return false;
    const bool may_rise = matrix_may_raise_;
    for (unsigned s = 0; s < VOICE_SLOTS; ++s) {
        const GorwickVoice& v = voices_[s];
        if (alloc_.slot_state[s] == SlotState::Held || !bank_asleep_[s / 4] || v.fading ||
            (may_rise && v.sounding()))
            return false;
    }
    return true;
}

void PolyEngine::process(float* const* outputs, std::uint32_t channel_count, std::uint32_t frames) noexcept {
    // The one guard for the whole audio path: banks and effects run inside it.
    const ScopedFlushDenormals denormals_off;
    if (quiet_) {
        // Everything a later note could hear stands still, so it makes no difference whether a host calls
        // this while quiet or not.
        for (std::uint32_t c = 0; outputs != nullptr && c < channel_count; ++c)
            std::fill_n(outputs[c], frames, 0.0f);
        fx_.rest(frames);
        return;
    }
    if (static_cast<float>(tempo_) != fx_tempo_) set_tempo(tempo_);

    if (outputs != nullptr && channel_count > 0 && frames > 0) {
        namespace p = gorwick::param;
        for (unsigned s = 0; s < VOICE_SLOTS; ++s) {
            const double pos = alloc_.stack_pos[s];
            const double key = alloc_.slot_key[s];
            double detune = detune_, spread = spread_;
            if (const VoiceMods& m = voice_mods_[s]; m.active) {
                if (m.amount[p::DETUNE] != 0.0f)
                    detune = modulated(p::DETUNE, global_mods_[p::DETUNE] + m.amount[p::DETUNE]);
                if (m.amount[p::SPREAD] != 0.0f)
                    spread = modulated(p::SPREAD, global_mods_[p::SPREAD] + m.amount[p::SPREAD]);
            }
            const double base = detune * pos / 1200.0 + (key - 36.0 + alloc_.bend_semitones) / 12.0;
            // A glide at rest follows its pitch.
            stirred_ = stirred_ || !(base == base_pitch_[s]);
            base_pitch_[s] = base;
            Sources& src = flags_.sources[s];
            src[Source::Key] = (key - 60.0) / 12.0;
            src[Source::ModWheel] = mod_wheel_;
            src[Source::Aftertouch] = std::max(flags_.poly_aftertouch[s], channel_aftertouch_);
            if (expressions_[s].active)
                src[Source::Aftertouch] = std::max(src[Source::Aftertouch], expressions_[s].pressure);
            src[Source::Spread] = spread * pos;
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

        render(outputs, channel_count, frames);
    }

    idle_sleeping_slots();
}

} // namespace gorwick_engine
