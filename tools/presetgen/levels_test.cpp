#include "gorwick/params.h"
#include "tools/presetgen/levels.h"
#include "warpline_model/preset.h"

#include <gtest/gtest.h>

namespace gorwick_bank {
namespace {

namespace factory = gorwick::factory;
namespace param = gorwick::param;

std::vector<float> values_of(std::string_view name) {
    for (const auto& preset : gorwick::factory_presets())
        if (preset.name == name)
            return warpline_model::Preset::parse(preset.text).value().values_for(gorwick::PARAMS);
    ADD_FAILURE() << "no factory preset " << name;
    return {};
}

const double DEMO_SECONDS = factory::DEMO_PHRASE_SECONDS + TAIL_SECONDS;
const double CHORD_SECONDS = DENSE_CHORD_SECONDS + TAIL_SECONDS;

// The limiter holds whatever reaches it at or below full scale; a preset without it must be quiet enough
// on its own, on the demo phrase and on a chord of every voice.
TEST(BankLevels, EveryFactoryPresetStaysAtOrBelowFullScale) {
    const auto demo = factory::demo_phrase();
    const auto chord = dense_chord();
    int unlimited = 0;
    for (const auto& preset : gorwick::factory_presets()) {
        const auto values = values_of(preset.name);
        if (values[param::LIMIT] == 1.0f) continue;
        ++unlimited;
        SCOPED_TRACE(preset.name);
        const Level on_demo = play(values, demo, DEMO_SECONDS);
        EXPECT_GT(on_demo.peak, 0.1f);
        EXPECT_LE(on_demo.peak, 1.0f);
        EXPECT_LE(play(values, chord, CHORD_SECONDS).peak, 1.0f);
    }
    EXPECT_GE(unlimited, 1); // the worked example of the preset format keeps its own level
}

// The bank's loudest sound passes full scale by far without the limiter, and stays below it with it.
TEST(BankLevels, TheLimiterHoldsTheLoudestPreset) {
    auto values = values_of("Dazed Colander");
    ASSERT_EQ(values[param::LIMIT], 1.0f);
    const auto demo = factory::demo_phrase();
    const Level limited = play(values, demo, factory::DEMO_PHRASE_SECONDS);
    EXPECT_LE(limited.peak, 1.0f);
    EXPECT_GT(limited.peak, 0.9f);

    values[param::LIMIT] = 0.0f;
    EXPECT_GT(play(values, demo, factory::DEMO_PHRASE_SECONDS).peak, 2.0f);
}

} // namespace
} // namespace gorwick_bank
