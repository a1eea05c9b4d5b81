// Rendering cost of the whole engine at 48 kHz in host blocks of 256: 1 to 20 held notes of the default
// sound, of a heavy one and of the three heaviest factory presets, and a silent instance with every effect
// on, in the blocks before it comes to rest and at rest.
//
// Each line reads, for the median of the repetitions: the time per block, the share of one core that
// real time takes, the realtime factor (seconds of audio per second of one core) and the time per
// voice-sample (per voice that sounds). Pin it to one core and repeat it:
//   taskset -c 2 engine_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true

#include "gorwick/engine/poly_engine.h"
#include "gorwick/factory.h"
#include "gorwick/params.h"
#include "warpline_model/preset.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

using gorwick_engine::PolyEngine;
namespace p = gorwick::param;

constexpr double RATE = 48000.0;
constexpr std::uint32_t BLOCK = 256;

std::unique_ptr<PolyEngine> build(benchmark::State& state) {
    auto built = PolyEngine::build(RATE);
    if (!built) {
        state.SkipWithError(built.error().c_str());
        return nullptr;
    }
    return std::move(built).value();
}

// A factory preset as the renderer loads it: its text through the preset parser.
bool load_preset(PolyEngine& engine, std::string_view name, benchmark::State& state) {
    for (const gorwick::FactoryPreset& preset : gorwick::factory_presets()) {
        if (preset.name != name) continue;
        auto parsed = warpline_model::Preset::parse(preset.text);
        if (!parsed) break;
        const std::vector<float> values = parsed.value().values_for(gorwick::PARAMS);
        for (std::uint32_t i = 0; i < values.size(); ++i) engine.set_param(i, values[i]);
        engine.reset();
        return true;
    }
    state.SkipWithError(("no factory preset " + std::string(name)).c_str());
    return false;
}

void report(benchmark::State& state, std::uint32_t voices) {
    const double frames = double(state.iterations()) * BLOCK;
    using benchmark::Counter;
    // Rates over the measured (real) time; the reporter below prints them without units.
    state.counters["rtf"] = Counter(frames / RATE, Counter::kIsRate);
    state.counters["core_pct"] = Counter(frames / RATE / 100.0, Counter::kIsRate | Counter::kInvert);
    state.counters["us_per_block"] =
        Counter(double(state.iterations()) * 1e-6, Counter::kIsRate | Counter::kInvert);
    state.counters["voices"] = Counter(voices);
    // Zero without voices; kept so that every run has the same counters.
    state.counters["ns_per_voice_sample"] =
        Counter(voices > 0 ? frames * voices * 1e-9 : 0.0, Counter::kIsRate | Counter::kInvert);
}

enum class Sound { Default, Heavy, Preset };

void held_notes(benchmark::State& state, Sound sound, std::string_view preset = {}) {
    auto engine = build(state);
    if (!engine) return;
    if (sound == Sound::Preset && !load_preset(*engine, preset, state)) return;
    if (sound != Sound::Preset) engine->set_param(p::DECAY, 1.0f); // every voice stays at full level
    if (sound == Sound::Heavy) {
        engine->set_param(p::EFFECT, 1.0f);
        engine->set_param(p::BALANCE, 0.5f);
        engine->set_param(p::SELECT, 1.0f); // "Ring Lo"
    }
    const auto notes = static_cast<int>(state.range(0));
    for (int v = 0; v < notes; ++v) engine->note(warpline_bridge::NoteOn{0, std::uint8_t(40 + 2 * v), 0.9f});

    std::vector<float> left(BLOCK), right(BLOCK);
    float* out[2] = {left.data(), right.data()};
    // Past the slowest attack of the presets and the fades of the stacks the later notes choke.
    for (int i = 0; i < 200; ++i) engine->process(out, 2, BLOCK);

    for (auto _ : state) {
        engine->process(out, 2, BLOCK);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    report(state, engine->allocation().sounding()); // held or released, not choked
}

// Chorus, delay, reverb and the limiter on, no note since activation. `awake`: the blocks it renders
// before it comes to rest, started again (unmeasured) whenever it has; otherwise the blocks at rest.
void silent(benchmark::State& state, bool awake) {
    auto engine = build(state);
    if (!engine) return;
    for (const std::uint32_t on : {p::CHORUS_ON, p::DELAY_ON, p::REVERB_ON, p::LIMIT})
        engine->set_param(on, 1.0f);
    engine->reset();
    std::vector<float> left(BLOCK), right(BLOCK);
    float* out[2] = {left.data(), right.data()};
    if (!awake)
        while (!engine->quiet()) engine->process(out, 2, BLOCK);
    for (auto _ : state) {
        if (awake && engine->quiet()) {
            state.PauseTiming();
            engine->reset();
            state.ResumeTiming();
        }
        engine->process(out, 2, BLOCK);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    report(state, 0);
}

void BM_Default(benchmark::State& state) {
    held_notes(state, Sound::Default);
}
void BM_Heavy(benchmark::State& state) {
    held_notes(state, Sound::Heavy);
}
void BM_DazedColander(benchmark::State& state) {
    held_notes(state, Sound::Preset, "Dazed Colander");
}
void BM_RotundLadder(benchmark::State& state) {
    held_notes(state, Sound::Preset, "Rotund Ladder");
}
void BM_SmugNapkin(benchmark::State& state) {
    held_notes(state, Sound::Preset, "Smug Napkin");
}
void BM_SilentAllEffectsBeforeRest(benchmark::State& state) {
    silent(state, true);
}
void BM_SilentAllEffectsAtRest(benchmark::State& state) {
    silent(state, false);
}

#define NOTES ArgName("notes")->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Arg(20)->UseRealTime()
BENCHMARK(BM_Default)->NOTES;
BENCHMARK(BM_Heavy)->NOTES;
BENCHMARK(BM_DazedColander)->NOTES;
BENCHMARK(BM_RotundLadder)->NOTES;
BENCHMARK(BM_SmugNapkin)->NOTES;
BENCHMARK(BM_SilentAllEffectsBeforeRest)->UseRealTime();
BENCHMARK(BM_SilentAllEffectsAtRest)->UseRealTime();

// One line per run with the figures a musician reads, without the units Google Benchmark would add to them.
class Reporter : public benchmark::ConsoleReporter {
protected:
    void PrintHeader(const Run&) override {
        std::printf("%-40s %12s %10s %8s %8s %22s\n", "benchmark", "us/block", "% core", "RTF", "voices",
                    "ns per voice-sample");
    }
    void PrintRunData(const Run& run) override {
        const auto get = [&](const char* name) {
            const auto it = run.counters.find(name);
            return it == run.counters.end() ? 0.0 : it->second.value;
        };
        if (run.error_occurred) {
            std::printf("%-40s ERROR: %s\n", run.benchmark_name().c_str(), run.error_message.c_str());
            return;
        }
        std::string per_voice = "-";
        if (get("voices") > 0) {
            char text[32];
            std::snprintf(text, sizeof text, "%.1f", get("ns_per_voice_sample"));
            per_voice = text;
        }
        std::printf("%-40s %12.2f %10.3f %8.1f %8.0f %22s\n", run.benchmark_name().c_str(),
                    get("us_per_block"), get("core_pct"), get("rtf"), get("voices"), per_voice.c_str());
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
