/*
 * Calls the sound.h functions directly, without starting the renderer or the plug-in. User presets
 * come from a MemoryStore and preset files from a scratch directory, while expected values are
 * built from gorwick::PARAMS and the factory bank. Most error messages are compared by their
 * beginning, so their wording is part of what these tests hold fixed. Changing the bank's first
 * preset, a parameter's name or its range can break them too.
 */
#include "gorwick/factory.h"
#include "gorwick/params.h"
#include "tools/render/sound.h"
#include "warpline_host_native/test_scratch.h"
#include "warpline_model/preset.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace gorwick_render {
namespace {

namespace fs = std::filesystem;

// The baseline for comparisons, in gorwick::PARAMS order like Sound::values.
std::vector<float> defaults() {
    std::vector<float> v;
    for (const auto& spec : gorwick::PARAMS) v.push_back(spec.default_value());
    return v;
}

// Matches the exact spelling, unlike parameter_setting. An unknown name marks the test as failed,
// and index 0 lets it run on without reading outside the array.
std::size_t index_of(std::string_view name) {
    for (std::size_t i = 0; i < gorwick::PARAMS.size(); ++i)
        if (gorwick::PARAMS[i].name() == name) return i;
    ADD_FAILURE() << "no parameter " << name;
    return 0;
}

TEST(NamedPreset, FactoryPresetByNameInAnyLetterCase) {
    const auto& first = gorwick::factory_presets()[0];
    const auto expected = warpline_model::Preset::parse(first.text).value().values_for(gorwick::PARAMS);
    // The first name is the bank's own spelling, the second a fixed one in mixed case, so the test
    // also requires Eerie Muffin to be the first preset.
    for (std::string name : {std::string(first.name), std::string("EERIE muffin")}) {
        auto sound = named_preset(name, nullptr);
        ASSERT_TRUE(sound) << sound.error();
        EXPECT_EQ(sound.value().values, expected);
        EXPECT_EQ(sound.value().description, "factory preset \u201cEerie Muffin\u201d (Bass)");
    }
    // If the preset held nothing but defaults, the comparisons above would pass even when its
    // values were ignored.
    EXPECT_NE(expected, defaults());
}

TEST(RandomSound, BankSeedsGiveTheirFactoryPreset) {
    // The first preset is levelled by its Gain, the others have the limiter on.
    for (auto [seed, name] :
         {std::pair{"M1PRX", "Fervid Doughnut"}, {"qpsey", "Rosy Spanner"}, {"WBZ9G", "Eerie Muffin"}}) {
        auto random = random_sound(seed);
        ASSERT_TRUE(random) << random.error();
        auto preset = named_preset(name, nullptr);
        ASSERT_TRUE(preset) << preset.error();
        // Exact equality of floats: the generator and the preset's parsed text must agree on every
        // value, with no tolerance for rounding. The lower-case "qpsey" also shows that letter
        // case in a seed doesn't matter.
        EXPECT_EQ(random.value().values, preset.value().values) << seed;
        EXPECT_NE(random.value().description.find(name), std::string::npos) << random.value().description;
    }
}

TEST(RandomSound, BadSeedsAreRefused) {
    // The editor forgives look-alikes of code characters; the command line takes codes as written.
    for (const char* seed : {"", "WBZ9", "WBZ9GG", "WBZU9", "W Z9G", "OOOOO", "M1PRl"}) {
        auto sound = random_sound(seed);
        ASSERT_FALSE(sound) << seed;
        // A bad seed can be refused by parse_seed or by the stricter comparison in random_sound,
        // and both messages must contain these words.
        EXPECT_NE(sound.error().find("isn't a seed"), std::string::npos) << sound.error();
    }
}

TEST(ParameterSetting, NamesInAnyCaseAndValuesWithNothingButTheirUnit) {
    const struct {
        const char* name;
        const char* value;
        // The value the plug-in receives, which is often not the number typed: Square is choice 1,
        // a Low Pass of 20480 Hz is 10, and a Gain of "-inf dB" is 0.
        float plain;
    } accepted[] = {
        {"Wave", "Square", 1},
        {"wave", " square ", 1},
        {"WAVE", "1", 1},
        {"Width", "16", 15},
        {"Low Pass", "20480", 10},
        {"low pass", "20480 Hz", 10},
        {" Low Pass ", "20480hz", 10},
        {"Gain", "-inf dB", 0},
        {"Gain", "-inf", 0},
        {"Decay", "inf s", 1},
        {"Trim", "-6", -6},
        {"Trim", "+6.0 dB", 6},
        {"Delay Colour", "-0.5", -0.5f},
        {"Chorus Rate", "1.2 \u00d7", 1.2f},
        {"Trim", "99", 12},
    };
    for (const auto& c : accepted) {
        auto setting = parameter_setting(c.name, c.value);
        ASSERT_TRUE(setting) << c.name << "=" << c.value << ": " << setting.error();
        // A setting carries an index and no name, so the blanks that parameter_setting ignores are
        // removed here before comparing with the parameter's own name. The loops need a name with
        // at least one character that isn't a space.
        std::string_view name = c.name;
        while (name.front() == ' ') name.remove_prefix(1);
        while (name.back() == ' ') name.remove_suffix(1);
        EXPECT_TRUE(warpline::ascii_iequal(gorwick::PARAMS[setting.value().index].name(), name)) << c.name;
        EXPECT_FLOAT_EQ(setting.value().value, c.plain) << c.name << "=" << c.value;
    }

    const struct {
        const char* name;
        const char* value;
        // The beginning of the expected message. Some rows stop before the hint; those that go on
        // also check it, with the unit for Low Pass, no unit for Delay Colour and the list of
        // choices for Wave.
        std::string message;
    } refused[] = {
        {"Low Pass", "1.2k",
         "parameter \"Low Pass\" does not accept \"1.2k\": give a number, alone or followed by \"Hz\""},
        {"Low Pass", "800abc", "parameter \"Low Pass\" does not accept \"800abc\""},
        {"Low Pass", "1e3", "parameter \"Low Pass\" does not accept \"1e3\""},
        {"Low Pass", "800 kHz", "parameter \"Low Pass\" does not accept \"800 kHz\""},
        {"Low Pass", "", "parameter \"Low Pass\" does not accept \"\""},
        {"Detune", "inf",
         "parameter \"Detune\" does not accept \"inf\": give a number, alone or followed by \"ct\""},
        {"Delay Colour", "0.5 x", "parameter \"Delay Colour\" does not accept \"0.5 x\": give a number ("},
        {"Wave", "2x", "parameter \"Wave\" does not accept \"2x\": give one of Triangle, Square, Sawtooth"},
        {"Cutoff", "800", "no parameter named \"Cutoff\" (see --list-params)"},
    };
    for (const auto& c : refused) {
        auto setting = parameter_setting(c.name, c.value);
        ASSERT_FALSE(setting) << c.name << "=" << c.value;
        // rfind from position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(setting.error().rfind(c.message, 0), 0u) << setting.error();
    }
}

TEST(NamedPreset, UserPresetsByFolderAndName) {
    warpline::MemoryStore store;
    ASSERT_TRUE(store.write({"Mine", "Dark"}, "name = Dark\np10 = 2.5\n"));
    ASSERT_TRUE(store.write({std::nullopt, "Top"}, "name = Top\np2 = 0\n"));
    // A top-level user preset may not hide a factory preset of the same name.
    ASSERT_TRUE(store.write({std::nullopt, "Eerie Muffin"}, "name = Impostor\n"));

    auto dark = named_preset("Mine/Dark", &store);
    ASSERT_TRUE(dark) << dark.error();
    // One line in the preset changes one value, and parameters it doesn't mention keep their
    // defaults.
    auto expected = defaults();
    expected[index_of("Low Pass")] = 2.5f;
    EXPECT_EQ(dark.value().values, expected);
    EXPECT_EQ(dark.value().description, "user preset \u201cDark\u201d");

    // The blanks make the factory lookup miss, and the user path must still resolve to "Top".
    auto top = named_preset(" Top ", &store);
    ASSERT_TRUE(top) << top.error();
    EXPECT_EQ(top.value().values[index_of("Wave")], 0.0f);

    auto factory = named_preset("Eerie Muffin", &store);
    ASSERT_TRUE(factory);
    EXPECT_EQ(factory.value().description.rfind("factory", 0), 0u);

    // The first two rows differ in whether a folder was given, which decides if the message
    // mentions factory presets. The third asks for a preset that was written above but passes no
    // store, and the last two are names refused before the store is read.
    const struct {
        const char* name;
        warpline::PresetStore* store;
        std::string message;
    } failures[] = {
        {"Mine/Light", &store, "no user preset \u201cMine/Light\u201d (see --list-presets)"},
        {"Nothing", &store, "no factory or user preset called \u201cNothing\u201d (see --list-presets)"},
        {"Mine/Dark", nullptr,
         "no user preset \u201cMine/Dark\u201d (there is no user preset folder) (see --list-presets)"},
        {"Mine/.hidden", &store,
         "no preset called \u201cMine/.hidden\u201d: \".hidden\" can't be a preset name"},
        {"", &store, "no preset called \u201c\u201d: a preset needs a name"},
    };
    for (const auto& f : failures) {
        auto sound = named_preset(f.name, f.store);
        ASSERT_FALSE(sound) << f.name;
        EXPECT_EQ(sound.error().rfind(f.message, 0), 0u) << sound.error();
    }
}

TEST(PresetFromText, MalformedAndForeignPresetsAreRefused) {
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"name = X\np7 = 0.5x\n", "\u201cx.preset\u201d is not a preset: line 2: \"0.5x\" is not a number"},
        {"p7 = 1\n", "\u201cx.preset\u201d is not a preset: no `name = ...` line"},
        {"\xff\xfe", "\u201cx.preset\u201d is not a preset: it is not UTF-8 text"},
        {"product = Other\nname = X\n",
         "cannot play \u201cx.preset\u201d: it is a Other preset, not Poly-Gorwick"},
        {"version = 0.2.0\nname = X\n",
         "cannot play \u201cx.preset\u201d: it was made by Poly-Gorwick 0.2.0"},
    };
    for (const auto& c : cases) {
        auto sound = preset_from_text(c.text, "x.preset");
        ASSERT_FALSE(sound) << c.text;
        EXPECT_EQ(sound.error().rfind(c.message, 0), 0u) << sound.error();
    }
}

TEST(PresetFromText, NanAndOutOfRangeValuesNeverReachThePlugin) {
    // Both lines parse, so the preset is accepted and the values are mended instead: nan falls
    // back to the default, and 99 is held to the parameter's maximum.
    auto sound = preset_from_text("name = X\np10 = nan\np2 = 99\n", "x");
    ASSERT_TRUE(sound) << sound.error();
    const auto& values = sound.value().values;
    EXPECT_EQ(values[index_of("Low Pass")], gorwick::PARAMS[index_of("Low Pass")].default_value());
    EXPECT_EQ(values[index_of("Wave")], gorwick::PARAMS[index_of("Wave")].max());
    for (float v : values) EXPECT_TRUE(std::isfinite(v));
}

TEST(PresetFile, UnreadableFilesAreRefused) {
    const warpline_host_native::testing::ScratchDir scratch("render-sound");
    const fs::path& dir = scratch.path();
    {
        // The streams live in their own block so that they are flushed and closed before
        // preset_file reads the files.
        std::ofstream big(dir / "big.preset", std::ios::binary);
        // The name line takes 11 bytes, so the file is 11 bytes over the limit.
        big << "name = Big\n" << std::string(MAX_PRESET_BYTES, '#');
        std::ofstream ok(dir / "ok.preset", std::ios::binary);
        // Windows line endings, written in binary mode so they reach the parser as they are; the
        // carriage return must not spoil the number.
        ok << "name = Fine\r\np2 = 0\r\n";
    }
    auto fine = preset_file(dir / "ok.preset");
    ASSERT_TRUE(fine) << fine.error();
    EXPECT_EQ(fine.value().values[index_of("Wave")], 0.0f);

    const struct {
        fs::path file;
        std::string ending;
    } cases[] = {
        {dir / "missing.preset", ": No such file or directory"},
        {dir, ": it is a directory"},
        {dir / "big.preset", ": it is larger than 1 MiB"},
    };
    for (const auto& c : cases) {
        auto sound = preset_file(c.file);
        ASSERT_FALSE(sound) << c.file;
        // Compares the whole message, including the system's own text for a missing file.
        EXPECT_EQ(sound.error(), "cannot read preset file \"" + c.file.string() + "\"" + c.ending);
    }
}

TEST(PresetList, FactoryBankThenUserPresets) {
    // The root is printed and not opened, so the folder need not exist.
    const std::string empty = preset_list(nullptr, "/nowhere");
    EXPECT_EQ(empty.rfind("Factory presets (--preset NAME):\n  Bass:\n    Eerie Muffin\n", 0), 0u);
    EXPECT_NE(empty.find("  Poly:\n    Dulcet Teacup\n"), std::string::npos);
    EXPECT_NE(empty.find("User presets in /nowhere (--preset Folder/Name):\n  (none)\n"), std::string::npos);

    warpline::MemoryStore store;
    ASSERT_TRUE(store.write({"Pads", "Wide"}, "name = Wide\n"));
    ASSERT_TRUE(store.write({std::nullopt, "Top"}, "name = Top\n"));
    const std::string listed = preset_list(&store, "/home/presets");
    // "Top" was stored second but is listed first: top-level presets come before those in folders,
    // and they are shown without a slash.
    EXPECT_NE(listed.find("(--preset Folder/Name):\n  Top\n  Pads/Wide\n"), std::string::npos) << listed;
}

} // namespace
} // namespace gorwick_render
