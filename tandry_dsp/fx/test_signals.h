/*
 * Builds input buffers for the effect tests, the same on each run for the same arguments.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace tandry_dsp::testing {

// Deterministic white noise in [-amplitude, amplitude).
inline std::vector<float> noise(std::size_t n, float amplitude, std::uint32_t seed = 1) {
    std::vector<float> v(n);
    for (auto& x : v) {
        // Unsigned arithmetic wraps modulo 2^32, which the recurrence relies on.
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly; dividing by 2^23 gives [0, 2), shifted to [-1, 1).
        x = amplitude * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return v;
}

inline std::vector<float> sine(std::size_t n, float amplitude, float hz, float rate) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = amplitude *
               static_cast<float>(std::sin(2.0 * 3.141592653589793 * hz * static_cast<double>(i) / rate));
    return v;
}

} // namespace tandry_dsp::testing
