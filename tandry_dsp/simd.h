#pragma once

// Four-lane single-precision vectors shared by the effects and the oscillator banks.
//
// GCC/clang vector extensions carry the arithmetic; SSE2 intrinsics (the x86-64 baseline) fill in
// min/max and rounding conversions, so the code runs on any x86-64. Masks are i32x4 with all bits set in
// selected lanes.

#include <cstdint>
#include <emmintrin.h>
#include <xmmintrin.h>

namespace tandry_dsp {

using f32x4 = float __attribute__((vector_size(16)));
using i32x4 = std::int32_t __attribute__((vector_size(16)));
using u32x4 = std::uint32_t __attribute__((vector_size(16)));
using u64x2 = std::uint64_t __attribute__((vector_size(16)));

inline f32x4 splat(float x) noexcept {
    return f32x4{x, x, x, x};
}
inline i32x4 splat_i(std::int32_t x) noexcept {
    return i32x4{x, x, x, x};
}
inline u32x4 splat_u(std::uint32_t x) noexcept {
    return u32x4{x, x, x, x};
}

inline f32x4 vmin(f32x4 a, f32x4 b) noexcept {
    return _mm_min_ps(a, b);
}
inline f32x4 vmax(f32x4 a, f32x4 b) noexcept {
    return _mm_max_ps(a, b);
}
inline f32x4 vclamp(f32x4 x, f32x4 lo, f32x4 hi) noexcept {
    return vmin(vmax(x, lo), hi);
}

inline f32x4 vabs(f32x4 x) noexcept {
    return (f32x4)((i32x4)x & splat_i(0x7fffffff));
}
inline i32x4 sign_bits(f32x4 x) noexcept {
    return (i32x4)x & splat_i(static_cast<std::int32_t>(0x80000000u));
}
// x with its sign flipped wherever `sign` has the sign bit set.
inline f32x4 flip_sign(f32x4 x, i32x4 sign) noexcept {
    return (f32x4)((i32x4)x ^ sign);
}

// Lanes of `a` where the mask is set, lanes of `b` elsewhere.
inline f32x4 select(i32x4 mask, f32x4 a, f32x4 b) noexcept {
    return (f32x4)((mask & (i32x4)a) | (~mask & (i32x4)b));
}
// Zero wherever the mask is clear; also clears NaNs and infinities computed in unused lanes.
inline f32x4 keep(i32x4 mask, f32x4 a) noexcept {
    return (f32x4)(mask & (i32x4)a);
}

inline f32x4 to_float(i32x4 x) noexcept {
    return __builtin_convertvector(x, f32x4);
}

// Flush-to-zero and denormals-are-zero while rendering; the previous mode comes back afterwards.
class ScopedFlushDenormals {
public:
    ScopedFlushDenormals() noexcept : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040u); }
    ~ScopedFlushDenormals() { _mm_setcsr(saved_); }
    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

private:
    unsigned saved_;
};

} // namespace tandry_dsp
