/*
 * Writes presets as lines of "key = value" text, reads them back, and turns a preset into one
 * usable value per table entry. Parsing keeps numbers as written, including infinities, NaN,
 * repeated ids and ids no table knows. Clamping and defaults come only in values_for, which needs
 * the table. Writing and reading are matched: text fields are squeezed onto one line and numbers
 * are printed so that they read back as the same float. A separate check compares a preset's
 * product and its major and minor version with the running ones.
 */
#include "warpline_model/preset.h"

#include "warpline_model/ascii.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace warpline_model {

namespace {

using ascii::equals_ignore_case;
using ascii::is_digit;
using ascii::trim;

// The version that parse accepts. The header string in to_text spells out the same 1, so the two
// must change together.
constexpr int FORMAT = 1;

bool all_digits(std::string_view s) {
    // Empty text is not a number, so the "p+" key and the gap in "1..0" are refused instead of
    // reading as 0.
    if (s.empty()) return false;
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}

std::optional<std::uint64_t> parse_u64(std::string_view digits) {
    if (!all_digits(digits)) return std::nullopt;
    std::uint64_t v = 0;
    const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // A value past 64 bits, such as 18446744073709551616, is reported as out of range and refused,
    // not wrapped. Leading zeros do no harm: "0007" is 7.
    if (res.ec != std::errc() || res.ptr != digits.data() + digits.size()) return std::nullopt;
    return v;
}

// A whole number with an optional leading "+".
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
    // One plus at most is dropped. A second one fails the digit check in parse_u64.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    return parse_u64(s);
}

// Where the decimal point of an out-of-range number sits, to tell overflow from underflow.
long long decimal_magnitude(std::string_view mantissa, long long exponent) {
    // The result is the power n for which the number equals 0.ddd * 10^n with a nonzero first
    // digit. For "1" and exponent 999 it is 1000, for "1" and -999 it is -998. Out-of-range floats
    // are either huge or tiny, so the sign of n is enough to tell them apart.
    const std::size_t point = mantissa.find('.');
    const std::string_view whole = mantissa.substr(0, point);
    const std::size_t lead = whole.find_first_not_of('0');
    // Leading zeros do not count: "00123" has 5 - 2 = 3 digits before the point.
    if (lead != std::string_view::npos) return exponent + static_cast<long long>(whole.size() - lead);
    if (point == std::string_view::npos) return std::numeric_limits<long long>::min();
    const std::string_view frac = mantissa.substr(point + 1);
    const std::size_t first = frac.find_first_not_of('0');
    if (first == std::string_view::npos) return std::numeric_limits<long long>::min();
    // Zeros right after the point lower the power: 0.001 has two of them and is 0.1 * 10^-2.
    return exponent - static_cast<long long>(first);
}

// A decimal number with optional sign, fraction and exponent, or inf, infinity or nan in any case.
std::optional<float> parse_number(std::string_view s) {
    // The sign is taken off by hand because from_chars does not accept a leading plus. A second
    // sign is left in the text and fails the digit count below.
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    const float sign = negative ? -1.0f : 1.0f;
    // The words must be matched before the digit scan, which would refuse them. Forms such as
    // "nan(1)", which from_chars would take, match neither word and are refused there.
    if (equals_ignore_case(s, "inf") || equals_ignore_case(s, "infinity"))
        return sign * std::numeric_limits<float>::infinity();
    if (equals_ignore_case(s, "nan")) return std::copysign(std::numeric_limits<float>::quiet_NaN(), sign);

    std::size_t i = 0;
    // Digits on both sides of the point are counted together, so ".5" and "5." pass but a lone "."
    // does not.
    std::size_t digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    const std::string_view mantissa = s.substr(0, i);
    long long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
        const std::size_t start = i;
        while (i < s.size() && is_digit(s[i])) {
            // Once the exponent reaches 100000 further digits are passed over but no longer added,
            // so a long run of them cannot overflow the integer. The value stays at or below
            // 999999, far past what a float can hold.
            if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
            ++i;
        }
        // An "e" without digits is an error. from_chars alone would read "1e" as 1 and stop before
        // the "e".
        if (i == start) return std::nullopt;
        if (exp_negative) exponent = -exponent;
    }
    if (i != s.size()) return std::nullopt;

    float v = 0.0f;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (res.ptr != s.data() + s.size()) return std::nullopt;
    // from_chars leaves v untouched when the number is out of range and does not say in which
    // direction, so the digits and exponent decide between infinity and zero.
    if (res.ec == std::errc::result_out_of_range)
        v = decimal_magnitude(mantissa, exponent) > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
    else if (res.ec != std::errc())
        return std::nullopt;
    // Multiplying by the sign also keeps negative zero, so "-0" reads back as -0.0.
    return sign * v;
}

std::string shortest(float v) {
    // Without a precision to_chars writes the fewest digits that read back as the same float, and
    // fixed form avoids exponents: 1e-7 becomes 0.0000001. The buffer holds the extremes, 39
    // digits before the point for the largest float and 45 decimals for the smallest.
    char buf[80];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, res.ptr);
}

std::string quoted_line_error(std::size_t line, std::string_view what) {
    return "line " + std::to_string(line) + ": " + std::string(what);
}

void put_field(std::string& out, std::string_view key, const std::optional<std::string>& text) {
    if (!text) return;
    // A line break left in the text would start a new line in the file and be parsed as a key. A
    // text that is blank after joining is not written, so it reads back as absent.
    const std::string line = one_line(*text);
    if (line.empty()) return;
    out.append(key).append(" = ").append(line).push_back('\n');
}

// The result points into the caller's table and is valid only as long as that table is. Null means
// that no entry has the id.
const ParamSpec* find_by_id(std::span<const ParamSpec> table, std::uint32_t id) {
    // Tables usually number their ids from 1 in index order; look there first.
    if (id >= 1 && id - 1 < table.size() && table[id - 1].raw_id() == id) return &table[id - 1];
    // Ids that do not follow the index end up here. With ids 1, 2, 3 and 7, the id 7 would be
    // index 6, past the end, and is found by this search at index 3.
    for (const auto& spec : table)
        if (spec.raw_id() == id) return &spec;
    return nullptr;
}

} // namespace

std::string one_line(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    // When the text ends in a line break, the <= allows one more pass with an empty piece, which
    // is dropped. Setting start past the end then stops the loop.
    while (start <= text.size()) {
        // CR and LF each end a line, so a CR LF pair yields an empty piece between them that adds
        // no blank.
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view piece = trim(text.substr(start, end - start));
        if (!piece.empty()) {
            if (!out.empty()) out.push_back(' ');
            out.append(piece);
        }
        start = end + 1;
    }
    return out;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> major_minor(std::string_view text) {
    std::string_view rest = trim(text);
    std::uint64_t numbers[3] = {};
    for (auto& n : numbers) {
        // Any of the three marks separates numbers, so "1+2-3+build.5" gives 1, 2 and 3. The third
        // number must be present and valid, though it is not returned.
        const std::size_t cut = rest.find_first_of(".-+");
        const auto v = parse_u64(rest.substr(0, cut));
        if (!v) return std::nullopt;
        n = *v;
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        if (cut == std::string_view::npos && &n != &numbers[2]) return std::nullopt;
    }
    return std::pair{numbers[0], numbers[1]};
}

Status AppVersion::accepts(const std::optional<std::string>& preset_product,
                           const std::optional<std::string>& preset_version) const {
    // A preset that names no product is not refused for it; only a different name is, with case
    // and outer blanks ignored.
    if (preset_product) {
        const std::string_view named = trim(*preset_product);
        if (!equals_ignore_case(named, product))
            return Error{"it is a " + std::string(named) + " preset, not " + std::string(product)};
    }
    // A missing version counts as 0.1.0, but one that is present and empty goes on to the error
    // below.
    const std::string_view v = preset_version ? trim(*preset_version) : std::string_view("0.1.0");
    const auto theirs = major_minor(v);
    if (!theirs) return Error{"its version \u201c" + std::string(v) + "\u201d isn't major.minor.patch"};
    const auto ours = major_minor(version).value_or(std::pair<std::uint64_t, std::uint64_t>{0, 0});
    // Major and minor must both be equal, so older minor versions are refused as well as newer
    // ones. The patch number plays no part: 0.1.7 accepts 0.1.12.
    if (*theirs == ours) return Ok{};
    return Error{"it was made by " + std::string(product) + " " + std::string(v) + "; this is " +
                 std::string(version) + ", which reads " + std::to_string(ours.first) + "." +
                 std::to_string(ours.second) + ".x"};
}

Preset Preset::capture(std::string name, std::span<const ParamSpec> table, std::span<const float> values) {
    Preset p;
    p.name = std::move(name);
    p.values.reserve(table.size());
    // The table sets the length: missing values are filled with defaults and surplus ones are
    // ignored. Nothing is clamped here.
    for (std::size_t i = 0; i < table.size(); ++i)
        p.values.push_back({table[i].raw_id(), i < values.size() ? values[i] : table[i].default_value()});
    return p;
}

std::string Preset::to_text(std::span<const ParamSpec> table) const {
    std::string out = "# warpline preset\nformat = 1\n";
    put_field(out, "product", product);
    put_field(out, "version", version);
    // Written even when empty, because parse refuses a text without a name line.
    out.append("name = ").append(one_line(name)).push_back('\n');
    put_field(out, "category", category);
    put_field(out, "author", author);
    put_field(out, "comment", comment);
    for (const auto& [id, value] : values) {
        out.append("p").append(std::to_string(id)).append(" = ").append(shortest(value));
        // A value whose id is not in the table is still written, just without a comment, so it is
        // not lost when a preset is read and saved again.
        if (const ParamSpec* spec = find_by_id(table, id)) {
            out.append("  # ").append(spec->name());
            if (spec->is_discrete()) out.append(": ").append(spec->format(value));
        }
        out.push_back('\n');
    }
    return out;
}

Result<Preset> Preset::parse(std::string_view text) {
    Preset p;
    bool named = false;
    std::size_t line_no = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++line_no;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        // Everything from the first "#" is cut before the key is looked for, so an "=" inside a
        // comment does not make a line valid.
        const std::string_view content = trim(line.substr(0, line.find('#')));
        if (content.empty()) continue;
        const std::size_t eq = content.find('=');
        if (eq == std::string_view::npos)
            return Error{
                quoted_line_error(line_no, "expected `key = value`, found \"" + std::string(content) + "\"")};
        const std::string_view key = trim(content.substr(0, eq));
        const std::string_view value = trim(content.substr(eq + 1));

        // Points at the member of p that the key fills, or stays null for the other keys. A
        // repeated text key overwrites the earlier one.
        std::optional<std::string>* field = nullptr;
        if (key == "product") field = &p.product;
        if (key == "version") field = &p.version;
        if (key == "category") field = &p.category;
        if (key == "author") field = &p.author;
        if (key == "comment") field = &p.comment;
        if (field || key == "name") {
            // Text fields run to the end of the line, so a "#" inside a name or comment is kept.
            std::string whole(trim(line.substr(line.find('=') + 1)));
            if (field) {
                *field = std::move(whole);
            } else {
                p.name = std::move(whole);
                named = true;
            }
            continue;
        }
        if (key == "format") {
            // An unreadable number gives an empty optional, which differs from FORMAT and so takes
            // the same error path. "+1" is accepted, and a text with no format line passes.
            if (parse_unsigned(value) != std::uint64_t(FORMAT))
                return Error{quoted_line_error(line_no, "preset format \"" + std::string(value) +
                                                            "\" is not supported (this build reads format " +
                                                            std::to_string(FORMAT) + ")")};
            continue;
        }
        if (key.size() > 1 && key.front() == 'p') {
            const auto id = parse_unsigned(key.substr(1));
            // The range is checked before the cast to 32 bits, where 4294967296 would turn into id
            // 0. A bad id falls through to the unknown key error.
            if (id && *id <= std::numeric_limits<std::uint32_t>::max()) {
                const auto number = parse_number(value);
                if (!number)
                    return Error{
                        quoted_line_error(line_no, "\"" + std::string(value) + "\" is not a number")};
                // Repeated ids are all kept in order; values_for later uses the first.
                p.values.push_back({std::uint32_t(*id), *number});
                continue;
            }
        }
        return Error{quoted_line_error(line_no, "unknown key \"" + std::string(key) +
                                                    "\" (expected `format`, `product`, `version`, `name`, "
                                                    "`category`, `author`, `comment` or `p<id>`)")};
    }
    // Checked after the loop because the name may stand on any line. The flag tells an empty name,
    // which is allowed, from a missing one.
    if (!named) return Error{"no `name = ...` line"};
    return p;
}

std::vector<float> Preset::values_for(std::span<const ParamSpec> table) const {
    std::vector<float> out;
    out.reserve(table.size());
    for (const auto& spec : table) {
        float v = spec.default_value();
        for (const auto& [id, value] : values) {
            if (id != spec.raw_id()) continue;
            // A NaN would pass the clamp and reach the engine; the default stands in for it.
            if (!std::isnan(value)) v = spec.clamp(value);
            // The first entry for an id settles it, even when it is NaN, so a later valid entry is
            // not used in its place.
            break;
        }
        out.push_back(v);
    }
    return out;
}

} // namespace warpline_model
