/*
 * Holds the filter's coefficients, picks the kernels for the processor and runs the band-limiting
 * and decimating stages. The single-bank calls choose between the wide and portable templates from
 * the header. The two-bank calls first gather both banks' histories ahead of the new samples in a
 * JoinedRun, then convolve over that straight run, and finally record the raw samples back into
 * the histories. That order matters, because gathering after recording would put the new samples
 * into the run twice.
 */
#include "gorwick/engine/fir.h"

#include <immintrin.h>

namespace gorwick_engine {

// Entry k weights the sample k steps old, so the order is part of the filter. The largest weight
// is at k = 5, which puts the main response about five internal samples late.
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

// Both features are required because the wide kernels are compiled for AVX2 and FMA together;
// running them without either would be an illegal instruction.
bool has_wide_kernels() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

template <std::size_t N>
inline void zero_lane(std::array<f32x4, 2 * N>& x, std::size_t lane) noexcept {
    // Covers both copies of the history. The position stays as it is, since the other three lanes
    // share it.
    for (auto& v : x) v[lane] = 0.0f;
}

} // namespace

FirTable::FirTable(FirKernels kernels) noexcept {
    for (std::size_t k = 0; k < FIR_TAPS; ++k) {
        // Both forms are needed: some wide kernels broadcast single floats from `h`, while others
        // load ready-made vectors from `h4`.
        h[k] = FIR_COEFFICIENTS[k];
        h4[k] = splat(h[k]);
    }
    // Decided once here, so processing just tests a flag. Asking for Portable skips the processor
    // query.
    wide = kernels == FirKernels::Fastest && has_wide_kernels();
}

void HostBandBank::process_pair(f32x4 (&pair)[2], const LaneMask& mask, const FirTable& fir) noexcept {
    if (fir.wide)
        run_pair<true>(pair, mask, fir);
    else
        run_pair<false>(pair, mask, fir);
}

void HostBandBank::clear_lane(std::size_t lane) noexcept {
    // The index wraps to the four lanes, so lane 5 clears lane 1.
    zero_lane<LENGTH>(x, lane & 3);
}

f32x4 DecimatorBank::process(f32x4 older, f32x4 newer, const FirTable& fir) noexcept {
    return fir.wide ? run<true>(older, newer, fir) : run<false>(older, newer, fir);
}

void DecimatorBank::clear_lane(std::size_t lane) noexcept {
    zero_lane<LENGTH>(x, lane & 3);
}

namespace {

constexpr std::size_t HISTORY = JoinedRun::HISTORY;

// Both banks' histories, newest first, into the run ahead of its samples.
template <std::size_t N>
__attribute__((target("avx2"))) inline void gather(JoinedRun& run, const std::array<f32x4, 2 * N>& history_a,
                                                   std::size_t p_a, const std::array<f32x4, 2 * N>& history_b,
                                                   std::size_t p_b) noexcept {
    // Reverses the order: the newest entry, at p, lands in run.x[83], right before the first new
    // sample, and the oldest in run.x[0]. Because entries are stored twice, p + 83 stays inside
    // the array without wrapping.
    for (std::size_t i = 0; i < HISTORY; ++i)
        run.x[i] = join(history_a[p_a + HISTORY - 1 - i], history_b[p_b + HISTORY - 1 - i]);
}

// The run's samples into both histories, oldest first; the positions stay in registers throughout.
template <std::size_t N>
__attribute__((target("avx2"))) inline void
record(JoinedRun& run, std::size_t count, std::array<f32x4, 2 * N>& history_a, std::size_t& p_a,
       std::array<f32x4, 2 * N>& history_b, std::size_t& p_b) noexcept {
    std::size_t qa = p_a, qb = p_b;
    const f32x8* samples = run.samples();
    for (std::size_t j = 0; j < count; ++j) {
        // Positions move down, so the newest entry sits at the lowest index of its window; from 0
        // the step goes to N - 1.
        qa = qa == 0 ? N - 1 : qa - 1;
        qb = qb == 0 ? N - 1 : qb - 1;
        split(samples[j], history_a[qa], history_b[qb]);
        // The second copy has to be written along with the first, or a window that starts near N -
        // 1 would read stale entries.
        history_a[qa + N] = history_a[qa];
        history_b[qb + N] = history_b[qb];
    }
    p_a = qa;
    p_b = qb;
}

// B outputs at run positions first, first + S, …: taps go in pairs, even ones into one set of sums and odd
// ones into another, and the window v[t] = x[first - k - 1 + t] moves down two entries per pair.
template <std::size_t B, std::size_t S>
__attribute__((target("avx2,fma"), always_inline)) inline void
convolve_run(const f32x8* x, std::size_t first, const float* h, f32x8* out) noexcept {
    // The window spans all outputs for two neighbouring taps: 4 outputs at stride 1 need 5
    // entries, 3 at stride 2 need 6.
    constexpr std::size_t W = S * (B - 1) + 2;
    __m256 v[W], even[B], odd[B];
    for (std::size_t t = 0; t < W; ++t) v[t] = x[first - 1 + t];
    for (std::size_t i = 0; i < B; ++i) even[i] = odd[i] = _mm256_setzero_ps();
    for (std::size_t k = 0; k + 1 < FIR_TAPS; k += 2) {
        const __m256 c0 = _mm256_broadcast_ss(h + k);
        const __m256 c1 = _mm256_broadcast_ss(h + k + 1);
        for (std::size_t i = 0; i < B; ++i) {
            // Output i at tap k needs x[first + S·i - k], which is v[S·i + 1]; tap k + 1 needs the
            // entry one older, v[S·i].
            even[i] = _mm256_fmadd_ps(c0, v[S * i + 1], even[i]);
            odd[i] = _mm256_fmadd_ps(c1, v[S * i], odd[i]);
        }
        // Runs from the top down so that an entry is copied before it is overwritten. With a
        // single output W is 2 and nothing moves.
        for (std::size_t t = W - 1; t >= 2; --t) v[t] = v[t - 2];
        // In the last round k is 82 and this reads x[first - 84], which is the run's very first
        // entry when `first` is 84.
        v[1] = x[first - k - 2];
        // The last pair leaves only one tap, which needs no entry below the run.
        if (k + 3 < FIR_TAPS) v[0] = x[first - k - 3];
    }
    // The 42 pairs cover taps 0 to 83; tap 84 goes into the even sums before the two halves are
    // joined.
    const __m256 c = _mm256_broadcast_ss(h + FIR_TAPS - 1);
    for (std::size_t i = 0; i < B; ++i)
        out[i] = _mm256_add_ps(_mm256_fmadd_ps(c, v[S * i + 1], even[i]), odd[i]);
}

template <std::size_t S>
__attribute__((target("avx2,fma"))) inline void convolve_all(const JoinedRun& run, std::size_t outputs,
                                                             const float* h, f32x8* out) noexcept {
    // Output 0 is at the run's first sample, or at its second when every second one is kept.
    const std::size_t first = S == 1 ? HISTORY : HISTORY + 1;
    std::size_t i = 0;
    // With two coefficients loaded, this takes 5 + 8 + 2 = 15 vectors at stride 1 and 6 + 6 + 2 =
    // 14 at stride 2, within AVX2's sixteen registers. Four outputs at stride 2 would need 18.
    constexpr std::size_t B = S == 1 ? 4 : 3;
    // Leftovers go in twos and then singly: 7 outputs at stride 1 run as 4 + 2 + 1, and 32 at
    // stride 2 as ten threes and a two.
    for (; i + B <= outputs; i += B) convolve_run<B, S>(run.x.data(), first + S * i, h, out + i);
    for (; i + 2 <= outputs; i += 2) convolve_run<2, S>(run.x.data(), first + S * i, h, out + i);
    for (; i < outputs; ++i) convolve_run<1, S>(run.x.data(), first + S * i, h, out + i);
}

} // namespace

const f32x8* band_limit_pair(HostBandBank& a, HostBandBank& b, JoinedRun& run, std::size_t count,
                             const LaneMask& mask_a, const LaneMask& mask_b, f32x8* filtered,
                             const FirTable& fir) noexcept {
    const bool any =
        (mask_a[0] | mask_a[1] | mask_a[2] | mask_a[3] | mask_b[0] | mask_b[1] | mask_b[2] | mask_b[3]) != 0;
    if (any) {
        gather<HostBandBank::LENGTH>(run, a.x, a.p, b.x, b.p);
        convolve_all<1>(run, count, fir.h.data(), filtered);
        // The blend looks at a lane's sign bit, so the mask bytes are first widened to all-ones or
        // zero. Bank a's lanes form the low half, matching the run.
        const __m256 mask = _mm256_castsi256_ps(tandry_dsp::join_bits(
            (__m128i)fir_detail::lane_mask(mask_a), (__m128i)fir_detail::lane_mask(mask_b)));
        const f32x8* raw = run.samples();
        for (std::size_t j = 0; j < count; ++j) filtered[j] = _mm256_blendv_ps(raw[j], filtered[j], mask);
    }
    // Done even when no lane is masked, so that a lane switched on later finds its true past. The
    // raw samples are recorded, not the filtered ones.
    record<HostBandBank::LENGTH>(run, count, a.x, a.p, b.x, b.p);
    return any ? filtered : run.samples();
}

void decimate_pair(DecimatorBank& a, DecimatorBank& b, JoinedRun& run, std::size_t n, f32x4* out_a,
                   f32x4* out_b, const FirTable& fir) noexcept {
    gather<DecimatorBank::LENGTH>(run, a.x, a.p, b.x, b.p);
    // Has room for 32 outputs, so n must not exceed PAIR_RUN / 2.
    alignas(32) std::array<f32x8, PAIR_RUN / 2> outputs;
    convolve_all<2>(run, n, fir.h.data(), outputs.data());
    // Both samples behind an output go into the history, including the older one at which no
    // output was taken, because later taps need it.
    record<DecimatorBank::LENGTH>(run, 2 * n, a.x, a.p, b.x, b.p);
    for (std::size_t m = 0; m < n; ++m) split(outputs[m], out_a[m], out_b[m]);
}

} // namespace gorwick_engine
