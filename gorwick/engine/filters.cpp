/*
 * Turns panel parameter values into the numbers the filters and the second oscillator run on. A
 * value first lands in VoicePanel through apply_panel, with switches and choices decoded and
 * continuous controls stored as given; the ranges of vco2 and fine are enforced later, where they
 * are read. The oscillator's pitch also depends on two flags derived from select, so set_flags has
 * to run after select changes and before hertz. The describe function uses the same tuned ratio as
 * the sound, so the text matches what is heard.
 */
#include "gorwick/engine/filters.h"

#include "gorwick/engine/choice.h"
#include "gorwick/engine/path.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace gorwick_engine {

namespace {

// The index is at most count - 1, so count must lie between 1 and 256 for the narrowing to keep it
// intact.
std::uint8_t choice(float value, int count) noexcept {
    return static_cast<std::uint8_t>(choice_index(value, static_cast<unsigned>(count)));
}

// NaN fails the comparison and reads as off.
inline bool on(float value) noexcept {
    return value >= 0.5f;
}

} // namespace

namespace panel {

// Returns false and leaves the panel untouched for an index without a case here, 24 among them, so
// a caller can tell that the value was not taken.
bool apply_panel(VoicePanel& p, int index, float value) noexcept {
    const double v = value;
    switch (index) {
    case 0:
        p.scale = choice(value, 5);
        break;
    case 1:
        p.wave = choice(value, 5);
        break;
    case 2:
        // Only the choice is stored; octave_flag and fixed_flag keep their old values until
        // effect_vco::set_flags runs.
        p.select = choice(value, 6);
        break;
    case 3:
        p.balance = v;
        break;
    case 4:
        p.vco2 = v;
        break;
    case 5:
        p.effect = on(value);
        break;
    case 6:
        p.fine = v;
        break;
    case 7:
        p.tuning = choice(value, 3);
        break;
    case 8:
        p.high_pass = v;
        break;
    case 9:
        p.low_pass = v;
        break;
    case 10:
        p.stop = on(value);
        break;
    case 11:
        p.reso = v;
        break;
    case 12:
        p.env = v;
        break;
    case 13:
        p.attack = v;
        break;
    case 14:
        p.decay = v;
        break;
    case 15:
        p.sustain = on(value);
        break;
    case 16:
        p.long_env = on(value);
        break;
    case 17:
        p.vibrato_speed = v;
        break;
    case 18:
        p.vibrato_depth = v;
        break;
    case 19:
        p.vibrato = on(value);
        break;
    case 20:
        p.delay_vibrato = on(value);
        break;
    case 21:
        p.cutoff_vibrato = on(value);
        break;
    case 22:
        p.repeat_speed = v;
        break;
    case 23:
        p.repeat = on(value);
        break;
    case 25:
        p.glide_time = v;
        break;
    case 26:
        p.portamento = on(value);
        break;
    case 27:
        p.bender = on(value);
        break;
    default:
        return false;
    }
    return true;
}

} // namespace panel

namespace filter_pair {

double clamp_to_travel(double position) noexcept {
    return clamp_control(position, 0.0, TRAVEL);
}

// Position counts octaves above 20 Hz: 0 gives 20 Hz and 3 gives 160 Hz. NaN falls back to the
// bottom of the travel.
double hertz(double position) noexcept {
    if (std::isnan(position)) return 20.0;
    return 20.0 * fast_exp2(position);
}

} // namespace filter_pair

namespace filter_q {

// Exponential from 1/sqrt(2), the flat Butterworth value, at reso 0 up to max_q at reso 1. With
// max_q 20, reso 0.5 gives about 3.76, the geometric mean of the two ends.
double q(double reso, double max_q) noexcept {
    const double rho = clamp_control(reso, 0.0, 1.0);
    return std::clamp(std::pow(max_q * std::numbers::sqrt2, rho) / std::numbers::sqrt2, 0.5, 40.0);
}

} // namespace filter_q

// Tangent prewarping puts the cutoff at the wanted frequency despite the bilinear transform. The
// tangent has its pole at half the rate, so the 0.45 limit keeps the gain below about 6.4, and the
// lower limit keeps it above zero.
double DiodeRing::integrator_gain(double hz, double internal_rate) noexcept {
    return std::tan(std::numbers::pi * clamp_control(hz / internal_rate, 1e-6, 0.45));
}

namespace effect_vco {

namespace {

// One ratio per semitone over two octaves, ascending; the entries from index 12 on are double
// those an octave lower.
constexpr std::array<double, 25> JUST{1.0,      16.0 / 15, 9.0 / 8,  6.0 / 5, 5.0 / 4,   4.0 / 3, 45.0 / 32,
                                      3.0 / 2,  8.0 / 5,   5.0 / 3,  9.0 / 5, 15.0 / 8,  2.0,     32.0 / 15,
                                      9.0 / 4,  12.0 / 5,  5.0 / 2,  8.0 / 3, 45.0 / 16, 3.0,     16.0 / 5,
                                      10.0 / 3, 18.0 / 5,  15.0 / 4, 4.0};

constexpr std::array<const char*, 12> INTERVALS{"unison",    "minor 2nd", "major 2nd", "minor 3rd",
                                                "major 3rd", "4th",       "tritone",   "5th",
                                                "minor 6th", "major 6th", "minor 7th", "major 7th"};

std::string ratio_text(double r) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", r);
    return buf;
}

} // namespace

// Linear in frequency ratio, not in pitch: the octave sits at a third of the travel, and the
// middle gives 2.5.
double coarse_ratio(double position) noexcept {
    return 1.0 + 3.0 * clamp_control(position, 0.0, 1.0);
}

double coarse_ratio_tuned(std::uint8_t tuning, double position) noexcept {
    const double r = coarse_ratio(position);
    switch (static_cast<Tuning>(tuning)) {
    case Tuning::Equal:
        // Rounds to the nearest semitone: 2.5 is 15.86 semitones, which becomes 16 and a ratio of
        // about 2.52.
        return std::exp2(std::floor(12.0 * std::log2(r) + 0.5) / 12.0);
    case Tuning::Just: {
        double best = JUST[0];
        // Distances are taken between logarithms, so nearness means the musical interval and not
        // the difference of ratios. On an exact tie the lower ratio stays, because a candidate
        // must be strictly closer.
        double best_distance = std::fabs(std::log2(JUST[0] / r));
        for (double candidate : JUST) {
            const double distance = std::fabs(std::log2(candidate / r));
            if (distance < best_distance) {
                best = candidate;
                best_distance = distance;
            }
        }
        return best;
    }
    case Tuning::Free:
    default:
        return r;
    }
}

// hertz reads these flags and never select itself. At most one of them is set here.
void set_flags(VoicePanel& panel) noexcept {
    const auto select = static_cast<Select>(panel.select);
    panel.octave_flag = select == Select::RingHi || select == Select::PitchedNoise;
    panel.fixed_flag = select == Select::RingFix;
}

double hertz(const VoicePanel& panel, double pitch) noexcept {
    return hertz(panel, pitch, coarse_ratio_tuned(panel.tuning, panel.vco2));
}

// Takes a ratio already tuned, which spares a caller that holds one the logarithms of
// coarse_ratio_tuned.
double hertz(const VoicePanel& panel, double pitch, double ratio) noexcept {
    // Full fine travel is 50 cents either way, expressed in octaves to add to pitch.
    const double c = clamp_control(panel.fine, -1.0, 1.0) * 50.0 / 1200.0;
    double base;
    // The fixed mode ignores pitch, so the key has no effect, while fine and ratio still apply.
    // Otherwise pitch counts octaves above key 36, and NaN stands in as key 60.
    if (panel.fixed_flag)
        base = 110.0 * fast_exp2(c);
    else if (std::isnan(pitch))
        base = KEY60_HZ * fast_exp2(c);
    else
        base = KEY36_HZ * fast_exp2(pitch + c);
    // The flag raises the result two octaves: pitch 1 with ratio 1.5 and fine 0 gives 1.5 * 4 * 2
    // = 12 times KEY36_HZ.
    return ratio * (panel.octave_flag ? 4.0 : 1.0) * base;
}

// At position 0.5, free tuning reads "x2.500, octave + major 3rd -14 cents" and just tuning
// "x2.500, octave + major 3rd (5/2)".
std::string describe(std::uint8_t tuning, double position) {
    const double r = coarse_ratio_tuned(tuning, position);
    const double s = 12.0 * std::log2(r);
    const double n = std::floor(s + 0.5);
    // The ratio stays within 1 to 4, so this runs from 0 to 24 and the remainder below is a valid
    // index into INTERVALS.
    const int semis = static_cast<int>(n);
    const int octaves = semis / 12;
    const char* interval = INTERVALS[static_cast<std::size_t>(semis % 12)];

    std::string name;
    if (octaves == 1)
        name = semis % 12 == 0 ? std::string("octave") : std::string("octave + ") + interval;
    else if (octaves == 2 && semis % 12 == 0)
        name = "two octaves";
    else if (semis < 12)
        name = interval;
    else
        name = std::string("two octaves + ") + interval;

    std::string text = "x" + ratio_text(r) + ", " + name;
    switch (static_cast<Tuning>(tuning)) {
    case Tuning::Just: {
        std::string fraction;
        // Trying denominators upwards finds the fraction in lowest terms. The bound of 32 covers
        // the largest denominator in JUST, that of 45/32, and the tolerance absorbs the rounding
        // of ratios such as 16/15.
        for (int q = 1; q <= 32 && fraction.empty(); ++q) {
            const double scaled = q * r;
            const double whole = std::round(scaled);
            if (std::fabs(scaled - whole) <= 1e-9)
                fraction = std::to_string(static_cast<long>(whole)) + "/" + std::to_string(q);
        }
        text += " (" + (fraction.empty() ? ratio_text(r) : fraction) + ")";
        break;
    }
    case Tuning::Free: {
        // Offset from the named semitone, between -50 and 50; a deviation that rounds to zero is
        // left out of the text.
        const double cents = std::floor((s - n) * 100.0 + 0.5);
        if (cents != 0.0) {
            text += cents > 0 ? " +" : " -";
            text += std::to_string(static_cast<long>(std::fabs(cents))) + " cents";
        }
        break;
    }
    case Tuning::Equal:
    default:
        break;
    }
    return text;
}

} // namespace effect_vco

} // namespace gorwick_engine
