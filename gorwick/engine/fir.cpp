#include "gorwick/engine/fir.h"

#include <immintrin.h>

namespace gorwick_engine {

const std::array<float, FIR_TAPS> FIR_COEFFICIENTS{
    0.00208588224f,   0.0161020663f,    0.0623331666f,    0.156523228f,     0.2764768f,
    0.345757931f,     0.280199498f,     0.0812562108f,    -0.123983487f,    -0.177928984f,
    -0.0538162701f,   0.100881599f,     0.118183374f,     -0.00203345972f,  -0.100370876f,
    -0.0606506057f,   0.0493863896f,    0.0800285786f,    0.00150552148f,   -0.0681606755f,
    -0.0363305137f,   0.0408086292f,    0.0512749515f,    -0.0110107083f,   -0.0494541973f,
    -0.0129017122f,   0.0369381085f,    0.0272026602f,    -0.0200913027f,   -0.0317490995f,
    0.00402498897f,   0.0286517665f,    0.00807140209f,   -0.0209961329f,   -0.0149501627f,
    0.0118249087f,    0.0169083811f,    -0.00348497718f,  -0.0151948901f,   -0.00265135849f,
    0.0114093451f,    0.00615428435f,   -0.00702657923f,  -0.007302274f,    0.00311251311f,
    0.00676568551f,   -0.000235826257f, -0.00531535782f,  -0.00148152851f,  0.00359491142f,
    0.00219466072f,   -0.00205375836f,  -0.00221692305f,  0.000902023981f,  0.00186955126f,
    -0.000164381505f, -0.0013934793f,   -0.000229949088f, 0.000936111377f,  0.000383031496f,
    -0.000567861716f, -0.000391408917f, 0.000306856644f,  0.000329545845f,  -0.000141839657f,
    -0.000246354321f, 4.9480459e-05f,   0.000168711078f,  -5.27676639e-06f, -0.000107736254f,
    -1.09045504e-05f, 6.50336224e-05f,  1.31430706e-05f,  -3.76334829e-05f, -9.96224389e-06f,
    2.12232808e-05f,  5.75322565e-06f,  -1.18748585e-05f, -2.27950204e-06f, 6.68126404e-06f,
    -1.57502654e-07f, -3.78110371e-06f, 2.6215771e-06f,   -7.74540752e-07f, 8.91220253e-08f,
};

namespace {

// Five partial sums break the chain of dependent additions; 85 taps are 17 rounds of five.
f32x4 convolve(const f32x4* x, const FirTable& fir) noexcept {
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
void convolve_pair(const f32x4* x, const FirTable& fir, f32x4& newer, f32x4& older) noexcept {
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
__attribute__((target("avx2,fma"))) void convolve_pair_wide(const f32x4* x, const FirTable& fir, f32x4& newer,
                                                            f32x4& older) noexcept {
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

// Even taps in the low half, odd taps in the high half: two broadcast coefficients h4[k], h4[k + 1] sit
// next to each other, as do history entries k and k + 1.
__attribute__((target("avx2,fma"))) f32x4 convolve_wide(const f32x4* x, const FirTable& fir) noexcept {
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

bool has_wide_kernels() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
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

template <std::size_t N>
inline void zero_lane(std::array<f32x4, 2 * N>& x, std::size_t lane) noexcept {
    for (auto& v : x) v[lane] = 0.0f;
}

} // namespace

FirTable::FirTable(FirKernels kernels) noexcept {
    for (std::size_t k = 0; k < FIR_TAPS; ++k) {
        h[k] = FIR_COEFFICIENTS[k];
        h4[k] = splat(h[k]);
    }
    wide = kernels == FirKernels::Fastest && has_wide_kernels();
    pair = wide ? convolve_pair_wide : convolve_pair;
    single = wide ? convolve_wide : convolve;
}

void HostBandBank::process_pair(f32x4 (&pair)[2], const LaneMask& mask, const FirTable& fir) noexcept {
    push<LENGTH>(x, p, pair[0]);
    push<LENGTH>(x, p, pair[1]);
    if ((mask[0] | mask[1] | mask[2] | mask[3]) == 0) return;
    f32x4 newer, older;
    fir.pair(&x[p], fir, newer, older);
    const i32x4 m = lane_mask(mask);
    pair[0] = select(m, older, pair[0]);
    pair[1] = select(m, newer, pair[1]);
}

void HostBandBank::process_block(f32x4* samples, std::size_t pairs, const LaneMask& mask,
                                 const FirTable& fir) noexcept {
    if ((mask[0] | mask[1] | mask[2] | mask[3]) == 0) {
        for (std::size_t i = 0; i < 2 * pairs; ++i) push<LENGTH>(x, p, samples[i]);
        return;
    }
    const i32x4 m = lane_mask(mask);
    for (std::size_t i = 0; i < 2 * pairs; i += 2) {
        push<LENGTH>(x, p, samples[i]);
        push<LENGTH>(x, p, samples[i + 1]);
        f32x4 newer, older;
        fir.pair(&x[p], fir, newer, older);
        samples[i] = select(m, older, samples[i]);
        samples[i + 1] = select(m, newer, samples[i + 1]);
    }
}

void HostBandBank::clear_lane(std::size_t lane) noexcept {
    zero_lane<LENGTH>(x, lane & 3);
}

f32x4 DecimatorBank::process(f32x4 older, f32x4 newer, const FirTable& fir) noexcept {
    push<LENGTH>(x, p, older);
    push<LENGTH>(x, p, newer);
    return fir.single(&x[p], fir);
}

void DecimatorBank::process_block(const f32x4* in, f32x4* out, std::size_t pairs,
                                  const FirTable& fir) noexcept {
    for (std::size_t j = 0; j < pairs; ++j) out[j] = process(in[2 * j], in[2 * j + 1], fir);
}

void DecimatorBank::clear_lane(std::size_t lane) noexcept {
    zero_lane<LENGTH>(x, lane & 3);
}

} // namespace gorwick_engine
