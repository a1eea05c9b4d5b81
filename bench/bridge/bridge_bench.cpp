// Audio-thread cost of the bridge: telemetry per block (as a realtime factor at 48 kHz) and the event ring.
#include "bench/realtime_factor.h"
#include "warpline_bridge/native.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

namespace {

using namespace warpline_bridge;

struct MeteredEngine final : Engine {
    void note(NoteEvent) noexcept override {}
    void reset() noexcept override {}
    void process(float* const*, uint32_t, uint32_t) noexcept override {}
    void set_param(uint32_t, float) noexcept override {}
    void meters(MeterSink sink) noexcept override {
        for (unsigned k = 0; k < 4; ++k) sink(k, {0.5f, -0.5f});
    }
    void set_tempo(double) noexcept override {}
};

void BM_TelemetryWriteBlock(benchmark::State& state) {
    const auto frames = static_cast<uint32_t>(state.range(0));
    auto t = telemetry::telemetry_with_frame(0);
    MeteredEngine engine;
    std::vector<float> left(frames), right(frames);
    // The signal is computed before the timed loop, so the cost of std::sin stays out of the
    // result.
    for (uint32_t i = 0; i < frames; ++i) {
        left[i] = std::sin(0.01f * static_cast<float>(i));
        right[i] = -left[i];
    }
    const float* channels[] = {left.data(), right.data()};
    const bench::RealtimeFactor rtf;
    for (auto _ : state) {
        t.tap.write_block(engine, channels, 2, frames);
        // Makes the compiler assume that memory is read here, so the stores of the block just
        // written cannot be dropped as dead.
        benchmark::ClobberMemory();
    }
    // Seconds of 48 kHz audio handled per second of work: 1 / (share of one core).
    rtf.report(state, "realtime_x_48k", static_cast<double>(state.iterations()) * frames / 48000.0);
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_TelemetryWriteBlock)->Arg(64)->Arg(256)->Arg(1024);

// Both ends run on this one thread, so the figure holds no contention between cores.
void BM_RingSendAndDrain(benchmark::State& state) {
    auto ends = native::bridge_with_frame(std::vector<float>(117, 0.0f), 117, 1024, 0);
    auto& ui = ends.ui;
    auto& engine = ends.engine;
    const auto batch = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        // The modulo keeps the index inside the 117 values: k = 117 wraps to 0, and the last k of
        // the larger batch, 1023, gives 87.
        for (uint32_t k = 0; k < batch; ++k) ui.send(EngineEvent::set(k % 117, static_cast<float>(k)));
        // Popping until the ring reports empty lets each iteration start without leftovers from
        // the one before.
        EngineEvent e;
        while (engine.pop(e)) benchmark::DoNotOptimize(e);
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_RingSendAndDrain)->Arg(16)->Arg(1024);

void BM_PublishAndPollAllHostValues(benchmark::State& state) {
    auto ends = native::bridge_with_frame(std::vector<float>(117, 0.0f), 117, 1024, 0);
    auto& ui = ends.ui;
    auto& engine = ends.engine;
    float sum = 0.0f;
    for (auto _ : state) {
        for (uint32_t i = 0; i < 117; ++i) engine.publish_host(i, static_cast<float>(i));
        ui.poll_host([&](uint32_t, float v) { sum += v; });
    }
    // Uses the sum after the loop, so the additions made in the callback cannot be discarded as
    // unused.
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * 117);
}
BENCHMARK(BM_PublishAndPollAllHostValues);

} // namespace
