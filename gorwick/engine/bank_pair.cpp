// The pair routines: two banks rendered together on eight lanes. This file alone is compiled for AVX2
// with fused multiply-adds, so the generic lane code it instantiates for eight lanes is AVX2 code too;
// `PathBank::render_pair` calls into it only where the processor has both.

#include "gorwick/engine/bank.h"

#include <cstddef>
#include <immintrin.h>
#include <tuple>
#include <utility>

namespace gorwick_engine {

namespace {

// Returns a tuple of references in a fixed order. join_fields and split_fields pair the fields by
// index, so the order matters and must be the same for four and eight lanes; a field missing here
// would not travel between the banks and the joined copy.
template <class V>
auto tail_fields(LaneTail<V>& t) noexcept {
    return std::tie(t.balance, t.balance_step, t.high_gain, t.high_step, t.low_gain, t.low_step, t.amp,
                    t.amp_step, t.high.K, t.high.s1, t.high.s2, t.high.u1, t.high.u2, t.high.u3, t.low.K,
                    t.low.s1, t.low.s2, t.low.u1, t.low.u2, t.low.u3);
}

// The chorus increment and depth are absent because they are not joined lane by lane:
// render_pair_wide copies them from bank a.
template <class V>
auto osc_fields_of(OscillatorLanes<V>& o) noexcept {
    return std::tie(o.phase1, o.inc1, o.step1, o.inc1_f, o.step1_f, o.phase2, o.inc2, o.step2, o.inc2_f,
                    o.step2_f, o.chorus_phase);
}

// The 64-bit generator states are not in this tuple; render_pair_wide joins and splits them
// separately.
template <class V>
auto colour_fields_of(NoiseColour<V>& c) noexcept {
    return std::tie(c.white_weight, c.pitched_weight, c.c1, c.c2, c.gain, c.s1, c.s2);
}

template <class Joined, class A, class B, std::size_t... I>
__attribute__((target("avx2"))) inline void join_fields(Joined joined, A a, B b,
                                                        std::index_sequence<I...>) noexcept {
    ((std::get<I>(joined) = join(std::get<I>(a), std::get<I>(b))), ...);
}

// The reverse of join_fields: the low-level split writes through the references into both banks,
// so whatever the run advanced is kept for the next call.
template <class Joined, class A, class B, std::size_t... I>
__attribute__((target("avx2"))) inline void split_fields(Joined joined, A a, B b,
                                                         std::index_sequence<I...>) noexcept {
    (split(std::get<I>(joined), std::get<I>(a), std::get<I>(b)), ...);
}

} // namespace

// Two banks on eight lanes, each stage over the whole run before the next: the streams stay side by side
// from the oscillators to the decimator, so every instruction serves eight voices.
template <OscVariant V, Select S>
__attribute__((target("avx2,fma"), flatten)) void
PathBank::render_pair_wide(PathBank& a, PathBank& b, f32x4* out_a, f32x4* out_b, std::size_t n) noexcept {
    // Two internal samples per host sample: n = 32 gives 64 rows in each scratch run.
    const std::size_t internal = 2 * n;
    // The working space belongs to the first bank; that of b stays untouched.
    PairScratch& scratch = a.pair_;
    JoinedRun& vco1 = scratch.vco1;
    JoinedRun& vco2 = scratch.vco2;
    JoinedRun& shaped = scratch.shaped;
    OscillatorLanes<f32x8> osc;
    // Both banks run with bank a's chorus settings, so b must hold the same ones.
    osc.chorus_increment = a.osc_.chorus_increment;
    osc.chorus_depth = a.osc_.chorus_depth;
    constexpr auto osc_fields = std::make_index_sequence<std::tuple_size_v<decltype(osc_fields_of(osc))>>{};
    join_fields(osc_fields_of(osc), osc_fields_of(a.osc_), osc_fields_of(b.osc_), osc_fields);
    osc.template run<V>(internal, [&](std::size_t k, const StreamLanes<f32x8>& streams) {
        vco1.samples()[k] = streams.vco1;
        vco2.samples()[k] = streams.vco2;
        shaped.samples()[k] = streams.shaped;
    });
    // Phases and ramped increments go back to both banks here, since the later stages need just
    // the streams.
    split_fields(osc_fields_of(osc), osc_fields_of(a.osc_), osc_fields_of(b.osc_), osc_fields);

    // VCO 1 is filtered on all lanes because it is part of the mix at nearly every balance; the
    // other two streams follow the masks of their own bank.
    const f32x8* v1 = band_limit_pair(a.band_vco1_, b.band_vco1_, vco1, internal, ALL_LANES, ALL_LANES,
                                      scratch.filtered1.data(), a.fir_);
    const f32x8* v2 = band_limit_pair(a.band_vco2_, b.band_vco2_, vco2, internal, a.vco2_filtered_,
                                      b.vco2_filtered_, scratch.filtered2.data(), a.fir_);
    const f32x8* v3 = band_limit_pair(a.band_shaped_, b.band_shaped_, shaped, internal, a.shaped_filtered_,
                                      b.shaped_filtered_, scratch.filtered3.data(), a.fir_);

    LaneTail<f32x8> tail;
    constexpr auto fields = std::make_index_sequence<std::tuple_size_v<decltype(tail_fields(tail))>>{};
    join_fields(tail_fields(tail), tail_fields(a.tail_), tail_fields(b.tail_), fields);
    NoiseColour<f32x8> colour;
    constexpr auto colour_fields =
        std::make_index_sequence<std::tuple_size_v<decltype(colour_fields_of(colour))>>{};
    u64x4 state_a{}, state_b{};
    // With other sources nothing is loaded or stored here, so the noise state of both banks stays
    // where it was.
    if constexpr (uses_noise(S)) {
        join_fields(colour_fields_of(colour), colour_fields_of(a.noise_.colour),
                    colour_fields_of(b.noise_.colour), colour_fields);
        state_a = join(a.noise_.state01, a.noise_.state23);
        state_b = join(b.noise_.state01, b.noise_.state23);
    }

    JoinedRun& voice = scratch.voice;
    for (std::size_t k = 0; k < internal; ++k) {
        NoiseColour<f32x8>::Out noise{};
        if constexpr (uses_noise(S)) {
            using noise_detail::xorshift64star;
            // The top halves of both banks' products, back in lane order: bank a's four, then bank b's.
            const __m256 tops = _mm256_shuffle_ps((__m256)xorshift64star(state_a),
                                                  (__m256)xorshift64star(state_b), _MM_SHUFFLE(3, 1, 3, 1));
            // The shuffle works within each 128-bit half and leaves a0 a1 b0 b1 | a2 a3 b2 b3.
            // Swapping the two middle 64-bit pairs gives a0 a1 a2 a3 b0 b1 b2 b3.
            const auto top = (i32x8)_mm256_permute4x64_pd((__m256d)tops, _MM_SHUFFLE(3, 1, 2, 0));
            // The integers are converted as signed values, so the noise swings to both sides of
            // zero.
            noise = colour.run(__builtin_convertvector(top, f32x8) * noise_detail::RAW_SCALE);
        }
        voice.samples()[k] = tail.step<S>(v1[k], v2[k], v3[k], noise.white, noise.pitched);
    }
    split_fields(tail_fields(tail), tail_fields(a.tail_), tail_fields(b.tail_), fields);
    if constexpr (uses_noise(S)) {
        split_fields(colour_fields_of(colour), colour_fields_of(a.noise_.colour),
                     colour_fields_of(b.noise_.colour), colour_fields);
        // Without this the next run would repeat the same noise.
        split(state_a, a.noise_.state01, a.noise_.state23);
        split(state_b, b.noise_.state01, b.noise_.state23);
    }

    decimate_pair(a.decimator_, b.decimator_, voice, n, out_a, out_b, a.fir_);
}

// The address of each template instance is taken here, which instantiates it in this AVX2 file.
// The order has to match the routine index: Sawtooth is group 2, so with PitchedNoise (4) it sits
// at 2 × 6 + 4 = 16.
const std::array<PathBank::PairRoutine, PathBank::ROUTINES> PathBank::PAIR_TABLE_WIDE{
    GORWICK_BANK_ROUTINES(render_pair_wide, OscVariant::Triangle),
    GORWICK_BANK_ROUTINES(render_pair_wide, OscVariant::Square),
    GORWICK_BANK_ROUTINES(render_pair_wide, OscVariant::Sawtooth),
    GORWICK_BANK_ROUTINES(render_pair_wide, OscVariant::Chorus)};

} // namespace gorwick_engine
