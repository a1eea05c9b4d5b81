/*
 * Derives the filter's coefficient from its cutoff and builds filters only for positive rates.
 */
#include "tandry_dsp/tpt_one_pole.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>

namespace tandry_dsp {

float tpt_coefficient(float cutoff, float rate) noexcept {
    // The tangent has its pole at half the rate; stopping at 0.45 of it (21600 Hz at 48 kHz) keeps
    // g finite and positive.
    const float f = std::clamp(cutoff, 0.0f, 0.45f * rate);
    const float g = std::tan(std::numbers::pi_v<float> * f / rate);
    return std::clamp(g / (1.0f + g), 1e-5f, 0.999f);
}

Result<TptOnePole> TptOnePole::make(float rate, float cutoff) {
    // NaN fails this test too.
    if (!(rate > 0.0f)) {
        std::ostringstream message;
        message << "sample rate must be positive, was " << rate;
        return Result<TptOnePole>::fail(message.str());
    }
    TptOnePole filter;
    // The rate goes in first because set_cutoff reads it.
    filter.rate = rate;
    filter.set_cutoff(cutoff);
    return Result<TptOnePole>::ok(filter);
}

} // namespace tandry_dsp
