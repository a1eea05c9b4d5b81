/*
 * Builds the instrument's parameter table at compile time and fixes the numbers it is addressed
 * by. An index from param picks a position in PARAMS, the label arrays name the steps of stepped
 * values, and detail::make_params joins names, ranges, defaults, display conversions and
 * modulation scope into one spec per index. The modulation slots form a regular block of seven
 * parameters each, reached through param::mod. Ids are index + 1 and appear in preset texts as p1,
 * p2 and so on, so moving an entry changes what existing texts mean.
 */
#pragma once

#include "gorwick/display.h"
#include "warpline_model/param.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace gorwick {

// Label lists; a stepped value is the position of its label.
namespace labels {
inline constexpr std::string_view SCALE[] = {"32'", "16'", "8'", "4'", "2'"};
inline constexpr std::string_view WAVE[] = {"Triangle", "Square", "Sawtooth", "Chorus I", "Chorus II"};
inline constexpr std::string_view SELECT[] = {"Duet",     "Ring Lo",       "Ring Hi",
                                              "Ring Fix", "Pitched Noise", "White Noise"};
inline constexpr std::string_view TUNING[] = {"Free", "Just", "Equal"};
inline constexpr std::string_view WIDTH[] = {"1", "2",  "3",  "4",  "5",  "6",  "7",  "8",
                                             "9", "10", "11", "12", "13", "14", "15", "16"};
inline constexpr std::string_view DIST[] = {"Lin", "Geo", "Rnd"};
// Three entries per note length: plain, dotted and triplet. Position 10 is therefore 3 * 3 + 1,
// the dotted 1/8, which is the default.
inline constexpr std::string_view DELAY_DIVISION[] = {"1/1",  "1/1.",  "1/1T",  "1/2",  "1/2.",  "1/2T",
                                                      "1/4",  "1/4.",  "1/4T",  "1/8",  "1/8.",  "1/8T",
                                                      "1/16", "1/16.", "1/16T", "1/32", "1/32.", "1/32T"};
inline constexpr std::string_view MODE[] = {"Poly", "Solo"};
inline constexpr std::string_view CHORUS_MODE[] = {"I", "II"};
// Shared with the modulation matrix: the positions are its source, destination and curve numbers.
inline constexpr std::string_view MOD_SOURCE[] = {
    "Env",       "LFO",  "Velocity",    "Key",   "Mod Wheel",  "Aftertouch", "Note Random", "Spread",
    "Stack Pos", "Gate", "Voice Index", "Delay", "Pitch Bend", "Chorus LFO", "S&H",         "Constant"};
// matrix_panel.cpp refers to Vibrato Speed and Repeat Rate by their positions here, 15 and 16, and
// to four entries of MOD_SOURCE in the same way, so a reordering has to be matched there.
inline constexpr std::string_view MOD_DEST[] = {
    "Pitch",         "VCO 2 Pitch", "Balance",     "Low Pass",      "High Pass",  "Cutoff",
    "Reso",          "Amp",         "Pan",         "Attack",        "Decay",      "Env Length",
    "Vibrato Depth", "Filter Env",  "VCO 1 Pitch", "Vibrato Speed", "Repeat Rate"};
inline constexpr std::string_view MOD_CURVE[] = {
    "Lin", "Exp",     "Log",     "Bipolar",  "Bipolar Exp",  "Bipolar Log",
    "Abs", "Abs Exp", "Abs Log", "Unipolar", "Unipolar Exp", "Unipolar Log"};
// "None", then the sources: value v >= 1 scales by source v - 1.
inline constexpr std::string_view MOD_SCALE_BY[] = {
    "None",       "Env",         "LFO",        "Velocity",  "Key",     "Mod Wheel",
    "Aftertouch", "Note Random", "Spread",     "Stack Pos", "Gate",    "Voice Index",
    "Delay",      "Pitch Bend",  "Chorus LFO", "S&H",       "Constant"};
} // namespace labels

// Parameter indices (the position in PARAMS; the CLAP id is index + 1).
namespace param {
// Runs from 0 without gaps once the slot block is counted in. An entry added just before COUNT
// keeps the existing ids; one inserted earlier shifts the ids after it.
enum : std::uint32_t {
    SCALE,
    WAVE,
    SELECT,
    BALANCE,
    VCO2,
    EFFECT,
    FINE,
    TUNING,
    HIGH_PASS,
    LOW_PASS,
    STOP,
    RESO,
    ENV,
    ATTACK,
    DECAY,
    SUSTAIN,
    LONG,
    VIBRATO_SPEED,
    VIBRATO_DEPTH,
    VIBRATO,
    DELAY_VIBRATO,
    CUTOFF_VIBRATO,
    REPEAT_SPEED,
    REPEAT,
    SYNC,
    GLIDE_TIME,
    PORTAMENTO,
    BENDER,
    GAIN,
    WIDTH,
    MODE,
    LEGATO,
    DETUNE,
    SPREAD,
    PHASE,
    DIST,
    // Index 36, the first of 8 * 7 = 56 slot parameters. The other 55 have no names here and are
    // reached through mod().
    MOD_FIRST,
    // The numbering resumes after the slot block: 36 + 56 = 92. The assertion below fails if an
    // insertion above or a change in the size of the block makes this number wrong.
    TRIM = 92,
    CHORUS_ON,
    CHORUS_MODE,
    CHORUS_RATE,
    CHORUS_DEPTH,
    CHORUS_MIX,
    CHORUS_HISS,
    CHORUS_DRIFT,
    CHORUS_RIPPLE,
    DELAY_ON,
    DELAY_TIME,
    DELAY_SYNC,
    DELAY_DIVISION,
    DELAY_FEEDBACK,
    DELAY_MIX,
    DELAY_PING_PONG,
    REVERB_ON,
    REVERB_SIZE,
    REVERB_DECAY,
    REVERB_DAMP,
    REVERB_MIX,
    LIMIT,
    REVERB_LOW_CUT,
    DELAY_COLOUR,
    FIX,
    // One past the last index, so it has to stay at the end; it sizes PARAMS and the arrays
    // indexed like it.
    COUNT
};

// The seven parameters of a modulation slot, in their order inside the slot.
enum ModField : std::uint32_t {
    // The fields have to stay contiguous from 0, because loops elsewhere count through them and
    // cast the counter to ModField.
    MOD_ON,
    MOD_SOURCE,
    MOD_DEST,
    MOD_CURVE,
    MOD_SCALE_BY,
    MOD_SCALE_CURVE,
    MOD_DEPTH,
    // The number of fields, and so the distance between the same field of two neighbouring slots.
    // matrix::slot_at returns an array of seven that has to match it.
    MOD_FIELDS
};
// A change here also needs a new value for TRIM and a matching MOD_NAMES, and it moves the ids of
// everything after the slots.
inline constexpr std::uint32_t MOD_SLOTS = 8;

// slot is 0-based (slot 0 is "Mod 1").
constexpr std::uint32_t mod(std::uint32_t slot, ModField field) {
    // For example mod(1, MOD_DEPTH) = 36 + 7 * 1 + 6 = 49, which is "Mod 2 Depth" with id 50. The
    // slot is not range-checked: callers keep it below MOD_SLOTS, since slot 8 already lands on
    // TRIM.
    return MOD_FIRST + MOD_FIELDS * slot + field;
}
} // namespace param

inline constexpr std::size_t PARAM_COUNT = param::COUNT;
// The slot after the last one has to begin exactly at TRIM; otherwise slot parameters would
// overlap the named ones or leave a gap.
static_assert(param::mod(param::MOD_SLOTS, param::MOD_ON) == param::TRIM);

namespace detail {

using warpline_model::Modulation;
using warpline_model::ParamCurve;
using warpline_model::ParamDisplay;
using warpline_model::ParamSpec;

// Written out as literals so that the names exist at compile time and last as long as the program.
// Entry 7 * slot + field belongs to mod(slot, field), so the order has to follow ModField. Leaving
// one out at the end gives an empty name, which the check in params.cpp rejects.
inline constexpr std::string_view MOD_NAMES[param::MOD_SLOTS * param::MOD_FIELDS] = {
    "Mod 1 On",          "Mod 1 Source",      "Mod 1 Dest",        "Mod 1 Curve",       "Mod 1 Scale By",
    "Mod 1 Scale Curve", "Mod 1 Depth",       "Mod 2 On",          "Mod 2 Source",      "Mod 2 Dest",
    "Mod 2 Curve",       "Mod 2 Scale By",    "Mod 2 Scale Curve", "Mod 2 Depth",       "Mod 3 On",
    "Mod 3 Source",      "Mod 3 Dest",        "Mod 3 Curve",       "Mod 3 Scale By",    "Mod 3 Scale Curve",
    "Mod 3 Depth",       "Mod 4 On",          "Mod 4 Source",      "Mod 4 Dest",        "Mod 4 Curve",
    "Mod 4 Scale By",    "Mod 4 Scale Curve", "Mod 4 Depth",       "Mod 5 On",          "Mod 5 Source",
    "Mod 5 Dest",        "Mod 5 Curve",       "Mod 5 Scale By",    "Mod 5 Scale Curve", "Mod 5 Depth",
    "Mod 6 On",          "Mod 6 Source",      "Mod 6 Dest",        "Mod 6 Curve",       "Mod 6 Scale By",
    "Mod 6 Scale Curve", "Mod 6 Depth",       "Mod 7 On",          "Mod 7 Source",      "Mod 7 Dest",
    "Mod 7 Curve",       "Mod 7 Scale By",    "Mod 7 Scale Curve", "Mod 7 Depth",       "Mod 8 On",
    "Mod 8 Source",      "Mod 8 Dest",        "Mod 8 Curve",       "Mod 8 Scale By",    "Mod 8 Scale Curve",
    "Mod 8 Depth",
};

// The conversion to the shown percentage and the one back. The stored value remains the fraction,
// so 0.25 is what a preset text holds for 25 %.
inline constexpr ParamDisplay PERCENT{percent, from_percent};

// A continuous parameter whose unit and decimals concern its display; min, max and def are in
// stored units.
constexpr ParamSpec num(std::string_view name, float min, float max, float def, std::string_view unit,
                        std::uint8_t decimals) {
    return ParamSpec::continuous(name, min, max, def).unit(unit).decimals(decimals);
}
// For fractions that run over the full 0 to 1. A percentage with another range, such as Delay
// Feedback or a slot's depth, uses num with PERCENT instead.
constexpr ParamSpec pct(std::string_view name, float def) {
    return num(name, 0, 1, def, "%", 0).display(PERCENT);
}

// Fills the table by index, so the order of the assignments does not matter, then adds modulation
// scopes and ids in separate passes. The spec setters return a changed copy, which is why those
// passes assign the result back to the same entry.
constexpr std::array<ParamSpec, param::COUNT> make_params() {
    namespace p = param;
    namespace l = labels;
    std::array<ParamSpec, p::COUNT> t{};
    // The last argument of stepped is a label position: 2 is "8'" here and "Sawtooth" for Wave
    // below.
    t[p::SCALE] = ParamSpec::stepped("Scale", l::SCALE, 2);
    t[p::WAVE] = ParamSpec::stepped("Wave", l::WAVE, 2);
    t[p::SELECT] = ParamSpec::stepped("Select", l::SELECT, 0);
    t[p::BALANCE] = pct("Balance", 0);
    // Stored as a position from 0 to 1; the pair of functions converts it to semitones and back.
    // Preset texts hold the position, not the semitones.
    t[p::VCO2] = num("VCO 2", 0, 1, 0, "st", 2).display({coarse_semitones, coarse_position});
    t[p::EFFECT] = ParamSpec::toggle("Effect", 1);
    t[p::FINE] =
        num("Fine", -1, 1, 0, "ct", 1).display({fine_cents, fine_position}).curve(ParamCurve::bipolar());
    t[p::TUNING] = ParamSpec::stepped("Tuning", l::TUNING, 0);
    // Both filters are stored on the same 0 to 10 scale and shown in Hz. Their defaults are its
    // opposite ends, 0 for High Pass and 10 for Low Pass.
    t[p::HIGH_PASS] = num("High Pass", 0, 10, 0, "Hz", 0).display({cutoff_hz, cutoff_marks});
    t[p::LOW_PASS] = num("Low Pass", 0, 10, 10, "Hz", 0).display({cutoff_hz, cutoff_marks});
    t[p::STOP] = ParamSpec::toggle("Stop", 1);
    t[p::RESO] = pct("Reso", 0);
    t[p::ENV] = pct("Env", 0);
    t[p::ATTACK] = num("Attack", 0, 1, 0, "s", 3).display({attack_seconds, attack_position});
    t[p::DECAY] = num("Decay", 0, 1, 1, "s", 3).display({decay_seconds, decay_position});
    t[p::SUSTAIN] = ParamSpec::toggle("Sustain", 0);
    t[p::LONG] = ParamSpec::toggle("Long", 0);
    t[p::VIBRATO_SPEED] = num("Vibrato Speed", 0, 1, 0.5f, "Hz", 2).display({vibrato_hz, vibrato_position});
    t[p::VIBRATO_DEPTH] =
        num("Vibrato Depth", 0, 1, 0.5f, "Hz", 2).display({vibrato_depth_hz, vibrato_depth_position});
    t[p::VIBRATO] = ParamSpec::toggle("Vibrato", 0);
    t[p::DELAY_VIBRATO] = ParamSpec::toggle("Delay Vibrato", 0);
    t[p::CUTOFF_VIBRATO] = ParamSpec::toggle("Cutoff Vibrato", 0);
    t[p::REPEAT_SPEED] = num("Repeat Speed", 0, 1, 0.5f, "Hz", 2).display({repeat_hz, repeat_position});
    t[p::REPEAT] = ParamSpec::toggle("Repeat", 0);
    t[p::SYNC] = ParamSpec::toggle("Sync", 0);
    t[p::GLIDE_TIME] = num("Glide Time", 0, 1, 0.5f, "s", 3).display({glide_seconds, glide_position});
    t[p::PORTAMENTO] = ParamSpec::toggle("Portamento", 0);
    t[p::BENDER] = ParamSpec::toggle("Bender", 0);
    // Stored as a linear factor and shown in dB, so the default 1 is 0 dB. Trim further down is
    // stored in dB directly, and its default is 0.
    t[p::GAIN] = num("Gain", 0, 2, 1, "dB", 1).display({gain_db, gain_linear});
    t[p::WIDTH] = ParamSpec::stepped("Width", l::WIDTH, 0);
    // A toggle with labels of its own: 0 is "Poly" and 1 is "Solo".
    t[p::MODE] = ParamSpec::toggle("Mode", 0, l::MODE);
    t[p::LEGATO] = ParamSpec::toggle("Legato", 0);
    t[p::DETUNE] = num("Detune", 0, 50, 12, "ct", 1);
    t[p::SPREAD] = pct("Spread", 0);
    t[p::PHASE] = pct("Phase", 1);
    t[p::DIST] = ParamSpec::stepped("Dist", l::DIST, 0);

    for (std::uint32_t s = 0; s < p::MOD_SLOTS; ++s) {
        // The first slot starts in use: on, source 7 (Spread) to destination 8 (Pan) at full
        // depth. The other slots default to 0 in all seven fields, the state that matrix::choose
        // takes as never used.
        const bool first = s == 0;
        const auto name = [&](p::ModField f) { return MOD_NAMES[p::MOD_FIELDS * s + f]; };
        // The switch and the choices of a slot are closed to host automation; its depth below is
        // the one field left open.
        t[p::mod(s, p::MOD_ON)] = ParamSpec::toggle(name(p::MOD_ON), first ? 1 : 0).automatable(false);
        t[p::mod(s, p::MOD_SOURCE)] =
            ParamSpec::stepped(name(p::MOD_SOURCE), l::MOD_SOURCE, first ? 7 : 0).automatable(false);
        t[p::mod(s, p::MOD_DEST)] =
            ParamSpec::stepped(name(p::MOD_DEST), l::MOD_DEST, first ? 8 : 0).automatable(false);
        t[p::mod(s, p::MOD_CURVE)] =
            ParamSpec::stepped(name(p::MOD_CURVE), l::MOD_CURVE, 0).automatable(false);
        t[p::mod(s, p::MOD_SCALE_BY)] =
            ParamSpec::stepped(name(p::MOD_SCALE_BY), l::MOD_SCALE_BY, 0).automatable(false);
        t[p::mod(s, p::MOD_SCALE_CURVE)] =
            ParamSpec::stepped(name(p::MOD_SCALE_CURVE), l::MOD_CURVE, 0).automatable(false);
        t[p::mod(s, p::MOD_DEPTH)] = num(name(p::MOD_DEPTH), -1, 1, first ? 1 : 0, "%", 0)
                                         .display(PERCENT)
                                         .curve(ParamCurve::bipolar());
    }

    t[p::TRIM] = num("Trim", -24, 12, 0, "dB", 1);
    t[p::CHORUS_ON] = ParamSpec::toggle("Chorus On", 0);
    t[p::CHORUS_MODE] = ParamSpec::toggle("Chorus Mode", 0, l::CHORUS_MODE);
    // A multiplier around 1, so 0.5 halves the rate and 1.5 is the upper end.
    t[p::CHORUS_RATE] = num("Chorus Rate", 0.5f, 1.5f, 1, "\u00d7", 2);
    t[p::CHORUS_DEPTH] = pct("Chorus Depth", 1);
    t[p::CHORUS_MIX] = pct("Chorus Mix", 0.5f);
    t[p::CHORUS_HISS] = pct("Chorus Hiss", 0);
    t[p::CHORUS_DRIFT] = pct("Chorus Drift", 0);
    t[p::CHORUS_RIPPLE] = pct("Chorus Ripple", 0);
    t[p::DELAY_ON] = ParamSpec::toggle("Delay On", 0);
    // Stored in seconds without a display conversion; the lower end is 0.01, so the time cannot be
    // set to 0.
    t[p::DELAY_TIME] = num("Delay Time", 0.01f, 2, 0.375f, "s", 3);
    t[p::DELAY_SYNC] = ParamSpec::toggle("Delay Sync", 0);
    t[p::DELAY_DIVISION] = ParamSpec::stepped("Delay Division", l::DELAY_DIVISION, 10);
    // Not made with pct because its range ends at 0.95 and not at 1.
    t[p::DELAY_FEEDBACK] = num("Delay Feedback", 0, 0.95f, 0.45f, "%", 0).display(PERCENT);
    t[p::DELAY_MIX] = pct("Delay Mix", 0.25f);
    t[p::DELAY_PING_PONG] = ParamSpec::toggle("Delay Ping-Pong", 1);
    t[p::REVERB_ON] = ParamSpec::toggle("Reverb On", 0);
    t[p::REVERB_SIZE] = pct("Reverb Size", 0.5f);
    // The defaults are the positions of 2.5 s and of 150 Hz.
    t[p::REVERB_DECAY] =
        num("Reverb Decay", 0, 1, 0.5693234f, "s", 3).display({reverb_decay_seconds, reverb_decay_position});
    t[p::REVERB_DAMP] = pct("Reverb Damp", 0.4f);
    t[p::REVERB_MIX] = pct("Reverb Mix", 0.3f);
    t[p::LIMIT] = ParamSpec::toggle("Limit", 0);
    t[p::REVERB_LOW_CUT] = num("Reverb Low Cut", 0, 1, 0.5150540f, "Hz", 0)
                               .display({reverb_low_cut_hz, reverb_low_cut_position});
    t[p::DELAY_COLOUR] = num("Delay Colour", -1, 1, 0, "", 2);
    t[p::FIX] = ParamSpec::toggle("Fix", 0).automatable(false);

    // What a host may modulate: per voice where each voice reads the value, for the whole instrument where
    // the voices share it.
    for (const std::uint32_t i : {p::BALANCE, p::VCO2, p::FINE, p::HIGH_PASS, p::LOW_PASS, p::RESO, p::ENV,
                                  p::ATTACK, p::DECAY, p::VIBRATO_DEPTH, p::GLIDE_TIME, p::DETUNE, p::SPREAD})
        t[i] = t[i].modulation(Modulation::per_voice);
    // Depth is the one field of a slot that takes host modulation; the switch and the choices are
    // left out.
    for (std::uint32_t s = 0; s < p::MOD_SLOTS; ++s)
        t[p::mod(s, p::MOD_DEPTH)] = t[p::mod(s, p::MOD_DEPTH)].modulation(Modulation::per_voice);
    // Together the three loops cover each continuous parameter once, so a new one has to be added
    // to one of them. Vibrato Speed and Repeat Speed are global here, in line with the matrix,
    // where their destinations take shared sources alone.
    for (const std::uint32_t i :
         {p::VIBRATO_SPEED, p::REPEAT_SPEED, p::GAIN,           p::PHASE,          p::TRIM,
          p::CHORUS_RATE,   p::CHORUS_DEPTH, p::CHORUS_MIX,     p::CHORUS_HISS,    p::CHORUS_DRIFT,
          p::CHORUS_RIPPLE, p::DELAY_TIME,   p::DELAY_FEEDBACK, p::DELAY_MIX,      p::REVERB_SIZE,
          p::REVERB_DECAY,  p::REVERB_DAMP,  p::REVERB_MIX,     p::REVERB_LOW_CUT, p::DELAY_COLOUR})
        t[i] = t[i].modulation(Modulation::global);

    // Gives index 0 the id 1 and the last index, 116, the id 117. Being derived in one place, the
    // ids cannot fall out of step with the positions.
    for (std::uint32_t i = 0; i < p::COUNT; ++i) t[i] = t[i].id(i + 1);
    return t;
}

} // namespace detail

// The instrument's parameter table; a parameter's index is its position here.
inline constexpr std::array<warpline_model::ParamSpec, PARAM_COUNT> PARAMS = detail::make_params();

// A view of the constant table, not a copy; it stays valid for the whole run of the program.
inline constexpr std::span<const warpline_model::ParamSpec> params_table() {
    return PARAMS;
}

} // namespace gorwick
