// Cost of the effects chain at 48 kHz, reported as nanoseconds per stereo sample.
#include "gorwick/engine/fx_chain.h"
#include "gorwick/params.h"
#include "tandry_dsp/simd.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <vector>

namespace {

namespace p = gorwick::param;
using gorwick_engine::FxChain;

constexpr double RATE = 48000.0;
constexpr std::size_t CHUNKS = 750; // one second of 64-frame chunks

void run_chain(benchmark::State& state, std::initializer_list<std::uint32_t> switches,
               double tail_seconds = 0.0) {
    auto built = FxChain::build(RATE);
    if (!built) {
        state.SkipWithError(built.error().c_str());
        return;
    }
    FxChain chain = std::move(built).value();
    for (const std::uint32_t s : switches) chain.set_param(s, 1.0f);
    chain.update();

    std::vector<double> left(FxChain::MAX_CHUNK), right(FxChain::MAX_CHUNK), mono(FxChain::MAX_CHUNK);
    std::uint32_t seed = 1;
    for (std::size_t i = 0; i < left.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        left[i] = 0.3 * (seed / 2147483648.0 - 1.0);
        seed = seed * 1664525u + 1013904223u;
        right[i] = 0.3 * (seed / 2147483648.0 - 1.0);
        mono[i] = 0.5 * (left[i] + right[i]);
    }

    // The engine runs the chain with denormals flushed; so does the measurement.
    const tandry_dsp::ScopedFlushDenormals flush;

    // A long silent pre-roll lets the delay and reverb tails sink to where they would turn denormal;
    // measured on silence afterwards, the cost must not rise.
    if (tail_seconds > 0.0) {
        for (std::size_t c = 0; c < CHUNKS; ++c) chain.process(left, right, mono, 1.0);
        std::fill(left.begin(), left.end(), 0.0);
        std::fill(right.begin(), right.end(), 0.0);
        std::fill(mono.begin(), mono.end(), 0.0);
        for (std::size_t c = 0; c < static_cast<std::size_t>(tail_seconds * CHUNKS); ++c)
            chain.process(left, right, mono, 1.0);
    }

    for (auto _ : state) {
        for (std::size_t c = 0; c < CHUNKS; ++c) {
            const auto out = chain.process(left, right, mono, 1.0);
            benchmark::DoNotOptimize(out.left.data());
        }
        benchmark::ClobberMemory();
    }
    // Seconds per stereo sample; the report prints it with an SI prefix ("25.3n" is 25.3 ns).
    state.counters["per_stereo_sample"] =
        benchmark::Counter(static_cast<double>(CHUNKS * FxChain::MAX_CHUNK),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ChainAllEffects(benchmark::State& state) {
    run_chain(state, {p::CHORUS_ON, p::DELAY_ON, p::REVERB_ON, p::LIMIT});
}
void BM_ChainAllEffectsLateTail(benchmark::State& state) {
    run_chain(state, {p::CHORUS_ON, p::DELAY_ON, p::REVERB_ON, p::LIMIT}, 60.0);
}
void BM_ChainChorusOnly(benchmark::State& state) {
    run_chain(state, {p::CHORUS_ON});
}
void BM_ChainDelayOnly(benchmark::State& state) {
    run_chain(state, {p::DELAY_ON});
}
void BM_ChainReverbOnly(benchmark::State& state) {
    run_chain(state, {p::REVERB_ON});
}
void BM_ChainLimiterOnly(benchmark::State& state) {
    run_chain(state, {p::LIMIT});
}
void BM_ChainAllOff(benchmark::State& state) {
    run_chain(state, {});
}

BENCHMARK(BM_ChainAllEffects)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChainAllEffectsLateTail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChainChorusOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChainDelayOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChainReverbOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChainLimiterOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChainAllOff)->Unit(benchmark::kMillisecond);

} // namespace
