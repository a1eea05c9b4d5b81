#pragma once

#include "tandry_dsp/result.h"

namespace tandry_dsp {

// Coefficient of the trapezoidal one-pole low-pass for `cutoff` Hz at `rate` Hz (rate must be positive).
float tpt_coefficient(float cutoff, float rate) noexcept;

// Trapezoidal (zero-delay feedback) one-pole low-pass.
struct TptOnePole {
    float rate{48000.0f};
    float k{1e-5f};
    float s{0.0f};

    static Result<TptOnePole> make(float rate, float cutoff = 0.0f);

    void set_cutoff(float cutoff) noexcept { k = tpt_coefficient(cutoff, rate); }
    void clear() noexcept { s = 0.0f; }

    float process(float x) noexcept {
        const float v = k * (x - s);
        const float y = s + v;
        s = y + v;
        return y;
    }
};

} // namespace tandry_dsp
