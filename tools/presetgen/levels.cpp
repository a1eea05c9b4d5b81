/*
 * Renders phrases offline through a new engine and measures how loud they come out. The render
 * loop sends the notes that are due, cuts its blocks where the next note falls, and leaves the
 * engine's latency out of the measurement. The bank report plays each factory preset twice, on the
 * demo phrase and on a dense chord, and keeps the results in columns. Those columns supply both
 * the preset's own line and the summary rows at the end.
 */
#include "tools/presetgen/levels.h"

#include "gorwick/engine/poly_engine.h"
#include "gorwick/params.h"
#include "tandry_dsp/simd.h"
#include "warpline_model/preset.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace gorwick_bank {

using gorwick::factory::PhraseEvent;

namespace {

// Rounds to the nearest frame: 0.5 s at 48000 Hz is frame 24000.
std::uint64_t frame_of(double seconds) {
    return static_cast<std::uint64_t>(std::llround(seconds * RATE));
}

// Silence gives minus infinity; 0.5 gives about -6.02.
double dbfs(double x) {
    return x > 0 ? 20.0 * std::log10(x) : -INFINITY;
}

// Sorts its own copy, so the caller's column keeps its order. An even count takes the mean of the
// middle two: 1, 2, 3, 10 gives 2.5. An empty column gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

} // namespace

// The phrase has to be in time order, because the loop walks it once: an event listed after a
// later one would sound at that later one's time.
Level play(std::span<const float> values, std::span<const PhraseEvent> phrase, double seconds) {
    auto built = gorwick_engine::PolyEngine::build(RATE);
    auto& engine = *built.value();
    tandry_dsp::ScopedFlushDenormals denormals;
    for (std::uint32_t i = 0; i < values.size(); ++i) engine.set_param(i, values[i]);
    engine.reset();
    engine.set_tempo(120.0);

    constexpr std::uint32_t BLOCK = 256;
    std::vector<float> left(BLOCK), right(BLOCK);
    float* out[2] = {left.data(), right.data()};
    // Measured as a host that compensates the latency hears it: from the first note's frame to the end of
    // the whole tail.
    const std::uint64_t late = engine.latency();
    // With a latency of 100 frames, 4 s is 192100 frames rendered and 192000 measured.
    const std::uint64_t total = frame_of(seconds) + late;
    Level level;
    double energy = 0;
    std::size_t next = 0;
    for (std::uint64_t pos = 0; pos < total;) {
        for (; next < phrase.size() && frame_of(phrase[next].seconds) <= pos; ++next) {
            const PhraseEvent& e = phrase[next];
            if (auto note = warpline_bridge::NoteEvent::from_midi(e.status, e.data1, e.data2))
                engine.note(*note);
        }
        std::uint64_t end = std::min(pos + BLOCK, total);
        // Ends the block at the next event, so a note starts on a block's first frame. An event at
        // frame 1000 cuts the block from 768 down to 232 frames.
        if (next < phrase.size()) end = std::min(end, std::max(pos + 1, frame_of(phrase[next].seconds)));
        const auto n = static_cast<std::uint32_t>(end - pos);
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        engine.process(out, 2, n);
        const auto early =
            static_cast<std::uint32_t>(pos >= late ? 0 : std::min<std::uint64_t>(n, late - pos));
        // A frame counts once at full scale even when both channels reach it, while the energy
        // adds up both channels, hence the factor of two in the RMS.
        for (std::uint32_t i = early; i < n; ++i) {
            const float loudest = std::max(std::fabs(left[i]), std::fabs(right[i]));
            level.peak = std::max(level.peak, loudest);
            level.at_full_scale += loudest >= 1.0f;
            energy += double(left[i]) * left[i] + double(right[i]) * right[i];
        }
        pos = end;
    }
    // The test avoids dividing by zero when the time rounds to no frames.
    if (total > late) level.rms = static_cast<float>(std::sqrt(energy / (2.0 * double(total - late))));
    return level;
}

std::vector<PhraseEvent> dense_chord() {
    std::vector<PhraseEvent> chord;
    // All the note-ons come before the note-offs, which keeps the time order the player needs.
    for (std::uint8_t key : {36, 43, 48, 52, 55, 60, 64, 67, 72, 84}) chord.push_back({0.0, 0x90, key, 127});
    for (std::uint8_t key : {36, 43, 48, 52, 55, 60, 64, 67, 72, 84})
        chord.push_back({DENSE_CHORD_SECONDS, 0x80, key, 0});
    return chord;
}

std::string bank_report() {
    const auto demo = gorwick::factory::demo_phrase();
    const auto chord = dense_chord();
    std::vector<double> peaks, rmss, chord_peaks, clamped;
    char line[160];
    std::snprintf(line, sizeof line, "%-22s %10s %10s %10s %13s\n", "(dBFS)", "demo peak", "demo RMS",
                  "chord peak", "full-scale");
    std::string out = line;
    for (const auto& preset : gorwick::factory_presets()) {
        const auto values = warpline_model::Preset::parse(preset.text).value().values_for(gorwick::PARAMS);
        const Level d = play(values, demo, gorwick::factory::DEMO_PHRASE_SECONDS + TAIL_SECONDS);
        const Level c = play(values, chord, DENSE_CHORD_SECONDS + TAIL_SECONDS);
        peaks.push_back(dbfs(d.peak));
        rmss.push_back(dbfs(d.rms));
        chord_peaks.push_back(dbfs(c.peak));
        clamped.push_back(double(d.at_full_scale + c.at_full_scale));
        // The name is printed by its length, so it need not end in a null character.
        std::snprintf(line, sizeof line, "%-22.*s %10.2f %10.2f %10.2f %13.0f\n",
                      static_cast<int>(preset.name.size()), preset.name.data(), peaks.back(), rmss.back(),
                      chord_peaks.back(), clamped.back());
        out += line;
    }
    // The picker takes its column by value, so the median may sort it, and lambdas without
    // captures fit the same pointer type.
    const auto row = [&](const char* what, double (*pick)(std::vector<double>)) {
        std::snprintf(line, sizeof line, "%-22s %10.2f %10.2f %10.2f %13.1f\n", what, pick(peaks), pick(rmss),
                      pick(chord_peaks), pick(clamped));
        out += line;
    };
    row("minimum", [](std::vector<double> v) { return *std::min_element(v.begin(), v.end()); });
    row("median", median);
    row("maximum", [](std::vector<double> v) { return *std::max_element(v.begin(), v.end()); });
    return out;
}

} // namespace gorwick_bank
