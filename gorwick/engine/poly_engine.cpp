#include "gorwick/engine/poly_engine.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace gorwick_engine {

tandry_dsp::Result<std::unique_ptr<PolyEngine>> PolyEngine::build(double sample_rate) {
    if (!(sample_rate > 0.0)) {
        char text[64];
        std::snprintf(text, sizeof text, "%g", sample_rate);
        return tandry_dsp::Result<std::unique_ptr<PolyEngine>>::fail("sample rate must be positive, not " +
                                                                     std::string(text));
    }
    std::unique_ptr<PolyEngine> engine(new PolyEngine(sample_rate));
    engine->reset();
    return tandry_dsp::Result<std::unique_ptr<PolyEngine>>::ok(std::move(engine));
}

PolyEngine::PolyEngine(double sample_rate) noexcept : sample_rate_{sample_rate} {}

void PolyEngine::note(warpline_bridge::NoteEvent) noexcept {}

void PolyEngine::reset() noexcept {}

void PolyEngine::process(float* const* outputs, std::uint32_t channel_count, std::uint32_t frames) noexcept {
    for (std::uint32_t c = 0; c < channel_count; ++c) std::fill_n(outputs[c], frames, 0.0f);
}

void PolyEngine::set_param(std::uint32_t, float) noexcept {}

void PolyEngine::meters(warpline_bridge::MeterSink sink) noexcept {
    sink(0, {0.0f, 0.0f});
    sink(1, {0.0f, 0.0f});
}

void PolyEngine::set_tempo(double tempo) noexcept {
    tempo_ = tempo;
}

} // namespace gorwick_engine
