/*
 * Holds the compiled-in preset bank to the source that make_bank and bank_source write, to the
 * LISTED table of categories, names and seeds, and to the warpline_model preset parser. LISTED
 * runs in bank order, so it is paired with factory_presets() by index, and each of its sounds is
 * made again from its seed. defaults() is the baseline that sounds are made over and preset texts
 * are measured against; parameter_lines() cuts a text down to its pN lines. A deliberate change of
 * the bank has to be carried into LISTED, the worked example and the size figures as well as into
 * the generated source.
 */
#include "gorwick/factory.h"
#include "gorwick/params.h"
#include "gorwick/sounds.h"
#include "warpline/random.h"
#include "warpline_model/preset.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

namespace gorwick {
namespace {

// One expected bank entry. Its position in LISTED matters as much as its fields, because entry i
// is compared with preset i of the bank.
struct Listed {
    const char* category;
    const char* name;
    // The seed in its text form, as parse_seed reads it and as the preset's comment line shows it.
    const char* seed;
};

// The bank as it ships: category, name and the seed each sound was made from.
const Listed LISTED[FACTORY_PRESET_COUNT] = {
    {"Bass", "Eerie Muffin", "WBZ9G"},     {"Bass", "Estival Padlock", "RJ7FD"},
    {"Bass", "Faded Bun", "R7XV4"},        {"Bass", "Feral Griddle", "MPCG1"},
    {"Bass", "Fervid Doughnut", "M1PRX"},  {"Bass", "Furtive Custard", "6NEMV"},
    {"Bass", "Perky Noodle", "M3CGH"},     {"Bass", "Rocky Gate", "13REQ"},
    {"Bass", "Steamy Paperclip", "Q2NWH"}, {"Bass", "Uppity Stool", "C5K8C"},
    {"Brass", "Blissful Puddle", "2E7DS"}, {"Brass", "Calm Mirror", "9G68A"},
    {"Brass", "Civil Toast", "1GZG4"},     {"Brass", "Dendritic Mattress", "KBYV5"},
    {"Brass", "Dour Spoon", "T65QD"},      {"Brass", "Fabled Eggcup", "VAVKQ"},
    {"Brass", "Frugal Fridge", "9V67X"},   {"Brass", "Handy Windmill", "Z3VW7"},
    {"Brass", "Magic Pebble", "EAK9G"},    {"Brass", "Olive Pear", "APB26"},
    {"FX", "Alert Plughole", "2S7FD"},     {"FX", "Dotty Grater", "RYXA1"},
    {"FX", "Flat Boot", "CKKK1"},          {"FX", "Giddy Bean", "EFM5G"},
    {"FX", "Kindly Sandwich", "6RG20"},    {"FX", "Late Mirror", "S16QK"},
    {"FX", "Lucky Teacake", "1CEVF"},      {"FX", "Merry Crumble", "ASNKT"},
    {"FX", "Peckish Stamp", "ACK6P"},      {"FX", "Tumid Seesaw", "A95DA"},
    {"Keys", "Cheery Potato", "78SM8"},    {"Keys", "Curly Bathmat", "7B68E"},
    {"Keys", "Liminal Walnut", "XC9ND"},   {"Keys", "Mellow Porridge", "0BBS2"},
    {"Keys", "Murine Lightbulb", "F09FT"}, {"Keys", "Novel Mop", "CQ0BV"},
    {"Keys", "Spicy Bottle", "9KC2N"},     {"Keys", "Spiky Doughnut", "RJS6C"},
    {"Keys", "Spindly Sieve", "65SK6"},    {"Keys", "Terrene Sardine", "3GKS9"},
    {"Lead", "Chewy Parsnip", "NYMZG"},    {"Lead", "Dazed Colander", "SGNHB"},
    {"Lead", "Dusky Teaspoon", "Z9WAN"},   {"Lead", "Fustian Gherkin", "Z16RY"},
    {"Lead", "Musky Umbrella", "1X90X"},   {"Lead", "Quaint Bowl", "V7H2D"},
    {"Lead", "Sharp Jug", "RZ6AQ"},        {"Lead", "Slow Button", "BG0F5"},
    {"Lead", "Swift Dumpling", "WRVMW"},   {"Lead", "Wiry Kipper", "7K1A8"},
    {"Pad", "Amiable Doughnut", "75D7N"},  {"Pad", "Fuzzy Pear", "BXESF"},
    {"Pad", "Keen Cabbage", "DK1BQ"},      {"Pad", "Lanky Saucer", "WBE5K"},
    {"Pad", "Ribald Bean", "T92Y5"},       {"Pad", "Rotund Ladder", "4MNDX"},
    {"Pad", "Scratchy Slipper", "DAVRH"},  {"Pad", "Smug Napkin", "4BC0X"},
    {"Pad", "Snug Marrow", "Y25E3"},       {"Pad", "Sugary Teatowel", "9JNBP"},
    {"Pluck", "Algid Mirror", "ZQW5Z"},    {"Pluck", "Austere Bookcase", "FQ35Y"},
    {"Pluck", "Brash Funnel", "HC3X5"},    {"Pluck", "Brittle Spatula", "8WG3C"},
    {"Pluck", "Dizzy Hat", "CTFXZ"},       {"Pluck", "Fragile Cabbage", "4VRJ3"},
    {"Pluck", "Frosty Envelope", "CXTW6"}, {"Pluck", "Labile Toast", "SGS1E"},
    {"Pluck", "Level Bobbin", "VNAY0"},    {"Pluck", "Sporty Eggcup", "4PM4F"},
    {"Poly", "Dulcet Teacup", "HB8YR"},    {"Poly", "Fluvial Eraser", "XPDK5"},
    {"Poly", "Gentle Handbag", "35ZQJ"},   {"Poly", "Lush Handbag", "8FTM9"},
    {"Poly", "Risky Skillet", "K269M"},    {"Poly", "Rosy Spanner", "QPSEY"},
    {"Poly", "Spumous Parsnip", "8SKX1"},  {"Poly", "Steady Glove", "2058B"},
    {"Poly", "Trim Pillow", "WWYB3"},      {"Poly", "Wan Cardigan", "RQA6N"},
};

// Keeps the lines that begin with "p", which drops the "#", format, name, category, author and
// comment lines. The test looks at the first letter alone, so a header line beginning with "p"
// would be kept too.
std::string parameter_lines(std::string_view text) {
    std::string out;
    std::istringstream in{std::string(text)};
    // getline strips the line end, so it is put back below: each kept line ends in exactly one
    // newline, which lets the size test count lines by counting newlines.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("p", 0) == 0) out += line + "\n";
    return out;
}

// The default of each parameter in table order, so the param:: indices address this array
// directly.
std::array<float, PARAM_COUNT> defaults() {
    std::array<float, PARAM_COUNT> v{};
    for (std::size_t i = 0; i < PARAM_COUNT; ++i) v[i] = PARAMS[i].default_value();
    return v;
}

// Runs the generator again and compares its output with the checked-in file byte for byte, so a
// change to the random sounds, the parameter table or the text format shows up here until the bank
// is regenerated.
TEST(FactoryBank, CheckedInSourceIsWhatTheGeneratorWrites) {
    // The test run has to set this variable to the source root; without it the test fails instead
    // of being skipped.
    const char* root = std::getenv("POLYGORWICK_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    // Binary mode keeps line ends as they are on disk, since the comparison below is exact.
    std::ifstream in(std::string(root) + "/gorwick/factory_bank.cpp", std::ios::binary);
    ASSERT_TRUE(in) << "gorwick/factory_bank.cpp is missing";
    std::ostringstream checked_in;
    checked_in << in.rdbuf();
    auto bank = factory::make_bank();
    ASSERT_TRUE(bank) << bank.error();
    // The strings are compared inside EXPECT_TRUE so that a mismatch prints the short hint and not
    // two whole source files.
    EXPECT_TRUE(checked_in.str() == factory::bank_source(bank.value()))
        << "the bank is stale: build the target regenerate_factory_bank";
}

// The order is part of what is checked: a preset in the wrong place fails even when the bank holds
// the right set.
TEST(FactoryBank, HoldsTheListedPresetsInOrder) {
    const auto bank = factory_presets();
    // Has to stop the test on failure, because the loop below indexes LISTED, which has
    // FACTORY_PRESET_COUNT entries, by the bank's size.
    ASSERT_EQ(bank.size(), FACTORY_PRESET_COUNT);
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < bank.size(); ++i) {
        EXPECT_EQ(bank[i].category, LISTED[i].category) << i;
        EXPECT_EQ(bank[i].name, LISTED[i].name) << i;
        // The closing newline is part of the searched text, so a longer seed that merely starts
        // with the listed one does not match.
        EXPECT_NE(bank[i].text.find("comment = Random " + std::string(LISTED[i].category) + ", seed " +
                                    LISTED[i].seed + "\n"),
                  std::string_view::npos)
            << LISTED[i].name;
        // Names have to be unique across the whole bank, not just within a category.
        EXPECT_TRUE(names.insert(bank[i].name).second) << "two presets named " << bank[i].name;
    }
}

// Each seed makes its listed category and name. A few names of the bank swap the generated adjective
// for one of their own, because an earlier preset already has it; the noun stays.
TEST(FactoryBank, EverySeedMakesItsListedSound) {
    // Passed to random_sound twice below, so each sound is made with the default values in both
    // places.
    const auto base = defaults();
    // Holds the adjectives of the listed names before the current one, so the result depends on
    // walking LISTED in bank order.
    std::set<std::string> earlier_adjectives;
    int renamed = 0;
    for (const Listed& listed : LISTED) {
        auto seed = warpline::random::parse_seed(listed.seed);
        ASSERT_TRUE(seed) << seed.error();
        // The category is checked twice: here as derived from the seed alone, and below as
        // reported by the finished sound.
        EXPECT_EQ(flavours::flavour_name(flavours::seed_flavour(seed.value())), listed.category)
            << listed.seed;
        std::uint64_t state = warpline::random::Seed::rng(seed.value());
        const flavours::RandomSound sound = flavours::random_sound(state, base, base);
        EXPECT_EQ(sound.category, listed.category) << listed.seed;
        const std::string name = listed.name;
        // Everything before the first space: "Eerie Muffin" gives "Eerie", and the rest, "
        // Muffin", keeps its space.
        const std::string adjective = name.substr(0, name.find(' '));
        if (sound.name != name) {
            ++renamed;
            const std::string own = sound.name.substr(0, sound.name.find(' '));
            // Compares what follows the adjective on both sides, so a renamed preset has to keep
            // the generated noun.
            EXPECT_EQ(sound.name.substr(own.size()), name.substr(adjective.size())) << listed.seed;
            // Looks up the generated adjective before the listed one is inserted below. With the
            // order reversed, a preset could find its own adjective in the set and pass as a clash
            // with an earlier one.
            EXPECT_TRUE(earlier_adjectives.count(own)) << listed.seed << " makes " << sound.name;
        }
        // The insert fails on a repeat, so no two listed names may share an adjective, even in
        // different categories.
        EXPECT_TRUE(earlier_adjectives.insert(adjective).second) << name;
    }
    // An exact count, so one more or one fewer clash among the generated names has to be
    // acknowledged here.
    EXPECT_EQ(renamed, 6);
}

TEST(FactoryBank, FirstPresetIsTheWorkedExample) {
    const FactoryPreset& first = factory_presets()[0];
    // Lines come in id order and leave out defaults. p3 is missing because Select is at 0, while
    // "p2 = 0" is written because the default of Wave is 2. Mod 2 starts at p44, from index 36 + 7
    // and id = index + 1. Neither Mod 1 (p37 to p43) nor Limit (p114) appears, so both are at
    // their defaults, which for Limit is off.
    EXPECT_EQ(first.text, "# warpline preset\n"
                          "format = 1\n"
                          "name = Eerie Muffin\n"
                          "category = Bass\n"
                          "author = Tandry Labs\n"
                          "comment = Random Bass, seed WBZ9G\n"
                          "p1 = 1  # Scale: 16'\n"
                          "p2 = 0  # Wave: Triangle\n"
                          "p4 = 0.21615487  # Balance\n"
                          "p5 = 0.7777778  # VCO 2\n"
                          "p8 = 1  # Tuning: Just\n"
                          "p10 = 4.7801228  # Low Pass\n"
                          "p12 = 0.43772253  # Reso\n"
                          "p13 = 0.5413076  # Env\n"
                          "p14 = 0.0033271075  # Attack\n"
                          "p15 = 0.596357  # Decay\n"
                          "p16 = 1  # Sustain: On\n"
                          "p29 = 0.959  # Gain\n"
                          "p30 = 15  # Width: 16\n"
                          "p31 = 1  # Mode: Solo\n"
                          "p33 = 23.750647  # Detune\n"
                          "p34 = 0.85988146  # Spread\n"
                          "p36 = 2  # Dist: Rnd\n"
                          "p44 = 1  # Mod 2 On: On\n"
                          "p45 = 3  # Mod 2 Source: Key\n"
                          "p46 = 5  # Mod 2 Dest: Cutoff\n"
                          "p50 = 0.23704177  # Mod 2 Depth\n"
                          "p51 = 1  # Mod 3 On: On\n"
                          "p52 = 1  # Mod 3 Source: LFO\n"
                          "p53 = 5  # Mod 3 Dest: Cutoff\n"
                          "p57 = 0.058264367  # Mod 3 Depth\n"
                          "p58 = 1  # Mod 4 On: On\n"
                          "p59 = 4  # Mod 4 Source: Mod Wheel\n"
                          "p60 = 5  # Mod 4 Dest: Cutoff\n"
                          "p64 = 0.38340795  # Mod 4 Depth\n");
}

// Loading a factory preset and writing back what differs from the defaults gives the same lines.
TEST(FactoryBank, TextsParseBackAndListExactlyTheNonDefaultValues) {
    for (const FactoryPreset& entry : factory_presets()) {
        SCOPED_TRACE(entry.name);
        auto parsed = warpline_model::Preset::parse(entry.text);
        ASSERT_TRUE(parsed) << parsed.error();
        const warpline_model::Preset& preset = parsed.value();
        EXPECT_EQ(preset.name, entry.name);
        EXPECT_EQ(preset.category, std::string(entry.category));
        EXPECT_EQ(preset.author, std::string("Tandry Labs"));
        // Bank texts name neither a product nor a version, so the parser has to leave both unset.
        EXPECT_FALSE(preset.product.has_value());
        EXPECT_FALSE(preset.version.has_value());
        ASSERT_FALSE(preset.values.empty());

        // Filled out to one value per table entry, so the loop below can index it like PARAMS.
        const std::vector<float> values = preset.values_for(PARAMS);
        // Rebuilds the list from the values alone, with an exact float comparison against the
        // defaults. The name and the other header fields stay unset, which is why parameter lines
        // and not whole texts are compared below.
        warpline_model::Preset again;
        for (std::size_t i = 0; i < PARAM_COUNT; ++i)
            if (values[i] != PARAMS[i].default_value()) again.values.push_back({*PARAMS[i].id(), values[i]});
        // Catches a redundant line: a text with "p3 = 0" would parse to one value more than the
        // rebuilt list, because 0 is the default of Select.
        EXPECT_EQ(again.values.size(), preset.values.size());
        // Also proves that the printed decimals read back to a float that prints the same way
        // again.
        EXPECT_EQ(parameter_lines(again.to_text(PARAMS)), parameter_lines(entry.text));
        EXPECT_EQ(entry.text.back(), '\n');
    }
}

// Between 15 and 68 parameter lines and between 507 and 2116 bytes, the shortest and the longest text at
// those very ends.
TEST(FactoryBank, TextsSpanTheirStatedSizes) {
    // The minimums start at the largest value and the maximums at 0, so the first preset sets all
    // four.
    std::size_t fewest = SIZE_MAX, most = 0, shortest = SIZE_MAX, longest = 0;
    for (const FactoryPreset& entry : factory_presets()) {
        const std::string lines = parameter_lines(entry.text);
        // One newline per parameter line; the worked example above counts 29.
        const auto count = static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
        fewest = std::min(fewest, count);
        most = std::max(most, count);
        shortest = std::min(shortest, entry.text.size());
        longest = std::max(longest, entry.text.size());
    }
    // Equalities and not bounds, so a regenerated bank may need new figures here.
    EXPECT_EQ(fewest, 15u);
    EXPECT_EQ(most, 68u);
    EXPECT_EQ(shortest, 507u);
    EXPECT_EQ(longest, 2116u);
}

// Covers both ends: values that are all defaults give the six header lines and nothing more, and
// two changed values give exactly two lines.
TEST(FactoryBank, PresetTextListsOnlyWhatDiffersFromTheDefaults) {
    auto values = defaults();
    EXPECT_EQ(factory::preset_text("Plain Mug", "Keys", "00000", values),
              "# warpline preset\nformat = 1\nname = Plain Mug\ncategory = Keys\nauthor = Tandry Labs\n"
              "comment = Random Keys, seed 00000\n");
    // MODE is index 30 and so prints as p31; the depth of slot 1 is index 36 + 7 + 6 = 49 and
    // prints as p50, "Mod 2 Depth". The depth is written as the stored -0.25, not as a percentage.
    values[param::MODE] = 1;
    values[param::mod(1, param::MOD_DEPTH)] = -0.25f;
    EXPECT_EQ(parameter_lines(factory::preset_text("Plain Mug", "Keys", "00000", values)),
              "p31 = 1  # Mode: Solo\np50 = -0.25  # Mod 2 Depth\n");
}

} // namespace
} // namespace gorwick
