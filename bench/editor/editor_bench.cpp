// The instrument's editor driven headlessly at zoom 1: an idle tick and frame (nothing moved, nothing
// drawn), a knob drag step with its redraw, and a host value pumped in and redrawn. Times are
// per window tick. Run with --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
// and quote the medians.
#include "gorwick/editor_state.h"
#include "gorwick/faceplate.h"
#include "gorwick/params.h"
#include "warpline/editor_view.h"
#include "warpline_bridge/native.h"

#include <benchmark/benchmark.h>
#include <vector>

namespace {

namespace raw = warpline_core::raw;

// Holds both ends of one bridge on a single thread: the engine end directly, the UI end inside the
// state. Members are destroyed in reverse order, so the view goes before the state it was built
// on.
struct Editor {
    warpline_bridge::EngineEnd engine;
    std::unique_ptr<warpline::EditorState> state;
    std::unique_ptr<warpline::EditorView> view;
    warpline_core::Image frame;
    double now{1000};

    Editor() : Editor(make()) {}

    // One window tick. The engine end is drained last, since no engine runs here to consume events
    // and they would otherwise pile up over the iterations; the drain is part of the measured
    // time.
    void tick_and_render() {
        now += 16;
        view->tick(now);
        view->render(frame.span());
        while (engine.pop()) {
        }
    }

private:
    struct Parts {
        warpline_bridge::EngineEnd engine;
        std::unique_ptr<warpline::EditorState> state;
    };
    // Both ends come from a single bridge call, so they are made together and passed on in Parts
    // to the private constructor.
    static Parts make() {
        std::vector<float> defaults;
        for (const auto& p : gorwick::PARAMS) defaults.push_back(p.default_value());
        auto ends = warpline_bridge::native::bridge_with_frame(defaults, gorwick::PARAM_COUNT, 1024, 0);
        return {std::move(ends.engine),
                gorwick::state(std::make_unique<warpline_bridge::UiLink>(std::move(ends.ui)))};
    }
    // The view has to exist before the frame, which takes its size. The closing tick does the
    // first drawing here, outside the timed loops.
    explicit Editor(Parts p) : engine(std::move(p.engine)), state(std::move(p.state)) {
        view = std::make_unique<warpline::EditorView>(*state, gorwick::faceplate::FACEPLATE);
        const auto [w, h] = view->frame_size();
        frame = warpline_core::Image(w, h);
        tick_and_render();
    }
};

void BM_IdleTick(benchmark::State& st) {
    Editor e;
    for (auto _ : st) e.tick_and_render();
}
BENCHMARK(BM_IdleTick)->Unit(benchmark::kMicrosecond);

void BM_KnobDragStep(benchmark::State& st) {
    Editor e;
    // Picked by position in the table, so reordering CONTROLS changes which control this benchmark
    // drags.
    const auto& knob = gorwick::faceplate::CONTROLS[24];
    const float x = knob.rect.cx();
    float y = knob.rect.cy();
    // The press and a first move of 4 stay untimed. They leave y itself at the centre, so the
    // first timed move goes to one unit above it.
    e.view->handle(raw::Press{{}, x, y});
    e.view->handle(raw::Move{{}, x, y - 4});
    float dir = -1;
    for (auto _ : st) {
        y += dir;
        // Reverses one step past the limit: at 151 above the centre dir becomes 1, the next y is
        // exactly 150 above, and the test does not fire again.
        if (y < knob.rect.cy() - 150 || y > knob.rect.cy() + 150) dir = -dir;
        e.view->handle(raw::Move{{}, x, y});
        e.tick_and_render();
    }
    e.view->handle(raw::Release{{}, x, y});
}
BENCHMARK(BM_KnobDragStep)->Unit(benchmark::kMicrosecond);

void BM_HostValueRedraw(benchmark::State& st) {
    Editor e;
    float v = 0;
    for (auto _ : st) {
        // Every pass changes the value, so there is something new to show: it climbs by 0.01 and
        // returns to 0 once above 0.9.
        v = v > 0.9f ? 0.0f : v + 0.01f;
        e.engine.publish_host(gorwick::param::RESO, v);
        e.tick_and_render();
    }
}
BENCHMARK(BM_HostValueRedraw)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
