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

// Compilers warn that eight-lane values change the calling convention outside AVX2 code; eight-lane callers
// are AVX2 code that inlines these.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

// V is f32x4 or f32x8.
template <class V>
[[gnu::always_inline]] inline V rational_tanh(V x) noexcept {
    const TanhRatio<V> r = tanh_ratio(x);
    const auto tail = vabs(x) >= (V{} + TANH_RATIONAL_LIMIT);
    const V one = V{} + 1.0f;
    // One division serves both branches: ±1/1 in the tail.
    return select(tail, flip_sign(one, sign_bits(x)), r.num) / select(tail, one, r.den);
}

// ≈ sin 2πφ for φ in cycles, [0, 1): a parabola per half cycle with a cubic correction.
template <class V>
[[gnu::always_inline]] inline V sine_substitute(V phi) noexcept {
    const V x = phi - 0.5f;
    const V y = (vabs(x) - 0.5f) * 16.0f * x;
    return y + 0.225f * y * (vabs(y) - 1.0f);
}

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

} // namespace tandry_dsp
