// What each shell costs per host block: the same eight-note chord with a chord change and a parameter move
// every 16 blocks, rendered in blocks of 256 at 48 kHz through the built CLAP library (tests/host) and the
// built LV2 bundle (lilv). The two should be within noise of each other: the LV2 shell only turns its ports
// and atoms into the CLAP processor's input.

#include "bench/realtime_factor.h"
#include "tests/host/clap_test_host.h"
#include "tests/lv2/lv2_host.h"

#include <benchmark/benchmark.h>
#include <cstdint>

namespace {

constexpr double RATE = 48000.0;
constexpr std::uint32_t BLOCK = 256;
constexpr std::uint32_t RESO_ID = 12;
constexpr std::uint8_t CHORD[8] = {36, 43, 48, 52, 55, 60, 64, 67};

// The block's MIDI for block number k: the chord starts at block 0 and moves up a tone every 16 blocks.
template <class AddNote>
void notes_for(std::int64_t k, AddNote&& add) {
    if (k % 16 != 0) return;
    const std::uint8_t shift = (k / 16) % 2 ? 2 : 0;
    for (std::uint8_t key : CHORD) {
        add(std::uint32_t(key * 3 % BLOCK), std::uint8_t(0x80), std::uint8_t(key + 2 - shift));
        add(std::uint32_t(key * 3 % BLOCK), std::uint8_t(0x90), std::uint8_t(key + shift));
    }
}

void report(benchmark::State& state, const bench::RealtimeFactor& rtf) {
    rtf.report(state, "rtf", double(state.iterations()) * BLOCK / RATE);
}

void clap_block(benchmark::State& state) {
    using namespace clap_test_host;
    auto lib = Library::open(plugin_path());
    if (!lib || !lib->init()) return state.SkipWithError("no CLAP library");
    Host host;
    auto p = Instance::create(*lib, host, "labs.tandry.warpline.gorwick");
    if (!p || !p->init() || !p->activate(RATE, 1, BLOCK) || !p->start_processing())
        return state.SkipWithError("the CLAP plug-in does not start");
    EventList in;
    OutputEvents out;
    AudioPort port(2, BLOCK);
    std::int64_t k = 0;
    const bench::RealtimeFactor rtf;
    for (auto _ : state) {
        in.clear();
        out.clear();
        if (k % 16 == 8) in.param(0, RESO_ID, (k / 16) % 2 ? 0.2 : 0.6);
        notes_for(k, [&](std::uint32_t t, std::uint8_t s, std::uint8_t key) { in.midi(t, s, key, 100); });
        p->process({BLOCK, &in, &out, &port, nullptr, nullptr});
        benchmark::DoNotOptimize(port.channel(0));
        ++k;
    }
    report(state, rtf);
    p->stop_processing();
    p->deactivate();
    p.reset();
    lib->deinit();
}

void lv2_block(benchmark::State& state) {
    using namespace lv2_test_host;
    World world;
    auto p = Instance::create(world, RATE);
    if (!p) return state.SkipWithError("no LV2 bundle");
    p->activate();
    std::int64_t k = 0;
    const bench::RealtimeFactor rtf;
    for (auto _ : state) {
        if (k % 16 == 8) *p->control(RESO_ID) = (k / 16) % 2 ? 0.2f : 0.6f;
        notes_for(k, [&](std::uint32_t t, std::uint8_t s, std::uint8_t key) {
            p->events().midi(t, {s, key, 100});
        });
        p->run(BLOCK);
        benchmark::DoNotOptimize(p->left());
        ++k;
    }
    report(state, rtf);
}

BENCHMARK(clap_block)->Name("shell/clap_block_256")->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(lv2_block)->Name("shell/lv2_block_256")->Unit(benchmark::kMicrosecond)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
