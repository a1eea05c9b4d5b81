#pragma once

// Four-lane single-precision vectors for the oscillator path banks.
//
// Lane i of bank b is voice slot 4·b + i: every vector holds the same quantity for the bank's four voices,
// so one instruction serves four voices and no per-sample code looks at a single lane. Control ticks
// (every 32 host samples) write per-lane targets and per-sample steps with plain element stores; the
// per-sample path only reads whole vectors: phases and increments as u32x4, audio as f32x4, masks as
// i32x4 with all bits set in selected lanes.
//
// The vector types and their helpers live in tandry_dsp/simd.h.

#include "tandry_dsp/simd.h"

#include <cstdint>
#include <immintrin.h>

namespace gorwick_engine {

using tandry_dsp::f32x4;
using tandry_dsp::i32x4;
using tandry_dsp::u32x4;
using tandry_dsp::u64x2;

using tandry_dsp::flip_sign;
using tandry_dsp::keep;
using tandry_dsp::ScopedFlushDenormals;
using tandry_dsp::select;
using tandry_dsp::sign_bits;
using tandry_dsp::splat;
using tandry_dsp::splat_i;
using tandry_dsp::splat_u;
using tandry_dsp::to_float;
using tandry_dsp::vabs;
using tandry_dsp::vclamp;
using tandry_dsp::vmax;
using tandry_dsp::vmin;

// Phase as a fraction of a cycle in [0, 1), from the top 24 bits so the conversion is exact.
inline f32x4 unit_phase(u32x4 phase) noexcept {
    return to_float((i32x4)(phase >> 8)) * splat(1.0f / 16777216.0f);
}

// A fraction of a cycle in [-0.5, 0.5) as a signed 32-bit phase offset.
inline i32x4 phase_offset(f32x4 cycles) noexcept {
    return (i32x4)_mm_cvtps_epi32(cycles * splat(4294967296.0f));
}

// 1/d for positive d, within about one unit in the last place: the processor's estimate refined by one
// Newton step, a fraction of the cost of a division. An infinite d gives 0.
inline f32x4 reciprocal(f32x4 d) noexcept {
    const f32x4 c = vmin(d, splat(3.4028235e38f));
    const f32x4 r = _mm_rcp_ps(c);
    return r * (2.0f - c * r);
}

// Eight lanes: two banks rendered together where the processor has AVX2. Only code compiled for AVX2
// may touch these.
using tandry_dsp::f32x8;
using tandry_dsp::i32x8;
using tandry_dsp::join;
using tandry_dsp::split;
using tandry_dsp::u32x8;
using tandry_dsp::u64x4;

__attribute__((target("avx2"))) inline f32x8 unit_phase(u32x8 phase) noexcept {
    return to_float((i32x8)(phase >> 8)) * (1.0f / 16777216.0f);
}
__attribute__((target("avx2"))) inline i32x8 phase_offset(f32x8 cycles) noexcept {
    return (i32x8)_mm256_cvtps_epi32(cycles * 4294967296.0f);
}
__attribute__((target("avx2"))) inline f32x8 reciprocal(f32x8 d) noexcept {
    const f32x8 c = _mm256_min_ps(d, _mm256_set1_ps(3.4028235e38f));
    const f32x8 r = _mm256_rcp_ps(c);
    return r * (2.0f - c * r);
}

// The integer vectors that go with a lane count's floats.
template <class V>
struct LaneTypes;
template <>
struct LaneTypes<f32x4> {
    using U = u32x4;
    using I = i32x4;
};
template <>
struct LaneTypes<f32x8> {
    using U = u32x8;
    using I = i32x8;
};

} // namespace gorwick_engine
