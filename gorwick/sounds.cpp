/*
 * Builds a full set of parameter values from a random number state. The state picks one of eight
 * recipes, which writes its choices over a copy of the base values; a last pass then restores the
 * output settings of the sound being replaced and bounds a few risky ones. The recipes draw from
 * the same generator that their Sound helper refers to, so direct draws and draws made inside
 * route, voicing or effects form a single sequence. Adding, dropping or reordering one draw
 * therefore changes what follows it for a given seed. The advanced state goes back to the caller,
 * so a later call continues the sequence.
 */
#include "gorwick/sounds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace gorwick::flavours {

using warpline::random::Xorshift64Star;

namespace {

// Turns a matrix slot and one of its fields into an index into the flat value array, so a route is
// stored as ordinary parameters.
constexpr std::size_t slot_at(std::size_t slot, param::ModField field) {
    return param::mod(static_cast<std::uint32_t>(slot), field);
}

// Matrix source numbers.
enum : std::uint8_t {
    // These numbers are written into the value array as floats. The fx recipe lists sources by
    // plain number, so a change here must be matched there.
    ENV = 0,
    LFO = 1,
    VELOCITY = 2,
    KEY = 3,
    MOD_WHEEL = 4,
    AFTERTOUCH = 5,
    NOTE_RANDOM = 6,
    PITCH_BEND = 12,
    CHORUS_LFO = 13,
    CONSTANT = 15,
};
// Matrix destination numbers.
enum : std::uint8_t {
    TO_PITCH = 0,
    TO_BALANCE = 2,
    TO_HIGH_PASS = 4,
    TO_CUTOFF = 5,
    TO_AMP = 7,
    TO_PAN = 8,
    TO_DECAY = 10,
    TO_VIBRATO_DEPTH = 12,
    TO_FILTER_ENV = 13,
};
// In the recipes BIPOLAR goes with the NOTE_RANDOM routes, while the others take the default LIN;
// only fx draws its curve by number.
constexpr std::uint8_t LIN = 0, BIPOLAR = 3;

// Label positions of the stepped parameters.
constexpr float FT32 = 0, FT16 = 1, FT8 = 2, FT4 = 3, FT2 = 4;
constexpr float TRIANGLE = 0, SQUARE = 1, SAWTOOTH = 2, CHORUS_I = 3, CHORUS_II = 4;
constexpr float DUET = 0, RING_LO = 1, RING_HI = 2, RING_FIX = 3, PITCHED_NOISE = 4, WHITE_NOISE = 5;

// Takes source and destination first, the reverse of how Route stores them: its fields run min,
// max, curve, dest, source. Swapping two of the numbers would still compile, as they share a type.
constexpr Route r(std::uint8_t source, std::uint8_t dest, float min, float max, std::uint8_t curve = LIN) {
    return Route{min, max, curve, dest, source};
}

// Weights are relative and need not add up to one.
struct Choice {
    float value;
    float weight;
};

// Weighted choice from a single draw: the draw is scaled to the weight sum and each weight is
// taken off until one exceeds what is left. With weights 3, 3, 1.5, 0.5, 0.2 (sum 8.2) a draw of
// 0.8 gives 6.56, then 3.56, then 0.56, which is below 1.5, so the third value wins. The list must
// not be empty, since back() is read first.
float pick(Xorshift64Star& rng, std::span<const Choice> choices) {
    float sum = 0;
    for (const Choice& c : choices) sum += c.weight;
    float t = rng.unit() * sum;
    // Rounding can leave a remainder after the last weight. The fallback then is the last value
    // with a positive weight, so a zero-weight entry at the end is not picked by accident; it is
    // returned only if no weight is positive.
    float fallback = choices.back().value;
    for (const Choice& c : choices) {
        if (c.weight > t) return c.value;
        t -= c.weight;
        if (c.weight > 0) fallback = c.value;
    }
    return fallback;
}

// Takes one draw whatever p is, so changing a probability does not shift the draws after it. The
// result is a float because switches are stored as floats.
float chance(Xorshift64Star& rng, float p) {
    return rng.unit() < p ? 1.0f : 0.0f;
}

// lo + (hi - lo)·t, the form every drawn range takes.
float between(float lo, float hi, float t) {
    // Float rounding is part of the result: an algebraically equal form such as lo·(1 - t) + hi·t
    // can differ in the last bit and so change the sounds that existing seeds give.
    return lo + (hi - lo) * t;
}

// Moves m by up to 0.1 either way and keeps it within 0 to 1. For m = 0.95 and u = 0.9 the sum is
// 1.03, which becomes 1.
float jitter(float m, float u) {
    return std::min(1.0f, std::max(0.0f, m + between(-0.1f, 0.1f, u)));
}

// One draw per call. Recipes pass the same m to several settings, so those settings rise and fall
// together without being locked to each other.
float J(Xorshift64Star& rng, float m) {
    return jitter(m, rng.unit());
}

// Halves round away from zero before the clamp, so 1.5 becomes 2 and -0.5 becomes -1, which a
// lower bound of 0 then lifts to 0.
long nearest_in(float v, long lo, long hi) {
    return std::clamp(static_cast<long>(std::round(v)), lo, hi);
}

// Route count drawn the same way by every recipe: about k·m, give or take.
long count_for(Xorshift64Star& rng, float k, float m, long hi) {
    // With k = 2 and m = 0.7 the value runs from 1.1 to 1.7, so a draw below about 0.67 gives one
    // route and a higher one gives two. With m = 0.1 it stays around 0.5 or below, which rounds to
    // none.
    return nearest_in(k * m - 0.3f + 0.6f * rng.unit(), 0, hi);
}

// Intervals are worked out in double precision; only the stored position is single.
constexpr double JUST[24] = {
    16.0 / 15, 9.0 / 8,   6.0 / 5,  5.0 / 4,  4.0 / 3,   45.0 / 32, 3.0 / 2,  8.0 / 5,
    5.0 / 3,   9.0 / 5,   15.0 / 8, 2.0,      32.0 / 15, 9.0 / 4,   12.0 / 5, 5.0 / 2,
    8.0 / 3,   45.0 / 16, 3.0,      16.0 / 5, 10.0 / 3,  18.0 / 5,  15.0 / 4, 4.0,
};
// Each of these also appears in JUST, so a pick from the wider table can land on them too.
constexpr double CONSONANT[8] = {1.2, 1.25, 1.5, 2.0, 2.4, 2.5, 3.0, 4.0};

// Distances are in cents, 1200 to the octave, and must reach 25 from each table entry. A ratio of
// 1.26 lies about 14 cents above 5/4 and is refused.
bool clear_of_just(double ratio) {
    // Unison is tested by itself because JUST starts at 16/15.
    if (std::fabs(1200.0 * std::log2(ratio)) < 25.0) return false;
    for (double j : JUST)
        if (std::fabs(1200.0 * std::log2(ratio / j)) < 25.0) return false;
    return true;
}

// Stops the program in release builds too, which an assert would not. The arrays are indexed by
// parameter number and copied whole, so another length would read or write out of bounds.
void check_length(std::span<const float> values, const char* what) {
    if (values.size() != PARAM_COUNT) {
        std::fprintf(stderr, "random sound: %s values hold %zu entries, not %zu\n", what, values.size(),
                     PARAM_COUNT);
        std::abort();
    }
}

using Rng = Xorshift64Star;

void bass(Sound& s, Rng& g) {
    // The four shared amounts are drawn before anything else, each in its own declarator, which
    // fixes their order. Here m1 steers brightness, m2 envelope and modulation, m3 the effects and
    // m4 the voice stack.
    const float m1 = g.unit(), m2 = g.unit(), m3 = g.unit(), m4 = g.unit();
    auto& v = s.values;
    v[param::SCALE] = g.unit() * 4.0f < 3.0f ? FT16 : FT32;
    static constexpr Choice waves[] = {{SQUARE, 2}, {SAWTOOTH, 3}, {TRIANGLE, 0.5f}};
    v[param::WAVE] = pick(g, waves);
    v[param::SELECT] = g.unit() * 7.0f < 6.0f ? DUET : RING_LO;
    v[param::BALANCE] = 0.3f * g.unit();
    // The interval takes a varying number of draws, because free ratios are retried. The draws
    // after it shift accordingly, yet stay the same for the same state.
    const Interval iv = random_interval(g, 0.95f);
    v[param::TUNING] = iv.tuning;
    v[param::VCO2] = iv.vco2;
    // Going by the figures given in Hz further down, cutoff positions count octaves above 20 Hz:
    // 5.321928 is 20·2^5.321928 = 800 Hz. The range 2 to 5 thus spans 80 to 640 Hz.
    v[param::LOW_PASS] = between(2.0f, 5.0f, J(g, m1));
    v[param::RESO] = between(0.05f, 0.45f, J(g, m1));
    v[param::ENV] = between(0.2f, 0.7f, J(g, m2));
    v[param::ATTACK] = 0.1f * g.unit();
    // Only the value 1 is written; on the other path SUSTAIN keeps what the base gave it. The same
    // holds for the optional switches in the other recipes.
    if (g.unit() < 0.6f) {
        v[param::SUSTAIN] = 1;
        v[param::DECAY] = between(0.3f, 0.7f, g.unit());
    } else {
        v[param::DECAY] = between(0.25f, 0.5f, g.unit());
    }
    if (g.unit() < 0.35f) {
        v[param::PORTAMENTO] = 1;
        v[param::GLIDE_TIME] = between(0.1f, 0.35f, g.unit());
    }
    v[param::LEGATO] = chance(g, 0.5f);
    // This route is always added and takes slot 1. The optional ones follow it, so at most slots 1
    // to 3 are in use before play_route adds the last.
    s.route(r(KEY, TO_CUTOFF, 0.1f, 0.25f), m1);
    static constexpr Route extra[] = {
        r(VELOCITY, TO_CUTOFF, 0.15f, 0.4f),
        r(NOTE_RANDOM, TO_CUTOFF, 0.03f, 0.1f, BIPOLAR),
        r(LFO, TO_CUTOFF, 0.02f, 0.08f),
    };
    s.routes(extra, count_for(g, 2.0f, m2, 2), m2);
    static constexpr Route play[] = {
        r(VELOCITY, TO_FILTER_ENV, 0.2f, 0.5f),
        r(MOD_WHEEL, TO_CUTOFF, 0.2f, 0.5f),
        r(AFTERTOUCH, TO_CUTOFF, 0.1f, 0.3f),
    };
    s.play_route(play);
    // The empty weights are ignored in Solo mode, which chooses its voice count in another way.
    s.voicing(VoiceMode::Solo, {}, m4);
    s.effects(0.25f, 0.2f, 0.1f, 0.5f * m3);
}

void keys(Sound& s, Rng& g) {
    const float m1 = g.unit(), m2 = g.unit(), m3 = g.unit(), m4 = g.unit();
    auto& v = s.values;
    v[param::SCALE] = g.unit() * 5.0f < 4.0f ? FT8 : FT4;
    static constexpr Choice waves[] = {
        {TRIANGLE, 2}, {SQUARE, 2}, {SAWTOOTH, 2}, {CHORUS_I, 1}, {CHORUS_II, 1}};
    v[param::WAVE] = pick(g, waves);
    static constexpr Choice selects[] = {{DUET, 5}, {RING_HI, 2}, {RING_FIX, 1}};
    v[param::SELECT] = pick(g, selects);
    v[param::BALANCE] = 0.5f * g.unit();
    const Interval iv = random_interval(g, 0.7f);
    v[param::TUNING] = iv.tuning;
    v[param::VCO2] = iv.vco2;
    v[param::LOW_PASS] = between(4.0f, 8.0f, J(g, m1));
    v[param::RESO] = 0.3f * J(g, m1);
    v[param::ENV] = between(0.1f, 0.6f, J(g, m3));
    v[param::ATTACK] = 0.15f * g.unit();
    v[param::SUSTAIN] = chance(g, 0.6f);
    v[param::DECAY] = between(0.15f, 0.6f, J(g, m2));
    static constexpr Route extra[] = {
        r(ENV, TO_BALANCE, 0.2f, 0.6f),
        r(KEY, TO_CUTOFF, 0.1f, 0.25f),
        r(NOTE_RANDOM, TO_PITCH, 0.1f, 0.18f, BIPOLAR),
        r(LFO, TO_PAN, 0.1f, 0.4f),
    };
    // m3 sets both how many routes are added and how deep they are, so a sound with more
    // modulation also tends to have stronger modulation.
    s.routes(extra, count_for(g, 2.0f, m3, 2), m3);
    static constexpr Route play[] = {
        r(VELOCITY, TO_CUTOFF, 0.2f, 0.5f),
        r(VELOCITY, TO_FILTER_ENV, 0.2f, 0.5f),
        r(MOD_WHEEL, TO_VIBRATO_DEPTH, 0.3f, 0.5f),
    };
    s.play_route(play);
    s.voicing(VoiceMode::Poly, {3, 3, 1.5f, 0.5f, 0.2f}, m2);
    s.effects(0.6f, 0.3f, 0.6f, m4);
}

void poly(Sound& s, Rng& g) {
    const float m1 = g.unit(), m2 = g.unit(), m3 = g.unit(), m4 = g.unit();
    auto& v = s.values;
    v[param::SCALE] = g.unit() * 4.0f < 3.0f ? FT8 : FT16;
    static constexpr Choice waves[] = {{SAWTOOTH, 4}, {SQUARE, 2}, {CHORUS_I, 1}, {CHORUS_II, 2}};
    v[param::WAVE] = pick(g, waves);
    v[param::SELECT] = g.unit() * 7.0f < 6.0f ? DUET : RING_HI;
    v[param::BALANCE] = between(0.1f, 0.6f, g.unit());
    const Interval iv = random_interval(g, 0.9f);
    v[param::TUNING] = iv.tuning;
    v[param::VCO2] = iv.vco2;
    // Detunes by up to 0.2 to either side of zero.
    v[param::FINE] = 0.4f * g.unit() - 0.2f;
    v[param::LOW_PASS] = between(5.0f, 9.0f, J(g, m1));
    v[param::RESO] = 0.4f * J(g, m1);
    v[param::ENV] = between(0.1f, 0.5f, J(g, m2));
    v[param::SUSTAIN] = 1;
    v[param::ATTACK] = 0.3f * g.unit();
    v[param::DECAY] = between(0.5f, 1.0f, g.unit());
    v[param::LONG] = chance(g, 0.2f);
    static constexpr Route extra[] = {
        r(LFO, TO_CUTOFF, 0.03f, 0.12f),
        r(CHORUS_LFO, TO_BALANCE, 0.1f, 0.3f),
        r(KEY, TO_CUTOFF, 0.1f, 0.25f),
        r(NOTE_RANDOM, TO_PITCH, 0.1f, 0.18f, BIPOLAR),
        r(NOTE_RANDOM, TO_CUTOFF, 0.03f, 0.1f, BIPOLAR),
    };
    s.routes(extra, count_for(g, 2.0f, m2, 2), m2);
    static constexpr Route play[] = {
        r(MOD_WHEEL, TO_CUTOFF, 0.2f, 0.5f),
        r(MOD_WHEEL, TO_VIBRATO_DEPTH, 0.3f, 0.5f),
        r(AFTERTOUCH, TO_CUTOFF, 0.15f, 0.4f),
        r(VELOCITY, TO_CUTOFF, 0.15f, 0.4f),
    };
    s.play_route(play);
    s.voicing(VoiceMode::Poly, {2, 3, 2, 1, 0.5f}, m4);
    s.effects(0.8f, 0.35f, 0.5f, m3);
}

void brass(Sound& s, Rng& g) {
    const float m1 = g.unit(), m2 = g.unit(), m3 = g.unit(), m4 = g.unit();
    auto& v = s.values;
    v[param::SCALE] = g.unit() * 4.0f < 3.0f ? FT8 : FT16;
    v[param::WAVE] = g.unit() * 7.0f < 6.0f ? SAWTOOTH : CHORUS_I;
    // Odds of 8 to 0.5, so RING_HI comes up in about 6 percent of these sounds.
    v[param::SELECT] = g.unit() * 8.5f < 8.0f ? DUET : RING_HI;
    v[param::BALANCE] = between(0.2f, 0.6f, g.unit());
    const Interval iv = random_interval(g, 0.95f);
    v[param::TUNING] = iv.tuning;
    v[param::VCO2] = iv.vco2;
    v[param::LOW_PASS] = between(3.0f, 6.0f, J(g, m1));
    v[param::RESO] = 0.25f * J(g, m1);
    v[param::ENV] = between(0.5f, 0.9f, J(g, m2));
    v[param::SUSTAIN] = 1;
    v[param::ATTACK] = between(0.5f, 0.68f, g.unit());
    v[param::DECAY] = between(0.4f, 0.8f, g.unit());
    // Must come before play_route, which reads DELAY_VIBRATO. When it is on, the depth drawn here
    // is kept; otherwise a route to vibrato depth sets that depth to zero and switches on the
    // plain vibrato.
    if (g.unit() < 0.4f) {
        v[param::DELAY_VIBRATO] = 1;
        v[param::VIBRATO_SPEED] = between(0.35f, 0.6f, g.unit());
        v[param::VIBRATO_DEPTH] = between(0.1f, 0.25f, g.unit());
    }
    static constexpr Route extra[] = {
        r(VELOCITY, TO_FILTER_ENV, 0.2f, 0.5f),
        r(ENV, TO_PITCH, 0.1f, 0.18f),
        r(KEY, TO_CUTOFF, 0.1f, 0.25f),
        r(NOTE_RANDOM, TO_PITCH, 0.1f, 0.18f, BIPOLAR),
    };
    s.routes(extra, count_for(g, 2.0f, m2, 2), m2);
    static constexpr Route play[] = {
        r(AFTERTOUCH, TO_VIBRATO_DEPTH, 0.3f, 0.6f),
        r(MOD_WHEEL, TO_VIBRATO_DEPTH, 0.3f, 0.6f),
        r(VELOCITY, TO_CUTOFF, 0.2f, 0.5f),
        r(AFTERTOUCH, TO_CUTOFF, 0.15f, 0.4f),
    };
    s.play_route(play);
    s.voicing(VoiceMode::Poly, {1, 3, 3, 1, 0.3f}, m4);
    s.effects(0.4f, 0.2f, 0.6f, m3);
}

void pad(Sound& s, Rng& g) {
    const float m1 = g.unit(), m2 = g.unit(), m3 = g.unit(), m4 = g.unit();
    auto& v = s.values;
    v[param::SUSTAIN] = 1;
    v[param::LONG] = 1;
    v[param::SCALE] = g.unit() * 5.0f < 2.0f ? FT16 : FT8;
    static constexpr Choice waves[] = {
        {TRIANGLE, 2}, {SQUARE, 1}, {SAWTOOTH, 3}, {CHORUS_I, 2}, {CHORUS_II, 3}};
    v[param::WAVE] = pick(g, waves);
    static constexpr Choice selects[] = {{DUET, 6}, {RING_HI, 1}, {RING_FIX, 1}};
    v[param::SELECT] = pick(g, selects);
    v[param::BALANCE] = between(0.1f, 0.6f, g.unit());
    const Interval iv = random_interval(g, 0.9f);
    v[param::TUNING] = iv.tuning;
    v[param::VCO2] = iv.vco2;
    v[param::FINE] = 0.4f * g.unit() - 0.2f;
    // 800 to 6000 Hz low pass, 20 to 150 Hz high pass.
    v[param::LOW_PASS] = between(5.321928f, 8.228819f, J(g, m1));
    // The top of the range is log2(150 / 20), which gives the 150 Hz above; a draw of 0 gives 20
    // Hz.
    v[param::HIGH_PASS] = 2.9068906f * g.unit();
    v[param::RESO] = 0.35f * J(g, m1);
    v[param::ENV] = 0.35f * J(g, m2);
    v[param::ATTACK] = between(0.35f, 0.8f, g.unit());
    v[param::DECAY] = between(0.6f, 1.0f, g.unit());
    v[param::VIBRATO_SPEED] = 0.25f * g.unit();
    static constexpr Route extra[] = {
        r(LFO, TO_CUTOFF, 0.04f, 0.15f),
        r(LFO, TO_PAN, 0.2f, 0.6f),
        r(CHORUS_LFO, TO_CUTOFF, 0.05f, 0.2f),
        r(CHORUS_LFO, TO_BALANCE, 0.1f, 0.3f),
        r(NOTE_RANDOM, TO_PITCH, 0.1f, 0.2f, BIPOLAR),
        r(NOTE_RANDOM, TO_CUTOFF, 0.05f, 0.15f, BIPOLAR),
        r(KEY, TO_CUTOFF, 0.1f, 0.25f),
    };
    s.routes(extra, count_for(g, 3.0f, m2, 3), m2);
    static constexpr Route play[] = {
        r(MOD_WHEEL, TO_VIBRATO_DEPTH, 0.3f, 0.6f),
        r(MOD_WHEEL, TO_CUTOFF, 0.2f, 0.5f),
        r(AFTERTOUCH, TO_CUTOFF, 0.15f, 0.4f),
    };
    s.play_route(play);
    s.voicing(VoiceMode::Poly, {0.5f, 3, 3, 2, 1}, m4);
    s.effects(0.5f, 0.35f, 0.9f, m3);
}

void lead(Sound& s, Rng& g) {
    // m5 is drawn with the others although it is used only later, to choose between a solo and a
    // polyphonic lead.
    const float m1 = g.unit(), m2 = g.unit(), m3 = g.unit(), m4 = g.unit(), m5 = g.unit();
    auto& v = s.values;
    static constexpr Choice scales[] = {{FT8, 3}, {FT4, 2}, {FT16, 0.5f}};
    v[param::SCALE] = pick(g, scales);
    static constexpr Choice waves[] = {{SAWTOOTH, 3}, {SQUARE, 3}, {CHORUS_II, 1}, {TRIANGLE, 0.5f}};
    v[param::WAVE] = pick(g, waves);
    static constexpr Choice selects[] = {{DUET, 5}, {RING_HI, 1.5f}, {RING_LO, 1}};
    v[param::SELECT] = pick(g, selects);
    v[param::BALANCE] = 0.6f * g.unit();
    const Interval iv = random_interval(g, 0.75f);
    v[param::TUNING] = iv.tuning;
    v[param::VCO2] = iv.vco2;
    v[param::LOW_PASS] = between(5.0f, 9.0f, J(g, m1));
    v[param::RESO] = between(0.1f, 0.5f, J(g, m1));
    v[param::ENV] = between(0.1f, 0.5f, J(g, m2));
    v[param::SUSTAIN] = 1;
    v[param::ATTACK] = 0.3f * g.unit();
    v[param::DECAY] = between(0.4f, 1.0f, g.unit());
    if (g.unit() < 0.3f) {
        v[param::DELAY_VIBRATO] = 1;
        v[param::VIBRATO_SPEED] = between(0.35f, 0.6f, g.unit());
        v[param::VIBRATO_DEPTH] = between(0.1f, 0.3f, g.unit());
    }
    if (g.unit() < 0.1f) {
        v[param::REPEAT] = 1;
        v[param::SYNC] = chance(g, 0.7f);
        v[param::REPEAT_SPEED] = between(0.4f, 0.8f, g.unit());
    }
    if (g.unit() < 0.4f) {
        v[param::PORTAMENTO] = 1;
        v[param::GLIDE_TIME] = between(0.1f, 0.4f, g.unit());
    }
    const bool solo = m5 < 0.5f;
    // The legato draw happens only for solo leads, so from here on the two kinds use the sequence
    // at different offsets.
    if (solo) v[param::LEGATO] = chance(g, 0.6f);
    static constexpr Route extra[] = {
        r(LFO, TO_CUTOFF, 0.03f, 0.12f),
        r(KEY, TO_CUTOFF, 0.1f, 0.25f),
        r(VELOCITY, TO_CUTOFF, 0.15f, 0.4f),
        r(NOTE_RANDOM, TO_PITCH, 0.1f, 0.18f, BIPOLAR),
    };
    s.routes(extra, count_for(g, 2.0f, m2, 2), m2);
    static constexpr Route play[] = {
        r(AFTERTOUCH, TO_VIBRATO_DEPTH, 0.3f, 0.7f),
        r(MOD_WHEEL, TO_VIBRATO_DEPTH, 0.3f, 0.8f),
        r(AFTERTOUCH, TO_CUTOFF, 0.15f, 0.4f),
        r(MOD_WHEEL, TO_CUTOFF, 0.2f, 0.5f),
    };
    s.play_route(play);
    if (solo)
        s.voicing(VoiceMode::Solo, {}, m4);
    else
        s.voicing(VoiceMode::Poly, {2, 3, 2, 1, 0}, m4);
    s.effects(0.3f, 0.8f, 0.5f, m3);
}

void pluck(Sound& s, Rng& g) {
    const float m1 = g.unit(), m2 = g.unit(), m3 = g.unit(), m4 = g.unit();
    auto& v = s.values;
    static constexpr Choice scales[] = {{FT8, 3}, {FT4, 2}, {FT16, 1}};
    v[param::SCALE] = pick(g, scales);
    static constexpr Choice waves[] = {{SQUARE, 3}, {SAWTOOTH, 3}, {TRIANGLE, 1}, {CHORUS_I, 1}};
    v[param::WAVE] = pick(g, waves);
    static constexpr Choice selects[] = {{DUET, 5}, {RING_HI, 1}, {RING_FIX, 1}};
    v[param::SELECT] = pick(g, selects);
    v[param::BALANCE] = 0.5f * g.unit();
    const Interval iv = random_interval(g, 0.8f);
    v[param::TUNING] = iv.tuning;
    v[param::VCO2] = iv.vco2;
    v[param::LOW_PASS] = between(2.5f, 6.0f, J(g, m1));
    v[param::RESO] = between(0.1f, 0.5f, J(g, m1));
    v[param::ENV] = between(0.5f, 0.95f, J(g, m2));
    v[param::ATTACK] = 0.05f * g.unit();
    // Decay runs against envelope amount: with m2 = 0.8 the jittered position lies between 0.1 and
    // 0.3, giving a decay of 0.225 to 0.275 beside a strong filter sweep.
    v[param::DECAY] = between(0.2f, 0.45f, J(g, 1.0f - m2));
    static constexpr Route extra[] = {
        r(KEY, TO_DECAY, -0.15f, -0.05f),
        r(VELOCITY, TO_FILTER_ENV, 0.2f, 0.5f),
        r(NOTE_RANDOM, TO_CUTOFF, 0.03f, 0.1f, BIPOLAR),
    };
    s.routes(extra, count_for(g, 2.0f, m2, 2), m2);
    static constexpr Route play[] = {
        r(VELOCITY, TO_CUTOFF, 0.2f, 0.5f),
        r(VELOCITY, TO_FILTER_ENV, 0.2f, 0.5f),
        r(MOD_WHEEL, TO_DECAY, 0.2f, 0.5f),
    };
    s.play_route(play);
    s.voicing(VoiceMode::Solo, {}, m4);
    s.effects(0.4f, 0.6f, 0.5f, m3);
}

// Draws most settings over wide ranges independently of each other instead of tying them to shared
// amounts. It builds its matrix routes itself, since it also picks curves, scaling sources and
// signs that route() does not offer.
void fx(Sound& s, Rng& g) {
    const float m1 = g.unit(), m2 = g.unit(), m3 = g.unit();
    auto& v = s.values;
    static constexpr Choice scales[] = {{FT32, 1}, {FT16, 1}, {FT8, 2}, {FT4, 2}, {FT2, 1}};
    v[param::SCALE] = pick(g, scales);
    static constexpr Choice waves[] = {
        {TRIANGLE, 1}, {SQUARE, 1}, {SAWTOOTH, 1}, {CHORUS_I, 1}, {CHORUS_II, 1}};
    v[param::WAVE] = pick(g, waves);
    static constexpr Choice selects[] = {{DUET, 1},     {RING_LO, 2},       {RING_HI, 2},
                                         {RING_FIX, 2}, {PITCHED_NOISE, 2}, {WHITE_NOISE, 1}};
    v[param::SELECT] = pick(g, selects);
    v[param::BALANCE] = g.unit();
    const Interval iv = random_interval(g, 0.3f);
    v[param::TUNING] = iv.tuning;
    v[param::VCO2] = iv.vco2;
    v[param::FINE] = 2.0f * g.unit() - 1.0f;
    // 20 to 400 Hz high pass.
    v[param::HIGH_PASS] = 4.321928f * g.unit();
    v[param::LOW_PASS] = between(5.0f, 10.0f, g.unit());
    v[param::RESO] = 0.9f * g.unit();
    v[param::ENV] = g.unit();
    v[param::ATTACK] = 0.7f * g.unit();
    v[param::DECAY] = g.unit();
    v[param::SUSTAIN] = chance(g, 0.5f);
    v[param::LONG] = chance(g, 0.3f);
    if (g.unit() < 0.5f) {
        v[param::REPEAT] = 1;
        v[param::SYNC] = chance(g, 0.5f);
        v[param::REPEAT_SPEED] = g.unit();
    }
    if (g.unit() < 0.4f) {
        v[param::VIBRATO] = 1;
        v[param::VIBRATO_SPEED] = g.unit();
        v[param::VIBRATO_DEPTH] = g.unit();
        v[param::CUTOFF_VIBRATO] = chance(g, 0.5f);
    }
    if (g.unit() < 0.3f) {
        v[param::PORTAMENTO] = 1;
        v[param::GLIDE_TIME] = g.unit();
    }
    v[param::BENDER] = chance(g, 0.3f);

    // Every destination but Amp; the last two are shared by all voices and take only shared sources.
    static constexpr std::uint8_t dests[16] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    static constexpr std::uint8_t every_source[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    static constexpr std::uint8_t shared_sources[4] = {LFO, MOD_WHEEL, PITCH_BEND, CONSTANT};
    // Gives one to six routes: m1 = 0.5 yields 2.5 up to just under 3.5, which rounds to 3, while
    // m1 near 0 is lifted to 1 by the clamp.
    const long n = nearest_in(6.0f * m1 - 0.5f + g.unit(), 1, 6);
    for (long i = 0; i < n && s.next_slot < param::MOD_SLOTS; ++i) {
        const std::uint8_t dest = dests[g.below(16)];
        // Destinations 15 and 16 are the shared ones. The other fourteen may draw from all sixteen
        // sources, those that differ per voice included.
        const std::span<const std::uint8_t> sources = dest > 14
                                                          ? std::span<const std::uint8_t>(shared_sources)
                                                          : std::span<const std::uint8_t>(every_source);
        const float source = sources[g.below(sources.size())];
        float scale_by = 0;
        // Stored one higher than the source number, so that source 0 can be told apart from the 0
        // meaning no scaling. The source draw is made only when the chance succeeds.
        if (g.unit() < 0.3f) scale_by = 1.0f + sources[g.below(sources.size())];
        // Cutoff routes are reduced to 0.08 to 0.4, the others keep 0.2 to 1. The sign comes from
        // a separate draw below, so small depths around zero do not occur.
        const float magnitude =
            (between(0.2f, 1.0f, g.unit())) * (dest == TO_HIGH_PASS || dest == TO_CUTOFF ? 0.4f : 1.0f);
        const float depth = g.unit() < 0.5f ? -magnitude : magnitude;
        const float curve = static_cast<float>(g.below(9));
        const float scale_curve = static_cast<float>(g.below(9));
        const std::size_t slot = s.next_slot++;
        // The draws are complete before the slot is written, so these assignments can be reordered
        // without changing the sound.
        v[slot_at(slot, param::MOD_ON)] = 1;
        v[slot_at(slot, param::MOD_SOURCE)] = source;
        v[slot_at(slot, param::MOD_DEST)] = dest;
        v[slot_at(slot, param::MOD_CURVE)] = curve;
        v[slot_at(slot, param::MOD_SCALE_BY)] = scale_by;
        v[slot_at(slot, param::MOD_SCALE_CURVE)] = scale_curve;
        v[slot_at(slot, param::MOD_DEPTH)] = depth;
    }
    s.voicing(VoiceMode::Solo, {}, m3);
    s.effects(0.5f, 0.7f, 0.6f, m2);
}

} // namespace

std::string_view flavour_name(Flavour flavour) {
    static constexpr std::string_view NAMES[FLAVOUR_COUNT] = {"Bass", "Keys", "Poly",  "Brass",
                                                              "Pad",  "Lead", "Pluck", "FX"};
    // The modulo keeps the index inside the table for a number that is no named flavour; 9 would
    // give "Keys".
    return NAMES[static_cast<std::size_t>(flavour) % FLAVOUR_COUNT];
}

void Sound::route(const Route& route, float x) {
    // Returns before the draw, so a route that finds no slot leaves both the generator and the
    // values untouched.
    if (next_slot >= param::MOD_SLOTS) return;
    const std::size_t s = next_slot++;
    const float t = jitter(x, rng.unit());
    values[slot_at(s, param::MOD_ON)] = 1;
    values[slot_at(s, param::MOD_SOURCE)] = route.source;
    values[slot_at(s, param::MOD_DEST)] = route.dest;
    values[slot_at(s, param::MOD_CURVE)] = route.curve;
    // Cleared explicitly, as the base values may have left a scaling source in this slot.
    values[slot_at(s, param::MOD_SCALE_BY)] = 0;
    values[slot_at(s, param::MOD_SCALE_CURVE)] = 0;
    values[slot_at(s, param::MOD_DEPTH)] = between(route.min, route.max, t);
}

// Adds up to count different routes, picked at random without repetition. Negative counts add
// nothing, counts beyond the list are cut to its length, and only the first seven entries of a
// list are considered.
void Sound::routes(std::span<const Route> list, long count, float x) {
    std::array<Route, 7> candidates{};
    std::size_t remaining = std::min<std::size_t>(list.size(), candidates.size());
    std::copy_n(list.begin(), remaining, candidates.begin());
    const long times = std::min<long>(std::max<long>(count, 0), static_cast<long>(remaining));
    for (long k = 0; k < times; ++k) {
        // Drawn even if route() then finds no slot, so a full matrix costs one draw per choice.
        // The loop bound keeps remaining above zero here.
        const std::size_t i = rng.below(remaining);
        const Route chosen = candidates[i];
        // The last candidate fills the gap, which removes the chosen one in constant time. It also
        // reorders the rest, so the order of a recipe's list is part of what a seed produces.
        candidates[i] = candidates[--remaining];
        route(chosen, x);
    }
}

// Adds one route from the list, which must not be empty, to give the player something to control.
// Its position x is a fresh draw, not one of the recipe's shared amounts, and route() then jitters
// it.
void Sound::play_route(std::span<const Route> list) {
    const Route& chosen = list[rng.below(list.size())];
    // Only the performance control then moves the vibrato.
    if (chosen.dest == TO_VIBRATO_DEPTH && values[param::VIBRATO] < 0.5f &&
        values[param::DELAY_VIBRATO] < 0.5f) {
        // Without a standing depth of zero the vibrato would sound before the control is moved. If
        // either kind of vibrato is already on, its depth is left alone and the route adds to it.
        values[param::VIBRATO_DEPTH] = 0;
        values[param::VIBRATO] = 1;
    }
    const float x = rng.unit();
    route(chosen, x);
}

// Sets the number of stacked voices and how far they are spread. Poly picks one to five by weight;
// Solo ignores the weights and mostly takes 8 or 16, with x as the chance of the larger stack.
void Sound::voicing(VoiceMode mode, const std::array<float, 5>& weights, float x) {
    int voices;
    if (mode == VoiceMode::Solo) {
        // Both numbers are taken up front, so the Solo branch uses two draws whichever way it
        // goes. The second one serves either as the 16 or 8 decision or, modulo 7, as a count from
        // 1 to 7.
        const std::uint64_t a = rng.next();
        const std::uint64_t b = rng.next();
        if (Xorshift64Star::unit_of(a) < 0.9f)
            voices = x > Xorshift64Star::unit_of(b) ? 16 : 8;
        else
            voices = 1 + static_cast<int>(b % 7);
    } else {
        const Choice counts[] = {
            {1, weights[0]}, {2, weights[1]}, {3, weights[2]}, {4, weights[3]}, {5, weights[4]}};
        voices = static_cast<int>(pick(rng, counts));
    }
    values[param::MODE] = static_cast<float>(mode);
    // Width is stored as the number of extra voices, so 0 is a single voice and 15 a stack of
    // sixteen.
    values[param::WIDTH] = static_cast<float>(voices - 1);
    // A single voice has nothing to detune or spread, so these keep their base values and no draws
    // are taken; DIST likewise needs three voices.
    if (voices >= 2) {
        values[param::DETUNE] =
            mode == VoiceMode::Poly ? between(4.0f, 20.0f, J(rng, x)) : between(6.0f, 25.0f, J(rng, x));
        values[param::SPREAD] = between(0.3f, 0.9f, J(rng, x));
    }
    if (voices >= 3) values[param::DIST] = static_cast<float>(rng.below(3));
}

// Decides by chance which effects are used, keeps at most two and draws their settings. It only
// switches effects on; one that the base values have on stays on.
void Sound::effects(float chorus, float delay, float reverb, float x) {
    enum Kind { CHORUS, DELAY, REVERB };
    struct Used {
        Kind kind;
        float p;
    };
    // Scales the chances by 0.3 to 1. With x = 0.5 the factor is 0.65, so a reverb chance of 0.6
    // becomes 0.39.
    const float m = 0.3f + 0.7f * x;
    // One decision draw is made for each of the three effects, used or not.
    std::array<Used, 3> used{};
    std::size_t n = 0;
    for (const Used& e : {Used{CHORUS, chorus}, Used{DELAY, delay}, Used{REVERB, reverb}})
        if (m * e.p > rng.unit()) used[n++] = e;
    // Stability matters: equal chances keep the order chorus, delay, reverb. The sorted order
    // decides not only which effect is dropped but also which one takes its setting draws first.
    std::stable_sort(used.begin(), used.begin() + static_cast<long>(n),
                     [](const Used& a, const Used& b) { return a.p > b.p; });
    // Two effects at most: the least likely of three is left out.
    n = std::min<std::size_t>(n, 2);
    for (std::size_t k = 0; k < n; ++k) {
        switch (used[k].kind) {
        case CHORUS:
            values[param::CHORUS_ON] = 1;
            values[param::CHORUS_MODE] = static_cast<float>(rng.bit());
            values[param::CHORUS_RATE] = between(0.7f, 1.3f, rng.unit());
            values[param::CHORUS_DEPTH] = between(0.5f, 1.0f, rng.unit());
            values[param::CHORUS_MIX] = between(0.3f, 0.6f, rng.unit());
            values[param::CHORUS_DRIFT] = 0.3f * rng.unit();
            values[param::CHORUS_RIPPLE] = 0.2f * rng.unit();
            values[param::CHORUS_HISS] = 0.03f * rng.unit();
            break;
        case DELAY: {
            values[param::DELAY_ON] = 1;
            if (rng.unit() < 0.85f) {
                // Division labels 1/2, 1/4, 1/4., 1/4T, 1/8, 1/8.
                static constexpr Choice divisions[] = {{3, 1}, {6, 3}, {7, 2}, {8, 1}, {9, 3}, {10, 2}};
                values[param::DELAY_SYNC] = 1;
                // Holds the label number of the division, not a length. The free time is drawn
                // only when the delay is not synced.
                values[param::DELAY_DIVISION] = pick(rng, divisions);
            } else {
                values[param::DELAY_TIME] = between(0.15f, 0.8f, rng.unit());
            }
            values[param::DELAY_FEEDBACK] = between(0.2f, 0.6f, J(rng, x));
            values[param::DELAY_MIX] = between(0.1f, 0.3f, J(rng, x));
            values[param::DELAY_PING_PONG] = chance(rng, 0.6f);
            values[param::DELAY_COLOUR] = rng.unit() - 0.5f;
            break;
        }
        case REVERB:
            values[param::REVERB_ON] = 1;
            values[param::REVERB_SIZE] = between(0.3f, 0.9f, J(rng, x));
            values[param::REVERB_DECAY] = between(0.4f, 0.85f, J(rng, x));
            values[param::REVERB_MIX] = between(0.15f, 0.4f, J(rng, x));
            values[param::REVERB_DAMP] = between(0.2f, 0.6f, rng.unit());
            break;
        }
    }
}

// Returns a ratio between 1 and 4 as a knob position. A tuned result also sets tuning to 1 or 2,
// while a free one leaves it at 0.
Interval random_interval(Xorshift64Star& rng, float p) {
    Interval out;
    double ratio;
    if (p > rng.unit()) {
        if (rng.unit() < 0.8f)
            ratio = CONSONANT[rng.below(8)];
        else
            ratio = JUST[rng.below(24)];
        out.tuning = 1.0f + static_cast<float>(rng.bit());
    } else {
        // Draws again until the ratio is clear of unison and the table, so the number of draws
        // here has no fixed limit.
        do {
            ratio = 1.0 + 3.0 * rng.unit();
        } while (!clear_of_just(ratio));
    }
    // The inverse of the coarse ratio 1 + 3·x.
    out.vco2 = static_cast<float>((ratio - 1.0) / 3.0);
    return out;
}

// Runs after the recipe so that it has the last word over both drawn values and those inherited
// from the base. Only the three output settings come from current; the rest of that array is not
// used.
void safe(std::span<const float> current, Values& values) {
    check_length(current, "current");
    values[param::GAIN] = current[param::GAIN];
    values[param::TRIM] = current[param::TRIM];
    values[param::LIMIT] = current[param::LIMIT];
    values[param::STOP] = 1;
    // At most 4000 Hz.
    values[param::HIGH_PASS] = std::min(values[param::HIGH_PASS], 7.643856f);
    // Has to follow the high pass limit. Done first, it would lift the low pass to a high pass
    // position that is about to be lowered.
    values[param::LOW_PASS] = std::max(values[param::LOW_PASS], values[param::HIGH_PASS]);
    // With sustain off the sound depends on its decay, so a draw of 0.05 in the fx recipe is
    // raised to 0.2.
    if (values[param::SUSTAIN] < 0.5f) values[param::DECAY] = std::max(values[param::DECAY], 0.2f);
    values[param::CHORUS_HISS] = std::min(values[param::CHORUS_HISS], 0.09f);
    // Covers slot 0 as well, which comes from the base values. The recipes themselves do not route
    // to Amp.
    for (std::size_t s = 0; s < param::MOD_SLOTS; ++s)
        if (values[slot_at(s, param::MOD_DEST)] == static_cast<float>(TO_AMP))
            values[slot_at(s, param::MOD_ON)] = 0;
}

// Runs one recipe without choosing it. Starting it directly from a seed's state does not repeat
// random_sound for that seed, because random_sound has already spent a draw on the flavour.
Values expand(Flavour flavour, std::uint64_t& state, std::span<const float> current,
              std::span<const float> base) {
    check_length(base, "base");
    check_length(current, "current");
    Xorshift64Star rng{state};
    // Sound keeps a reference to this local generator, so it must not outlive the function. The
    // recipe receives the same generator again as its second argument.
    Sound sound{{}, rng, 1};
    std::copy(base.begin(), base.end(), sound.values.begin());
    switch (flavour) {
    case Flavour::Bass:
        bass(sound, rng);
        break;
    case Flavour::Keys:
        keys(sound, rng);
        break;
    case Flavour::Poly:
        poly(sound, rng);
        break;
    case Flavour::Brass:
        brass(sound, rng);
        break;
    case Flavour::Pad:
        pad(sound, rng);
        break;
    case Flavour::Lead:
        lead(sound, rng);
        break;
    case Flavour::Pluck:
        pluck(sound, rng);
        break;
    case Flavour::FX:
        fx(sound, rng);
        break;
    }
    safe(current, sound.values);
    // Hands the progress back; without it the next call would repeat the same draws.
    state = rng.state;
    return sound.values;
}

// The order is flavour, settings, name. As the name is made last, the way names are built has no
// influence on the settings of the same sound.
RandomSound random_sound(std::uint64_t& state, std::span<const float> current, std::span<const float> base) {
    Xorshift64Star rng{state};
    const auto flavour = static_cast<Flavour>(rng.below(FLAVOUR_COUNT));
    RandomSound out;
    // expand works on its own generator and writes the advanced state back into rng.state, so the
    // name starts where the recipe stopped.
    out.values = expand(flavour, rng.state, current, base);
    out.name = warpline::random::names::name(rng.state);
    out.category = flavour_name(flavour);
    out.comment = "Random " + out.category;
    state = rng.state;
    return out;
}

// Repeats the first draw of random_sound, so it agrees only while the flavour stays the first
// thing drawn there and the state starts from the same seed conversion.
Flavour seed_flavour(warpline::random::Seed seed) {
    Xorshift64Star rng{warpline::random::Seed::rng(seed)};
    return static_cast<Flavour>(rng.below(FLAVOUR_COUNT));
}

} // namespace gorwick::flavours
