// Costs of the live displays on the editor's main thread: one tick of the scope and meter steps fed from
// the telemetry block (with the number of heap allocations per tick, which should be 0), and drawing a
// meter and a 1024-sample scope trace at zoom 1 and 2 (zoom in percent). Run with
// --benchmark_repetitions=9 --benchmark_report_aggregates_only=true and quote the medians.
#include "tests/support/alloc_counter.h"
#include "warpline_core/telemetry.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

namespace {

using namespace warpline_core;
using test_alloc_counter::allocations;

std::vector<float> sine(std::size_t n, double period, double& phase) {
    std::vector<float> s(n);
    for (auto& v : s) {
        v = static_cast<float>(0.7 * std::sin(phase));
        phase += 2 * 3.14159265358979 / period;
    }
    return s;
}

// A tick every 16 ms after a 768-sample stereo block, as at 48 kHz.
void BM_DisplayTick(benchmark::State& state) {
    auto t = warpline_bridge::telemetry::telemetry_with_frame(0);
    double phase = 0;
    const auto left = sine(768, 109.3, phase);
    const auto right = left;
    const float* outs[] = {left.data(), right.data()};
    ScopeStyle scope_style;
    scope_style.interval_ms = 50;
    const MeterStyle meter_style;
    ScopeFeed feed;
    std::vector<MeterState> meters(2);
    meters[1].set_source(MeterSource::engine_meter(0));
    double now = 0;
    long before = 0;
    long ticks = 0;
    test_alloc_counter::counting = true;
    for (auto _ : state) {
        state.PauseTiming();
        t.tap.write_audio(outs, 2, 768);
        t.tap.merge_meter(0, {0.3f, 0.2f});
        if (ticks == 16) before = allocations.load(); // the window has its capacity by now
        state.ResumeTiming();
        feed.step(t.reader, scope_style, now);
        TickPeaks peaks;
        peaks.output = t.reader.take_peaks();
        for (std::uint32_t k = 0; k < peaks.engine.size(); ++k)
            peaks.engine[k] = t.reader.take_engine_peaks(k);
        for (auto& m : meters) m.step(peaks, meter_style, now);
        benchmark::DoNotOptimize(feed.frames);
        now += 16;
        ++ticks;
    }
    test_alloc_counter::counting = false;
    if (test_alloc_counter::ENABLED)
        state.counters["allocs_per_tick"] =
            ticks > 16 ? static_cast<double>(allocations.load() - before) / static_cast<double>(ticks - 16)
                       : 0;
}
BENCHMARK(BM_DisplayTick);

struct Board {
    float scale;
    Image image;
    Board(float w, float h, float s)
        : scale(s), image(static_cast<std::uint32_t>(w * s), static_cast<std::uint32_t>(h * s)) {}
};

void BM_MeterDraw(benchmark::State& state) {
    const float zoom = static_cast<float>(state.range(0)) / 100;
    auto levels = std::make_shared<MeterLevels>(MeterLevels{2, {-12, -15}, {-3, -6}});
    Meter meter(MeterStyle{}, levels);
    Board board(12, 110, zoom);
    Canvas canvas(board.image.span());
    for (auto _ : state) {
        meter.draw(canvas, {0, 0, 12, 110}, Transform::scale(zoom), ControlState{});
        benchmark::DoNotOptimize(canvas.pixels().data);
    }
}
BENCHMARK(BM_MeterDraw)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_ScopeDraw(benchmark::State& state) {
    const float zoom = static_cast<float>(state.range(0)) / 100;
    double phase = 0;
    auto samples = std::make_shared<std::vector<float>>(sine(1024, 109.3, phase));
    ScopeStyle style;
    style.centre_line = ScopeStyle::Line{Colour::rgb8(220, 220, 220, 191), 0.6f};
    style.range = 1.4f;
    Scope scope(style, samples);
    Board board(160, 60, zoom);
    Canvas canvas(board.image.span());
    for (auto _ : state) {
        scope.draw(canvas, {0, 0, 160, 60}, Transform::scale(zoom), ControlState{});
        benchmark::DoNotOptimize(canvas.pixels().data);
    }
}
BENCHMARK(BM_ScopeDraw)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
