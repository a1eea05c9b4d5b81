// The host's preset browser: the discovery factory lists the factory bank and the user's files with their
// metadata, and preset-load loads either and says so. A scratch XDG_DATA_HOME holds the user's folder.

#include "tests/conformance/harness.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace conformance {
namespace {

namespace fs = std::filesystem;

// Tests the two ways a host meets presets: PresetIndex reads locations and metadata through the
// discovery factory, and the preset-load extension applies a preset to a live instance. The
// fixture redirects the user's data folder to a scratch directory and fills it before the plugin
// is set up, so both ways work on known files. Both files hold the text below, whose name line
// matches neither file name and whose p10 value is read back after loading. Results come back as
// metadata, as parameter values and as the reports collected in host.
constexpr const char* USER_TEXT = "# warpline preset\nformat = 1\nproduct = Poly-Gorwick\nversion = 0.1.7\n"
                                  "name = Whatever The File Says\ncategory = Pad\nauthor = Ann\n"
                                  "comment = soft and wide\np10 = 3.5\n";

class Presets : public PluginTest {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/gorwick-presets-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base_ = pattern;
        // The text is copied because the pointer from getenv may become invalid once setenv
        // replaces the variable.
        if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
        ::setenv("XDG_DATA_HOME", base_.c_str(), 1);
        // Must match the path the plugin builds below the data folder, since the discovery test
        // compares the location it reports with this one.
        folder = base_ / "Tandry Labs" / "Poly-Gorwick" / "Presets";
        fs::create_directories(folder / "Pads");
        write(folder / "Top.preset", USER_TEXT);
        write(folder / "Pads" / "Wide.preset", USER_TEXT);
        // The base class comes last, so that whatever it sets up already finds the variable and
        // the files in place.
        PluginTest::SetUp();
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the base class finishes while the environment and the files
        // still stand, then the variable is restored and the folder removed.
        PluginTest::TearDown();
        if (old_)
            ::setenv("XDG_DATA_HOME", old_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        fs::remove_all(base_);
    }
    static void write(const fs::path& file, const std::string& text) {
        // Binary mode keeps the bytes as given. The temporary stream closes at the end of the
        // statement, so the file is complete when write returns.
        std::ofstream(file, std::ios::binary) << text;
    }
    const clap_plugin_preset_load& preset_load(const Instance& i) {
        return *i.extension<clap_plugin_preset_load>(CLAP_EXT_PRESET_LOAD);
    }

    // TEST_F derives each test from the fixture, so the tests can use this folder, while the two
    // private members serve SetUp and TearDown alone.
    fs::path folder;

private:
    fs::path base_;
    // Empty means the variable was not set at all, which TearDown answers with unsetenv and not
    // with an empty value.
    std::optional<std::string> old_;
};

TEST_F(Presets, DiscoveryDeclaresTheFileTypeTheUserFolderAndTheFactoryBank) {
    auto index = PresetIndex::open(*lib);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->file_extensions, std::vector<std::string>{"preset"});
    // Asserted, since the order is fixed as well: the user folder at index 0 and the factory bank
    // at index 1.
    ASSERT_EQ(index->locations.size(), 2u);
    const auto& user = index->locations[0];
    EXPECT_EQ(user.kind, std::uint32_t{CLAP_PRESET_DISCOVERY_LOCATION_FILE});
    EXPECT_EQ(user.flags, std::uint32_t{CLAP_PRESET_DISCOVERY_IS_USER_CONTENT});
    EXPECT_EQ(user.location, folder.string());
    const auto& factory = index->locations[1];
    EXPECT_EQ(factory.kind, std::uint32_t{CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN});
    EXPECT_EQ(factory.flags, std::uint32_t{CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT});
    // Factory presets live in the plugin itself, so this location has no path.
    EXPECT_EQ(factory.location, std::nullopt);
    // Another id makes no provider.
    const auto* f = static_cast<const clap_preset_discovery_factory*>(
        lib->entry().get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT));
    ASSERT_NE(f, nullptr);
    // Index 0 is the last valid one, so there is exactly one provider.
    EXPECT_EQ(f->get_descriptor(f, 1), nullptr);
    // Descriptor 0's own id goes in with a null indexer, and create has to answer with null.
    EXPECT_EQ(f->create(f, nullptr, f->get_descriptor(f, 0)->id), nullptr);
}

TEST_F(Presets, TheFactoryBankListsEightyPresetsWithTheirMetadata) {
    auto index = PresetIndex::open(*lib);
    ASSERT_NE(index, nullptr);
    const auto found = index->metadata(CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr);
    EXPECT_TRUE(found.ok);
    EXPECT_TRUE(found.errors.empty());
    ASSERT_EQ(found.presets.size(), 80u);
    std::map<std::string, int> features;
    std::vector<std::string> keys;
    for (const auto& p : found.presets) {
        // The whole bank shares one location without a path, so the load key is what tells its
        // presets apart.
        ASSERT_TRUE(p.load_key.has_value()) << p.name;
        keys.push_back(*p.load_key);
        EXPECT_EQ(p.plugin_ids, std::vector<std::string>{std::string("clap:") + PLUGIN_ID});
        EXPECT_EQ(p.flags, std::uint32_t{CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT});
        EXPECT_EQ(p.creators, std::vector<std::string>{"Tandry Labs"});
        EXPECT_TRUE(p.description.has_value()) << p.name;
        ASSERT_EQ(p.features.size(), 1u) << p.name;
        ++features[p.features[0]];
    }
    EXPECT_EQ(found.presets[0].name, "Eerie Muffin");
    EXPECT_EQ(found.presets[0].features, std::vector<std::string>{"bass"});
    // operator[] yields 0 for a feature that never came up, so a missing category fails as 0
    // against 10.
    EXPECT_EQ(features["pad"], 10);
    // adjacent_find compares neighbours, so equal keys must first be sorted next to each other.
    // Reaching the end means that no key occurs twice.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end()) << "keys name one preset each";
}

TEST_F(Presets, UserFilesGiveTheirMetadataAndDamagedOrForeignOnesAnError) {
    // Both files open with the same valid lines. The first then has a line without a key and a
    // value; the second is well formed but names another product.
    write(folder / "Broken.preset", "# warpline preset\nformat = 1\nthis is not a line\n");
    write(folder / "Other.preset", "# warpline preset\nformat = 1\nproduct = Other Synth\nname = X\n");
    auto index = PresetIndex::open(*lib);
    ASSERT_NE(index, nullptr);

    const auto top = index->metadata(CLAP_PRESET_DISCOVERY_LOCATION_FILE, (folder / "Top.preset").c_str());
    EXPECT_TRUE(top.ok);
    ASSERT_EQ(top.presets.size(), 1u);
    const auto& p = top.presets[0];
    EXPECT_EQ(p.name, "Top") << "named as the file, as the editor names it";
    // The file holds a single preset, so its path is enough to find it.
    EXPECT_EQ(p.load_key, std::nullopt);
    EXPECT_EQ(p.flags, std::uint32_t{CLAP_PRESET_DISCOVERY_IS_USER_CONTENT});
    EXPECT_EQ(p.creators, std::vector<std::string>{"Ann"});
    EXPECT_EQ(p.description, "soft and wide");
    // The category line says Pad, and the feature comes out in lower case.
    EXPECT_EQ(p.features, std::vector<std::string>{"pad"});
    // CLAP uses 0 for an unknown time, so the file's real time has to be filled in.
    EXPECT_GT(p.modified, 0u);

    // The third name is never written to disk, so it covers a file that cannot be opened.
    for (const char* bad : {"Broken.preset", "Other.preset", "Missing.preset"}) {
        const auto found = index->metadata(CLAP_PRESET_DISCOVERY_LOCATION_FILE, (folder / bad).c_str());
        EXPECT_FALSE(found.ok) << bad;
        EXPECT_TRUE(found.presets.empty()) << bad;
        ASSERT_EQ(found.errors.size(), 1u) << bad;
        EXPECT_NE(found.errors[0].find(bad), std::string::npos) << found.errors[0];
    }
    // A file location needs a path, and 7 in the next check is no kind of location that CLAP
    // defines.
    EXPECT_FALSE(index->metadata(CLAP_PRESET_DISCOVERY_LOCATION_FILE, nullptr).ok);
    EXPECT_FALSE(index->metadata(7, nullptr).ok);
}

TEST_F(Presets, PresetLoadLoadsFilesAndFactoryPresetsAndTellsTheHost) {
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    const auto& load = preset_load(*instance);
    const auto* p = instance->plugin();
    // The tenth entry, at index 9, is the one the file's p10 line is expected to set, so 3.5 has
    // to arrive here.
    const auto id = param_infos(*instance)[9].id; // Low Pass

    const std::string wide = (folder / "Pads" / "Wide.preset").string();
    ASSERT_TRUE(load.from_location(p, CLAP_PRESET_DISCOVERY_LOCATION_FILE, wide.c_str(), nullptr));
    double v = 0;
    ASSERT_TRUE(params_of(*instance).get_value(p, id, &v));
    EXPECT_FLOAT_EQ(v, 3.5);
    ASSERT_EQ(host.presets_loaded.size(), 1u);
    EXPECT_EQ(host.presets_loaded[0],
              (PresetLoadReport{CLAP_PRESET_DISCOVERY_LOCATION_FILE, wide, std::nullopt, 0, {}}));

    ASSERT_TRUE(load.from_location(p, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "Bass/Eerie Muffin"));
    ASSERT_TRUE(params_of(*instance).get_value(p, id, &v));
    // EXPECT_FLOAT_EQ compares in single precision and allows a few last-place steps, so the value
    // need not match to the last digit of a double.
    EXPECT_FLOAT_EQ(v, 4.7801228);
    ASSERT_EQ(host.presets_loaded.size(), 2u);
    EXPECT_EQ(host.presets_loaded[1].load_key, "Bass/Eerie Muffin");
    EXPECT_EQ(host.presets_loaded[1].location, std::nullopt);
    EXPECT_TRUE(host.preset_errors.empty());

    // Saved after the factory preset went in, so a refused load that fell back to defaults would
    // show.
    const auto before = save_state(*instance);
    struct Bad {
        std::uint32_t kind;
        const char* location;
        const char* key;
    };
    // A named string, because Bad keeps just the pointer, which must stay valid throughout the
    // loop.
    const std::string missing = (folder / "Missing.preset").string();
    // In turn: a file that does not exist, a file kind without a path, an unknown key, a key
    // without its group, the factory kind without a key, and an unknown kind.
    for (const Bad& b : {Bad{CLAP_PRESET_DISCOVERY_LOCATION_FILE, missing.c_str(), nullptr},
                         Bad{CLAP_PRESET_DISCOVERY_LOCATION_FILE, nullptr, nullptr},
                         Bad{CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "Bass/No Such"},
                         Bad{CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "Eerie Muffin"},
                         Bad{CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, nullptr}, Bad{9, nullptr, "x"}})
        EXPECT_FALSE(load.from_location(p, b.kind, b.location, b.key));
    EXPECT_EQ(host.preset_errors.size(), 6u) << "every refusal is told";
    // Still the two successes from above, so no refusal was also announced as a load.
    EXPECT_EQ(host.presets_loaded.size(), 2u);
    EXPECT_EQ(save_state(*instance), before) << "a refused load changes nothing";
}

} // namespace
} // namespace conformance
