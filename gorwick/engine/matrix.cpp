/*
 * Turns up to eight routings into modulation values: a source passes through a polarity and a
 * shape, is scaled by an optional second source and by the depth, and is added to its destination.
 * Parameter writes enter through Matrix::set, which picks the slot and leaves decoding to
 * Slot::set. evaluate_shared fills the shared destinations and evaluate the per-voice ones, each
 * leaving the other's entries at 0. Smoothers eases a set of destination values from tick to tick.
 */
#include "gorwick/engine/matrix.h"

#include "gorwick/engine/choice.h"
#include "tandry_dsp/smoothing.h"

#include <algorithm>
#include <cmath>

namespace gorwick_engine {

namespace {

// Both curves keep the sign: shape 1 turns -0.5 into -0.25, and shape 2 turns -0.64 into -0.8.
double shape_value(double v, unsigned shape) noexcept {
    switch (shape) {
    case 1:
        return v * std::fabs(v);
    case 2:
        return std::copysign(std::sqrt(std::fabs(v)), v);
    default:
        return v;
    }
}

} // namespace

bool Source::is_shared(unsigned source) noexcept {
    return source == Lfo || source == ModWheel || source == PitchBend || source == Constant;
}

bool Source::is_bipolar(unsigned source) noexcept {
    return source == Lfo || source == Key || source == Spread || source == StackPos || source == PitchBend ||
           source == ChorusLfo;
}

bool Dest::takes(unsigned dest, unsigned source) noexcept {
    return !is_shared(dest) || Source::is_shared(source);
}

double Dest::factor(unsigned dest) noexcept {
    if (is_pitch(dest)) return 12.0;
    if (dest == LowPass || dest == HighPass || dest == Cutoff) return 4.0;
    return 1.0;
}

void Slot::set(unsigned field, float value) noexcept {
    switch (field) {
    case 0:
        on = value >= 0.5f;
        break;
    case 1:
        source = static_cast<std::uint8_t>(choice_index(value, SOURCE_COUNT));
        break;
    case 2:
        dest = static_cast<std::uint8_t>(choice_index(value, DEST_COUNT));
        break;
    case 3: {
        // Twelve curves are four polarities times three shapes: curve 8 gives polarity 2 and shape
        // 2.
        const unsigned curve = choice_index(value, 12);
        polarity = static_cast<std::uint8_t>(curve / 3);
        shape = static_cast<std::uint8_t>(curve % 3);
        break;
    }
    case 4: {
        const unsigned choice = choice_index(value, SOURCE_COUNT + 1);
        // Choice 0 means no scaling and shifts the sources up by one, so choice 2 is source 1,
        // Lfo.
        scale_by = static_cast<std::uint8_t>(choice == 0 ? unsigned{Source::None} : choice - 1);
        break;
    }
    case 5: {
        const unsigned curve = choice_index(value, 12);
        scale_polarity = static_cast<std::uint8_t>(curve / 3);
        scale_shape = static_cast<std::uint8_t>(curve % 3);
        break;
    }
    case 6:
        // std::clamp would let a NaN through into the sums, so any value that is not finite,
        // infinities included, becomes 0.
        depth = std::isfinite(value) ? std::clamp(static_cast<double>(value), -1.0, 1.0) : 0.0;
        break;
    default:
        break;
    }
}

bool Slot::in_scope() const noexcept {
    return Dest::takes(dest, source) && (scale_by == Source::None || Dest::takes(dest, scale_by));
}

double Slot::contribution(const Sources& sources) const noexcept {
    double s = 1.0;
    // None equals SOURCE_COUNT, one past the end of the array, so it must be caught before
    // indexing.
    if (scale_by != Source::None) {
        double c = sources[scale_by];
        switch (scale_polarity) {
        case 0:
            // A bipolar source moves from -1..1 to 0..1, so Lfo at -0.5 scales by 0.25.
            if (Source::is_bipolar(scale_by)) c = (c + 1.0) * 0.5;
            break;
        case 1:
            c = 2.0 * c - 1.0;
            break;
        case 2:
            c = std::fabs(c);
            break;
        default:
            c = (c + 1.0) * 0.5;
            break;
        }
        // The clamp means the scale can reduce the route but not amplify or invert it, and it
        // keeps negative values from the square root. With polarity 1 a source below 0.5 ends at
        // 0.
        s = std::clamp(c, 0.0, 1.0);
        if (scale_shape == 1) s = s * s;
        if (scale_shape == 2) s = std::sqrt(s);
    }

    double v = sources[source];
    switch (polarity) {
    case 1:
        v = 2.0 * v - 1.0;
        break;
    case 2:
        v = std::fabs(v);
        break;
    case 3:
        v = (v + 1.0) * 0.5;
        break;
    default:
        break;
    }
    v = shape_value(v, shape);

    // Cubing makes small pitch depths finer and keeps their sign: depth 0.5 gives 0.125 * 12 =
    // 1.5.
    const double d = Dest::is_pitch(dest) ? depth * depth * depth : depth;
    return s * v * d * Dest::factor(dest);
}

void Matrix::set(unsigned offset, float value) noexcept {
    // Offset 37 is slot 5, field 2; offsets from 56 up are ignored.
    const unsigned slot = offset / SLOT_FIELDS;
    if (slot < MATRIX_SLOTS) slots[slot].set(offset % SLOT_FIELDS, value);
}

DestValues Matrix::evaluate_shared(const Sources& sources) const noexcept {
    DestValues out{};
    for (const Slot& slot : slots)
        if (slot.on && Dest::is_shared(slot.dest) && slot.in_scope())
            out[slot.dest] += slot.contribution(sources);
    return out;
}

namespace {

// A voice that is not sounding lets only its envelope and gate reach "Amp".
Sources amp_sources_of_silent(const Sources& sources) noexcept {
    Sources masked{};
    masked[Source::Env] = sources[Source::Env];
    masked[Source::Gate] = sources[Source::Gate];
    return masked;
}

} // namespace

DestValues Matrix::evaluate(const Sources& sources, bool sounding) const noexcept {
    DestValues out{};
    bool amp_routed = false;
    for (const Slot& slot : slots) {
        // No in_scope check is needed here, since a per-voice destination takes every source.
        if (!slot.on || Dest::is_shared(slot.dest)) continue;
        if (slot.dest == Dest::Amp) {
            if (slot.depth != 0.0) amp_routed = true;
            out[Dest::Amp] +=
                sounding ? slot.contribution(sources) : slot.contribution(amp_sources_of_silent(sources));
        } else {
            out[slot.dest] += slot.contribution(sources);
        }
    }
    // With no live Amp slot the envelope sets the amplitude directly. A live slot replaces it, so
    // the envelope then counts only where a slot routes it.
    if (!amp_routed) out[Dest::Amp] = sources[Source::Env];
    return out;
}

bool Matrix::shapes_envelope() const noexcept {
    return std::any_of(slots.begin(), slots.end(), [](const Slot& s) {
        return s.on && s.depth != 0.0 &&
               (s.dest == Dest::Attack || s.dest == Dest::Decay || s.dest == Dest::EnvLength);
    });
}

// The condition must match amp_routed in evaluate, or callers would be told the wrong thing about
// who drives the amplitude.
bool Matrix::routes_amp() const noexcept {
    return std::any_of(slots.begin(), slots.end(),
                       [](const Slot& s) { return s.on && s.depth != 0.0 && s.dest == Dest::Amp; });
}

Smoothers::Smoothers(double control_rate) noexcept
    : fast{tandry_dsp::smoothing_coefficient(0.0013, control_rate)}, slow{tandry_dsp::smoothing_coefficient(
                                                                         0.005, control_rate)} {}

const DestValues& Smoothers::snap(const DestValues& values) noexcept {
    out = values;
    // The order must match PITCHES in tick. Setting pre too keeps the next tick from pulling the
    // pitch away from the snapped value.
    pre = {values[Dest::Pitch], values[Dest::Vco2Pitch], values[Dest::Vco1Pitch]};
    return out;
}

const DestValues& Smoothers::tick(const DestValues& values) noexcept {
    static constexpr std::array<unsigned, 3> PITCHES{Dest::Pitch, Dest::Vco2Pitch, Dest::Vco1Pitch};
    // Saved before the slow loop overwrites them, as the second fast stage continues from the old
    // outputs.
    const std::array<double, 3> pitches{out[Dest::Pitch], out[Dest::Vco2Pitch], out[Dest::Vco1Pitch]};
    // Every destination through the slow smoother in one straight loop; the pitches then take their
    // two fast stages from where they were.
    for (unsigned d = 0; d < DEST_COUNT; ++d) out[d] += slow * (values[d] - out[d]);
    for (unsigned i = 0; i < PITCHES.size(); ++i) {
        const unsigned d = PITCHES[i];
        pre[i] += fast * (values[d] - pre[i]);
        out[d] = pitches[i] + fast * (pre[i] - pitches[i]);
    }
    return out;
}

} // namespace gorwick_engine
