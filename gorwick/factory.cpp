#include "gorwick/factory.h"

#include "gorwick/params.h"
#include "gorwick/sounds.h"
#include "warpline/random.h"
#include "warpline_model/preset.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

namespace gorwick::factory {

namespace {

constexpr std::string_view SEEDS[FACTORY_PRESET_COUNT] = {
    "WBZ9G", "RJ7FD", "R7XV4", "MPCG1", "M1PRX", "6NEMV", "M3CGH", "13REQ", "Q2NWH", "C5K8C",
    "2E7DS", "9G68A", "1GZG4", "KBYV5", "T65QD", "VAVKQ", "9V67X", "Z3VW7", "EAK9G", "APB26",
    "2S7FD", "RYXA1", "CKKK1", "EFM5G", "6RG20", "S16QK", "1CEVF", "ASNKT", "ACK6P", "A95DA",
    "78SM8", "7B68E", "XC9ND", "0BBS2", "F09FT", "CQ0BV", "9KC2N", "RJS6C", "65SK6", "3GKS9",
    "NYMZG", "SGNHB", "Z9WAN", "Z16RY", "1X90X", "V7H2D", "RZ6AQ", "BG0F5", "WRVMW", "7K1A8",
    "75D7N", "BXESF", "DK1BQ", "WBE5K", "T92Y5", "4MNDX", "DAVRH", "4BC0X", "Y25E3", "9JNBP",
    "ZQW5Z", "FQ35Y", "HC3X5", "8WG3C", "CTFXZ", "4VRJ3", "CXTW6", "SGS1E", "VNAY0", "4PM4F",
    "HB8YR", "XPDK5", "35ZQJ", "8FTM9", "K269M", "QPSEY", "8SKX1", "2058B", "WWYB3", "RQA6N",
};

// In the bank no two presets share an adjective. Where a seed's generated adjective already belongs
// to a preset earlier in the bank, the bank names it with one of its own, keeping the noun.
struct Rename {
    std::string_view seed;
    std::string_view adjective;
};
constexpr Rename RENAMES[] = {
    {"0BBS2", "Mellow"},  {"RZ6AQ", "Sharp"},  {"7K1A8", "Wiry"},
    {"8WG3C", "Brittle"}, {"35ZQJ", "Gentle"}, {"8FTM9", "Lush"},
};

// The output settings the bank gives its sounds; the generator keeps those of the sound it replaces, so
// they go in as that sound's. A sound is made with the limiter on, which holds it at or below full scale
// whatever is played. The few levelled by their Gain alone when the bank was first made keep that level
// and the limiter off: they peak far below full scale (the bank's level test plays them).
struct Level {
    std::string_view seed;
    float gain;
};
constexpr Level LEVELS[] = {
    {"WBZ9G", 0.959f},
};

constexpr std::string_view CATEGORY_ORDER[] = {"Bass", "Brass", "FX", "Keys", "Lead", "Pad", "Pluck", "Poly"};

std::size_t category_rank(std::string_view category) {
    return static_cast<std::size_t>(
        std::find(std::begin(CATEGORY_ORDER), std::end(CATEGORY_ORDER), category) -
        std::begin(CATEGORY_ORDER));
}

bool bank_before(const Made& a, const Made& b) {
    const auto ra = category_rank(a.category), rb = category_rank(b.category);
    return ra != rb ? ra < rb : a.name < b.name;
}

std::string_view adjective_of(std::string_view name) {
    return name.substr(0, name.find(' '));
}
std::string_view noun_of(std::string_view name) {
    return name.substr(name.find(' ') + 1);
}

void escape_into(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += c;
        }
    }
}

} // namespace

std::vector<PhraseEvent> demo_phrase() {
    std::vector<PhraseEvent> s;
    auto at = [&](double t, std::uint8_t st, std::uint8_t d1, std::uint8_t d2) {
        s.push_back({t, st, d1, d2});
    };
    const std::uint8_t chords[4][3] = {{48, 55, 64}, {45, 52, 60}, {41, 48, 57}, {43, 50, 59}};
    for (int c = 0; c < 4; ++c) {
        const double t = c * 1.5;
        at(t, 0xB0, 64, 127);
        for (std::uint8_t k : chords[c]) at(t + 0.01, 0x90, k, 96);
        at(t + 0.75, 0x90, std::uint8_t(chords[c][2] + 12), 80);
        at(t + 1.2, 0x80, std::uint8_t(chords[c][2] + 12), 0);
        for (std::uint8_t k : chords[c]) at(t + 1.3, 0x80, k, 0);
        at(t + 1.45, 0xB0, 64, 0);
    }
    for (int i = 0; i <= 20; ++i) at(3.0 + i * 0.05, 0xB0, 1, std::uint8_t(i * 6));
    at(6.0, 0x90, 72, 110);
    for (int i = 0; i <= 16; ++i) at(6.5 + i * 0.03, 0xE0, 0, std::uint8_t(64 + i * 63 / 16));
    at(7.5, 0x80, 72, 0);
    at(7.5, 0xE0, 0, 64);
    std::stable_sort(s.begin(), s.end(),
                     [](const PhraseEvent& a, const PhraseEvent& b) { return a.seconds < b.seconds; });
    return s;
}

std::string preset_text(std::string_view name, std::string_view category, std::string_view seed,
                        std::span<const float> values) {
    warpline_model::Preset preset;
    preset.name = name;
    preset.category = std::string(category);
    preset.author = std::string(AUTHOR);
    preset.comment = "Random " + std::string(category) + ", seed " + std::string(seed);
    for (std::size_t i = 0; i < PARAMS.size() && i < values.size(); ++i)
        if (values[i] != PARAMS[i].default_value()) preset.values.push_back({*PARAMS[i].id(), values[i]});
    return preset.to_text(PARAMS);
}

flavours::RandomSound bank_sound(warpline::random::Seed seed) {
    flavours::Values defaults{};
    for (std::size_t i = 0; i < PARAM_COUNT; ++i) defaults[i] = PARAMS[i].default_value();
    auto current = defaults;
    const std::string code = seed.text();
    const auto* level =
        std::find_if(std::begin(LEVELS), std::end(LEVELS), [&](const Level& l) { return l.seed == code; });
    if (level != std::end(LEVELS)) {
        current[param::GAIN] = level->gain;
    } else {
        current[param::LIMIT] = 1.0f;
    }
    std::uint64_t state = warpline::random::Seed::rng(seed);
    return flavours::random_sound(state, current, defaults);
}

warpline_model::Result<std::vector<Made>> make_bank() {
    using warpline_model::Error;
    std::vector<Made> bank;
    std::map<std::string, std::string> generated; // seed -> generated name
    std::size_t renamed = 0;
    for (std::string_view code : SEEDS) {
        auto seed = warpline::random::parse_seed(code);
        if (!seed) return Error{seed.error()};
        const flavours::RandomSound sound = bank_sound(seed.value());
        Made made{sound.category, sound.name, std::string(code), {}};
        generated[made.seed] = made.name;
        for (const Rename& r : RENAMES)
            if (r.seed == code) {
                made.name = std::string(r.adjective) + " " + std::string(noun_of(sound.name));
                ++renamed;
            }
        made.text = preset_text(made.name, made.category, code, sound.values);
        bank.push_back(std::move(made));
    }
    const auto in_bank = [](std::string_view code) {
        return std::find(std::begin(SEEDS), std::end(SEEDS), code) != std::end(SEEDS);
    };
    if (renamed != std::size(RENAMES) ||
        !std::all_of(std::begin(LEVELS), std::end(LEVELS), [&](const Level& l) { return in_bank(l.seed); }))
        return Error{"a rename or a level names a seed that is not in the bank"};
    std::stable_sort(bank.begin(), bank.end(), bank_before);

    std::map<std::string, std::size_t> per_category;
    std::set<std::string_view> adjectives;
    for (std::size_t i = 0; i < bank.size(); ++i) {
        const Made& made = bank[i];
        ++per_category[made.category];
        const std::string& own = generated[made.seed];
        if (own != made.name) {
            // A renamed preset must have lost its generated adjective to an earlier one.
            const bool taken =
                std::any_of(bank.begin(), bank.begin() + static_cast<long>(i),
                            [&](const Made& m) { return adjective_of(m.name) == adjective_of(own); });
            if (!taken || noun_of(own) != noun_of(made.name))
                return Error{"seed " + made.seed + " is renamed from \u201c" + own + "\u201d without need"};
        }
        if (!adjectives.insert(adjective_of(made.name)).second)
            return Error{"\u201c" + made.name + "\u201d (seed " + made.seed +
                         ") repeats an earlier adjective"};
    }
    for (std::string_view category : CATEGORY_ORDER)
        if (per_category[std::string(category)] != FACTORY_PRESET_COUNT / std::size(CATEGORY_ORDER))
            return Error{"the bank does not hold ten " + std::string(category) + " presets"};
    return bank;
}

std::string bank_source(const std::vector<Made>& bank) {
    std::string out = "// Generated by tools/presetgen from the seeds in gorwick/factory.cpp; do not edit.\n"
                      "// Regenerate with the build target regenerate_factory_bank.\n"
                      "// clang-format off\n\n"
                      "#include \"gorwick/factory.h\"\n\n"
                      "namespace gorwick {\n\n"
                      "namespace {\n\n"
                      "constexpr FactoryPreset BANK[FACTORY_PRESET_COUNT] = {\n";
    for (const Made& made : bank) {
        out += "    {\"";
        escape_into(out, made.category);
        out += "\", \"";
        escape_into(out, made.name);
        out += "\",\n     // seed " + made.seed + "\n";
        std::string_view text = made.text;
        while (!text.empty()) {
            const std::size_t end = text.find('\n');
            const std::string_view line =
                text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
            out += "     \"";
            escape_into(out, line);
            out += "\"\n";
            text.remove_prefix(line.size());
        }
        out += "    },\n";
    }
    out += "};\n\n"
           "} // namespace\n\n"
           "std::span<const FactoryPreset> factory_presets() { return BANK; }\n\n"
           "} // namespace gorwick\n";
    return out;
}

} // namespace gorwick::factory
