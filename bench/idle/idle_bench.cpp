// What a silent instance costs its host, per 256-frame block at 48 kHz, through the C ABI: awake (the host
// calls process every block) and asleep (the host honours CLAP_PROCESS_SLEEP and calls again only when it
// has events). core_pct_48k is the share of one core that one such instance takes; a project holds dozens.

#include "tests/host/clap_test_host.h"
#include "warpline_clap/entry.h"
#include "warpline_clap/test_support.h"

#include <benchmark/benchmark.h>
#include <chrono>

namespace {

using namespace clap_test_host;

constexpr std::uint32_t FRAMES = 256;
constexpr double RATE = 48000.0;

struct Silent {
    std::unique_ptr<Library> lib = Library::open(plugin_path());
    Host host;
    std::unique_ptr<Instance> instance;
    AudioPort port{2, FRAMES};
    EventList in;
    OutputEvents out;

    bool start() {
        if (!lib || !lib->init()) return false;
        instance = Instance::create(*lib, host, "labs.tandry.warpline.gorwick");
        if (!instance || !instance->init() || !instance->activate(RATE, 1, FRAMES)) return false;
        if (!instance->start_processing()) return false;
        // A note that has long died away, so the instrument has been played and is silent again.
        in.note_on(0, 60);
        in.note_off(1, 60);
        instance->process({FRAMES, &in, &out, &port});
        in.clear();
        for (int k = 0; k < 2000; ++k) instance->process({FRAMES, &in, &out, &port});
        return true;
    }
    ~Silent() {
        if (!instance) return;
        instance->stop_processing();
        instance->deactivate();
        instance.reset();
        lib->deinit();
    }
};

using Clock = std::chrono::steady_clock;

// A plain percentage: the counter's own rate forms would print it as a time.
void report(benchmark::State& state, Clock::time_point began) {
    const double spent = std::chrono::duration<double>(Clock::now() - began).count();
    const double audio_seconds = static_cast<double>(state.iterations()) * FRAMES / RATE;
    state.counters["core_pct_48k"] = 100.0 * spent / audio_seconds;
}

void silent_awake(benchmark::State& state) {
    Silent s;
    if (!s.start()) return state.SkipWithError("cannot run the plug-in");
    const auto began = Clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(s.instance->process({FRAMES, &s.in, &s.out, &s.port}));
    report(state, began);
}
BENCHMARK(silent_awake);

void silent_asleep(benchmark::State& state) {
    Silent s;
    if (!s.start()) return state.SkipWithError("cannot run the plug-in");
    clap_process_status last = CLAP_PROCESS_CONTINUE;
    std::int64_t slept = 0;
    const auto began = Clock::now();
    for (auto _ : state) {
        if (last == CLAP_PROCESS_SLEEP) {
            ++slept;
            continue;
        }
        last = s.instance->process({FRAMES, &s.in, &s.out, &s.port});
    }
    report(state, began);
    state.counters["blocks_asleep_pct"] =
        100.0 * static_cast<double>(slept) / static_cast<double>(state.iterations());
}
BENCHMARK(silent_asleep);

// The shell's own share of a quiet block that a host calls anyway: an engine that says it is quiet is not
// rendered, so this is the floor an awake silent instance costs once the engine knows it is quiet.
void quiet_engine_awake(benchmark::State& state) {
    warpline_clap::testing::InProcess<warpline_clap::testing::TestPlugin> shell;
    const clap_plugin* p = shell.plugin;
    if (!p || !p->init(p) || !p->activate(p, RATE, 1, FRAMES))
        return state.SkipWithError("cannot run the shell");
    warpline_clap::testing::TestPlugin::last->is_quiet = true;
    AudioPort port(2, FRAMES);
    EventList in;
    OutputEvents out;
    clap_process process{};
    process.frames_count = FRAMES;
    process.steady_time = -1;
    process.audio_outputs = port.clap();
    process.audio_outputs_count = 1;
    process.in_events = in.clap();
    process.out_events = out.clap();
    {
        AudioThreadScope audio;
        p->start_processing(p);
    }
    const auto began = Clock::now();
    for (auto _ : state) {
        AudioThreadScope audio;
        benchmark::DoNotOptimize(p->process(p, &process));
    }
    report(state, began);
    {
        AudioThreadScope audio;
        p->stop_processing(p);
    }
    p->deactivate(p);
}
BENCHMARK(quiet_engine_awake);

} // namespace
