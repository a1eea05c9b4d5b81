#pragma once

// Band-limiting FIR stages of a path bank. One 85-tap minimum-phase low-pass, designed for the internal
// (doubled) rate, serves both: `HostBandBank` keeps an oscillator stream inside the host band before it
// meets a nonlinearity, `DecimatorBank` filters the finished signal and keeps every second sample.
//
// Histories hold every entry twice (at i and i + N), newest first, so each convolution reads one straight
// run of 85 four-lane entries without wrapping.

#include "gorwick/engine/simd.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <immintrin.h>

namespace gorwick_engine {

inline constexpr std::size_t FIR_TAPS = 85;

// In order of increasing delay; they sum to 1.
extern const std::array<float, FIR_TAPS> FIR_COEFFICIENTS;

// How the convolutions run: `Fastest` takes AVX2 with fused multiply-adds where the processor has them
// (eight floats per instruction: both output instants of a pair, or an even and an odd tap), `Portable`
// stays on SSE2. They agree within float rounding.
enum class FirKernels : std::uint8_t { Fastest, Portable };

// The coefficients, plain and broadcast to four lanes for the convolutions, and the kernels chosen for
// this processor.
struct FirTable {
    alignas(16) std::array<float, FIR_TAPS> h{};
    alignas(16) std::array<f32x4, FIR_TAPS> h4{};
    bool wide{false};

    explicit FirTable(FirKernels kernels = FirKernels::Fastest) noexcept;
};

// One byte per lane; non-zero means "filter this lane".
using LaneMask = std::array<std::uint8_t, 4>;
inline constexpr LaneMask ALL_LANES{1, 1, 1, 1};

struct HostBandBank {
    // Room for the four newest entries ahead of a full run of taps.
    static constexpr std::size_t LENGTH = FIR_TAPS + 3;

    alignas(16) std::array<f32x4, 2 * LENGTH> x{};
    std::size_t p{0};

    // `pair` holds two consecutive samples of one stream, older first. Both are recorded; masked lanes are
    // replaced by the filter's output at the same two instants, other lanes keep their input.
    void process_pair(f32x4 (&pair)[2], const LaneMask& mask, const FirTable& fir) noexcept;
    // The same with the kernels chosen at compile time, for callers that inline the whole path.
    template <bool Wide>
    void run_pair(f32x4 (&pair)[2], const LaneMask& mask, const FirTable& fir) noexcept;
    // Two pairs, oldest first: the same outputs as two `run_pair` calls.
    template <bool Wide>
    void run_quad(f32x4 (&quad)[4], const LaneMask& mask, const FirTable& fir) noexcept;
    void clear_lane(std::size_t lane) noexcept;
};

struct DecimatorBank {
    // Room for the two newest entries ahead of a full run of taps.
    static constexpr std::size_t LENGTH = FIR_TAPS + 2;

    alignas(16) std::array<f32x4, 2 * LENGTH> x{};
    std::size_t p{0};

    // Records two internal samples and returns the filter's output at the newer one.
    f32x4 process(f32x4 older, f32x4 newer, const FirTable& fir) noexcept;
    template <bool Wide>
    f32x4 run(f32x4 older, f32x4 newer, const FirTable& fir) noexcept;
    // Four internal samples, oldest first: the same two outputs as two `run` calls, older first.
    template <bool Wide>
    void run_two(const f32x4 (&quad)[4], f32x4* out, const FirTable& fir) noexcept;
    void clear_lane(std::size_t lane) noexcept;
};

// The same stages for two banks at once, on eight lanes (bank a's four, then bank b's) with AVX2 and
// fused multiply-adds; only for a `FirTable` whose kernels are wide. Each output keeps its window of
// history in registers, so every tap costs one load and one broadcast for several outputs.
inline constexpr std::size_t PAIR_RUN = 64;

// One stream of both banks, oldest first: room for a stage's history, then up to PAIR_RUN samples of
// the run. The caller writes the samples; the stage fills in its history.
struct JoinedRun {
    static constexpr std::size_t HISTORY = FIR_TAPS - 1;
    alignas(32) std::array<f32x8, HISTORY + PAIR_RUN> x;
    f32x8* samples() noexcept { return x.data() + HISTORY; }
};

// Band-limits `count` samples of the run into `filtered` and returns where the stream now is: `filtered`,
// with the raw samples kept in lanes whose mask is clear, or the run itself when no lane is masked. Both
// histories record the raw samples.
__attribute__((target("avx2,fma"))) const f32x8*
band_limit_pair(HostBandBank& a, HostBandBank& b, JoinedRun& run, std::size_t count, const LaneMask& mask_a,
                const LaneMask& mask_b, f32x8* filtered, const FirTable& fir) noexcept;
// `2 * n` samples of the run in, n outputs of each bank out (the filter at every second, newer sample).
__attribute__((target("avx2,fma"))) void decimate_pair(DecimatorBank& a, DecimatorBank& b, JoinedRun& run,
                                                       std::size_t n, f32x4* out_a, f32x4* out_b,
                                                       const FirTable& fir) noexcept;

namespace fir_detail {

// Five partial sums break the chain of dependent additions; 85 taps are 17 rounds of five.
inline f32x4 convolve(const f32x4* x, const FirTable& fir) noexcept {
    const f32x4* h = fir.h4.data();
    f32x4 a0{}, a1{}, a2{}, a3{}, a4{};
    for (std::size_t k = 0; k < FIR_TAPS; k += 5) {
        a0 += h[k] * x[k];
        a1 += h[k + 1] * x[k + 1];
        a2 += h[k + 2] * x[k + 2];
        a3 += h[k + 3] * x[k + 3];
        a4 += h[k + 4] * x[k + 4];
    }
    return ((a0 + a1) + (a2 + a3)) + a4;
}

// Newer and older outputs in one pass over the history: they share every coefficient.
inline void convolve_pair(const f32x4* x, const FirTable& fir, f32x4& newer, f32x4& older) noexcept {
    const f32x4* h = fir.h4.data();
    f32x4 n0{}, n1{}, n2{}, o0{}, o1{}, o2{};
    for (std::size_t k = 0; k + 3 <= FIR_TAPS; k += 3) {
        n0 += h[k] * x[k];
        o0 += h[k] * x[k + 1];
        n1 += h[k + 1] * x[k + 1];
        o1 += h[k + 1] * x[k + 2];
        n2 += h[k + 2] * x[k + 2];
        o2 += h[k + 2] * x[k + 3];
    }
    // 85 = 28 rounds of three plus one tap.
    constexpr std::size_t last = FIR_TAPS - 1;
    n0 += h[last] * x[last];
    o0 += h[last] * x[last + 1];
    newer = (n0 + n1) + n2;
    older = (o0 + o1) + o2;
}

// A 256-bit load at history entry k holds entries k and k + 1: times a broadcast coefficient, its low
// half adds to the newer output and its high half to the older one.
__attribute__((target("avx2,fma"))) inline void convolve_pair_wide(const f32x4* x, const FirTable& fir,
                                                                   f32x4& newer, f32x4& older) noexcept {
    const float* xs = reinterpret_cast<const float*>(x);
    const float* h = fir.h.data();
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0;
    for (std::size_t k = 0; k < FIR_TAPS; k += 5) {
        a0 = _mm256_fmadd_ps(_mm256_broadcast_ss(h + k), _mm256_loadu_ps(xs + 4 * k), a0);
        a1 = _mm256_fmadd_ps(_mm256_broadcast_ss(h + k + 1), _mm256_loadu_ps(xs + 4 * k + 4), a1);
        a2 = _mm256_fmadd_ps(_mm256_broadcast_ss(h + k + 2), _mm256_loadu_ps(xs + 4 * k + 8), a2);
        a3 = _mm256_fmadd_ps(_mm256_broadcast_ss(h + k + 3), _mm256_loadu_ps(xs + 4 * k + 12), a3);
        a4 = _mm256_fmadd_ps(_mm256_broadcast_ss(h + k + 4), _mm256_loadu_ps(xs + 4 * k + 16), a4);
    }
    const __m256 sum = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)), a4);
    newer = _mm256_castps256_ps128(sum);
    older = _mm256_extractf128_ps(sum, 1);
}

// Both pairs of `convolve_pair_wide` (entries k, k + 1 and k + 2, k + 3) from one broadcast of each
// coefficient; each pair keeps its own partial sums in the same order.
__attribute__((target("avx2,fma"))) inline void convolve_quad_wide(const f32x4* x, const FirTable& fir,
                                                                   f32x4 (&out)[4]) noexcept {
    const float* xs = reinterpret_cast<const float*>(x);
    const float* h = fir.h.data();
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0;
    __m256 b0 = a0, b1 = a0, b2 = a0, b3 = a0, b4 = a0;
    for (std::size_t k = 0; k < FIR_TAPS; k += 5) {
        const float* xk = xs + 4 * k;
        __m256 c = _mm256_broadcast_ss(h + k);
        a0 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xk), a0);
        b0 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xk + 8), b0);
        c = _mm256_broadcast_ss(h + k + 1);
        a1 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xk + 4), a1);
        b1 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xk + 12), b1);
        c = _mm256_broadcast_ss(h + k + 2);
        a2 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xk + 8), a2);
        b2 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xk + 16), b2);
        c = _mm256_broadcast_ss(h + k + 3);
        a3 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xk + 12), a3);
        b3 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xk + 20), b3);
        c = _mm256_broadcast_ss(h + k + 4);
        a4 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xk + 16), a4);
        b4 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xk + 24), b4);
    }
    const __m256 newest = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)), a4);
    const __m256 oldest = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(b0, b1), _mm256_add_ps(b2, b3)), b4);
    out[0] = _mm256_extractf128_ps(oldest, 1);
    out[1] = _mm256_castps256_ps128(oldest);
    out[2] = _mm256_extractf128_ps(newest, 1);
    out[3] = _mm256_castps256_ps128(newest);
}

// Even taps in the low half, odd taps in the high half: two broadcast coefficients h4[k], h4[k + 1] sit
// next to each other, as do history entries k and k + 1.
__attribute__((target("avx2,fma"))) inline f32x4 convolve_wide(const f32x4* x, const FirTable& fir) noexcept {
    const float* xs = reinterpret_cast<const float*>(x);
    const float* h = reinterpret_cast<const float*>(fir.h4.data());
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0;
    // 84 taps are 7 rounds of six pairs; the last tap follows alone.
    for (std::size_t k = 0; k + 12 <= FIR_TAPS - 1; k += 12) {
        a0 = _mm256_fmadd_ps(_mm256_loadu_ps(h + 4 * k), _mm256_loadu_ps(xs + 4 * k), a0);
        a1 = _mm256_fmadd_ps(_mm256_loadu_ps(h + 4 * k + 8), _mm256_loadu_ps(xs + 4 * k + 8), a1);
        a2 = _mm256_fmadd_ps(_mm256_loadu_ps(h + 4 * k + 16), _mm256_loadu_ps(xs + 4 * k + 16), a2);
        a3 = _mm256_fmadd_ps(_mm256_loadu_ps(h + 4 * k + 24), _mm256_loadu_ps(xs + 4 * k + 24), a3);
        a4 = _mm256_fmadd_ps(_mm256_loadu_ps(h + 4 * k + 32), _mm256_loadu_ps(xs + 4 * k + 32), a4);
        a5 = _mm256_fmadd_ps(_mm256_loadu_ps(h + 4 * k + 40), _mm256_loadu_ps(xs + 4 * k + 40), a5);
    }
    const __m256 sum =
        _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)), _mm256_add_ps(a4, a5));
    constexpr std::size_t last = FIR_TAPS - 1;
    const __m128 halves = _mm_add_ps(_mm256_castps256_ps128(sum), _mm256_extractf128_ps(sum, 1));
    return _mm_fmadd_ps(_mm_load_ps(h + 4 * last), _mm_load_ps(xs + 4 * last), halves);
}

// `convolve` at entries 0 and 2 in one pass, each output summed in the same order.
inline void convolve_two(const f32x4* x, const FirTable& fir, f32x4& newer, f32x4& older) noexcept {
    const f32x4* h = fir.h4.data();
    f32x4 a0{}, a1{}, a2{}, a3{}, a4{}, b0{}, b1{}, b2{}, b3{}, b4{};
    for (std::size_t k = 0; k < FIR_TAPS; k += 5) {
        a0 += h[k] * x[k];
        b0 += h[k] * x[k + 2];
        a1 += h[k + 1] * x[k + 1];
        b1 += h[k + 1] * x[k + 3];
        a2 += h[k + 2] * x[k + 2];
        b2 += h[k + 2] * x[k + 4];
        a3 += h[k + 3] * x[k + 3];
        b3 += h[k + 3] * x[k + 5];
        a4 += h[k + 4] * x[k + 4];
        b4 += h[k + 4] * x[k + 6];
    }
    newer = ((a0 + a1) + (a2 + a3)) + a4;
    older = ((b0 + b1) + (b2 + b3)) + b4;
}

// `convolve_wide` at entries 0 and 2 sharing each coefficient load.
__attribute__((target("avx2,fma"))) inline void convolve_two_wide(const f32x4* x, const FirTable& fir,
                                                                  f32x4& newer, f32x4& older) noexcept {
    const float* xs = reinterpret_cast<const float*>(x);
    const float* h = reinterpret_cast<const float*>(fir.h4.data());
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0;
    __m256 b0 = a0, b1 = a0, b2 = a0, b3 = a0, b4 = a0, b5 = a0;
    for (std::size_t k = 0; k + 12 <= FIR_TAPS - 1; k += 12) {
        const float* xk = xs + 4 * k;
        const float* hk = h + 4 * k;
        __m256 c = _mm256_loadu_ps(hk);
        a0 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xk), a0);
        b0 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xk + 8), b0);
        c = _mm256_loadu_ps(hk + 8);
        a1 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xk + 8), a1);
        b1 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xk + 16), b1);
        c = _mm256_loadu_ps(hk + 16);
        a2 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xk + 16), a2);
        b2 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xk + 24), b2);
        c = _mm256_loadu_ps(hk + 24);
        a3 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xk + 24), a3);
        b3 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xk + 32), b3);
        c = _mm256_loadu_ps(hk + 32);
        a4 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xk + 32), a4);
        b4 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xk + 40), b4);
        c = _mm256_loadu_ps(hk + 40);
        a5 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xk + 40), a5);
        b5 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xk + 48), b5);
    }
    const __m256 sa =
        _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)), _mm256_add_ps(a4, a5));
    const __m256 sb =
        _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(b0, b1), _mm256_add_ps(b2, b3)), _mm256_add_ps(b4, b5));
    constexpr std::size_t last = FIR_TAPS - 1;
    const __m128 hl = _mm_load_ps(h + 4 * last);
    newer = _mm_fmadd_ps(hl, _mm_load_ps(xs + 4 * last),
                         _mm_add_ps(_mm256_castps256_ps128(sa), _mm256_extractf128_ps(sa, 1)));
    older = _mm_fmadd_ps(hl, _mm_load_ps(xs + 4 * last + 8),
                         _mm_add_ps(_mm256_castps256_ps128(sb), _mm256_extractf128_ps(sb, 1)));
}

template <std::size_t N>
inline void push(std::array<f32x4, 2 * N>& x, std::size_t& p, f32x4 v) noexcept {
    p = p == 0 ? N - 1 : p - 1;
    x[p] = v;
    x[p + N] = v;
}

inline i32x4 lane_mask(const LaneMask& m) noexcept {
    const i32x4 bytes{m[0], m[1], m[2], m[3]};
    return bytes != splat_i(0);
}

} // namespace fir_detail

template <bool Wide>
inline void HostBandBank::run_pair(f32x4 (&pair)[2], const LaneMask& mask, const FirTable& fir) noexcept {
    fir_detail::push<LENGTH>(x, p, pair[0]);
    fir_detail::push<LENGTH>(x, p, pair[1]);
    if ((mask[0] | mask[1] | mask[2] | mask[3]) == 0) return;
    f32x4 newer, older;
    if constexpr (Wide)
        fir_detail::convolve_pair_wide(&x[p], fir, newer, older);
    else
        fir_detail::convolve_pair(&x[p], fir, newer, older);
    const i32x4 m = fir_detail::lane_mask(mask);
    pair[0] = select(m, older, pair[0]);
    pair[1] = select(m, newer, pair[1]);
}

template <bool Wide>
inline void HostBandBank::run_quad(f32x4 (&quad)[4], const LaneMask& mask, const FirTable& fir) noexcept {
    for (const f32x4 v : quad) fir_detail::push<LENGTH>(x, p, v);
    if ((mask[0] | mask[1] | mask[2] | mask[3]) == 0) return;
    f32x4 filtered[4];
    if constexpr (Wide) {
        fir_detail::convolve_quad_wide(&x[p], fir, filtered);
    } else {
        fir_detail::convolve_pair(&x[p + 2], fir, filtered[1], filtered[0]);
        fir_detail::convolve_pair(&x[p], fir, filtered[3], filtered[2]);
    }
    const i32x4 m = fir_detail::lane_mask(mask);
    for (int i = 0; i < 4; ++i) quad[i] = select(m, filtered[i], quad[i]);
}

template <bool Wide>
inline f32x4 DecimatorBank::run(f32x4 older, f32x4 newer, const FirTable& fir) noexcept {
    fir_detail::push<LENGTH>(x, p, older);
    fir_detail::push<LENGTH>(x, p, newer);
    if constexpr (Wide)
        return fir_detail::convolve_wide(&x[p], fir);
    else
        return fir_detail::convolve(&x[p], fir);
}

template <bool Wide>
inline void DecimatorBank::run_two(const f32x4 (&quad)[4], f32x4* out, const FirTable& fir) noexcept {
    for (const f32x4 v : quad) fir_detail::push<LENGTH>(x, p, v);
    if constexpr (Wide)
        fir_detail::convolve_two_wide(&x[p], fir, out[1], out[0]);
    else
        fir_detail::convolve_two(&x[p], fir, out[1], out[0]);
}

} // namespace gorwick_engine
