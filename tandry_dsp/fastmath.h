#pragma once

// Cheap stand-ins for exp2, tanh and sine, shared by the effects and the oscillator path. Each keeps one
// evaluation order everywhere it is used, so scalar and four-lane callers agree bit for bit.

#include "tandry_dsp/simd.h"

namespace tandry_dsp {

// 2^x by a degree-7 polynomial around the nearest integer; |x| is limited to 1000. NaN stays NaN so each
// caller can substitute its own fallback.
double fast_exp2(double x) noexcept;

inline constexpr float TANH_RATIONAL_LIMIT = 4.373126f;

// Numerator and denominator of the rational tanh; T is float or f32x4.
template <class T>
struct TanhRatio {
    T num;
    T den;
};
template <class T>
inline TanhRatio<T> tanh_ratio(T x) noexcept {
    const T x2 = x * x;
    return {x * (10395.0f + x2 * (1260.0f + x2 * 21.0f)), 10395.0f + x2 * (4725.0f + x2 * (210.0f + x2))};
}

// tanh by a rational form, exactly ±1 from |x| = 4.373126 on.
inline float tanh_rational(float x) noexcept {
    if (x >= TANH_RATIONAL_LIMIT) return 1.0f;
    if (x <= -TANH_RATIONAL_LIMIT) return -1.0f;
    const TanhRatio<float> r = tanh_ratio(x);
    return r.num / r.den;
}

inline f32x4 rational_tanh(f32x4 x) noexcept {
    const TanhRatio<f32x4> r = tanh_ratio(x);
    const i32x4 tail = vabs(x) >= splat(TANH_RATIONAL_LIMIT);
    // One division serves both branches: ±1/1 in the tail.
    return select(tail, flip_sign(splat(1.0f), sign_bits(x)), r.num) / select(tail, splat(1.0f), r.den);
}

// ≈ sin 2πφ for φ in cycles, [0, 1): a parabola per half cycle with a cubic correction.
inline f32x4 sine_substitute(f32x4 phi) noexcept {
    const f32x4 x = phi - splat(0.5f);
    const f32x4 y = (vabs(x) - splat(0.5f)) * splat(16.0f) * x;
    return y + splat(0.225f) * y * (vabs(y) - splat(1.0f));
}

} // namespace tandry_dsp
