#include "gorwick/engine/golden_files.h"
#include "gorwick/engine/poly_engine.h"
#include "gorwick/factory.h"
#include "gorwick/params.h"
#include "warpline_model/preset.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// Guards the whole engine's sound through optimisation: short note sequences, from the voices through the
// effects, rendered and compared with stored references (golden_files.h). After an intended sound change,
// regenerate them with
//   POLYGORWICK_WRITE_GOLDEN=1 gorwick_engine_tests --gtest_filter='PolyEngineGolden.*'

namespace gorwick_engine {
namespace {

namespace p = gorwick::param;

constexpr double RATE = 48000.0;
constexpr std::uint32_t FRAMES = 6000;
// Kernels and effects may round differently (fused multiply-adds, summation order, memories flushed once
// they hold nothing above -120 dBFS); through the resonant filters and the reverb that stays far below this.
constexpr float TOLERANCE = 5e-5f;

struct Setting {
    std::uint32_t index;
    float value;
};

struct Key {
    std::uint32_t on;
    std::uint32_t off; // FRAMES: held to the end
    std::uint8_t key;
};

struct Take {
    const char* name;
    const char* preset; // a factory preset under the settings, or none
    std::vector<Setting> settings;
    std::vector<Key> keys;
};

// No noise source: its seeds depend on how many banks the process has built.
const std::vector<Take>& takes() {
    static const std::vector<Take> all = {
        {"default_chord", nullptr, {{p::DECAY, 0.8f}}, {{0, 3000, 48}, {211, 4000, 55}, {1500, FRAMES, 64}}},
        // Two awake banks render as a pair; chorus and a short delay after them.
        {"ring_stack_effects",
         nullptr,
         {{p::EFFECT, 1.0f},
          {p::BALANCE, 0.5f},
          {p::SELECT, 1.0f},
          {p::WIDTH, 2.0f},
          {p::RESO, 0.6f},
          {p::LOW_PASS, 7.0f},
          {p::CHORUS_ON, 1.0f},
          {p::DELAY_ON, 1.0f},
          {p::DELAY_TIME, 0.02f},
          {p::LIMIT, 1.0f}},
         {{0, FRAMES, 45}, {97, 2500, 52}, {640, FRAMES, 57}}},
        // Stacks of four that choke each other, glides, delayed vibrato, a hissing chorus and the reverb.
        {"dazed_colander",
         "Dazed Colander",
         {},
         {{0, 2000, 50}, {300, FRAMES, 62}, {800, FRAMES, 57}, {1200, 5000, 69}, {2600, FRAMES, 45}}},
        // Pulse width chorus wave, synced delay and reverb.
        {"smug_napkin", "Smug Napkin", {{p::ATTACK, 0.0f}}, {{0, FRAMES, 60}, {1000, 4500, 67}}},
    };
    return all;
}

void load(PolyEngine& engine, const char* name) {
    for (const gorwick::FactoryPreset& preset : gorwick::factory_presets()) {
        if (preset.name != name) continue;
        auto parsed = warpline_model::Preset::parse(preset.text);
        ASSERT_TRUE(parsed) << name;
        const std::vector<float> values = parsed.value().values_for(gorwick::PARAMS);
        for (std::uint32_t i = 0; i < values.size(); ++i) engine.set_param(i, values[i]);
        return;
    }
    FAIL() << "no factory preset " << name;
}

// Interleaved stereo, in host blocks of `block` cut again at every note.
std::vector<float> render(const Take& take, std::uint32_t block) {
    auto built = PolyEngine::build(RATE);
    EXPECT_TRUE(built);
    PolyEngine& engine = *built.value();
    if (take.preset) load(engine, take.preset);
    for (const Setting& s : take.settings) engine.set_param(s.index, s.value);
    engine.reset();

    std::vector<float> out;
    std::vector<float> left(FRAMES), right(FRAMES);
    for (std::uint32_t t = 0; t < FRAMES;) {
        for (const Key& k : take.keys) {
            if (k.on == t) engine.note(warpline_bridge::NoteOn{0, k.key, 0.8f});
            if (k.off == t) engine.note(warpline_bridge::NoteOff{0, k.key, 0.0f});
        }
        std::uint32_t end = std::min(FRAMES, (t / block + 1) * block);
        for (const Key& k : take.keys)
            for (const std::uint32_t at : {k.on, k.off})
                if (at > t && at < end) end = at;
        float* channels[2] = {left.data() + t, right.data() + t};
        engine.process(channels, 2, end - t);
        t = end;
    }
    for (std::uint32_t i = 0; i < FRAMES; ++i) {
        out.push_back(left[i]);
        out.push_back(right[i]);
    }
    return out;
}

TEST(PolyEngineGolden, RendersMatchTheStoredReferences) {
    for (const Take& take : takes()) {
        const std::string name = std::string("engine_") + take.name;
        const golden::Comparison c = golden::compare(render(take, 256), name);
        if (c.written) continue;
        ASSERT_FALSE(c.missing) << "missing or short reference " << golden::path(name);
        EXPECT_TRUE(c.finite) << take.name;
        EXPECT_LE(c.worst, TOLERANCE) << take.name << " at frame " << c.at / 2;
        EXPECT_GT(c.peak, 0.05f) << take.name;
    }
}

// Every decision that follows what sounds (voices at rest, effects standing aside) falls on the control
// grid, so the effects too render the same samples however the host cuts its blocks.
TEST(PolyEngineGolden, EffectsAndPresetsRenderBitIdenticallyWhateverTheHostBlockSize) {
    for (const Take& take : takes()) {
        const std::vector<float> reference = render(take, 256);
        for (const std::uint32_t block : {1u, 37u, 4096u})
            EXPECT_TRUE(render(take, block) == reference) << take.name << " in blocks of " << block;
    }
}

} // namespace
} // namespace gorwick_engine
