// Rendering cost of the whole engine at 48 kHz in host blocks of 256, with 1 to 16 sounding voices.
// Reports the realtime factor (audio seconds per second of one core, a plain number) and the time per
// voice-sample.

#include "bench/realtime_factor.h"
#include "gorwick/engine/poly_engine.h"
#include "gorwick/params.h"

#include <benchmark/benchmark.h>
#include <vector>

namespace {

using gorwick_engine::PolyEngine;
namespace p = gorwick::param;

constexpr double RATE = 48000.0;
constexpr std::uint32_t BLOCK = 256;

void render_voices(benchmark::State& state, bool heavy) {
    auto built = PolyEngine::build(RATE);
    if (!built) {
        state.SkipWithError(built.error().c_str());
        return;
    }
    PolyEngine& engine = *built.value();
    engine.set_param(p::DECAY, 1.0f); // hold every voice at full level for the whole run
    if (heavy) {
        engine.set_param(p::EFFECT, 1.0f);
        engine.set_param(p::BALANCE, 0.5f);
        engine.set_param(p::SELECT, 1.0f); // "Ring Lo"
    }
    const auto voices = static_cast<int>(state.range(0));
    for (int v = 0; v < voices; ++v) engine.note(warpline_bridge::NoteOn{0, std::uint8_t(40 + 2 * v), 0.9f});

    std::vector<float> left(BLOCK), right(BLOCK);
    float* out[2] = {left.data(), right.data()};
    for (int i = 0; i < 32; ++i) engine.process(out, 2, BLOCK); // past the attacks

    const bench::RealtimeFactor rtf;
    for (auto _ : state) {
        engine.process(out, 2, BLOCK);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    const double frames = double(state.iterations()) * BLOCK;
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    rtf.report(state, "rtf", frames / RATE);
    // Time per voice-sample, shown with its SI prefix (e.g. "120ns").
    state.counters["per_voice_sample"] =
        benchmark::Counter(frames * voices, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DefaultSound(benchmark::State& state) {
    render_voices(state, false);
}
void BM_HeavySound(benchmark::State& state) {
    render_voices(state, true);
}

BENCHMARK(BM_DefaultSound)->Arg(1)->Arg(4)->Arg(8)->Arg(16)->UseRealTime();
BENCHMARK(BM_HeavySound)->Arg(1)->Arg(4)->Arg(8)->Arg(16)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
