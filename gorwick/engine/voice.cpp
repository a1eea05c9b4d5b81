/*
 * Turns keys, panel settings and matrix values into the pitch, amplitude, pan and sleep state of a
 * voice, one step per 32 samples. The shared repeat clock has to advance first, because
 * GorwickVoice::tick clears the trigger flags that clock is told about. tick then moves envelope,
 * delay ramp, bender and glide; apply combines their results with the matrix values and hands them
 * to a bank lane. A choke fade spans both: tick leaves the envelope alone while it runs and apply
 * counts it down. settle_sleep reads the silent flags apply leaves behind and decides sleep for
 * four voices at a time.
 */
#include "gorwick/engine/voice.h"

#include "gorwick/engine/bank.h"
#include "gorwick/engine/filters.h"
#include "gorwick/engine/path.h"

#include <algorithm>
#include <cmath>

namespace gorwick_engine {

namespace {

constexpr double LOG2_81 = 6.339850002884624;

} // namespace

double audio_taper::of(double x) noexcept {
    const double c = std::clamp(x, 0.0, 1.0);
    // The factor is 81/80, which makes this (81^c - 1) / 80 with the exponent kept at or below
    // zero. At c = 0.5, 81^-0.5 is 1/9 and the result is 1 - 1.0125 * 8/9 = 0.1.
    return 1.0 - 1.0124999999963293 * (1.0 - fast_exp2((c - 1.0) * LOG2_81));
}

const std::array<RateDivision, RATE_DIVISIONS> RATE_DIVISION_ROWS{{
    {"4/1", 16.0},     {"2/1", 8.0},      {"1/1.", 6.0},      {"1/1", 4.0},      {"1/2.", 3.0},
    {"1/1T", 8.0 / 3}, {"1/2", 2.0},      {"1/4.", 1.5},      {"1/2T", 4.0 / 3}, {"1/4", 1.0},
    {"1/8.", 0.75},    {"1/4T", 2.0 / 3}, {"1/8", 0.5},       {"1/16.", 0.375},  {"1/8T", 1.0 / 3},
    {"1/16", 0.25},    {"1/32.", 0.1875}, {"1/16T", 1.0 / 6}, {"1/32", 0.125},   {"1/32T", 1.0 / 12},
}};

const RateDivision& RateDivision::for_position(double position) noexcept {
    // Position 0.45 gives row 9, "1/4"; position 1 gives 20 and is clamped to row 19. NaN has to
    // go before the cast, since clamp would pass it on and converting it to an integer is
    // undefined.
    const double row = std::floor(20.0 * (std::isnan(position) ? 0.0 : position));
    return RATE_DIVISION_ROWS[static_cast<std::size_t>(std::clamp(row, 0.0, 19.0))];
}

double repeat_clock::free_rate_hz(double position, double octaves) noexcept {
    // 2 Hz at position 0 up to 25 Hz at 1; the octaves come after the clamp and can leave that
    // range.
    return 2.0 * std::pow(12.5, std::clamp(position, 0.0, 1.0)) * std::exp2(octaves);
}

double repeat_clock::synced_hz(double position, double tempo) noexcept {
    return std::clamp(tempo / 60.0 / RateDivision::for_position(position).beats, 0.05, 60.0);
}

// The level carries across stage changes, so a retrigger climbs from where it stands. The memo
// keys leave out tick_length and attack_constant, so both have to be set before the first call.
void RcEnvelope::tick(bool gate, bool trigger, const EnvelopeParams& p) noexcept {
    const double m = p.long_times ? 11.0 : 1.0;
    if (trigger) stage = Attack;
    // A trigger outranks a closed gate for this one tick; the next tick with neither goes to
    // Release.
    if (!gate && !trigger) stage = Release;
    switch (stage) {
    case Attack: {
        const double a = std::clamp(p.attack, 0.0, 1.0);
        // From 0, the distance to 1.5 shrinks to a third after t * m seconds, which puts the level
        // at 1.5 - 0.5 = 1. t runs from 2 ms to 1 s.
        level = 1.5 + (level - 1.5) * attack_factor.get({a, m}, [&] {
            const double t = 0.002 * std::pow(500.0, a);
            return std::exp(-tick_length * attack_constant / (t * m));
        });
        if (level >= 1.0) {
            level = 1.0;
            stage = Decay;
        }
        break;
    }
    case Decay: {
        const double d = std::clamp(p.decay, 0.0, 1.0);
        // At decay 1 the time constant would divide by zero; skipping the step holds the level. At
        // 0.5 it is 0.15 / 0.125 = 1.2 s, times m.
        if (d < 1.0) {
            const double one_minus = 1.0 - d;
            const double tau = 0.15 / (one_minus * one_minus * one_minus) * m;
            level *= fall_factor.get(tau, [&] { return std::exp(-tick_length / tau); });
        }
        break;
    }
    default: {
        const double tau = p.sustain ? 0.3 * m : 0.01;
        level *= fall_factor.get(tau, [&] { return std::exp(-tick_length / tau); });
        break;
    }
    }
}

void PortamentoGlide::set_time_scale(double scale) noexcept {
    if (scale == time_scale) return;
    time_scale = scale;
    // NaN equals nothing, so the next gliding tick recomputes the coefficient.
    cached_time = std::numeric_limits<double>::quiet_NaN();
}

void PortamentoGlide::restart() noexcept {
    started = false;
    cached_time = std::numeric_limits<double>::quiet_NaN();
    output = 0.0;
}

void PortamentoGlide::tick(double glide_time, bool portamento, double target) noexcept {
    if (!portamento || !started) {
        started = true;
        output = target;
        return;
    }
    if (!(glide_time == cached_time)) {
        cached_time = glide_time;
        const double ticks = audio_taper::of(glide_time) * 2.0 * time_scale * rate;
        // ticks is the time constant in control periods; at one or fewer, zero included, the
        // output arrives at once.
        coefficient = ticks > 1.0 ? 1.0 - std::exp(-1.0 / ticks) : 1.0;
    }
    // The snap ends the exponential approach on exactly the target, which still() tests for
    // equality.
    output = std::fabs(target - output) < 1e-6 ? target : output + coefficient * (target - output);
}

void VibratoLfo::tick(double speed) noexcept {
    output = phase < 0.25 ? 4.0 * phase : phase < 0.75 ? 2.0 - 4.0 * phase : 4.0 * phase - 4.0;
    phase += step_of_speed.get(speed, [&] {
        // e^2.0149 is about 7.5, so the speed runs from 2 to 15 Hz.
        return 2.0 * std::exp(2.0149030205422647 * std::clamp(speed, 0.0, 1.0)) / control_rate;
    });
    phase -= std::floor(phase);
}

void SharedRepeat::tick(bool any_triggered, bool any_gated, double position, double octaves,
                        double synced) noexcept {
    // A trigger restarts the cycle if no gate was open at the previous tick; later keys join the
    // running one.
    if (any_triggered && !was_gated) {
        phase = 0.0;
        fired = true;
        high = true;
        was_gated = any_gated;
        return;
    }
    was_gated = any_gated;
    const double rate = synced > 0.0 ? synced * std::exp2(octaves) : free_rate.get({position, octaves}, [&] {
        return repeat_clock::free_rate_hz(position, octaves);
    });
    // The cap keeps phase below 1.25, so one subtraction wraps it and a tick that fires also lands
    // in the high half.
    phase += std::min(rate / control_rate, 0.25);
    fired = phase >= 1.0;
    if (fired) phase -= 1.0;
    high = phase < 0.5;
}

GorwickVoice::GorwickVoice(bool sleeps, double sample_rate) noexcept : may_sleep{sleeps} {
    control_rate = sample_rate / 32.0;
    envelope.tick_length = 1.0 / control_rate;
    const double decay_ticks = 0.08 * control_rate;
    bender_decay = decay_ticks > 1.0 ? std::exp(-1.0 / decay_ticks) : 0.0;
    glide.rate = control_rate;
    reset();
}

void GorwickVoice::reset() noexcept {
    pan_left.jump(1.0f);
    pan_right.jump(1.0f);
    envelope.level = 0.0;
    envelope.stage = RcEnvelope::Release;
    bender_offset = 0.0;
    delay_ramp = 0.0;
    vibrato_hz = 0.0;
    vibrato_scale = 0.0;
    pitch_octaves = 0.0;
    amp = 0.0;
    fade_gain = 1.0;
    fade_amp = 0.0;
    glide.restart();
    silent_count = 0;
    gate_in = triggered = retriggered = repeat_latch = env_gate = fading = woke = false;
    // A voice that may not sleep starts out not silent and apply leaves it so, which keeps its
    // bank awake.
    silent = asleep = resting = may_sleep;
}

void GorwickVoice::start_choke_fade() noexcept {
    // Latching again would take an amplitude already scaled by fade_gain and scale it twice.
    if (fading) return;
    fade_amp = amp;
    fading = true;
}

void GorwickVoice::fold_fade_into_envelope() noexcept {
    // A level of 0.8 at fade gain 0.25 goes on as 0.2. Call this before tick: while fading is set,
    // tick clears a trigger without passing it to the envelope.
    envelope.level *= fade_gain;
    fading = false;
    fade_gain = 1.0;
}

void GorwickVoice::tick(const SharedRepeat& repeat, const VoicePanel& panel, const DestValues* env_offsets,
                        double base_pitch) noexcept {
    const bool b = triggered || retriggered;
    bool trigger = b;
    if (panel.repeat) {
        // A key pressed in the clock's low half would find the gate shut. The latch holds it open
        // until the clock next fires, when high takes over.
        repeat_latch = gate_in && !repeat.fired && (repeat_latch || b);
        trigger = b || (gate_in && repeat.fired);
        env_gate = gate_in && (repeat.high || repeat_latch);
    } else {
        repeat_latch = false;
        env_gate = gate_in;
    }

    if (!fading) {
        EnvelopeParams p{panel.attack, panel.decay, panel.sustain, panel.long_env};
        if (env_offsets) {
            const DestValues& o = *env_offsets;
            p.attack += o[Dest::Attack] + o[Dest::EnvLength];
            p.decay += o[Dest::Decay] + o[Dest::EnvLength];
        }
        envelope.tick(env_gate, trigger, p);
    }

    // Retriggers leave the ramp alone. It fills in 0.6 s and keeps its value once the key is up.
    if (triggered) delay_ramp = 0.0;
    if (gate_in) delay_ramp = std::min(delay_ramp + 1.0 / (0.6 * control_rate), 1.0);
    vibrato_scale = panel.vibrato ? 1.0 : panel.delay_vibrato ? delay_ramp : 0.0;

    if (!panel.bender) {
        bender_offset = 0.0;
    } else if (triggered) {
        bender_offset = -20.0;
    } else {
        bender_offset *= bender_decay;
        // Ends the decaying tail at exactly zero, so that still() can become true.
        if (bender_offset > -0.001) bender_offset = 0.0;
    }

    const double target_hz = hz_of_pitch.get(base_pitch, [&] { return KEY36_HZ * fast_exp2(base_pitch); });
    glide.tick(panel.glide_time, panel.portamento, bender_offset + target_hz);
    triggered = retriggered = false;
}

void GorwickVoice::apply(double lfo, const DestValues& mods, bool snap, const VoicePanel& panel,
                         PathBank& bank, unsigned lane, const NoteShape* shape) noexcept {
    const double depth_position = panel.vibrato_depth + mods[Dest::VibratoDepth];
    const double depth = vibrato_taper.get(depth_position, [&] { return audio_taper::of(depth_position); });
    // The swing is in Hz, so the same depth is a wider interval on low notes.
    vibrato_hz = vibrato_scale * 27.0 * depth * lfo;
    const double f = glide.output + vibrato_hz;
    pitch_octaves = octaves_of_hz.get(f, [&] { return std::log2(std::max(f, 1.0) / KEY36_HZ); }) +
                    mods[Dest::Pitch] / 12.0;
    if (shape) pitch_octaves += shape->tuning / 12.0;

    double amplitude = 0.0;
    if (fading) {
        fade_gain -= 1.0 / (0.005 * control_rate);
        if (fade_gain < 1e-9) fade_gain = 0.0; // the steps' rounding must not add a tick to the fade
        amplitude = fade_amp * fade_gain;
        if (fade_gain <= 0.0) {
            // The choked note's level must not come back once fading clears.
            envelope.level = 0.0;
            envelope.stage = RcEnvelope::Release;
            fading = false;
            fade_gain = 1.0;
        }
    } else if (envelope.level > 0.0 || gate_in) {
        amplitude = std::clamp(mods[Dest::Amp], 0.0, 1.0);
        if (shape) amplitude *= shape->volume;
    }
    amp = amplitude;

    // The sums read the shared panel, not the fresh copy, so no load waits on the copy's stores.
    VoicePanel offset = panel;
    offset.balance = panel.balance + mods[Dest::Balance];
    offset.reso = panel.reso + mods[Dest::Reso];
    offset.env = panel.env + mods[Dest::FilterEnv];
    offset.vco1_pitch_offset = panel.vco1_pitch_offset + mods[Dest::Vco1Pitch] / 12.0;
    // Cutoff moves both filters, brightness the low-pass alone.
    offset.low_pass_offset = mods[Dest::LowPass] + mods[Dest::Cutoff] + (shape ? shape->brightness : 0.0);
    offset.high_pass_offset = mods[Dest::HighPass] + mods[Dest::Cutoff];
    const double cutoff_vibrato = panel.cutoff_vibrato ? 4.0 * depth * lfo : 0.0;
    bank.control(lane, offset, pitch_octaves, mods[Dest::Vco2Pitch] / 12.0, cutoff_vibrato, envelope.level,
                 amplitude);

    float left = 1.0f, right = 1.0f;
    if (const double p = mods[Dest::Pan] + (shape ? shape->pan : 0.0); p != 0.0) {
        // Equal power: p = 0 would give sqrt(2) * cos(pi/4) = 1 on both sides, the value used when
        // the branch is skipped; p = 1 gives 0 and 1.414.
        const double theta = (std::clamp(p, -1.0, 1.0) + 1.0) * (M_PI / 4.0);
        left = static_cast<float>(M_SQRT2 * std::cos(theta));
        right = static_cast<float>(M_SQRT2 * std::sin(theta));
    }
    if (snap) {
        pan_left.jump(left);
        pan_right.jump(right);
    } else {
        pan_left.ramp_to(left);
        pan_right.ramp_to(right);
    }

    if (amplitude > 0.01) {
        silent_count = 0;
        silent = false;
    } else if (may_sleep) {
        // Three quiet ticks are counted and the fourth in a row sets silent.
        if (silent_count >= 3)
            silent = true;
        else
            ++silent_count;
    }
}

SleepOutcome settle_sleep(std::span<GorwickVoice, VOICE_SLOTS> voices) noexcept {
    SleepOutcome out;
    for (unsigned b = 0; b < BANKS; ++b) {
        bool all_silent = true;
        for (unsigned i = 0; i < 4; ++i) all_silent = all_silent && voices[4 * b + i].silent;
        out.bank_asleep[b] = all_silent;
        for (unsigned i = 0; i < 4; ++i) {
            GorwickVoice& v = voices[4 * b + i];
            // Must read asleep before the next line overwrites it. A silent voice counts as woken
            // too when its bank wakes.
            v.woke = !all_silent && v.asleep;
            v.asleep = all_silent;
            if (v.woke) out.woken |= 1u << (4 * b + i);
        }
    }
    if (out.woken == 0) return out;
    // Prefers a slot that was already awake; if there is none, the next loop takes the first woken
    // one, so the shift below has a valid slot.
    for (unsigned s = 0; s < VOICE_SLOTS && out.reference < 0; ++s)
        if (!voices[s].asleep && !voices[s].woke) out.reference = static_cast<int>(s);
    for (unsigned s = 0; s < VOICE_SLOTS && out.reference < 0; ++s)
        if (voices[s].woke) out.reference = static_cast<int>(s);
    out.woken &= ~(1u << out.reference);
    return out;
}

} // namespace gorwick_engine
