// Cost of one oscillator path bank per host sample: the engine renders 32 host samples per control tick,
// so each iteration is one control tick on every lane followed by 32 samples. "per_host_sample" is the
// time for one host sample of the whole bank (four voices), "per_voice_sample" that divided by the
// sounding lanes.

#include "gorwick/engine/bank.h"

#include <array>
#include <benchmark/benchmark.h>

namespace {

using gorwick_engine::FirKernels;
using gorwick_engine::PathBank;
using gorwick_engine::Select;
using gorwick_engine::VoicePanel;
using gorwick_engine::Wave;

constexpr std::size_t TICK = 32;

void run(benchmark::State& state, Wave wave, Select select, double balance, std::size_t active_lanes,
         FirKernels kernels = FirKernels::Fastest) {
    PathBank bank(48000.0, kernels);
    VoicePanel panel;
    panel.wave = static_cast<std::uint8_t>(wave);
    panel.select = static_cast<std::uint8_t>(select);
    panel.balance = balance;
    panel.reso = 0.6;
    panel.low_pass = 7.0;
    panel.high_pass = 1.0;
    std::array<std::array<float, 4>, TICK> out{};
    double pitch = 2.0;
    gorwick_engine::ScopedFlushDenormals ftz;
    for (auto _ : state) {
        pitch = pitch > 3.0 ? 2.0 : pitch + 0.001;
        for (std::size_t lane = 0; lane < PathBank::LANES; ++lane)
            bank.control(lane, panel, pitch + 0.01 * lane, 0.0, 0.0, 1.0, lane < active_lanes ? 1.0 : 0.0);
        bank.render(out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    const double samples = static_cast<double>(state.iterations()) * TICK;
    using benchmark::Counter;
    state.counters["per_host_sample"] = Counter(samples, Counter::kIsRate | Counter::kInvert);
    state.counters["per_voice_sample"] =
        Counter(samples * static_cast<double>(active_lanes), Counter::kIsRate | Counter::kInvert);
}

// Sawtooth with the effect source silent: only VCO 1's band-limiting stage and the decimator convolve.
void BM_BankPlainFourLanes(benchmark::State& s) {
    run(s, Wave::Sawtooth, Select::Duet, 0.0, 4);
}
// Pulse-width chorus wave ring-modulated by the shaped VCO 2: every FIR stage that can run does.
void BM_BankHeaviestFourLanes(benchmark::State& s) {
    run(s, Wave::ChorusI, Select::RingLo, 0.5, 4);
}
void BM_BankDuetFourLanes(benchmark::State& s) {
    run(s, Wave::Sawtooth, Select::Duet, 0.5, 4);
}
// The same bank with a single sounding voice costs what four do: the lanes share every instruction.
void BM_BankPlainOneLane(benchmark::State& s) {
    run(s, Wave::Sawtooth, Select::Duet, 0.0, 1);
}
void BM_BankHeaviestOneLane(benchmark::State& s) {
    run(s, Wave::ChorusI, Select::RingLo, 0.5, 1);
}
// SSE2 only, as on processors without AVX2 and fused multiply-adds.
void BM_BankPlainFourLanesPortable(benchmark::State& s) {
    run(s, Wave::Sawtooth, Select::Duet, 0.0, 4, FirKernels::Portable);
}
void BM_BankHeaviestFourLanesPortable(benchmark::State& s) {
    run(s, Wave::ChorusI, Select::RingLo, 0.5, 4, FirKernels::Portable);
}

BENCHMARK(BM_BankPlainFourLanes);
BENCHMARK(BM_BankHeaviestFourLanes);
BENCHMARK(BM_BankDuetFourLanes);
BENCHMARK(BM_BankPlainOneLane);
BENCHMARK(BM_BankHeaviestOneLane);
BENCHMARK(BM_BankPlainFourLanesPortable);
BENCHMARK(BM_BankHeaviestFourLanesPortable);

} // namespace

BENCHMARK_MAIN();
