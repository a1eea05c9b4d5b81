/*
 * Turns what a person types into plain parameter values, or into an error message ready to print.
 * Factory presets, user presets and preset files all go through preset_from_text, which checks
 * encoding, syntax, product and version before it builds a Sound; a seed takes its values straight
 * from the factory bank's generator instead. A single setting is looked up in gorwick::PARAMS and
 * yields an index and a value, in the same order as the values of a Sound. The functions keep no
 * state between calls.
 */
#include "tools/render/sound.h"

#include "gorwick/editor_state.h"
#include "gorwick/factory.h"
#include "gorwick/params.h"
#include "warpline/random.h"
#include "warpline_model/preset.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace gorwick_render {

namespace {

using warpline_model::Error;
using warpline_model::Result;

std::string in_quotes(std::string_view name) {
    return "\u201c" + std::string(name) + "\u201d";
}

const gorwick::FactoryPreset* factory_named(std::string_view name) {
    for (const auto& p : gorwick::factory_presets())
        if (warpline::ascii_iequal(p.name, name)) return &p;
    return nullptr;
}

// The result is a view into the caller's text, so that text must outlive it. A string of blanks
// gives an empty view.
std::string_view trimmed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// The value texts a person may give: a choice, or a number that nothing follows but the unit. A display
// that reaches silence also reads "-inf" (a gain of "-inf dB").
bool is_whole_value(const warpline_model::ParamSpec& param, std::string_view text) {
    // A continuous parameter gets an empty span here, so its labels are not consulted. A discrete
    // one that matches no label still falls through to the number test, which is how "1" is
    // accepted for Wave.
    for (const auto label : param.is_discrete() ? param.labels() : std::span<const std::string_view>{})
        if (warpline::ascii_iequal(text, label)) return true;
    std::size_t end = text.starts_with('+') || text.starts_with('-') ? 1 : 0;
    const std::size_t digits_from = end;
    bool digits = false;
    // This finds where the number ends and whether it has a digit at all; working out its value is
    // left to ParamSpec::parse. A sign or dots alone leave `digits` false.
    for (; end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.'); ++end)
        digits = digits || text[end] != '.';
    std::string_view rest = text.substr(end);
    // Without digits, "inf" must follow the optional sign directly; a dot before it moves `end`
    // past `digits_from` and is refused. For "-inf dB", `end` is 1 and `rest` is "inf dB";
    // dropping three characters and trimming leaves "dB" for the unit test below.
    if (!digits) {
        if (end != digits_from || !param.display() || rest.size() < 3 ||
            !warpline::ascii_iequal(rest.substr(0, 3), "inf"))
            return false;
        rest.remove_prefix(3);
    }
    rest = trimmed(rest);
    // Whatever is left must be the entire unit: "1.2k" leaves "k" and "1e3" leaves "e3", neither
    // of which is "Hz". A parameter without a unit takes a bare number.
    return rest.empty() || (!param.unit().empty() && warpline::ascii_iequal(rest, param.unit()));
}

std::string choices_of(const warpline_model::ParamSpec& param) {
    std::string out;
    for (const auto label : param.labels()) out.append(out.empty() ? "" : ", ").append(label);
    return out;
}

// Splits at the first slash, so "A/B/C" becomes folder "A" and name "B/C"; judging those parts is
// left to valid_path. Without a slash there is no folder, which means a top-level preset.
warpline::PresetPath user_path(std::string_view text) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return {std::nullopt, std::string(text)};
    return {std::string(text.substr(0, slash)), std::string(text.substr(slash + 1))};
}

} // namespace

Result<Sound> preset_from_text(std::string_view text, std::string_view origin) {
    if (!warpline::is_valid_utf8(text))
        return Error{in_quotes(origin) + " is not a preset: it is not UTF-8 text"};
    auto preset = warpline_model::Preset::parse(text);
    if (!preset) return Error{in_quotes(origin) + " is not a preset: " + preset.error()};
    const warpline_model::AppVersion app{gorwick::PRODUCT, gorwick::PRODUCT_VERSION};
    // The product and version are read from the parsed preset, so this check has to follow the
    // parse.
    if (auto ok = app.accepts(preset.value().product, preset.value().version); !ok)
        return Error{"cannot play " + in_quotes(origin) + ": " + ok.error()};
    const auto& p = preset.value();
    std::string description = "preset " + in_quotes(p.name);
    if (p.category) description += " (" + *p.category + ")";
    return Sound{std::move(description), p.values_for(gorwick::PARAMS)};
}

Result<Sound> named_preset(std::string_view name, warpline::PresetStore* user) {
    // The factory bank is searched first, so a top-level user preset of the same name cannot take
    // its place.
    if (const auto* factory = factory_named(name)) {
        auto sound = preset_from_text(factory->text, factory->name);
        if (sound) sound.value().description = "factory " + sound.value().description;
        return sound;
    }
    const bool has_folder = name.find('/') != std::string_view::npos;
    auto path = warpline::valid_path(user_path(name));
    if (!path) return Error{"no preset called " + in_quotes(name) + ": " + path.error()};
    const std::string shown = path.value().display();
    // Stays empty both when there is no store and when the store has no such preset; the message
    // below tells the two apart.
    std::optional<std::string> text;
    if (user) text = user->read(path.value());
    if (!text) {
        std::string message = has_folder ? "no user preset " + in_quotes(shown)
                                         : "no factory or user preset called " + in_quotes(shown);
        if (!user) message += " (there is no user preset folder)";
        return Error{message + " (see --list-presets)"};
    }
    auto sound = preset_from_text(*text, shown);
    if (sound) sound.value().description = "user " + sound.value().description;
    return sound;
}

Result<Sound> preset_file(const std::filesystem::path& file) {
    const std::string shown = "cannot read preset file \"" + file.string() + "\": ";
    std::error_code ec;
    // Opening a directory as a stream can succeed on Linux and fail at the first read, so it is
    // caught here for a clearer message. The error_code overload does not throw, and a missing
    // file goes on to the open below, where errno gives the reason.
    if (std::filesystem::is_directory(file, ec)) return Error{shown + "it is a directory"};
    std::ifstream in(file, std::ios::binary);
    if (!in) return Error{shown + std::strerror(errno)};
    std::string text;
    char chunk[16384];
    // The last, short read sets eof and fail together, but gcount still reports its bytes, so they
    // are appended before the loop ends.
    while (in) {
        in.read(chunk, sizeof chunk);
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        // Checked after each chunk, so `text` grows past the limit by at most one chunk of 16384
        // bytes. A file of exactly MAX_PRESET_BYTES passes.
        if (text.size() > MAX_PRESET_BYTES) return Error{shown + "it is larger than 1 MiB"};
    }
    // Reaching the end of the file also sets the fail state, so `bad` is what singles out a real
    // read error.
    if (in.bad()) return Error{shown + "read error"};
    return preset_from_text(text, file.string());
}

Result<Sound> random_sound(std::string_view seed_text) {
    auto seed = warpline::random::parse_seed(seed_text);
    if (!seed) return Error{seed.error()};
    // The editor forgives the look-alikes I, L and O that a code never holds; a command line takes a
    // code only as written, as the message about bad seeds says.
    if (!warpline::ascii_iequal(trimmed(seed_text), seed.value().text()))
        return Error{in_quotes(trimmed(seed_text)) +
                     " isn't a seed: it takes five characters of 0\u20139 and A\u2013Z without I, L, O and U "
                     "(did you mean " +
                     seed.value().text() + "?)"};
    const auto sound = gorwick::factory::bank_sound(seed.value());
    return Sound{"random sound " + in_quotes(sound.name) + " (" + sound.category + ", seed " +
                     seed.value().text() + ")",
                 std::vector<float>(sound.values.begin(), sound.values.end())};
}

Result<Setting> parameter_setting(std::string_view name, std::string_view value) {
    const std::string_view wanted = trimmed(name);
    const auto& params = gorwick::PARAMS;
    const auto* param = std::find_if(params.begin(), params.end(),
                                     [&](const auto& p) { return warpline::ascii_iequal(p.name(), wanted); });
    if (param == params.end())
        return Error{"no parameter named \"" + std::string(wanted) + "\" (see --list-params)"};
    const std::string_view text = trimmed(value);
    // The whole-value test runs first so that parse sees nothing with trailing text; a refusal by
    // either one ends in the same message.
    const auto plain = is_whole_value(*param, text) ? param->parse(text) : std::nullopt;
    if (!plain) {
        std::string hint = param->is_discrete() ? "give one of " + choices_of(*param) : "give a number";
        if (!param->is_discrete() && !param->unit().empty())
            hint += ", alone or followed by \"" + std::string(param->unit()) + "\"";
        return Error{"parameter \"" + std::string(param->name()) + "\" does not accept \"" +
                     std::string(value) + "\": " + hint + " (see --list-params)"};
    }
    // The plain value may differ from the number typed: the tests expect 15 for a Width of "16",
    // and 12 for a Trim of "99".
    return Setting{static_cast<std::size_t>(param - params.begin()), *plain};
}

std::string parameter_list() {
    std::string out =
        "Parameters (--set \"NAME=VALUE\"; names and choices in any letter case, a number alone\n"
        "or followed by its unit):\n";
    for (const auto& param : gorwick::PARAMS) {
        std::string line = "  " + std::string(param.name());
        // Pads to column 22, or by a single space when the name reaches that far, so name and
        // range stay apart.
        line.resize(std::max<std::size_t>(line.size() + 1, 22), ' ');
        if (param.is_discrete()) {
            line += "one of " + choices_of(param);
        } else {
            line += param.format(param.min()) + " to " + param.format(param.max());
            if (!param.unit().empty()) line += ", in " + std::string(param.unit());
        }
        out += line + "; default " + param.format(param.default_value()) + "\n";
    }
    return out;
}

std::string preset_list(warpline::PresetStore* user, std::string_view user_root) {
    std::string out = "Factory presets (--preset NAME):\n";
    std::string_view category;
    for (const auto& p : gorwick::factory_presets()) {
        // A heading is printed when the category changes from the preset before, so the bank has
        // to keep each category's presets together or its heading would repeat.
        if (p.category != category) {
            category = p.category;
            out.append("  ").append(category).append(":\n");
        }
        out.append("    ").append(p.name).push_back('\n');
    }
    out.append("User presets in ").append(user_root).append(" (--preset Folder/Name):\n");
    std::size_t listed = 0;
    if (user)
        for (const auto& folder : user->tree())
            for (const auto& name : folder.presets) {
                out.append("  ").append(warpline::PresetPath{folder.name, name}.display()).push_back('\n');
                ++listed;
            }
    // Counts presets rather than folders, so a missing store, an empty one and one with only empty
    // folders print the same line.
    if (listed == 0) out.append("  (none)\n");
    return out;
}

} // namespace gorwick_render
