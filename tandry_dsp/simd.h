#pragma once

// Four-lane single-precision vectors shared by the effects and the oscillator banks.
//
// GCC/clang vector extensions carry the arithmetic; SSE2 intrinsics (the x86-64 baseline) fill in
// min/max and rounding conversions, so the code runs on any x86-64. Masks are i32x4 with all bits set in
// selected lanes.

#include <cstdint>
#include <emmintrin.h>
#include <immintrin.h>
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

// Eight lanes, for code compiled for AVX2 only (see `target` below); the helpers mirror the four-lane
// ones lane for lane.
using f32x8 = float __attribute__((vector_size(32)));
using i32x8 = std::int32_t __attribute__((vector_size(32)));
using u32x8 = std::uint32_t __attribute__((vector_size(32)));
using u64x4 = std::uint64_t __attribute__((vector_size(32)));

#define TANDRY_AVX2 __attribute__((target("avx2")))

TANDRY_AVX2 inline f32x8 vmin(f32x8 a, f32x8 b) noexcept {
    return _mm256_min_ps(a, b);
}
TANDRY_AVX2 inline f32x8 vmax(f32x8 a, f32x8 b) noexcept {
    return _mm256_max_ps(a, b);
}
TANDRY_AVX2 inline f32x8 vclamp(f32x8 x, f32x8 lo, f32x8 hi) noexcept {
    return vmin(vmax(x, lo), hi);
}
TANDRY_AVX2 inline f32x8 vabs(f32x8 x) noexcept {
    return (f32x8)((i32x8)x & 0x7fffffff);
}
TANDRY_AVX2 inline i32x8 sign_bits(f32x8 x) noexcept {
    return (i32x8)x & static_cast<std::int32_t>(0x80000000u);
}
TANDRY_AVX2 inline f32x8 flip_sign(f32x8 x, i32x8 sign) noexcept {
    return (f32x8)((i32x8)x ^ sign);
}
TANDRY_AVX2 inline f32x8 select(i32x8 mask, f32x8 a, f32x8 b) noexcept {
    return (f32x8)((mask & (i32x8)a) | (~mask & (i32x8)b));
}
TANDRY_AVX2 inline f32x8 keep(i32x8 mask, f32x8 a) noexcept {
    return (f32x8)(mask & (i32x8)a);
}
TANDRY_AVX2 inline f32x8 to_float(i32x8 x) noexcept {
    return __builtin_convertvector(x, f32x8);
}

// Two four-lane values side by side, `a` in the low lanes, and back.
TANDRY_AVX2 inline f32x8 join(f32x4 a, f32x4 b) noexcept {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(a), b, 1);
}
TANDRY_AVX2 inline void split(f32x8 v, f32x4& a, f32x4& b) noexcept {
    a = _mm256_castps256_ps128(v);
    b = _mm256_extractf128_ps(v, 1);
}
TANDRY_AVX2 inline __m256i join_bits(__m128i a, __m128i b) noexcept {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
}
TANDRY_AVX2 inline u32x8 join(u32x4 a, u32x4 b) noexcept {
    return (u32x8)join_bits((__m128i)a, (__m128i)b);
}
TANDRY_AVX2 inline i32x8 join(i32x4 a, i32x4 b) noexcept {
    return (i32x8)join_bits((__m128i)a, (__m128i)b);
}
TANDRY_AVX2 inline u64x4 join(u64x2 a, u64x2 b) noexcept {
    return (u64x4)join_bits((__m128i)a, (__m128i)b);
}
template <class Wide, class Narrow>
TANDRY_AVX2 inline void split_bits(Wide v, Narrow& a, Narrow& b) noexcept {
    a = (Narrow)_mm256_castsi256_si128((__m256i)v);
    b = (Narrow)_mm256_extracti128_si256((__m256i)v, 1);
}
TANDRY_AVX2 inline void split(u32x8 v, u32x4& a, u32x4& b) noexcept {
    split_bits(v, a, b);
}
TANDRY_AVX2 inline void split(i32x8 v, i32x4& a, i32x4& b) noexcept {
    split_bits(v, a, b);
}
TANDRY_AVX2 inline void split(u64x4 v, u64x2& a, u64x2& b) noexcept {
    split_bits(v, a, b);
}

#undef TANDRY_AVX2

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
