#pragma once

#include "warpline_model/param.h"
#include "warpline_model/result.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace warpline_model {

struct PresetValue {
    std::uint32_t id = 0; // the parameter's CLAP id
    float value = 0.0f;   // plain value
    friend bool operator==(const PresetValue&, const PresetValue&) = default;
};

// A named set of plain parameter values with a little descriptive text.
struct Preset {
    std::string name;
    std::vector<PresetValue> values; // in the order read or captured
    std::optional<std::string> product;
    std::optional<std::string> version;
    std::optional<std::string> category;
    std::optional<std::string> author;
    std::optional<std::string> comment;

    // Every parameter of the table with its value, in table order; the optional texts stay absent.
    static Preset capture(std::string name, std::span<const ParamSpec> table, std::span<const float> values);
    // Reads the text form; the error names the line at fault.
    static Result<Preset> parse(std::string_view text);

    // The text form: one "key = value" line each, LF line ends.
    std::string to_text(std::span<const ParamSpec> table) const;
    // One plain value per table entry: the first value given for its id (clamped), else the default.
    std::vector<float> values_for(std::span<const ParamSpec> table) const;
};

// The running product, which decides whether a preset is its own.
struct AppVersion {
    std::string_view product;
    std::string_view version;

    // Accepted, or the reason why not.
    Status accepts(const std::optional<std::string>& product,
                   const std::optional<std::string>& version) const;
};

// Joins the non-blank lines of a text, each trimmed, with single blanks.
std::string one_line(std::string_view text);

// (major, minor) of a "major.minor.patch" version text; anything after the patch number is ignored.
std::optional<std::pair<std::uint64_t, std::uint64_t>> major_minor(std::string_view text);

} // namespace warpline_model
